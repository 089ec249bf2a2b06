#include "kelvara/renderer/raster_encoding.hpp"

#include <cmath>
#include <string>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_numbers.hpp"

namespace kelvara::renderer {

namespace {
constexpr double kMmPerMetre = 1000.0;
}  // namespace

namespace detail {

std::int64_t axis_density(std::int64_t pixels, double page_mm, std::string_view field) {
    const double density = (static_cast<double>(pixels) * kMmPerMetre) / page_mm;
    // Refuse rather than clamp: a clamped density would state a wrong page size.
    if (!(density <= static_cast<double>(MAX_PIXELS_PER_METRE))) {
        throw core::ValueError(std::to_string(pixels) + " px across " + std::string(field) + "=" +
                               core::format_float(page_mm) + " needs " +
                               core::format_general(density) + " pixels per metre, past the " +
                               std::to_string(MAX_PIXELS_PER_METRE) +
                               " a container's density header can state; give the raster the "
                               "page size it is really drawn at");
    }
    const auto rounded = static_cast<std::int64_t>(std::nearbyint(density));
    // Zero would read as "no density stated".
    return rounded < 1 ? 1 : rounded;
}

}  // namespace detail

const ir::ByteGrid& checked_levels(const ir::TactileRaster& raster) {
    const auto& levels = raster.data();
    const auto expected =
        static_cast<std::uint64_t>(raster.width()) * static_cast<std::uint64_t>(raster.height());
    if (levels.size() != expected) {
        throw core::IndexError("raster grid holds " + std::to_string(levels.size()) +
                               " levels, not " + std::to_string(raster.width()) + "x" +
                               std::to_string(raster.height()));
    }
    return levels;
}

std::pair<std::int64_t, std::int64_t> pixels_per_metre(const ir::TactileRaster& raster) {
    const std::int64_t x =
        detail::axis_density(raster.width(), raster.page_width_mm(), "page_width_mm");
    const std::int64_t y =
        detail::axis_density(raster.height(), raster.page_height_mm(), "page_height_mm");
    return {x, y};
}

}  // namespace kelvara::renderer
