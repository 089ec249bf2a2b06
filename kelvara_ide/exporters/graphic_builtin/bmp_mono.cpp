#include "kelvara_ide/exporters/graphic_builtin/bmp_mono.hpp"

#include <memory>

#include "kelvara/renderer/bmp.hpp"
#include "kelvara_ide/exporters/graphic_builtin/summaries.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

ExporterDescriptor TactileBmpMonoExporter::defaults() {
    return {.exporter_id = "tactile_bmp_mono",
            .title_key = "export.format.tactile_bmp_mono",
            .extension = ".bmp",
            .filter_key = "export.filter.tactile_bmp_mono",
            .is_binary = true};
}

ExportPayload TactileBmpMonoExporter::export_raster(
    const kelvara::ir::TactileRaster& raster) const {
    std::string bytes = kelvara::renderer::raster_to_bmp(raster, {.bit_depth = 1});
    std::string summary = image_summary(raster, bytes.size());
    return ExportPayload(kelvara::core::RenderedBytes{std::move(bytes)}, DEFAULT_SUGGESTED_STEM,
                         std::move(summary));
}

void register_bmp_mono_exporter() {
    graphic_exporter_registry().register_exporter(std::make_shared<TactileBmpMonoExporter>());
}

}  // namespace kelvara_ide::exporters::graphic_builtin
