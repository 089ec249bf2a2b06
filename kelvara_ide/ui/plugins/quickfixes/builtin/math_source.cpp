#include "kelvara_ide/ui/plugins/quickfixes/builtin/math_source.hpp"

#include <memory>
#include <utility>

#include "kelvara_ide/ui/plugins/quickfixes/builtin/every_code.hpp"

namespace kelvara_ide::ui::plugins::quickfixes::builtin {

const std::set<std::string, std::less<>>& MathSourceQuickFix::applicable_codes() const {
    return every_code();
}

std::vector<core::QuickFix> MathSourceQuickFix::quickfixes_for(
    const kelvara::core::Warning& warning) const {
    if (!warning.code.starts_with("MATH_")) return {};
    if (math_source_excluded_codes().contains(warning.code)) return {};
    if (!warning.span) return {};
    return {core::QuickFix{
        .label_key = "quickfix.math.edit_source", .kind = "math_source", .extras = {}}};
}

void register_math_source_provider() {
    core::quickfix_registry().register_provider(std::make_shared<MathSourceQuickFix>());
}

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
