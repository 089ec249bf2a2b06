#include "kelvara_ide/ui/plugins/quickfixes/builtin/low_confidence_pinyin.hpp"

#include <memory>
#include <utility>

namespace kelvara_ide::ui::plugins::quickfixes::builtin {

const std::set<std::string, std::less<>>& LowConfidencePinyinQuickFix::applicable_codes() const {
    return low_confidence_pinyin_codes();
}

std::vector<core::QuickFix> LowConfidencePinyinQuickFix::quickfixes_for(
    const kelvara::core::Warning& warning) const {
    core::EditorExtras extras;
    extras["pinyin_candidates"] = warning.candidates;
    return {core::QuickFix{
        .label_key = "quickfix.pinyin.pick", .kind = "pinyin", .extras = std::move(extras)}};
}

void register_low_confidence_pinyin_provider() {
    core::quickfix_registry().register_provider(std::make_shared<LowConfidencePinyinQuickFix>());
}

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
