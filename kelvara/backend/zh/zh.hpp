#pragma once
// The Chinese language backend ("zh"): one prose word with its pinyin reading
// becomes initial, final and tone cells from the profile's Chinese tables,
// with the National Common Braille shorthands and keep-tone overrides when
// the profile carries them; and the hanzi marker of one date component.
// Every cell carries the span and text of the one character it stands for.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"

namespace kelvara::core {
class BackendContext;
}
namespace kelvara::core::config {
class BrailleProfile;
struct NcbCharOverrides;
}  // namespace kelvara::core::config
namespace kelvara::ir {
class Word;
struct DateComponent;
}  // namespace kelvara::ir

namespace kelvara::backend::zh {

// The cells of one word (its surface, reading and span).
std::vector<ir::BrailleCell> translate_word(const ir::Word& node, const core::BackendContext& ctx,
                                            const core::config::BrailleProfile& profile);
// The same cells appended to `out`; true when every cell appended is known
// to carry a source span (the word was copied from the memo), false when
// that is not known.
bool append_word(std::vector<ir::BrailleCell>& out, const ir::Word& node,
                 const core::BackendContext& ctx, const core::config::BrailleProfile& profile);

// The cells of the marker half of one date component: the connector (except
// before 年 or without digits), then the marker translated as a word.
std::vector<ir::BrailleCell> translate_date_marker(const ir::DateComponent& component,
                                                   const core::BackendContext& ctx,
                                                   const core::config::BrailleProfile& profile);

// The word translation itself, on its three inputs.
struct ChineseWordInput {
    std::string_view surface;
    std::optional<std::string_view> pinyin;
    std::optional<core::Span> span;
};
std::vector<ir::BrailleCell> translate_chinese(const ChineseWordInput& input,
                                               const core::BackendContext& ctx,
                                               const core::config::BrailleProfile& profile);

// The span of character `index` of a word spanning `parent`.
std::optional<core::Span> char_span(std::optional<core::Span> parent, std::size_t index);

// The shorthand step for one character: the cells to write in its place, or
// nullopt to take the standard syllable path.
std::optional<std::vector<ir::BrailleCell>> try_shorthand(
    std::string_view ch, std::string_view syllable, std::optional<std::string_view> next_syllable,
    std::optional<core::Span> span, const core::config::NcbCharOverrides& char_overrides);

// The syllables of `reading` (split at white space, as a word's reading is)
// that the word translation cannot write under `profile`: those that are not
// pinyin, and those whose initial or final its tables have no cell for (a
// bare initial other than zhi chi shi ri zi ci si has no final). The whole
// reading when it is not UTF-8.
std::vector<std::string> unwritable_syllables(std::string_view reading,
                                              const core::config::BrailleProfile& profile);

// Whether two readings agree on initial and final, tone ignored (false when
// either cannot be parsed).
bool same_initial_final(std::string_view declared, std::string_view syllable);

}  // namespace kelvara::backend::zh
