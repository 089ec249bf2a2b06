#pragma once
// The handler of "math_source" overrides: one formula's source replaced, an
// inline formula or a display formula block, without touching the document's
// text. It opens the formula editor (with the host window's braille preview
// and assistant, when it has them) seeded from the override being edited,
// else from the formula's own LaTeX, and mints an override with the payload
// {"new_source": "latex", "new_surface": <the formula as typed>}; the engine
// re-parses it on every compile. The override's surface is the formula as the
// caller saw it, never the new text; for a display formula offered with an
// empty surface it is the block's own text, by which the engine finds the
// block again (an empty one would leave the override unapplied). An empty
// formula stores nothing.
#include <optional>
#include <string>

#include "kelvara_ide/core/override_handlers.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

class MathSourceOverrideHandler final : public core::OverrideHandler {
  public:
    std::string kind() const override { return "math_source"; }
    std::string label_key() const override { return "override.kind.math_source.label"; }
    // True exactly for an inline formula or a display formula block.
    bool can_handle(const core::OverridePayload& payload,
                    const std::optional<kelvara::core::Warning>& warning) const override;
    core::OverridePtr open_editor(QObject* parent, const core::OverrideContext& ctx) override;
};

// Registers one handler with the process-wide registry.
void register_math_source_handler();

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
