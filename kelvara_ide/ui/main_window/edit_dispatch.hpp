#pragma once
// EditDispatch: the Edit menu acts on whatever widget holds the keyboard
// focus, not on a fixed pane.
//
//  - Cut, copy, paste and select all go to the focused widget's own slot of
//    that name, when it has one (a tree has no paste; its select all is its
//    own).
//  - Undo and redo try the focused text widget's own history first; when it
//    has nothing to give, or focus is elsewhere, they act on the active
//    braille document's override undo stack.
//  - Find and replace open one shared, non-modal dialog over the focused
//    text editor, kept for the window's life so the last query survives.
//
// Commands without a target do nothing and say nothing; find without an
// editor and replace over a read-only one say why. GUI thread only.
#include <QPointer>
#include <string>

namespace kelvara_ide::ui::dialogs {
class FindReplaceDialog;
}  // namespace kelvara_ide::ui::dialogs

namespace kelvara_ide::ui::main_window {

class WindowContext;

class EditDispatch {
  public:
    explicit EditDispatch(WindowContext& ctx);

    // `method` is "cut", "copy", "paste" or "selectAll".
    void dispatch_clipboard_action(const std::string& method);
    void dispatch_undo();
    void dispatch_redo();
    void dispatch_find();
    void dispatch_replace();
    void open_find_replace(bool replace_mode);

    // The shared dialog, or null before the first find.
    dialogs::FindReplaceDialog* find_replace_dialog() const;

  private:
    WindowContext& ctx_;
    // Destroyed by Qt with its parent; the pointer then reads null.
    QPointer<dialogs::FindReplaceDialog> dialog_;
};

}  // namespace kelvara_ide::ui::main_window
