#include "kelvara_ide/domain/preferences.hpp"

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "kelvara/api/zh.hpp"
#include "kelvara/backend/tactile/profile.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/atomic_file.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/json_integer.hpp"
#include "kelvara/core/json_text.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara_ide/core/corrupt_sidecar.hpp"
#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/core/profiles.hpp"
#include "kelvara_ide/core/user_paths.hpp"

namespace kelvara_ide::domain {
namespace fs = std::filesystem;
using kelvara::core::Json;

namespace {

Q_LOGGING_CATEGORY(preferences_log, "kelvara_ide.domain.preferences")

void log_warning(const std::string& message) {
    qCWarning(preferences_log).noquote() << QString::fromStdString(message);
}

// A settings file is a few kilobytes, but the members of a newer build it
// carries along can make it grow: the cap only keeps a file that is no
// settings file at all out of memory, and no save writes a file over it.
constexpr std::size_t MAX_PREFS_FILE_BYTES = std::size_t{64} * 1024u * 1024u;
constexpr int MAX_PREFS_JSON_DEPTH = 64;

const Json* member(const Json& raw, std::string_view key) {
    auto it = raw.find(key);
    return it == raw.end() ? nullptr : &*it;
}

// A JSON integer (never a boolean or a real), saturated to 64 bits signed.
std::optional<std::int64_t> as_integer(const Json* value) {
    if (value == nullptr) return std::nullopt;
    return kelvara::core::json_int64_saturated(*value);
}

std::int64_t coerce_int(const Json* value, std::int64_t fallback) {
    return as_integer(value).value_or(fallback);
}

std::string coerce_str(const Json* value, std::string_view fallback) {
    if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty()) {
        return value->get<std::string>();
    }
    return std::string(fallback);
}

std::string coerce_str_allow_empty(const Json* value, std::string_view fallback) {
    if (value != nullptr && value->is_string()) return value->get<std::string>();
    return std::string(fallback);
}

// Removes the 29 white-space code points at both ends.
std::string trim(std::string_view text) {
    return std::string(kelvara::core::strip_white_space(text));
}

bool coerce_bool(const Json* value, bool fallback) {
    if (value == nullptr) return fallback;
    if (value->is_boolean()) return value->get<bool>();
    if (auto i = as_integer(value)) return *i != 0;
    if (value->is_string()) {
        // Only ASCII letters can fold to the four accepted words.
        const std::string t =
            kelvara::core::ascii_lowered(trim(value->get_ref<const std::string&>()));
        return t == "yes" || t == "true" || t == "1" || t == "on";
    }
    return fallback;
}

std::optional<double> coerce_float(const Json* value) {
    if (value == nullptr || value->is_boolean() || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Upper bound first, then lower: a NaN ends at the upper bound.
template <typename T>
T clamp_hi_first(T value, T lo, T hi) {
    T capped = value < hi ? value : hi;
    return capped > lo ? capped : lo;
}

template <std::size_t N>
std::string member_of(const Json* value, const std::array<std::string_view, N>& allowed,
                      std::string_view fallback) {
    if (value != nullptr && value->is_string()) {
        const auto& s = value->get_ref<const std::string&>();
        if (std::find(allowed.begin(), allowed.end(), s) != allowed.end()) return s;
    }
    return std::string(fallback);
}

template <std::size_t N>
std::string member_of(std::string_view value, const std::array<std::string_view, N>& allowed,
                      std::string_view fallback) {
    return std::string(
        std::find(allowed.begin(), allowed.end(), value) != allowed.end() ? value : fallback);
}

bool listed(const std::function<std::vector<std::string>()>& list, std::string_view name) {
    if (!list) return false;
    auto names = list();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string listed_or(const Json* value, const std::function<std::vector<std::string>()>& list,
                      std::string_view fallback) {
    if (value != nullptr && value->is_string() &&
        listed(list, value->get_ref<const std::string&>())) {
        return value->get<std::string>();
    }
    return std::string(fallback);
}

std::string listed_or(std::string_view value, const std::function<std::vector<std::string>()>& list,
                      std::string_view fallback) {
    return std::string(listed(list, value) ? value : fallback);
}

constexpr std::string_view KNOWN_KEYS[] = {"schema_version",
                                           "default_profile",
                                           "recent_files",
                                           "language",
                                           "autosave_interval_sec",
                                           "storage_dir",
                                           "braille_line_width",
                                           "braille_page_height",
                                           "braille_show_page_numbers",
                                           "braille_show_page_break_marker",
                                           "braille_page_number_position",
                                           "braille_paragraph_indent",
                                           "braille_music_scheme",
                                           "tactile_page_profile",
                                           "theme",
                                           "follow_system_theme",
                                           "auto_check_updates",
                                           "last_check_at",
                                           "zh_analyzer",
                                           "pinyin_resolver",
                                           "zh_tone_marking",
                                           "llm_enabled",
                                           "llm_base_url",
                                           "llm_model",
                                           "llm_timeout_sec",
                                           "llm_temperature"};

bool is_known_key(std::string_view key) {
    return std::find(std::begin(KNOWN_KEYS), std::end(KNOWN_KEYS), key) != std::end(KNOWN_KEYS);
}

// Whole seconds toward zero, at least 0; a number with no integer value
// (infinite, not a number, beyond 64 bits) takes the default alone.
std::int64_t read_last_check_at(const Json* value) {
    if (value == nullptr || value->is_boolean() || !value->is_number())
        return DEFAULT_LAST_CHECK_AT;
    if (auto i = as_integer(value)) return std::max<std::int64_t>(0, *i);
    double d = std::trunc(value->get<double>());
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return DEFAULT_LAST_CHECK_AT;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(d));
}

// Parses settings text; nullopt with the reason when it is not UTF-8 JSON.
std::optional<Json> parse_settings(const std::string& bytes, std::string& reason) {
    // A settings document is a few levels deep. A deeper one is refused while
    // it is parsed: keeping its unknown keys would copy and print the value
    // once per level of recursion and overflow the stack.
    Json value;
    if (const auto problem =
            kelvara::core::read_json_text(bytes, {.max_depth = MAX_PREFS_JSON_DEPTH}, value)) {
        reason = problem->message();
        return std::nullopt;
    }
    return value;
}

// Keeps an unreadable settings file as a ".corrupt" sidecar, so that the
// next save does not silently destroy what the user had.
void move_aside(const fs::path& path) {
    try {
        const fs::path kept = kelvara_ide::core::move_aside_as_corrupt(path);
        log_warning("kept unreadable preferences as " + kept.string());
    } catch (const kelvara::core::OSError& e) {
        log_warning("could not keep unreadable preferences " + path.string() + ": " + e.message());
    }
}

struct Accumulative {
    std::vector<std::string> recent_files;
    std::int64_t last_check_at = 0;
};

std::optional<Accumulative> read_accumulative_from_disk(const fs::path& path) {
    std::string bytes;
    try {
        bytes = kelvara::core::read_regular_file(path, MAX_PREFS_FILE_BYTES);
    } catch (const kelvara::core::Error&) {
        return std::nullopt;
    }
    std::string reason;
    auto doc = parse_settings(bytes, reason);
    if (!doc || !doc->is_object()) return std::nullopt;
    Accumulative out;
    if (const Json* recent = member(*doc, "recent_files");
        recent != nullptr && recent->is_array()) {
        for (const auto& item : *recent) {
            if (item.is_string()) out.recent_files.push_back(item.get<std::string>());
        }
    }
    out.last_check_at = as_integer(member(*doc, "last_check_at")).value_or(0);
    return out;
}

Preferences merge_accumulative_fields(const Preferences& prefs, const fs::path& path,
                                      bool merge_recent) {
    auto disk = read_accumulative_from_disk(path);
    if (!disk) return prefs;
    Preferences out = prefs;
    out.last_check_at = std::max(prefs.last_check_at, disk->last_check_at);
    if (!merge_recent) return out;
    for (const auto& entry : disk->recent_files) {
        if (std::find(out.recent_files.begin(), out.recent_files.end(), entry) ==
            out.recent_files.end()) {
            out.recent_files.push_back(entry);
        }
    }
    if (out.recent_files.size() > MAX_RECENT_FILES) out.recent_files.resize(MAX_RECENT_FILES);
    return out;
}

// A text member as it is; anything else as the empty text, which no list of
// names holds.
std::string_view text_or_empty(const Json* value) {
    if (value != nullptr && value->is_string()) return value->get_ref<const std::string&>();
    return {};
}

}  // namespace

std::int64_t clamp_braille_line_width(std::int64_t value) noexcept {
    return clamp_hi_first(value, MIN_BRAILLE_LINE_WIDTH, MAX_BRAILLE_LINE_WIDTH);
}

std::int64_t clamp_braille_page_height(std::int64_t value) noexcept {
    return clamp_hi_first(value, MIN_BRAILLE_PAGE_HEIGHT, MAX_BRAILLE_PAGE_HEIGHT);
}

std::int64_t clamp_braille_paragraph_indent(std::int64_t value) noexcept {
    return clamp_hi_first(value, MIN_BRAILLE_PARAGRAPH_INDENT, MAX_BRAILLE_PARAGRAPH_INDENT);
}

std::string coerce_braille_page_number_position(std::string_view value) {
    return member_of(value, BRAILLE_PAGE_NUMBER_POSITIONS, DEFAULT_BRAILLE_PAGE_NUMBER_POSITION);
}

std::string coerce_braille_music_scheme(std::string_view value) {
    return member_of(value, BRAILLE_MUSIC_SCHEMES, DEFAULT_BRAILLE_MUSIC_SCHEME);
}

const PreferenceListings& engine_listings() {
    static const PreferenceListings listings{
        .profiles = [] { return kelvara_ide::core::list_profiles(); },
        .tactile_profiles = [] { return kelvara::backend::tactile::list_tactile_profiles(); },
        .available_analyzers = [] { return kelvara::api::zh::available_analyzers(); },
        .available_resolvers = [] { return kelvara::api::zh::available_resolvers(); },
        .registered_analyzers = [] { return kelvara::api::zh::list_analyzers(); },
        .registered_resolvers = [] { return kelvara::api::zh::list_resolvers(); },
    };
    return listings;
}

std::string normalize_recent_path(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return path;
    const std::string expanded = kelvara_ide::core::expand_user(path);
    // A "~" path whose home folder is unknown stays as written.
    if (path[0] == '~' && (path.size() == 1 || path[1] == '/') && expanded == path) return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(expanded), ec);
    if (ec) return path;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) return path;
    return resolved.string();
}

