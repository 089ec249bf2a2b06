#pragma once
// An 8-bit grayscale PNG: the raster in a compact lossless file, a reference
// for sighted readers.
#include <span>
#include <string>
#include <utility>

#include "kelvara_ide/exporters/descriptor.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

class TactilePngExporter final : public GraphicExporter {
  public:
    static ExporterDescriptor defaults();
    explicit TactilePngExporter(ExporterDescriptor descriptor = defaults())
        : descriptor_(std::move(descriptor)) {}

    std::string exporter_id() const override { return descriptor_.exporter_id; }
    std::string title_key() const override { return descriptor_.title_key; }
    std::string extension() const override { return descriptor_.extension; }
    std::string filter_key() const override { return descriptor_.filter_key; }
    bool is_binary() const override { return descriptor_.is_binary; }
    ExportPayload export_raster(const kelvara::ir::TactileRaster& raster) const override;

  private:
    ExporterDescriptor descriptor_;
};

// Registers a TactilePngExporter with its defaults in graphic_exporter_registry().
void register_png_exporter();

}  // namespace kelvara_ide::exporters::graphic_builtin
