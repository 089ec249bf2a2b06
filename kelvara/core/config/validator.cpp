#include "kelvara/core/config/validator.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/config/loader/refs.hpp"
#include "kelvara/core/config/math_markers.hpp"
#include "kelvara/core/config/music_entities.hpp"
#include "kelvara/core/config/profile_json.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::core::config {

namespace fs = std::filesystem;

const std::set<std::string> VALID_SYMBOL_ROLES = {"op",     "delim",  "rel",  "shape",
                                                  "accent", "big_op", "punct"};

namespace {

const std::vector<std::string> REQUIRED_PROFILE_KEYS = {"name", "language", "tables"};
// Key -> required kind name.
const std::vector<std::pair<std::string, std::string>> TYPED_OPTIONAL_KEYS = {
    {"language", "str"}, {"cell", "str"}, {"features", "dict"}};
const std::vector<std::string> ZH_CELL_TABLE_GROUPS = {"initials", "finals", "tones"};
const std::vector<std::string> ZH_SLOT_KEYS = {"exceptions", "compounds"};

// Built from the two lists above, so a new required or typed key is known at once.
const std::set<std::string>& known_profile_keys() {
    static const std::set<std::string> keys = [] {
        std::set<std::string> out(REQUIRED_PROFILE_KEYS.begin(), REQUIRED_PROFILE_KEYS.end());
        for (const auto& [key, kind] : TYPED_OPTIONAL_KEYS) out.insert(key);
        return out;
    }();
    return keys;
}

// Every warning of the profile checks comes from the "config" source.
WarningDetails config_source() {
    WarningDetails details;
    details.source = "config";
    return details;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

bool has_kind(const Json& value, const std::string& kind) { return kind_name(value) == kind; }

bool is_blank(std::string_view text) {
    for (char32_t c : to_u32(text)) {
        if (!is_white_space(c)) return false;
    }
    return true;
}

std::string subtag_of(const std::string& language) {
    const auto dash = language.find('-');
    return dash == std::string::npos ? language : language.substr(0, dash);
}

// Sorted by code point: UTF-8 byte order is code-point order.
std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

std::vector<std::string> quoted_all(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(repr(item));
    return out;
}

// A non-empty text reference, or nullopt.
std::optional<std::string> text_ref(const Json* relative) {
    if (relative == nullptr || !relative->is_string()) return std::nullopt;
    const auto& text = relative->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
}

std::shared_ptr<const Json> read_ref(const fs::path& base, const std::string& relative) {
    return read_json_shared(loader::table_path(base, relative));
}

// The entries of a cell table file: the object under `group` when there is
// one, else the file's top level (as the loader reads it).
const Json& group_entries(const Json& payload, const std::string& group) {
    const Json* grouped = member(payload, group);
    return grouped != nullptr && grouped->is_object() ? *grouped : payload;
}

std::string roles_text() {
    return join(std::vector<std::string>(VALID_SYMBOL_ROLES.begin(), VALID_SYMBOL_ROLES.end()),
                "/");
}

std::string kinds_text(const std::set<std::string>& kinds) {
    if (kinds.empty()) return "(none)";
    return join(std::vector<std::string>(kinds.begin(), kinds.end()), "/");
}

std::set<std::string> keys_at(const fs::path& base, const Json* structures_relative,
                              std::initializer_list<const char*> path) {
    const auto relative = text_ref(structures_relative);
    if (!relative) return {};
    const auto payload_held = read_ref(base, *relative);
    const Json& payload = *payload_held;
    const Json* node = member(payload, "structures");
    for (const char* step : path) {
        if (node == nullptr || !node->is_object()) return {};
        node = member(*node, step);
    }
    if (node == nullptr || !node->is_object()) return {};
    std::set<std::string> out;
    for (const auto& item : node->items()) out.insert(item.key());
    return out;
}

}  // namespace

// --- shape check and driver --------------------------------------------------

void validate_profile_shape(const Json& payload, const std::string& file) {
    if (!payload.is_object()) {
        throw ConfigurationError(file + ": profile root must be a JSON object");
    }
    for (const auto& key : REQUIRED_PROFILE_KEYS) {
        if (!payload.contains(key)) {
            throw ConfigurationError(file + ": missing required profile key " + repr(key));
        }
    }
    const Json& tables = payload.at("tables");
    if (!tables.is_object()) {
        throw ConfigurationError(file + ": 'tables' must be an object, got " + kind_name(tables));
    }
    for (const auto& [tbl_key, value] : tables.items()) {
        if (is_metadata_key(tbl_key) || value.is_string()) continue;
        if (value.is_object()) {
            for (const auto& [sub_key, ref] : value.items()) {
                if (is_metadata_key(sub_key) || ref.is_string()) continue;
                throw ConfigurationError(file + ": 'tables." + tbl_key + "." + sub_key +
                                         "' must be a string table reference, got " +
                                         kind_name(ref));
            }
            continue;
        }
        throw ConfigurationError(file + ": 'tables." + tbl_key +
                                 "' must be a string table reference or an object of references, "
                                 "got " +
                                 kind_name(value));
    }
    for (const auto& [key, expected] : TYPED_OPTIONAL_KEYS) {
        const Json* value = member(payload, key);
        if (value != nullptr && !has_kind(*value, expected)) {
            throw ConfigurationError(file + ": " + repr(key) + " must be " + expected + ", got " +
                                     kind_name(*value));
        }
    }
    if (is_blank(payload.at("language").get_ref<const std::string&>())) {
        throw ConfigurationError(file +
                                 ": 'language' must be a non-empty language tag (e.g. 'zh-CN'), "
                                 "got an empty string");
    }
}

void warn_unknown_profile_keys(const Json& payload, const std::string& profile_file,
                               WarningCollector& warnings) {
    if (!payload.is_object()) return;
    std::vector<std::string> unknown;
    for (const auto& item : payload.items()) {
        if (!known_profile_keys().contains(item.key()) && !is_metadata_key(item.key())) {
            unknown.push_back(item.key());
        }
    }
    if (unknown.empty()) return;
    const std::vector<std::string> known(known_profile_keys().begin(), known_profile_keys().end());
    warnings.warn("CONFIG_PROFILE_UNKNOWN_KEY",
                  profile_file + ": unknown top-level key(s) " +
                      join(quoted_all(sorted(unknown)), ", ") + "; this release reads " +
                      repr_list(known) +
                      " plus metadata (``_*`` / reference) \u2014 a typo here used to be silently "
                      "ignored",
                  config_source());
}

void validate_profile(const BrailleProfile& profile, const Json& payload, const fs::path& base,
                      const std::string& profile_file, const ValidateOptions& options) {
    validate_profile_shape(payload, profile_file);
    if (options.warnings != nullptr) {
        warn_unknown_profile_keys(payload, profile_file, *options.warnings);
    }
    const Json& tables = payload.at("tables");
    const Json* math = member(tables, "math");
    if (math != nullptr && !math->is_object()) {
        throw ConfigurationError(profile_file +
                                 ": 'tables.math' must be an object pointing at "
                                 "symbols/functions/structures/digits_lower, got " +
                                 kind_name(*math));
    }
    const Json* zh = member(tables, "zh");
    if (zh != nullptr && !zh->is_object()) {
        throw ConfigurationError(profile_file + ": 'tables.zh' must be an object, got " +
                                 kind_name(*zh));
    }
    const std::string& language = payload.at("language").get_ref<const std::string&>();
    const std::string subtag = subtag_of(language);
    if (const auto punctuation = text_ref(table_ref_or_flat(tables, "punctuation"))) {
        validate_punctuation_spacing(base, *punctuation);
    }
    validate_punctuation_features(profile, profile_file);
    if (subtag != "zh") {
        validate_lang_tables(base, member(tables, subtag), subtag, profile_file);
        if (options.warnings != nullptr) {
            warn_unreachable_zh_slot(tables, language, profile_file, *options.warnings);
        }
    } else {
        if (zh != nullptr) {
            if (const auto punctuation = text_ref(member(*zh, "punctuation"))) {
                validate_lang_cell_table(base, *punctuation, "punctuation");
            }
        }
        if (options.warnings != nullptr) {
            warn_zh_cell_table_entries(base, tables, profile_file, *options.warnings);
        }
    }
    if (math != nullptr) {
        if (!options.defer_math_music) validate_math_lookup_tables(base, *math);
        validate_math_structures(base, member(*math, "structures"));
        const bool translates_math =
            text_ref(member(*math, "symbols")) || text_ref(member(*math, "functions"));
        // A profile that translates formulas must define every marker the
        // backend writes; one that only borrows the letter signs (through
        // a structures file alone) need not.
        if (translates_math) {
            const auto structures = text_ref(member(*math, "structures"));
            if (!structures) {
                throw ConfigurationError(
                    profile_file +
                    ": 'tables.math' names no structures file; the math backend needs its "
                    "structural markers (fraction, script, root, accent, matrix, equation-system "
                    "and chemistry signs)");
            }
            require_math_markers(*structures, read_ref(base, *structures)->at("structures"));
        }
    }
    if (!options.defer_math_music) {
        validate_music_section_entities(profile.fields());
        if (const Json* music = member(tables, "music"); music != nullptr && !music->is_null()) {
            validate_required_music_entities(profile.fields(), profile_file);
        }
    }
    if (options.warnings != nullptr) {
        warn_feature_problems(profile, profile_file, *options.warnings);
    }
}

// --- the feature table ---------------------------------------------------------------

void warn_feature_problems(const BrailleProfile& profile, const std::string& profile_file,
                           WarningCollector& warnings) {
    for (const FeatureProblem& problem : profile.typed_features().problems) {
        WarningDetails details = config_source();
        details.surface = problem.key;
        // A choice the music backend does not write keeps the words it has
        // always been reported with; the others name the file like every
        // check of the profile.
        const bool own_words = problem.code == "MUSIC_UNSUPPORTED_NOTATION";
        warnings.warn(problem.code,
                      own_words ? problem.message : profile_file + ": " + problem.message,
                      std::move(details));
    }
}

// --- the signs the music backend writes --------------------------------------------

void validate_math_lookup_tables(const fs::path& base, const Json& math) {
    validate_math_symbols(base, member(math, "symbols"), member(math, "structures"));
    validate_math_functions(base, member(math, "functions"));
}

void validate_required_music_entities(const BrailleProfileFields& profile,
                                      const std::string& profile_file) {
    std::vector<std::string> missing;
    for (const MusicEntityRef& ref : required_music_entities()) {
        const CellTable* topic = profile.music.find(ref.topic);
        if (topic == nullptr || topic->find(ref.entity) == nullptr) {
            missing.push_back(std::string(ref.topic) + "." + std::string(ref.entity));
        }
    }
    if (missing.empty()) return;
    constexpr std::size_t SHOWN = 12;
    std::string listed;
    for (std::size_t i = 0; i < missing.size() && i < SHOWN; ++i) {
        listed += (i == 0 ? "" : ", ") + missing[i];
    }
    if (missing.size() > SHOWN) {
        listed += " and " + std::to_string(missing.size() - SHOWN) + " more";
    }
    throw ConfigurationError(profile_file + ": the music tables lack " +
                             std::to_string(missing.size()) +
                             " sign(s) the music backend writes (" + listed +
                             "); without them those signs would be left out of the braille "
                             "\u2014 add them to the topic files");
}

// --- entity references of the music rule sections
// -------------------------------------------------------

void validate_music_section_entities(const BrailleProfileFields& profile) {
    for (const auto& [topic, sections] : profile.music_sections) {
        const CellTable* cells = profile.music.find(topic);
        for (const auto& [section, stored] : sections) {
            const Json& body = *stored;
            if (!body.is_object()) continue;
            for (const auto& [key, recipe] : body.items()) {
                if (!recipe.is_array()) continue;
                for (const Json& step : recipe) {
                    if (!step.is_array() || step.size() != 2 || step[0] != "entity" ||
                        !step[1].is_string()) {
                        continue;
                    }
                    const auto& name = step[1].get_ref<const std::string&>();
                    if (cells != nullptr && cells->contains(name)) continue;
                    const std::string known = cells == nullptr || cells->empty()
                                                  ? std::string("(none)")
                                                  : join(sorted(cells->keys()), ", ");
                    throw ConfigurationError(
                        "music section " + topic + "." + section + " key " + repr(key) +
                        " references entity " + repr(name) + ", which the " + topic +
                        " cells table does not define; the backend would emit no cells for that "
                        "step (known entities: " +
                        known + ")");
                }
            }
        }
    }
}

// --- language-slot cell tables ---------------------------------------------------

bool is_valid_cell_desc(const Json& value) {
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_array()) return true;
    if (value.is_object()) return value.contains("cells") || value.contains("dots");
    return false;
}

