#pragma once
// The studio's settings: one immutable record, its JSON document (written by
// to_dict, read tolerantly by from_dict: a value of the wrong kind takes its
// field's default, a number out of range is clamped, a name outside its set is
// reset, one field at a time), the copy-with-change operations, and the
// settings file in the portable data folder.
//
// Reading has no step per schema version: every version only ever added
// keys, so all of them go through the same key-by-key reading. Unknown keys
// ride along in `extra` and are written back unchanged, and a higher version
// number from a newer build is kept.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/tone_marking.hpp"

namespace kelvara_ide::domain {

inline constexpr std::int64_t SCHEMA_VERSION = 14;
inline constexpr std::size_t MAX_RECENT_FILES = 10;
inline constexpr std::string_view DEFAULT_PROFILE = "cn_ncb";
inline constexpr std::string_view DEFAULT_LANGUAGE = "zh_CN";
inline constexpr std::int64_t DEFAULT_AUTOSAVE_INTERVAL_SEC = 10;
inline constexpr std::int64_t MIN_AUTOSAVE_INTERVAL_SEC = 0;
inline constexpr std::int64_t MAX_AUTOSAVE_INTERVAL_SEC = 300;
inline constexpr std::string_view DEFAULT_STORAGE_DIR = "";
inline constexpr std::int64_t DEFAULT_BRAILLE_LINE_WIDTH = 40;
inline constexpr std::int64_t MIN_BRAILLE_LINE_WIDTH = 8;
inline constexpr std::int64_t MAX_BRAILLE_LINE_WIDTH = 200;
inline constexpr std::int64_t DEFAULT_BRAILLE_PAGE_HEIGHT = 0;
inline constexpr std::int64_t MIN_BRAILLE_PAGE_HEIGHT = 0;
inline constexpr std::int64_t MAX_BRAILLE_PAGE_HEIGHT = 200;
inline constexpr bool DEFAULT_BRAILLE_SHOW_PAGE_NUMBERS = false;
inline constexpr bool DEFAULT_BRAILLE_SHOW_PAGE_BREAK_MARKER = true;
inline constexpr std::array<std::string_view, 4> BRAILLE_PAGE_NUMBER_POSITIONS = {
    "top-right", "top-left", "bottom-right", "bottom-left"};
inline constexpr std::string_view DEFAULT_BRAILLE_PAGE_NUMBER_POSITION = "top-right";
inline constexpr std::int64_t DEFAULT_BRAILLE_PARAGRAPH_INDENT = 2;
inline constexpr std::int64_t MIN_BRAILLE_PARAGRAPH_INDENT = 0;
inline constexpr std::int64_t MAX_BRAILLE_PARAGRAPH_INDENT = 20;
inline constexpr std::array<std::string_view, 2> BRAILLE_MUSIC_SCHEMES = {"single_line",
                                                                          "bar_over_bar"};
inline constexpr std::string_view DEFAULT_BRAILLE_MUSIC_SCHEME = "single_line";

// The braille layout's value rules, one set for every holder of a layout (the
// settings, a project's saved layout, the window's live layout): a count is
// pinned into its range, a name outside its list becomes the default (names
// compare exactly, case included). None of them fails.
std::int64_t clamp_braille_line_width(std::int64_t value) noexcept;
std::int64_t clamp_braille_page_height(std::int64_t value) noexcept;
std::int64_t clamp_braille_paragraph_indent(std::int64_t value) noexcept;
std::string coerce_braille_page_number_position(std::string_view value);
std::string coerce_braille_music_scheme(std::string_view value);

inline constexpr std::string_view DEFAULT_TACTILE_PAGE_PROFILE = "generic";
inline constexpr std::array<std::string_view, 3> THEME_IDS = {"light", "dark", "high_contrast"};
inline constexpr std::string_view DEFAULT_THEME_ID = "light";
inline constexpr bool DEFAULT_FOLLOW_SYSTEM_THEME = true;
inline constexpr bool DEFAULT_AUTO_CHECK_UPDATES = true;
inline constexpr std::int64_t DEFAULT_LAST_CHECK_AT = 0;
// Taken from the engine's own declarations so the two cannot drift.
inline constexpr std::string_view DEFAULT_ZH_ANALYZER_ID =
    kelvara::pipeline::PipelineDefaults::analyzer;
inline constexpr std::string_view DEFAULT_PINYIN_RESOLVER_ID =
    kelvara::pipeline::PipelineDefaults::resolver;
using kelvara_ide::core::DEFAULT_TONE_MARKING;
using kelvara_ide::core::TONE_MARKING_IDS;
inline constexpr bool DEFAULT_LLM_ENABLED = false;
inline constexpr std::string_view DEFAULT_LLM_BASE_URL = "";
inline constexpr std::string_view DEFAULT_LLM_MODEL = "";
inline constexpr std::int64_t DEFAULT_LLM_TIMEOUT_SEC = 30;
inline constexpr std::int64_t MIN_LLM_TIMEOUT_SEC = 5;
inline constexpr std::int64_t MAX_LLM_TIMEOUT_SEC = 600;
inline constexpr double DEFAULT_LLM_TEMPERATURE = 0.2;
inline constexpr double MIN_LLM_TEMPERATURE = 0.0;
inline constexpr double MAX_LLM_TEMPERATURE = 2.0;
inline constexpr std::string_view PORTABLE_PREFS_FILENAME = "preferences.json";
inline constexpr std::string_view DEV_PREFS_FILENAME = ".kelvara_ide_preferences.json";

// The name lists the settings are checked against. Each is asked anew at
// every use; tests hand in their own.
struct PreferenceListings {
    // Braille profile ids a chooser offers.
    std::function<std::vector<std::string>()> profiles;
    // Tactile page profiles the engine ships.
    std::function<std::vector<std::string>()> tactile_profiles;
    // Analyzers and resolvers whose engine is installed now (the reader).
    std::function<std::vector<std::string>()> available_analyzers;
    std::function<std::vector<std::string>()> available_resolvers;
    // Every registered analyzer and resolver (the copy-with-change checks).
    std::function<std::vector<std::string>()> registered_analyzers;
    std::function<std::vector<std::string>()> registered_resolvers;
};

// The engine's and the studio's real lists.
const PreferenceListings& engine_listings();

// One unknown document key and its value as compact JSON text.
struct ExtraEntry {
    std::string key;
    std::string json;
    bool operator==(const ExtraEntry&) const = default;
};

struct Preferences {
    std::int64_t schema_version = SCHEMA_VERSION;
    std::string default_profile{DEFAULT_PROFILE};
    std::vector<std::string> recent_files{};
    std::string language{DEFAULT_LANGUAGE};
    std::int64_t autosave_interval_sec = DEFAULT_AUTOSAVE_INTERVAL_SEC;
    std::string storage_dir{DEFAULT_STORAGE_DIR};
    std::int64_t braille_line_width = DEFAULT_BRAILLE_LINE_WIDTH;
    std::int64_t braille_page_height = DEFAULT_BRAILLE_PAGE_HEIGHT;
    bool braille_show_page_numbers = DEFAULT_BRAILLE_SHOW_PAGE_NUMBERS;
    bool braille_show_page_break_marker = DEFAULT_BRAILLE_SHOW_PAGE_BREAK_MARKER;
    std::string braille_page_number_position{DEFAULT_BRAILLE_PAGE_NUMBER_POSITION};
    std::int64_t braille_paragraph_indent = DEFAULT_BRAILLE_PARAGRAPH_INDENT;
    std::string braille_music_scheme{DEFAULT_BRAILLE_MUSIC_SCHEME};
    std::string tactile_page_profile{DEFAULT_TACTILE_PAGE_PROFILE};
    std::string theme{DEFAULT_THEME_ID};
    bool follow_system_theme = DEFAULT_FOLLOW_SYSTEM_THEME;
    bool auto_check_updates = DEFAULT_AUTO_CHECK_UPDATES;
    std::int64_t last_check_at = DEFAULT_LAST_CHECK_AT;
    std::string zh_analyzer{DEFAULT_ZH_ANALYZER_ID};
    std::string pinyin_resolver{DEFAULT_PINYIN_RESOLVER_ID};
    std::string zh_tone_marking{DEFAULT_TONE_MARKING};
    bool llm_enabled = DEFAULT_LLM_ENABLED;
    std::string llm_base_url{DEFAULT_LLM_BASE_URL};
    std::string llm_model{DEFAULT_LLM_MODEL};
    std::int64_t llm_timeout_sec = DEFAULT_LLM_TIMEOUT_SEC;
    double llm_temperature = DEFAULT_LLM_TEMPERATURE;
    // Keys this build does not know, in document order.
    std::vector<ExtraEntry> extra{};

