#pragma once
// Checks of a profile document and its tables. The shape check runs on the
// raw document before any table is read; validate_profile runs after the
// profile is built and re-reads the raw table files where its messages must
// quote raw keys and values. Hard faults throw ConfigurationError; data that
// loads but that nothing will read is reported on the warning collector.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/warning.hpp"

namespace kelvara::core::config {

// "accent", "big_op", "delim", "op", "punct", "rel", "shape".
extern const std::set<std::string> VALID_SYMBOL_ROLES;

// Raises ConfigurationError "{file}: ..." at the first violation; reads no file.
void validate_profile_shape(const Json& payload, const std::string& file);

// The whole post-load pass. `base` is the folder table references resolve
// against; `profile_file` prefixes the messages. Warnings are produced only
// when a collector is given.
struct ValidateOptions {
    WarningCollector* warnings = nullptr;
    // The profile reads its math lookup tables and its music tables on first
    // use; their checks (validate_math_lookup_tables and the two music
    // checks) run then, on what was read, instead of here.
    bool defer_math_music = false;
};
void validate_profile(const BrailleProfile& profile, const Json& payload,
                      const std::filesystem::path& base, const std::string& profile_file,
                      const ValidateOptions& options = {});

// --- the individual checks (used by the pass; exposed for tests) ----------

void warn_unknown_profile_keys(const Json& payload, const std::string& profile_file,
                               WarningCollector& warnings);

// The checks of the files `math` (the `tables.math` object) names for
// symbols and functions.
void validate_math_lookup_tables(const std::filesystem::path& base, const Json& math);

// Both read the `music` and `music_sections` members as they stand.
void validate_music_section_entities(const BrailleProfileFields& profile);
// A profile that declares music tables must define every entry of
// required_music_entities (music_entities.hpp).
void validate_required_music_entities(const BrailleProfileFields& profile,
                                      const std::string& profile_file);

// `lang_section` is nullptr when the slot is absent.
void validate_lang_tables(const std::filesystem::path& base, const Json* lang_section,
                          const std::string& lang, const std::string& profile_file);
void validate_lang_cell_table(const std::filesystem::path& base, const std::string& relative,
                              const std::string& group);
bool is_valid_cell_desc(const Json& value);
// The spacing fields of every entry of a punctuation table (space_before,
// space_after and space_after_cells; see validator.cpp).
void validate_punctuation_spacing(const std::filesystem::path& base, const std::string& relative);
// Each problem the typing of the feature table found (features.hpp), as one
// warning naming its key.
void warn_feature_problems(const BrailleProfile& profile, const std::string& profile_file,
                           WarningCollector& warnings);
// The features number.blank_after_digits and punctuation.* (see validator.cpp).
void validate_punctuation_features(const BrailleProfile& profile, const std::string& file);

// References are nullptr when absent.
void validate_math_symbols(const std::filesystem::path& base, const Json* relative,
                           const Json* structures_relative);
// Refuses a math structures table (the "structures" object of its file)
// that lacks a marker the math backend writes: every name of
// math_markers::REQUIRED, and both forms of every accent-mark kind it
// declares. One error lists every missing name.
void require_math_markers(const std::string& file, const Json& structures);
void validate_math_functions(const std::filesystem::path& base, const Json* relative);
void validate_math_structures(const std::filesystem::path& base, const Json* relative);
std::set<std::string> accent_mark_kinds(const std::filesystem::path& base,
                                        const Json* structures_relative);
std::set<std::string> indicator_kinds(const std::filesystem::path& base,
                                      const Json* structures_relative);
void check_bool_flag(const Json& entry, const std::string& flag, const std::string& key,
                     const std::string& file);

// tables.zh.<key> when tables.zh is an object holding it, else tables.<key>;
// nullptr when neither exists.
const Json* table_ref_or_flat(const Json& tables, const std::string& key);
void warn_zh_cell_table_entries(const std::filesystem::path& base, const Json& tables,
                                const std::string& profile_file, WarningCollector& warnings);
void warn_unreachable_zh_slot(const Json& tables, const std::string& language,
                              const std::string& profile_file, WarningCollector& warnings);

}  // namespace kelvara::core::config
