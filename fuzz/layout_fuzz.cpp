// The layout renderer under absurd options: widths, heights, indents and
// blank-line counts from tiny to huge and negative, deep list nesting, math
// regions, forced breaks and verbatim rows. Options out of bounds are refused
// with the engine's error; otherwise no line is wider than the width, no page
// taller than the page height, and BRF holds only braille ASCII and its line
// and page separators.
//
// Input: 14 bytes of options, then blocks of [type, length, cells...], each
// cell two bytes (dots, kind).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/renderer/layout.hpp"

namespace {

namespace ir = kelvara::ir;
namespace kr = kelvara::renderer;

using Reader = kelvara::fuzz::ByteReader;

// Mostly small counts, where the layout's edge cases are; now and then one
// at or past a limit, or below zero.
std::int64_t count(Reader& in) {
    const std::uint8_t b = in.byte();
    switch (b) {
        case 0xFF:
            return std::numeric_limits<std::int64_t>::max();
        case 0xFE:
            return std::numeric_limits<std::int64_t>::min();
        case 0xFD:
            // Wide, yet small enough that right-aligned page numbers on
            // thousands of pages stay within the harness's memory.
            return 4096;
        case 0xFC:
            return kr::MAX_LAYOUT_CELLS + 1;
        case 0xFB:
            return -1;
        default:
            return b % 48;
    }
}

kr::LayoutOptions options_from(Reader& in) {
    kr::LayoutOptions o;
    o.line_width = count(in);
    const std::uint8_t height = in.byte();
    if (height == 0xFF) {
        o.page_height = std::numeric_limits<std::int64_t>::max();
    } else if (height == 0xFE) {
        o.page_height = -3;
    } else if (height % 4 != 0) {
        o.page_height = height % 12;
    }
    const std::uint8_t flags = in.byte();
    o.show_page_numbers = (flags & 1U) != 0;
    static constexpr std::array<const char*, 5> positions = {"top-right", "top-left",
                                                             "bottom-right", "bottom-left", "x"};
    o.page_number_position = positions[(flags >> 1U) % positions.size()];
    o.heading_center_level_1 = (flags & 0x10U) != 0;
    if ((flags & 0x20U) != 0) o.continuation_hyphen = std::nullopt;
    o.paragraph_indent = count(in);
    o.heading_blank_before = count(in) % 4;
    o.heading_blank_after = count(in) % 4;
    o.list_hanging_indent = count(in);
    o.quote_indent = count(in);
    o.footnote_hanging_indent = count(in);
    o.hang_region_indent = count(in);
    o.score_blank_before = count(in) % 4;
    o.score_blank_after = count(in) % 4;
    o.music_block_blank_before = count(in) % 4;
    o.music_block_blank_after = count(in) % 4;
    return o;
}

ir::BrailleCell cell_from(Reader& in, std::int64_t& position) {
    const std::uint8_t dots = in.byte();
    const std::uint8_t kind = in.byte();
    static constexpr std::array<const char*, 7> control = {
        "line_break",  "hang_open",     "hang_close", "cases_open",
        "cases_close", "cases_palette", "space"};
    switch (kind % 8) {
        case 0:
            return ir::BrailleCell::from_mask(0, std::string(control[(kind >> 3U) % 7]));
        case 1:
            // A marker: dots, no span.
            return ir::BrailleCell::from_mask(dots);
        case 2:
            // One more cell of the atom before.
            return ir::BrailleCell::from_mask(dots, std::nullopt,
                                              kelvara::core::Span(position, position + 1));
        default:
            ++position;
            return ir::BrailleCell::from_mask(dots, std::nullopt,
                                              kelvara::core::Span(position, position + 1));
    }
}

ir::BrailleDocument document_from(Reader& in) {
    static constexpr std::array<const char*, 10> types = {
        "paragraph",  "heading",   "list_item", "quote", "footnote",
        "code_block", "table_row", "table",     "score", "music_block"};
    ir::BrailleDocument doc;
    std::int64_t position = 0;
    while (!in.empty() && doc.blocks.size() < 64) {
        const std::uint8_t type = in.byte();
        ir::BrailleBlock block;
        block.block_type = types[type % types.size()];
        block.heading_level = 1 + (type >> 4U) % 3;
        if ((type & 0x80U) != 0) block.align = (type & 0x40U) != 0 ? "center" : "right";
        // A nested list item arrives with its depth as blanks before the marker.
        if (block.block_type == "list_item") {
            const std::size_t depth = in.byte();
            for (std::size_t k = 0; k < depth * 4; ++k) {
                block.cells.push_back(ir::blank_cell(kelvara::core::Span(0, 0)));
            }
        }
        const std::size_t length = in.byte() * 2U;
        for (std::size_t k = 0; k < length && !in.empty(); ++k) {
            block.cells.push_back(cell_from(in, position));
        }
        doc.blocks.push_back(std::move(block));
    }
    return doc;
}

// Checks the cut of `out` into pages (`page_separator`) and lines
// (`line_separator`) against the options; `cells_of` counts a line's cells.
template <class CellsOf>
void check_bounds(std::string_view out, const kr::LayoutOptions& o, std::string_view line_separator,
                  CellsOf cells_of) {
    const bool paginated = o.page_height && *o.page_height > 0;
    std::size_t start = 0;
    while (start <= out.size()) {
        std::size_t end = paginated ? out.find('\f', start) : std::string_view::npos;
        if (end == std::string_view::npos) end = out.size();
        const std::string_view page = out.substr(start, end - start);
        std::size_t lines = 0;
        std::size_t from = 0;
        while (from <= page.size()) {
            std::size_t stop = page.find(line_separator, from);
            if (stop == std::string_view::npos) stop = page.size();
            ++lines;
            if (o.line_width > 0 &&
                cells_of(page.substr(from, stop - from)) > static_cast<std::size_t>(o.line_width))
                std::abort();
            from = stop + line_separator.size();
        }
        if (paginated && lines > static_cast<std::size_t>(*o.page_height)) std::abort();
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(kelvara::fuzz::as_view(data, size));
    const kr::LayoutOptions options = options_from(in);
    const ir::BrailleDocument doc = document_from(in);
    kelvara::fuzz::expect_engine_errors_only([&] {
        const kr::LayoutRenderer unicode(options, "unicode");
        const auto text = std::get<kelvara::core::RenderedText>(unicode.render(&doc)).text;
        check_bounds(text, options, "\n",
                     [](std::string_view line) { return kelvara::core::cp_length(line); });

        const kr::LayoutRenderer brf(options, "brf");
        const auto bytes = std::get<kelvara::core::RenderedBytes>(brf.render(&doc)).bytes;
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (!((b >= 0x20 && b <= 0x5F) || b == '\r' || b == '\n' || b == '\f')) std::abort();
        }
        check_bounds(bytes, options, "\r\n", [](std::string_view line) { return line.size(); });

        // A bare sequence takes the same wrapper.
        const ir::BrailleSequence sequence{doc.all_cells()};
        const auto flat = std::get<kelvara::core::RenderedText>(unicode.render(&sequence)).text;
        check_bounds(flat, options, "\n",
                     [](std::string_view line) { return kelvara::core::cp_length(line); });
    });
    return 0;
}
