#pragma once
// The braille-dot preview: the drawing resampled to Unicode braille cells,
// 40 cells wide, which is what a blind author reads on a braille display.
#include <span>
#include <string>
#include <utility>

#include "kelvara_ide/exporters/descriptor.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

class TactilePreviewExporter final : public DescribedExporter<GraphicExporter> {
  public:
    static ExporterDescriptor defaults();
    explicit TactilePreviewExporter(ExporterDescriptor descriptor = defaults())
        : DescribedExporter(std::move(descriptor)) {}

    ExportPayload export_raster(const kelvara::ir::TactileRaster& raster) const override;
};

// Registers a TactilePreviewExporter with its defaults in graphic_exporter_registry().
void register_braille_preview_exporter();

}  // namespace kelvara_ide::exporters::graphic_builtin