void validate_lang_tables(const fs::path& base, const Json* lang_section, const std::string& lang,
                          const std::string& profile_file) {
    if (lang_section == nullptr || lang_section->is_null()) return;
    if (!lang_section->is_object()) {
        throw ConfigurationError(profile_file + ": 'tables." + lang +
                                 "' must be an object mapping group name to resource ref, got " +
                                 kind_name(*lang_section));
    }
    const Json* required = member(*lang_section, "_required");
    const Json no_groups = Json::array();
    if (required == nullptr) required = &no_groups;
    const bool all_text =
        required->is_array() && std::all_of(required->begin(), required->end(),
                                            [](const Json& item) { return item.is_string(); });
    if (!all_text) {
        throw ConfigurationError(profile_file + ": 'tables." + lang +
                                 "._required' must be a list of group names, got " +
                                 repr(*required));
    }
    for (const Json& group : *required) {
        if (!lang_section->contains(group.get_ref<const std::string&>())) {
            throw ConfigurationError(profile_file + ": 'tables." + lang +
                                     "' is missing required group " + repr(group));
        }
    }
    for (const auto& [group, ref] : lang_section->items()) {
        if (is_metadata_key(group)) continue;
        if (!ref.is_string() || ref.get_ref<const std::string&>().empty()) {
            throw ConfigurationError(profile_file + ": 'tables." + lang + "." + group +
                                     "' must be a non-empty resource-ref string, got " + repr(ref));
        }
        validate_lang_cell_table(base, ref.get<std::string>(), group);
    }
}

