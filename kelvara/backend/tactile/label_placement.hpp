#pragma once
// The label pass of the rasterizer: after the figure is drawn, every <text>
// the walk collected is translated once, probed against the figure, checked
// for collisions and page overrun, then stamped as braille. A label starts,
// is centred or ends at its text's point as its text-anchor says (start,
// middle, end), but never left of the page's edge. Its top row stands at
// the top of the print text's box (the font size above the baseline, as
// dominant-baseline places it), so that it covers what the print covers.
//
// Braille needs clear paper around it: a line or texture next to a cell
// reads as a stray dot. Every label keeps a clear zone of `clear_px` around
// its cells (the whole cell rows, not only the raised dots). Area texture
// inside a zone is cleared (blank space around labels within textures), but
// a zone never erases a line, a solid symbol or a picture (the line layer,
// what the figure raised that is not texture nor a grid line, which gives
// way to a label standing on it as texture does, but is no free place for
// a label that moves): a label whose zone holds one
// moves to the nearest free place beside it (right, left, above, below, then
// the corners, in steps of half the clear space, at most its own size away,
// not onto another label, and never nearer another label's anchor point
// than its own: beside another's point it reads as naming that one's
// thing, as a key's entry one row down does; a key symbol's place is found
// without that rule, and one that lands nearer another label's point, or
// over an axis into the plot its text borders, moves to the nearest free
// place that stays its own on its text's side, or to where its text
// stands), warned as moved; where none is free it stays
// and is warned about, and the figure is left whole. A label no longer
// than a key symbol whose cells fit in a small shape (a node's one
// letter) is not moved out of that shape: it stays, warned as touching. Labels never cut each
// other back. Without a line layer nothing is moved or cleared. A label
// that starts on the page but runs past its bottom or right edge grows the
// page by the rows or columns its dots need (where the page it is fitted
// to, `max_height_px` by `max_width_px`, has room), so that no dot is cut
// off.
//
// A label with no free place whose key symbol (a, b, ... translated as the
// label is) has one is written as that symbol, and symbol and label go
// into a key: a band of braille lines added below the figure, the raster
// and its page growing by it, at most to `max_height_px` rows in all (the
// page the figure is fitted to); an entry that would pass it leaves its
// label as it was. The key opens with `key_heading` (the profile's word
// for a key), translated as a label is, on lines of its own; without one
// the entries begin the band. A vertical axis title that would stand
// across its axis, with no free place and no room in the key, is left out
// and named in a warning, never written over the axis.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/backend/tactile/walk.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/tactile.hpp"

namespace kelvara::backend::tactile {

// Tactile graphics guidance keeps at least 1/8 inch (about 3 mm, half a
// braille cell) of space between braille and any line, texture or symbol.
inline constexpr double LABEL_CLEAR_SPACE_MM = 3.0;

// The most steps a label moves from its anchor looking for a free place.
inline constexpr std::int64_t MAX_LABEL_MOVE_STEPS = 64;
// The labels of one figure that look for a place off another label's
// braille: each search compares its probes with every label placed, so a
// figure of thousands of piled texts stays bounded.
inline constexpr std::int64_t MAX_LABELS_MOVED_APART = 64;

void place_labels(const std::vector<LabelSite>& labels, ir::TactileRaster& raster,
                  double min_gap_px, core::WarningCollector* warnings, double clear_px = 0.0,
                  const ir::TactileRaster* line_layer = nullptr,
                  const ir::TactileRaster* grid_layer = nullptr,
                  std::optional<std::int64_t> max_height_px = std::nullopt,
                  const std::string& key_heading = {},
                  std::optional<std::int64_t> max_width_px = std::nullopt);

}  // namespace kelvara::backend::tactile
