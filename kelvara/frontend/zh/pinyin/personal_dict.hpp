#pragma once
// The personal pinyin dictionary pass: the readings the user pinned (surface
// to reading, words of two or more characters) override whatever the
// resolver read, and the low-confidence warnings about the words they pin
// are retracted. Runs inside annotate after the resolver's output is checked.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kelvara/frontend/zh/tokens.hpp"

namespace kelvara::core {
class WarningCollector;
}

namespace kelvara::frontend::zh {

// The `user_pinyin_dict` option's type.
using PersonalPinyinDict = std::map<std::string, std::string>;

// Replaces, in place, each token of two or more characters whose whole
// surface is a key and whose reading differs from the value by a copy with
// that reading and no confidence. Returns the surfaces that now carry their
// pinned reading: those replaced and those the resolver already read as
// pinned. The token objects are rebuilt, never edited field by field.
std::set<std::string, std::less<>> apply_user_dict(std::vector<ChineseToken>& tokens,
                                                   const PersonalPinyinDict& user_dict);

// Removes from `warnings` every LOW_CONFIDENCE_PINYIN warning whose surface
// is one of `pinned`; every other warning stays, in order. Returns how many
// went.
std::size_t suppress_low_confidence(core::WarningCollector& warnings,
                                    const std::set<std::string, std::less<>>& pinned);

}  // namespace kelvara::frontend::zh