void validate_lang_cell_table(const fs::path& base, const std::string& relative,
                              const std::string& group) {
    const auto payload_held = read_ref(base, relative);
    const Json& payload = *payload_held;
    const Json& table = group_entries(payload, group);
    bool any = false;
    for (const auto& [token, entry] : table.items()) {
        if (is_metadata_key(token)) continue;
        any = true;
        if (!is_valid_cell_desc(entry)) {
            throw ConfigurationError(
                relative + ": entry " + repr(token) +
                " is not a valid cell description; expected a cell ref string, a "
                "non-empty list of refs, or an object with 'cells' or "
                "'dots', got " +
                repr(entry));
        }
    }
    if (!any) {
        throw ConfigurationError(relative + ": group " + repr(group) +
                                 " has no cell entries (expected a non-empty mapping of token to "
                                 "cell description)");
    }
}

// --- punctuation spacing ------------------------------------------------------------

// The spacing fields of a punctuation entry, any language:
//   "space_before": true   a blank separates the mark from the word before
//                          it (an opening quote or bracket that belongs to
//                          the word after it keeps that blank);
//   "space_after": true    a blank follows the mark where the text goes on;
//   "space_after_cells": N that blank is N cells wide (2..8; with
//                          space_after only), as two blanks after the
//                          Japanese full stop.
void validate_punctuation_spacing(const fs::path& base, const std::string& relative) {
    const auto payload_held = read_ref(base, relative);
    const Json& payload = *payload_held;
    const Json& table = group_entries(payload, "punctuation");
    if (!table.is_object()) return;
    for (const auto& [key, entry] : table.items()) {
        if (is_metadata_key(key) || !entry.is_object()) continue;
        const Json* cells = member(entry, "space_after_cells");
        if (cells == nullptr) continue;
        const bool whole = cells->is_number_integer() && cells->get<std::int64_t>() >= 2 &&
                           cells->get<std::int64_t>() <= 8;
        if (!whole) {
            throw ConfigurationError(relative + ": entry " + repr(key) +
                                     " has 'space_after_cells' " + repr(*cells) +
                                     " (expected a whole number from 2 to 8)");
        }
        const Json* after = member(entry, "space_after");
        if (after == nullptr || !loader::json_truth(*after)) {
            throw ConfigurationError(relative + ": entry " + repr(key) +
                                     " sets 'space_after_cells' without 'space_after'");
        }
    }
}

