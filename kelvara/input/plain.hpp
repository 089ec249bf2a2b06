#pragma once
// Plain text: one paragraph for every line that holds more than whitespace.
// Every line feed is a paragraph boundary (the author's layout); nothing else
// ends a line, so a CR before a LF is trimmed away with the line's ends.
#include <string_view>
#include <vector>

#include "kelvara/ir/document.hpp"

namespace kelvara::input {

// Never fails. A text without any non-blank line gives one paragraph holding
// the whole text verbatim (no span when the text is empty).
ir::DocumentIR parse_plain(std::string_view text, std::string_view language,
                           std::string_view profile);

namespace plain_detail {
// The paragraphs of the non-blank lines; spans are content-exact.
std::vector<ir::BlockPtr> paragraph_blocks(std::string_view text);
}  // namespace plain_detail

}  // namespace kelvara::input
