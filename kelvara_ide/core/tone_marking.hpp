#pragma once
// The proofreader's tone-marking choice: its values, the profile feature
// override a value stands for, and whether the choice means anything for a
// profile (only Chinese profiles whose tone strategy reads the zh.tone flag).
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara_ide::core {

inline constexpr std::array<std::string_view, 2> TONE_MARKING_IDS = {"all", "none"};
inline constexpr std::string_view DEFAULT_TONE_MARKING = "all";

// {"zh.tone": false} for exactly "none"; {"zh.tone": true} for anything else,
// so a stale or hand-edited value degrades to the default.
std::map<std::string, bool> features_for(std::string_view choice);

// Whether the choice changes anything for profile `profile_name`: its
// language subtag is "zh" and its zh.tone_strategy (default "basic") is
// "basic". Never throws: any failure to load the profile answers false.
// `root` replaces the engine's package folder (tests).
bool applies_to(const std::string& profile_name,
                const std::optional<std::filesystem::path>& root = std::nullopt) noexcept;

}  // namespace kelvara_ide::core
