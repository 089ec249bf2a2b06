#pragma once
// Which engine parser reads a document's source: the name for a file name,
// and the set of names the engine's text parser accepts. The suffix sets are
// the engine's own, so the editor, the readers and the Open dialog agree.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "kelvara/input/input.hpp"

namespace kelvara_ide::domain::project {

// The Word suffixes: the engine's DOCX_SUFFIXES and DOC_SUFFIXES together
// (".docx", ".docm", ".doc"). Both engine sets are defined before this one
// in every unit that includes it, so they are built first.
inline const kelvara::input::SuffixSet WORD_SUFFIXES = [] {
    kelvara::input::SuffixSet all = kelvara::input::DOCX_SUFFIXES;
    all.insert(kelvara::input::DOC_SUFFIXES.begin(), kelvara::input::DOC_SUFFIXES.end());
    return all;
}();

// "markdown" for Markdown and Word files, "musicxml" for MusicXML and binary
// scores, "abc" for ABC tunes, "plain" for anything else and for no path.
// Only the last extension counts, compared in lower case; a name that starts
// or ends with its last dot has none. Never fails.
std::string infer_source_format(const std::optional<std::filesystem::path>& path);

// The engine pipeline's PARSE_TEXT_FORMATS, read at each call.
const std::set<std::string>& supported_source_formats();

}  // namespace kelvara_ide::domain::project
