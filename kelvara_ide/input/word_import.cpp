#include "kelvara_ide/input/word_import.hpp"

#include <utility>

#include "kelvara/api/sources.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/warning_record.hpp"

namespace kelvara_ide::input {

namespace {

// Word documents are read as Chinese text with the current profile; the
// import keeps only the structure, so these choose nothing the user sees.
constexpr const char* IMPORT_PROFILE = "cn_current";
constexpr const char* IMPORT_LANGUAGE = "zh-CN";

}  // namespace

std::string document_ir_to_markdown(const kelvara::ir::DocumentIR& document) {
    return kelvara::api::sources::write_markdown(document);
}

WordImport load_word_as_markdown(const std::filesystem::path& path) {
    // A legacy .doc goes through LibreOffice and is read like a .docx; a
    // package is read directly, going back to LibreOffice only when its
    // equation objects could not be decoded ("auto").
    std::vector<kelvara::api::Warning> warnings;
    const kelvara::ir::DocumentIR document =
        kelvara::api::sources::read_word_file(path, {.language = IMPORT_LANGUAGE,
                                                     .profile = IMPORT_PROFILE,
                                                     .mathtype_fallback = "auto",
                                                     .warnings = &warnings});
    WordImport imported{.markdown = kelvara::api::sources::write_markdown(document)};
    imported.assets = document.assets;
    imported.problems.reserve(warnings.size());
    for (auto& warning : warnings)
        imported.problems.push_back(kelvara::api::to_engine_warning(std::move(warning)));
    return imported;
}

}  // namespace kelvara_ide::input
