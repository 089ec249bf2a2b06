#pragma once
// A grayscale PDF at the raster's physical size: a print-ready reference for
// a sighted collaborator; several composed pages go into one file.
#include <span>
#include <string>
#include <utility>

#include "kelvara_ide/exporters/descriptor.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

class TactilePdfExporter final : public GraphicExporter, public MultiPageGraphicExporter {
  public:
    static ExporterDescriptor defaults();
    explicit TactilePdfExporter(ExporterDescriptor descriptor = defaults())
        : descriptor_(std::move(descriptor)) {}

    std::string exporter_id() const override { return descriptor_.exporter_id; }
    std::string title_key() const override { return descriptor_.title_key; }
    std::string extension() const override { return descriptor_.extension; }
    std::string filter_key() const override { return descriptor_.filter_key; }
    bool is_binary() const override { return descriptor_.is_binary; }
    ExportPayload export_raster(const kelvara::ir::TactileRaster& raster) const override;
    ExportPayload export_pages(std::span<const kelvara::ir::TactileRaster> rasters) const override;

  private:
    ExporterDescriptor descriptor_;
};

// Registers a TactilePdfExporter with its defaults in graphic_exporter_registry().
void register_pdf_exporter();

}  // namespace kelvara_ide::exporters::graphic_builtin
