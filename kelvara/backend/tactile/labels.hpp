#pragma once
// Braille labels on a tactile raster: cells stamped as raised dots of the
// profile's physical size, whatever the drawing's scale or transform. The
// stamper never translates text: the caller injects the translator, so the
// tactile backend does not depend on any text front end.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/tactile.hpp"

namespace kelvara::backend::tactile {

// Text of one label to its cells, left to right.
using LabelTranslator = std::function<std::vector<ir::BrailleCell>(const std::string&)>;
// A number and the smaller raised number printed after it (a log axis's
// 10 and its exponent) to their cells, as the braille profile writes a
// power.
using PowerTranslator =
    std::function<std::vector<ir::BrailleCell>(const std::string& base, const std::string& raised)>;

using DotCenter = std::pair<std::int64_t, std::int64_t>;

// All measures in device pixels of the target raster.
struct KELVARA_API LabelStamper {
    LabelTranslator translate;
    // Absent: a power is translated as its text with a caret ("10^3").
    PowerTranslator translate_power = nullptr;
    std::int64_t dot_radius = 0;
    double dot_dx = 0.0;
    double dot_dy = 0.0;
    double cell_dx = 0.0;
    std::int64_t level = 255;

    // Raises the dots with the first cell's dot 1 centred on (x_px, y_px);
    // returns how many cells took room on the line.
    std::int64_t stamp_cells(ir::TactileRaster& raster, const std::vector<ir::BrailleCell>& cells,
                             std::int64_t x_px, std::int64_t y_px) const;
    // The centre of every raised dot, in layout order.
    std::vector<DotCenter> dot_centers_from_cells(const std::vector<ir::BrailleCell>& cells,
                                                  std::int64_t x_px, std::int64_t y_px) const;
    // Whether a raised pixel lies under the disk of any of the dots.
    bool figure_under_dots(const ir::TactileRaster& raster,
                           const std::vector<DotCenter>& centers) const;

    // The shared layout behind the three above: calls `visit` with every dot
    // centre, cell by cell, dots ascending. The cell origin stays unrounded;
    // each coordinate is rounded once, halves to even.
    void for_each_dot(const std::vector<ir::BrailleCell>& cells, std::int64_t x_px,
                      std::int64_t y_px,
                      const std::function<void(std::int64_t, std::int64_t)>& visit) const;
};

// Layout markers ("hang_open", "hang_close", "line_break") take no room and
// draw nothing; every other cell, blank ones included, advances one cell.
KELVARA_API bool is_layout_marker(const ir::BrailleCell& cell) noexcept;

}  // namespace kelvara::backend::tactile
