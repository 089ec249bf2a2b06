#pragma once
// The main toolbar: the profile chooser, the workspace indicator and the
// braille layout controls (line width, page height, paragraph indent, page
// numbers and their corner).
//
// The toolbar serves the pointer: its controls take focus only when clicked
// and stay out of the Tab order; Tools -> Braille profile and Tools ->
// Braille layout offer every one of its settings to the keyboard. Every
// change of the layout state, whatever made it, is written back into the
// toolbar controls and the Tools layout entries with their signals blocked,
// so showing a value never runs the handler that changes it.
//
// GUI thread only.
#include <string>
#include <vector>

#include "kelvara_ide/ui/main_window/menu_builder/window_actions.hpp"

class QMainWindow;

namespace kelvara_ide::ui::features {
class LayoutState;
}  // namespace kelvara_ide::ui::features

namespace kelvara_ide::ui::main_window {

// Builds the toolbar on `window` into `actions`: the chooser lists
// `profiles` and shows `active_profile`, the layout controls show `layout`.
// No handler runs while it is built. `actions` must outlive the toolbar.
void build_toolbar(QMainWindow& window, WindowActions& actions, const MenuHandlers& handlers,
                   features::LayoutState& layout, const std::vector<std::string>& profiles,
                   const std::string& active_profile);

}  // namespace kelvara_ide::ui::main_window
