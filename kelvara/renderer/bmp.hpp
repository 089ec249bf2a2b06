#pragma once
// Uncompressed Windows BMP embosser masters of a tactile raster: 8-bit grey
// (the grey carries the dot height) or 1-bit (each pixel cut at a threshold).
// Raised is dark; the header states the page's physical density.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kelvara/api/export.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::renderer {

struct BmpOptions {
    std::int64_t bit_depth = 8;
    // A pixel at or above it is raised (black) in a 1-bit file; checked to be
    // in 0..255 at both depths.
    std::int64_t threshold = 128;
};

// The whole file. ValueError for a zero-area raster, a threshold outside
// 0..255, a depth other than 8 or 1, a page too small for its pixels, or a
// file too large for the 32-bit header fields.
KELVARA_API std::string raster_to_bmp(const ir::TactileRaster& raster,
                                      const BmpOptions& options = {});

// Registered as "bmp". Without a bit depth of its own it follows the raster's.
class KELVARA_API BmpRenderer final : public core::Renderer {
  public:
    std::string name_field = "bmp";
    std::string consumes_field = "tactile_raster";
    std::optional<std::int64_t> bit_depth;
    std::int64_t threshold = 128;

    std::string name() const override { return name_field; }
    std::string consumes() const override { return consumes_field; }
    core::RenderOutput render(const Input& ir) const override;
};

KELVARA_API std::shared_ptr<core::Renderer> load_bmp();

namespace detail {
// The tactile raster an Input holds; TypeError for a braille IR.
KELVARA_API const ir::TactileRaster& raster_input(const core::Renderer::Input& ir,
                                                  const std::string& name);
}  // namespace detail

}  // namespace kelvara::renderer
