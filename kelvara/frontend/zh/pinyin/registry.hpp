#pragma once
// The process-wide registry of pinyin resolvers (subsystem "pinyin"), with
// the five built-in names registered from one table on first use: auto,
// null, g2pm, g2pw, pypinyin. Anyone may register more at any time.
#include <string_view>

#include "kelvara/core/registry.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"

namespace kelvara::frontend::zh {

inline constexpr std::string_view RESOLVER_SUBSYSTEM = "pinyin";

core::Registry<PinyinResolver>& resolver_registry();

}  // namespace kelvara::frontend::zh
