#pragma once
// The main window's menu bar, toolbar, pane-focus shortcuts and Recent
// submenu, and the helpers that keep them in step with the active tab.
//
// The builders know nothing of the window class: they fill a WindowActions
// record with the widgets they make and connect each entry to a handler of
// MenuHandlers. Every text is a translation key kept on its object (the
// properties TR_KEY_PROPERTY and TIP_KEY_PROPERTY), so retranslate_ui can
// relabel everything after a language switch without knowing what was built.
// A handler that throws is logged; nothing unwinds into the toolkit.
//
// GUI thread only.
#include <QPointer>
#include <QString>
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kelvara_ide/domain/preferences.hpp"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMainWindow;
class QMenu;
class QSpinBox;
class QToolBar;
class QWidget;

namespace kelvara_ide::ui::features {
class LayoutState;
}  // namespace kelvara_ide::ui::features

namespace kelvara_ide::ui::main_window {

// Dynamic properties holding the translation keys of an object's text and
// tip.
inline constexpr const char* TR_KEY_PROPERTY = "kelvara_tr_key";
inline constexpr const char* TIP_KEY_PROPERTY = "kelvara_tip_key";
// The profile id carried by each action of the profile submenu.
inline constexpr const char* PROFILE_ID_PROPERTY = "kelvara_profile_id";

// The number of pane-focus shortcuts (Ctrl+1 ... Ctrl+5).
inline constexpr std::size_t FOCUS_SHORTCUT_COUNT = 5;

// What the builders made. Every member may be null: readers skip what is
// missing.
struct WindowActions {
    // File
    QPointer<QMenu> file_menu;
    QPointer<QAction> new_action;
    QPointer<QAction> open_action;
    QPointer<QMenu> recent_menu;
    QPointer<QAction> save_action;
    QPointer<QAction> save_as_action;
    QPointer<QAction> close_file_action;
    QPointer<QAction> merge_tabs_action;
    QPointer<QAction> next_tab_action;
    QPointer<QAction> prev_tab_action;
    QPointer<QAction> export_action;
    QPointer<QAction> export_tactile_pages_action;
    QPointer<QAction> insert_inline_figure_action;
    QPointer<QAction> convert_image_to_figure_action;
    QPointer<QAction> quit_action;
    // Navigate
    QPointer<QMenu> navigate_menu;
    QPointer<QAction> prev_heading_action;
    QPointer<QAction> next_heading_action;
    QPointer<QAction> goto_heading_action;
    // View: Ctrl+1 ... Ctrl+5 (added to the window as well)
    QPointer<QMenu> view_menu;
    std::array<QPointer<QAction>, FOCUS_SHORTCUT_COUNT> focus_actions{};
    // Tools
    QPointer<QMenu> tools_menu;
    QPointer<QMenu> profile_menu;
    QPointer<QMenu> braille_layout_menu;
    QPointer<QAction> command_palette_action;
    QPointer<QAction> manage_user_dict_action;
    QPointer<QAction> model_manager_action;
    QPointer<QAction> settings_action;
    QPointer<QAction> restart_action;
    QPointer<QAction> restart_apply_action;
    // Help
    QPointer<QMenu> help_menu;
    QPointer<QAction> check_updates_action;
    // Toolbar
    QPointer<QToolBar> toolbar;
    QPointer<QComboBox> profile_combo;
    QPointer<QSpinBox> line_width_spin;
    QPointer<QSpinBox> page_height_spin;
    QPointer<QSpinBox> paragraph_indent_spin;
    QPointer<QCheckBox> show_page_numbers_check;
    QPointer<QComboBox> page_number_position_combo;
};

// The controls that only mean something for a braille tab.
inline constexpr std::array<QPointer<QAction> WindowActions::*, 6> BRAILLE_ONLY_ACTION_ATTRS = {
    &WindowActions::merge_tabs_action,   &WindowActions::command_palette_action,
    &WindowActions::prev_heading_action, &WindowActions::next_heading_action,
    &WindowActions::goto_heading_action, &WindowActions::export_tactile_pages_action};
inline constexpr std::array<QPointer<QMenu> WindowActions::*, 2> BRAILLE_ONLY_MENU_ATTRS = {
    &WindowActions::profile_menu, &WindowActions::braille_layout_menu};

// The braille-only toolbar widgets of `actions`, null entries included.
std::vector<QWidget*> braille_only_widgets(const WindowActions& actions);

// What each entry runs. An empty function leaves its entry inert.
struct MenuHandlers {
    std::function<void()> new_tab;
    std::function<void()> open;
    std::function<void()> save;
    std::function<void()> save_as;
    std::function<void()> close_tab;
    std::function<void()> merge_tabs;
    std::function<void()> next_tab;
    std::function<void()> prev_tab;
    std::function<void()> export_document;
    std::function<void()> export_tactile_pages;
    std::function<void()> insert_inline_figure;
    std::function<void()> convert_image_to_figure;
    std::function<void()> quit;
    std::function<void()> prev_heading;
    std::function<void()> next_heading;
    std::function<void()> goto_heading;
    // Focuses the pane at this position of the active tab's focus order.
    std::function<void(std::size_t)> focus_pane;
    std::function<void()> command_palette;
    std::function<void()> manage_user_dict;
    std::function<void()> model_manager;
    std::function<void()> settings;
    std::function<void()> restart;
    std::function<void()> restart_apply;
    std::function<void()> refresh_restart_apply_visibility;
    std::function<void()> check_updates;
    // A profile picked in the Tools -> Braille profile submenu.
    std::function<void(const std::string&)> profile_chosen;
    // The toolbar chooser's current index changed.
    std::function<void(int)> profile_combo_changed;
    std::function<void(const std::filesystem::path&)> open_recent;
    std::function<void()> clear_recents;
    // A page-number position picked in Tools -> Braille layout.
    std::function<void(const std::string&)> page_number_position_chosen;
};

// The text of a profile id in the choosers: its menu label when the
// interface tables have one, else the id. The toolbar chooser drops the
// menu's mnemonic marks, which a screen reader would otherwise spell out.
QString profile_label(const std::string& profile_id, bool keep_mnemonic = true);

// Builds the menu bar of `window` into `actions`.
void build_menu(QMainWindow& window, WindowActions& actions, const MenuHandlers& handlers,
                const std::vector<std::string>& profiles);

// Builds the main toolbar: the profile chooser (item data: the profile id)
// set to `current_profile`, and the layout widgets bound both ways to
// `layout`.
void build_toolbar(QMainWindow& window, WindowActions& actions, const MenuHandlers& handlers,
                   features::LayoutState& layout, const std::vector<std::string>& profiles,
                   const std::string& current_profile);

// Adds the Ctrl+1 ... Ctrl+5 pane-focus actions to the window (and to the
// View menu when there is one), so they work wherever the focus is.
void build_focus_shortcuts(QMainWindow& window, WindowActions& actions,
                           const MenuHandlers& handlers);

// Rebuilds File -> Recent from `prefs.recent_files` (reachable files only),
// then the clear entry.
void refresh_recent_menu(WindowActions& actions, const domain::Preferences& prefs,
                         const MenuHandlers& handlers);

// Selects the chooser item whose data is `name` with the chooser's signals
// blocked (restored afterwards); nothing when no item has it.
void set_combo_profile_silently(QComboBox* combo, const std::string& name);

// Checks the profile submenu action of `profile` and unchecks the others.
void sync_profile_menu_to_pipeline(QMenu* profile_menu, const std::string& profile);

// Re-applies the translation of every text and tip under `window` that a
// builder made.
void retranslate_ui(QMainWindow& window, WindowActions& actions);

}  // namespace kelvara_ide::ui::main_window