// The profile features that rewrite marks of prose by their neighbours (any
// language may set them; the text backend reads them):
//   number.blank_after_digits: true    a blank, not the connector, between a
//                                      digit run and the word joined to it;
//   punctuation.straight_quotes        mark -> [opening, closing], the marks
//                                      a straight quote is written as by turns;
//   punctuation.apostrophes            mark -> [apostrophe, opening], the mark
//                                      a closing quote is written as where it
//                                      is a Latin word's apostrophe (it's), and
//                                      the opening mark it otherwise closes;
//   punctuation.stop_after_word        mark -> the full stop it is after a word;
//   punctuation.ends_formula           mark -> the mark of prose it is as the
//                                      last token of a formula or of a line
//                                      of one (the math backend reads it);
//   punctuation.between_numbers        mark -> the mark it is between numbers;
//   punctuation.sign_of_number         mark -> the mark it is as a number's sign;
//   punctuation.dot_run                mark -> the mark that a run of three or
//                                      more of it after a word is written as
//                                      once (an ellipsis typed as dots);
//   punctuation.prose_forms            mark -> the mark an ASCII mark of the
//                                      prose is written as where its full-width
//                                      twin has no entry (< > around an address);
//   punctuation.untranscribable_note   the transcriber's note prose writes for
//                                      a character no table writes ("{code}"
//                                      its code point).
// Every mark named as a result must have cells in the punctuation table.
void validate_punctuation_features(const BrailleProfile& profile, const std::string& file) {
    const auto fail = [&](const std::string& key, const std::string& what) {
        throw ConfigurationError(file + ": 'features." + key + "' " + what);
    };
    const auto check_mark = [&](const std::string& key, const Json& mark) {
        if (!mark.is_string()) fail(key, "names a mark that is no text: " + repr(mark));
        const Cells* cells = profile.punctuation.find(mark.get_ref<const std::string&>());
        if (cells == nullptr || cells->empty()) {
            fail(key, "names " + repr(mark) + ", which the punctuation table does not write");
        }
    };
    if (const Json* blank = profile_feature(profile, "number.blank_after_digits")) {
        if (!blank->is_boolean()) fail("number.blank_after_digits", "must be true or false");
    }
    for (const std::string name :
         {"straight_quotes", "apostrophes", "stop_after_word", "ends_formula", "between_numbers",
          "sign_of_number", "dot_run", "prose_forms"}) {
        const std::string key = "punctuation." + name;
        const Json* table = profile_feature(profile, key);
        if (table == nullptr) continue;
        if (!table->is_object()) fail(key, "must be an object mapping a mark to its form");
        for (const auto& [mark, form] : table->items()) {
            const std::string at = key + "." + mark;
            if (name != "straight_quotes" && name != "apostrophes") {
                check_mark(at, form);
                continue;
            }
            const bool quotes = name == "straight_quotes";
            if (!form.is_array() || form.size() != 2) {
                fail(at, std::string("must be the pair ") +
                             (quotes ? "[opening, closing]" : "[apostrophe, opening]") + ", got " +
                             repr(form));
            }
            check_mark(at, form[0]);
            // The opening mark is only recognised, so a profile whose table
            // does not write it (the reader meets it unmapped) may name it.
            if (quotes) {
                check_mark(at, form[1]);
            } else if (!form[1].is_string()) {
                fail(at, "names an opening mark that is no text: " + repr(form[1]));
            }
        }
    }
}

