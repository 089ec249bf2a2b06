#pragma once
// The pixel size of a raster picture held in memory, read from its header
// alone: no pixel is ever decoded. PNG through libpng and JPEG through
// libjpeg; GIF, BMP and WebP headers are plain fixed fields read here.
// Pictures larger than MAX_RASTER_PIXELS are refused as if unreadable, so a
// hostile header cannot make the rasterizer allocate gigabytes later.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace kelvara::frontend::graphics::adapters {

inline constexpr std::int64_t MAX_RASTER_PIXELS = 178956970;

// (width, height), both greater than 0; absent for an unknown or damaged
// format, or a picture over the pixel cap.
std::optional<std::pair<std::int64_t, std::int64_t>> raster_size(std::string_view blob);

}  // namespace kelvara::frontend::graphics::adapters
