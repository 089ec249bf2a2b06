#include "kelvara_ide/domain/source_format.hpp"

#include "kelvara/api/sources.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/user_paths.hpp"

namespace kelvara_ide::domain::project {

const kelvara::api::sources::SuffixSet& word_suffixes() {
    static const kelvara::api::sources::SuffixSet all = [] {
        kelvara::api::sources::SuffixSet out = kelvara::api::sources::docx_suffixes();
        out.insert(kelvara::api::sources::doc_suffixes().begin(),
                   kelvara::api::sources::doc_suffixes().end());
        return out;
    }();
    return all;
}

namespace {

// The last path component's extension (see core::suffix_of) in ASCII lower
// case; a trailing separator adds nothing ("a/b.md/" names b.md).
std::string lower_extension(const std::filesystem::path& path) {
    const std::string text = path.string();
    return kelvara::core::ascii_lowered(core::suffix_of(core::final_component(text)));
}

}  // namespace

std::string infer_source_format(const std::optional<std::filesystem::path>& path) {
    if (!path) return "plain";
    const std::string extension = lower_extension(*path);
    if (extension.empty()) return "plain";
    if (kelvara::api::sources::markdown_suffixes().contains(extension) ||
        word_suffixes().contains(extension)) {
        return "markdown";
    }
    if (kelvara::api::sources::music_suffixes().contains(extension) ||
        kelvara::api::sources::binary_score_suffixes().contains(extension)) {
        return "musicxml";
    }
    if (kelvara::api::sources::deferred_score_suffixes().contains(extension)) return "abc";
    return "plain";
}

const std::set<std::string>& supported_source_formats() {
    return kelvara::pipeline::Pipeline::PARSE_TEXT_FORMATS();
}

}  // namespace kelvara_ide::domain::project
