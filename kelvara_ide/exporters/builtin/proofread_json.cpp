#include "kelvara_ide/exporters/builtin/proofread_json.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/pipeline/proofread.hpp"
#include "kelvara_ide/i18n/i18n.hpp"

namespace kelvara_ide::exporters::builtin {
namespace {

std::int64_t count_entries(const kelvara::core::Json& value) {
    return value.is_array() ? static_cast<std::int64_t>(value.size()) : 0;
}

}  // namespace

ExporterDescriptor ProofreadJsonExporter::defaults() {
    return {.exporter_id = "proofread_json",
            .title_key = "export.format.proofread_json",
            .extension = ".json",
            .filter_key = "export.filter.proofread_json",
            .is_binary = false};
}

ExportPayload ProofreadJsonExporter::export_document(
    const kelvara::pipeline::TranslationResult& result,
    const kelvara::renderer::LayoutOptions& options) const {
    static_cast<void>(options);  // the whole document, whatever the layout
    const kelvara::core::Json mapping = kelvara::pipeline::proofread_json(result);
    // Indented by two, members in the record's own order, non-ASCII text
    // (hanzi, braille patterns) written as itself so a person can read it.
    std::string text;
    try {
        text = mapping.dump(2, ' ', false);
    } catch (const nlohmann::json::type_error& error) {
        // Text that is not UTF-8 cannot be written as JSON; say so in our own
        // words rather than the library's.
        kelvara::core::throw_with_cause(kelvara::core::ValueError(
            std::string("cannot write the proofreading JSON: ") + error.what()));
    }
    std::int64_t warnings = 0;
    std::int64_t blocks = 0;
    if (mapping.is_object()) {
        if (const auto found = mapping.find("warnings"); found != mapping.end()) {
            warnings = count_entries(*found);
        }
        if (const auto braille = mapping.find("braille_ir");
            braille != mapping.end() && braille->is_object()) {
            if (const auto list = braille->find("blocks"); list != braille->end()) {
                blocks = count_entries(*list);
            }
        }
    }
    std::string summary =
        i18n::tr("export.summary.json", {{"blocks", blocks}, {"warnings", warnings}});
    return ExportPayload(kelvara::core::RenderedText{std::move(text)}, DEFAULT_SUGGESTED_STEM,
                         std::move(summary));
}

void register_proofread_json_exporter() {
    exporter_registry().register_exporter(std::make_shared<ProofreadJsonExporter>());
}

}  // namespace kelvara_ide::exporters::builtin