Json Preferences::to_dict() const {
    Json doc = Json::object();
    for (const auto& e : extra) {
        if (!is_known_key(e.key)) {
            doc[e.key] =
                kelvara::core::parse_json_text(e.json, {.max_depth = MAX_PREFS_JSON_DEPTH});
        }
    }
    doc["schema_version"] = schema_version;
    doc["default_profile"] = default_profile;
    doc["recent_files"] = recent_files;
    doc["language"] = language;
    doc["autosave_interval_sec"] = autosave_interval_sec;
    doc["storage_dir"] = storage_dir;
    doc["braille_line_width"] = braille_line_width;
    doc["braille_page_height"] = braille_page_height;
    doc["braille_show_page_numbers"] = braille_show_page_numbers;
    doc["braille_show_page_break_marker"] = braille_show_page_break_marker;
    doc["braille_page_number_position"] = braille_page_number_position;
    doc["braille_paragraph_indent"] = braille_paragraph_indent;
    doc["braille_music_scheme"] = braille_music_scheme;
    doc["tactile_page_profile"] = tactile_page_profile;
    doc["theme"] = theme;
    doc["follow_system_theme"] = follow_system_theme;
    doc["auto_check_updates"] = auto_check_updates;
    doc["last_check_at"] = last_check_at;
    doc["zh_analyzer"] = zh_analyzer;
    doc["pinyin_resolver"] = pinyin_resolver;
    doc["zh_tone_marking"] = zh_tone_marking;
    doc["llm_enabled"] = llm_enabled;
    doc["llm_base_url"] = llm_base_url;
    doc["llm_model"] = llm_model;
    doc["llm_timeout_sec"] = llm_timeout_sec;
    doc["llm_temperature"] = llm_temperature;
    return doc;
}

