#include "kelvara_ide/exporters/graphic_builtin/braille_preview.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "kelvara/renderer/tactile_preview.hpp"
#include "kelvara_ide/i18n/i18n.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

ExporterDescriptor TactilePreviewExporter::defaults() {
    return {.exporter_id = "tactile_preview",
            .title_key = "export.format.tactile_preview",
            .extension = ".txt",
            .filter_key = "export.filter.tactile_preview",
            .is_binary = false};
}

ExportPayload TactilePreviewExporter::export_raster(
    const kelvara::ir::TactileRaster& raster) const {
    std::string text = kelvara::renderer::raster_to_braille(raster);
    const std::int64_t lines =
        text.empty() ? 0
                     : static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    std::string summary = i18n::tr("export.summary.tactile_preview", {{"lines", lines}});
    return ExportPayload(kelvara::core::RenderedText{std::move(text)}, DEFAULT_SUGGESTED_STEM,
                         std::move(summary));
}

void register_braille_preview_exporter() {
    graphic_exporter_registry().register_exporter(std::make_shared<TactilePreviewExporter>());
}

}  // namespace kelvara_ide::exporters::graphic_builtin
