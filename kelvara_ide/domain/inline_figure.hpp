#pragma once
// Writing an edited figure back into its fence in a braille document's
// Markdown source.
//
// A figure lives in the source as a fence: an opening line ("```graphic-svg",
// or the bare "```graphic" alias), the figure's source as body, and a closing
// line of backticks. When its linked editor saves, the figure is found again
// among the document's figure blocks (by the body it was opened with, the
// ordinal breaking ties between identical figures) and only that fence is
// rewritten; every other character of the source stays as it was.
//
// Offsets are code points, as in every Span of the source. Pure functions:
// any thread may call them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara_ide::domain {

// The one reason a body cannot go into a fence: a line of it would close the
// fence when the source is parsed again.
inline constexpr std::string_view BODY_CONTAINS_FENCE = "body_contains_fence";

// A body refused before any text was built. `reason` is a stable code for
// programs (the message is the code itself); callers show their own text.
class FenceBodyRejected : public kelvara::core::ValueError {
  public:
    explicit FenceBodyRejected(std::string reason)
        : kelvara::core::Error(reason), kelvara::core::ValueError(reason), reason_(reason) {}
    const std::string& reason() const noexcept { return reason_; }

  private:
    std::string reason_;
};

// The figure block the editor was opened from: the block at
// `original_index` when it has a span and carries the body (compared without
// surrounding white space), else the only block with a span that carries it;
// null when none or several do.
kelvara::ir::BlockPtr match_graphic_block(const std::vector<kelvara::ir::BlockPtr>& blocks,
                                          std::string_view original_body,
                                          std::int64_t original_index);

struct ReplaceFenceOptions {
    // The opening line to write instead of the fence's own.
    std::optional<std::string> info_line = std::nullopt;
};

// `source` with the fence at `span` (the whole fence as the reader recorded
// it) given `new_body`, verbatim. A closing line that is a real closing
// fence stays as written; an unclosed fence gains "```". FenceBodyRejected
// before anything is built when a body line would close the fence.
std::string replace_fence_body(std::string_view source, const kelvara::core::Span& span,
                               std::string_view new_body, const ReplaceFenceOptions& options = {});

// The whole new source with only the located figure's fence rewritten (its
// opening line re-tagged for `source_type`), or absent when the figure
// cannot be located. FenceBodyRejected as replace_fence_body.
std::optional<std::string> compute_writeback(
    std::string_view current_source, const std::vector<kelvara::ir::BlockPtr>& graphic_blocks,
    std::string_view original_body, std::int64_t original_index, std::string_view new_body,
    std::string_view source_type);

}  // namespace kelvara_ide::domain
