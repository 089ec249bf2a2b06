#pragma once
// Keyboard focus between the focus islands of the main window.
//
//  - Ctrl+1 .. Ctrl+5 focus the first to fifth pane of the active tab in the
//    tab's own focus order, braille and graphic tabs alike.
//  - F6 and Shift+F6 toggle between two stops: the toolbar's profile
//    chooser and the pane the user left with the last F6. From inside any
//    pane they jump to the chooser; from anywhere else back to that pane
//    (the active tab's first pane when none was left that way).
//  - After the window is first shown, focus lands in the active tab's first
//    pane one event-loop tick later, once the toolkit's own pick is done.
//
// F6EventFilter sits on the application object and catches F6 / Shift+F6
// before a widget can take them (a splitter switches its own panes with
// F6, an open combo pop-up swallows keys); it calls back into the window.
//
// A missing target (no tab, no such pane, no chooser) leaves focus where it
// was, silently. GUI thread only.
#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QEvent;
class QWidget;

namespace kelvara_ide::ui::main_window {

class WindowContext;

// The braille tab's panes in Ctrl+1..5 order. The operations below take the
// order from the active tab instead, so graphic tabs are served alike.
inline constexpr std::array<std::string_view, 5> FOCUS_SHORTCUT_PANE_IDS = {
    "source", "ir", "braille", "warnings", "overrides"};
inline constexpr std::array<std::string_view, 5> F6_CYCLE_PANE_IDS = FOCUS_SHORTCUT_PANE_IDS;
inline constexpr std::string_view F6_DEFAULT_PANE_ID = "source";

class FocusFlow {
  public:
    explicit FocusFlow(WindowContext& ctx);

    // Focuses the pane at `index` (from 0) of the active tab's focus order.
    void focus_pane_slot(int index);
    // Focuses the active tab's pane `pane_id`.
    void focus_pane(const std::string& pane_id);
    // F6 and Shift+F6: with two stops, next and previous are the same.
    void focus_next_region();
    void focus_prev_region();
    void cycle_region();
    // The active tab's pane holding `focused` (the pane's content or any
    // widget inside its labelled wrapper), else absent.
    std::optional<std::string> find_focused_pane_id(const QWidget* focused) const;
    // The first call schedules apply_initial_focus on the next tick.
    void schedule_initial_focus_if_needed();
    // Focuses the active tab's first pane.
    void apply_initial_focus();

    // The pane left by the last F6; never cleared.
    const std::optional<std::string>& last_focused_pane_id() const noexcept {
        return last_focused_pane_id_;
    }
    void set_last_focused_pane_id(std::optional<std::string> pane_id) {
        last_focused_pane_id_ = std::move(pane_id);
    }

  private:
    WindowContext& ctx_;
    bool initial_focus_applied_ = false;
    std::optional<std::string> last_focused_pane_id_;
};

class F6EventFilter : public QObject {
    Q_OBJECT

  public:
    // `next` and `previous` are the window's region slots.
    F6EventFilter(QWidget& window, std::function<void()> next, std::function<void()> previous);

    // True (consumed) only for F6 or Shift+F6 pressed while the window is
    // the active window.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> window_;
    std::function<void()> next_;
    std::function<void()> previous_;
};

}  // namespace kelvara_ide::ui::main_window
