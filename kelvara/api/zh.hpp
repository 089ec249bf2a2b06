#pragma once
// The Chinese frontend as a program built against the engine sees it: the
// readings of words and characters, and the names of the word-division and
// reading engines for pickers. The analyzer and resolver interfaces, their
// registries and the token record stay inside the engine.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/api/offsets.hpp"

namespace kelvara::api::zh {

using api::Offsets;

// One word whose reading is wanted: its text and, where known, its
// code-point offsets in the text it was cut from.
struct WordToRead {
    std::string surface;
    std::optional<Offsets> span = std::nullopt;
};

// The numeric-tone reading of each word (neutral tone 5), in order, from the
// default reading engine without a personal dictionary. The whole run is
// read at once, so a reading may depend on its neighbours; a word the engine
// gives no reading is absent. Engine failures reach the caller as they came.
KELVARA_API std::vector<std::optional<std::string>> read_words(std::span<const WordToRead> words);

// The readings a picker offers for `text`, one list per character, most
// likely first (numeric tones, ü written v). Absent when the shipped
// dictionary cannot be loaded.
KELVARA_API std::optional<std::vector<std::vector<std::string>>> character_readings(
    std::string_view text);

// The syllables of `reading` (apart by white space) that the Chinese braille
// of the shipped profile `profile` cannot write, in order: those that are
// not pinyin syllables and those whose initial or final the profile has no
// cell for. Such a reading of a word comes out as unknown cells with a
// warning. Empty when every syllable is written. Throws as
// profiles::load_profile does for a bad or missing profile.
KELVARA_API std::vector<std::string> unwritable_syllables(std::string_view reading,
                                                          std::string_view profile);

// Every registered word-division engine, sorted; loads nothing.
KELVARA_API std::vector<std::string> list_analyzers();
// The word-division engines installed here now, sorted.
KELVARA_API std::vector<std::string> available_analyzers();
// Every registered reading engine, sorted; loads nothing.
KELVARA_API std::vector<std::string> list_resolvers();
// The reading engines installed here now.
KELVARA_API std::vector<std::string> available_resolvers();

}  // namespace kelvara::api::zh
