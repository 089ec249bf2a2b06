#include "kelvara/core/config/helpers.hpp"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "kelvara/core/config/file_read.hpp"
#include "kelvara/core/config/html_entities.hpp"
#include "kelvara/core/dots.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_integer.hpp"
#include "kelvara/core/json_linear.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::core::config {

const std::set<std::string, std::less<>> METADATA_KEYS = {
    "status", "name", "source", "version", "schema", "cell", "reference",
};

bool is_metadata_key(std::string_view key) {
    if (METADATA_KEYS.find(key) != METADATA_KEYS.end()) return true;
    return key.size() > 1 && key.front() == '_';
}

// ---- reading JSON object files ----------------------------------------------

struct JsonReadScope::Cache {
    std::unordered_map<std::string, std::shared_ptr<const Json>> documents;
    // The references of one load lie under the same few folders.
    PlainFolderScope folders;
};

namespace {

thread_local JsonReadScope::Cache* current_cache = nullptr;

// Profile and table files are a few levels deep. A file nested far deeper
// is refused while it is parsed: copying or comparing such a value recurses
// once per level and would overflow the stack long before any loader looked
// at it, and refusing early keeps the parser from building it at all.
constexpr std::size_t kMaxJsonDepth = 512;

Json parse_json_object(const std::filesystem::path& path, std::size_t max_depth = kMaxJsonDepth) {
    const std::string shown = path.string();
    const std::string bytes = read_config_file(path);
    // The files must be plain UTF-8: a byte-order mark (which the JSON
    // library would skip silently) is refused like any other stray byte.
    Json value;
    if (const auto problem = read_json_text(bytes, {.max_depth = max_depth}, value)) {
        if (problem->kind == JsonProblem::Kind::too_deep) {
            throw ConfigurationError(shown + ": JSON nests deeper than " +
                                     std::to_string(max_depth) +
                                     " levels; profile and table files are never this deep");
        }
        throw_for_json_problem(
            *problem, ConfigurationError(shown + ": invalid JSON (" + problem->message() + ")"));
    }
    if (!value.is_object()) {
        throw ConfigurationError(shown + ": top level must be a JSON object, got " +
                                 kind_name(value));
    }
    return value;
}

}  // namespace

JsonReadScope::JsonReadScope() : cache_(new Cache), outer_(current_cache) {
    current_cache = cache_;
}

JsonReadScope::~JsonReadScope() {
    current_cache = outer_;
    delete cache_;
}

Json read_json(const std::filesystem::path& path) {
    if (current_cache == nullptr) return parse_json_object(path);
    return *read_json_shared(path);
}

Json read_json(const std::filesystem::path& path, std::size_t max_depth) {
    return parse_json_object(path, max_depth);
}

std::shared_ptr<const Json> read_json_shared(const std::filesystem::path& path) {
    if (current_cache == nullptr) return std::make_shared<const Json>(parse_json_object(path));
    std::string key = path.lexically_normal().string();
    if (auto found = current_cache->documents.find(key); found != current_cache->documents.end()) {
        return found->second;
    }
    auto value = std::make_shared<const Json>(parse_json_object(path));
    current_cache->documents.emplace(std::move(key), value);
    return value;
}

// ---- dot notation ----------------------------------------------------------------

namespace {

// A dot number as check_dots sees it: any value outside 1..8 stands for
// itself only as "out of range", so one beyond the signed range becomes 0.
std::int64_t dot_number(const Json& element) { return json_int64(element).value_or(0); }

}  // namespace

