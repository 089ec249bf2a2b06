#pragma once
// Writes the personal dictionary on a thread of its own, so that the window
// never waits for the disk: a dictionary of a hundred thousand words takes
// over a second to merge, write and fsync.
//
// Saves are serialized and coalesced the way the settings writer does it:
// at most one write runs at a time, and every save asked for while one runs
// is folded into one more write, of the dictionary as it stands when that
// write starts (taken then through the snapshot function), so the latest
// content always wins and an older copy never lands after a newer one. Each
// write's outcome comes back to the GUI thread through a queued call, where
// the `written` callback receives it together with the copy that was sent.
//
// Nothing is lost on quit: wait() returns once no write is running or asked
// for, delivering the outcomes on the calling thread; the destructor waits
// for the write under way without delivering it.
//
// Threads: every member runs on the GUI thread (the thread of the saver's
// affinity); only the save function runs on the writer's thread, over a
// copy that nothing else touches.
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kelvara_ide/domain/user_dict.hpp"

namespace kelvara_ide::ui::workers {

// The end of one write.
struct UserDictSaveOutcome {
    bool saved = false;
    // Why it failed, as the save function said it (may be empty).
    std::string reason;
    // The copy handed to the writer, as it was taken.
    domain::user_dict::UserDict sent;
    // That copy as the save function left it (after a successful save: the
    // file's merged entries and baseline).
    domain::user_dict::UserDict written;
};

class UserDictSaver : public QObject {
    Q_OBJECT

  public:
    // Writes `dict` (changing it as save_user_dict does) and says whether it
    // could, with the reason in `failure` when not. Runs on the writer's
    // thread; must throw nothing it does not catch itself.
    using SaveFunction =
        std::function<bool(domain::user_dict::UserDict& dict, std::string* failure)>;
    // The dictionary as it stands now; called on the GUI thread as each
    // write starts.
    using SnapshotFunction = std::function<domain::user_dict::UserDict()>;
    // Told of each write's end, on the GUI thread, before `finished`; it may
    // take the outcome's dictionaries over (nothing reads them afterwards).
    using WrittenFunction = std::function<void(UserDictSaveOutcome& outcome)>;

    UserDictSaver(SaveFunction save, SnapshotFunction snapshot, WrittenFunction written,
                  QObject* parent = nullptr);
    // Waits for the write under way; its outcome is not delivered.
    ~UserDictSaver() override;
    UserDictSaver(const UserDictSaver&) = delete;
    UserDictSaver& operator=(const UserDictSaver&) = delete;

    // Starts a write of the current dictionary, or when one is running,
    // has one more follow it. Returns at once.
    void request_save();
    // A write is running or asked for.
    bool pending() const noexcept { return running_ != nullptr || again_; }
    // Blocks until nothing is pending, delivering each outcome here.
    void wait();

  Q_SIGNALS:
    // One write ended (after `written` was told).
    void finished(bool saved);
    // The last write ended and none is asked for.
    void idle();

  private:
    struct Job;
    void start();
    // Takes the ended job's outcome (once, whether by the queued call or by
    // wait), then starts the write asked for meanwhile.
    void deliver(std::shared_ptr<Job> job);

    SaveFunction save_;
    SnapshotFunction snapshot_;
    WrittenFunction written_;
    std::shared_ptr<Job> running_;
    std::thread thread_;
    bool again_ = false;
};

}  // namespace kelvara_ide::ui::workers
