#include "kelvara/core/config/helpers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "kelvara/core/config/html_entities.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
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
    std::unordered_map<std::string, Json> documents;
};

namespace {

thread_local JsonReadScope::Cache* current_cache = nullptr;

// Reads the whole file; errno-style failure text on error, nullopt on success.
std::optional<std::string> read_bytes(const std::filesystem::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            return std::string(std::strerror(saved));
        }
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return std::nullopt;
}

// Line and column (both from 1, columns in code points) of a byte offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, cp_length(text.substr(line_start, offset - line_start)) + 1};
}

// Byte offset of the first byte that breaks UTF-8, or npos.
std::size_t first_invalid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > bytes.size() || !is_valid_utf8(bytes.substr(i, len))) return i;
        i += len;
    }
    return std::string_view::npos;
}

// Profile and table files are a few levels deep. A file nested far deeper
// is refused on reading: copying or comparing such a value recurses once per
// level and would overflow the stack long before any loader looked at it.
constexpr std::size_t kMaxJsonDepth = 512;

// True when some value of `root` lies more than kMaxJsonDepth levels down.
// Iterative, so the check itself cannot overflow.
bool nests_too_deep(const Json& root) {
    std::vector<std::pair<const Json*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth > kMaxJsonDepth) return true;
        for (const Json& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

Json parse_json_object(const std::filesystem::path& path) {
    const std::string shown = path.string();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        throw ConfigurationError(shown + ": file not found");
    }
    std::string bytes;
    if (auto failure = read_bytes(path, bytes)) {
        if (*failure == std::strerror(ENOENT)) throw ConfigurationError(shown + ": file not found");
        throw ConfigurationError(shown + ": unreadable (" + *failure + ")");
    }
    // The JSON library would skip a byte-order mark silently; the files must
    // be plain UTF-8, so it is refused like any other stray byte.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        throw ConfigurationError(shown +
                                 ": invalid JSON (unexpected UTF-8 byte-order mark at line 1, "
                                 "column 1; save the file as UTF-8 without a byte-order mark)");
    }
    if (const std::size_t bad = is_valid_utf8(bytes) ? std::string_view::npos : first_invalid_utf8(bytes);
        bad != std::string_view::npos) {
        const auto [line, column] = line_column(bytes, bad);
        throw ConfigurationError(shown + ": invalid JSON (bytes that are not UTF-8 at line " +
                                 std::to_string(line) + ", column " + std::to_string(column) + ")");
    }
    Json value;
    try {
        value = Json::parse(bytes);
    } catch (const nlohmann::json::parse_error& error) {
        std::string what = error.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (auto tag_end = what.find("] "); what.rfind("[json.exception.", 0) == 0 && tag_end != std::string::npos) {
            what.erase(0, tag_end + 2);
        }
        throw ConfigurationError(shown + ": invalid JSON (" + what + ")");
    }
    if (!value.is_object()) {
        throw ConfigurationError(shown + ": top level must be a JSON object, got " + kind_name(value));
    }
    if (nests_too_deep(value)) {
        throw ConfigurationError(shown + ": JSON nests deeper than " + std::to_string(kMaxJsonDepth) +
                                 " levels; profile and table files are never this deep");
    }
    return value;
}

}  // namespace

JsonReadScope::JsonReadScope() : cache_(new Cache), outer_(current_cache) { current_cache = cache_; }

JsonReadScope::~JsonReadScope() {
    current_cache = outer_;
    delete cache_;
}

Json read_json(const std::filesystem::path& path) {
    if (current_cache == nullptr) return parse_json_object(path);
    const std::string key = path.lexically_normal().string();
    if (auto found = current_cache->documents.find(key); found != current_cache->documents.end()) {
        return found->second;
    }
    Json value = parse_json_object(path);
    current_cache->documents.emplace(key, value);
    return value;
}

// ---- dot notation ----------------------------------------------------------------

DotTuple to_dots(const Json& value) {
    if (value.is_null()) return {};
    if (!value.is_array()) {
        throw ConfigurationError("braille cell must be a list of dot numbers (1..8), got " +
                                 kind_name(value) + " " + repr(value));
    }
    DotTuple cell;
    cell.reserve(value.size());
    bool seen[9] = {};
    for (const Json& element : value) {
        // Booleans, fractions and texts are refused rather than converted:
        // true would silently become dot 1 and 1.7 dot 1.
        if (!element.is_number_integer()) {
            throw ConfigurationError("braille dot " + repr(element) + " must be an integer (1..8), got " +
                                     kind_name(element) + " in " + repr(value));
        }
        const bool in_range = element.is_number_unsigned()
                                  ? element.get<std::uint64_t>() >= 1 && element.get<std::uint64_t>() <= 8
                                  : element.get<std::int64_t>() >= 1 && element.get<std::int64_t>() <= 8;
        if (!in_range) {
            throw ConfigurationError("braille dot " + repr(element) + " out of range (must be 1..8) in " +
                                     repr(value));
        }
        const int dot = element.get<int>();
        if (seen[dot]) {
            throw ConfigurationError("braille dot " + std::to_string(dot) + " repeated in " + repr(value));
        }
        seen[dot] = true;
        cell.push_back(dot);
    }
    return cell;
}

