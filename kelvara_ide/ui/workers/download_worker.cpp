#include "kelvara_ide/ui/workers/download_worker.hpp"

#include <QLoggingCategory>
#include <QThread>
#include <exception>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara_ide::ui::workers {
namespace {

Q_LOGGING_CATEGORY(download_log, "kelvara_ide.ui.workers.download_worker", QtInfoMsg)

DownloadOutcomePtr share(DownloadOutcome outcome) {
    return std::make_shared<const DownloadOutcome>(std::move(outcome));
}

}  // namespace

DownloadWorker::DownloadWorker(std::shared_ptr<const updates::UpdateApplier> applier,
                               std::shared_ptr<const updates::UpdateManifest> manifest,
                               std::shared_ptr<const updates::CancelEvent> cancel_event)
    : QObject(nullptr),
      applier_(std::move(applier)),
      manifest_(std::move(manifest)),
      cancel_event_(std::move(cancel_event)) {}

DownloadOutcome DownloadWorker::run_steps() {
    const updates::UpdatePlan plan = applier_->plan(*manifest_);
    if (plan.is_empty()) return DownloadOutcome{.plan_empty = true};
    Q_EMIT planned(std::make_shared<const updates::UpdatePlan>(plan));
    applier_->download(
        plan,
        [this](std::size_t index, std::size_t count, const updates::UpdateFile& file) {
            Q_EMIT file_started(static_cast<int>(index), static_cast<int>(count),
                                QString::fromStdString(file.path));
        },
        [this](std::int64_t done, std::int64_t total) {
            Q_EMIT bytes_progress(static_cast<qint64>(done), static_cast<qint64>(total));
        },
        cancel_event_.get());
    if (cancel_event_->is_set()) return DownloadOutcome{.cancelled = true};
    return DownloadOutcome{.apply_result =
                               applier_->apply_hot_swappable(plan, cancel_event_.get())};
}

void DownloadWorker::run() {
    DownloadOutcome outcome;
    try {
        outcome = run_steps();
    } catch (const updates::DownloadCancelled&) {
        outcome = DownloadOutcome{.cancelled = true};
    } catch (const updates::DownloadError& error) {
        qCWarning(download_log, "update download failed: %s", error.what());
        outcome = DownloadOutcome{.error = std::string(error.what())};
    } catch (const updates::UpdateRefusedError& error) {
        qCWarning(download_log, "update refused: %s", error.what());
        outcome = DownloadOutcome{.error = std::string(error.what())};
    } catch (const std::exception& error) {
        qCCritical(download_log, "unexpected error during update plan/download/apply: %s",
                   kelvara::core::repr_error(error).c_str());
        outcome = DownloadOutcome{.error = std::string(error.what())};
    } catch (...) {
        qCCritical(download_log, "unexpected error during update plan/download/apply");
        outcome = DownloadOutcome{.error = std::string()};
    }
    Q_EMIT finished(share(std::move(outcome)));
}

DownloadStarted start_download(const DownloadStartOptions& options) {
    if (!options.applier || !options.manifest || !options.cancel_event) {
        throw kelvara::core::ValueError("a download needs an applier, a manifest and an event");
    }
    const bool any_callback =
        options.on_planned || options.on_file_started || options.on_bytes || options.on_finished;
    if (any_callback && options.receiver == nullptr) {
        throw kelvara::core::ValueError("update download callbacks need a receiver");
    }
    qRegisterMetaType<UpdatePlanPtr>();
    qRegisterMetaType<DownloadOutcomePtr>();
    auto* thread = new QThread(options.parent);
    thread->setObjectName(QStringLiteral("update-download"));
    auto* worker = new DownloadWorker(options.applier, options.manifest, options.cancel_event);
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &DownloadWorker::run);
    if (options.on_planned) {
        QObject::connect(worker, &DownloadWorker::planned, options.receiver, options.on_planned);
    }
    if (options.on_file_started) {
        QObject::connect(worker, &DownloadWorker::file_started, options.receiver,
                         options.on_file_started);
    }
    if (options.on_bytes) {
        QObject::connect(worker, &DownloadWorker::bytes_progress, options.receiver,
                         options.on_bytes);
    }
    if (options.on_finished) {
        QObject::connect(worker, &DownloadWorker::finished, options.receiver, options.on_finished);
    }
    QObject::connect(worker, &DownloadWorker::finished, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return {thread, worker};
}

}  // namespace kelvara_ide::ui::workers
