#pragma once
// Menu handlers that need nothing of the window but its layout state, its
// dialog parent and the active tab's override history: the braille-layout
// entries and controls, and the Edit entries that act on the focused editor.
//
// GUI thread only.
#include <functional>

#include "kelvara_ide/ui/main_window/menu_builder/window_actions.hpp"

class QUndoStack;
class QWidget;

namespace kelvara_ide::ui::features {
class LayoutState;
}  // namespace kelvara_ide::ui::features

namespace kelvara_ide::ui::main_window {

// The Tools -> Braille layout entries and the toolbar's layout controls,
// all writing into `layout`. The three number entries ask over
// `dialog_parent` with a bounded number prompt preset to the current value;
// a cancelled prompt changes nothing.
void add_layout_handlers(MenuHandlers& handlers, features::LayoutState& layout,
                         QWidget& dialog_parent);

// Undo, Redo and the clipboard entries. Undo and Redo act in the focused
// editor when it has something to undo or redo, else on
// `active_undo_stack()` (null: nothing to act on). A clipboard entry runs
// the focused widget's slot of that name when it has one.
void add_edit_handlers(MenuHandlers& handlers, std::function<QUndoStack*()> active_undo_stack);

}  // namespace kelvara_ide::ui::main_window
