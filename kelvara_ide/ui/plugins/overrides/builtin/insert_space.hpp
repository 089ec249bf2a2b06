#pragma once
// The "insert_space" handler: asks through the insert-space editor on which
// side of an IR node a word-boundary space goes, and mints the override the
// engine applies on every compile (payload {"position": "before" | "after"}).
// Reached by kind only (can_handle is always false): the IR menu's two
// entries pass their side in the extras under "insert_position", the
// overrides pane passes the override being edited.
#include <optional>
#include <string>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/core/override_handlers.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

class InsertSpaceOverrideHandler final : public core::OverrideHandler {
  public:
    std::string kind() const override { return "insert_space"; }
    std::string label_key() const override { return "override.kind.insert_space.label"; }
    bool can_handle(const core::OverridePayload&,
                    const std::optional<kelvara::core::Warning>&) const override {
        return false;
    }
    // The editor starts on the side the extras name, else the edited
    // override's, else before, with the edited override's note. Absent when
    // the editor is not accepted.
    core::OverridePtr open_editor(QObject* parent, const core::OverrideContext& ctx) override;
};

// Registers one InsertSpaceOverrideHandler with override_registry().
void register_insert_space_handler();

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
