#pragma once
// Braille profiles for a program built against the engine: the names it can
// load and what a program reads of a loaded, fully resolved profile. How a
// profile file is read and its tables resolved, and the profile record
// itself, stay inside the engine.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"

namespace kelvara::api::profiles {

// The Chinese tone features of a profile (its zh.* features).
struct ZhToneFeatures {
    bool tone = true;
    bool tone_omit_neutral = true;
    // The tone strategy's name.
    std::string tone_strategy;
    // Whether the stored strategy is a text at all (when it is not, the
    // profile's translation refuses it).
    bool tone_strategy_is_text = true;
};

// A loaded profile as a program sees it.
struct ProfileView {
    std::string name;
    // The profile's language tag, and its primary subtag ("zh", "ja"),
    // which names the language frontend.
    std::string language;
    std::string language_subtag;
    ZhToneFeatures zh;
};

// Loads profile `name` (without ".json") from the shipped profiles, or from
// `root`'s profiles/ folder (its tables resolving against `root`) when given.
// Throws ConfigurationError for a bad name or a malformed profile or table,
// FileNotFoundError for a name that is not there.
KELVARA_API ProfileView load_profile(
    std::string_view name, const std::optional<std::filesystem::path>& root = std::nullopt);

// The names load_profile finds under the same root, sorted by code point.
KELVARA_API std::vector<std::string> list_profiles(
    const std::optional<std::filesystem::path>& root = std::nullopt);

}  // namespace kelvara::api::profiles
