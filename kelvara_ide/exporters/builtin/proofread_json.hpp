#pragma once
// Proofreading JSON: the whole compiled document (source text, document IR,
// braille IR, warnings) as indented JSON text, the same for every layout.
#include <string>
#include <utility>

#include "kelvara_ide/exporters/descriptor.hpp"
#include "kelvara_ide/exporters/registry.hpp"

namespace kelvara_ide::exporters::builtin {

class ProofreadJsonExporter final : public DescribedExporter<Exporter> {
  public:
    static ExporterDescriptor defaults();
    explicit ProofreadJsonExporter(ExporterDescriptor descriptor = defaults())
        : DescribedExporter(std::move(descriptor)) {}

    bool uses_page_options() const override { return false; }
    ExportPayload export_document(const kelvara::pipeline::TranslationResult& result,
                                  const kelvara::renderer::LayoutOptions& options) const override;
};

// Registers a ProofreadJsonExporter with its defaults in exporter_registry().
void register_proofread_json_exporter();

}  // namespace kelvara_ide::exporters::builtin
