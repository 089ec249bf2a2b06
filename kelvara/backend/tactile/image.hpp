#pragma once
// Pictures a tactile figure embeds, turned into raise levels. The bytes come
// from an inline data: URI or a file (under the figure's GraphicAssetLimits);
// PNG, JPEG and BMP are decoded here with libpng, libjpeg and a small reader
// of our own, each after its header's pixel count has passed the pixel
// ceiling; an SVG picture goes through the optional SVG renderer first. The
// grey picture (transparency composited over white) is shrunk to the box it
// fills on the page, never enlarged, and mapped to raise levels by one of
// three touch modes. Nothing is cached; calls on different threads are
// independent.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/backend/tactile/asset_limits.hpp"
#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::backend::tactile {

// The touch modes, in the order they are documented.
inline constexpr std::array<std::string_view, 3> VALID_MODES{"threshold", "grayscale", "edge"};

// This picture cannot be read, decoded or rendered, or is over budget. The
// three picture errors are distinct kinds, and none is an engine error, so
// that the rasterizer turns each into a warning of its own.
class TactileImageError : public virtual core::Error {
  public:
    explicit TactileImageError(std::string message) : core::Error(std::move(message)) {}
};

// The picture is an SVG document and no SVG renderer could be loaded.
class SvgRasterizerMissing : public virtual core::Error {
  public:
    explicit SvgRasterizerMissing(std::string message) : core::Error(std::move(message)) {}
};

// The raster decoder could not be loaded. It is the engine's missing-module
// error, and unrelated to SvgRasterizerMissing, whose remedy differs.
class ImageDecoderMissing : public virtual core::ModuleNotFoundError {
  public:
    explicit ImageDecoderMissing(std::string message)
        : core::Error(message), core::ModuleNotFoundError(message) {}
};

// Raise levels of one picture at its on-page size: width * height bytes,
// row-major from the top-left pixel, 0 flat to 255 fully raised.
struct ImageSampler {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> levels;

    // The level of the pixel nearest to the normalized point (u, v): 0 is
    // the left/top edge, 1 the right/bottom one; points outside the unit
    // square read the nearest edge pixel.
    int sample(double u, double v) const;
};

struct ImageOptions {
    // "threshold", "grayscale" or "edge" (exact spelling); anything else
    // counts as "threshold".
    std::string mode = "threshold";
    // The cut, clamped to 0..255.
    std::int64_t threshold = 128;
    bool invert = false;
    // The box on the page in device pixels; 0 or less keeps the picture's
    // own size on that axis.
    std::int64_t target_w = 0;
    std::int64_t target_h = 0;
    GraphicAssetLimits limits = DEFAULT_GRAPHIC_ASSET_LIMITS;
};

// The whole road: read, render an SVG, decode, grey, shrink, touch mode.
// Throws TactileImageError for every problem of the picture itself,
// SvgRasterizerMissing for an SVG picture without a renderer and
// ImageDecoderMissing when the decoder is absent.
ImageSampler load_tactile_image(std::string_view href, const ImageOptions& options = {});

// The steps, public for the tests and the fuzz harness.

// The bytes an href names: a data: URI decoded under the limits, or a file
// read under them (refused when the limits forbid file reads).
std::string resolve_image_href(std::string_view href, const GraphicAssetLimits& limits);
// "<svg" within the first 2048 bytes, ASCII letters folded.
bool looks_like_svg(std::string_view raw) noexcept;
// Whether an SVG text points an <image> at anything but an inline data: URI
// or a fragment; errs toward yes, since the renderer would read such a file
// itself, outside the budget.
bool has_external_image_ref(std::string_view svg);
// Grey (or edge strength) 0..255 to raise level.
std::array<std::uint8_t, 256> level_table(std::string_view mode, std::int64_t threshold,
                                          bool invert);

// A decoded picture flattened to 8-bit grey over white, before resizing.
struct GrayImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> pixels;
};
// Decodes PNG, JPEG or BMP bytes, recognised from their content, checking
// the header's pixel count against `limits` before any pixel is decoded.
// TactileImageError ("decode failed: ...", or the limit's own message).
GrayImage decode_gray(std::string_view bytes, const GraphicAssetLimits& limits);

}  // namespace kelvara::backend::tactile