CellMask to_dots(const Json& value) {
    if (value.is_null()) return {};
    if (!value.is_array()) {
        throw ConfigurationError("braille cell must be a list of dot numbers (1..8), got " +
                                 kind_name(value) + " " + repr(value));
    }
    // The integers before the first element that is not one; core's dot
    // checker judges them, and whichever fault comes first in the list is
    // reported.
    std::vector<std::int64_t> numbers;
    numbers.reserve(value.size());
    const Json* not_integer = nullptr;
    for (const Json& element : value) {
        // Booleans, fractions and texts are refused rather than converted:
        // true would silently become dot 1 and 1.7 dot 1.
        if (!element.is_number_integer()) {
            not_integer = &element;
            break;
        }
        numbers.push_back(dot_number(element));
    }
    const DotCheck check = check_dots(numbers);
    if (const auto fault = check.first_fault()) {
        const Json& element = value[*fault];
        if (fault == check.first_out_of_range) {
            throw ConfigurationError("braille dot " + repr(element) +
                                     " out of range (must be 1..8) in " + repr(value));
        }
        throw ConfigurationError("braille dot " + std::to_string(numbers[*fault]) +
                                 " repeated in " + repr(value));
    }
    if (not_integer != nullptr) {
        throw ConfigurationError("braille dot " + repr(*not_integer) +
                                 " must be an integer (1..8), got " + kind_name(*not_integer) +
                                 " in " + repr(value));
    }
    return CellMask::from_mask(check.mask);
}

bool is_dot_like(const Json& value) { return value.is_number() || value.is_boolean(); }

namespace {

bool all_dot_like(const Json& array) {
    for (const Json& element : array) {
        if (!is_dot_like(element)) return false;
    }
    return true;
}

}  // namespace

std::optional<CellMask> extract_dots(const Json& value) {
    if (value.is_array()) {
        if (value.empty()) return CellMask{};
        if (all_dot_like(value)) return to_dots(value);
        return std::nullopt;
    }
    if (value.is_object()) {
        auto dots = value.find("dots");
        if (dots != value.end() && dots->is_array()) return to_dots(*dots);
    }
    return std::nullopt;
}

DotsTable dots_dict(const Json& payload) {
    DotsTable out;
    if (!payload.is_object()) return out;
    for (const auto& [key, value] : payload.items()) {
        if (is_metadata_key(key)) continue;
        if (auto cell = extract_dots(value)) out.insert_or_assign(key, std::move(*cell));
    }
    return out;
}

// ---- symbols-table keys -------------------------------------------------------------

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "U+" and 4 to 6 hexadecimal digits, nothing else.
bool is_codepoint_literal(std::string_view name) {
    if (name.size() < 6 || name.size() > 8 || name[0] != 'U' || name[1] != '+') return false;
    for (std::size_t i = 2; i < name.size(); ++i) {
        if (!is_hex_digit(name[i])) return false;
    }
    return true;
}

std::string location(std::string_view file) {
    return file.empty() ? std::string() : std::string(file) + ": ";
}

}  // namespace

std::string entity_to_char(std::string_view name, std::string_view file) {
    if (is_codepoint_literal(name)) {
        const unsigned long cp = std::stoul(std::string(name.substr(2)), nullptr, 16);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            throw ConfigurationError(location(file) + "codepoint literal " + repr(name) +
                                     " is not a valid Unicode scalar value");
        }
        return to_utf8(static_cast<char32_t>(cp));
    }
    const auto expansion = html5_entity(name);
    if (!expansion) {
        throw ConfigurationError(location(file) + "unknown HTML5 entity " + repr(name) +
                                 " in symbols table; see https://www.w3.org/TR/xml-entity-names/");
    }
    if (cp_length(*expansion) != 1) {
        throw ConfigurationError(location(file) + "entity " + repr(name) +
                                 " expands to multi-character string " + repr(*expansion) +
                                 "; symbols.json keys must resolve to a single Unicode character");
    }
    return std::string(*expansion);
}

// ---- feature tables ------------------------------------------------------------------

