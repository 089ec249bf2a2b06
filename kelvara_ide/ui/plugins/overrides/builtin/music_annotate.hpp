#pragma once
// The handler of "music_annotate" overrides: a free-text annotation put into
// a score before one note, as a words direction the music braille renders
// like any other. It is offered on note and chord rows of the IR tree, opens
// the music annotation editor (seeded from the override being edited) and
// mints an override with the payload {"anchor": {...}, "text": ...}; its
// surface is the annotation's first 16 code points. A blank annotation
// stores nothing, as a cancel does.
#include <cstddef>
#include <optional>
#include <string>

#include "kelvara_ide/core/override_handlers.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

// How much of the annotation the override's surface shows, in code points.
inline constexpr std::size_t ANNOTATION_SURFACE_LIMIT = 16;

class MusicAnnotateOverrideHandler final : public core::OverrideHandler {
  public:
    std::string kind() const override { return "music_annotate"; }
    std::string label_key() const override { return "override.kind.music_annotate.label"; }
    // True exactly for a music row of kind "note" or "chord".
    bool can_handle(const core::OverridePayload& payload,
                    const std::optional<kelvara::core::Warning>& warning) const override;
    core::OverridePtr open_editor(QObject* parent, const core::OverrideContext& ctx) override;
};

// Registers one handler with the process-wide registry.
void register_music_annotate_handler();

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