Preferences Preferences::from_dict(const Json& raw, const PreferenceListings& listings) {
    Preferences p;
    if (!raw.is_object()) return p;
    p.schema_version =
        std::max(coerce_int(member(raw, "schema_version"), SCHEMA_VERSION), SCHEMA_VERSION);
    for (const auto& [key, value] : raw.items()) {
        if (!is_known_key(key)) p.extra.push_back({key, value.dump()});
    }
    std::string profile = kelvara_ide::core::migrate_profile_id(
        coerce_str(member(raw, "default_profile"), DEFAULT_PROFILE));
    p.default_profile = listed(listings.profiles, profile) ? profile : std::string(DEFAULT_PROFILE);
    p.language = coerce_str(member(raw, "language"), DEFAULT_LANGUAGE);
    if (const Json* recent = member(raw, "recent_files"); recent != nullptr && recent->is_array()) {
        for (const auto& item : *recent) {
            if (!item.is_string() || item.get_ref<const std::string&>().empty()) continue;
            std::string entry = normalize_recent_path(item.get<std::string>());
            if (std::find(p.recent_files.begin(), p.recent_files.end(), entry) !=
                p.recent_files.end())
                continue;
            p.recent_files.push_back(std::move(entry));
            if (p.recent_files.size() == MAX_RECENT_FILES) break;
        }
    }
    const std::int64_t autosave =
        coerce_int(member(raw, "autosave_interval_sec"), DEFAULT_AUTOSAVE_INTERVAL_SEC);
    p.autosave_interval_sec =
        clamp_hi_first(autosave, MIN_AUTOSAVE_INTERVAL_SEC, MAX_AUTOSAVE_INTERVAL_SEC);
    if (autosave != p.autosave_interval_sec) {
        // Pinned into its range, which below it means off: said, not silent.
        log_warning("autosave_interval_sec " + std::to_string(autosave) + " is outside " +
                    std::to_string(MIN_AUTOSAVE_INTERVAL_SEC) + ".." +
                    std::to_string(MAX_AUTOSAVE_INTERVAL_SEC) + "; read as " +
                    std::to_string(p.autosave_interval_sec) +
                    (p.autosave_interval_sec == 0 ? " (autosave off)" : " seconds"));
    }
    p.storage_dir = coerce_str_allow_empty(member(raw, "storage_dir"), DEFAULT_STORAGE_DIR);
    p.braille_line_width = clamp_braille_line_width(
        coerce_int(member(raw, "braille_line_width"), DEFAULT_BRAILLE_LINE_WIDTH));
    p.braille_page_height = clamp_braille_page_height(
        coerce_int(member(raw, "braille_page_height"), DEFAULT_BRAILLE_PAGE_HEIGHT));
    p.braille_show_page_numbers =
        coerce_bool(member(raw, "braille_show_page_numbers"), DEFAULT_BRAILLE_SHOW_PAGE_NUMBERS);
    p.braille_show_page_break_marker = coerce_bool(member(raw, "braille_show_page_break_marker"),
                                                   DEFAULT_BRAILLE_SHOW_PAGE_BREAK_MARKER);
    p.braille_page_number_position = coerce_braille_page_number_position(
        text_or_empty(member(raw, "braille_page_number_position")));
    p.braille_music_scheme =
        coerce_braille_music_scheme(text_or_empty(member(raw, "braille_music_scheme")));
    p.tactile_page_profile = listed_or(member(raw, "tactile_page_profile"),
                                       listings.tactile_profiles, DEFAULT_TACTILE_PAGE_PROFILE);
    p.braille_paragraph_indent = clamp_braille_paragraph_indent(
        coerce_int(member(raw, "braille_paragraph_indent"), DEFAULT_BRAILLE_PARAGRAPH_INDENT));
    p.theme = member_of(member(raw, "theme"), THEME_IDS, DEFAULT_THEME_ID);
    p.follow_system_theme =
        coerce_bool(member(raw, "follow_system_theme"), DEFAULT_FOLLOW_SYSTEM_THEME);
    p.auto_check_updates =
        coerce_bool(member(raw, "auto_check_updates"), DEFAULT_AUTO_CHECK_UPDATES);
    p.last_check_at = read_last_check_at(member(raw, "last_check_at"));
    p.zh_analyzer =
        listed_or(member(raw, "zh_analyzer"), listings.available_analyzers, DEFAULT_ZH_ANALYZER_ID);
    p.pinyin_resolver = listed_or(member(raw, "pinyin_resolver"), listings.available_resolvers,
                                  DEFAULT_PINYIN_RESOLVER_ID);
    p.zh_tone_marking =
        member_of(member(raw, "zh_tone_marking"), TONE_MARKING_IDS, DEFAULT_TONE_MARKING);
    p.llm_enabled = coerce_bool(member(raw, "llm_enabled"), DEFAULT_LLM_ENABLED);
    p.llm_base_url = coerce_str_allow_empty(member(raw, "llm_base_url"), DEFAULT_LLM_BASE_URL);
    p.llm_model = coerce_str_allow_empty(member(raw, "llm_model"), DEFAULT_LLM_MODEL);
    p.llm_timeout_sec =
        clamp_hi_first(coerce_int(member(raw, "llm_timeout_sec"), DEFAULT_LLM_TIMEOUT_SEC),
                       MIN_LLM_TIMEOUT_SEC, MAX_LLM_TIMEOUT_SEC);
    double temperature =
        coerce_float(member(raw, "llm_temperature")).value_or(DEFAULT_LLM_TEMPERATURE);
    if (!std::isfinite(temperature)) temperature = DEFAULT_LLM_TEMPERATURE;
    p.llm_temperature = clamp_hi_first(temperature, MIN_LLM_TEMPERATURE, MAX_LLM_TEMPERATURE);
    return p;
}

