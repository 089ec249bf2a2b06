#pragma once
// Display lines: what the block layout and the line wrapper produce and the
// page composer encodes. A line holds pointers to cells, so a caller maps a
// shown cell back to its source by identity: source cells are borrowed from
// the block (the lines stay valid only while the source document or block
// lives), while the cells the layout adds itself (the continuation hyphen,
// stamped brace segments) are owned by the lines. Indent and padding blanks
// and blank lines point at the one shared ir::BLANK_CELL.
#include <memory>
#include <vector>

#include "kelvara/ir/braille.hpp"

namespace kelvara::renderer {

using DisplayCell = std::shared_ptr<const ir::BrailleCell>;
using DisplayLine = std::vector<DisplayCell>;
using DisplayLines = std::vector<DisplayLine>;

// A non-owning pointer to `cell` (identity preserved, lifetime not extended).
inline DisplayCell borrow(const ir::BrailleCell& cell) {
    return DisplayCell(std::shared_ptr<const void>(), &cell);
}
// The shared blank of indents, padding and blank lines.
inline DisplayCell blank_display_cell() { return borrow(ir::BLANK_CELL); }

}  // namespace kelvara::renderer
