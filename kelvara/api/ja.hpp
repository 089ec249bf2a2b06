#pragma once
// The Japanese frontend as a program built against the engine sees it: the
// readings of words. The analyzers, their registry and the morpheme record
// stay inside the engine.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"

namespace kelvara::api::ja {

// One word whose reading is wanted: its text as written.
struct WordToRead {
    std::string surface;
};

// The katakana reading of each word (long vowels as ー), in order, as the
// Japanese frontend reads a run holding only that word with the default
// analyzer: kana as themselves where the analyzer gives no reading, kanji by
// the analyzer, the morphemes' readings joined. A word holding a number or a
// morpheme without a reading gets none. Engine failures reach the caller as
// they came (an analyzer that is not installed, a broken contract).
KELVARA_API std::vector<std::optional<std::string>> read_words(std::span<const WordToRead> words);

// The readings of the parts a word was cut into, `whole` being the word's
// reading before the cut. Each part is read as read_words reads it; where
// those readings do not join to `whole` but `whole` divides in exactly one
// way into shares each part can be read as (a kana part as itself, a single
// kanji as one of its on readings with the sound changes of a compound, or
// as its own reading), the parts take those shares: 音楽 cut after 音 reads
// オン and ガク, not オト and ガク, so that the braille keeps the word the
// print means.
KELVARA_API std::vector<std::optional<std::string>> read_parts(
    const std::optional<std::string>& whole, std::span<const WordToRead> parts);

// The morae of `reading` that the kana braille of the shipped profile
// `profile` cannot write, in order: letters, digits, marks and any other
// character that is no kana of its table. A word with such a reading comes
// out with a placeholder cell and a warning. Empty when every mora is
// written. Throws as profiles::load_profile does for a bad or missing
// profile.
KELVARA_API std::vector<std::string> unwritable_morae(std::string_view reading,
                                                      std::string_view profile);

}  // namespace kelvara::api::ja