// --- math tables -------------------------------------------------------------------

void check_bool_flag(const Json& entry, const std::string& flag, const std::string& key,
                     const std::string& file) {
    const Json* value = member(entry, flag);
    if (value == nullptr || value->is_boolean()) return;
    throw ConfigurationError(file + ": entry " + repr(key) + " has non-bool " + repr(flag) + ": " +
                             repr(*value) + " (expected true or false)");
}

std::set<std::string> accent_mark_kinds(const fs::path& base, const Json* structures_relative) {
    return keys_at(base, structures_relative, {"accent", "mark"});
}

std::set<std::string> indicator_kinds(const fs::path& base, const Json* structures_relative) {
    return keys_at(base, structures_relative, {"indicator"});
}

void validate_math_symbols(const fs::path& base, const Json* relative,
                           const Json* structures_relative) {
    const auto file = text_ref(relative);
    if (!file) return;
    const auto payload_held = read_ref(base, *file);
    const Json& payload = *payload_held;
    const Json* symbols = member(payload, "symbols");
    if (symbols == nullptr || !symbols->is_object()) return;

    // Each kind set is read once, and only when an entry needs it.
    std::optional<std::set<std::string>> indicators;
    std::optional<std::set<std::string>> accent_marks;
    const std::string roles = roles_text();

    for (const auto& [key, entry] : symbols->items()) {
        if (is_metadata_key(key)) continue;
        const std::string prefix = *file + ": entry " + repr(key);
        if (!entry.is_object()) {
            throw ConfigurationError(prefix + " must be a JSON object with a 'role' field, got " +
                                     kind_name(entry));
        }
        const Json* role = member(entry, "role");
        if (role == nullptr) {
            throw ConfigurationError(prefix +
                                     " is missing required 'role' field; expected one of " + roles);
        }
        if (!role->is_string() || !VALID_SYMBOL_ROLES.contains(role->get<std::string>())) {
            throw ConfigurationError(prefix + " has invalid role " + repr(*role) +
                                     "; expected one of " + roles);
        }
        if (!entry.contains("cells") && !entry.contains("dots")) {
            throw ConfigurationError(
                prefix +
                " carries no braille \u2014 expected a cell ref string, a non-empty list of refs, "
                "or an object with 'cells' or 'dots' alongside 'role' (a role-only entry loads, "
                "but its cells are silently dropped and the symbol translates to nothing)");
        }
        for (const char* flag : {"big_op", "script_prefix", "provisional"}) {
            check_bool_flag(entry, flag, key, *file);
        }
        if (const Json* indicator = member(entry, "indicator");
            indicator != nullptr && !indicator->is_null()) {
            if (!indicator->is_string() || indicator->get_ref<const std::string&>().empty()) {
                throw ConfigurationError(prefix +
                                         " has non-string/empty 'indicator': " + repr(*indicator) +
                                         " (expected a marker name like 'symbol' / 'operation' / "
                                         "'negation')");
            }
            if (!indicators) indicators = indicator_kinds(base, structures_relative);
            const auto& name = indicator->get_ref<const std::string&>();
            if (!indicators->contains(name)) {
                throw ConfigurationError(
                    prefix + " has indicator " + repr(name) + " with no matching indicator." +
                    name + " in structures.json; known kinds: " + kinds_text(*indicators));
            }
        }
        if (const Json* accent = member(entry, "accent_mark");
            accent != nullptr && !accent->is_null()) {
            if (!accent->is_string() || accent->get_ref<const std::string&>().empty()) {
                throw ConfigurationError(prefix +
                                         " has non-string/empty 'accent_mark': " + repr(*accent));
            }
            if (!accent_marks) accent_marks = accent_mark_kinds(base, structures_relative);
            const auto& name = accent->get_ref<const std::string&>();
            if (!accent_marks->contains(name)) {
                throw ConfigurationError(
                    prefix + " has accent_mark " + repr(name) + " with no matching accent.mark." +
                    name + " in structures.json; known kinds: " + kinds_text(*accent_marks));
            }
        }
    }
}

