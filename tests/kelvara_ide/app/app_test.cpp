// The entry's hand-off of a queued binary update to the updater program:
// the counter written before the start, the updater's exact command, the
// update given up after two hand-offs or when the updater cannot start, and
// a development run that never hands off. No process is started: the
// launcher is replaced by one that records what it was asked.
#include "kelvara_ide/app/app.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/updates/pending.hpp"
#include "kelvara_ide/updates/restart.hpp"
#include "support/recorded_launches.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = kelvara_ide::updates;
namespace app = kelvara_ide::app;
using kelvara_test::ScratchDir;
using kelvara_test::write_bytes;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HandOff : public kelvara_test::RecordedLaunches {
  protected:
    void SetUp() override {
        kelvara_ide::core::set_packaged_flag(true);
        RecordedLaunches::SetUp();
    }

    app::EntryOptions options() const { return {.portable_dir = dir_.path()}; }
    fs::path queue() const { return up::pending_path(dir_.path()); }
    fs::path marker() const { return up::failed_marker_path(dir_.path()); }
    void install_updater() const {
        fs::create_directories(dir_.path() / "KelvaraUpdater");
        write_bytes(up::updater_path(dir_.path()), "#!/bin/sh\n");
    }
    void enqueue(std::int64_t attempts) const {
        up::write_pending(queue(), up::PendingUpdate{.version = "1.2.3",
                                                     .delete_paths = {"old.dll"},
                                                     .created_at = "then",
                                                     .attempts = attempts});
    }

    ScratchDir dir_{"kelvara_handoff"};
};

TEST_F(HandOff, AFirstHandOffCountsThenStartsTheUpdaterAndTheEntryExitsWithZero) {
    install_updater();
    enqueue(0);
    EXPECT_EQ(app::main(options()), 0);
    // The interface was never started.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);

    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].program, dir_.path() / "KelvaraUpdater" / "KelvaraUpdater");
    EXPECT_EQ(starts_[0].arguments,
              (std::vector<std::string>{"apply", "--pending", queue().string(), "--wait-pid",
                                        std::to_string(::getpid()), "--then-launch"}));
    EXPECT_EQ(starts_[0].working_dir, dir_.path());

    const auto counted = up::read_pending(queue());
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->attempts, 1);
    EXPECT_EQ(counted->delete_paths, std::vector<std::string>{"old.dll"});
    EXPECT_EQ(counted->created_at, "then");
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(HandOff, ASecondHandOffIsAllowedAndAThirdGivesUp) {
    install_updater();
    enqueue(1);
    EXPECT_TRUE(app::maybe_hand_off_to_updater(options()));
    EXPECT_EQ(up::read_pending(queue())->attempts, 2);

    EXPECT_FALSE(app::maybe_hand_off_to_updater(options()));
    EXPECT_EQ(starts_.size(), 1u);
    EXPECT_FALSE(fs::exists(queue()));
    EXPECT_EQ(read_all(marker()), "update to 1.2.3 failed after 2 attempt(s)");
}

TEST_F(HandOff, AnUnendedSwapIsEndedAtStartEvenAfterItsQueueWasGivenUp) {
    // The queue has used up its hand-offs while a journal still stands: the
    // start first has the updater end the swap (here a stand-in that only
    // records its arguments and removes the journal), then gives the queue up.
    fs::create_directories(dir_.path() / "KelvaraUpdater");
    const fs::path seen = dir_.path() / "seen.txt";
    write_bytes(up::updater_path(dir_.path()),
                "#!/bin/sh\necho \"$@\" > '" + seen.string() + "'\nrm -f '" +
                    up::swap_journal_path(dir_.path()).string() + "'\n");
    fs::permissions(up::updater_path(dir_.path()), fs::perms::owner_all);
    enqueue(2);
    write_bytes(up::swap_journal_path(dir_.path()), "{}");
    EXPECT_TRUE(app::finish_interrupted_swap(options()));
    EXPECT_EQ(read_all(seen), "recover --pending " + queue().string() + "\n");
    EXPECT_FALSE(app::maybe_hand_off_to_updater(options()));
    EXPECT_FALSE(fs::exists(queue()));
    // A second start finds nothing to end and runs nothing.
    fs::remove(seen);
    EXPECT_TRUE(app::finish_interrupted_swap(options()));
    EXPECT_FALSE(fs::exists(seen));
}

