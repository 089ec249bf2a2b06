#include "kelvara_ide/ui/workers/user_dict_saver.hpp"

#include <QLoggingCategory>
#include <QMetaObject>
#include <exception>
#include <utility>

namespace kelvara_ide::ui::workers {

namespace {

Q_LOGGING_CATEGORY(saver_log, "kelvara_ide.ui.workers.user_dict_saver")

}  // namespace

struct UserDictSaver::Job {
    UserDictSaveOutcome outcome;
    // Set once the outcome was taken, so that the queued call that follows
    // a wait() does nothing.
    bool delivered = false;
};

UserDictSaver::UserDictSaver(SaveFunction save, SnapshotFunction snapshot, WrittenFunction written,
                             QObject* parent)
    : QObject(parent),
      save_(std::move(save)),
      snapshot_(std::move(snapshot)),
      written_(std::move(written)) {}

UserDictSaver::~UserDictSaver() {
    // The thread posts to this object; once joined, nothing more arrives,
    // and what it already posted is dropped with the object.
    if (thread_.joinable()) thread_.join();
}

void UserDictSaver::request_save() {
    if (running_) {
        again_ = true;
        return;
    }
    start();
}

void UserDictSaver::start() {
    again_ = false;
    auto job = std::make_shared<Job>();
    job->outcome.sent = snapshot_();
    job->outcome.written = job->outcome.sent;
    running_ = job;
    // The previous writer has ended: its outcome was delivered.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([this, job] {
        UserDictSaveOutcome& out = job->outcome;
        try {
            out.saved = save_(out.written, &out.reason);
        } catch (const std::exception& error) {
            out.saved = false;
            out.reason = error.what();
        } catch (...) {
            out.saved = false;
            out.reason = "unknown error";
        }
        QMetaObject::invokeMethod(
            this, [this, job] { deliver(job); }, Qt::QueuedConnection);
    });
}

void UserDictSaver::deliver(std::shared_ptr<Job> job) {
    if (job->delivered || job != running_) return;
    job->delivered = true;
    running_.reset();
    if (thread_.joinable()) thread_.join();
    try {
        if (written_) written_(job->outcome);
    } catch (const std::exception& error) {
        qCWarning(saver_log) << "handling a dictionary save failed:" << error.what();
    }
    Q_EMIT finished(job->outcome.saved);
    if (again_) {
        start();
    } else {
        Q_EMIT idle();
    }
}

void UserDictSaver::wait() {
    while (running_) {
        if (thread_.joinable()) thread_.join();
        deliver(running_);
    }
    // A save asked for without a write running starts at once, so nothing
    // else can be pending here.
}

}  // namespace kelvara_ide::ui::workers
