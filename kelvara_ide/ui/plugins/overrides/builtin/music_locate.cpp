#include "kelvara_ide/ui/plugins/overrides/builtin/music_locate.hpp"

#include <memory>

#include "kelvara_ide/ui/features/editor_host.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

namespace {

std::string anchor_entry(const std::optional<kelvara::core::Warning>& warning,
                         std::string_view key) {
    if (!warning || !warning->anchor) return {};
    return warning->anchor->get(key, std::string());
}

}  // namespace

bool MusicLocateHandler::can_handle(const core::OverridePayload&,
                                    const std::optional<kelvara::core::Warning>& warning) const {
    return !anchor_entry(warning, "measure_number").empty();
}

core::OverridePtr MusicLocateHandler::open_editor(QObject* parent,
                                                  const core::OverrideContext& ctx) {
    const std::string measure = anchor_entry(ctx.warning, "measure_number");
    if (measure.empty()) return nullptr;
    if (auto* host = features::find_host<features::MusicLocateHost>(parent)) {
        // The host reports the outcome itself; nothing is kept either way.
        host->locate_music_measure(anchor_entry(ctx.warning, "part_id"), measure);
    }
    return nullptr;
}

void register_music_locate_handler() {
    core::override_registry().register_handler(std::make_shared<MusicLocateHandler>());
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
