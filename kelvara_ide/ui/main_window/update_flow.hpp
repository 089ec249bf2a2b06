#pragma once
// The in-app update surface of the window: the manual and automatic update
// checks, the failed-update notice, the two restarts and the visibility of
// "Restart and apply update".
//
// This build has no update channel: no check is started, no update is ever
// queued by the window, and the program cannot relaunch itself. A start that
// gave up a queued update leaves a marker, which the first show reports once. The flow therefore
// answers with what that means: a check ends as a failed one (its time recorded in the preferences,
// the failure shown), the restart-and-apply entry stays hidden, and a restart (after the
// unsaved-changes question) explains that it is not available. shutdown() marks the flow as
// shutting down; there are no threads to stop.
//
// GUI thread only.

namespace kelvara_ide::ui::main_window {

class WindowContext;

class UpdateFlow {
  public:
    explicit UpdateFlow(WindowContext& ctx);

    void check_updates();
    void maybe_start_auto_update_check();
    void maybe_warn_failed_update();
    void restart();
    void restart_apply();
    void refresh_restart_apply_visibility();
    void shutdown();

    bool auto_check_started() const { return auto_check_started_; }
    bool shutting_down() const { return shutting_down_; }

  private:
    WindowContext& ctx_;
    bool auto_check_started_ = false;
    bool shutting_down_ = false;
};

}  // namespace kelvara_ide::ui::main_window
