#include "kelvara_ide/ui/workers/thread_reaper.hpp"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QObject>
#include <algorithm>
#include <exception>

namespace kelvara_ide::ui::workers {

namespace {

Q_LOGGING_CATEGORY(reaper_log, "kelvara_ide.ui.workers.thread_reaper")

// False for a thread object destroyed elsewhere.
bool is_running(const QPointer<QThread>& thread) { return thread && thread->isRunning(); }

}  // namespace

ThreadReaper::ThreadReaper() : context_(std::make_unique<QObject>()) {
    // Releases must run on the GUI thread, whichever thread made the reaper.
    if (const auto* app = QCoreApplication::instance()) context_->moveToThread(app->thread());
}

ThreadReaper::~ThreadReaper() {
    // Whatever still runs stays alive with its worker until the process
    // ends; everything else is let go once, however often it was adopted.
    while (!pending_.empty()) {
        const Entry entry = pending_.back();
        pending_.pop_back();
        if (!is_running(entry.thread)) let_go(entry);
    }
}

void ThreadReaper::adopt(QThread* thread, QObject* worker) {
    if (thread == nullptr) {
        qCWarning(reaper_log) << "adopt called without a thread; ignored";
        return;
    }
    // A parent destroyed while the thread runs would destroy the thread with
    // it and abort the process; from now on the reaper alone holds it.
    if (thread->parent() != nullptr) thread->setParent(nullptr);

    const std::uint64_t serial = next_serial_++;
    pending_.push_back(Entry{.serial = serial,
                             .thread = thread,
                             .worker = worker,
                             .thread_key = thread,
                             .worker_key = worker});

    const auto release_this = [this, serial] {
        try {
            release(serial);
        } catch (const std::exception& error) {
            qCWarning(reaper_log) << "releasing an adopted thread failed:" << error.what();
        }
    };
    QObject::connect(thread, &QThread::finished, context_.get(), release_this,
                     Qt::QueuedConnection);
    // The thread may have ended between the owner's wait and this adoption,
    // before the connection existed; its `finished` would then never arrive.
    // Releasing is idempotent, so a second delivery does nothing.
    if (thread->isFinished()) {
        QMetaObject::invokeMethod(context_.get(), release_this, Qt::QueuedConnection);
    }

    qCInfo(reaper_log, "adopted a compile thread that outlived its tab; %d now pending",
           pending_count());
}

void ThreadReaper::release(std::uint64_t serial) {
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [serial](const Entry& entry) { return entry.serial == serial; });
    if (it == pending_.end()) return;
    const Entry entry = *it;
    pending_.erase(it);
    if (is_running(entry.thread)) {
        // Only reachable when someone restarted an adopted thread: deleting
        // either object now would break the running code, so both stay.
        qCWarning(reaper_log) << "an adopted thread runs again after finishing; keeping it alive";
        return;
    }
    let_go(entry);
}

void ThreadReaper::let_go(const Entry& entry) {
    // An object adopted more than once stays held until its last entry goes.
    const bool thread_held = std::any_of(pending_.begin(), pending_.end(), [&](const Entry& other) {
        return other.thread_key == entry.thread_key;
    });
    const bool worker_held = std::any_of(pending_.begin(), pending_.end(), [&](const Entry& other) {
        return other.worker_key == entry.worker_key;
    });
    // The worker goes first and directly: a deferred deletion would be
    // posted to the stopped thread and never run. Its thread has finished,
    // so nothing on it can touch the worker any more.
    if (!worker_held) delete entry.worker.data();
    if (!thread_held) delete entry.thread.data();
}

int ThreadReaper::drain(int timeout_ms) {
    const int deadline_each = std::max(0, timeout_ms);
    const std::vector<Entry> snapshot = pending_;
    for (const Entry& entry : snapshot) {
        const QPointer<QThread>& thread = entry.thread;
        if (!is_running(thread)) continue;
        thread->quit();
        if (drain_wait_) drain_wait_(thread.data());
        if (deadline_each > 0) thread->wait(static_cast<unsigned long>(deadline_each));
    }
    const auto still_running =
        static_cast<int>(std::count_if(pending_.begin(), pending_.end(), [](const Entry& entry) {
            return is_running(entry.thread);
        }));
    if (still_running > 0) {
        qCWarning(reaper_log, "%d compile thread(s) still running after the exit grace period",
                  still_running);
    }
    return still_running;
}

ThreadReaper& thread_reaper() {
    // Never destroyed: a surviving thread must not be destroyed at exit.
    static ThreadReaper* const instance = new ThreadReaper();
    return *instance;
}

}  // namespace kelvara_ide::ui::workers
