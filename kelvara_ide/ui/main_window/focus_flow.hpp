#pragma once
// Keyboard focus between the window's regions: the first focus of a new
// tab, the Ctrl+1..N pane shortcuts, and the F6 region filter.
//
// F6EventFilter sits on the application object. F6 and Shift+F6 toggle the
// focus between the main toolbar and the pane of the active tab that last
// held the focus (the tab's first focus pane until one has), wherever the
// focus is in the window. Keys of other windows pass untouched.
//
// GUI thread only.
#include <QObject>
#include <QPointer>
#include <cstddef>

class QEvent;
class QMainWindow;
class QWidget;

namespace kelvara_ide::ui::main_window {

class WindowContext;

class FocusFlow {
  public:
    explicit FocusFlow(WindowContext& ctx);

    // The first call schedules apply_initial_focus on the next pass of the
    // event loop; later calls do nothing.
    void schedule_initial_focus_if_needed();
    // Focuses the active tab's first focus pane (else its first pane).
    void apply_initial_focus();
    // Focuses the pane at `position` of the active tab's focus order;
    // nothing when there is none.
    void focus_pane_at(std::size_t position);

  private:
    WindowContext& ctx_;
    bool initial_focus_scheduled_ = false;
};

class F6EventFilter : public QObject {
    Q_OBJECT

  public:
    // `toolbar` answers the window's toolbar (may be null).
    F6EventFilter(QMainWindow& window, WindowContext& ctx);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The pane of the active tab the F6 cycle returns to.
    QWidget* last_pane() const { return last_pane_; }

  private:
    // Moves the focus to the other region; true when it moved.
    bool toggle_region();
    // The active tab's pane holding `widget`, else null.
    QWidget* pane_holding(QWidget* widget) const;

    QPointer<QMainWindow> window_;
    WindowContext& ctx_;
    QPointer<QWidget> last_pane_;
};

}  // namespace kelvara_ide::ui::main_window
