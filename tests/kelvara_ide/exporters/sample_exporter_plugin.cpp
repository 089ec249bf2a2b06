// A tiny exporter plug-in for the discovery test. Its hooks register into the
// studio library's process-wide exporter registries, which the test program
// shares through the same libkelvara_ide.
#include <memory>
#include <stdexcept>
#include <string>

#include "kelvara_ide/exporters/graphic_registry.hpp"
#include "kelvara_ide/exporters/registry.hpp"

namespace {

using kelvara_ide::exporters::ExportPayload;

class PluginExporter final : public kelvara_ide::exporters::Exporter {
  public:
    explicit PluginExporter(std::string id) : id_(std::move(id)) {}
    std::string exporter_id() const override { return id_; }
    std::string title_key() const override { return "export.format.plugin"; }
    std::string extension() const override { return ".plg"; }
    std::string filter_key() const override { return "export.filter.plugin"; }
    bool is_binary() const override { return false; }
    bool uses_page_options() const override { return false; }
    ExportPayload export_document(const kelvara::pipeline::TranslationResult&,
                                  const kelvara::renderer::LayoutOptions&) const override {
        return ExportPayload(kelvara::core::RenderedText{"plug-in " + id_});
    }

  private:
    std::string id_;
};

class PluginGraphicExporter final : public kelvara_ide::exporters::GraphicExporter {
  public:
    std::string exporter_id() const override { return "tactile_tiff"; }
    std::string title_key() const override { return "export.format.tactile_tiff"; }
    std::string extension() const override { return ".tif"; }
    std::string filter_key() const override { return "export.filter.tactile_tiff"; }
    bool is_binary() const override { return true; }
    ExportPayload export_raster(const kelvara::ir::TactileRaster&) const override {
        return ExportPayload(kelvara::core::RenderedBytes{"II*"});
    }
};

}  // namespace

extern "C" {

// Takes over the built-in id "brf".
__attribute__((visibility("default"))) void kelvara_sample_exporters_brf() {
    kelvara_ide::exporters::exporter_registry().register_exporter(
        std::make_shared<PluginExporter>("brf"));
}

__attribute__((visibility("default"))) void kelvara_sample_exporters_notes() {
    kelvara_ide::exporters::exporter_registry().register_exporter(
        std::make_shared<PluginExporter>("notes"));
}

__attribute__((visibility("default"))) void kelvara_sample_exporters_throw() {
    throw std::runtime_error("exporter plug-in broke");
}

__attribute__((visibility("default"))) void kelvara_sample_exporters_tiff() {
    kelvara_ide::exporters::graphic_exporter_registry().register_exporter(
        std::make_shared<PluginGraphicExporter>());
}
}