void validate_math_functions(const fs::path& base, const Json* relative) {
    const auto file = text_ref(relative);
    if (!file) return;
    const auto payload_held = read_ref(base, *file);
    const Json& payload = *payload_held;
    const Json* functions = member(payload, "functions");
    if (functions == nullptr || !functions->is_object()) return;
    for (const auto& [key, entry] : functions->items()) {
        if (is_metadata_key(key)) continue;
        if (!is_valid_cell_desc(entry)) {
            throw ConfigurationError(
                *file + ": function entry " + repr(key) +
                " is not a valid cell description; expected a cell ref string, a "
                "non-empty list of refs, or an object with 'cells' or "
                "'dots', got " +
                repr(entry));
        }
        if (entry.is_object()) {
            check_bool_flag(entry, "big_op", key, *file);
            check_bool_flag(entry, "script_prefix", key, *file);
        }
    }
}

void validate_math_structures(const fs::path& base, const Json* relative) {
    const auto file = text_ref(relative);
    if (!file) return;
    const auto payload_held = read_ref(base, *file);
    const Json& payload = *payload_held;
    const Json* structures = member(payload, "structures");
    if (structures == nullptr) {
        throw ConfigurationError(*file + ": top level must contain a 'structures' key");
    }
    if (!structures->is_object()) {
        throw ConfigurationError(*file + ": 'structures' must be an object, got " +
                                 kind_name(*structures));
    }
    for (const auto& [category, body] : structures->items()) {
        if (is_metadata_key(category) || body.is_object()) continue;
        throw ConfigurationError(*file + ": category " + repr(category) +
                                 " must be an object, got " + kind_name(body));
    }
}

