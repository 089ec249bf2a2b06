#pragma once
// One pinyin syllable (wo3, lv4, zhi1, or untoned wo) into its phonological
// pieces: the spelling conventions of pinyin are undone (zero-initial w and
// y, the umlaut dropped after j, q, x, the contractions iu, ui, un) and the
// syllabic-i syllables and syllabic nasals are recognised. Pure functions
// over constant tables; safe from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

namespace kelvara::backend::zh {

struct ParsedPinyin {
    // One of the 21 initials, or empty for a zero-initial syllable.
    std::string initial;
    // The rime in phonological form (ü, iou, uei, uen); empty for the
    // syllabic-i syllables and for a bare initial.
    std::string final;
    // "1".."5", or empty when the syllable carried no tone digit.
    std::string tone;
    // True only for zhi chi shi ri zi ci si.
    bool syllabic = false;

    bool has_initial() const noexcept { return !initial.empty(); }

    friend bool operator==(const ParsedPinyin&, const ParsedPinyin&) = default;
};

// The initials in the order they are tried (two-letter ones first).
inline constexpr std::array<std::string_view, 21> INITIALS_LONGEST_FIRST = {
    "zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
    "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};

// The initials after which a written "i" is the syllabic (empty) final.
inline constexpr std::array<std::string_view, 7> SYLLABIC_I_INITIALS = {"zh", "ch", "sh", "r",
                                                                        "z",  "c",  "s"};

// True for every character Unicode counts as a digit (decimal digits of any
// script, superscript and other digits): the characters the parser reads as
// a tone digit in last position.
bool is_any_digit(char32_t cp) noexcept;

// Trimmed, lower-cased, every v written ü; the tone digit stays. Never fails.
std::string normalize_syllable_spelling(std::string_view syllable);

// The syllable's pieces. Throws ValueError "empty syllable", "invalid tone
// digit in '...'" or "no letters in '...'" (the input quoted as passed).
ParsedPinyin parse_pinyin(std::string_view syllable);

// One written syllable as the word translation needs it: its parse (absent
// where parse_pinyin refuses the syllable) and its canonical spelling.
struct SyllableReading {
    std::optional<ParsedPinyin> parsed;
    std::string spelling;
};

// The reading of `syllable`, worked out once per distinct syllable for all
// threads (up to SYLLABLE_CACHE_LIMIT of them) and kept in a cache of the
// calling thread, so that a text repeating a few hundred syllables parses
// each once and raises nothing on the way. The reference
// stays valid until trim_syllable_cache() runs on the same thread.
const SyllableReading& read_syllable(std::string_view syllable);

// Empties this thread's cache once it holds more than SYLLABLE_CACHE_LIMIT
// syllables (readings from outside may spell any number of them). Called
// between words, where no reference into the cache is held.
inline constexpr std::size_t SYLLABLE_CACHE_LIMIT = 8192;
void trim_syllable_cache();
std::size_t syllable_cache_size();
// How many times this thread's cache was emptied: a reading kept from before
// the count moved may be gone.
std::uint64_t syllable_cache_clears();
// Holds the readings shared by all threads as a thread adding one does, for
// as long as the returned lock lives: what another thread meets meanwhile.
std::unique_lock<std::shared_mutex> hold_shared_syllable_readings();

}  // namespace kelvara::backend::zh

template <>
struct std::hash<kelvara::backend::zh::ParsedPinyin> {
    std::size_t operator()(const kelvara::backend::zh::ParsedPinyin& p) const noexcept {
        std::size_t h = std::hash<std::string>{}(p.initial);
        h = h * 31 + std::hash<std::string>{}(p.final);
        h = h * 31 + std::hash<std::string>{}(p.tone);
        return h * 31 + static_cast<std::size_t>(p.syllabic);
    }
};
