#pragma once
// The <image> element: a picture decoded into raise levels near its on-page
// size and sampled once per device pixel through the inverse of its
// placement, so any invertible transform (rotation, skew) works. A picture
// that cannot be placed or read is skipped with a warning once per raster
// (once per reference for load failures); file references are refused before
// any disk access when the compile forbids local files.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kelvara/backend/tactile/transform.hpp"
#include "kelvara/backend/tactile/walk.hpp"

namespace kelvara::backend::tactile {

void h_image(const core::Element& elem, ir::TactileRaster& raster, const State& st,
             std::int64_t radius, const std::optional<std::string>& fill);

// The clipped device box the picture's unit square covers under `full`;
// absent when it is not finite or lies wholly off the raster.
struct DeviceBox {
    std::int64_t lo_x = 0;
    std::int64_t lo_y = 0;
    std::int64_t hi_x = 0;
    std::int64_t hi_y = 0;
    friend bool operator==(const DeviceBox&, const DeviceBox&) = default;
};
std::optional<DeviceBox> image_device_box(const Affine& full, std::int64_t raster_w,
                                          std::int64_t raster_h);

// Writes the picture's levels (sw x sh, row-major) into `box` of the raster:
// each device pixel centre mapped back through `inv` into the unit square and
// sampled at the nearest source pixel; level 0 writes nothing.
void sample_image(ir::TactileRaster& raster, const DeviceBox& box, const Affine& inv,
                  std::int64_t sw, std::int64_t sh, std::span<const std::uint8_t> levels);

}  // namespace kelvara::backend::tactile
