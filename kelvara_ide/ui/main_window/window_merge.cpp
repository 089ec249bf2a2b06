// Merging tabs: File -> Merge tabs folds several open braille documents
// into one.
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QString>
#include <QUndoStack>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/merge_tabs.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/main_window/merge_flow.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"

namespace kelvara_ide::ui::main_window {

struct MainWindow::ClosedTab {
    domain::project::Project project;
    std::optional<std::filesystem::path> path;
    bool save_in_place = true;
    bool dirty = false;
    // The tab that brought it back, while it stands.
    DocumentSession* reopened = nullptr;
};

void MainWindow::on_merge_tabs_triggered() {
    if (merging_) return;
    std::vector<DocumentSession*> candidates;
    std::vector<QString> titles;
    for (DocumentSession* session : tabs_->all_sessions()) {
        if (!session->is_braille()) continue;
        candidates.push_back(session);
        titles.push_back(tabs_->tab_text(tabs_->index_of(*session)));
    }
    if (candidates.size() < 2) {
        dialogs::information(this, i18n::qtr("dialog.merge_tabs.no_other_tabs.title"),
                             i18n::qtr("dialog.merge_tabs.no_other_tabs.body"));
        return;
    }

    auto* dialog =
        new dialogs::MergeTabsDialog({.sessions = candidates,
                                      .active = active_doc(),
                                      .titles = titles,
                                      .profile_of =
                                          [](const DocumentSession& session) {
                                              return session.controller().pipeline()->profile();
                                          }},
                                     this);
    if (dialogs::run_modal(dialog) != QDialog::Accepted) return;
    DocumentSession* target = dialog->target_session();
    const std::vector<DocumentSession*> sources = dialog->source_sessions();
    const bool close_sources = dialog->close_sources();
    if (target == nullptr || sources.empty()) return;

    merging_ = true;
    const auto done = qScopeGuard([this] { merging_ = false; });

    // The merge reads each document's compiled blocks.
    std::vector<DocumentSession*> involved{target};
    involved.insert(involved.end(), sources.begin(), sources.end());
    for (DocumentSession* session : involved) {
        // One wait ends with the batch in flight; an edit's debounced batch
        // may follow it, so the tab is waited for until it is idle, within
        // the one time limit.
        QElapsedTimer clock;
        clock.start();
        while (tabs_->contains(*session) && session->controller().is_busy() &&
               clock.elapsed() < DEFAULT_COMPILE_WAIT_MS) {
            session->wait_for_compile(DEFAULT_COMPILE_WAIT_MS - static_cast<int>(clock.elapsed()));
        }
    }
    // A tab whose compile did not end in time (or that never compiled)
    // cannot have its overrides carried: the merge is refused whole, before
    // anything changes, rather than leaving a half-merged document.
    for (DocumentSession* session : involved) {
        if (!tabs_->contains(*session) || session->controller().is_busy() ||
            !merge_carries_overrides(session->controller())) {
            report_status(i18n::qtr("status.tabs_merge_refused"), {.assertive = true});
            return;
        }
    }

    controllers::ProjectController& controller = target->controller();
    MergeState before = capture_merge_state(controller);
    std::vector<controllers::ProjectController*> extras;
    for (DocumentSession* session : sources) extras.push_back(&session->controller());
    try {
        apply_source_merge(controller, extras);
    } catch (const std::exception&) {
        // apply_source_merge has put the target back as it was.
        report_status(i18n::qtr("status.tabs_merge_refused"), {.assertive = true});
        return;
    }
    // One undo step in the target takes the whole merge back.
    auto* command = new MergeTabsCommand(
        &controller, std::move(before), capture_merge_state(controller),
        i18n::qtr("undo.merge_tabs", {{"count", static_cast<std::int64_t>(sources.size())}}));
    target->undo_stack().push(command);

    tabs_->activate(*target);
    target->wait_for_compile_after_change();

    if (close_sources) {
        std::vector<int> indices;
        for (DocumentSession* session : sources) {
            if (session == target) continue;
            if (tabs_->contains(*session)) indices.push_back(tabs_->index_of(*session));
        }
        std::sort(indices.begin(), indices.end(), std::greater<>());
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
        auto closed = std::make_shared<std::vector<ClosedTab>>();
        for (const int index : indices) {
            closed->push_back(closed_tab_of(tabs_->session_at(index)->controller()));
        }
        for (const int index : indices) close_tab_at(index);
        if (tabs_->contains(*target)) tabs_->activate(*target);
        const QPointer<MainWindow> window(this);
        command->set_closed_tabs({.reopen =
                                      [window, closed] {
                                          if (window) window->reopen_merged_tabs(*closed);
                                      },
                                  .close_again =
                                      [window, closed] {
                                          if (window) window->close_merged_tabs_again(*closed);
                                      }});
    }

    report_status(
        i18n::qtr("status.tabs_merged", {{"count", static_cast<std::int64_t>(sources.size())},
                                         {"target", tab_title_for(*target)}}));
}

MainWindow::ClosedTab MainWindow::closed_tab_of(const controllers::ProjectController& controller) {
    return ClosedTab{.project = controller.to_project(),
                     .path = controller.current_path(),
                     .save_in_place = controller.can_save_in_place(),
                     .dirty = controller.is_dirty()};
}

void MainWindow::reopen_merged_tabs(std::vector<ClosedTab>& closed) {
    DocumentSession* current = active_session();
    // Closed from the last tab down: brought back from the first up.
    for (auto tab = closed.rbegin(); tab != closed.rend(); ++tab) {
        if (tab->reopened != nullptr && tabs_->contains(*tab->reopened)) continue;
        DocumentSession* session = new_tab(tab->project.profile, {.activate = false});
        controllers::ProjectController& controller = session->controller();
        controller.restore_recovered(tab->project, tab->path, tab->save_in_place);
        if (!tab->dirty) controller.mark_clean();
        tab->reopened = session;
    }
    if (current != nullptr && tabs_->contains(*current)) tabs_->activate(*current);
    refresh_tab_titles();
}

void MainWindow::close_merged_tabs_again(std::vector<ClosedTab>& closed) {
    std::vector<int> indices;
    for (ClosedTab& tab : closed) {
        DocumentSession* session = std::exchange(tab.reopened, nullptr);
        if (session == nullptr || !tabs_->contains(*session)) continue;
        // A tab worked on since it came back keeps that work open.
        const domain::project::Project now = session->controller().to_project();
        if (now.source_text != tab.project.source_text ||
            now.overrides.size() != tab.project.overrides.size()) {
            continue;
        }
        indices.push_back(tabs_->index_of(*session));
    }
    std::sort(indices.begin(), indices.end(), std::greater<>());
    for (const int index : indices) close_tab_at(index);
}

}  // namespace kelvara_ide::ui::main_window
