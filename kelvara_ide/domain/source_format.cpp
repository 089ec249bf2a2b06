#include "kelvara_ide/domain/source_format.hpp"

#include "kelvara/input/markdown.hpp"
#include "kelvara/input/music_xml.hpp"
#include "kelvara/pipeline/pipeline.hpp"

namespace kelvara_ide::domain::project {

namespace {

// The last path component's extension in ASCII lower case: from its last dot
// on, unless that dot is the component's first or last character.
std::string lower_extension(const std::filesystem::path& path) {
    // "a/b.md/" names b.md, as a trailing separator adds nothing.
    std::filesystem::path last = path;
    if (!last.has_filename() && last.has_parent_path() && last.parent_path() != last) {
        last = last.parent_path();
    }
    const std::string name = last.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string extension = name.substr(dot);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

}  // namespace

std::string infer_source_format(const std::optional<std::filesystem::path>& path) {
    if (!path) return "plain";
    const std::string extension = lower_extension(*path);
    if (extension.empty()) return "plain";
    if (kelvara::input::MARKDOWN_SUFFIXES.contains(extension) ||
        WORD_SUFFIXES.contains(extension)) {
        return "markdown";
    }
    if (kelvara::input::MUSIC_SUFFIXES.contains(extension) ||
        kelvara::input::BINARY_SCORE_SUFFIXES.contains(extension)) {
        return "musicxml";
    }
    if (kelvara::input::DEFERRED_SCORE_SUFFIXES.contains(extension)) return "abc";
    return "plain";
}

const std::set<std::string>& supported_source_formats() {
    return kelvara::pipeline::Pipeline::PARSE_TEXT_FORMATS();
}

}  // namespace kelvara_ide::domain::project
