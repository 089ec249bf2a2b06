#pragma once
// The "image" source: an existing picture (PNG, JPEG, GIF, BMP, WebP or SVG)
// wrapped whole as one `image` element in a new `svg` root whose viewBox is
// the picture's pixel size and whose width and height are a physical size in
// millimetres (160 mm on the longer side unless given). The rasterizer later
// turns the pixels into raise levels, steered by `data-bk-mode`,
// `data-bk-threshold` and `data-bk-invert`.
//
// The source is a reference (an asset name) or a JSON object with "path" (or
// "href"), "mode", "threshold", "invert", "width_mm", "height_mm", "title"
// (or "desc"). The picture's bytes come only from the caller's asset
// resolver and are embedded as a data URI: this adapter never opens a path
// itself, so a received document cannot pull arbitrary local files into a
// graphic. The pipeline's document-folder resolver confines file names to
// the document's folder and caps their size. Without a resolver, or when it
// does not know the name, the picture cannot be sized and the source is
// refused. No warnings: every refusal is an error document.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::graphics::adapters {

// Pictures larger than this are not embedded.
inline constexpr std::size_t MAX_IMAGE_BYTES = 32 * 1024 * 1024;

class ImageSourceAdapter final : public core::GraphicSourceAdapter {
  public:
    std::string source() const override { return "image"; }
    std::string to_svg(std::string_view src, const core::GraphicsContext* ctx) const override;
    // Raw picture bytes are refused; UTF-8 bytes read as the text.
    std::string to_svg_bytes(std::string_view bytes,
                             const core::GraphicsContext* ctx) const override;
    core::SourceTree to_svg_tree(std::string_view src,
                                 const core::GraphicsContext* ctx) const override;
    core::SourceTree to_svg_tree_bytes(std::string_view bytes,
                                       const core::GraphicsContext* ctx) const override;
};

std::shared_ptr<core::GraphicSourceAdapter> load_image_adapter();

// The builder behind to_svg_tree; `resolver` may be null.
core::SourceTree image_to_svg_tree(std::string_view src,
                                   const core::GraphicAssetResolver* resolver);
// The same as text.
std::string image_to_svg(std::string_view src, const core::GraphicAssetResolver* resolver);

// Pixel size of an SVG text from its root tag: the viewBox's size when it is
// usable, else its width and height in CSS px (absolute units converted);
// (0, 0) without a root tag.
std::pair<std::int64_t, std::int64_t> svg_dimensions_from_text(std::string_view text);

// (width, height) of a picture in memory, both greater than 0, or absent.
std::optional<std::pair<std::int64_t, std::int64_t>> blob_dimensions(std::string_view blob);

// "data:<type>;base64,<payload>" of a picture in memory.
std::string data_uri(std::string_view blob);

}  // namespace kelvara::frontend::graphics::adapters
