#include "kelvara_ide/exporters/graphic_builtin/pdf.hpp"

#include <memory>
#include <vector>

#include "kelvara/renderer/pdf.hpp"
#include "kelvara_ide/exporters/graphic_builtin/summaries.hpp"
#include "kelvara_ide/i18n/i18n.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

ExporterDescriptor TactilePdfExporter::defaults() {
    return {.exporter_id = "tactile_pdf",
            .title_key = "export.format.tactile_pdf",
            .extension = ".pdf",
            .filter_key = "export.filter.tactile_pdf",
            .is_binary = true};
}

ExportPayload TactilePdfExporter::export_raster(const kelvara::ir::TactileRaster& raster) const {
    std::string bytes = kelvara::renderer::raster_to_pdf(raster);
    std::string summary = image_summary(raster, bytes.size());
    return ExportPayload(kelvara::core::RenderedBytes{std::move(bytes)}, DEFAULT_SUGGESTED_STEM,
                         std::move(summary));
}

ExportPayload TactilePdfExporter::export_pages(
    std::span<const kelvara::ir::TactileRaster> rasters) const {
    std::vector<const kelvara::ir::TactileRaster*> pages;
    pages.reserve(rasters.size());
    for (const auto& raster : rasters) pages.push_back(&raster);
    std::string bytes = kelvara::renderer::rasters_to_pdf(pages);
    std::string summary = i18n::tr("export.summary.tactile_pdf_pages",
                                   {{"pages", rasters.size()}, {"bytes", bytes.size()}});
    return ExportPayload(kelvara::core::RenderedBytes{std::move(bytes)}, DEFAULT_SUGGESTED_STEM,
                         std::move(summary));
}

void register_pdf_exporter() {
    graphic_exporter_registry().register_exporter(std::make_shared<TactilePdfExporter>());
}

}  // namespace kelvara_ide::exporters::graphic_builtin
