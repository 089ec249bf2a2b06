#include "kelvara/backend/tactile/raster_cap.hpp"

#include <algorithm>
#include <cmath>

namespace kelvara::backend::tactile {

namespace {

__extension__ using Wide = __int128;

std::int64_t scaled_side(std::int64_t side, double s) {
    const double v = std::trunc(static_cast<double>(side) * s);
    // The scale is below 1, so the product never exceeds the side itself.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(v));
}

}  // namespace

ClampedSize clamp_raster_pixels(std::int64_t px_w, std::int64_t px_h,
                                core::WarningCollector* warnings, const ClampOptions& options) {
    const Wide area = Wide{px_w} * Wide{px_h};
    if (area <= Wide{options.max_pixels}) return {px_w, px_h, false};
    const double q = static_cast<double>(options.max_pixels) / static_cast<double>(area);
    double s = std::pow(q, 0.5);
    if (!(s >= 0.0)) s = 0.0;  // a cap of 0 or less: every side becomes 1
    const std::int64_t width = scaled_side(px_w, s);
    const std::int64_t height = scaled_side(px_h, s);
    if (warnings != nullptr) {
        warnings->warn("GRAPHICS_RASTER_CLAMPED",
                       "raster " + std::to_string(px_w) + "x" + std::to_string(px_h) +
                           " exceeds the " + std::to_string(options.max_pixels) +
                           " pixel cap; scaled to " + std::to_string(width) + "x" +
                           std::to_string(height),
                       {.source = options.source});
    }
    return {width, height, true};
}

}  // namespace kelvara::backend::tactile
