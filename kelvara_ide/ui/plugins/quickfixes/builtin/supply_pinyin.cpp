#include "kelvara_ide/ui/plugins/quickfixes/builtin/supply_pinyin.hpp"

#include <memory>
#include <utility>

namespace kelvara_ide::ui::plugins::quickfixes::builtin {

const std::set<std::string, std::less<>>& SupplyPinyinQuickFix::applicable_codes() const {
    return supply_pinyin_codes();
}

std::vector<core::QuickFix> SupplyPinyinQuickFix::quickfixes_for(
    const kelvara::core::Warning& warning) const {
    static_cast<void>(warning);
    return {core::QuickFix{.label_key = "quickfix.pinyin.supply", .kind = "pinyin", .extras = {}}};
}

void register_supply_pinyin_provider() {
    core::quickfix_registry().register_provider(std::make_shared<SupplyPinyinQuickFix>());
}

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
