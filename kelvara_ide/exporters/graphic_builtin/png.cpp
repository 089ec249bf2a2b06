#include "kelvara_ide/exporters/graphic_builtin/png.hpp"

#include <memory>

#include "kelvara/renderer/png.hpp"
#include "kelvara_ide/exporters/graphic_builtin/summaries.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

ExporterDescriptor TactilePngExporter::defaults() {
    return {.exporter_id = "tactile_png",
            .title_key = "export.format.tactile_png",
            .extension = ".png",
            .filter_key = "export.filter.tactile_png",
            .is_binary = true};
}

ExportPayload TactilePngExporter::export_raster(const kelvara::ir::TactileRaster& raster) const {
    std::string bytes = kelvara::renderer::raster_to_png(raster);
    std::string summary = image_summary(raster, bytes.size());
    return ExportPayload(kelvara::core::RenderedBytes{std::move(bytes)}, DEFAULT_SUGGESTED_STEM,
                         std::move(summary));
}

void register_png_exporter() {
    graphic_exporter_registry().register_exporter(std::make_shared<TactilePngExporter>());
}

}  // namespace kelvara_ide::exporters::graphic_builtin
