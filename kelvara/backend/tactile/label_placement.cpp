#include "kelvara/backend/tactile/label_placement.hpp"

// Placeholder: the label pass is filled in by its own change. Until then
// labels are left unstamped and nothing is reported about them.
namespace kelvara::backend::tactile {

void place_labels(const std::vector<LabelSite>& /*labels*/, ir::TactileRaster& /*raster*/,
                  double /*min_gap_px*/, core::WarningCollector* /*warnings*/) {}

}  // namespace kelvara::backend::tactile
