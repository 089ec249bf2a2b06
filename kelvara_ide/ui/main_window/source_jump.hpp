#pragma once
// Jumps into a braille tab's source pane: a warning or an IR row sends the
// keyboard to its text there, the caret at the text's start and the text
// painted, so that a screen reader reads the line once.
//
// Each tab answers for its own source pane only, so a flow that jumps asks
// the tab (SourceJumpTarget, which DocumentSession implements) and never the
// pane in front of the window. The jump runs on the next turn of the event
// loop: a focus move inside an activation slot can be undone by the
// toolkit's own handling of the event that follows.
//
// GUI thread only.
#include <functional>

#include "kelvara/core/span.hpp"

namespace kelvara_ide::ui::panes::builtin {
class SourcePane;
}  // namespace kelvara_ide::ui::panes::builtin

namespace kelvara_ide::ui::main_window {

// How a scheduled jump ended.
enum class SourceJumpOutcome {
    // The pane has the focus, its caret at the span's start with nothing
    // selected, the span painted.
    landed,
    // The source changed since the span was computed and no longer holds
    // it; nothing is selected.
    stale,
};

// Told once, on the turn the jump runs; never when the pane went first.
using SourceJumpDone = std::function<void(SourceJumpOutcome)>;

class SourceJumpTarget {
  public:
    virtual ~SourceJumpTarget() = default;

    // Schedules, for the next turn of the event loop, moving the focus to
    // this tab's source pane and its caret to `shown` (display-text
    // offsets), then tells `done` how it went. False, with nothing scheduled,
    // without a source pane or when it is read-only.
    virtual bool focus_source_at_span(const kelvara::core::Span& shown, SourceJumpDone done) = 0;

  protected:
    SourceJumpTarget() = default;
    SourceJumpTarget(const SourceJumpTarget&) = default;
    SourceJumpTarget& operator=(const SourceJumpTarget&) = default;
};

// The jump itself on `pane`, for whoever holds one (a session, a test's
// stand-in for a tab). A pane destroyed before the next turn ends the jump
// unheard.
bool schedule_source_jump(panes::builtin::SourcePane* pane, const kelvara::core::Span& shown,
                          SourceJumpDone done);

}  // namespace kelvara_ide::ui::main_window
