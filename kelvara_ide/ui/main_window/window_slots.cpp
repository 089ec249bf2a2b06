// The window's thin command slots: initial focus, autosave, the title and
// the override slots (the flows' forwarding slots are in window_flows.cpp).
// Each hands its arguments unchanged to one flow, which decides; the window keeps no
// layout or editing state of its own. The slots catch nothing: a caller
// that must not let an error through (a menu entry, a signal) guards them.
#include <string>

#include "kelvara_ide/ui/main_window/focus_flow.hpp"
#include "kelvara_ide/ui/main_window/override_flow.hpp"
#include "kelvara_ide/ui/main_window/recovery_flow.hpp"
#include "kelvara_ide/ui/main_window/save_flow.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"

namespace kelvara_ide::ui::main_window {

// ---- focus ----------------------------------------------------------------------------------

void MainWindow::schedule_initial_focus_if_needed() {
    focus_flow_->schedule_initial_focus_if_needed();
}

void MainWindow::apply_initial_focus() { focus_flow_->apply_initial_focus(); }

// ---- autosave ------------------------------------------------------------------------------

void MainWindow::apply_autosave_pref() { save_flow_->apply_autosave_pref(); }

void MainWindow::maybe_autosave() {
    save_flow_->maybe_autosave();
    // After the autosave, so that the projects it wrote need no copy.
    recovery_flow_->write_copies();
}

void MainWindow::refresh_window_title(bool dirty) {
    const DocumentSession* doc = active_doc();
    setWindowTitle(window_title_for(doc != nullptr ? doc->current_path() : std::nullopt, dirty));
}

// ---- proofreading ---------------------------------------------------------------------------

void MainWindow::on_override_remove_requested(const std::string& override_id) {
    override_flow_->on_remove_requested(override_id);
}

void MainWindow::on_override_copy_to_other_doc_requested(const std::string& override_id) {
    override_flow_->on_copy_to_other_doc_requested(override_id);
}

}  // namespace kelvara_ide::ui::main_window
