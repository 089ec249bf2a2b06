#pragma once
// The label pass of the rasterizer: after the figure is drawn, every <text>
// the walk collected is translated once, probed against the figure, checked
// for collisions and page overrun (warnings only, nothing is moved), then
// stamped as braille.
#include <vector>

#include "kelvara/backend/tactile/walk.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/tactile.hpp"

namespace kelvara::backend::tactile {

void place_labels(const std::vector<LabelSite>& labels, ir::TactileRaster& raster,
                  double min_gap_px, core::WarningCollector* warnings);

}  // namespace kelvara::backend::tactile
