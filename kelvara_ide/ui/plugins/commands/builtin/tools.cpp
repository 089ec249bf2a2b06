#include "kelvara_ide/ui/plugins/commands/builtin/tools.hpp"

#include <QAction>
#include <algorithm>
#include <iterator>

#include "kelvara_ide/core/commands.hpp"
#include "kelvara_ide/core/profiles.hpp"
#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/plugins/commands/builtin/menu_rows.hpp"

namespace kelvara_ide::ui::plugins::commands::builtin {

namespace {

using main_window::WindowActions;

QAction& checkable(main_window::MainWindow& window, QPointer<QAction> WindowActions::*member) {
    QAction* action = window.window_actions().*member;
    if (action == nullptr) {
        throw kelvara::core::AttributeError("the main window has no such action");
    }
    return *action;
}

}  // namespace

void toggle_page_numbers(QObject* window) {
    main_window::MainWindow& w = window_of(window);
    QAction& action = checkable(w, &WindowActions::toggle_page_numbers_action);
    const bool value = !action.isChecked();
    action.setChecked(value);
    w.on_toggle_page_numbers(value);
}

void toggle_page_break_marker(QObject* window) {
    main_window::MainWindow& w = window_of(window);
    QAction& action = checkable(w, &WindowActions::toggle_page_break_marker_action);
    const bool value = !action.isChecked();
    action.setChecked(value);
    w.on_toggle_page_break_marker(value);
}

void cycle_page_number_position(QObject* window) {
    main_window::MainWindow& w = window_of(window);
    const features::LayoutState& layout = w.layout_state();
    const auto& positions = domain::BRAILLE_PAGE_NUMBER_POSITIONS;
    const auto found = std::find(positions.begin(), positions.end(), layout.page_number_position());
    const std::ptrdiff_t index = found == positions.end() ? -1 : found - positions.begin();
    const auto next =
        static_cast<std::size_t>((index + 1) % static_cast<std::ptrdiff_t>(positions.size()));
    // Through the window, as the menu's corners go, so that the corner is said.
    w.on_page_number_position_selected(std::string(positions[next]));
}

std::function<void(QObject*)> make_profile_callback(std::string profile) {
    return [profile = std::move(profile)](QObject* window) {
        window_of(window).on_profile_changed(profile);
    };
}

void register_tools_commands() {
    const char* tools = "command.category.tools";
    const ActionRow rows[] = {
        {"tools.settings",
         "command.tools.settings",
         tools,
         {"settings", "preferences", "options"},
         action_member(&WindowActions::settings_action)},
        {"tools.model_manager",
         "command.tools.model_manager",
         tools,
         {"model", "manager", "llm", "download", "模型"},
         action_member(&WindowActions::model_manager_action)},
        {"tools.manage_pinyin_dict",
         "command.tools.manage_pinyin_dict",
         tools,
         {"dictionary", "pinyin", "词库", "拼音"},
         action_member(&WindowActions::manage_user_dict_action)},
        {"help.check_updates",
         "command.help.check_updates",
         "command.category.help",
         {"update", "version"},
         action_member(&WindowActions::check_updates_action)},
        {"tools.line_width",
         "command.tools.line_width",
         tools,
         {"line", "width", "braille", "cells"},
         action_member(&WindowActions::line_width_action)},
        {"tools.page_height",
         "command.tools.page_height",
         tools,
         {"page", "height", "pagination", "braille"},
         action_member(&WindowActions::page_height_action)},
        {"tools.paragraph_indent",
         "command.tools.paragraph_indent",
         tools,
         {"paragraph", "indent", "first", "line", "braille"},
         action_member(&WindowActions::paragraph_indent_action)},
    };
    for (const ActionRow& row : rows) register_action_row(row);
    auto& registry = core::command_registry();
    registry.register_command({
        .command_id = "tools.toggle_page_numbers",
        .title_key = "command.tools.toggle_page_numbers",
        .category_key = tools,
        .callback = &toggle_page_numbers,
        .keywords = {"page", "numbers", "toggle"},
    });
    registry.register_command({
        .command_id = "tools.toggle_page_break_marker",
        .title_key = "command.tools.toggle_page_break_marker",
        .category_key = tools,
        .callback = &toggle_page_break_marker,
        .keywords = {"page", "break", "marker", "rule", "toggle"},
    });
    registry.register_command({
        .command_id = "tools.cycle_page_number_position",
        .title_key = "command.tools.cycle_page_number_position",
        .category_key = tools,
        .callback = &cycle_page_number_position,
        .keywords = {"page", "number", "position", "corner", "cycle"},
    });
    // A profile list that cannot be read ends the registration here; the
    // fixed rows stay (discovery logs the failure).
    for (const std::string& name : core::list_profiles()) {
        registry.register_command({
            .command_id = "tools.profile." + name,
            .title_key = "command.tools.profile." + name,
            .category_key = tools,
            .callback = make_profile_callback(name),
            .keywords = {"profile", "braille", name},
            .title_fallback = name,
        });
    }
}

}  // namespace kelvara_ide::ui::plugins::commands::builtin
