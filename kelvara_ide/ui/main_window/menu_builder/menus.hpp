#pragma once
// The main window's menu bar: File, Edit, View, Navigate, Tools and Help,
// left to right, and the step that lifts the pane-focus and heading keys to
// window level.
//
// The builders only create and wire: each menu and action lands in its
// WindowActions member and runs one MenuHandlers entry. Menus are built once;
// a language switch relabels the same objects (retranslate.hpp). Actions are
// owned by the window, menus by the bar or menu holding them.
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

// Builds the six menus on `window`'s menu bar into `actions`. The layout
// entries start from `layout`; the profile submenu lists `profiles` and
// ticks `active_profile`. The Recent submenu is left empty
// (refresh_recent_menu fills it); restart-and-apply starts hidden.
void build_menu(QMainWindow& window, WindowActions& actions, const MenuHandlers& handlers,
                const features::LayoutState& layout, const std::vector<std::string>& profiles,
                const std::string& active_profile);

// Adds the five pane-focus actions and the three heading actions to the
// window itself, so that their keys work whichever widget has the focus and
// whether or not a menu was ever opened. Runs after build_menu.
void build_focus_shortcuts(QMainWindow& window, const WindowActions& actions);

}  // namespace kelvara_ide::ui::main_window
