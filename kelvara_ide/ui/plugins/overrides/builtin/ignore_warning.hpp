#pragma once
// The "ignore_warning" handler: ignoring a warning is a one-step commit, so
// no dialog opens. The override records the warning's code, surface and (when
// it has one) span; it changes nothing in the IR, but as an override it is
// listed, undone, redone and saved like any other, and the warnings pane
// hides the matching warnings while it is active. Offered for every request
// that carries a warning.
#include <optional>
#include <string>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/core/override_handlers.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

class IgnoreWarningHandler final : public core::OverrideHandler {
  public:
    std::string kind() const override { return "ignore_warning"; }
    std::string label_key() const override { return "override.kind.ignore_warning.label"; }
    bool can_handle(const core::OverridePayload&,
                    const std::optional<kelvara::core::Warning>& warning) const override {
        return warning.has_value();
    }
    // Absent without a warning. The override's surface is the context's, or
    // the warning's when the context has none.
    core::OverridePtr open_editor(QObject* parent, const core::OverrideContext& ctx) override;
};

// Registers one IgnoreWarningHandler with override_registry().
void register_ignore_warning_handler();

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
