#pragma once
// Which engine parser reads a document's source: the name for a file name,
// and the set of names the engine's text parser accepts. The suffix sets are
// the engine's own, so the editor, the readers and the Open dialog agree.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "kelvara/api/sources.hpp"

namespace kelvara_ide::domain::project {

// The Word suffixes: the engine's package and legacy Word suffixes together
// (".docx", ".docm", ".doc"), taken from the engine at the first call (a
// function, not a global, so no library's start-up order can reach it
// before the engine's sets exist).
const kelvara::api::sources::SuffixSet& word_suffixes();

// "markdown" for Markdown and Word files, "musicxml" for MusicXML and binary
// scores, "abc" for ABC tunes, "plain" for anything else and for no path.
// Only the last extension counts, compared in lower case; a name that starts
// or ends with its last dot has none. Never fails.
std::string infer_source_format(const std::optional<std::filesystem::path>& path);

// The engine pipeline's PARSE_TEXT_FORMATS, read at each call.
const std::set<std::string>& supported_source_formats();

}  // namespace kelvara_ide::domain::project
