#pragma once
// The embosser master: an 8-bit grayscale BMP keeping every raise level
// (grey is dot height on height-modulating embossers), whatever depth the
// raster itself asks for.
#include <span>
#include <string>
#include <utility>

#include "kelvara_ide/exporters/descriptor.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

class TactileBmpExporter final : public DescribedExporter<GraphicExporter> {
  public:
    static ExporterDescriptor defaults();
    explicit TactileBmpExporter(ExporterDescriptor descriptor = defaults())
        : DescribedExporter(std::move(descriptor)) {}

    ExportPayload export_raster(const kelvara::ir::TactileRaster& raster) const override;
};

// Registers a TactileBmpExporter with its defaults in graphic_exporter_registry().
void register_bmp_exporter();

}  // namespace kelvara_ide::exporters::graphic_builtin
