#pragma once
// Unicode braille text: the same layout as the BRF file, one braille pattern
// character per cell, a line feed between lines, a form feed between pages.
#include <string>
#include <utility>

#include "kelvara_ide/exporters/descriptor.hpp"
#include "kelvara_ide/exporters/registry.hpp"

namespace kelvara_ide::exporters::builtin {

class UnicodeTxtExporter final : public DescribedExporter<Exporter> {
  public:
    static ExporterDescriptor defaults();
    explicit UnicodeTxtExporter(ExporterDescriptor descriptor = defaults())
        : DescribedExporter(std::move(descriptor)) {}

    bool uses_page_options() const override { return true; }
    ExportPayload export_document(const kelvara::pipeline::TranslationResult& result,
                                  const kelvara::renderer::LayoutOptions& options) const override;
};

// Registers a UnicodeTxtExporter with its defaults in exporter_registry().
void register_unicode_txt_exporter();

}  // namespace kelvara_ide::exporters::builtin
