#pragma once
// LayoutOptions: every setting of laid-out braille, counted in cells. A plain
// record; the layout checks the counts before it builds a line
// (check_layout_bounds). A width of 0 switches wrapping off, a page height
// unset or 0 or less switches pagination off, a page-number position is read
// by its "top" prefix and "right" suffix only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvara/api/export.hpp"

namespace kelvara::renderer {

// "top-right", "top-left", "bottom-right" or "bottom-left"; other texts are
// accepted and read by prefix and suffix.
using PageNumberPosition = std::string;
// "unicode" or "brf"; any text other than "brf" gives Unicode output.
using OutputFormat = std::string;

struct KELVARA_API LayoutOptions {
    std::int64_t line_width = 40;
    std::optional<std::int64_t> page_height = std::nullopt;
    bool show_page_numbers = false;
    PageNumberPosition page_number_position = "top-right";
    std::int64_t paragraph_indent = 2;
    std::int64_t heading_blank_before = 1;
    std::int64_t heading_blank_after = 1;
    bool heading_center_level_1 = true;
    std::int64_t list_hanging_indent = 2;
    std::int64_t quote_indent = 2;
    std::int64_t footnote_hanging_indent = 2;
    // Unset or empty: a line broken inside a word gets no hyphen.
    std::optional<std::vector<std::int64_t>> continuation_hyphen = std::vector<std::int64_t>{3, 6};
    std::int64_t hang_region_indent = 2;
    // The runover lines of a table row, so that a new row (at the margin)
    // is told from a continued one.
    std::int64_t table_runover_indent = 2;
    std::set<std::string, std::less<>> verbatim_block_types = {"code_block", "table_row", "table"};
    std::set<std::string, std::less<>> measure_break_roles = {"music_part_sep",
                                                              "music_measure_sep"};
    std::string music_scheme = "single_line";
    std::int64_t score_blank_before = 1;
    std::int64_t score_blank_after = 1;
    std::int64_t music_block_blank_before = 0;
    std::int64_t music_block_blank_after = 0;
};

// The largest count of cells (or blank lines) a width, indent or spacing
// option may ask for. Larger values would only make the layout try to build
// lines of billions of blank cells and die for lack of memory.
inline constexpr std::int64_t MAX_LAYOUT_CELLS = 1'000'000;

// Refuses, with ValueError "layout option 'line_width' is N; at most
// 1000000 is supported", the first count option above MAX_LAYOUT_CELLS, and
// with "layout option 'quote_indent' is -1; it must be 0 or more" the first
// negative one: a negative count has no meaning and would only overflow the
// arithmetic of padding and page numbers. A width of 0 still switches
// wrapping off. The page height is not a count of built cells: it is not
// limited, and 0 or less still switches pagination off.
KELVARA_API void check_layout_bounds(const LayoutOptions& options);

// The content lines of one page: the page height, less the page-number line
// when numbers are shown on pages of two lines or more (the number line
// counts toward the page height); absent without pagination. The rendered
// pages and the studio's braille pane break at the same lines through this.
KELVARA_API std::optional<std::size_t> page_content_lines(const LayoutOptions& options);

}  // namespace kelvara::renderer
