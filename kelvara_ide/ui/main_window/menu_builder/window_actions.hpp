#pragma once
// The records the menu, toolbar, profile, Recent and relabelling builders
// share with the main window.
//
// WindowActions holds every menu, action and toolbar widget under the name
// other code reaches it by: the relabelling walks these names, the window
// enables the braille-only ones by name, the palette triggers the very
// action a menu entry holds. MenuHandlers is what each entry runs; the
// builders know nothing of the window class beyond these two records.
//
// GUI thread only.
#include <QPointer>
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QObject;
class QSpinBox;
class QToolBar;
class QWidget;

namespace kelvara_ide::ui::main_window {

// The profile id carried by each action of the profile submenu.
inline constexpr const char* PROFILE_ID_PROPERTY = "kelvara_profile_id";

// The number of pane-focus shortcuts (Ctrl+1 ... Ctrl+5).
inline constexpr std::size_t FOCUS_SHORTCUT_COUNT = 5;

// Actions keyed by an id (a profile, a page-number corner), in the order
// they were listed.
using KeyedActions = std::vector<std::pair<std::string, QPointer<QAction>>>;

// What the builders made. A member that is null was not built: readers skip
// it.
struct WindowActions {
    // ---- File
    QPointer<QMenu> file_menu;
    QPointer<QAction> new_action;
    QPointer<QAction> insert_inline_figure_action;
    QPointer<QAction> convert_image_to_figure_action;
    QPointer<QAction> export_tactile_pages_action;
    QPointer<QAction> open_action;
    QPointer<QMenu> recent_menu;
    QPointer<QAction> save_action;
    QPointer<QAction> save_as_action;
    QPointer<QAction> close_file_action;
    QPointer<QAction> merge_tabs_action;
    QPointer<QAction> export_action;
    QPointer<QAction> next_tab_action;
    QPointer<QAction> prev_tab_action;
    QPointer<QAction> quit_action;
    // ---- Edit
    QPointer<QMenu> edit_menu;
    QPointer<QAction> undo_action;
    QPointer<QAction> redo_action;
    QPointer<QAction> cut_action;
    QPointer<QAction> copy_action;
    QPointer<QAction> paste_action;
    QPointer<QAction> select_all_action;
    QPointer<QAction> find_action;
    QPointer<QAction> replace_action;
    // ---- View
    QPointer<QMenu> view_menu;
    // Ctrl+1 ... Ctrl+5 in pane focus order: focus source, IR, braille,
    // diagnostics, overrides.
    std::array<QPointer<QAction>, FOCUS_SHORTCUT_COUNT> focus_actions{};
    const QPointer<QAction>& focus_source_action() const { return focus_actions[0]; }
    const QPointer<QAction>& focus_ir_action() const { return focus_actions[1]; }
    const QPointer<QAction>& focus_braille_action() const { return focus_actions[2]; }
    const QPointer<QAction>& focus_warnings_action() const { return focus_actions[3]; }
    const QPointer<QAction>& focus_overrides_action() const { return focus_actions[4]; }
    // F6 and Shift+F6: in no menu; the window's key filter carries the keys.
    QPointer<QAction> focus_next_region_action;
    QPointer<QAction> focus_prev_region_action;
    // ---- Navigate
    QPointer<QMenu> navigate_menu;
    QPointer<QAction> prev_heading_action;
    QPointer<QAction> next_heading_action;
    QPointer<QAction> goto_heading_action;
    // ---- Tools
    QPointer<QMenu> tools_menu;
    QPointer<QMenu> profile_menu;
    QPointer<QActionGroup> profile_action_group;
    KeyedActions profile_actions;
    QPointer<QMenu> braille_layout_menu;
    QPointer<QAction> line_width_action;
    QPointer<QAction> page_height_action;
    QPointer<QAction> paragraph_indent_action;
    QPointer<QAction> toggle_page_numbers_action;
    QPointer<QAction> toggle_page_break_marker_action;
    QPointer<QMenu> page_number_position_menu;
    QPointer<QActionGroup> page_number_position_group;
    KeyedActions page_number_position_actions;
    QPointer<QAction> command_palette_action;
    QPointer<QAction> model_manager_action;
    QPointer<QAction> manage_user_dict_action;
    QPointer<QAction> settings_action;
    QPointer<QAction> restart_action;
    QPointer<QAction> restart_apply_action;
    // ---- Help
    QPointer<QMenu> help_menu;
    QPointer<QAction> check_updates_action;
    // ---- Toolbar
    QPointer<QToolBar> toolbar;
    QPointer<QLabel> profile_label;
    QPointer<QComboBox> profile_combo;
    QPointer<QLabel> workspace_label;
    QPointer<QLabel> line_width_label;
    QPointer<QSpinBox> line_width_spin;
    QPointer<QLabel> page_height_label;
    QPointer<QSpinBox> page_height_spin;
    QPointer<QLabel> paragraph_indent_label;
    QPointer<QSpinBox> paragraph_indent_spin;
    QPointer<QCheckBox> show_page_numbers_check;
    QPointer<QLabel> page_number_position_label;
    QPointer<QComboBox> page_number_position_combo;
};

// The entries that only mean something for a braille tab.
inline constexpr std::array<QPointer<QAction> WindowActions::*, 6> BRAILLE_ONLY_ACTION_ATTRS = {
    &WindowActions::merge_tabs_action,   &WindowActions::command_palette_action,
    &WindowActions::prev_heading_action, &WindowActions::next_heading_action,
    &WindowActions::goto_heading_action, &WindowActions::export_tactile_pages_action};
inline constexpr std::array<QPointer<QMenu> WindowActions::*, 2> BRAILLE_ONLY_MENU_ATTRS = {
    &WindowActions::profile_menu, &WindowActions::braille_layout_menu};

// The braille-only toolbar widgets of `actions`, null entries included.
std::vector<QWidget*> braille_only_widgets(const WindowActions& actions);

// The action stored under `id` in `keyed`, else null.
QAction* keyed_action(const KeyedActions& keyed, const std::string& id);

// What each entry runs. An empty function leaves its entry inert. A handler
// that throws is logged by the entry; nothing unwinds into the toolkit.
struct MenuHandlers {
    // ---- File
    std::function<void()> new_tab;
    std::function<void()> insert_inline_figure;
    std::function<void()> convert_image_to_figure;
    std::function<void()> export_tactile_pages;
    std::function<void()> open;
    std::function<void()> save;
    std::function<void()> save_as;
    std::function<void()> close_tab;
    std::function<void()> merge_tabs;
    std::function<void()> export_document;
    std::function<void()> next_tab;
    std::function<void()> prev_tab;
    std::function<void()> quit;
    // ---- Edit
    std::function<void()> undo;
    std::function<void()> redo;
    // The focused editor's slot of this name: "cut", "copy", "paste" or
    // "selectAll".
    std::function<void(const std::string&)> clipboard_action;
    std::function<void()> find;
    std::function<void()> replace;
    // ---- View
    // Focuses the pane at this position of the active tab's focus order.
    std::function<void(std::size_t)> focus_pane;
    std::function<void()> focus_next_region;
    std::function<void()> focus_prev_region;
    // ---- Navigate
    std::function<void()> prev_heading;
    std::function<void()> next_heading;
    std::function<void()> goto_heading;
    // ---- Tools
    // A profile picked in Tools -> Braille profile.
    std::function<void(const std::string&)> profile_chosen;
    std::function<void()> line_width_requested;
    std::function<void()> page_height_requested;
    std::function<void()> paragraph_indent_requested;
    std::function<void(bool)> toggle_page_numbers;
    std::function<void(bool)> toggle_page_break_marker;
    // A page-number corner picked in Tools -> Braille layout.
    std::function<void(const std::string&)> page_number_position_chosen;
    std::function<void()> command_palette;
    std::function<void()> model_manager;
    std::function<void()> manage_user_dict;
    std::function<void()> settings;
    std::function<void()> restart;
    std::function<void()> restart_apply;
    // Runs each time the Tools menu is about to open.
    std::function<void()> refresh_restart_apply_visibility;
    // ---- Help
    std::function<void()> check_updates;
    // ---- Toolbar
    // The profile chooser's current index changed.
    std::function<void(int)> profile_combo_changed;
    std::function<void(int)> toolbar_line_width_changed;
    std::function<void(int)> toolbar_page_height_changed;
    std::function<void(int)> toolbar_paragraph_indent_changed;
    std::function<void(bool)> toolbar_show_page_numbers_toggled;
    // The corner chooser's current index changed.
    std::function<void(int)> toolbar_page_number_position_changed;
    // ---- Recent
    std::function<void(const std::filesystem::path&)> open_recent;
    std::function<void()> clear_recents;
};

// Writes to `object` with its signals blocked, then puts back whatever
// blocked setting it had before, also when the write throws. A null object
// is skipped.
template <class Object, class Write>
void with_signals_blocked(Object* object, Write&& write) {
    if (object == nullptr) return;
    struct Restore {
        Object* object;
        bool was_blocked;
        ~Restore() { object->blockSignals(was_blocked); }
    } restore{object, object->blockSignals(true)};
    write(*object);
}

}  // namespace kelvara_ide::ui::main_window
