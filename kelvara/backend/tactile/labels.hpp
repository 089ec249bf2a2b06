#pragma once
// Braille on a tactile raster: cells stamped as raised dot disks of the
// tactile profile's physical size, whatever the drawing's scale. The
// stamper takes cells, never text: the caller translates a label once and
// hands the same cells to the probe (is there figure ink under the dots?)
// and to the painter. Used by the figure rasterizer for <text> labels and by
// the page compositor for whole lines of braille.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/tactile.hpp"

namespace kelvara::backend::tactile {

// One label's text to its cells, in reading order (the injected braille
// translation, so this backend never depends on a frontend).
using LabelTranslator = std::function<std::vector<ir::BrailleCell>(const std::string&)>;

// A dot centre in device pixels.
using DotCentre = std::pair<std::int64_t, std::int64_t>;

// All measures are device pixels of the target raster. The origin of a cell
// is the centre of its dot 1; the y given to the operations is the centre of
// the line's top dot row.
struct LabelStamper {
    LabelTranslator translate;
    std::int64_t dot_radius = 0;
    double dot_dx = 0.0;
    double dot_dy = 0.0;
    double cell_dx = 0.0;
    int level = 255;

    // Raises the dots of `cells` with the first cell's origin at (x_px,
    // y_px); returns the number of cells that took room on the line (blank
    // cells included, layout markers not).
    std::int64_t stamp_cells(ir::TactileRaster& raster, const std::vector<ir::BrailleCell>& cells,
                             std::int64_t x_px, std::int64_t y_px) const;
    // The centre of every raised dot, cell by cell, dots ascending.
    std::vector<DotCentre> dot_centers_from_cells(const std::vector<ir::BrailleCell>& cells,
                                                  std::int64_t x_px, std::int64_t y_px) const;
    // Whether any raised pixel lies under the disk of a dot centred at one
    // of `centers`; stops at the first one.
    bool figure_under_dots(const ir::TactileRaster& raster,
                           const std::vector<DotCentre>& centers) const;

    // The shared layout: calls `visit` with every dot centre in order.
    void for_each_dot(const std::vector<ir::BrailleCell>& cells, std::int64_t x_px,
                      std::int64_t y_px,
                      const std::function<void(std::int64_t, std::int64_t)>& visit) const;
};

// Whether a cell is a layout marker that takes no room ("hang_open",
// "hang_close", "line_break").
bool is_layout_marker(const ir::BrailleCell& cell) noexcept;

}  // namespace kelvara::backend::tactile
