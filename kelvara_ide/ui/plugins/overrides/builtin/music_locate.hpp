#pragma once
// The handler of the "music_locate" quick fix: navigation only. A music
// warning names its place by part and measure (a score's elements have no
// source offsets), so the fix moves the IR tree to that measure's row,
// through the host window's MusicLocateHost, and never mints an override.
// It is offered only for a warning whose anchor holds a non-empty
// "measure_number" (an IR row, asked without a warning, is its own place).
// A host without the jump, or a jump that finds no row, ends silently; an
// error the host raises reaches the calling flow.
#include <optional>
#include <string>

#include "kelvara_ide/core/override_handlers.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

class MusicLocateHandler final : public core::OverrideHandler {
  public:
    std::string kind() const override { return "music_locate"; }
    std::string label_key() const override { return "quickfix.music.locate"; }
    bool can_handle(const core::OverridePayload& payload,
                    const std::optional<kelvara::core::Warning>& warning) const override;
    // Always null: the jump is made (when it can be) and nothing is stored.
    core::OverridePtr open_editor(QObject* parent, const core::OverrideContext& ctx) override;
};

// Registers one handler with the process-wide registry.
void register_music_locate_handler();

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
