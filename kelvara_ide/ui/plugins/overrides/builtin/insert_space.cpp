#include "kelvara_ide/ui/plugins/overrides/builtin/insert_space.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/dialogs/insert_space_editor.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/minted.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

using dialogs::SpacePosition;
using kelvara::core::Json;

namespace {

std::optional<SpacePosition> position_in(const Json& map, const char* key) {
    if (!map.is_object()) return std::nullopt;
    const auto found = map.find(key);
    if (found == map.end() || !found->is_string()) return std::nullopt;
    return dialogs::space_position_from_text(found->get_ref<const std::string&>());
}

}  // namespace

core::OverridePtr InsertSpaceOverrideHandler::open_editor(QObject* parent,
                                                          const core::OverrideContext& ctx) {
    SpacePosition side = SpacePosition::before;
    std::string note;
    if (ctx.existing_override) {
        // Only a stored "after" moves the start; anything else leaves before.
        if (position_in(ctx.existing_override->payload, "position") == SpacePosition::after) {
            side = SpacePosition::after;
        }
        note = ctx.existing_override->note;
    }
    // The side the menu entry implies wins over the stored one.
    if (ctx.extras) {
        if (const auto found = ctx.extras->find("insert_position");
            found != ctx.extras->end() && found->second.is_string()) {
            if (const auto asked = dialogs::space_position_from_text(
                    found->second.get_ref<const std::string&>())) {
                side = *asked;
            }
        }
    }
    const QPointer<dialogs::InsertSpaceEditorDialog> dialog = new dialogs::InsertSpaceEditorDialog(
        {.surface = ctx.surface, .initial_position = side, .note = note},
        qobject_cast<QWidget*>(parent));
    // A dialog closed away under the run (its window went) answers nothing.
    if (dialogs::run_modal(dialog) != QDialog::Accepted || !dialog) return nullptr;
    Json payload = Json::object();
    payload["position"] = std::string(dialogs::to_string(dialog->result_position()));
    return mint_override(
        ctx, {.kind = kind(), .payload = std::move(payload), .note = dialog->result_note()});
}

void register_insert_space_handler() {
    core::override_registry().register_handler(std::make_shared<InsertSpaceOverrideHandler>());
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
