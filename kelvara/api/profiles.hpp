#pragma once
// Braille profiles for a program built against the engine: the names it can
// load and the loaded, fully resolved profile. How a profile file is read and
// its tables resolved stays inside the engine. The profile record is only
// declared here (its tables hold JSON values); a caller that reads it
// includes kelvara/core/config/profile.hpp.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/config/fwd.hpp"

namespace kelvara::api::profiles {

// Loads profile `name` (without ".json") from the shipped profiles, or from
// `root`'s profiles/ folder (its tables resolving against `root`) when given.
// Throws ConfigurationError for a bad name or a malformed profile or table,
// FileNotFoundError for a name that is not there.
KELVARA_API std::shared_ptr<const core::config::BrailleProfile> load_profile(
    std::string_view name, const std::optional<std::filesystem::path>& root = std::nullopt);

// The names load_profile finds under the same root, sorted by code point.
KELVARA_API std::vector<std::string> list_profiles(
    const std::optional<std::filesystem::path>& root = std::nullopt);

}  // namespace kelvara::api::profiles
