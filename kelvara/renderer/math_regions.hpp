#pragma once
// Multi-row mathematics in the layout: the probe that tells a multi-row
// matrix (which claims lines of its own) from a one-row one (which stays in
// the text flow), and the brace stamp of equation systems. Braille draws one
// brace segment per physical line of a system (top, middle..., bottom);
// which line is which is known only after wrapping, so the wrapper stamps
// the segments into the system's lines when the system closes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvara/ir/braille.hpp"
#include "kelvara/renderer/display_line.hpp"

namespace kelvara::renderer {

// One open equation system while a block is wrapped.
struct CasesRegion {
    // Column of the brace segment on every line of the system.
    std::int64_t gutter;
    // The system's "cases_palette" cells as they arrived: top, middle, bottom.
    std::vector<DisplayCell> palette{};
    // Index in the finished lines of the system's first line.
    std::size_t first_line = 0;
};

// True when a "line_break" comes before the close matching the region
// opened at `open_idx` (breaks inside nested regions count; an unclosed
// region counts every break to the end).
bool region_is_multiline(const std::vector<ir::BrailleCell>& cells, std::size_t open_idx);

// Puts the matching brace segment (role "math_delim", the palette cell's
// dots and span) at column `gutter` of every line from `first_line` on,
// padding a short line with blanks. Does nothing unless the palette holds
// exactly three cells.
void stamp_cases_segments(DisplayLines& lines, const CasesRegion& region);

}  // namespace kelvara::renderer