TEST_F(HandOff, AStoredCountAboveTheLimitIsReportedAsStored) {
    enqueue(5);
    EXPECT_FALSE(app::maybe_hand_off_to_updater(options()));
    EXPECT_EQ(read_all(marker()), "update to 1.2.3 failed after 5 attempt(s)");
}

TEST_F(HandOff, AMissingOrFailingUpdaterDropsTheQueueAndBootsNormally) {
    enqueue(0);
    EXPECT_FALSE(app::maybe_hand_off_to_updater(options()));  // no updater at all
    EXPECT_TRUE(starts_.empty());
    EXPECT_FALSE(fs::exists(queue()));
    EXPECT_EQ(read_all(marker()), "could not launch the updater");

    fs::remove(marker());
    install_updater();
    enqueue(0);
    launch_failure_ = "exec format error";
    EXPECT_FALSE(app::maybe_hand_off_to_updater(options()));
    EXPECT_EQ(starts_.size(), 1u);
    EXPECT_FALSE(fs::exists(queue()));
    EXPECT_EQ(read_all(marker()), "could not launch the updater");
}

TEST_F(HandOff, AnUnusableQueueBootsNormallyAndStaysWhereItIs) {
    install_updater();
    for (const std::string& bytes :
         {std::string(), std::string("{not json"), std::string(R"({"version": ""})")}) {
        fs::create_directories(queue().parent_path());
        write_bytes(queue(), bytes);
        EXPECT_FALSE(app::maybe_hand_off_to_updater(options()));
        EXPECT_EQ(read_all(queue()), bytes);
    }
    EXPECT_TRUE(starts_.empty());
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(HandOff, ADevelopmentRunNeitherHandsOffNorCleans) {
    kelvara_ide::core::set_packaged_flag(false);
    install_updater();
    enqueue(0);
    const std::string before = read_all(queue());
    fs::create_directories(dir_.path() / ".updates" / "cache");
    write_bytes(dir_.path() / ".updates" / ".pending-x.json.tmp", "x");

    EXPECT_FALSE(app::maybe_hand_off_to_updater(options()));
    app::clean_stale_shipped_files(options());
    EXPECT_TRUE(starts_.empty());
    EXPECT_EQ(read_all(queue()), before);
    EXPECT_TRUE(fs::exists(dir_.path() / ".updates" / ".pending-x.json.tmp"));
}

TEST_F(HandOff, TheCleaningAfterAGivenUpHandOffTreatsTheCacheAsLeftover) {
    enqueue(0);  // the updater is missing: the queue goes
    fs::create_directories(dir_.path() / ".updates" / "cache");
    EXPECT_FALSE(app::maybe_hand_off_to_updater(options()));
    app::clean_stale_shipped_files(options());
    EXPECT_FALSE(fs::exists(dir_.path() / ".updates" / "cache"));
}

// The entry installs the engine's signal cleanup before anything else, so a
// kill of the studio mid-conversion leaves no converter and no folder.
TEST_F(HandOff, TheEntryInstallsTheSignalCleanupFirst) {
    install_updater();
    enqueue(0);
    EXPECT_EQ(app::main(options()), 0);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        ASSERT_EQ(::sigaction(signal_number, nullptr, &current), 0);
        EXPECT_NE(current.sa_handler, SIG_DFL) << signal_number;
        EXPECT_NE(current.sa_handler, SIG_IGN) << signal_number;
    }
}

}  // namespace
