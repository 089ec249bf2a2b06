#include "kelvara_ide/ui/plugins/commands/builtin/file.hpp"

#include <QObject>

#include "kelvara_ide/core/commands.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/plugins/commands/builtin/window_access.hpp"

namespace kelvara_ide::ui::plugins::commands::builtin {

namespace {

using main_window::WindowActions;

void add(const char* id, const char* title_key, std::vector<std::string> keywords,
         QPointer<QAction> WindowActions::*member, std::function<bool(QObject*)> is_enabled = {}) {
    const ActionPick pick = action_member(member);
    core::command_registry().register_command({
        .command_id = id,
        .title_key = title_key,
        .category_key = "command.category.file",
        .callback = [pick](QObject* window) { trigger_action(window, pick); },
        .keywords = std::move(keywords),
        .is_enabled = std::move(is_enabled),
        .shortcut = [pick](QObject* window) { return action_shortcut(window, pick); },
    });
}

void run_quit(QObject* window) { window_of(window).close(); }

}  // namespace

bool save_enabled(QObject* window) {
    const controllers::ProjectController& controller = window_of(window).controller();
    if (controller.is_dirty()) return true;
    return controller.current_path().has_value();
}

bool has_multiple_tabs(QObject* window) { return window_of(window).sessions().size() > 1; }

bool has_document(QObject* window) {
    const compile::SnapshotPtr& snapshot = window_of(window).controller().last_snapshot();
    return snapshot != nullptr && !snapshot->is_empty();
}

void register_file_commands() {
    add("file.new", "command.file.new", {"new", "tab", "untitled", "blank"},
        &WindowActions::new_action);
    add("file.open", "command.file.open", {"open", "load", "file"}, &WindowActions::open_action);
    add("file.save", "command.file.save", {"save", "write", "persist"}, &WindowActions::save_action,
        &save_enabled);
    add("file.save_as", "command.file.save_as", {"save as", "export", "save", "kvr"},
        &WindowActions::save_as_action);
    add("file.close_tab", "command.file.close_tab", {"close", "tab", "exit"},
        &WindowActions::close_file_action);
    add("file.next_tab", "command.file.next_tab", {"next", "tab", "switch"},
        &WindowActions::next_tab_action, &has_multiple_tabs);
    add("file.prev_tab", "command.file.prev_tab", {"previous", "tab", "switch"},
        &WindowActions::prev_tab_action, &has_multiple_tabs);
    const ActionPick quit = action_member(&WindowActions::quit_action);
    core::command_registry().register_command({
        .command_id = "file.quit",
        .title_key = "command.file.quit",
        .category_key = "command.category.file",
        .callback = &run_quit,
        .keywords = {"quit", "exit", "close window"},
        .shortcut = [quit](QObject* window) { return action_shortcut(window, quit); },
    });
    add("file.export", "command.file.export", {"export", "brf", "unicode", "json", "save"},
        &WindowActions::export_action, &has_document);
    add("file.merge_tabs", "command.file.merge_tabs", {"merge", "tabs", "combine", "join", "fold"},
        &WindowActions::merge_tabs_action, &has_multiple_tabs);
}

}  // namespace kelvara_ide::ui::plugins::commands::builtin