const std::map<std::string, std::string, std::less<>> FEATURE_TYPES = {
    {"graphics.key_heading", "str"},
    {"input.docx.detect_chemistry", "bool"},
    {"input.docx.mathtype_fallback", "str"},
    {"input.markdown.link_addresses", "bool"},
    {"list.blank_after_ordinal", "bool"},
    {"list.ordered_marker", "str"},
    {"list.unordered_marker", "str"},
    {"math.atomic_script_lower_digit", "bool"},
    {"math.number_sign", "bool"},
    {"math.op_spacing", "bool"},
    {"math.simplify_fraction", "bool"},
    {"math.simplify_script", "bool"},
    {"music.accidental_persist_in_measure", "bool"},
    {"music.bar_line_print", "str"},
    {"music.dot_form", "str"},
    {"music.dynamics_form", "str"},
    {"music.expand_repeats", "bool"},
    {"music.in_accord_form", "str"},
    {"music.in_accord_marker", "bool"},
    {"music.layout", "str"},
    {"music.lyrics_form", "str"},
    {"music.measure_numbers", "bool"},
    {"music.measure_separator", "str"},
    {"music.octave_rule", "str"},
    {"music.show_chord_symbols", "bool"},
    {"music.show_clef", "bool"},
    {"music.show_dynamics", "bool"},
    {"music.show_fingering", "bool"},
    {"music.show_key_signature", "bool"},
    {"music.show_lyrics", "bool"},
    {"music.show_ornaments", "bool"},
    {"music.show_string_techniques", "bool"},
    {"music.show_time_signature", "bool"},
    {"music.show_words", "bool"},
    {"music.tuplet_form", "str"},
    {"music.unreadable_score_note", "str"},
    {"music.value_signs", "bool"},
    {"music.volta_style", "str"},
    {"number.sign", "bool"},
    {"zh.tone", "bool"},
    {"zh.tone_omit_neutral", "bool"},
    {"zh.tone_strategy", "str"},
};

const std::map<std::string, std::set<std::string>, std::less<>> FEATURE_VALUE_ENUMS = {
    {"music.octave_rule", {"always", "every_measure", "interval16"}},
};

namespace {

// Calls `visit` with each segment of a dotted name, in order, as views into
// `key`; stops early when `visit` returns false.
template <class Visit>
void for_each_segment(std::string_view key, Visit&& visit) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = key.find('.', start);
        if (dot == std::string_view::npos) {
            visit(key.substr(start));
            return;
        }
        if (!visit(key.substr(start, dot - start))) return;
        start = dot + 1;
    }
}

std::vector<std::string> split_dotted(std::string_view key) {
    std::vector<std::string> parts;
    for_each_segment(key, [&](std::string_view segment) {
        parts.emplace_back(segment);
        return true;
    });
    return parts;
}

}  // namespace

const Json* feature_find(const Json& features, std::string_view key) {
    // Read on every flag query while translating: segments are views into
    // the key and members are found by view, so nothing is allocated.
    const Json* node = &features;
    for_each_segment(key, [&](std::string_view segment) {
        if (!node->is_object()) {
            node = nullptr;
            return false;
        }
        auto member = node->find(segment);
        node = member == node->end() ? nullptr : &*member;
        return node != nullptr;
    });
    return node;
}

Json feature_lookup(const Json& features, std::string_view key, const Json& default_value) {
    const Json* found = feature_find(features, key);
    return found ? *found : default_value;
}

std::optional<FeatureOverrideProblem> feature_override_problem(const Json& features,
                                                               std::string_view key,
                                                               const Json& value) {
    const std::string shown_key = repr(key);
    if (auto known = FEATURE_TYPES.find(key); known != FEATURE_TYPES.end()) {
        const std::string& kinds = known->second;
        const std::string kind = kind_name(value);
        if (value.is_boolean() && kinds != "bool") {
            return FeatureOverrideProblem{"CONFIG_FEATURE_BAD_VALUE",
                                          "flag " + shown_key + " takes " + kinds + ", got bool",
                                          true};
        }
        if (kind != kinds) {
            return FeatureOverrideProblem{
                "CONFIG_FEATURE_BAD_VALUE",
                "flag " + shown_key + " takes " + kinds + ", got " + kind + " " + repr(value),
                true};
        }
        if (auto choices = FEATURE_VALUE_ENUMS.find(key); choices != FEATURE_VALUE_ENUMS.end()) {
            if (!value.is_string() || choices->second.count(value.get<std::string>()) == 0) {
                const std::vector<std::string> sorted(choices->second.begin(),
                                                      choices->second.end());
                return FeatureOverrideProblem{"CONFIG_FEATURE_BAD_VALUE",
                                              "flag " + shown_key + " takes one of " +
                                                  repr_list(sorted) + ", got " + repr(value),
                                              true};
            }
        }
        return std::nullopt;
    }
    const Json* declared = feature_find(features, key);
    if (declared == nullptr) {
        return FeatureOverrideProblem{
            "CONFIG_FEATURE_UNKNOWN_KEY",
            "unknown feature key " + shown_key +
                ": no library reader knows it and the loaded profile does not declare it (typo in "
                "a "
                "dotted name?); the value is written but nothing reads it",
            false};
    }
    if (!declared->is_null() && kind_name(*declared) != kind_name(value)) {
        return FeatureOverrideProblem{"CONFIG_FEATURE_BAD_VALUE",
                                      "flag " + shown_key + " is declared as " +
                                          kind_name(*declared) + " by this profile, got " +
                                          kind_name(value) + " " + repr(value),
                                      true};
    }
    return std::nullopt;
}

