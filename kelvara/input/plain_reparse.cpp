#include "kelvara/input/plain_reparse.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kelvara/core/text.hpp"
#include "kelvara/input/markdown_lines.hpp"
#include "kelvara/input/reparse_assembly.hpp"

namespace kelvara::input {

namespace {

using markdown_detail::cp_count;
using markdown_detail::trim;

// Code points in a stretch of well-formed UTF-8, by the engine's one
// counter: the stretch before an edit of a long text is most of it.
std::int64_t count_code_points(std::string_view bytes) noexcept {
    return static_cast<std::int64_t>(core::valid_cp_length(bytes));
}

// The paragraphs of whole lines `lines` (no line feed after the last one),
// whose first code point is `first_cp` of the text: what the reader makes
// of each line.
void read_lines(std::string_view lines, std::int64_t first_cp, std::vector<ir::BlockPtr>& out) {
    std::int64_t offset = first_cp;
    std::size_t begin = 0;
    for (;;) {
        std::size_t feed = lines.find('\n', begin);
        const bool last = feed == std::string_view::npos;
        if (last) feed = lines.size();
        const std::string_view line = lines.substr(begin, feed - begin);
        const std::string_view trimmed = trim(line);
        if (!trimmed.empty()) {
            const auto lead = static_cast<std::int64_t>(
                cp_count(line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()))));
            const std::int64_t start = offset + lead;
            out.push_back(std::make_shared<ir::Paragraph>(ir::BlockFields{
                .text = std::string(trimmed),
                .span = core::Span(start, start + static_cast<std::int64_t>(cp_count(trimmed)))}));
        }
        if (last) break;
        offset += static_cast<std::int64_t>(cp_count(line)) + 1;
        begin = feed + 1;
    }
}

}  // namespace

std::optional<PlainReparse> reparse_plain(std::string_view previous_text,
                                          const std::vector<ir::BlockPtr>& previous,
                                          std::string_view text,
                                          const MarkdownReparseOptions& options) {
    if (previous.empty()) return std::nullopt;
    if (!options.previous_spanned) {
        for (const auto& block : previous) {
            if (!block || !block->span) return std::nullopt;
        }
    }
    // A text without any paragraph is one verbatim block: not a line's.
    if (previous.size() == 1) {
        const auto& only = previous.front()->text;
        if (!only || trim(*only).empty()) return std::nullopt;
    }

    // The edited stretch: [prefix, old_end) before, [prefix, new_end) after.
    const reparse_detail::EditedStretch stretch = reparse_detail::edited_stretch(
        previous_text, text, options.known_edit, options.count_before);
    if (stretch.unchanged()) return reparse_detail::carry_all(previous, options);
    const std::size_t prefix = stretch.prefix;
    const std::size_t old_end = stretch.old_end;
    const std::size_t new_end = stretch.new_end;
    const auto removed = previous_text.substr(prefix, old_end - prefix);
    const auto inserted = text.substr(prefix, new_end - prefix);
    // The rest of the text is the previous text, which the caller vouches for.
    if (!core::is_valid_utf8(inserted)) return std::nullopt;

    // The whole lines the edit touches: from the start of the line it begins
    // in to the line feed (or end) after it, which lies in the shared suffix.
    const std::size_t line_begin = prefix == 0 ? 0 : [&] {
        const std::size_t feed = text.rfind('\n', prefix - 1);
        return feed == std::string_view::npos ? 0 : feed + 1;
    }();
    std::size_t new_lines_end = text.find('\n', new_end);
    if (new_lines_end == std::string_view::npos) new_lines_end = text.size();
    const std::size_t old_lines_end = new_lines_end - new_end + old_end;

    // Only the start of the edit's line is counted: the code points before
    // the edit were counted as the texts were compared.
    const std::int64_t begin_cp = static_cast<std::int64_t>(stretch.prefix_cp) -
                                  count_code_points(text.substr(line_begin, prefix - line_begin));
    const std::int64_t delta = count_code_points(inserted) - count_code_points(removed);
    const std::int64_t old_lines_end_cp =
        begin_cp + count_code_points(previous_text.substr(line_begin, old_lines_end - line_begin));

    // A paragraph starts on its line, so the previous ones split three ways
    // by their start.
    const auto start_before = [&](std::int64_t cp) {
        return static_cast<std::size_t>(
            std::partition_point(previous.begin(), previous.end(),
                                 [&](const ir::BlockPtr& b) { return b->span->start() < cp; }) -
            previous.begin());
    };
    const std::size_t kept = start_before(begin_cp);
    const std::size_t later = start_before(old_lines_end_cp);

    std::vector<ir::BlockPtr> fresh;
    read_lines(text.substr(line_begin, new_lines_end - line_begin), begin_cp, fresh);
    const std::size_t count = previous.size() - later;
    // No paragraph left at all: the verbatim block of a full parse.
    if (kept + fresh.size() + count == 0) return std::nullopt;

    const reparse_detail::Carried carried{.from = later, .delta = delta};
    return reparse_detail::assemble_reparse(previous, kept, std::move(fresh), &carried, options,
                                            {.chunk = 256, .per_helper = 4096});
}

}  // namespace kelvara::input
