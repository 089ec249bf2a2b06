#pragma once
// The braille-dot preview: the drawing resampled to Unicode braille cells,
// 40 cells wide, which is what a blind author reads on a braille display.
#include <span>
#include <string>
#include <utility>

#include "kelvara_ide/exporters/descriptor.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

class TactilePreviewExporter final : public GraphicExporter {
  public:
    static ExporterDescriptor defaults();
    explicit TactilePreviewExporter(ExporterDescriptor descriptor = defaults())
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

// Registers a TactilePreviewExporter with its defaults in graphic_exporter_registry().
void register_braille_preview_exporter();

}  // namespace kelvara_ide::exporters::graphic_builtin