namespace {

std::size_t segment_count(std::string_view key) {
    return static_cast<std::size_t>(std::count(key.begin(), key.end(), '.')) + 1;
}

// A key too long to print whole is shown by its start.
std::string shown_override_key(std::string_view key) {
    constexpr std::size_t kShownBytes = 60;
    if (key.size() <= kShownBytes) return repr(key);
    // Cut at the last character boundary within the first kShownBytes, so
    // that no UTF-8 sequence is cut in half.
    std::size_t cut = 0;
    while (cut < key.size()) {
        const std::size_t next = cut + decode_utf8_at(key, cut).length;
        if (next > kShownBytes) break;
        cut = next;
    }
    return repr(std::string(key.substr(0, cut)) + "...");
}

}  // namespace

Json feature_merge(const Json& features, const Json& overrides,
                   const FeatureMergeOptions& options) {
    Json merged = features.is_object() ? features : Json::object();
    if (!overrides.is_object()) return merged;
    for (const auto& [key, value] : overrides.items()) {
        if (value.is_structured() || value.is_binary() || value.is_discarded()) {
            throw ConfigurationError(
                "feature override " + repr(key) +
                ": a feature flag is a scalar (str / int / float / bool / None), got " +
                kind_name(value) +
                ". A dotted key already addresses a nested flag \xE2\x80\x94 write " +
                repr(key + ".<flag>") + " for each one instead of handing over a container");
        }
        if (const std::size_t segments = segment_count(key); segments > MAX_FEATURE_KEY_SEGMENTS) {
            throw ConfigurationError(
                "feature override " + shown_override_key(key) + ": a dotted name has at most " +
                std::to_string(MAX_FEATURE_KEY_SEGMENTS) + " segments, got " +
                std::to_string(segments) + "; feature names are a few segments deep (\"zh.tone\")");
        }
        if (auto problem = feature_override_problem(features, key, value)) {
            if (options.warnings != nullptr) {
                WarningDetails details;
                details.surface = key;
                details.source = "config";
                options.warnings->warn(problem->code,
                                       std::string("feature override ") +
                                           (problem->reject ? "rejected" : "written anyway") +
                                           ": " + problem->reason,
                                       std::move(details));
            }
            if (problem->reject) continue;
        }
        const std::vector<std::string> segments = split_dotted(key);
        Json* node = &merged;
        std::string path;
        for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
            path += (i == 0 ? "" : ".") + segments[i];
            auto member = node->find(segments[i]);
            if (member == node->end() || member->is_null()) {
                (*node)[segments[i]] = Json::object();
                node = &(*node)[segments[i]];
            } else if (member->is_object()) {
                node = &*member;
            } else {
                throw ConfigurationError("feature override " + repr(key) + ": " + repr(path) +
                                         " is a " + kind_name(*member) +
                                         ", not a group of features");
            }
        }
        (*node)[segments.back()] = value;
    }
    return merged;
}

}  // namespace kelvara::core::config
