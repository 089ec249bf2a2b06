#include "kelvara_ide/exporters/builtin/unicode_txt.hpp"

#include <memory>

#include "kelvara_ide/exporters/builtin/laid_out.hpp"
#include "kelvara_ide/i18n/i18n.hpp"

namespace kelvara_ide::exporters::builtin {

ExporterDescriptor UnicodeTxtExporter::defaults() {
    return {.exporter_id = "unicode_txt",
            .title_key = "export.format.unicode_txt",
            .extension = ".txt",
            .filter_key = "export.filter.unicode_txt",
            .is_binary = false};
}

ExportPayload UnicodeTxtExporter::export_document(
    const kelvara::pipeline::TranslationResult& result,
    const kelvara::renderer::LayoutOptions& options) const {
    std::string text = lay_out_document(result, options, "unicode");
    const LaidOutCounts counts = count_laid_out(text, "\n");
    std::string summary =
        i18n::tr("export.summary.lines_pages", {{"lines", counts.lines}, {"pages", counts.pages}});
    return ExportPayload(kelvara::core::RenderedText{std::move(text)}, DEFAULT_SUGGESTED_STEM,
                         std::move(summary));
}

void register_unicode_txt_exporter() {
    exporter_registry().register_exporter(std::make_shared<UnicodeTxtExporter>());
}

}  // namespace kelvara_ide::exporters::builtin
