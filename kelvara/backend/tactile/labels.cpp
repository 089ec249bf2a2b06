#include "kelvara/backend/tactile/labels.hpp"

// Placeholder bodies: the label stamper is filled in by its own change. Until
// then a label raises nothing and probes as free, so figures still render.
namespace kelvara::backend::tactile {

std::int64_t LabelStamper::stamp_cells(ir::TactileRaster& /*raster*/,
                                       const std::vector<ir::BrailleCell>& /*cells*/,
                                       std::int64_t /*x_px*/, std::int64_t /*y_px*/) const {
    return 0;
}

std::vector<DotCenter> LabelStamper::dot_centers_from_cells(
    const std::vector<ir::BrailleCell>& /*cells*/, std::int64_t /*x_px*/,
    std::int64_t /*y_px*/) const {
    return {};
}

bool LabelStamper::figure_under_dots(const ir::TactileRaster& /*raster*/,
                                     const std::vector<DotCenter>& /*centers*/) const {
    return false;
}

}  // namespace kelvara::backend::tactile
