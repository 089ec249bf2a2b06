#pragma once
// BRF embosser file: the laid-out braille as North American Braille ASCII
// bytes, CR LF between the lines of a page, a form feed between pages.
#include <string>
#include <utility>

#include "kelvara_ide/exporters/descriptor.hpp"
#include "kelvara_ide/exporters/registry.hpp"

namespace kelvara_ide::exporters::builtin {

class BrfExporter final : public DescribedExporter<Exporter> {
  public:
    static ExporterDescriptor defaults();
    explicit BrfExporter(ExporterDescriptor descriptor = defaults())
        : DescribedExporter(std::move(descriptor)) {}

    bool uses_page_options() const override { return true; }
    ExportPayload export_document(const kelvara::pipeline::TranslationResult& result,
                                  const kelvara::renderer::LayoutOptions& options) const override;
};

// Registers a BrfExporter with its defaults in exporter_registry().
void register_brf_exporter();

}  // namespace kelvara_ide::exporters::builtin
