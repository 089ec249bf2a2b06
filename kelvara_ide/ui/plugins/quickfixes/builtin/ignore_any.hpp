#pragma once
// Every warning can be ignored; registered last, so this is the last
// built-in entry of every warning's menu and no menu is empty.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kelvara_ide/core/quick_fixes.hpp"

namespace kelvara_ide::ui::plugins::quickfixes::builtin {

class IgnoreAnyQuickFix : public core::QuickFixProvider {
  public:
    const std::set<std::string, std::less<>>& applicable_codes() const override;
    std::vector<core::QuickFix> quickfixes_for(
        const kelvara::core::Warning& warning) const override;
};

// Registers one IgnoreAnyQuickFix in the process-wide registry.
void register_ignore_any_provider();

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
