#include "kelvara_ide/ui/mapping/braille_display.hpp"

#include <functional>
#include <limits>
#include <map>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/renderer/layout.hpp"
#include "kelvara/renderer/tactile_preview.hpp"
#include "kelvara/renderer/unicode_braille.hpp"
#include "kelvara_ide/i18n/i18n.hpp"

namespace kelvara_ide::ui::mapping {

namespace ir = kelvara::ir;
namespace core = kelvara::core;
namespace renderer = kelvara::renderer;

namespace {

// U+2500, the rule of a page-break decorator row.
constexpr std::string_view RULE = "\u2500";

std::int64_t cp_count(std::string_view text) {
    return static_cast<std::int64_t>(core::cp_length(text, core::OnInvalidUtf8::replace));
}

std::string repeated(std::string_view unit, std::int64_t times) {
    std::string out;
    if (times <= 0) return out;
    out.reserve(unit.size() * static_cast<std::size_t>(times));
    for (std::int64_t i = 0; i < times; ++i) out += unit;
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

std::int32_t to_position(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max()) {
        throw core::ValueError("braille display offset " + std::to_string(value) +
                               " does not fit a 32-bit position");
    }
    return static_cast<std::int32_t>(value);
}

// Cells the layout adds itself never claim a cell of the block: the shared
// blank (indents, blank lines; a block's own plain copy of it counts as the
// same blank, as the backends use it for word spaces) and hyphens at breaks.
bool claims_nothing(const ir::BrailleCell& cell) {
    return &cell == &ir::BLANK_CELL || cell == ir::BLANK_CELL ||
           cell.role() == "continuation_hyphen";
}

// A caption spread over several lines (an SVG title may hold line breaks)
// shown on the one label row: each line break becomes a space, so that the
// label stays a single row of the display text and of its pagination.
std::string on_one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        switch (step.cp) {
            case 0x0A:
            case 0x0B:
            case 0x0C:
            case 0x0D:
            case 0x85:
            case 0x2028:
            case 0x2029:
                out += ' ';
                break;
            default:
                out.append(text.substr(i, step.length));
        }
        i += step.length;
    }
    return out;
}

}  // namespace

