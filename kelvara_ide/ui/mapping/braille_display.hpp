#pragma once
// The braille pane's display text: a compiled document laid out by the
// engine's layout renderer (the same wrap, indents, centring and hyphens as
// the exported file), one line of Unicode braille per laid-out line, with
// the code-point offset of every one of the document's cells in that text.
//
// On top of the laid-out lines the pane adds, as interface text only: a
// label row and braille-dot preview rows for each inline figure, and, when
// paginating, one decorator row per page (the page label and/or a rule).
// Decorator rows and figure rows never hold a cell, so no cell position
// points into them.
//
// Cells are found in the laid-out lines by identity: the renderer lends the
// block's own cell objects and adds shared blanks (indents, blank lines) and
// continuation hyphens of its own, which claim no cell. A block cell that the
// walk never claims (a blank the line breaking consumed, any cell of a block
// shown as a figure, a plain copy of the shared blank cell, a cell with the
// role "continuation_hyphen") has position -1.
//
// Pure functions of their arguments, apart from reading the active interface
// language for the label texts; no Qt type is used.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara/renderer/layout_options.hpp"
#include "kelvara_ide/ui/mapping/compact_braille.hpp"

namespace kelvara_ide::ui::mapping {

// What the display operations take by name.
struct DisplayTextOptions {
    // Draw a rule between pages (pane only; needs a positive page height).
    bool show_page_break_marker = false;
};

// The display text. Absent options mean the layout defaults.
std::string build_braille_display_text(
    const kelvara::ir::BrailleDocument& braille,
    const std::optional<kelvara::renderer::LayoutOptions>& options = std::nullopt,
    const DisplayTextOptions& display = {});

// Per block, per cell, the offset in the text that build_braille_display_text
// gives for the same arguments (-1 for a cell with no place on screen).
std::vector<Int32Array> cell_char_positions(
    const kelvara::ir::BrailleDocument& braille,
    const std::optional<kelvara::renderer::LayoutOptions>& options = std::nullopt,
    const DisplayTextOptions& display = {});

// Per block, the offset of its first row over the rows alone: never
// paginated, decorator rows never counted.
std::vector<std::int64_t> braille_char_offsets(
    const kelvara::ir::BrailleDocument& braille,
    const std::optional<kelvara::renderer::LayoutOptions>& options = std::nullopt);

namespace detail {

using RasterPtr = std::shared_ptr<const kelvara::ir::TactileRaster>;
// (row, column) of a cell in the rows; (-1, -1) for a dropped cell.
using RowCol = std::pair<std::int32_t, std::int32_t>;
// Half-open [first, second) range of rows.
using RowRange = std::pair<std::size_t, std::size_t>;

// One layout pass.
struct LaidOut {
    // One display string per row, before any decorator row.
    std::vector<std::string> rows;
    // Per block, the index of its first row (every block owns one row at
    // least, so this is strictly increasing).
    std::vector<std::size_t> block_first_row;
    // Per block, per cell, where the cell was shown.
    std::vector<std::vector<RowCol>> cell_row_col;
    // Per figure block, its label and preview rows: pagination never splits
    // them.
    std::vector<RowRange> figure_row_spans;
};

// The given options, or the defaults.
kelvara::renderer::LayoutOptions resolve(
    const std::optional<kelvara::renderer::LayoutOptions>& options);

// Lays every block out. Block b is shown as a figure when `block_rasters`
// has a non-null entry b (its caption is entry b of `block_captions`); a
// missing entry counts as none.
LaidOut lay_out(const kelvara::ir::BrailleDocument& braille,
                const kelvara::renderer::LayoutOptions& options,
                std::span<const RasterPtr> block_rasters = {},
                std::span<const std::optional<std::string>> block_captions = {});

struct Assembled {
    std::string display_text;
    // One entry per row of the LaidOut: where the row starts in the display
    // text, decorator rows before it counted.
    std::vector<std::int64_t> flat_row_starts;
};

// Joins the rows with "\n", inserting a decorator row per page when the
// options paginate (positive page height) and page numbers or the marker
// are asked for.
Assembled assemble(const LaidOut& laid, const kelvara::renderer::LayoutOptions& options,
                   bool show_page_break_marker);

// Per block, per cell: the start of its row plus its column, or -1.
std::vector<Int32Array> positions_from(const LaidOut& laid,
                                       std::span<const std::int64_t> flat_row_starts);

// The decorator row of one page (page_num from 1), or none.
std::optional<std::string> decorator_row(std::int64_t page_num, std::int64_t line_width,
                                         bool show_marker, bool show_page_number, bool align_right);

// The label row and the preview rows of a figure; empty for a raster of
// zero size.
std::vector<std::string> figure_rows(const kelvara::ir::TactileRaster& raster,
                                     std::int64_t line_width,
                                     const std::optional<std::string>& caption = std::nullopt);

// The figure's label row in the interface language; a caption of white
// space alone gives the bare label.
std::string figure_label(const std::optional<std::string>& caption);

}  // namespace detail

}  // namespace kelvara_ide::ui::mapping
