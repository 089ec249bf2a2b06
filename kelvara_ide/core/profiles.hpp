#pragma once
// The braille profiles the studio offers in its choosers, and the mapping of
// the two profile ids that were renamed in an earlier release. Every reader
// of a stored profile id passes it through migrate_profile_id first.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara_ide::core {

// Old profile id -> current id; exactly cn_default and cn_tongyong.
extern const std::map<std::string, std::string, std::less<>> LEGACY_PROFILE_IDS;

// The current id for `id`: the mapped value for an old id, else `id` itself
// (exact comparison, no trimming or case folding).
std::string migrate_profile_id(const std::string& id);

// The shipped profiles that may be offered, ascending by code point, without
// the old ids (a stale copy of an old profile file is only an alias).
// `root` replaces the engine's package folder (tests); a missing profiles
// folder lists as empty; other failures of the engine's listing propagate.
std::vector<std::string> list_builtin_profiles(
    const std::optional<std::filesystem::path>& root = std::nullopt);

// What every profile chooser shows: list_builtin_profiles.
std::vector<std::string> list_profiles(
    const std::optional<std::filesystem::path>& root = std::nullopt);

// The language subtag ("ja", "zh") a text is plainly written in by its
// script, else nullopt. Kana are written only in Japanese, and Japanese prose
// spells a large share of its words in them, where a Chinese text that
// quotes Japanese examples holds few; a text of many Han letters and next to
// no kana is Chinese. A short text, a mix between or Latin alone says
// nothing.
std::optional<std::string> language_by_script(std::string_view utf8);

// The profile a text of language `subtag` is read with: `preferred` when it
// is of that language, else the first of `offered` that is; nullopt when
// none is. A profile that does not load is passed over.
std::optional<std::string> profile_for_language(const std::string& subtag,
                                                const std::string& preferred,
                                                const std::vector<std::string>& offered);

}  // namespace kelvara_ide::core
