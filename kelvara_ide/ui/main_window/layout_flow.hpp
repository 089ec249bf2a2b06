#pragma once
// LayoutFlow: the thin adapters between the controls that change the
// window's live braille layout and its one LayoutState: the toolbar's spin
// boxes, check box and corner combo, the Tools -> Braille layout entries,
// and the palette's layout commands. The three "…" entries ask for a number
// in an accessible input dialog, the keyboard alternative to the spin boxes.
//
// Every change lives in the running window only; nothing here writes the
// settings file or any widget. The state clamps, coerces and notifies, and
// its listeners bring the toolbar, the menu marks and the panes into line.
// With nobody to answer (dialogs::no_user_to_answer) the dialogs are not
// shown.
//
// GUI thread only.
#include <string>

namespace kelvara_ide::ui::main_window {

class WindowContext;

class LayoutFlow {
  public:
    explicit LayoutFlow(WindowContext& ctx);

    void on_toolbar_line_width_changed(int value);
    void on_toolbar_page_height_changed(int value);
    void on_toolbar_paragraph_indent_changed(int value);
    void on_toolbar_show_page_numbers_toggled(bool checked);
    // Reads the corner from the combo's current item data; the index the
    // signal delivers is not used.
    void on_toolbar_page_number_position_changed(int index);
    void on_page_number_position_selected(const std::string& position);
    void on_toggle_page_numbers(bool checked);
    void on_toggle_page_break_marker(bool checked);
    void on_line_width_requested();
    void on_page_height_requested();
    void on_paragraph_indent_requested();

  private:
    WindowContext& ctx_;
};

}  // namespace kelvara_ide::ui::main_window
