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

  private:
    WindowContext& ctx_;
};

class LayoutFlow {
  public:
    explicit LayoutFlow(WindowContext& ctx);
    // Tools -> Braille layout -> page number position.
    void set_page_number_position(const std::string& position);

  private:
    WindowContext& ctx_;
};

class EditDispatch {
  public:
    explicit EditDispatch(WindowContext& ctx);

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
