#include "kelvara_ide/exporters/builtin/brf.hpp"

#include <memory>

#include "kelvara_ide/exporters/builtin/laid_out.hpp"
#include "kelvara_ide/i18n/i18n.hpp"

namespace kelvara_ide::exporters::builtin {

ExporterDescriptor BrfExporter::defaults() {
    return {.exporter_id = "brf",
            .title_key = "export.format.brf",
            .extension = ".brf",
            .filter_key = "export.filter.brf",
            .is_binary = true};
}

ExportPayload BrfExporter::export_document(const kelvara::pipeline::TranslationResult& result,
                                           const kelvara::renderer::LayoutOptions& options) const {
    std::string bytes = lay_out_document(result, options, "brf");
    const LaidOutCounts counts = count_laid_out(bytes, "\r\n");
    std::string summary =
        i18n::tr("export.summary.brf",
                 {{"bytes", bytes.size()}, {"lines", counts.lines}, {"pages", counts.pages}});
    return ExportPayload(kelvara::core::RenderedBytes{std::move(bytes)}, DEFAULT_SUGGESTED_STEM,
                         std::move(summary));
}

void register_brf_exporter() {
    exporter_registry().register_exporter(std::make_shared<BrfExporter>());
}

}  // namespace kelvara_ide::exporters::builtin
