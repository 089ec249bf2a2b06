// The window's thin command slots: the braille layout controls, editing,
// pane focus, headings, autosave and the tactile-page export. Each hands its
// arguments unchanged to one flow, which decides; the window keeps no
// layout or editing state of its own. The slots catch nothing: a caller
// that must not let an error through (a menu entry, a signal) guards them.
#include <algorithm>
#include <string>
#include <vector>

#include "kelvara_ide/ui/main_window/focus_flow.hpp"
#include "kelvara_ide/ui/main_window/proofreading_flows.hpp"
#include "kelvara_ide/ui/main_window/save_flow.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/view_flows.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"

namespace kelvara_ide::ui::main_window {

// ---- braille layout ------------------------------------------------------------------------

void MainWindow::on_toolbar_line_width_changed(int value) {
    layout_flow_->on_toolbar_line_width_changed(value);
}

void MainWindow::on_toolbar_page_height_changed(int value) {
    layout_flow_->on_toolbar_page_height_changed(value);
}

void MainWindow::on_toolbar_paragraph_indent_changed(int value) {
    layout_flow_->on_toolbar_paragraph_indent_changed(value);
}

void MainWindow::on_toolbar_show_page_numbers_toggled(bool checked) {
    layout_flow_->on_toolbar_show_page_numbers_toggled(checked);
}

void MainWindow::on_toolbar_page_number_position_changed(int index) {
    layout_flow_->on_toolbar_page_number_position_changed(index);
}

void MainWindow::on_page_number_position_selected(const std::string& value) {
    layout_flow_->on_page_number_position_selected(value);
}

void MainWindow::on_toggle_page_numbers(bool checked) {
    layout_flow_->on_toggle_page_numbers(checked);
}

void MainWindow::on_toggle_page_break_marker(bool checked) {
    layout_flow_->on_toggle_page_break_marker(checked);
}

void MainWindow::on_line_width_requested() { layout_flow_->on_line_width_requested(); }

void MainWindow::on_page_height_requested() { layout_flow_->on_page_height_requested(); }

void MainWindow::on_paragraph_indent_requested() { layout_flow_->on_paragraph_indent_requested(); }

// ---- editing -------------------------------------------------------------------------------

void MainWindow::dispatch_clipboard_action(const std::string& method_name) {
    edit_dispatch_->dispatch_clipboard_action(method_name);
}

void MainWindow::dispatch_undo() { edit_dispatch_->dispatch_undo(); }

void MainWindow::dispatch_redo() { edit_dispatch_->dispatch_redo(); }

// ---- focus and headings --------------------------------------------------------------------

void MainWindow::focus_pane_slot(int index) {
    if (index < 0) return;
    focus_flow_->focus_pane_at(static_cast<std::size_t>(index));
}

void MainWindow::focus_pane(const std::string& pane_id) {
    const std::vector<std::string> ids = active_focus_pane_ids();
    const auto found = std::find(ids.begin(), ids.end(), pane_id);
    if (found == ids.end()) return;
    focus_flow_->focus_pane_at(static_cast<std::size_t>(found - ids.begin()));
}

void MainWindow::schedule_initial_focus_if_needed() {
    focus_flow_->schedule_initial_focus_if_needed();
}

void MainWindow::apply_initial_focus() { focus_flow_->apply_initial_focus(); }

void MainWindow::goto_heading(bool forward) { nav_flow_->step_heading(forward); }

void MainWindow::open_goto_heading() { nav_flow_->goto_heading(); }

// ---- autosave ------------------------------------------------------------------------------

void MainWindow::apply_autosave_pref() { save_flow_->apply_autosave_pref(); }

void MainWindow::maybe_autosave() { save_flow_->maybe_autosave(); }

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

// ---- tactile pages -------------------------------------------------------------------------

void MainWindow::on_export_tactile_pages_triggered() {
    // Pages are composed from a braille document and its figures only.
    DocumentSession* session = current_session();
    if (session == nullptr || !session->is_braille()) return;
    export_tactile_pages(*session);
}

void MainWindow::export_tactile_pages(DocumentSession& session) {
    export_flow_->on_export_tactile_pages(session);
}

}  // namespace kelvara_ide::ui::main_window