namespace {

// Every dotted name the structures table defines, nested groups flattened
// as the loader flattens them.
std::set<std::string> structure_names(const Json& structures) {
    std::set<std::string> names;
    std::vector<std::pair<const Json*, std::string>> stack{{&structures, std::string()}};
    while (!stack.empty()) {
        auto [node, prefix] = stack.back();
        stack.pop_back();
        for (const auto& [key, value] : node->items()) {
            if (is_metadata_key(key)) continue;
            std::string name = prefix.empty() ? key : prefix + "." + key;
            if (value.is_object() && !loader::is_cell_object(value)) {
                stack.emplace_back(&value, std::move(name));
            } else {
                names.insert(std::move(name));
            }
        }
    }
    return names;
}

}  // namespace

void require_math_markers(const std::string& file, const Json& structures) {
    namespace markers = math_markers;
    const std::set<std::string> names = structure_names(structures);
    std::vector<std::string> missing;
    for (const std::string_view name : markers::REQUIRED) {
        if (!names.contains(std::string(name))) missing.emplace_back(name);
    }
    // Each accent-mark kind the table declares is written in both forms.
    std::set<std::string> kinds;
    const std::string prefix(markers::ACCENT_MARK_PREFIX);
    for (const std::string& name : names) {
        if (!name.starts_with(prefix)) continue;
        const std::string rest = name.substr(prefix.size());
        kinds.insert(rest.substr(0, rest.find('.')));
    }
    for (const std::string& kind : kinds) {
        for (const std::string_view form :
             {markers::ACCENT_MARK_SINGLE, markers::ACCENT_MARK_DOUBLE}) {
            std::string name = prefix + kind + std::string(form);
            if (!names.contains(name)) missing.push_back(std::move(name));
        }
    }
    if (missing.empty()) return;
    throw ConfigurationError(file + ": missing math structure(s) " +
                             join(quoted_all(sorted(missing)), ", ") +
                             " \u2014 the math backend writes every one of them, and a marker the "
                             "table lacks would silently vanish from the braille");
}

// --- Chinese table warnings ------------------------------------------------------------

const Json* table_ref_or_flat(const Json& tables, const std::string& key) {
    const Json* zh = member(tables, "zh");
    if (zh != nullptr && zh->is_object()) {
        if (const Json* nested = member(*zh, key)) return nested;
    }
    return member(tables, key);
}

void warn_zh_cell_table_entries(const fs::path& base, const Json& tables,
                                const std::string& profile_file, WarningCollector& warnings) {
    (void)profile_file;  // the messages name the table reference instead
    for (const std::string& group : ZH_CELL_TABLE_GROUPS) {
        const auto ref = text_ref(table_ref_or_flat(tables, group));
        if (!ref) continue;
        const auto payload_held = read_ref(base, *ref);
        const Json& payload = *payload_held;
        std::vector<std::string> bad;
        for (const auto& [token, entry] : group_entries(payload, group).items()) {
            if (!is_metadata_key(token) && !is_valid_cell_desc(entry)) bad.push_back(token);
        }
        if (bad.empty()) continue;
        warnings.warn("CONFIG_ZH_TABLE_BAD_ENTRIES",
                      *ref + ": " + std::to_string(bad.size()) + " entry(ies) in group " +
                          repr(group) +
                          " are not valid cell descriptions and were dropped at load (a cell ref "
                          "string, a non-empty list of refs, or an object with 'cells' / "
                          "'dots'): " +
                          repr_list(sorted(bad)),
                      config_source());
    }
}

void warn_unreachable_zh_slot(const Json& tables, const std::string& language,
                              const std::string& profile_file, WarningCollector& warnings) {
    std::vector<std::string> declared;
    for (const std::string& key : ZH_SLOT_KEYS) {
        const Json* ref = table_ref_or_flat(tables, key);
        if (ref != nullptr && ref->is_string()) declared.push_back(key);
    }
    if (declared.empty()) return;
    warnings.warn("CONFIG_UNREACHABLE_LANG_SLOT",
                  profile_file + ": tables.zh declares " +
                      join(quoted_all(sorted(declared)), ", ") +
                      ", but this profile's language is " + repr(language) +
                      " \u2014 the zh data loads into a slot no code path reads. Move it under "
                      "tables." +
                      repr(subtag_of(language)) + " or drop it",
                  config_source());
}

}  // namespace kelvara::core::config
