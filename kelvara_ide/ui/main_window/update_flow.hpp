#pragma once
// The window's update collaborator: the manual and automatic update checks,
// the one update dialog that carries an answer through the download to the
// restart question, the hot swap's outcome, the failed-update notice, the
// two Tools restarts and the visibility of "Restart and apply update".
//
// Checks and downloads run on worker threads started through UpdateWorkers;
// their reports reach the flow on the GUI thread (queued onto the flow, a
// QObject of the GUI thread), in the order they were sent: the plan once,
// then per file one start and any number of byte reports, last one outcome.
// The flow holds at most one check, one download and one dialog at a time.
// Progress is bytes over the whole plan, so the dialog's bar rises once.
//
// The only object shared with a worker is the download's cancel event. No
// thread is ever terminated: shutdown() sets the cancel event, asks the
// threads to quit, waits a bounded time and hands a thread that still runs
// (inside a hot swap, say) to the thread reaper, which frees it once it ends
// on its own.
//
// GUI thread only.
#include <QObject>
#include <QPointer>
#include <QThread>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kelvara_ide/ui/workers/download_worker.hpp"
#include "kelvara_ide/updates/applier.hpp"
#include "kelvara_ide/updates/download_types.hpp"
#include "kelvara_ide/updates/plan.hpp"
#include "kelvara_ide/updates/records.hpp"

class QWidget;

namespace kelvara_ide::ui::dialogs {
class CheckUpdateDialog;
}  // namespace kelvara_ide::ui::dialogs

namespace kelvara_ide::ui::main_window {

class WindowContext;

// A started worker: its thread and the object living on it. Both are
// guarded, since the thread's end disposes of them.
struct UpdateWorkerHandles {
    QPointer<QThread> thread;
    QPointer<QObject> worker;
};

// A check's answer; null when the worker delivered something that is not a
// manifest (a plug-in provider's stray answer).
using UpdateCheckFinished = std::function<void(std::shared_ptr<const updates::UpdateManifest>)>;

struct UpdateDownloadCallbacks {
    std::function<void(const updates::UpdatePlan&)> on_planned;
    std::function<void(std::int64_t index, std::int64_t total, const std::string& path)>
        on_file_started;
    std::function<void(std::int64_t done, std::int64_t total)> on_bytes;
    // Null: the worker delivered something that is not an outcome.
    std::function<void(std::shared_ptr<const workers::DownloadOutcome>)> on_finished;
};

struct UpdateDownloadStart {
    std::shared_ptr<updates::UpdateApplier> applier;
    updates::UpdateManifest manifest;
    std::shared_ptr<updates::CancelEvent> cancel_event;
    QWidget* parent = nullptr;
};

// How the flow starts its work. Each start must deliver every callback on
// the thread of `context` (queued), in emission order, and connect before
// the thread starts.
struct UpdateWorkers {
    std::function<UpdateWorkerHandles(QWidget* parent, QObject* context,
                                      std::shared_ptr<const updates::CancelEvent> cancel,
                                      UpdateCheckFinished on_finished)>
        start_update_check;
    std::function<UpdateWorkerHandles(const UpdateDownloadStart& start, QObject* context,
                                      UpdateDownloadCallbacks callbacks)>
        start_download;
    // The applier of one download for the program folder, with the studio's
    // file download client and the default cache folder.
    std::function<std::shared_ptr<updates::UpdateApplier>(
        const std::filesystem::path& portable_dir)>
        make_applier;
};

// The studio's worker layer (ui/workers: the check and download workers).
UpdateWorkers default_update_workers();

class UpdateFlow : public QObject {
    Q_OBJECT

  public:
    static constexpr int QUIT_WAIT_MS = 3000;
    static constexpr int EXTRA_WAIT_MS = 1000;

    explicit UpdateFlow(WindowContext& ctx, UpdateWorkers workers = default_update_workers());
    ~UpdateFlow() override;

