#pragma once
// National Common Braille (GF0019-2018) exception records: tone omission by
// initial, per-character overrides and per-word tone retention. Pure profile
// data: the Chinese braille backend makes the decisions, these records only
// answer lookups. Every record is immutable once the loader has built it, so
// a loaded profile's records are read from every compile thread at once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json_value.hpp"

namespace kelvara::core::config {

struct NcbToneOmission {
    // Pinyin initial -> rule object (read by the backend: "omit_tone",
    // "keep_syllables"), kept as the resource wrote it.
    JsonValue by_initial = JsonValue::object();
    // Rule for zero-initial syllables ("default_omit_tone", "omit_syllables",
    // "keep_syllables").
    JsonValue zero_initial = JsonValue::object();
    bool boundary_rule_enabled = true;

    friend bool operator==(const NcbToneOmission&, const NcbToneOmission&) = default;
};

// The shorthand of one character override (built by the loader only).
struct Shorthand {
    Cells cells;
    bool boundary_exception = false;
    std::optional<Cells> boundary_spelling;

    friend bool operator==(const Shorthand&, const Shorthand&) = default;
};

// One character's override (built by the loader only).
struct CharOverride {
    std::string surface;
    std::optional<Shorthand> shorthand;
    bool keep_tone = false;
    // The reading the entry is declared for ("de0"), exactly as written.
    std::optional<std::string> pinyin;

    friend bool operator==(const CharOverride&, const CharOverride&) = default;
};

struct NcbCharOverrides {
    OrderedMap<CharOverride> by_char;

    // The cells to write in place of `ch`; nullptr means: write the
    // syllable's regular cells. An empty sequence writes nothing.
    const Cells* shorthand_cells_for(std::string_view ch, bool next_is_zero_initial = false) const;
    // The reading the entry of `ch` is declared for; nullptr when none.
    const std::string* declared_pinyin(std::string_view ch) const;
    bool should_force_keep_tone(std::string_view ch) const;

    friend bool operator==(const NcbCharOverrides&, const NcbCharOverrides&) = default;
};

struct NcbWordOverrides {
    // Word -> one flag per character (code point) of the word.
    OrderedMap<std::vector<bool>> by_word;

    // False for an unknown word and for any index outside the word
    // (negative indexes never count from the end).
    bool should_force_keep_tone(std::string_view word_surface,
                                std::int64_t char_index_in_word) const;

    friend bool operator==(const NcbWordOverrides&, const NcbWordOverrides&) = default;
};

struct NcbExceptions {
    std::optional<NcbToneOmission> tone_omission;
    std::optional<NcbCharOverrides> char_overrides;
    std::optional<NcbWordOverrides> word_overrides;

    friend bool operator==(const NcbExceptions&, const NcbExceptions&) = default;
};

}  // namespace kelvara::core::config
