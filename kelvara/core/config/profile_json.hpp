#pragma once
// A profile's JSON values reached as JSON: the walk of its feature table and
// its raw music records. Apart from profile.hpp, which every braille backend
// includes, so that only the code that reads those values (tools, the
// validator, the tests, the music handlers that read a record) sees a JSON
// type; the backends read the typed features instead.
#include <string_view>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::core::config {

// The value the dotted key addresses in the profile's feature table
// ("zh.tone"; a bare name is a top-level flag); nullptr when not set. A
// stored null is returned. A walk of the JSON table, for tools and tests;
// the backends read typed_features().
const Json* profile_feature(const BrailleProfile& profile, std::string_view key);
// The same value copied, or `fallback` when not set.
Json profile_feature(const BrailleProfile& profile, std::string_view key, Json fallback);

// The raw record of a music topic's section (music group read first);
// nullptr when missing.
const Json* profile_music_section(const BrailleProfile& profile, std::string_view topic,
                                  std::string_view section);

}  // namespace kelvara::core::config