namespace detail {

renderer::LayoutOptions resolve(const std::optional<renderer::LayoutOptions>& options) {
    return options ? *options : renderer::LayoutOptions{};
}

std::string figure_label(const std::optional<std::string>& caption) {
    const std::string_view text = caption ? core::strip_white_space(*caption) : std::string_view();
    if (!text.empty()) {
        return i18n::tr("mapping.braille.figure_label_captioned", {{"caption", on_one_line(text)}});
    }
    return i18n::tr("mapping.braille.figure_label");
}

std::vector<std::string> figure_rows(const ir::TactileRaster& raster, std::int64_t line_width,
                                     const std::optional<std::string>& caption) {
    const std::int64_t width = line_width > 0 ? line_width : DEFAULT_BRAILLE_LINE_WIDTH;
    const std::string art = renderer::raster_to_braille(raster, {.width_cells = width});
    if (art.empty()) return {};
    std::vector<std::string> rows{figure_label(caption)};
    std::size_t start = 0;
    while (true) {
        const std::size_t end = art.find('\n', start);
        rows.push_back(
            art.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return rows;
}

std::optional<std::string> decorator_row(std::int64_t page_num, std::int64_t line_width,
                                         bool show_marker, bool show_page_number,
                                         bool align_right) {
    if (!show_marker && !show_page_number) return std::nullopt;
    std::string label;
    if (show_page_number) {
        label =
            replace_all(i18n::tr("mapping.braille.page_label"), "{num}", std::to_string(page_num));
    }
    const std::int64_t length = cp_count(label);
    if (show_marker) {
        if (label.empty()) return repeated(RULE, line_width);
        // The label is never cut: on a narrow line the rule goes first.
        if (length >= line_width) return label;
        const std::string rule = repeated(RULE, line_width - length);
        return align_right ? rule + label : label + rule;
    }
    if (label.empty()) return std::nullopt;
    if (length >= line_width || !align_right) return label;
    return std::string(static_cast<std::size_t>(line_width - length), ' ') + label;
}

LaidOut lay_out(const ir::BrailleDocument& braille, const renderer::LayoutOptions& options,
                std::span<const RasterPtr> block_rasters,
                std::span<const std::optional<std::string>> block_captions) {
    const renderer::LayoutRenderer layout(options);
    const std::less<const ir::BrailleCell*> before;
    LaidOut laid;
    laid.block_first_row.reserve(braille.blocks.size());
    laid.cell_row_col.reserve(braille.blocks.size());
    for (std::size_t bi = 0; bi < braille.blocks.size(); ++bi) {
        const ir::BrailleBlock& block = braille.blocks[bi];
        const std::size_t first = laid.rows.size();
        laid.block_first_row.push_back(first);
        std::vector<RowCol> pairs(block.cells.size(), RowCol{-1, -1});

        const RasterPtr raster = bi < block_rasters.size() ? block_rasters[bi] : nullptr;
        if (raster) {
            const std::optional<std::string> caption =
                bi < block_captions.size() ? block_captions[bi] : std::nullopt;
            std::vector<std::string> fig = figure_rows(*raster, options.line_width, caption);
            if (fig.empty()) {
                laid.rows.emplace_back();
            } else {
                for (std::string& row : fig) laid.rows.push_back(std::move(row));
            }
            laid.figure_row_spans.emplace_back(first, laid.rows.size());
            laid.cell_row_col.push_back(std::move(pairs));
            continue;
        }

        const renderer::DisplayLines lines = layout.lay_out_block(block);
        if (lines.empty()) {
            laid.rows.emplace_back();
            laid.cell_row_col.push_back(std::move(pairs));
            continue;
        }
        // The block's cells are the elements of one vector, so a lent cell is
        // recognised by its address lying in that vector; each element is
        // claimed by its first appearance only.
        const ir::BrailleCell* base = block.cells.data();
        const ir::BrailleCell* past = base + block.cells.size();
        std::vector<bool> claimed(block.cells.size(), false);
        for (const renderer::DisplayLine& line : lines) {
            const auto row_index = to_position(static_cast<std::int64_t>(laid.rows.size()));
            std::string row;
            row.reserve(line.size() * 3);
            for (std::size_t col = 0; col < line.size(); ++col) {
                const ir::BrailleCell* cell = line[col].get();
                if (!claims_nothing(*cell) && !before(cell, base) && before(cell, past)) {
                    const auto index = static_cast<std::size_t>(cell - base);
                    if (!claimed[index]) {
                        claimed[index] = true;
                        pairs[index] = {row_index, to_position(static_cast<std::int64_t>(col))};
                    }
                }
                row += renderer::cell_to_char(*cell);
            }
            laid.rows.push_back(std::move(row));
        }
        laid.cell_row_col.push_back(std::move(pairs));
    }
    return laid;
}

Assembled assemble(const LaidOut& laid, const renderer::LayoutOptions& options,
                   bool show_page_break_marker) {
    const std::int64_t page_height = options.page_height.value_or(0);
    const bool show_numbers = options.show_page_numbers;
    const std::int64_t width = options.line_width > 0 ? options.line_width : 40;
    const bool paginate = page_height > 0 && (show_page_break_marker || show_numbers);
    const std::string_view position = options.page_number_position;
    const bool at_top = position.starts_with("top");
    const bool align_right = position.ends_with("right");

    Assembled out;
    out.flat_row_starts.reserve(laid.rows.size());
    std::int64_t pos = 0;
    bool first_emitted = true;
    auto put_row = [&](std::string_view row) {
        if (!first_emitted) out.display_text += '\n';
        first_emitted = false;
        out.display_text += row;
        pos += cp_count(row) + 1;
    };

    if (!paginate) {
        for (const std::string& row : laid.rows) {
            out.flat_row_starts.push_back(pos);
            put_row(row);
        }
        return out;
    }

    std::map<std::size_t, std::size_t> group_length;
    for (const RowRange& range : laid.figure_row_spans) {
        group_length[range.first] = range.second - range.first;
    }
    // The rendered pages' capacity, so the pane breaks where an export does.
    const auto capacity = static_cast<std::int64_t>(renderer::page_content_lines(options).value());
    std::vector<std::vector<std::size_t>> pages;
    std::vector<std::size_t> page;
    std::int64_t fill = 0;
    std::size_t i = 0;
    while (i < laid.rows.size()) {
        const auto group = group_length.find(i);
        const std::size_t g = group != group_length.end() ? group->second : 1;
        // A figure preview moves whole to a fresh page when it does not fit
        // on one that already holds rows; taller than a page, it fills one.
        if (!page.empty() && fill + static_cast<std::int64_t>(g) > capacity) {
            pages.push_back(std::move(page));
            page.clear();
            fill = 0;
        }
        for (std::size_t k = 0; k < g; ++k) page.push_back(i + k);
        fill += static_cast<std::int64_t>(g);
        i += g;
    }
    if (!page.empty()) pages.push_back(std::move(page));

    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::optional<std::string> deco =
            decorator_row(static_cast<std::int64_t>(p) + 1, width, show_page_break_marker,
                          show_numbers, align_right);
        if (deco && at_top) put_row(*deco);
        for (const std::size_t r : pages[p]) {
            out.flat_row_starts.push_back(pos);
            put_row(laid.rows[r]);
        }
        if (deco && !at_top) put_row(*deco);
    }
    return out;
}

std::vector<Int32Array> positions_from(const LaidOut& laid,
                                       std::span<const std::int64_t> flat_row_starts) {
    std::vector<Int32Array> out;
    out.reserve(laid.cell_row_col.size());
    for (const std::vector<RowCol>& pairs : laid.cell_row_col) {
        Int32Array positions;
        positions.reserve(pairs.size());
        for (const RowCol& rc : pairs) {
            if (rc.first < 0) {
                positions.push_back(-1);
                continue;
            }
            const auto row = static_cast<std::size_t>(rc.first);
            const std::int64_t start = row < flat_row_starts.size() ? flat_row_starts[row] : 0;
            positions.push_back(to_position(start + rc.second));
        }
        out.push_back(std::move(positions));
    }
    return out;
}

}  // namespace detail

std::string build_braille_display_text(const ir::BrailleDocument& braille,
                                       const std::optional<renderer::LayoutOptions>& options,
                                       const DisplayTextOptions& display) {
    const renderer::LayoutOptions resolved = detail::resolve(options);
    const detail::LaidOut laid = detail::lay_out(braille, resolved);
    return detail::assemble(laid, resolved, display.show_page_break_marker).display_text;
}

std::vector<Int32Array> cell_char_positions(const ir::BrailleDocument& braille,
                                            const std::optional<renderer::LayoutOptions>& options,
                                            const DisplayTextOptions& display) {
    const renderer::LayoutOptions resolved = detail::resolve(options);
    const detail::LaidOut laid = detail::lay_out(braille, resolved);
    const detail::Assembled assembled =
        detail::assemble(laid, resolved, display.show_page_break_marker);
    return detail::positions_from(laid, assembled.flat_row_starts);
}

std::vector<std::int64_t> braille_char_offsets(
    const ir::BrailleDocument& braille, const std::optional<renderer::LayoutOptions>& options) {
    const detail::LaidOut laid = detail::lay_out(braille, detail::resolve(options));
    std::vector<std::int64_t> row_starts;
    row_starts.reserve(laid.rows.size());
    std::int64_t pos = 0;
    for (const std::string& row : laid.rows) {
        row_starts.push_back(pos);
        pos += cp_count(row) + 1;
    }
    std::vector<std::int64_t> out;
    out.reserve(laid.block_first_row.size());
    for (const std::size_t first : laid.block_first_row) out.push_back(row_starts[first]);
    return out;
}

}  // namespace kelvara_ide::ui::mapping
