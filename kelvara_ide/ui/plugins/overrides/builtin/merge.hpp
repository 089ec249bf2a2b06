#pragma once
// The "merge" handler: folds a run of consecutive inline children of one
// block (words and the word-boundary Spaces between them) back into one
// Word, confirmed in the merge editor with an optional reading. Payload
// {"count": children replaced, Spaces included, "merged_surface",
// "merged_pinyin" when a reading was given}; when the dictionary box is
// ticked it also carries the editor's pieces under "add_to_dictionary", an
// instruction the override flow takes out and commits before storing the
// override. Reached by kind only (can_handle is always false): the IR pane's
// merge action passes the run's length in the extras under "merge_count",
// the overrides pane passes the override being edited.
#include <optional>
#include <string>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/core/override_handlers.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

class MergeOverrideHandler final : public core::OverrideHandler {
  public:
    std::string kind() const override { return "merge"; }
    std::string label_key() const override { return "override.kind.merge.label"; }
    bool can_handle(const core::OverridePayload&,
                    const std::optional<kelvara::core::Warning>&) const override {
        return false;
    }
    // The count is the edited override's integer "count", else the extras'
    // integer "merge_count", and never below 2. The range itself is the
    // engine's to check on every compile. Absent when not accepted.
    core::OverridePtr open_editor(QObject* parent, const core::OverrideContext& ctx) override;
};

// Registers one MergeOverrideHandler with override_registry().
void register_merge_handler();

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