Preferences Preferences::with_recent_file(const fs::path& path) const {
    Preferences p = *this;
    std::string entry = normalize_recent_path(path.string());
    p.recent_files.clear();
    p.recent_files.push_back(entry);
    for (const auto& e : recent_files) {
        if (e != entry) p.recent_files.push_back(e);
    }
    if (p.recent_files.size() > MAX_RECENT_FILES) p.recent_files.resize(MAX_RECENT_FILES);
    return p;
}

Preferences Preferences::with_recent_files_purged(
    const std::function<bool(const std::string&)>& predicate) const {
    std::vector<std::string> kept;
    for (const auto& e : recent_files) {
        if (!predicate(e)) kept.push_back(e);
    }
    Preferences p = *this;
    p.recent_files = std::move(kept);
    return p;
}

#define KELVARA_WITH(Name, Field, Type, Expr)         \
    Preferences Preferences::Name(Type value) const { \
        Preferences p = *this;                        \
        p.Field = Expr;                               \
        return p;                                     \
    }

KELVARA_WITH(with_default_profile, default_profile, std::string, std::move(value))
KELVARA_WITH(with_language, language, std::string, std::move(value))
KELVARA_WITH(with_autosave_interval, autosave_interval_sec, std::int64_t,
             clamp_hi_first(value, MIN_AUTOSAVE_INTERVAL_SEC, MAX_AUTOSAVE_INTERVAL_SEC))
