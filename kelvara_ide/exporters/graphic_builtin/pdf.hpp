#pragma once
// A grayscale PDF at the raster's physical size: a print-ready reference for
// a sighted collaborator; several composed pages go into one file.
#include <span>
#include <string>
#include <utility>

#include "kelvara_ide/exporters/descriptor.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

class TactilePdfExporter final : public DescribedExporter<GraphicExporter>,
                                 public MultiPageGraphicExporter {
  public:
    static ExporterDescriptor defaults();
    explicit TactilePdfExporter(ExporterDescriptor descriptor = defaults())
        : DescribedExporter(std::move(descriptor)) {}

    ExportPayload export_raster(const kelvara::ir::TactileRaster& raster) const override;
    ExportPayload export_pages(std::span<const kelvara::ir::TactileRaster> rasters) const override;
};

// Registers a TactilePdfExporter with its defaults in graphic_exporter_registry().
void register_pdf_exporter();

}  // namespace kelvara_ide::exporters::graphic_builtin
