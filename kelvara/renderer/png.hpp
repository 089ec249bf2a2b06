#pragma once
// 8-bit greyscale PNG of a tactile raster for sighted readers: raised is
// dark, and the pHYs chunk carries the page's physical density. Exactly four
// chunks: IHDR, pHYs, one IDAT (zlib level 9, filter 0 on every row), IEND.
#include <memory>
#include <string>

#include "kelvara/api/export.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::renderer {

// ValueError for a zero-area raster or a density no header can state.
KELVARA_API std::string raster_to_png(const ir::TactileRaster& raster);

// Registered as "png".
class KELVARA_API PngRenderer final : public core::Renderer {
  public:
    std::string name() const override { return "png"; }
    std::string consumes() const override { return "tactile_raster"; }
    core::RenderOutput render(const Input& ir) const override;
};

KELVARA_API std::shared_ptr<core::Renderer> load_png();

}  // namespace kelvara::renderer