KELVARA_WITH(with_storage_dir, storage_dir, const fs::path&, value.string())
KELVARA_WITH(with_braille_line_width, braille_line_width, std::int64_t,
             clamp_braille_line_width(value))
KELVARA_WITH(with_braille_page_height, braille_page_height, std::int64_t,
             clamp_braille_page_height(value))
KELVARA_WITH(with_braille_show_page_numbers, braille_show_page_numbers, bool, value)
KELVARA_WITH(with_braille_show_page_break_marker, braille_show_page_break_marker, bool, value)
KELVARA_WITH(with_braille_paragraph_indent, braille_paragraph_indent, std::int64_t,
             clamp_braille_paragraph_indent(value))
KELVARA_WITH(with_braille_page_number_position, braille_page_number_position, std::string_view,
             coerce_braille_page_number_position(value))
KELVARA_WITH(with_braille_music_scheme, braille_music_scheme, std::string_view,
             coerce_braille_music_scheme(value))
KELVARA_WITH(with_theme, theme, std::string_view, member_of(value, THEME_IDS, DEFAULT_THEME_ID))
KELVARA_WITH(with_follow_system_theme, follow_system_theme, bool, value)
KELVARA_WITH(with_auto_check_updates, auto_check_updates, bool, value)
KELVARA_WITH(with_last_check_at, last_check_at, std::int64_t, std::max<std::int64_t>(0, value))
KELVARA_WITH(with_zh_tone_marking, zh_tone_marking, std::string_view,
             member_of(value, TONE_MARKING_IDS, DEFAULT_TONE_MARKING))
KELVARA_WITH(with_llm_enabled, llm_enabled, bool, value)
KELVARA_WITH(with_llm_base_url, llm_base_url, std::string_view, trim(value))
KELVARA_WITH(with_llm_model, llm_model, std::string_view, trim(value))
KELVARA_WITH(with_llm_timeout_sec, llm_timeout_sec, std::int64_t,
             clamp_hi_first(value, MIN_LLM_TIMEOUT_SEC, MAX_LLM_TIMEOUT_SEC))
