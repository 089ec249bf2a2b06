// The hand-off to the updater: the queue written from what waits for a
// restart, the test for a valid queue, the updater's exact command line, no
// process in a development run, and a real detached start that leaves the
// child no descriptor of ours and runs it in the program folder.
#include "kelvara_ide/updates/restart.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/updates/pending.hpp"
#include "support/qt_log_capture.hpp"
#include "support/recorded_launches.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = kelvara_ide::updates;
using kelvara_test::ScratchDir;

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

up::UpdateFile binary(const std::string& path, char digit) {
    return {.path = path,
            .sha256 = std::string(64, digit),
            .size = 3,
            .url = "https://example.invalid/" + path,
            .category = up::UpdateCategory::binary,
            .restart_required = true};
}

class Restart : public kelvara_test::RecordedLaunches {
  protected:
    void install_updater(const fs::path& dir) const {
        write_text(up::updater_path(dir), "#!/bin/sh\n");
    }

    ScratchDir dir_{"kelvara restart"};  // a space in the program folder
};

TEST_F(Restart, QueueHoldsTheSwapsInOrderUnderTheVersion) {
    const up::RestartCoordinator coordinator(dir_.path(), "0.2.0");
    const auto before = kelvara_ide::domain::to_unix_micros(kelvara_ide::domain::utc_now());
    const fs::path written = coordinator.queue_binary_swaps(
        {binary("lib/libkelvara.so", 'b'), binary("bin/KelvaraStudio", 'a')},
        {"lib/old.so", "share/gone.json"});
    EXPECT_EQ(written, up::pending_path(dir_.path()));
    const auto queued = up::read_pending(written);
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(queued->version, "0.2.0");
    EXPECT_EQ(queued->swap, (std::vector<up::PendingSwap>{
                                {.src_sha = std::string(64, 'b'), .dest = "lib/libkelvara.so"},
                                {.src_sha = std::string(64, 'a'), .dest = "bin/KelvaraStudio"}}));
    EXPECT_EQ(queued->delete_paths, (std::vector<std::string>{"lib/old.so", "share/gone.json"}));
    EXPECT_TRUE(queued->then_launch);
    EXPECT_EQ(queued->attempts, 0);
    // Now, in UTC, written with +00:00 rather than Z.
    ASSERT_GE(queued->created_at.size(), 25U);
    EXPECT_EQ(queued->created_at.substr(queued->created_at.size() - 6), "+00:00");
    const auto stamp = kelvara_ide::domain::parse_iso(queued->created_at);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_GE(kelvara_ide::domain::to_unix_micros(*stamp), before);
    EXPECT_TRUE(coordinator.has_pending());
}

TEST_F(Restart, AnEmptyVersionIsUnknownAndQueueingAgainReplacesTheQueue) {
    const up::RestartCoordinator coordinator(dir_.path());
    coordinator.queue_binary_swaps({binary("a.so", 'c')});
    auto first = up::read_pending(up::pending_path(dir_.path()));
    ASSERT_TRUE(first.has_value());
    first->attempts = 1;
    first->created_at = "2000-01-01T00:00:00+00:00";
    up::write_pending(up::pending_path(dir_.path()), *first);

    coordinator.queue_binary_swaps({}, {"only/deleted.txt"});
    const auto second = up::read_pending(up::pending_path(dir_.path()));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->version, "unknown");
    EXPECT_TRUE(second->swap.empty());
    EXPECT_EQ(second->delete_paths, (std::vector<std::string>{"only/deleted.txt"}));
    EXPECT_EQ(second->attempts, 0);
    EXPECT_NE(second->created_at, "2000-01-01T00:00:00+00:00");
}

TEST_F(Restart, HasPendingReadsTheFileEveryTime) {
    const up::RestartCoordinator coordinator(dir_.path());
    EXPECT_FALSE(coordinator.has_pending());
    write_text(up::pending_path(dir_.path()), "{not json");
    {
        kelvara_test::QtLogCapture log("kelvara_ide.updates.pending");
        EXPECT_FALSE(coordinator.has_pending());
        ASSERT_EQ(log.lines().size(), 1U);
        EXPECT_EQ(log.lines()[0].rfind("failed to read pending update ", 0), 0U);
    }
    write_text(up::pending_path(dir_.path()), "{\"schema_version\": 1}");
    EXPECT_FALSE(coordinator.has_pending());
    coordinator.queue_binary_swaps({binary("a.so", 'd')});
    EXPECT_TRUE(coordinator.has_pending());
    fs::remove(up::pending_path(dir_.path()));
    EXPECT_FALSE(coordinator.has_pending());
}

TEST_F(Restart, ADevelopmentRunStartsNothingAndKeepsTheQueue) {
    kelvara_ide::core::set_packaged_flag(false);
    install_updater(dir_.path());
    const up::RestartCoordinator coordinator(dir_.path(), "0.2.0");
    coordinator.queue_binary_swaps({binary("a.so", 'e')});
    kelvara_test::QtLogCapture log("kelvara_ide.updates.restart");
    EXPECT_FALSE(coordinator.spawn_updater(::getpid()));
    EXPECT_FALSE(coordinator.spawn_self());
    EXPECT_TRUE(starts_.empty());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "dev mode — KelvaraUpdater not spawned (restart-swap is frozen-only); "
                  "pending.json was still written",
                  "dev mode — plain restart not supported"}));
    EXPECT_TRUE(coordinator.has_pending());
}

