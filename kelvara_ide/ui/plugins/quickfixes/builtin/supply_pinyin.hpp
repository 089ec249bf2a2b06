#pragma once
// A word without a usable reading: supply one in the pinyin editor.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kelvara_ide/core/quick_fixes.hpp"

namespace kelvara_ide::ui::plugins::quickfixes::builtin {

inline const std::set<std::string, std::less<>>& supply_pinyin_codes() {
    // UNKNOWN_HANZI comes only from frontends added as plug-ins.
    static const std::set<std::string, std::less<>> codes = {
        "MISSING_PINYIN",         "BAD_PINYIN",   "MISSING_INITIAL", "MISSING_FINAL",
        "PINYIN_LENGTH_MISMATCH", "UNKNOWN_HANZI"};
    return codes;
}

class SupplyPinyinQuickFix : public core::QuickFixProvider {
  public:
    const std::set<std::string, std::less<>>& applicable_codes() const override;
    std::vector<core::QuickFix> quickfixes_for(
        const kelvara::core::Warning& warning) const override;
};

// Registers one SupplyPinyinQuickFix in the process-wide registry.
void register_supply_pinyin_provider();

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
