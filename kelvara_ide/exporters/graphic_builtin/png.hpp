#pragma once
// An 8-bit grayscale PNG: the raster in a compact lossless file, a reference
// for sighted readers.
#include <span>
#include <string>
#include <utility>

#include "kelvara_ide/exporters/descriptor.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

class TactilePngExporter final : public DescribedExporter<GraphicExporter> {
  public:
    static ExporterDescriptor defaults();
    explicit TactilePngExporter(ExporterDescriptor descriptor = defaults())
        : DescribedExporter(std::move(descriptor)) {}

    ExportPayload export_raster(const kelvara::ir::TactileRaster& raster) const override;
};

// Registers a TactilePngExporter with its defaults in graphic_exporter_registry().
void register_png_exporter();

}  // namespace kelvara_ide::exporters::graphic_builtin