namespace {

// A value that could only be meant as a dot number (so it goes to to_dots,
// which accepts integers and refuses the rest loudly).
bool is_dot_like(const Json& value) { return value.is_number() || value.is_boolean(); }

bool all_dot_like(const Json& array) {
    for (const Json& element : array) {
        if (!is_dot_like(element)) return false;
    }
    return true;
}

}  // namespace

std::optional<DotTuple> extract_dots(const Json& value) {
    if (value.is_array()) {
        if (value.empty()) return DotTuple{};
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
        throw ConfigurationError(location(file) + "entity " + repr(name) + " expands to multi-character string " +
                                 repr(*expansion) +
                                 "; symbols.json keys must resolve to a single Unicode character");
    }
    return std::string(*expansion);
}

// ---- feature tables ------------------------------------------------------------------

const std::map<std::string, std::string, std::less<>> FEATURE_TYPES = {
    {"input.docx.detect_chemistry", "bool"},
    {"input.docx.mathtype_fallback", "str"},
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
    {"music.lyrics_form", "str"},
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

std::vector<std::string> split_dotted(std::string_view key) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = key.find('.', start);
        if (dot == std::string_view::npos) {
            parts.emplace_back(key.substr(start));
            return parts;
        }
        parts.emplace_back(key.substr(start, dot - start));
        start = dot + 1;
    }
}

}  // namespace

const Json* feature_find(const Json& features, std::string_view key) {
    const Json* node = &features;
    for (const std::string& segment : split_dotted(key)) {
        if (!node->is_object()) return nullptr;
        auto member = node->find(segment);
        if (member == node->end()) return nullptr;
        node = &*member;
    }
    return node;
}

Json feature_lookup(const Json& features, std::string_view key, const Json& default_value) {
    const Json* found = feature_find(features, key);
    return found ? *found : default_value;
}

std::optional<FeatureOverrideProblem> feature_override_problem(const Json& features, std::string_view key,
                                                               const Json& value) {
    const std::string shown_key = repr(key);
    if (auto known = FEATURE_TYPES.find(key); known != FEATURE_TYPES.end()) {
        const std::string& kinds = known->second;
        const std::string kind = kind_name(value);
        if (value.is_boolean() && kinds != "bool") {
            return FeatureOverrideProblem{"CONFIG_FEATURE_BAD_VALUE",
                                          "flag " + shown_key + " takes " + kinds + ", got bool", true};
        }
        if (kind != kinds) {
            return FeatureOverrideProblem{
                "CONFIG_FEATURE_BAD_VALUE",
                "flag " + shown_key + " takes " + kinds + ", got " + kind + " " + repr(value), true};
        }
        if (auto choices = FEATURE_VALUE_ENUMS.find(key); choices != FEATURE_VALUE_ENUMS.end()) {
            if (!value.is_string() || choices->second.count(value.get<std::string>()) == 0) {
                const std::vector<std::string> sorted(choices->second.begin(), choices->second.end());
                return FeatureOverrideProblem{"CONFIG_FEATURE_BAD_VALUE",
                                              "flag " + shown_key + " takes one of " + repr_list(sorted) +
                                                  ", got " + repr(value),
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
                ": no library reader knows it and the loaded profile does not declare it (typo in a "
                "dotted name?); the value is written but nothing reads it",
            false};
    }
    if (!declared->is_null() && kind_name(*declared) != kind_name(value)) {
        return FeatureOverrideProblem{"CONFIG_FEATURE_BAD_VALUE",
                                      "flag " + shown_key + " is declared as " + kind_name(*declared) +
                                          " by this profile, got " + kind_name(value) + " " + repr(value),
                                      true};
    }
    return std::nullopt;
}

Json feature_merge(const Json& features, const Json& overrides, const FeatureMergeOptions& options) {
    Json merged = features.is_object() ? features : Json::object();
    if (!overrides.is_object()) return merged;
    for (const auto& [key, value] : overrides.items()) {
        if (value.is_structured() || value.is_binary() || value.is_discarded()) {
            throw ConfigurationError("feature override " + repr(key) +
                                     ": a feature flag is a scalar (str / int / float / bool / None), got " +
                                     kind_name(value) +
                                     ". A dotted key already addresses a nested flag \xE2\x80\x94 write " +
                                     repr(key + ".<flag>") +
                                     " for each one instead of handing over a container");
        }
        if (auto problem = feature_override_problem(features, key, value)) {
            if (options.warnings != nullptr) {
                WarningDetails details;
                details.surface = key;
                details.source = "config";
                options.warnings->warn(problem->code,
                                       std::string("feature override ") +
                                           (problem->reject ? "rejected" : "written anyway") + ": " +
                                           problem->reason,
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
                throw ConfigurationError("feature override " + repr(key) + ": " + repr(path) + " is a " +
                                         kind_name(*member) + ", not a group of features");
            }
        }
        (*node)[segments.back()] = value;
    }
    return merged;
}

}  // namespace kelvara::core::config
