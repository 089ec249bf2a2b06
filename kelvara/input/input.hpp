#pragma once
// The input layer's entry: parse_file reads one file into a DocumentIR with
// the reader its suffix selects (a generic ".xml" by its root element), after
// a size gate that reads no byte. Routing is a fixed table of suffix sets
// and handlers; a new format is one more row plus its reader.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "kelvara/core/warning.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara/input/markdown.hpp"
#include "kelvara/input/music_xml.hpp"
#include "kelvara/input/plain.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input {

inline const SuffixSet DOCX_SUFFIXES = {".docx", ".docm"};
inline const SuffixSet DOC_SUFFIXES = {".doc"};

struct ParseFileOptions {
    std::string language;
    std::string profile;
    // For the .docx/.docm reader only: "off", "libreoffice" or "auto".
    std::string mathtype_fallback = "off";
    // For the two Word readers only.
    bool chem_detection = false;
    // For the Markdown reader only: write a link's address after its text.
    bool link_addresses = false;
    InputLimits limits = DEFAULT_INPUT_LIMITS;
    // Reaches the Word and Markdown readers; null: no parse diagnostics.
    core::WarningCollector* warnings = nullptr;
};

// Every suffix the router gives to a reader other than the plain fallback.
const SuffixSet& routed_suffixes();

// Size gate, then the reader by suffix; every reader error passes unchanged.
ir::DocumentIR parse_file(const std::filesystem::path& path, const ParseFileOptions& options);

// True when the text's root element (after the prologue) is a MusicXML
// score root, "score-partwise" or "score-timewise".
bool looks_like_musicxml(std::string_view text);

}  // namespace kelvara::input
