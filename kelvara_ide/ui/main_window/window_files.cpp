// Opening files and project bundles.
#include <QMessageBox>

#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/ui/main_window/bundle_io.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"

namespace kelvara_ide::ui::main_window {

void MainWindow::on_open_triggered() {}

void MainWindow::open_file(const std::filesystem::path& /*path*/,
                           const OpenFileOptions& /*options*/) {}

bool MainWindow::session_is_pristine_untitled(DocumentSession& /*session*/) const { return false; }

void MainWindow::open_kvr_bundle(const std::filesystem::path& /*path*/, bool /*push_recent*/,
                                 bool /*confirm_discard*/) {}

std::pair<DocumentSession*, bool> MainWindow::tab_for_bundle_document(
    const domain::project::Project& /*project*/, bool /*reuse_blank*/, bool /*confirm_discard*/) {
    return {nullptr, false};
}

void MainWindow::land_on_opened_bundle(DocumentSession* /*first_session*/,
                                       const std::filesystem::path& /*path*/) {}

void MainWindow::abandon_spawned_tabs(const std::vector<DocumentSession*>& /*spawned*/,
                                      DocumentSession* /*restore*/) {}

void MainWindow::report_open_failure(const std::filesystem::path& /*path*/,
                                     const std::exception_ptr& /*error*/) {}

bool MainWindow::decline_graphic_file(const std::filesystem::path& /*path*/) { return false; }

void MainWindow::notify_graphic_retired() {}

void MainWindow::write_kvr_bundle(DocumentSession& session, const std::filesystem::path& path) {
    main_window::write_kvr_bundle(tabs().all_sessions(), session, path);
}

}  // namespace kelvara_ide::ui::main_window