    bool operator==(const Preferences&) const = default;

    // The settings document: the kept unknown keys first, then the 26 known
    // keys in field order (a known key always carries the field's value).
    kelvara::core::Json to_dict() const;
    // Never fails on a missing key or a value of the wrong kind; a failing
    // listing propagates.
    static Preferences from_dict(const kelvara::core::Json& raw,
                                 const PreferenceListings& listings = engine_listings());

    Preferences with_recent_file(const std::filesystem::path& path) const;
    Preferences with_recent_files_purged(
        const std::function<bool(const std::string&)>& predicate) const;
    Preferences with_default_profile(std::string name) const;
    Preferences with_language(std::string locale) const;
    Preferences with_autosave_interval(std::int64_t seconds) const;
    Preferences with_storage_dir(const std::filesystem::path& directory) const;
    Preferences with_braille_line_width(std::int64_t value) const;
    Preferences with_braille_page_height(std::int64_t value) const;
    Preferences with_braille_show_page_numbers(bool value) const;
    Preferences with_braille_show_page_break_marker(bool value) const;
    Preferences with_braille_paragraph_indent(std::int64_t value) const;
    Preferences with_braille_page_number_position(std::string_view value) const;
    Preferences with_braille_music_scheme(std::string_view value) const;
    Preferences with_tactile_page_profile(
        std::string_view value, const PreferenceListings& listings = engine_listings()) const;
    Preferences with_theme(std::string_view value) const;
    Preferences with_follow_system_theme(bool value) const;
    Preferences with_auto_check_updates(bool value) const;
    Preferences with_last_check_at(std::int64_t epoch_seconds) const;
    Preferences with_zh_analyzer(std::string_view value,
                                 const PreferenceListings& listings = engine_listings()) const;
    Preferences with_pinyin_resolver(std::string_view value,
                                     const PreferenceListings& listings = engine_listings()) const;
    Preferences with_zh_tone_marking(std::string_view value) const;
    Preferences with_llm_enabled(bool value) const;
    Preferences with_llm_base_url(std::string_view value) const;
    Preferences with_llm_model(std::string_view value) const;
    Preferences with_llm_timeout_sec(std::int64_t value) const;
    Preferences with_llm_temperature(double value) const;
};

// The absolute form of a recent-file entry: a leading "~" expanded, made
// absolute against the working directory, links and relative steps resolved.
// A path the platform refuses comes back exactly as given.
std::string normalize_recent_path(const std::string& path);

// The settings document as the file holds it: keys sorted at every level,
// two-space indent, non-ASCII as itself, no final line break.
std::string preferences_file_text(const Preferences& prefs);

// PORTABLE_PREFS_FILENAME in the data folder when packaged, else
// DEV_PREFS_FILENAME there (the working directory). Computed at every call.
std::filesystem::path default_preferences_path();

// The settings at `path` (default location when absent). Never throws: a
// missing file gives the defaults silently; a file that cannot be read, is
// not UTF-8 JSON or is not an object is logged, moved aside as
// "<name>.corrupt" (or ".corrupt.N") so nothing the user wrote is lost by the
// next save, and gives the defaults.
Preferences load_preferences(const std::optional<std::filesystem::path>& path = std::nullopt,
                             const PreferenceListings& listings = engine_listings());

struct SavePreferencesOptions {
    // Merge the recent files of the copy on disk (false keeps a cleared list).
    bool merge_recent_files = true;
};

// Writes `prefs` atomically after merging the recent files and the last
// check time of the copy on disk. Returns false (after a log line) when the
// file system refused the save; the old file then stays as it was.
bool save_preferences(const Preferences& prefs,
                      const std::optional<std::filesystem::path>& path = std::nullopt,
                      const SavePreferencesOptions& options = {});

}  // namespace kelvara_ide::domain
