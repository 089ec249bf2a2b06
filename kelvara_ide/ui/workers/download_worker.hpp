#pragma once
// Carries one accepted update through plan, download and hot swap on a
// thread of its own, and ends with exactly one DownloadOutcome.
//
// Signals, in the order one receiver sees them: `planned` once (not for an
// empty plan), then for each file `file_started` followed by its
// `bytes_progress` reports, and `finished` last, always. Byte counts are 64
// bits (a release file may exceed 2 GiB); `done` is cumulative for the
// current file and attempt, `total` what the server declared (0: nothing).
//
// The cancel event is shared with the caller, who sets it on the GUI thread;
// the worker, the applier and the download client only test it. A cancel
// seen before the hot swap ends the run as cancelled, never as an error; one
// seen during the swap stops it between files and reports what was done.
//
// One-shot, wired like the check worker: start_download connects every
// callback before the thread starts, and the thread's end disposes of both
// objects. Never throws across the thread.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelvara_ide/updates/applier.hpp"
#include "kelvara_ide/updates/download_types.hpp"
#include "kelvara_ide/updates/plan.hpp"
#include "kelvara_ide/updates/records.hpp"

class QThread;

namespace kelvara_ide::ui::workers {

// The end of one download run: exactly one of the four is set.
struct DownloadOutcome {
    std::optional<updates::ApplyResult> apply_result = std::nullopt;
    bool plan_empty = false;
    bool cancelled = false;
    // Present on failure (its text may be empty).
    std::optional<std::string> error = std::nullopt;
};

using UpdatePlanPtr = std::shared_ptr<const updates::UpdatePlan>;
using DownloadOutcomePtr = std::shared_ptr<const DownloadOutcome>;

class DownloadWorker : public QObject {
    Q_OBJECT

  public:
    // Shares the applier and the event with the caller for its lifetime.
    DownloadWorker(std::shared_ptr<const updates::UpdateApplier> applier,
                   std::shared_ptr<const updates::UpdateManifest> manifest,
                   std::shared_ptr<const updates::CancelEvent> cancel_event);

  public Q_SLOTS:
    void run();

  Q_SIGNALS:
    void planned(kelvara_ide::ui::workers::UpdatePlanPtr plan);
    void file_started(int index, int count, const QString& path);
    void bytes_progress(qint64 done, qint64 total);
    void finished(kelvara_ide::ui::workers::DownloadOutcomePtr outcome);

  private:
    DownloadOutcome run_steps();

    std::shared_ptr<const updates::UpdateApplier> applier_;
    std::shared_ptr<const updates::UpdateManifest> manifest_;
    std::shared_ptr<const updates::CancelEvent> cancel_event_;
};

struct DownloadStartOptions {
    std::shared_ptr<const updates::UpdateApplier> applier;
    std::shared_ptr<const updates::UpdateManifest> manifest;
    std::shared_ptr<const updates::CancelEvent> cancel_event;
    QObject* parent = nullptr;
    // The GUI-thread object the callbacks run on; needed when any is given.
    QObject* receiver = nullptr;
    std::function<void(UpdatePlanPtr)> on_planned = {};
    std::function<void(int index, int count, const QString& path)> on_file_started = {};
    std::function<void(qint64 done, qint64 total)> on_bytes = {};
    std::function<void(DownloadOutcomePtr)> on_finished = {};
};

struct DownloadStarted {
    QThread* thread;  // non-owning; invalid once the thread has ended
    DownloadWorker* worker;
};

// ValueError when the applier, manifest or event is missing, or a callback
// is given without a receiver.
DownloadStarted start_download(const DownloadStartOptions& options);

}  // namespace kelvara_ide::ui::workers