TEST_F(Restart, TheUpdatersCommandLineIsFixed) {
    kelvara_ide::core::set_packaged_flag(true);
    const up::RestartCoordinator coordinator(dir_.path());
    {
        kelvara_test::QtLogCapture log("kelvara_ide.updates.restart");
        EXPECT_FALSE(coordinator.spawn_updater(4242));
        ASSERT_EQ(log.lines().size(), 1U);
        EXPECT_EQ(log.lines()[0], "cannot restart-to-update: " +
                                      up::updater_path(dir_.path()).string() + " missing");
    }
    EXPECT_TRUE(starts_.empty());

    install_updater(dir_.path());
    // No queue on disk: the updater still starts and is told where it would be.
    EXPECT_TRUE(coordinator.spawn_updater(4242));
    ASSERT_EQ(starts_.size(), 1U);
    EXPECT_EQ(starts_[0].program, up::updater_path(dir_.path()));
    EXPECT_EQ(
        starts_[0].arguments,
        (std::vector<std::string>{"apply", "--pending", up::pending_path(dir_.path()).string(),
                                  "--wait-pid", "4242", "--then-launch"}));
    EXPECT_EQ(starts_[0].working_dir, dir_.path());

    // A queue counted by the start-up hand-off keeps its count.
    up::write_pending(up::pending_path(dir_.path()),
                      {.version = "0.2.0", .created_at = "then", .attempts = 1});
    EXPECT_TRUE(coordinator.spawn_updater(7));
    EXPECT_EQ(starts_.back().arguments[4], "7");
    EXPECT_EQ(up::read_pending(up::pending_path(dir_.path()))->attempts, 1);

    launch_failure_ = "Permission denied";
    kelvara_test::QtLogCapture log("kelvara_ide.updates.restart");
    EXPECT_FALSE(coordinator.spawn_updater(7));
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0],
              "failed to spawn " + up::updater_path(dir_.path()).string() + ": Permission denied");
}

TEST_F(Restart, APlainRestartStartsTheRunningProgramWithoutArguments) {
    kelvara_ide::core::set_packaged_flag(true);
    const up::RestartCoordinator coordinator(dir_.path());
    EXPECT_TRUE(coordinator.spawn_self());
    ASSERT_EQ(starts_.size(), 1U);
    EXPECT_EQ(starts_[0].program, fs::canonical("/proc/self/exe"));
    EXPECT_TRUE(starts_[0].arguments.empty());
    EXPECT_EQ(starts_[0].working_dir, dir_.path());
}

// The real launcher, with a descriptor of ours left open without
// close-on-exec on purpose: the child must not see it.
TEST(RestartLauncher, TheChildGetsItsOwnSessionTheFolderAndNoDescriptorOfOurs) {
    ScratchDir dir("kelvara restart launch");
    const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(leaked, 0);
    const int high = ::dup2(leaked, 57);
    ASSERT_EQ(high, 57);
    const up::ProcessStart start{
        .program = "/bin/sh",
        .arguments = {"-c",
                      "{ if [ -e /proc/$$/fd/57 ]; then echo leaked; else echo clean; fi; pwd; "
                      "ps -o sid= -p $$ | tr -d ' '; echo $$; } > result.tmp && "
                      "mv result.tmp result.txt"},
        .working_dir = dir.path()};
    // Watched before the start, so that the rename is never missed.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_MOVED_TO), 0);
    EXPECT_EQ(up::default_process_launcher()(start), "");
    ::close(high);
    ::close(leaked);
    const fs::path result = dir.path() / "result.txt";
    // The detached shell is no child of ours: its rename is what tells it
    // has written its findings.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(result)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{watch, POLLIN, 0};
        const int woken = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (woken < 0 && errno == EINTR) continue;
        if (woken <= 0) break;
        alignas(inotify_event) char events[4096];
        (void)::read(watch, events, sizeof events);
    }
    ::close(watch);
    ASSERT_TRUE(fs::exists(result));
    std::ifstream in(result);
    std::string verdict, folder, sid, pid;
    std::getline(in, verdict);
    std::getline(in, folder);
    std::getline(in, sid);
    std::getline(in, pid);
    EXPECT_EQ(verdict, "clean");
    EXPECT_EQ(fs::path(folder), fs::canonical(dir.path()));
    if (!sid.empty()) {
        EXPECT_EQ(sid, pid);  // the leader of a session of its own
    }
    ::waitpid(std::stoi(pid), nullptr, 0);

    const up::ProcessStart missing{
        .program = dir.path() / "no such program", .arguments = {}, .working_dir = dir.path()};
    EXPECT_NE(up::default_process_launcher()(missing), "");
}

}  // namespace
