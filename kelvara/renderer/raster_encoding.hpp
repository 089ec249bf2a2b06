#pragma once
// What every image encoder of a tactile raster shares, so that the BMP, PNG
// and PDF made from one raster show the same picture at the same size:
// raised is dark (grey = 255 - level), and the density comes from the page's
// millimetre size, never from the raster's dpi.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "kelvara/ir/tactile.hpp"

namespace kelvara::renderer {

// Entry i is 255 - i.
inline constexpr std::array<std::uint8_t, 256> INVERT_LEVELS = [] {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
    return table;
}();

// The largest density a signed 32-bit header field can state.
inline constexpr std::int64_t MAX_PIXELS_PER_METRE = 2147483647;

// Pixels per metre across and down the page. ValueError when an axis needs
// more than MAX_PIXELS_PER_METRE (the width is checked first).
std::pair<std::int64_t, std::int64_t> pixels_per_metre(const ir::TactileRaster& raster);

// The raster's levels, checked to hold width x height of them: a grid shared
// with another holder may have been shortened since, and no encoder reads
// past its end. IndexError "raster grid holds N levels, not WxH" otherwise.
const ir::ByteGrid& checked_levels(const ir::TactileRaster& raster);

namespace detail {
// One axis: round-half-even of pixels * 1000 / page_mm, at least 1.
std::int64_t axis_density(std::int64_t pixels, double page_mm, std::string_view field);
}  // namespace detail

}  // namespace kelvara::renderer
