#pragma once
// PDF 1.4 of one or more tactile rasters, one page per raster, each page
// sized to its raster's millimetres and covered by one grey image of it
// (raised dark). A print-ready reference for sighted readers: printed at
// 100 % it shows the graphic at its true size.
#include <memory>
#include <string>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::renderer {

// ValueError for no rasters, a zero-area raster, or a page side too small
// to be written as a positive PDF number.
KELVARA_API std::string rasters_to_pdf(const std::vector<const ir::TactileRaster*>& rasters);
KELVARA_API std::string raster_to_pdf(const ir::TactileRaster& raster);

// Registered as "pdf".
class KELVARA_API PdfRenderer final : public core::Renderer {
  public:
    std::string name() const override { return "pdf"; }
    std::string consumes() const override { return "tactile_raster"; }
    core::RenderOutput render(const Input& ir) const override;
};

KELVARA_API std::shared_ptr<core::Renderer> load_pdf();

namespace detail {
// A PDF number: whole values without a point, others to at most six
// decimals (ties to even) without trailing zeros.
KELVARA_API std::string pdf_number(double value);
}  // namespace detail

}  // namespace kelvara::renderer