KELVARA_WITH(with_llm_temperature, llm_temperature, double,
             clamp_hi_first(value, MIN_LLM_TEMPERATURE, MAX_LLM_TEMPERATURE))
#undef KELVARA_WITH

Preferences Preferences::with_tactile_page_profile(std::string_view value,
                                                   const PreferenceListings& listings) const {
    Preferences p = *this;
    p.tactile_page_profile =
        listed_or(value, listings.tactile_profiles, DEFAULT_TACTILE_PAGE_PROFILE);
    return p;
}

Preferences Preferences::with_zh_analyzer(std::string_view value,
                                          const PreferenceListings& listings) const {
    Preferences p = *this;
    p.zh_analyzer = listed_or(value, listings.registered_analyzers, DEFAULT_ZH_ANALYZER_ID);
    return p;
}

Preferences Preferences::with_pinyin_resolver(std::string_view value,
                                              const PreferenceListings& listings) const {
    Preferences p = *this;
    p.pinyin_resolver = listed_or(value, listings.registered_resolvers, DEFAULT_PINYIN_RESOLVER_ID);
    return p;
}

std::string preferences_file_text(const Preferences& prefs) {
    // nlohmann::json keeps object keys in a std::map: sorted by byte, which
    // for UTF-8 is code-point order, at every level.
    nlohmann::json sorted = prefs.to_dict();
    return sorted.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

fs::path default_preferences_path() {
    return kelvara_ide::core::portable_dir() / std::string(kelvara_ide::core::is_frozen()
                                                               ? PORTABLE_PREFS_FILENAME
                                                               : DEV_PREFS_FILENAME);
}

Preferences load_preferences(const std::optional<fs::path>& path,
                             const PreferenceListings& listings) {
    fs::path target;
    try {
        target = path ? *path : default_preferences_path();
    } catch (const fs::filesystem_error& e) {
        log_warning(std::string("failed to load preferences: ") + e.what());
        return {};
    }
    std::string bytes;
    try {
        bytes = kelvara::core::read_regular_file(target, MAX_PREFS_FILE_BYTES);
    } catch (const kelvara::core::FileNotFoundError&) {
        return {};
    } catch (const kelvara::core::Error& e) {
        log_warning("failed to load preferences " + target.string() + ": " + e.what());
        move_aside(target);
        return {};
    }
    std::string reason;
    auto doc = parse_settings(bytes, reason);
    if (!doc) {
        log_warning("failed to load preferences " + target.string() + ": " + reason);
        move_aside(target);
        return {};
    }
    if (!doc->is_object()) {
        log_warning("preferences " + target.string() + " not a dict; using defaults");
        move_aside(target);
        return {};
    }
    try {
        return Preferences::from_dict(*doc, listings);
    } catch (const kelvara::core::ProgrammingError&) {
        throw;
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::exception& e) {
        // A listing that failed says nothing about the file: it stays.
        log_warning("failed to parse preferences " + target.string() + ": " + e.what());
        return {};
    }
}

bool save_preferences(const Preferences& prefs, const std::optional<fs::path>& path,
                      const SavePreferencesOptions& options) {
    fs::path target;
    try {
        target = path ? *path : default_preferences_path();
    } catch (const fs::filesystem_error& e) {
        log_warning(std::string("failed to save preferences: ") + e.what());
        return false;
    }
    Preferences merged = merge_accumulative_fields(prefs, target, options.merge_recent_files);
    try {
        const std::string text = preferences_file_text(merged);
        if (text.size() > MAX_PREFS_FILE_BYTES) {
            // The next start would not read it back: the old file stays.
            log_warning("failed to save preferences " + target.string() + ": the settings would " +
                        "take " + std::to_string(text.size()) + " bytes, over the " +
                        std::to_string(MAX_PREFS_FILE_BYTES) + "-byte limit");
            return false;
        }
        kelvara::core::write_text_atomic(target, text,
                                         {.prefix = ".prefs-", .suffix = ".json.tmp"});
    } catch (const kelvara::core::OSError& e) {
        log_warning("failed to save preferences " + target.string() + ": " + e.what());
        return false;
    }
    return true;
}

}  // namespace kelvara_ide::domain
