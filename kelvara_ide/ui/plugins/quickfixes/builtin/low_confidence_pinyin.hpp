#pragma once
// A reading predicted with low confidence: pick one of the warning's
// candidate readings (handed on in their order, possibly none) in the pinyin
// editor.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kelvara_ide/core/quick_fixes.hpp"

namespace kelvara_ide::ui::plugins::quickfixes::builtin {

inline const std::set<std::string, std::less<>>& low_confidence_pinyin_codes() {
    static const std::set<std::string, std::less<>> codes = {"LOW_CONFIDENCE_PINYIN"};
    return codes;
}

class LowConfidencePinyinQuickFix : public core::QuickFixProvider {
  public:
    const std::set<std::string, std::less<>>& applicable_codes() const override;
    std::vector<core::QuickFix> quickfixes_for(
        const kelvara::core::Warning& warning) const override;
};

// Registers one LowConfidencePinyinQuickFix in the process-wide registry.
void register_low_confidence_pinyin_provider();

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
