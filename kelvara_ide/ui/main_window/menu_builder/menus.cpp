#include "kelvara_ide/ui/main_window/menu_builder/menus.hpp"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QVariant>
#include <functional>
#include <string>
#include <string_view>

#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/entry.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/labels.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/profiles_ui.hpp"

namespace kelvara_ide::ui::main_window {

namespace menu_entry {
Q_LOGGING_CATEGORY(menus_log, "kelvara_ide.ui.main_window.menu_builder")
}  // namespace menu_entry

namespace {

using i18n::qtr;
using Handler = std::function<void()> MenuHandlers::*;

// An entry's keys: the platform's standard sequences, or fixed portable
// texts that read the same everywhere ("; " between several). A standard key
// with a fallback takes the fallback where the platform binds nothing to it
// (Save As and Replace have no binding without a desktop's key theme).
struct Key {
    QKeySequence::StandardKey standard = QKeySequence::UnknownKey;
    const char* literal = nullptr;
};
constexpr Key standard(QKeySequence::StandardKey key, const char* fallback = nullptr) {
    return Key{.standard = key, .literal = fallback};
}
constexpr Key literal(const char* text) { return Key{.literal = text}; }
constexpr Key NO_KEY{};

struct Entry {
    labels::ActionMember member;
    Key key;
    Handler handler;
};

QList<QKeySequence> key_sequences(const Key& key) {
    QList<QKeySequence> keys;
    if (key.standard != QKeySequence::UnknownKey) keys = QKeySequence::keyBindings(key.standard);
    if (keys.isEmpty() && key.literal != nullptr) {
        keys = QKeySequence::listFromString(QString::fromLatin1(key.literal),
                                            QKeySequence::PortableText);
    }
    return keys;
}

// Makes one action the way every entry is made: text, member, key, status
// tip, trigger, menu. The action belongs to the window.
QAction* make_action(QMainWindow& window, QMenu* menu, WindowActions& actions,
                     labels::ActionMember member, const Key& key,
                     std::function<void()> on_trigger) {
    const labels::ActionKeys& keys = labels::keys_of(member);
    auto* action = new QAction(qtr(keys.text_key), &window);
    actions.*member = action;
    action->setShortcuts(key_sequences(key));
    if (keys.tip_key != nullptr) action->setStatusTip(qtr(keys.tip_key));
    QObject::connect(
        action, &QAction::triggered, &window,
        [run = std::move(on_trigger), what = keys.text_key] { menu_entry::run(what, run); });
    if (menu != nullptr) menu->addAction(action);
    return action;
}

void add_entries(QMainWindow& window, QMenu* menu, WindowActions& actions,
                 const MenuHandlers& handlers, std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) {
        make_action(window, menu, actions, entry.member, entry.key, handlers.*(entry.handler));
    }
}

QMenu* add_top_menu(QMenuBar& bar, WindowActions& actions, labels::MenuMember member) {
    QMenu* menu = bar.addMenu(qtr(labels::title_of(member)));
    actions.*member = menu;
    return menu;
}

void build_file_menu(QMainWindow& window, QMenuBar& bar, WindowActions& actions,
                     const MenuHandlers& h) {
    QMenu* file = add_top_menu(bar, actions, &WindowActions::file_menu);
    add_entries(
        window, file, actions, h,
        {
            {&WindowActions::new_action, standard(QKeySequence::New), &MenuHandlers::new_tab},
            {&WindowActions::insert_inline_figure_action, NO_KEY,
             &MenuHandlers::insert_inline_figure},
            {&WindowActions::convert_image_to_figure_action, NO_KEY,
             &MenuHandlers::convert_image_to_figure},
            {&WindowActions::export_tactile_pages_action, NO_KEY,
             &MenuHandlers::export_tactile_pages},
            {&WindowActions::open_action, standard(QKeySequence::Open), &MenuHandlers::open},
        });
    // Owned by the window, so that emptying it never reaches the File menu.
    auto* recent = new QMenu(qtr(labels::RECENT_MENU_TITLE), &window);
    actions.recent_menu = recent;
    file->addMenu(recent);
    file->addSeparator();
    add_entries(
        window, file, actions, h,
        {
            {&WindowActions::save_action, standard(QKeySequence::Save), &MenuHandlers::save},
            {&WindowActions::save_as_action, standard(QKeySequence::SaveAs, "Ctrl+Shift+S"),
             &MenuHandlers::save_as},
            {&WindowActions::close_file_action, literal("Ctrl+W"), &MenuHandlers::close_tab},
            {&WindowActions::merge_tabs_action, literal("Ctrl+Shift+M"), &MenuHandlers::merge_tabs},
        });
    file->addSeparator();
    add_entries(
        window, file, actions, h,
        {{&WindowActions::export_action, literal("Ctrl+Shift+E"), &MenuHandlers::export_document}});
    file->addSeparator();
    add_entries(window, file, actions, h,
                {
                    {&WindowActions::next_tab_action, literal("Ctrl+Tab; Ctrl+PgDown"),
                     &MenuHandlers::next_tab},
                    {&WindowActions::prev_tab_action, literal("Ctrl+Shift+Tab; Ctrl+PgUp"),
                     &MenuHandlers::prev_tab},
                });
    file->addSeparator();
    add_entries(window, file, actions, h,
                {{&WindowActions::quit_action, standard(QKeySequence::Quit), &MenuHandlers::quit}});
}

void build_edit_menu(QMainWindow& window, QMenuBar& bar, WindowActions& actions,
                     const MenuHandlers& h) {
    QMenu* edit = add_top_menu(bar, actions, &WindowActions::edit_menu);
    add_entries(
        window, edit, actions, h,
        {
            {&WindowActions::undo_action, standard(QKeySequence::Undo), &MenuHandlers::undo},
            {&WindowActions::redo_action, standard(QKeySequence::Redo), &MenuHandlers::redo},
        });
    edit->addSeparator();
    // Each clipboard entry names the slot of the focused editor it runs.
    const auto clipboard = [&](labels::ActionMember member, QKeySequence::StandardKey key,
                               const char* operation) {
        make_action(window, edit, actions, member, standard(key),
                    [run = h.clipboard_action, name = std::string(operation)] {
                        if (run) run(name);
                    });
    };
    clipboard(&WindowActions::cut_action, QKeySequence::Cut, "cut");
    clipboard(&WindowActions::copy_action, QKeySequence::Copy, "copy");
    clipboard(&WindowActions::paste_action, QKeySequence::Paste, "paste");
    edit->addSeparator();
    clipboard(&WindowActions::select_all_action, QKeySequence::SelectAll, "selectAll");
    edit->addSeparator();
    add_entries(
        window, edit, actions, h,
        {
            {&WindowActions::find_action, standard(QKeySequence::Find), &MenuHandlers::find},
            {&WindowActions::replace_action, standard(QKeySequence::Replace, "Ctrl+H"),
             &MenuHandlers::replace},
        });
}

void build_view_menu(QMainWindow& window, QMenuBar& bar, WindowActions& actions,
                     const MenuHandlers& h) {
    QMenu* view = add_top_menu(bar, actions, &WindowActions::view_menu);
    for (std::size_t position = 0; position < FOCUS_SHORTCUT_COUNT; ++position) {
        const labels::FocusKeys& keys = labels::FOCUS_ACTIONS[position];
        auto* action = new QAction(qtr(keys.text_key), &window);
        action->setShortcut(QKeySequence(QString::fromLatin1(keys.shortcut)));
        // Panes are reached from anywhere in the studio, whatever holds focus.
        action->setShortcutContext(Qt::ApplicationShortcut);
        action->setStatusTip(qtr(keys.tip_key));
        QObject::connect(action, &QAction::triggered, &window,
                         [run = h.focus_pane, position, what = keys.text_key] {
                             menu_entry::run<std::size_t>(what, run, position);
                         });
        view->addAction(action);
        actions.focus_actions[position] = action;
    }
    // The region keys: the window's key filter carries F6 and Shift+F6, so
    // these two sit in no menu and their keys act only through the filter.
    const auto region = [&](labels::ActionMember member, const char* key,
                            std::function<void()> run) {
        QAction* action =
            make_action(window, nullptr, actions, member, literal(key), std::move(run));
        action->setShortcutContext(Qt::WidgetShortcut);
    };
    region(&WindowActions::focus_next_region_action, "F6", h.focus_next_region);
    region(&WindowActions::focus_prev_region_action, "Shift+F6", h.focus_prev_region);
}

void build_navigate_menu(QMainWindow& window, QMenuBar& bar, WindowActions& actions,
                         const MenuHandlers& h) {
    QMenu* navigate = add_top_menu(bar, actions, &WindowActions::navigate_menu);
    add_entries(window, navigate, actions, h,
                {
                    {&WindowActions::prev_heading_action, literal("Ctrl+Shift+Up"),
                     &MenuHandlers::prev_heading},
                    {&WindowActions::next_heading_action, literal("Ctrl+Shift+Down"),
                     &MenuHandlers::next_heading},
                    {&WindowActions::goto_heading_action, literal("Ctrl+Shift+O"),
                     &MenuHandlers::goto_heading},
                });
    for (QAction* action : navigate->actions()) action->setShortcutContext(Qt::ApplicationShortcut);
}

void build_layout_submenu(QMainWindow& window, QMenu& tools, WindowActions& actions,
                          const MenuHandlers& h, const features::LayoutState& layout) {
    QMenu* menu = tools.addMenu(qtr(labels::title_of(&WindowActions::braille_layout_menu)));
    actions.braille_layout_menu = menu;
    add_entries(
        window, menu, actions, h,
        {
            {&WindowActions::line_width_action, NO_KEY, &MenuHandlers::line_width_requested},
            {&WindowActions::page_height_action, NO_KEY, &MenuHandlers::page_height_requested},
            {&WindowActions::paragraph_indent_action, NO_KEY,
             &MenuHandlers::paragraph_indent_requested},
        });
    // Checkable entries pass their new check state along.
    const auto toggle = [&](labels::ActionMember member, bool checked,
                            const std::function<void(bool)>& run) {
        const labels::ActionKeys& keys = labels::keys_of(member);
        auto* action = new QAction(qtr(keys.text_key), &window);
        actions.*member = action;
        action->setCheckable(true);
        action->setChecked(checked);
        QObject::connect(
            action, &QAction::triggered, &window,
            [run, what = keys.text_key](bool state) { menu_entry::run<bool>(what, run, state); });
        menu->addAction(action);
    };
    toggle(&WindowActions::toggle_page_numbers_action, layout.show_page_numbers(),
           h.toggle_page_numbers);
    toggle(&WindowActions::toggle_page_break_marker_action, layout.show_page_break_marker(),
           h.toggle_page_break_marker);

    QMenu* positions =
        menu->addMenu(qtr(labels::title_of(&WindowActions::page_number_position_menu)));
    actions.page_number_position_menu = positions;
    auto* group = new QActionGroup(&window);
    group->setExclusive(true);
    actions.page_number_position_group = group;
    actions.page_number_position_actions.clear();
    for (const std::string_view corner : domain::BRAILLE_PAGE_NUMBER_POSITIONS) {
        const std::string value(corner);
        auto* action = new QAction(qtr(menu_entry::position_key(corner)), &window);
        action->setCheckable(true);
        action->setData(QString::fromStdString(value));
        action->setChecked(value == layout.page_number_position());
        QObject::connect(
            action, &QAction::triggered, &window, [run = h.page_number_position_chosen, value] {
                menu_entry::run<const std::string&>("page number position", run, value);
            });
        group->addAction(action);
        positions->addAction(action);
        actions.page_number_position_actions.emplace_back(value, action);
    }
}

void build_tools_menu(QMainWindow& window, QMenuBar& bar, WindowActions& actions,
                      const MenuHandlers& h, const features::LayoutState& layout,
                      const std::vector<std::string>& profiles, const std::string& active_profile) {
    QMenu* tools = add_top_menu(bar, actions, &WindowActions::tools_menu);
    QMenu* profile_menu = tools->addMenu(qtr(labels::PROFILE_MENU_TITLE));
    profile_menu->menuAction()->setStatusTip(qtr(labels::PROFILE_MENU_TIP));
    actions.profile_menu = profile_menu;
    auto* group = new QActionGroup(&window);
    group->setExclusive(true);
    actions.profile_action_group = group;
    actions.profile_actions.clear();
    populate_profile_menu(window, actions, h, profiles, active_profile);
    tools->addSeparator();
    build_layout_submenu(window, *tools, actions, h, layout);
    add_entries(window, tools, actions, h,
                {{&WindowActions::command_palette_action, literal("Ctrl+Shift+P"),
                  &MenuHandlers::command_palette}});
    tools->addSeparator();
    add_entries(
        window, tools, actions, h,
        {
            {&WindowActions::model_manager_action, NO_KEY, &MenuHandlers::model_manager},
            {&WindowActions::manage_user_dict_action, NO_KEY, &MenuHandlers::manage_user_dict},
            {&WindowActions::settings_action, literal("Ctrl+,"), &MenuHandlers::settings},
        });
    tools->addSeparator();
    add_entries(window, tools, actions, h,
                {{&WindowActions::restart_action, NO_KEY, &MenuHandlers::restart}});
    QAction* apply = make_action(window, nullptr, actions, &WindowActions::restart_apply_action,
                                 NO_KEY, h.restart_apply);
    // Shown only while an update waits; the check runs as the menu opens.
    apply->setVisible(false);
    tools->addAction(apply);
    QObject::connect(tools, &QMenu::aboutToShow, &window,
                     [run = h.refresh_restart_apply_visibility] {
                         menu_entry::run("restart-and-apply visibility", run);
                     });
}

void build_help_menu(QMainWindow& window, QMenuBar& bar, WindowActions& actions,
                     const MenuHandlers& h) {
    QMenu* help = add_top_menu(bar, actions, &WindowActions::help_menu);
    add_entries(window, help, actions, h,
                {{&WindowActions::check_updates_action, NO_KEY, &MenuHandlers::check_updates}});
}

}  // namespace

