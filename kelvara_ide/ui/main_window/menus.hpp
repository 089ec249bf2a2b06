#pragma once
// The window's menu bar, toolbar, profile chooser, Recent submenu and live
// relabelling, in one include: menu_builder/ holds one unit for each.
#include "kelvara_ide/ui/main_window/menu_builder/menus.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/profiles_ui.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/recent.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/retranslate.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/toolbar.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/window_actions.hpp"
