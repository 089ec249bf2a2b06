#pragma once
// BrailleProfile: one resolved braille standard (its identity, feature flags
// and every cell table its profile document names, already resolved to dot
// masks) and every lookup the braille backends make on it.
//
// A profile is built once by load_profile and then only read, from any
// thread. Its letters and digits are also indexed by code point when it is
// built (the bare cell and the script class of each letter, the cell of
// each digit: one array probe per character), so later changes to those
// tables are not seen by the lookups that read the index. The
// things it changes on itself are its letter cache (every
// letter composed with its prefix, built once on first use and then read
// without a lock, so that compile threads sharing a profile may look up
// letters at once) and, for a profile loaded with `defer_math_music`, its
// math and music tables, each group read from its files on its first lookup
// (most texts have neither formulas nor scores). Lookups take
// std::string_view keys and allocate nothing; cells come back as the
// one-byte masks stored at load (cell_mask.hpp).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/config/cell_tables.hpp"
#include "kelvara/core/config/features.hpp"
#include "kelvara/core/config/ordered_map.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/core/warning.hpp"

namespace kelvara::core::config {

// The cell types (CellMask and Cells from cell_mask.hpp; CellPool, CellTable,
// DotsTable, SpacePair from cell_tables.hpp) and OrderedMap are shared with
// the loaders.
//
// JSON values are held as core::JsonValue and this header names no JSON
// type, so the many translation units that include it do not compile the
// JSON library; code that builds or reads those values includes
// json_value_json.hpp and <nlohmann/json.hpp> itself. The walks of the JSON
// feature table and of the music records are in profile_json.hpp.

// Case group ("lower", "upper") to letter to cell.
using LetterTable = OrderedMap<DotsTable>;
// The compound words of the Chinese boundary pass.
using CompoundSet = std::unordered_set<std::string>;

struct NcbExceptions;  // kelvara/core/config/zh_ncb_tables.hpp

// A per-language rule record: a document value, the National Common Braille
// exception record, or the compound set. Records are immutable once loaded,
// so they are shared between a profile and its with_features copies.
using LangRecord = std::variant<JsonValue, std::shared_ptr<const NcbExceptions>,
                                std::shared_ptr<const CompoundSet>>;

// Every field of a profile but its letter cache, in declaration order. Only
// `name` and `language` are required; every table defaults to empty.
struct KELVARA_API BrailleProfileFields {
    std::string name;
    std::string language;
    std::string cell = "six_dot";
    JsonValue features = JsonValue::object();
    CellTable punctuation{};
    OrderedMap<SpacePair> punctuation_spacing{};
    // Marks whose space_after stands for more than one blank cell where the
    // text goes on (entry field "space_after_cells"); absent means one.
    OrderedMap<int> punctuation_space_after_cells{};
    DotsTable digits{};
    CellMask number_sign{};
    CellMask decimal_point{};
    CellMask thousands_sep{};
    CellMask connector{};
    CellTable math_symbols{};
    CellTable math_functions{};
    CellTable math_structures{};
    DotsTable math_digits_lower{};
    OrderedMap<SpacePair> math_symbol_spacing{};
    OrderedMap<std::string> math_symbol_roles{};
    OrderedMap<std::string> math_symbol_accent_marks{};
    OrderedMap<bool> math_symbol_script_prefix_flags{};
    OrderedMap<std::string> math_symbol_indicator_flags{};
    OrderedMap<bool> math_function_big_op_flags{};
    OrderedMap<bool> math_function_script_prefix_flags{};
    LetterTable latin_letters{};
    LetterTable greek_letters{};
    OrderedMap<CellTable> music{};                       // topic -> entity -> cells
    OrderedMap<OrderedMap<JsonValue>> music_sections{};  // topic -> section -> raw value
    CellTable phonetic{};
    OrderedMap<OrderedMap<CellTable>> lang_tables{};    // subtag -> table name -> table
    OrderedMap<OrderedMap<LangRecord>> lang_records{};  // subtag -> record name -> record
};

// A group of tables read on first use: `fill` writes the group's members of
// the record it is given (and no others), or throws the loader's
// ConfigurationError; `digest` stands for the group's sources (references
// and file bytes) in the profile's fingerprint, whether read yet or not.
struct KELVARA_API DeferredTableGroup {
    std::function<void(BrailleProfileFields&)> fill;
    std::string digest;
};

// The math group holds every math member but `math_structures` (the letter
// prefixes live there, so it is read with the profile); the music group
// holds `music` and `music_sections`.
struct KELVARA_API DeferredTables {
    std::optional<DeferredTableGroup> math;
    std::optional<DeferredTableGroup> music;
};

// Equality of two rule records: the records themselves, not their addresses.
KELVARA_API bool lang_record_equal(const LangRecord& a, const LangRecord& b);

// The script class of a letter: which of the four letter buckets holds it,
// in their fixed order (the earliest bucket wins).
enum class LetterClass : std::uint8_t { latin_lower, latin_upper, greek_lower, greek_upper };
// "latin_lower", "latin_upper", "greek_lower" or "greek_upper".
KELVARA_API std::string_view letter_class_name(LetterClass letter_class) noexcept;

// What a profile holds for one letter: its bare cell and its class.
struct LetterEntry {
    CellMask bare;
    LetterClass letter_class;
};

class BrailleProfile;
using ProfilePtr = std::shared_ptr<const BrailleProfile>;

class KELVARA_API BrailleProfile : public BrailleProfileFields,
                                   public std::enable_shared_from_this<BrailleProfile> {
  public:
    explicit BrailleProfile(BrailleProfileFields fields);
    // The members of each group in `deferred` are left as `fields` has them
    // (empty) until the group's first lookup fills them. A profile with
    // deferred groups must not be created const (the fill writes them);
    // load_profile and with_features make them so.
    BrailleProfile(BrailleProfileFields fields, DeferredTables deferred);
    // A copy carries every field (deferred groups read first) and starts
    // with an empty letter cache.
    BrailleProfile(const BrailleProfile& other);
    BrailleProfile& operator=(const BrailleProfile& other);
    ~BrailleProfile();

    // Every field, deferred groups read first. Code reading the math or
    // music members of a loaded profile goes through this or the lookups
    // below, never the bare members.
    const BrailleProfileFields& fields() const;

    // The deferred groups as given at construction (their digests stay
    // after the fill); empty groups for a profile built from fields alone.
    const DeferredTables& deferred_tables() const noexcept;
    // Reads the math (music) group now when it is deferred and not read yet.
    // Thread-safe; a failure throws the loader's error and is tried again
    // on the next lookup.
    void load_math_tables() const;
    void load_music_tables() const;

    // Equality compares every field but the letter cache.
    friend KELVARA_API bool operator==(const BrailleProfile& a, const BrailleProfile& b);

    // Debug text listing every field but the letter cache.
    std::string to_debug_string() const;

    // --- features, slots, spacing, list markers --------------------------

    // The feature table typed when the profile was built (features.hpp);
    // what the backends read while translating. A later change to the
    // `features` member of this object is not seen: build a new profile.
    const ProfileFeatures& typed_features() const noexcept { return *typed_features_; }

    // This very profile when `overrides` is empty; else a copy whose features
    // are merged with the overrides (a JSON object: dotted key -> value) and
    // whose letter cache is empty. Throws ConfigurationError from the merge.
    // Besides the merge's own warnings, `warnings` receives the feature
    // problems (features.hpp) that the overrides brought in.
    ProfilePtr with_features(const JsonValue& overrides,
                             WarningCollector* warnings = nullptr) const;

    // The language subtag: `language` before its first "-", case kept.
    std::string language_subtag() const;

    // Table `name` of this profile's language slot; an empty table when missing.
    const CellTable& lang_table(std::string_view name) const;
    // Record `name` of this profile's language slot; nullptr when missing.
    const LangRecord* lang_record(std::string_view name) const;
    // The same, with `fallback` answered when the record is missing.
    LangRecord lang_record(std::string_view name, LangRecord fallback) const;

    SpacePair punctuation_spaces(std::string_view ch) const;
    // How many blank cells the mark's space_after writes where the text goes
    // on: 0 without space_after, else its "space_after_cells" (1 by default).
    int punctuation_blanks_after(std::string_view ch) const;
    SpacePair math_symbol_spaces(std::string_view ch) const;

    // "list.unordered_marker" (default "·") and "list.ordered_marker"
    // (default "."), as stored; a non-text stored value is returned as its
    // JSON text.
    std::string list_marker_unordered_char() const;
    std::string list_marker_ordered_char() const;

    // --- letters, math, phonetic, music -----------------------------------

    // Script-class prefix cells, then the letter's cell; nullptr when the
    // character is in no letter table. The first call composes every letter
    // of the profile into its cache (later changes to the letter tables or
    // prefixes are not seen); later calls only read it, without a lock or an
    // allocation. Safe to call from several threads at once. The pointer
    // stays valid for the life of the profile.
    const Cells* letter(std::string_view ch) const;
    const CellMask* bare_letter(std::string_view ch) const;
    // "latin_lower", "latin_upper", "greek_lower" or "greek_upper".
    std::optional<std::string> letter_class(std::string_view ch) const;
    // The bare cell and class of a letter from the index built with the
    // profile (the letter tables as they were then); nullptr when no letter
    // table has it. No allocation, no walk of the tables: the path of every
    // letter of running text. The pointer stays valid for the life of the
    // profile.
    const LetterEntry* letter_entry(char32_t cp) const noexcept;
    const LetterEntry* letter_entry(std::string_view ch) const noexcept;
    // The cell of `digits` keyed by this one code point, from the same index;
    // nullptr when the table has no such key.
    const CellMask* digit_cell(char32_t cp) const noexcept;

    const Cells* math_symbol(std::string_view ch) const;
    const std::string* math_symbol_role(std::string_view ch) const;
    const std::string* math_accent_mark_kind(std::string_view ch) const;
    bool math_symbol_script_prefix(std::string_view ch) const;
    const std::string* math_symbol_indicator(std::string_view ch) const;
    const Cells* math_function(std::string_view name) const;
    std::size_t math_function_max_name_len() const;
    bool math_function_big_op(std::string_view name) const;
    bool math_function_script_prefix(std::string_view name) const;
    // The empty sequence when missing.
    const Cells& math_structure(std::string_view name) const;
    // The lowered digits (math group).
    const DotsTable& math_lower_digits() const;

    const Cells* phonetic_symbol(std::string_view symbol) const;
    std::size_t phonetic_max_symbol_len() const;

    const Cells* music_cell(std::string_view topic, std::string_view entity) const;
    // An empty table when the topic is missing.
    const CellTable& music_topic(std::string_view topic) const;
    // The raw record of a music topic's section; nullptr when missing (the
    // JSON value itself: profile_music_section in profile_json.hpp).
    const JsonValue* music_section_value(std::string_view topic, std::string_view section) const;

    // Number of composed letters in the letter cache: 0 before the first
    // letter() call, then every character of the letter tables (for tests
    // and diagnostics; a miss stores nothing).
    std::size_t letter_cache_size() const;

  private:
    struct LetterCache;
    struct LetterEntries;
    struct DeferredState;
    // The members as they stand, taken under the fill lock, and whether
    // each deferred group is in them yet.
    BrailleProfileFields raw_fields(bool& math_read, bool& music_read) const;
    static std::unique_ptr<const LetterEntries> index_letters(const BrailleProfileFields& fields);
    std::unique_ptr<LetterCache> letter_cache_;
    std::unique_ptr<const LetterEntries> letter_entries_;
    std::unique_ptr<DeferredState> deferred_;
    // Shared by copies: it follows `features`, which a copy carries as is.
    std::shared_ptr<const ProfileFeatures> typed_features_;
};

}  // namespace kelvara::core::config
