#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kelvara_ide/ui/workers/thread_reaper.hpp"

namespace {

using kelvara_ide::ui::workers::thread_reaper;
using kelvara_ide::ui::workers::ThreadReaper;

constexpr int BOUND_MS = 10000;

// Lines the reaper logs while a capture is alive.
class LogCapture {
  public:
    LogCapture() {
        active = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        active = nullptr;
    }
    QStringList lines(QtMsgType type) const {
        QMutexLocker lock(&mutex_);
        QStringList out;
        for (const auto& [t, text] : lines_) {
            if (t == type) out << text;
        }
        return out;
    }

  private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (active == nullptr ||
            QString::fromUtf8(context.category) != "kelvara_ide.ui.workers.thread_reaper") {
            return;
        }
        QMutexLocker lock(&active->mutex_);
        active->lines_.emplace_back(type, text);
    }

    static inline LogCapture* active = nullptr;
    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    std::vector<std::pair<QtMsgType, QString>> lines_;
};

// A thread whose worker is stuck in one long call until `finish` is called,
// already asked to quit, as an owner leaves it before handing it over.
struct BusyThread {
    QPointer<QThread> thread;
    QPointer<QObject> worker;
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>(0);

    void finish() const { gate->release(); }
};

BusyThread start_busy(QObject* parent = nullptr) {
    BusyThread busy;
    auto* thread = new QThread(parent);
    auto* worker = new QObject();
    worker->moveToThread(thread);
    auto entered = std::make_shared<QSemaphore>(0);
    QObject::connect(thread, &QThread::started, worker, [gate = busy.gate, entered] {
        entered->release();
        // Bounded, so that a failing test cannot hang the suite.
        gate->tryAcquire(1, BOUND_MS);
    });
    thread->start();
    EXPECT_TRUE(entered->tryAcquire(1, BOUND_MS));
    thread->quit();
    busy.thread = thread;
    busy.worker = worker;
    return busy;
}

bool wait_released(const ThreadReaper& reaper, int expected = 0) {
    return QTest::qWaitFor([&] { return reaper.pending_count() == expected; }, BOUND_MS);
}

TEST(ThreadReaper, DrainWithNothingPendingReturnsZeroAtOnceWithoutWarning) {
    LogCapture log;
    ThreadReaper reaper;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(reaper.drain(), 0);
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_TRUE(log.lines(QtWarningMsg).isEmpty());
}

TEST(ThreadReaper, ThreadEndingOnItsOwnIsReleasedAndBothObjectsDeleted) {
    LogCapture log;
    ThreadReaper reaper;
    BusyThread first = start_busy();
    BusyThread second = start_busy();
    reaper.adopt(first.thread, first.worker);
    reaper.adopt(second.thread, second.worker);
    EXPECT_EQ(reaper.pending_count(), 2);

    first.finish();
    ASSERT_TRUE(wait_released(reaper, 1));
    EXPECT_TRUE(first.thread.isNull());
    EXPECT_TRUE(first.worker.isNull());
    EXPECT_FALSE(second.thread.isNull());

    // The next adoption reports the list's new length; this one comes
    // without a worker.
    BusyThread third = start_busy();
    reaper.adopt(third.thread);
    const QStringList infos = log.lines(QtInfoMsg);
    ASSERT_EQ(infos.size(), 3);
    EXPECT_EQ(infos[0], "adopted a compile thread that outlived its tab; 1 now pending");
    EXPECT_EQ(infos[1], "adopted a compile thread that outlived its tab; 2 now pending");
    EXPECT_EQ(infos[2], "adopted a compile thread that outlived its tab; 2 now pending");

    second.finish();
    third.finish();
    ASSERT_TRUE(wait_released(reaper));
    EXPECT_TRUE(second.worker.isNull());
    EXPECT_TRUE(third.thread.isNull());
    EXPECT_FALSE(third.worker.isNull());  // not the reaper's to delete
    delete third.worker.data();
}

TEST(ThreadReaper, AdoptingTheSamePairTwiceLeavesTwoEntriesReleasedByOneFinish) {
    ThreadReaper reaper;
    BusyThread busy = start_busy();
    reaper.adopt(busy.thread, busy.worker);
    reaper.adopt(busy.thread, busy.worker);
    EXPECT_EQ(reaper.pending_count(), 2);
    busy.finish();
    // Both releases run; the objects are deleted once (a second delete would
    // be caught by the address sanitizer).
    ASSERT_TRUE(wait_released(reaper));
    EXPECT_TRUE(busy.thread.isNull());
    EXPECT_TRUE(busy.worker.isNull());
}

TEST(ThreadReaper, DrainWithoutWaitingCountsRunningThreadsAndNeverTerminates) {
    for (const int timeout : {0, -1}) {
        SCOPED_TRACE(timeout);
        LogCapture log;
        ThreadReaper reaper;
        BusyThread first = start_busy();
        BusyThread second = start_busy();
        reaper.adopt(first.thread, first.worker);
        reaper.adopt(second.thread, second.worker);

        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(reaper.drain(timeout), 2);
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_EQ(log.lines(QtWarningMsg),
                  QStringList{"2 compile thread(s) still running after the exit grace period"});
        // Still running and untouched: nothing was terminated or deleted.
        EXPECT_TRUE(first.thread->isRunning());
        EXPECT_TRUE(second.thread->isRunning());
        EXPECT_FALSE(first.worker.isNull());
        EXPECT_EQ(reaper.pending_count(), 2);

        first.finish();
        second.finish();
        ASSERT_TRUE(wait_released(reaper));
    }
}

