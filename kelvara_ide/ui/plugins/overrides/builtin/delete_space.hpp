#pragma once
// The "delete_space" handler: deleting a word-boundary Space of the IR is a
// direct gesture with nothing to confirm, so no dialog opens. The override
// is anchored on the Space itself and records the surfaces of the tokens
// either side of it ("left", "right"), by which the engine finds the same
// gap again after an edit has moved it (the Space's own surface is empty and
// names nothing). Reached by kind only: can_handle is always false, so no
// lookup by payload offers it.
#include <optional>
#include <string>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/core/override_handlers.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

class DeleteSpaceOverrideHandler final : public core::OverrideHandler {
  public:
    std::string kind() const override { return "delete_space"; }
    std::string label_key() const override { return "override.kind.delete_space.label"; }
    bool can_handle(const core::OverridePayload&,
                    const std::optional<kelvara::core::Warning>&) const override {
        return false;
    }
    // "left" and "right" come from the context's extras; where the extras
    // lack one, an override being edited keeps its own (the overrides pane
    // passes no extras), else it is empty text. Shows nothing.
    core::OverridePtr open_editor(QObject* parent, const core::OverrideContext& ctx) override;
};

// Registers one DeleteSpaceOverrideHandler with override_registry().
void register_delete_space_handler();

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
