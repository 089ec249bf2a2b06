#pragma once
// What every block reader of the Markdown dialect shares: lines and their
// code-point offsets, the one whitespace set, the line cursor, line-range
// spans, the first-line patterns and the alignment attribute.
//
// The patterns are hand-written scanners over UTF-8: each runs once over its
// line, so reading a document is linear in its length. Offsets count code
// points. These names are internal to the Markdown reader; its tests use them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/span.hpp"

namespace kelvara::input::markdown_detail {

// --- Text helpers (UTF-8, code points) -------------------------------------

// Number of code points (one per decoding step, ill-formed bytes included).
std::size_t cp_count(std::string_view text) noexcept;
// Whitespace removed at the start, the end, or both.
std::string_view trim_start(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;
std::string_view trim(std::string_view text) noexcept;
// Every carriage return at the end removed.
std::string_view strip_trailing_cr(std::string_view text) noexcept;

// --- Lines and the cursor --------------------------------------------------

struct Line {
    // The line without its line feed; a view into the source.
    std::string_view text;
    // Code-point offset of its first character, and its length.
    std::size_t offset = 0;
    std::size_t length = 0;
};

// One per parse; views into the source, which must outlive it.
class LineCursor {
  public:
    static LineCursor from_text(std::string_view text);

    // The line at `i`, or null when the cursor is exhausted.
    const Line* peek() const noexcept { return i < lines.size() ? &lines[i] : nullptr; }
    // The line at `i`, advancing past it; only while a line remains.
    const Line& consume() { return lines.at(i++); }
    // Lines [start_line, end_line): from the first line's start to the end of
    // the last one (without its line feed), or to the end of the text.
    core::Span span_of(std::size_t start_line, std::size_t end_line) const;

    std::string_view text;
    std::size_t text_length = 0;
    std::vector<Line> lines;
    std::size_t i = 0;
};

// --- Patterns ----------------------------------------------------------------

struct HeadingMatch {
    int level = 0;
    // The content (shortest, closing number signs excluded): a view into the
    // trimmed line.
    std::string_view content;
};
// One to six '#', whitespace, content; on a trimmed line.
std::optional<HeadingMatch> match_heading(std::string_view trimmed) noexcept;

struct ItemMatch {
    bool ordered = false;
    // The digits of an ordered item's marker (empty for a bullet); a view
    // into the tested line.
    std::string_view digits;
    // From the first non-whitespace character after the marker to the end;
    // a view into the tested line.
    std::string_view content;
};
// An item line: marker in the first column ("-", "*", "+", or decimal digits
// with "." or ")"), whitespace, content; trailing CRs are removed first.
std::optional<ItemMatch> match_item(std::string_view line) noexcept;

// The number the decimal digits of an ordered marker stand for (any
// Unicode decimal digits, by their digit values); absent when it does not
// fit in a std::int64_t.
std::optional<std::int64_t> marker_number(std::string_view digits) noexcept;

// '>' then at most one whitespace character; the rest. On a trimmed line.
std::optional<std::string_view> match_quote(std::string_view trimmed) noexcept;
// Three backticks, optional whitespace, one token without whitespace
// (returned, possibly empty), optional whitespace. On a trimmed line. The
// token holds no backtick after another character.
std::optional<std::string_view> match_fence(std::string_view trimmed) noexcept;
// Three or more backticks only. On a trimmed line.
bool match_closing_fence(std::string_view trimmed) noexcept;

struct ImageMatch {
    std::string_view alt;
    std::string_view target;
};
// "![alt](target)" filling the whole trimmed line; alt holds no ']', the
// target runs to the last ')' and closes no '(' it did not open.
std::optional<ImageMatch> match_image(std::string_view trimmed) noexcept;
// Trimmed, begins and ends with '|' with at least one character between.
bool is_table_line(std::string_view line) noexcept;
// Non-empty, only whitespace, '-', '|' and ':'.
bool is_table_separator_cell(std::string_view cell) noexcept;

// The text without a trailing "{align=center}" / "{align=right}" (any
// letter case, whitespace around it) and the word in lower case.
std::pair<std::string, std::optional<std::string>> extract_align(std::string_view text);

inline constexpr std::string_view DOLLAR_FENCE = "$$";

// A line that may open a "$$" formula (after whitespace it begins with
// "$$"), and one that closes it (trimmed, exactly "$$"). A formula looks for
// its closing line anywhere ahead, so these are the only lines whose reading
// reaches past the blocks around them; a re-parse that re-reads a few blocks
// must see every one of them near an edit.
bool is_dollar_fence_line(std::string_view line) noexcept;
bool is_dollar_closing_line(std::string_view line) noexcept;

}  // namespace kelvara::input::markdown_detail
