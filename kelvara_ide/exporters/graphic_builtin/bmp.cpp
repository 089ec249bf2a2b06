#include "kelvara_ide/exporters/graphic_builtin/bmp.hpp"

#include <memory>

#include "kelvara/renderer/bmp.hpp"
#include "kelvara_ide/exporters/graphic_builtin/summaries.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

ExporterDescriptor TactileBmpExporter::defaults() {
    return {.exporter_id = "tactile_bmp",
            .title_key = "export.format.tactile_bmp",
            .extension = ".bmp",
            .filter_key = "export.filter.tactile_bmp",
            .is_binary = true};
}

ExportPayload TactileBmpExporter::export_raster(const kelvara::ir::TactileRaster& raster) const {
    std::string bytes = kelvara::renderer::raster_to_bmp(raster, {.bit_depth = 8});
    std::string summary = image_summary(raster, bytes.size());
    return ExportPayload(kelvara::core::RenderedBytes{std::move(bytes)}, DEFAULT_SUGGESTED_STEM,
                         std::move(summary));
}

void register_bmp_exporter() {
    graphic_exporter_registry().register_exporter(std::make_shared<TactileBmpExporter>());
}

}  // namespace kelvara_ide::exporters::graphic_builtin
