#include "kelvara_ide/ui/plugins/quickfixes/builtin/music_locate.hpp"

#include <memory>
#include <utility>

#include "kelvara_ide/ui/plugins/quickfixes/builtin/every_code.hpp"

namespace kelvara_ide::ui::plugins::quickfixes::builtin {

const std::set<std::string, std::less<>>& MusicLocateQuickFix::applicable_codes() const {
    return every_code();
}

std::vector<core::QuickFix> MusicLocateQuickFix::quickfixes_for(
    const kelvara::core::Warning& warning) const {
    const std::string measure =
        warning.anchor ? warning.anchor->get("measure_number", std::string()) : std::string();
    if (measure.empty()) return {};
    return {
        core::QuickFix{.label_key = "quickfix.music.locate", .kind = "music_locate", .extras = {}}};
}

void register_music_locate_provider() {
    core::quickfix_registry().register_provider(std::make_shared<MusicLocateQuickFix>());
}

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
