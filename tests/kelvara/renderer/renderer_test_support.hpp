#pragma once
// Cell builders and line printers shared by the renderer tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/renderer/display_line.hpp"
#include "kelvara/renderer/unicode_braille.hpp"

namespace kelvara_test {

using kelvara::core::Span;
using kelvara::ir::BrailleCell;

// A content cell with its own span [start, start + 1).
inline BrailleCell content(std::uint8_t mask, std::int64_t start) {
    return BrailleCell::from_mask(mask, std::nullopt, Span(start, start + 1));
}
// A content cell with the span [start, end) (cells of one atom share it).
inline BrailleCell content(std::uint8_t mask, std::int64_t start, std::int64_t end) {
    return BrailleCell::from_mask(mask, std::nullopt, Span(start, end));
}
// A cell the backend synthesised: dots, no span.
inline BrailleCell marker(std::uint8_t mask) { return BrailleCell::from_mask(mask); }
inline BrailleCell space() { return BrailleCell::from_mask(0, std::string("space")); }
inline BrailleCell role_cell(const std::string& role, std::uint8_t mask = 0) {
    return BrailleCell::from_mask(mask, role);
}

// A block of `cells` (a paragraph unless said otherwise).
inline kelvara::ir::BrailleBlock block_of(std::vector<BrailleCell> cells,
                                          std::string type = "paragraph") {
    kelvara::ir::BrailleBlock block;
    block.block_type = std::move(type);
    block.cells = std::move(cells);
    return block;
}

// `count` one-cell atoms of distinct spans, each with dot 1.
inline std::vector<BrailleCell> distinct_atoms(std::size_t count, std::int64_t first_start = 0) {
    std::vector<BrailleCell> cells;
    for (std::size_t i = 0; i < count; ++i) {
        cells.push_back(content(0x01, first_start + static_cast<std::int64_t>(i)));
    }
    return cells;
}

// One atom of `count` cells sharing one span.
inline std::vector<BrailleCell> one_atom(std::size_t count, std::int64_t start = 0) {
    return std::vector<BrailleCell>(count, content(0x01, start, start + 1));
}

// A line as Unicode braille text.
inline std::string text_of(const kelvara::renderer::DisplayLine& line) {
    std::string out;
    for (const auto& cell : line) out += kelvara::renderer::cell_to_char(*cell);
    return out;
}

inline std::vector<std::string> texts_of(const kelvara::renderer::DisplayLines& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(text_of(line));
    return out;
}

// A string of `count` Unicode braille characters of `mask`.
inline std::string repeat_char(std::uint8_t mask, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += kelvara::renderer::mask_to_char(mask);
    return out;
}

}  // namespace kelvara_test
