// The window's side of the recovery copies: the hooks the recovery flow is
// built with, the start's restore offer and the tab a recovered document
// opens in.
#include <filesystem>
#include <memory>
#include <vector>

#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/domain/recovery.hpp"
#include "kelvara_ide/ui/controllers/graphic_controller.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/recovery_flow.hpp"
#include "kelvara_ide/ui/main_window/save_flow.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"

namespace kelvara_ide::ui::main_window {

namespace fs = std::filesystem;

std::unique_ptr<RecoveryFlow> MainWindow::make_recovery_flow(const fs::path& folder) {
    return std::make_unique<RecoveryFlow>(
        *this, folder,
        RecoveryHooks{
            .all_sessions = [this] { return all_sessions(); },
            .open_recovered =
                [this](const domain::project::Project& project,
                       const domain::recovery::RecoveryRecord& record) {
                    return open_recovered(project, record);
                },
            .known_folders =
                [this] {
                    std::vector<fs::path> folders;
                    folders.push_back(preferences_path_.value_or(domain::default_preferences_path())
                                          .parent_path());
                    for (const std::string& recent : preferences_.recent_files) {
                        folders.push_back(fs::path(recent).parent_path());
                    }
                    return folders;
                },
            .being_saved =
                [this](const DocumentSession& session) {
                    return save_flow_->write_pending(session);
                },
        });
}

void MainWindow::offer_recovery() { recovery_flow_->offer_restore(); }

DocumentSession* MainWindow::open_recovered(const domain::project::Project& project,
                                            const domain::recovery::RecoveryRecord& record) {
    if (record.session_kind == SESSION_GRAPHIC_KIND) {
        // A figure comes back unlinked from the document it was opened from:
        // its text is in the tab, to be saved or copied back by hand.
        DocumentSession* figure = new_graphic_tab();
        figure->graphic_controller().restore_recovered(project, record.original_path);
        refresh_tab_titles();
        return figure;
    }
    DocumentSession* target = active_doc();
    if (target == nullptr || !session_is_pristine_untitled(*target)) {
        target = new_tab(project.profile);
    }
    target->controller().restore_recovered(project, record.original_path, record.save_in_place);
    show_active_profile();
    refresh_tab_titles();
    return target;
}

}  // namespace kelvara_ide::ui::main_window
