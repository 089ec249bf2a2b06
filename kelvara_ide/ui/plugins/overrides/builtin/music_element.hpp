#pragma once
// The handler of "music_element" overrides: one note of a score corrected
// (step, octave, duration, accidental, dots, fingering) through the music
// element editor. It is offered on note and chord rows of the IR tree and
// mints an override whose payload names the note by its music anchor and
// holds the change set: {"anchor": {...}, "changes": {field: value}}. The
// overrides engine edits a copy of the score tree with it on every compile.
//
// A re-edit never loses an earlier change: the editor measures the fields
// against the note as the score writes it, before any override, which the
// handler reads by parsing the score block afresh with the host window's
// pipeline (the row's element already carries the corrections). The earlier
// change set seeds the fields, so the new set holds every change still
// standing, and a re-edit that sets every field back to the score's value
// gives nothing to store. Without a host pipeline (or when the note is not
// found afresh) the editor measures against the values shown and the new
// set is the earlier one updated by what differs.
//
// The surface is the score's step and octave run together ("C4", "?" for an
// unpitched note), read from the note before any override.
#include <optional>
#include <string>

#include "kelvara_ide/core/override_handlers.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

class MusicElementOverrideHandler final : public core::OverrideHandler {
  public:
    std::string kind() const override { return "music_element"; }
    std::string label_key() const override { return "override.kind.music_element.label"; }
    // True exactly for a music row of kind "note" or "chord".
    bool can_handle(const core::OverridePayload& payload,
                    const std::optional<kelvara::core::Warning>& warning) const override;
    // Null when the payload is no note, on cancel, and when nothing differs
    // from the score.
    core::OverridePtr open_editor(QObject* parent, const core::OverrideContext& ctx) override;
};

// Registers one handler with the process-wide registry.
void register_music_element_handler();

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
