#pragma once
// File -> Open Recent, rebuilt from the preferences' recent list, which stays
// the only record: building the menu never changes it.
//
// Local files that are missing right now are left out of the menu but stay
// in the list, so a file on an unplugged drive comes back with the drive.
// Network paths (\\server\share, //server/share) are listed unchecked: asking
// an unreachable host would stall the interface until the system gives up,
// and this menu is rebuilt on the GUI thread after every preferences change.
// A path is then checked only when the user opens it.
//
// GUI thread only.
#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/window_actions.hpp"

namespace kelvara_ide::ui::main_window {

// Empties `actions.recent_menu` and fills it again: one entry per listed
// path (most recent first; its text and status tip the path as stored;
// picking it runs `handlers.open_recent` with that path), a separator and
// "Clear recent files" (`handlers.clear_recents`); or, when no path is
// listed, the disabled "(empty)" entry alone. Safe to run from inside the
// trigger of one of the menu's own entries.
void refresh_recent_menu(WindowActions& actions, const domain::Preferences& prefs,
                         const MenuHandlers& handlers);

}  // namespace kelvara_ide::ui::main_window
