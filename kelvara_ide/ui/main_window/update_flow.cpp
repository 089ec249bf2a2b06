#include "kelvara_ide/ui/main_window/update_flow.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <utility>

#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/dialogs/check_update.hpp"
#include "kelvara_ide/ui/dialogs/message.hpp"
#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/settings.hpp"
#include "kelvara_ide/ui/main_window/context.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/shared/last_resort.hpp"
#include "kelvara_ide/ui/workers/check_worker.hpp"
#include "kelvara_ide/ui/workers/download_worker.hpp"
#include "kelvara_ide/ui/workers/thread_reaper.hpp"
#include "kelvara_ide/updates/pending.hpp"
#include "kelvara_ide/updates/restart.hpp"
#include "kelvara_ide/version.hpp"

namespace kelvara_ide::ui::main_window {
namespace {

Q_LOGGING_CATEGORY(update_flow_log, "kelvara_ide.ui.main_window.update_flow", QtInfoMsg)

using i18n::qtr;
using updates::UpdateManifest;

UpdateManifest failed_manifest() {
    return UpdateManifest{.available = false, .check_failed = true};
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

UpdateWorkers default_update_workers() {
    UpdateWorkers w;
    w.start_update_check = [](QWidget* parent, QObject* context,
                              std::shared_ptr<const updates::CancelEvent> cancel,
                              UpdateCheckFinished on_finished) {
        const workers::UpdateCheckStarted started =
            workers::start_update_check({.parent = parent,
                                         .receiver = context,
                                         .on_finished = std::move(on_finished),
                                         .cancel = std::move(cancel)});
        return UpdateWorkerHandles{started.thread, started.worker};
    };
    w.start_download = [](const UpdateDownloadStart& start, QObject* context,
                          UpdateDownloadCallbacks callbacks) {
        auto on_planned = std::move(callbacks.on_planned);
        auto on_file_started = std::move(callbacks.on_file_started);
        const workers::DownloadStarted started = workers::start_download(
            {.applier = start.applier,
             .manifest = std::make_shared<const updates::UpdateManifest>(start.manifest),
             .cancel_event = start.cancel_event,
             .parent = start.parent,
             .receiver = context,
             .on_planned =
                 [on_planned](const workers::UpdatePlanPtr& plan) {
                     if (plan) on_planned(*plan);
                 },
             .on_file_started =
                 [on_file_started](int index, int count, const QString& path) {
                     on_file_started(index, count, path.toStdString());
                 },
             .on_bytes = std::move(callbacks.on_bytes),
             .on_finished = std::move(callbacks.on_finished)});
        return UpdateWorkerHandles{started.thread, started.worker};
    };
    w.make_applier = [](const std::filesystem::path& portable_dir) {
        return std::make_shared<updates::UpdateApplier>(
            updates::UpdateApplierOptions{.portable_dir = portable_dir});
    };
    return w;
}

UpdateFlow::UpdateFlow(WindowContext& ctx, UpdateWorkers workers)
    : ctx_(ctx),
      workers_(std::move(workers)),
      quit_([] { QCoreApplication::quit(); }),
      process_id_(QCoreApplication::applicationPid()),
      program_folder_([] { return core::portable_dir(); }) {}

// A window destroyed without its close (a test, a failed start) still
// stops the workers: a running thread destroyed with its parent would abort.
UpdateFlow::~UpdateFlow() {
    if (!shutting_down_) shutdown();
}

dialogs::CheckUpdateDialog* UpdateFlow::active_update_dialog() const {
    return active_update_dialog_.data();
}

// ---- checks ----------------------------------------------------------------------------------

void UpdateFlow::start_check(
    void (UpdateFlow::*on_finished)(std::shared_ptr<const updates::UpdateManifest>)) {
    QPointer<UpdateFlow> self(this);
    UpdateCheckFinished deliver = [self, on_finished](std::shared_ptr<const UpdateManifest> m) {
        if (self) (self.data()->*on_finished)(std::move(m));
    };
    if (!workers_.start_update_check) {
        // No worker layer: the check cannot run, which is a failed check.
        QMetaObject::invokeMethod(
            this, [deliver] { deliver(std::make_shared<const UpdateManifest>(failed_manifest())); },
            Qt::QueuedConnection);
        return;
    }
    check_cancel_ = std::make_shared<updates::CancelEvent>();
    UpdateWorkerHandles handles =
        workers_.start_update_check(ctx_.dialog_parent(), this, check_cancel_, std::move(deliver));
    update_check_thread_ = handles.thread;
    update_check_worker_ = handles.worker;
}

void UpdateFlow::check_updates() {
    if (update_check_worker_ != nullptr || download_worker_ != nullptr) {
        ctx_.report_status(qtr("status.update.check_in_progress"));
        return;
    }
    if (active_update_dialog_ != nullptr) {
        active_update_dialog_->raise();
        active_update_dialog_->activateWindow();
        return;
    }
    start_check(&UpdateFlow::on_manual_update_check_finished);
}

void UpdateFlow::maybe_start_auto_update_check() {
    if (update_check_started_) return;
    if (!ctx_.preferences().auto_check_updates) return;
    update_check_started_ = true;
    // A manual check already in flight is the one check the flow holds; its
    // references stay, so that shutdown can still join it.
    if (update_check_worker_ != nullptr) return;
    start_check(&UpdateFlow::on_auto_update_check_finished);
}

void UpdateFlow::on_manual_update_check_finished(std::shared_ptr<const UpdateManifest> manifest) {
    if (shutting_down_) return;
    // The thread stays held: its quit is still queued, and a parent destroyed
    // before it ends would abort. It lets go of itself once it has ended.
    update_check_worker_ = nullptr;
    const UpdateManifest answer = manifest ? *manifest : failed_manifest();
    // A build that cannot check made no check, so none is recorded.
    if (!answer.check_unavailable) record_update_check_time();
    present_update_dialog(answer, true);
}

void UpdateFlow::on_auto_update_check_finished(std::shared_ptr<const UpdateManifest> manifest) {
    if (shutting_down_) return;
    // As for a manual check: the thread stays held until it has ended.
    update_check_worker_ = nullptr;
    if (!manifest || manifest->check_unavailable) return;
    record_update_check_time();
    if (!manifest->available || !manifest->latest_version || manifest->latest_version->empty()) {
        return;
    }
    present_update_dialog(*manifest, false);
}

void UpdateFlow::record_update_check_time() {
    const std::int64_t now = now_seconds();
    ctx_.update_preferences_beside(ctx_.preferences().with_last_check_at(now));
    if (dialogs::SettingsDialog* settings = ctx_.active_settings_dialog()) {
        settings->update_last_check_display(now);
    }
}

void UpdateFlow::present_update_dialog(const UpdateManifest& manifest, bool modal) {
    auto* dialog = dialogs::CheckUpdateDialog::for_manifest(
        ctx_.dialog_parent(), manifest, QString::fromUtf8(VERSION.data(), VERSION.size()));
    QPointer<dialogs::CheckUpdateDialog> guard(dialog);
    connect(dialog, &dialogs::CheckUpdateDialog::update_requested, this, [this, guard, manifest] {
        if (guard) begin_update_download(guard.data(), manifest);
    });
    connect(dialog, &dialogs::CheckUpdateDialog::cancel_requested, this,
            [this] { cancel_update_download(); });
    // The result is read when the button is pressed: the download side
    // stores it after the dialog was built.
    connect(dialog, &dialogs::CheckUpdateDialog::restart_now_requested, this,
            [this] { restart_to_apply(pending_apply_result_, true); });
    connect(dialog, &dialogs::CheckUpdateDialog::restart_later_requested, this,
            [this] { restart_to_apply(pending_apply_result_, false); });
    connect(dialog, &QDialog::finished, this,
            [this, dialog] { clear_active_update_dialog(dialog); });
    active_update_dialog_ = dialog;
    if (modal) {
        dialogs::run_modal(dialog);
        // The run is over even where a prompt service answered without
        // closing the dialog (no user behind it): never leave it "open".
        clear_active_update_dialog(guard.data());
    } else {
        connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        dialog->show();
    }
}

void UpdateFlow::clear_active_update_dialog(dialogs::CheckUpdateDialog* dialog) {
    if (active_update_dialog_.data() == dialog) active_update_dialog_ = nullptr;
}

void UpdateFlow::maybe_warn_failed_update() {
    // The start leaves the marker when it gave a queued update up. Taking it
    // deletes it, so the notice is shown once; its reason is only for people
    // who open the file.
    if (!updates::take_failed_marker(program_folder_())) return;
    dialogs::warning(ctx_.dialog_parent(), qtr("dialog.check_updates.title"),
                     qtr("dialog.check_updates.update_failed_stale"));
}

// ---- download, progress and hot swap ----------------------------------------------------------

void UpdateFlow::begin_update_download(dialogs::CheckUpdateDialog* dialog,
                                       const UpdateManifest& manifest) {
    if (dialog == nullptr) return;
    if (!manifest.signature_verified) {
        qCCritical(update_flow_log, "refusing update download: manifest is not signature-verified");
        return;
    }
    auto applier = workers_.make_applier ? workers_.make_applier(program_folder_()) : nullptr;
    if (!applier) return;
    active_update_version_ = manifest.latest_version.value_or("");
    update_applier_ = applier;
    download_offsets_.clear();
    download_total_bytes_ = 0;
    dialog->show_downloading();
    download_cancel_ = std::make_shared<updates::CancelEvent>();

    QPointer<UpdateFlow> self(this);
    UpdateDownloadCallbacks callbacks{
        .on_planned =
            [self](const updates::UpdatePlan& plan) {
                if (self) self->on_download_planned(plan);
            },
        .on_file_started =
            [self](std::int64_t index, std::int64_t total, const std::string& path) {
                if (self) self->on_download_file_started(index, total, path);
            },
        .on_bytes =
            [self](std::int64_t done, std::int64_t total) {
                if (self) self->on_download_bytes(done, total);
            },
        .on_finished =
            [self](std::shared_ptr<const workers::DownloadOutcome> outcome) {
                if (self) self->on_download_finished(std::move(outcome));
            },
    };
    if (!workers_.start_download) {
        auto outcome = std::make_shared<const workers::DownloadOutcome>(
            workers::DownloadOutcome{.error = "the download client is not available"});
        QMetaObject::invokeMethod(
            this, [finish = callbacks.on_finished, outcome] { finish(outcome); },
            Qt::QueuedConnection);
        return;
    }
    UpdateWorkerHandles handles = workers_.start_download({.applier = applier,
                                                           .manifest = manifest,
                                                           .cancel_event = download_cancel_,
                                                           .parent = ctx_.dialog_parent()},
                                                          this, std::move(callbacks));
    download_thread_ = handles.thread;
    download_worker_ = handles.worker;
}

void UpdateFlow::cancel_update_download() {
    if (download_cancel_) download_cancel_->set();
}

void UpdateFlow::on_download_planned(const updates::UpdatePlan& plan) {
    std::vector<std::int64_t> offsets{0};
    offsets.reserve(plan.to_download.size() + 1);
    for (const updates::UpdateFile& file : plan.to_download) {
        offsets.push_back(offsets.back() + std::max<std::int64_t>(file.size, 0));
    }
    download_total_bytes_ = offsets.back();
    download_offsets_ = std::move(offsets);
}

std::int64_t UpdateFlow::overall_done(std::int64_t index, std::int64_t file_done) const {
    const auto n = static_cast<std::int64_t>(download_offsets_.size());
    if (n < 2) return file_done;
    const std::int64_t i = std::max<std::int64_t>(0, std::min(index, n - 2));
    const std::int64_t before = download_offsets_[static_cast<std::size_t>(i)];
    const std::int64_t file_size = download_offsets_[static_cast<std::size_t>(i) + 1] - before;
    const std::int64_t capped = file_size > 0 ? std::min(file_done, file_size) : 0;
    return before + capped;
}

void UpdateFlow::on_download_file_started(std::int64_t index, std::int64_t total,
                                          const std::string& path) {
    current_download_file_ = std::make_tuple(index, total, path);
    if (active_update_dialog_ == nullptr) return;
    active_update_dialog_->update_progress({.file_index = index,
                                            .total_files = total,
                                            .file_name = QString::fromStdString(path),
                                            .overall_done = overall_done(index, 0),
                                            .overall_total = download_total_bytes_});
}

void UpdateFlow::on_download_bytes(std::int64_t done, std::int64_t /*total*/) {
    if (active_update_dialog_ == nullptr || !current_download_file_) return;
    const auto& [index, count, path] = *current_download_file_;
    active_update_dialog_->update_progress({.file_index = index,
                                            .total_files = count,
                                            .file_name = QString::fromStdString(path),
                                            .overall_done = overall_done(index, done),
                                            .overall_total = download_total_bytes_});
}

void UpdateFlow::on_download_finished(std::shared_ptr<const workers::DownloadOutcome> outcome) {
    if (shutting_down_) return;
    // As for a check: the thread stays held until it has ended.
    download_worker_ = nullptr;
    download_cancel_.reset();
    current_download_file_.reset();
    download_offsets_.clear();
    download_total_bytes_ = 0;
    pending_apply_result_.reset();

    QPointer<dialogs::CheckUpdateDialog> dialog = active_update_dialog_;
    if (!outcome || dialog == nullptr) return;
    if (outcome->cancelled) {
        dialog->reject();
        return;
    }
    if (outcome->error) {
        dialog->reject();
        dialogs::warning(ctx_.dialog_parent(), qtr("dialog.check_updates.title"),
                         qtr("dialog.check_updates.download_failed", {{"error", *outcome->error}}));
        return;
    }
    if (outcome->plan_empty) {
        dialog->show_data_applied(0);
        return;
    }
    if (!outcome->apply_result) {
        qCCritical(update_flow_log, "download outcome without a result");
        dialog->reject();
        return;
    }
    const updates::ApplyResult& result = *outcome->apply_result;
    if (!result.ok()) {
        const auto& [path, message] = result.errors.front();
        dialogs::warning(ctx_.dialog_parent(), qtr("dialog.check_updates.title"),
                         qtr("dialog.check_updates.apply_errors",
                             {{"count", static_cast<std::int64_t>(result.errors.size())},
                              {"first", path + ": " + message}}));
        // The warning ran its own loop; the dialog may be gone meanwhile.
        if (dialog == nullptr) return;
    }
    if (result.needs_restart()) {
        pending_apply_result_ = result;
        dialog->show_restart_required(
            {.data_count = static_cast<std::int64_t>(result.applied.size()),
             .binary_count = static_cast<std::int64_t>(result.pending_binary.size() +
                                                       result.pending_delete.size())});
        return;
    }
    if (!result.ok()) {
        dialog->reject();
        return;
    }
    dialog->show_data_applied(static_cast<std::int64_t>(result.applied.size()));
    if (update_applier_) update_applier_->discard_cache();
}

// ---- restarts -----------------------------------------------------------------------------

void UpdateFlow::restart_to_apply(const std::optional<updates::ApplyResult>& result,
                                  bool then_quit) {
    if (!result) return;
    const updates::ApplyResult chosen = *result;  // the member may change below
    const updates::RestartCoordinator coordinator(program_folder_(), active_update_version_);
    try {
        coordinator.queue_binary_swaps(chosen.pending_binary, chosen.pending_delete);
    } catch (...) {
        // An unexpected error of the studio (crash log and box); nothing is
        // started and the dialog stays for another try.
        report_unhandled(std::current_exception());
        return;
    }
    QPointer<dialogs::CheckUpdateDialog> dialog = active_update_dialog_;
    if (!then_quit) {
        if (dialog) dialog->accept();
        return;
    }
    if (!ctx_.confirm_close_all_tabs()) return;
    if (coordinator.spawn_updater(process_id_)) {
        shut_down_sessions_and_quit();
        return;
    }
    if (dialog) dialog->accept();
    dialogs::information(ctx_.dialog_parent(), qtr("dialog.check_updates.title"),
                         qtr("dialog.check_updates.restart_unavailable"));
}

void UpdateFlow::refresh_restart_apply_visibility() {
    if (QAction* action = ctx_.restart_apply_action()) {
        action->setVisible(updates::RestartCoordinator(program_folder_()).has_pending());
    }
}

void UpdateFlow::restart() { do_restart(false); }

void UpdateFlow::restart_apply() {
    if (!updates::RestartCoordinator(program_folder_()).has_pending()) return;
    do_restart(true);
}

void UpdateFlow::do_restart(bool apply_update) {
    if (!ctx_.confirm_close_all_tabs()) return;
    const updates::RestartCoordinator coordinator(program_folder_());
    const bool started =
        apply_update ? coordinator.spawn_updater(process_id_) : coordinator.spawn_self();
    if (!started) {
        dialogs::information(ctx_.dialog_parent(), qtr("menu.tools.restart"),
                             qtr("dialog.restart.dev_unavailable"));
        return;
    }
    shut_down_sessions_and_quit();
}

void UpdateFlow::shut_down_sessions_and_quit() {
    for (DocumentSession* session : ctx_.sessions()) {
        if (session != nullptr) session->shutdown();
    }
    if (quit_) quit_();
}

// ---- shutdown -----------------------------------------------------------------------------

void UpdateFlow::stop_thread(QPointer<QThread>& thread, QPointer<QObject>& worker) {
    if (thread == nullptr || !thread->isRunning()) return;
    thread->quit();
    if (thread->wait(QUIT_WAIT_MS)) return;
    if (thread->wait(EXTRA_WAIT_MS)) return;
    // Still inside a provider call or a hot swap: never terminated (that
    // could leave a half-renamed file or a held lock). The reaper keeps the
    // thread and its worker until the thread ends on its own.
    workers::thread_reaper().adopt(thread.data(), worker.data());
}

void UpdateFlow::shutdown() {
    if (download_cancel_) download_cancel_->set();
    if (check_cancel_) check_cancel_->set();
    shutting_down_ = true;
    active_update_dialog_ = nullptr;
    stop_thread(download_thread_, download_worker_);
    stop_thread(update_check_thread_, update_check_worker_);
}

}  // namespace kelvara_ide::ui::main_window
