// The personal dictionary's background writer: a request returns while the
// write still runs and the event loop goes on meanwhile; writes never
// overlap, requests made during one fold into a single write of the latest
// dictionary; a failure comes back with its reason; wait() hands every
// outcome over on the calling thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvara_ide/domain/user_dict.hpp"
#include "kelvara_ide/ui/workers/user_dict_saver.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace user_dict = kelvara_ide::domain::user_dict;
using kelvara_ide::ui::workers::UserDictSaveOutcome;
using kelvara_ide::ui::workers::UserDictSaver;

constexpr int BOUND_MS = 20000;

user_dict::UserDict with_reading(const std::string& surface, const std::string& reading) {
    user_dict::UserDict dict;
    EXPECT_TRUE(dict.set_reading(surface, reading));
    return dict;
}

// A save function that writes for real once the test opens its gate, and
// records what it was given, on which thread and whether two ever ran at
// once.
struct GatedWriter {
    explicit GatedWriter(fs::path target) : path(std::move(target)) {}

    UserDictSaver::SaveFunction function() {
        return [this](user_dict::UserDict& dict, std::string* reason) {
            const int now = ++active;
            int seen = most_active.load();
            while (now > seen && !most_active.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard guard(lock);
                sent.push_back(dict.reading_of("重庆").value_or(""));
                threads.push_back(QThread::currentThread());
            }
            const bool opened = gate_open.wait_for(std::chrono::milliseconds(BOUND_MS)) ==
                                std::future_status::ready;
            const bool saved = opened && user_dict::save_user_dict(dict, path, reason);
            --active;
            return saved;
        };
    }
    void open() { gate.set_value(); }

    fs::path path;
    std::promise<void> gate;
    std::shared_future<void> gate_open = gate.get_future().share();
    std::atomic<int> active{0};
    std::atomic<int> most_active{0};
    std::mutex lock;
    std::vector<std::string> sent;
    std::vector<QThread*> threads;
};

// Runs the event loop until `done` holds or the bound passes.
template <typename Done>
bool pump_until(Done done) {
    const QDeadlineTimer deadline(BOUND_MS);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return done();
}

std::optional<std::string> reading_on_disk(const fs::path& path) {
    return user_dict::load_user_dict(path).reading_of("重庆");
}

TEST(UserDictSaver, ARequestReturnsBeforeTheWriteEndsAndTheLoopRunsMeanwhile) {
    kelvara_test::ScratchDir dir("kelvara_dict_saver");
    GatedWriter writer(dir.path() / "dict.json");
    user_dict::UserDict current = with_reading("重庆", "chong2 qing4");
    std::vector<UserDictSaveOutcome> outcomes;
    UserDictSaver saver(
        writer.function(), [&] { return current; },
        [&](const UserDictSaveOutcome& outcome) { outcomes.push_back(outcome); });
    QSignalSpy finished(&saver, &UserDictSaver::finished);

    saver.request_save();
    // The write is held at its gate, so it cannot have ended.
    EXPECT_TRUE(saver.pending());
    EXPECT_FALSE(fs::exists(writer.path));

    // The event loop turns while the write waits.
    bool turned = false;
    QTimer::singleShot(0, &saver, [&] { turned = true; });
    ASSERT_TRUE(pump_until([&] { return turned; }));
    EXPECT_TRUE(saver.pending());
    EXPECT_TRUE(outcomes.empty());

    writer.open();
    ASSERT_TRUE(finished.wait(BOUND_MS));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_TRUE(outcomes[0].saved);
    EXPECT_EQ(outcomes[0].sent.reading_of("重庆"), "chong2 qing4");
    // What the save left in its copy: the file's entries, now its baseline.
    EXPECT_EQ(outcomes[0].written.baseline(), outcomes[0].written.entries());
    EXPECT_FALSE(saver.pending());
    EXPECT_EQ(reading_on_disk(writer.path), "chong2 qing4");
    ASSERT_EQ(writer.threads.size(), 1U);
    EXPECT_NE(writer.threads[0], QThread::currentThread());
}

