#pragma once
// The window's export, layout, editing and navigation collaborators, each
// written against the window context and kept by the window for its life.
// Constructing one only stores the context.
//
// What each offers here is the least the window needs: the export entry
// waits for the active document's compile; the layout flow applies the
// Tools -> Braille layout choices to the window's live layout state. The
// editing and navigation commands of the menus get their own flows later;
// until then those entries do nothing.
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

  private:
    WindowContext& ctx_;
};

}  // namespace kelvara_ide::ui::main_window
