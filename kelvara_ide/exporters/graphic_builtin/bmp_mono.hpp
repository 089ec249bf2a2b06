#pragma once
// The black-and-white BMP: the master thresholded at raise level 128, always
// 1 bit per pixel.
#include <span>
#include <string>
#include <utility>

#include "kelvara_ide/exporters/descriptor.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

class TactileBmpMonoExporter final : public DescribedExporter<GraphicExporter> {
  public:
    static ExporterDescriptor defaults();
    explicit TactileBmpMonoExporter(ExporterDescriptor descriptor = defaults())
        : DescribedExporter(std::move(descriptor)) {}

    ExportPayload export_raster(const kelvara::ir::TactileRaster& raster) const override;
};

// Registers a TactileBmpMonoExporter with its defaults in graphic_exporter_registry().
void register_bmp_mono_exporter();

}  // namespace kelvara_ide::exporters::graphic_builtin
