#pragma once
// A warning raised inside a score (its anchor names a measure, whatever the
// code): move the IR tree to that measure. Creates no override.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kelvara_ide/core/quick_fixes.hpp"

namespace kelvara_ide::ui::plugins::quickfixes::builtin {

class MusicLocateQuickFix : public core::QuickFixProvider {
  public:
    const std::set<std::string, std::less<>>& applicable_codes() const override;
    std::vector<core::QuickFix> quickfixes_for(
        const kelvara::core::Warning& warning) const override;
};

// Registers one MusicLocateQuickFix in the process-wide registry.
void register_music_locate_provider();

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
