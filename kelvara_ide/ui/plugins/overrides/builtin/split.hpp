#pragma once
// The "split" handler: cuts one Word of at least two characters (code
// points) into pieces at the gaps the proofreader ticks in the split editor;
// payload {"split_offsets": [k, ...]}, k the number of characters before the
// cut. When the dictionary box is ticked the payload also carries the pieces
// under "add_to_dictionary", an instruction the override flow takes out and
// commits to the personal dictionary before the override is stored.
#include <optional>
#include <string>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/core/override_handlers.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

class SplitOverrideHandler final : public core::OverrideHandler {
  public:
    std::string kind() const override { return "split"; }
    std::string label_key() const override { return "override.kind.split.label"; }
    // A Word of two characters or more; the warning is not looked at.
    bool can_handle(const core::OverridePayload& payload,
                    const std::optional<kelvara::core::Warning>& warning) const override;
    // Seeds the editor from the edited override (its integer offsets, its
    // note). Absent when the editor is not accepted or nothing is ticked.
    core::OverridePtr open_editor(QObject* parent, const core::OverrideContext& ctx) override;
};

// Registers one SplitOverrideHandler with override_registry().
void register_split_handler();

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
