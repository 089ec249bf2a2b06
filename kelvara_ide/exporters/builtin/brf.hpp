#pragma once
// BRF embosser file: the laid-out braille as North American Braille ASCII
// bytes, CR LF between the lines of a page, a form feed between pages.
#include <string>
#include <utility>

#include "kelvara_ide/exporters/descriptor.hpp"
#include "kelvara_ide/exporters/registry.hpp"

namespace kelvara_ide::exporters::builtin {

class BrfExporter final : public Exporter {
  public:
    static ExporterDescriptor defaults();
    explicit BrfExporter(ExporterDescriptor descriptor = defaults())
        : descriptor_(std::move(descriptor)) {}

    std::string exporter_id() const override { return descriptor_.exporter_id; }
    std::string title_key() const override { return descriptor_.title_key; }
    std::string extension() const override { return descriptor_.extension; }
    std::string filter_key() const override { return descriptor_.filter_key; }
    bool is_binary() const override { return descriptor_.is_binary; }
    bool uses_page_options() const override { return true; }
    ExportPayload export_document(const kelvara::pipeline::TranslationResult& result,
                                  const kelvara::renderer::LayoutOptions& options) const override;

  private:
    ExporterDescriptor descriptor_;
};

// Registers a BrfExporter with its defaults in exporter_registry().
void register_brf_exporter();

}  // namespace kelvara_ide::exporters::builtin
