#pragma once
// Crowded grid lines. A logarithmic axis's minor grid lines (2 ... 9 in each
// decade) stand closer and closer toward the next decade; raised at the
// least line width they run into a field of dots that buries the data lines
// drawn over it. Tactile graphics guidance (BANA Guidelines and Standards for
// Tactile Graphics) drops grid lines that carry no information a finger can
// use. A grid line (a straight light line of the lightest width class) is
// left out when both of its neighbours among the parallel grid lines of the
// same span stand nearer than the touch line's width and the profile's least
// spacing, and its two gaps differ: the gaps shrink toward the crowded lines,
// as a log scale's do. A grid line beside the widest gap of its
// neighbourhood (a decade's own line and the one after it) always stays, and
// an evenly spaced grid, where no line says less than the next, is left
// whole.
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "kelvara/core/xml.hpp"

namespace kelvara::backend::tactile {

struct State;

// A straight stroke level or upright (within half a pixel) in device
// pixels: `at` is its row or column unrounded, [lo, hi] its extent along it.
struct StraightLine {
    bool vertical = false;
    double at = 0.0;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
};

// Orientation, rounded place, extent: one grid line as both passes see it.
using GridLineKey = std::tuple<bool, std::int64_t, std::int64_t, std::int64_t>;

GridLineKey grid_line_key(const StraightLine& line);

// The one straight segment a <line>, a two-point <polyline> or a path of one
// open two-point subpath draws, when level or upright; else absent.
std::optional<StraightLine> straight_line(const core::Element& elem, std::string_view tag,
                                          const State& st);

// The grid lines to leave out of `lines` (the figure's grid lines, each as
// often as drawn), `least_gap_px` the least centre-to-centre distance of two
// grid lines a finger tells apart.
std::set<GridLineKey> crowded_grid_lines(const std::vector<StraightLine>& lines,
                                         double least_gap_px);

// Gaps within this share of each other count as even.
inline constexpr double EVEN_GAP_SHARE = 0.05;

}  // namespace kelvara::backend::tactile