TEST(ThreadReaper, EachRunningThreadGetsTheWholeGracePeriod) {
    constexpr int timeout = 150;
    ThreadReaper reaper;
    BusyThread first = start_busy();
    BusyThread second = start_busy();
    reaper.adopt(first.thread, first.worker);
    reaper.adopt(second.thread, second.worker);

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(reaper.drain(timeout), 2);
    EXPECT_GE(timer.elapsed(), 2 * timeout - 20);

    first.finish();
    second.finish();
    ASSERT_TRUE(wait_released(reaper));
}

TEST(ThreadReaper, ThreadThatEndsDuringAnEarlierWaitIsNotWaitedFor) {
    constexpr int timeout = 400;
    ThreadReaper reaper;
    BusyThread stuck = start_busy();
    BusyThread quick = start_busy();
    reaper.adopt(stuck.thread, stuck.worker);
    reaper.adopt(quick.thread, quick.worker);

    // The quick one is let go as the wait for the stuck one begins.
    std::vector<const QThread*> waited_for;
    reaper.on_drain_wait([&](const QThread* thread) {
        waited_for.push_back(thread);
        if (thread == stuck.thread.data()) quick.finish();
    });
    QElapsedTimer timer;
    timer.start();
    const int running = reaper.drain(timeout);
    const qint64 elapsed = timer.elapsed();

    EXPECT_EQ(running, 1);
    EXPECT_EQ(waited_for, std::vector<const QThread*>{stuck.thread.data()});
    EXPECT_GE(elapsed, timeout - 20);
    EXPECT_LT(elapsed, 2 * timeout - 50);
    // The finished thread's entry stays until its notice is delivered.
    EXPECT_EQ(reaper.pending_count(), 2);

    stuck.finish();
    ASSERT_TRUE(wait_released(reaper));
}

TEST(ThreadReaper, DrainWaitsForAThreadThatFinishesWithinTheGracePeriod) {
    ThreadReaper reaper;
    BusyThread busy = start_busy();
    reaper.adopt(busy.thread, busy.worker);
    // Let go once the drain waits for it.
    int waits = 0;
    reaper.on_drain_wait([&](const QThread* thread) {
        EXPECT_EQ(thread, busy.thread.data());
        ++waits;
        busy.finish();
    });
    EXPECT_EQ(reaper.drain(BOUND_MS), 0);
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(busy.thread->isFinished());
    ASSERT_TRUE(wait_released(reaper));
}

TEST(ThreadReaper, ThreadDestroyedElsewhereIsSkippedAndNotCounted) {
    LogCapture log;
    ThreadReaper reaper;
    BusyThread busy = start_busy();
    reaper.adopt(busy.thread, busy.worker);
    busy.finish();
    // Finished, but its notice not yet delivered: the entry still stands.
    ASSERT_TRUE(busy.thread->wait(BOUND_MS));
    EXPECT_EQ(reaper.pending_count(), 1);
    delete busy.thread.data();

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(reaper.drain(BOUND_MS), 0);
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_TRUE(log.lines(QtWarningMsg).isEmpty());

    // The late notice still lets go of the worker.
    ASSERT_TRUE(wait_released(reaper));
    EXPECT_TRUE(busy.worker.isNull());
}

TEST(ThreadReaper, ParentDestroyedWhileTheAdoptedThreadRunsDoesNotDestroyIt) {
    ThreadReaper reaper;
    auto owner = std::make_unique<QObject>();
    BusyThread busy = start_busy(owner.get());
    reaper.adopt(busy.thread, busy.worker);
    EXPECT_EQ(busy.thread->parent(), nullptr);
    owner.reset();  // would abort the process if the running thread went with it
    ASSERT_FALSE(busy.thread.isNull());
    EXPECT_TRUE(busy.thread->isRunning());
    busy.finish();
    ASSERT_TRUE(wait_released(reaper));
    EXPECT_TRUE(busy.thread.isNull());
}

TEST(ThreadReaper, ThreadThatFinishedBeforeAdoptionIsStillReleased) {
    ThreadReaper reaper;
    BusyThread busy = start_busy();
    busy.finish();
    ASSERT_TRUE(busy.thread->wait(BOUND_MS));
    // Its `finished` went out before the reaper listened.
    reaper.adopt(busy.thread, busy.worker);
    EXPECT_EQ(reaper.pending_count(), 1);
    ASSERT_TRUE(wait_released(reaper));
    EXPECT_TRUE(busy.thread.isNull());
    EXPECT_TRUE(busy.worker.isNull());
}

TEST(ThreadReaper, NullThreadIsIgnored) {
    ThreadReaper reaper;
    reaper.adopt(nullptr);
    EXPECT_EQ(reaper.pending_count(), 0);
}

TEST(ThreadReaper, ProcessWideInstanceIsOne) {
    EXPECT_EQ(&thread_reaper(), &thread_reaper());
    EXPECT_EQ(thread_reaper().pending_count(), 0);
}

}  // namespace
