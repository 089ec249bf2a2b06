#pragma once
// Keeps threads that outlive their tab alive until they end on their own.
//
// A tab's compile thread (or a file-load thread) may still be inside one long
// engine call when its owner is done with it. Destroying a running QThread
// aborts the process and terminating it stops it at an arbitrary instruction,
// so neither is ever done here: the owner asks the thread to quit, waits a
// while, and if it is still busy hands the thread and the object living on it
// to the reaper. The reaper holds both until the thread's `finished` has been
// delivered on the GUI thread, then deletes them. At exit `drain` gives the
// survivors one more grace period; a thread still running after it is left
// alone (reported, never terminated, never destroyed).
//
// Threads: every member runs on the GUI thread. `finished` is emitted on the
// adopted thread and reaches the release through a queued delivery, so the
// pending list needs no lock. `drain` runs after the event loop has ended and
// therefore counts survivors by asking each thread, not by the list's length.
#include <QPointer>
#include <QThread>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QObject;

namespace kelvara_ide::ui::workers {

class ThreadReaper {
  public:
    static constexpr int DEFAULT_DRAIN_TIMEOUT_MS = 5000;

    ThreadReaper();
    // Deletes what has finished; a thread that still runs is left alive with
    // its worker (destroying it would abort the process).
    ~ThreadReaper();
    ThreadReaper(const ThreadReaper&) = delete;
    ThreadReaper& operator=(const ThreadReaper&) = delete;

    // Takes over `thread` and `worker` (the object living on that thread, may
    // be null) until the thread finishes; both are then deleted. The thread
    // is taken out of its Qt parent, so the parent's destruction can no
    // longer destroy it while it runs. Neither asks the thread to quit nor
    // waits: the caller has done both. A null thread is ignored.
    void adopt(QThread* thread, QObject* worker = nullptr);

    // Entries not yet released, including one whose thread has finished but
    // whose `finished` has not been delivered yet.
    int pending_count() const noexcept { return static_cast<int>(pending_.size()); }

    // At exit: asks every adopted thread that still runs to quit and waits
    // for each at most `timeout_ms` (a negative value waits not at all).
    // Returns how many adopted threads still run afterwards. The pending list
    // is left as it is.
    int drain(int timeout_ms = DEFAULT_DRAIN_TIMEOUT_MS);

    // Called by drain() with each thread as it starts waiting for it, so
    // that a test can end a thread during the wait for another.
    void on_drain_wait(std::function<void(const QThread*)> hook) { drain_wait_ = std::move(hook); }

  private:
    struct Entry {
        std::uint64_t serial;
        QPointer<QThread> thread;
        QPointer<QObject> worker;
        // Identity of the pair, kept apart from the guards, which turn null
        // once an object is destroyed elsewhere.
        const QThread* thread_key;
        const QObject* worker_key;
    };

    // Removes the entry adopted under `serial`; nothing when already gone.
    void release(std::uint64_t serial);
    // Deletes the entry's objects unless another pending entry holds them;
    // the entry is already out of the list and its thread no longer runs.
    void let_go(const Entry& entry);

    std::vector<Entry> pending_;
    std::uint64_t next_serial_ = 1;
    // Receives the queued `finished` deliveries on the reaper's own thread.
    std::unique_ptr<QObject> context_;
    std::function<void(const QThread*)> drain_wait_;
};

// The process-wide reaper. Created on first use and deliberately never
// destroyed: threads that survive the exit grace period must outlive every
// static destructor.
ThreadReaper& thread_reaper();

}  // namespace kelvara_ide::ui::workers
