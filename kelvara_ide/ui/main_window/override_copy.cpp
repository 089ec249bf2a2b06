#include "kelvara_ide/ui/main_window/override_copy.hpp"

#include <QUndoStack>

#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"

namespace kelvara_ide::ui::main_window {

std::optional<domain::Override> copy_override_to_session(
    const domain::Override& source, DocumentSession& target,
    const std::optional<domain::Identity>& author) {
    controllers::ProjectController& controller = target.controller();
    for (const domain::Override& existing : controller.overrides()) {
        if (existing.kind == source.kind && existing.surface == source.surface &&
            existing.status == domain::OverrideStatus::active) {
            return std::nullopt;
        }
    }
    domain::Override copy = domain::new_override({.kind = source.kind,
                                                  .payload = source.payload,
                                                  .block_path = {},
                                                  .surface = source.surface,
                                                  .source_span = source.source_span,
                                                  .author = author,
                                                  .note = source.note});
    target.undo_stack().push(new controllers::AddOverrideCommand(&controller, copy));
    return copy;
}

}  // namespace kelvara_ide::ui::main_window
