#include "kelvara_ide/ui/plugins/quickfixes/builtin/ignore_any.hpp"

#include <memory>
#include <utility>

#include "kelvara_ide/ui/plugins/quickfixes/builtin/every_code.hpp"

namespace kelvara_ide::ui::plugins::quickfixes::builtin {

const std::set<std::string, std::less<>>& IgnoreAnyQuickFix::applicable_codes() const {
    return every_code();
}

std::vector<core::QuickFix> IgnoreAnyQuickFix::quickfixes_for(
    const kelvara::core::Warning& warning) const {
    static_cast<void>(warning);
    return {core::QuickFix{
        .label_key = "quickfix.ignore_warning", .kind = "ignore_warning", .extras = {}}};
}

void register_ignore_any_provider() {
    core::quickfix_registry().register_provider(std::make_shared<IgnoreAnyQuickFix>());
}

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
