#pragma once
// The window's export, layout, editing and navigation collaborators, each
// written against the window context and kept by the window for its life.
// Constructing one only stores the context.
//
// What each offers here is the least the window needs: the export entry
// waits for the active document's compile; the layout flow applies the
// Tools -> Braille layout choices to the window's live layout state; the
// navigation flow steps between the headings of the IR pane and offers the
// go-to-heading list. The editing commands get their own flow later; until
// then the edit dispatch does nothing.
//
// GUI thread only.
#include <string>

namespace kelvara_ide::ui::main_window {

class DocumentSession;
class WindowContext;

class ExportFlow {
  public:
    explicit ExportFlow(WindowContext& ctx);
    // Exports the active braille document: runs its pending compile now and
    // waits for it first.
    void on_export();
    // Exports a graphic tab's tactile raster.
    void on_export_graphic(DocumentSession& session);
    // Exports a braille document with its figures as tactile pages. For now
    // it brings the document's compile up to date; the page composition
    // comes with the tactile exporters.
    void on_export_tactile_pages(DocumentSession& session);

  private:
    WindowContext& ctx_;
};

// Thin adapters from the layout controls to the window's layout state,
// which clamps, coerces and announces; nothing here writes a preference.
class LayoutFlow {
  public:
    explicit LayoutFlow(WindowContext& ctx);
    void on_toolbar_line_width_changed(int value);
    void on_toolbar_page_height_changed(int value);
    void on_toolbar_paragraph_indent_changed(int value);
    void on_toolbar_show_page_numbers_toggled(bool checked);
    // Reads the corner combo's current item (the index is not used);
    // nothing without the combo or without text data on the item.
    void on_toolbar_page_number_position_changed(int index);
    void on_page_number_position_selected(const std::string& value);
    void on_toggle_page_numbers(bool checked);
    void on_toggle_page_break_marker(bool checked);
    // Ask for a number in a modal dialog preset to the current value and
    // bounded by the setting's limits; only an accepted answer is stored.
    // Skipped where no prompt can be answered.
    void on_line_width_requested();
    void on_page_height_requested();
    void on_paragraph_indent_requested();

  private:
    WindowContext& ctx_;
};

class EditDispatch {
  public:
    explicit EditDispatch(WindowContext& ctx);
    // Calls the slot `method_name` ("cut", "copy", "paste", "selectAll") of
    // the focused widget when it has one; nothing otherwise.
    void dispatch_clipboard_action(const std::string& method_name);
    // Undo in the focused text editor when it can; else the active braille
    // tab's override undo stack when it can; else nothing.
    void dispatch_undo();
    void dispatch_redo();

  private:
    WindowContext& ctx_;
};

class NavFlow {
  public:
    explicit NavFlow(WindowContext& ctx);
    // Moves the IR pane's current row to the next or previous heading;
    // reports when there is none in that direction or none at all.
    void step_heading(bool forward);
    // Lists the headings for the user to pick one, then makes it current in
    // the IR pane and focuses the pane.
    void goto_heading();

  private:
    WindowContext& ctx_;
};

}  // namespace kelvara_ide::ui::main_window
