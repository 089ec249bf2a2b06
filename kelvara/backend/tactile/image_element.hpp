#pragma once
// The <image> element: a picture decoded into raise levels near its on-page
// size and sampled once per device pixel through the inverse of its
// placement, so any invertible transform (rotation, skew) works. A picture
// that cannot be placed or read is skipped with a warning once per raster
// (once per reference for load failures); file references are refused before
// any disk access when the compile forbids local files.
//
// A picture cut at one grey level (the default mode, "threshold") that is a
// photograph or shaded picture (continuous tone), or that would raise more
// than MAX_RAISED_FRACTION of its box, would come out as a solid raised
// block a finger reads as nothing: only the outlines of its dark parts are
// raised instead, a band as wide as the profile's thinnest line, or it is
// skipped when even those cover most of it, and warned either way. Tactile
// graphics guidance (BANA Guidelines and Standards for Tactile Graphics,
// 2010) asks for pictures to be redrawn as lines, areas and symbols, never
// embossed as they stand.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvara/backend/tactile/transform.hpp"
#include "kelvara/backend/tactile/walk.hpp"

namespace kelvara::backend::tactile {

// A picture is continuous-tone (a photograph, a shaded rendering) when it
// holds at least PHOTO_MIN_TONES grey tones and at least a quarter of it is
// mid-grey: line art and charts are mostly paper and ink, with a few
// colours and anti-aliased edges in between.
inline constexpr std::int64_t PHOTO_MIN_TONES = 64;
inline constexpr std::int64_t MID_TONE_LOW = 32;
inline constexpr std::int64_t MID_TONE_HIGH = 223;
inline constexpr double PHOTO_MIN_MID_TONE_SHARE = 0.25;
// The most of a picture's box that may be raised: beyond it a picture reads
// as one block.
inline constexpr double MAX_RAISED_FRACTION = 0.5;

// The share of raised levels.
double raised_fraction(std::span<const std::uint8_t> levels);

// The two-level cut of a picture given as darkness (255 - grey, the
// "grayscale" levels): 255 where grey < threshold (>= with `invert`).
struct TwoLevel {
    std::vector<std::uint8_t> levels;
    bool continuous_tone = false;
    double raised_fraction = 0.0;
    // Some pixel is drawn (darker than MID_TONE_HIGH), yet the cut raises
    // nothing: the picture is drawn lighter than the threshold, as a screen's
    // grey symbolic icon is.
    bool drawn_but_flat = false;
};
TwoLevel cut_two_level(std::span<const std::uint8_t> darkness, std::int64_t threshold, bool invert);

// The raised pixels of a w x h picture's levels that lie within `band`
// pixels (along each axis) of a flat pixel or of the picture's edge: the
// outline of its raised parts, `band` wide.
std::vector<std::uint8_t> outline_band(const std::vector<std::uint8_t>& levels, std::int64_t w,
                                       std::int64_t h, std::int64_t band);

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

// The picture's levels sampled onto `box` as sample_image does, reduced to
// the outline band (`band` device pixels) of their raised parts, row-major
// over the box; absent when that band still raises more than
// MAX_RAISED_FRACTION of the box.
std::optional<std::vector<std::uint8_t>> sampled_outline(const DeviceBox& box, const Affine& inv,
                                                         std::int64_t sw, std::int64_t sh,
                                                         std::span<const std::uint8_t> levels,
                                                         std::int64_t band);

}  // namespace kelvara::backend::tactile
