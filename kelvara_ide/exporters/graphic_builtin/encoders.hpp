#pragma once
// The tactile raster encoders behind the built-in tactile formats: the whole
// bytes of an 8-bit or 1-bit BMP, an 8-bit grayscale PNG and a grayscale PDF
// of one or more pages. (The braille-dot preview is the engine's own
// kelvara::renderer::raster_to_braille.)
//
// Every encoder refuses a raster it cannot write before producing anything:
// a zero-area raster (the raster's require_renderable), and a page size so
// small that the pixel density overflows the 32-bit density field of BMP and
// PNG. The raise level (0 flat .. 255 fully raised) becomes ink: a pixel is
// stored as 255 minus its level, so a raised dot prints black on white.
//
// Pure functions of their arguments; safe from any thread.
#include <cstdint>
#include <span>
#include <string>

#include "kelvara/ir/tactile.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

inline constexpr int DEFAULT_BMP_BIT_DEPTH = 8;
inline constexpr int DEFAULT_MONO_THRESHOLD = 128;
// The largest density the 32-bit signed fields of BMP and PNG can state.
inline constexpr std::int64_t MAX_PIXELS_PER_METRE = 2147483647;

// Pixels per metre along one side: pixels * 1000 / millimetres, rounded to
// the nearest integer (halves to even), at least 1. ValueError naming the
// pixel count, `field` with its value and the density when it is above
// MAX_PIXELS_PER_METRE.
std::int64_t pixels_per_metre(std::int64_t pixels, double millimetres, const char* field);

// bit_depth 8: 256 grey palette entries, one byte per pixel. bit_depth 1:
// palette black then white, a level below `threshold` white, at or above it
// black, 8 pixels a byte with the leftmost in the top bit. Rows bottom to top,
// each padded to a multiple of 4 bytes. ValueError "threshold must be in
// 0..255, got N", "unsupported bit_depth N; use 8 or 1".
std::string raster_to_bmp(const kelvara::ir::TactileRaster& raster,
                          int bit_depth = DEFAULT_BMP_BIT_DEPTH,
                          int threshold = DEFAULT_MONO_THRESHOLD);

// 8-bit grayscale, not interlaced; chunks IHDR, pHYs, IDAT, IEND; the image
// data compressed with zlib at level 9.
std::string raster_to_png(const kelvara::ir::TactileRaster& raster);

// A PDF 1.4 file with one page per raster, in order, each page the raster's
// millimetre size and showing it as one full-page grayscale image. ValueError
// "rasters_to_pdf needs at least one raster" for none.
std::string rasters_to_pdf(std::span<const kelvara::ir::TactileRaster> rasters);
std::string raster_to_pdf(const kelvara::ir::TactileRaster& raster);

}  // namespace kelvara_ide::exporters::graphic_builtin