TEST(UserDictSaver, RequestsDuringAWriteFoldIntoOneWriteOfTheLatestDictionary) {
    kelvara_test::ScratchDir dir("kelvara_dict_saver");
    GatedWriter writer(dir.path() / "dict.json");
    user_dict::UserDict current = with_reading("重庆", "first1");
    int told = 0;
    UserDictSaver saver(
        writer.function(), [&] { return current; }, [&](const UserDictSaveOutcome&) { ++told; });
    QSignalSpy idle(&saver, &UserDictSaver::idle);

    saver.request_save();
    for (const char* reading : {"second2", "third3", "fourth4"}) {
        ASSERT_TRUE(current.set_reading("重庆", reading));
        saver.request_save();
    }
    writer.open();
    ASSERT_TRUE(idle.wait(BOUND_MS));
    EXPECT_EQ(idle.count(), 1);
    EXPECT_FALSE(saver.pending());
    EXPECT_EQ(told, 2);
    // The first as it was asked for, then the latest; never two at once.
    EXPECT_EQ(writer.sent, (std::vector<std::string>{"first1", "fourth4"}));
    EXPECT_EQ(writer.most_active.load(), 1);
    EXPECT_EQ(reading_on_disk(writer.path), "fourth4");
}

TEST(UserDictSaver, AFailureComesBackWithItsReasonAndTheNextRequestWritesAgain) {
    kelvara_test::ScratchDir dir("kelvara_dict_saver");
    bool fail = true;
    std::atomic<int> calls{0};
    const fs::path path = dir.path() / "dict.json";
    user_dict::UserDict current = with_reading("重庆", "chong2 qing4");
    std::vector<UserDictSaveOutcome> outcomes;
    UserDictSaver saver(
        [&](user_dict::UserDict& dict, std::string* reason) {
            ++calls;
            if (fail) {
                *reason = "the disk is full";
                return false;
            }
            return user_dict::save_user_dict(dict, path, reason);
        },
        [&] { return current; },
        [&](const UserDictSaveOutcome& outcome) { outcomes.push_back(outcome); });
    QSignalSpy finished(&saver, &UserDictSaver::finished);

    saver.request_save();
    ASSERT_TRUE(finished.wait(BOUND_MS));
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_FALSE(outcomes[0].saved);
    EXPECT_EQ(outcomes[0].reason, "the disk is full");
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(fs::exists(path));

    // Read only on the writer's thread while a write runs: none does now.
    fail = false;
    saver.request_save();
    ASSERT_TRUE(finished.wait(BOUND_MS));
    ASSERT_EQ(outcomes.size(), 2U);
    EXPECT_TRUE(outcomes[1].saved);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(reading_on_disk(path), "chong2 qing4");
}

TEST(UserDictSaver, WaitHandsEveryOutcomeOverHereAndNothingArrivesTwice) {
    kelvara_test::ScratchDir dir("kelvara_dict_saver");
    GatedWriter writer(dir.path() / "dict.json");
    user_dict::UserDict current = with_reading("重庆", "first1");
    std::vector<std::string> told;
    UserDictSaver saver(
        writer.function(), [&] { return current; },
        [&](const UserDictSaveOutcome& outcome) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            told.push_back(outcome.sent.reading_of("重庆").value_or(""));
        });
    QSignalSpy finished(&saver, &UserDictSaver::finished);

    saver.request_save();
    ASSERT_TRUE(current.set_reading("重庆", "second2"));
    saver.request_save();
    writer.open();
    saver.wait();
    EXPECT_FALSE(saver.pending());
    EXPECT_EQ(told, (std::vector<std::string>{"first1", "second2"}));
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(reading_on_disk(writer.path), "second2");

    // The queued deliveries the writers posted find nothing left to do.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(told.size(), 2U);
    EXPECT_EQ(finished.count(), 2);
}

}  // namespace
