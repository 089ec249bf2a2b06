#pragma once
// Score files read as documents of exactly one ScoreBlock. MusicXML text is
// kept as read; compressed MusicXML and MIDI are converted here through the
// music source registry; ABC stays raw for the music frontend to convert.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "kelvara/core/warning.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input {

using SuffixSet = std::set<std::string, std::less<>>;

inline const SuffixSet MUSICXML_TEXT_SUFFIXES = {".musicxml", ".xml"};
inline const SuffixSet MXL_SUFFIXES = {".mxl"};
inline const SuffixSet MUSIC_SUFFIXES = {".musicxml", ".xml", ".mxl"};
inline const SuffixSet BINARY_SCORE_SUFFIXES = {".mid", ".midi"};
inline const SuffixSet DEFERRED_SCORE_SUFFIXES = {".abc"};

struct ScoreReadOptions {
    std::string language;
    std::string profile;
    InputLimits limits = DEFAULT_INPUT_LIMITS;
    // Where a converter's warnings about what the score leaves out go (a
    // MIDI file's drum part); null drops them.
    core::WarningCollector* warnings = nullptr;
};

// The lower-cased suffix of the path's last component ("" when its only dot
// is its first or last character, or it has none).
std::string file_suffix(const std::filesystem::path& path);

// ".musicxml", ".xml" (XML text) and ".mxl". ValueError "unsupported music
// file extension '{suffix}' (expected .musicxml / .xml / .mxl)" for any other
// suffix, before the file is touched.
ir::DocumentIR parse_musicxml(const std::filesystem::path& path, const ScoreReadOptions& options);
// ".mid", ".midi", converted by the "midi" adapter (MissingExtraError before
// the file is read when it is not installed).
ir::DocumentIR parse_score_file(const std::filesystem::path& path, const ScoreReadOptions& options);
// ".abc", kept raw with LF line ends and the source "abc".
ir::DocumentIR parse_deferred_score(const std::filesystem::path& path,
                                    const ScoreReadOptions& options);

namespace score_detail {
// The one-score document of MusicXML text already read and checked.
ir::DocumentIR score_document(std::string text, std::string_view language,
                              std::string_view profile);
// The inner MusicXML (or placeholder score) of an .mxl archive.
std::string unzip_mxl(std::string_view data, std::string_view profile);
}  // namespace score_detail

}  // namespace kelvara::input
