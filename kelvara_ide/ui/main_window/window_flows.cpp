// The window's forwarding slots of its flows: each calls the flow's
// operation of the same name. Kept apart from window.cpp so the flows'
// entry points read as one list.
#include <QComboBox>

#include "kelvara_ide/ui/main_window/edit_dispatch.hpp"
#include "kelvara_ide/ui/main_window/export_flow.hpp"
#include "kelvara_ide/ui/main_window/focus_flow.hpp"
#include "kelvara_ide/ui/main_window/layout_flow.hpp"
#include "kelvara_ide/ui/main_window/nav_flow.hpp"
#include "kelvara_ide/ui/main_window/override_flow.hpp"
#include "kelvara_ide/ui/main_window/save_flow.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"

namespace kelvara_ide::ui::main_window {

QComboBox* MainWindow::profile_combo() const { return actions_.profile_combo; }

QComboBox* MainWindow::page_number_position_combo() const {
    return actions_.page_number_position_combo;
}

void MainWindow::on_close_file_triggered() {
    if (active_doc() != nullptr) save_flow_->on_close_file_triggered();
}

void MainWindow::export_tactile_pages(DocumentSession& session) {
    export_flow_->on_export_tactile_pages(session);
}

void MainWindow::on_export_tactile_pages_triggered() {
    if (DocumentSession* session = active_doc()) export_tactile_pages(*session);
}

void MainWindow::focus_pane(const std::string& pane_id) { focus_flow_->focus_pane(pane_id); }

void MainWindow::focus_pane_slot(int index) { focus_flow_->focus_pane_slot(index); }

void MainWindow::focus_next_region() { focus_flow_->focus_next_region(); }

void MainWindow::focus_prev_region() { focus_flow_->focus_prev_region(); }

const std::optional<std::string>& MainWindow::last_focused_pane_id() const {
    return focus_flow_->last_focused_pane_id();
}

void MainWindow::set_last_focused_pane_id(std::optional<std::string> pane_id) {
    focus_flow_->set_last_focused_pane_id(std::move(pane_id));
}

void MainWindow::goto_heading(bool forward) { nav_flow_->goto_heading(forward); }

void MainWindow::open_goto_heading() { nav_flow_->open_goto_heading(); }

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

void MainWindow::on_page_number_position_selected(const std::string& position) {
    layout_flow_->on_page_number_position_selected(position);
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

void MainWindow::dispatch_clipboard_action(const std::string& method) {
    edit_dispatch_->dispatch_clipboard_action(method);
}

void MainWindow::dispatch_undo() { edit_dispatch_->dispatch_undo(); }

void MainWindow::dispatch_redo() { edit_dispatch_->dispatch_redo(); }

void MainWindow::dispatch_find() { edit_dispatch_->dispatch_find(); }

void MainWindow::dispatch_replace() { edit_dispatch_->dispatch_replace(); }

dialogs::FindReplaceDialog* MainWindow::find_replace_dialog() const {
    return edit_dispatch_->find_replace_dialog();
}

QMenu* MainWindow::build_ir_context_menu(const mapping::IrTreeNode& node) {
    return override_flow_->build_ir_context_menu(node);
}

bool MainWindow::locate_music_measure(const std::string& part_id,
                                      const std::string& measure_number) {
    return override_flow_->locate_music_measure(part_id, measure_number);
}

void MainWindow::on_warning_activated(const kelvara::core::Warning& warning) {
    override_flow_->on_warning_activated(warning);
}

}  // namespace kelvara_ide::ui::main_window