std::vector<QWidget*> braille_only_widgets(const WindowActions& actions) {
    return {actions.profile_combo,           actions.line_width_spin,
            actions.page_height_spin,        actions.paragraph_indent_spin,
            actions.show_page_numbers_check, actions.page_number_position_combo};
}

QAction* keyed_action(const KeyedActions& keyed, const std::string& id) {
    for (const auto& [key, action] : keyed) {
        if (key == id) return action;
    }
    return nullptr;
}

void build_menu(QMainWindow& window, WindowActions& actions, const MenuHandlers& handlers,
                const features::LayoutState& layout, const std::vector<std::string>& profiles,
                const std::string& active_profile) {
    QMenuBar& bar = *window.menuBar();
    build_file_menu(window, bar, actions, handlers);
    build_edit_menu(window, bar, actions, handlers);
    build_view_menu(window, bar, actions, handlers);
    build_navigate_menu(window, bar, actions, handlers);
    build_tools_menu(window, bar, actions, handlers, layout, profiles, active_profile);
    build_help_menu(window, bar, actions, handlers);
}

void build_focus_shortcuts(QMainWindow& window, const WindowActions& actions) {
    for (QAction* action : actions.focus_actions) {
        if (action != nullptr) window.addAction(action);
    }
    for (QAction* action : {actions.next_heading_action.data(), actions.prev_heading_action.data(),
                            actions.goto_heading_action.data()}) {
        if (action != nullptr) window.addAction(action);
    }
}

}  // namespace kelvara_ide::ui::main_window
