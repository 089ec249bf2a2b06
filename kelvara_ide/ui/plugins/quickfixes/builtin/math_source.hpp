#pragma once
// A formula warning: rewrite the formula's source. Matched by the "MATH_"
// prefix so that new formula codes need no list; left out for a missing
// adapter (nothing to edit), a display formula that failed to parse (no
// inline node left to anchor to) and a warning without a span (it cannot
// anchor the override).
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kelvara_ide/core/quick_fixes.hpp"

namespace kelvara_ide::ui::plugins::quickfixes::builtin {

inline const std::set<std::string, std::less<>>& math_source_excluded_codes() {
    static const std::set<std::string, std::less<>> codes = {"MATH_ADAPTER_MISSING",
                                                             "MATH_BLOCK_PARSE_FAILED"};
    return codes;
}

class MathSourceQuickFix : public core::QuickFixProvider {
  public:
    const std::set<std::string, std::less<>>& applicable_codes() const override;
    std::vector<core::QuickFix> quickfixes_for(
        const kelvara::core::Warning& warning) const override;
};

// Registers one MathSourceQuickFix in the process-wide registry.
void register_math_source_provider();

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