    // ---- the window's calls ----------------------------------------------------------
    void check_updates();
    void maybe_start_auto_update_check();
    void maybe_warn_failed_update();
    void shutdown();
    void refresh_restart_apply_visibility();
    void restart();
    void restart_apply();

    // ---- seen by tests ---------------------------------------------------------------
    bool auto_check_started() const { return update_check_started_; }
    bool shutting_down() const { return shutting_down_; }
    bool check_running() const { return update_check_worker_ != nullptr; }
    bool download_running() const { return download_worker_ != nullptr; }
    dialogs::CheckUpdateDialog* active_update_dialog() const;
    const std::string& active_update_version() const { return active_update_version_; }
    const std::optional<updates::ApplyResult>& pending_apply_result() const {
        return pending_apply_result_;
    }
    const std::vector<std::int64_t>& download_offsets() const { return download_offsets_; }
    std::int64_t download_total_bytes() const { return download_total_bytes_; }
    // Bytes done over the plan while file `index` has `file_done` bytes.
    std::int64_t overall_done(std::int64_t index, std::int64_t file_done) const;
    // What the flow calls to end the application (QCoreApplication::quit).
    void set_quit_handler(std::function<void()> quit) { quit_ = std::move(quit); }
    // The process id handed to the updater.
    void set_process_id(std::int64_t pid) { process_id_ = pid; }
    // Where the program folder is (core::portable_dir unless replaced).
    void set_program_folder(std::function<std::filesystem::path()> folder) {
        program_folder_ = std::move(folder);
    }

    // ---- the worker reports and the dialog's requests ---------------------------------
    void on_manual_update_check_finished(std::shared_ptr<const updates::UpdateManifest> manifest);
    void on_auto_update_check_finished(std::shared_ptr<const updates::UpdateManifest> manifest);
    void begin_update_download(dialogs::CheckUpdateDialog* dialog,
                               const updates::UpdateManifest& manifest);
    void cancel_update_download();
    void on_download_planned(const updates::UpdatePlan& plan);
    void on_download_file_started(std::int64_t index, std::int64_t total, const std::string& path);
    void on_download_bytes(std::int64_t done, std::int64_t total);
    void on_download_finished(std::shared_ptr<const workers::DownloadOutcome> outcome);
    // Acts only on an apply result (`result` null: nothing happens).
    void restart_to_apply(const std::optional<updates::ApplyResult>& result, bool then_quit);

  private:
    void start_check(
        void (UpdateFlow::*on_finished)(std::shared_ptr<const updates::UpdateManifest>));
    void record_update_check_time();
    void present_update_dialog(const updates::UpdateManifest& manifest, bool modal);
    void clear_active_update_dialog(dialogs::CheckUpdateDialog* dialog);
    void do_restart(bool apply_update);
    void shut_down_sessions_and_quit();
    // Quits, waits, and hands a thread that still runs to the reaper.
    static void stop_thread(QPointer<QThread>& thread, QPointer<QObject>& worker);

    WindowContext& ctx_;
    UpdateWorkers workers_;
    bool update_check_started_ = false;
    QPointer<QThread> update_check_thread_;
    QPointer<QObject> update_check_worker_;
    QPointer<dialogs::CheckUpdateDialog> active_update_dialog_;
    std::string active_update_version_;
    std::shared_ptr<updates::UpdateApplier> update_applier_;
    std::optional<updates::ApplyResult> pending_apply_result_;
    QPointer<QThread> download_thread_;
    QPointer<QObject> download_worker_;
    std::shared_ptr<updates::CancelEvent> download_cancel_;
    // Set on close, so that a check waiting on a slow server gives up.
    std::shared_ptr<updates::CancelEvent> check_cancel_;
    std::optional<std::tuple<std::int64_t, std::int64_t, std::string>> current_download_file_;
    std::vector<std::int64_t> download_offsets_;
    std::int64_t download_total_bytes_ = 0;
    bool shutting_down_ = false;
    std::function<void()> quit_;
    std::int64_t process_id_ = 0;
    std::function<std::filesystem::path()> program_folder_;
};

}  // namespace kelvara_ide::ui::main_window
