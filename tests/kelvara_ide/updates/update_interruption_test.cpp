// An installed copy of this build stays startable whatever stops an update:
// the studio's side (check, download, hot swap, queueing) killed with
// SIGKILL at several moments, the installed updater killed at several
// moments of its swap, and a swap whose third file fails, which puts the
// first two back. After each, the installed studio starts, and a later run
// brings the update to its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/app/app.hpp"
#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/updates/applier.hpp"
#include "kelvara_ide/updates/ed25519.hpp"
#include "kelvara_ide/updates/pending.hpp"
#include "kelvara_ide/updates/remote.hpp"
#include "kelvara_ide/updates/restart.hpp"
#include "kelvara_ide/version.hpp"
#include "support/installed_copy.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = kelvara_ide::updates;
using kelvara_test::ReleasedFile;

const std::string SECRET_KEY(32, 'k');

constexpr const char* SIDE_DIR_VAR = "KELVARA_TEST_STUDIO_SIDE_DIR";
constexpr const char* SIDE_CHANNEL_VAR = "KELVARA_TEST_STUDIO_SIDE_CHANNEL";

// The studio's side of one update (check, plan, download, hot swap, queue),
// run by this same program started again as a child with the program folder
// and the channel in its environment; its exit code says how far it got.
int studio_side(const fs::path& program, const std::string& channel) {
    up::RemoteManifestProvider provider({.current_version = std::string(kelvara_ide::VERSION),
                                         .public_key = up::derive_public_key(SECRET_KEY),
                                         .channel_url = channel,
                                         .timeout = 5.0,
                                         .total_timeout = 30.0});
    const up::UpdateManifest manifest = provider.check();
    if (!manifest.available) return 3;
    const up::UpdateApplier applier({.portable_dir = program});
    const up::UpdatePlan plan = applier.plan(manifest);
    applier.download(plan);
    const up::ApplyResult result = applier.apply_hot_swappable(plan);
    up::RestartCoordinator(program, "0.2.0")
        .queue_binary_swaps(result.pending_binary, result.pending_delete);
    return result.ok() ? 0 : 4;
}

// Before any test: a child started for the studio's side does only that.
[[maybe_unused]] const int studio_side_entry = [] {
    const char* dir = std::getenv(SIDE_DIR_VAR);
    const char* channel = std::getenv(SIDE_CHANNEL_VAR);
    if (dir == nullptr || channel == nullptr) return 0;
    int code = 5;
    try {
        code = studio_side(dir, channel);
    } catch (const std::exception&) {
        code = 6;
    }
    ::_exit(code);
}();

kelvara_test::InstalledCopy& installed() {
    static kelvara_test::InstalledCopy copy("kelvara_update_interrupt");
    return copy;
}

// The installation as it was installed, put back between rounds.
class Pristine {
  public:
    explicit Pristine(const kelvara_test::InstalledCopy& copy)
        : copy_(copy), studio_(copy.read("KelvaraStudio")), cli_(copy.read("kelvara")) {}
    void restore() const {
        std::error_code ec;
        fs::remove_all(copy_.program() / ".updates", ec);
        fs::remove_all(copy_.program() / "kelvara_ide" / "data", ec);
        fs::remove_all(copy_.program() / "plugins", ec);
        for (const auto& [rel, bytes] :
             {std::pair{"KelvaraStudio", &studio_}, std::pair{"kelvara", &cli_}}) {
            const fs::path path = copy_.program() / rel;
            fs::remove(path, ec);
            kelvara_test::write_bytes(path, *bytes);
            ::chmod(path.c_str(), 0755);
        }
        for (const char* rel : {"KelvaraStudio.bak", "kelvara.bak", "KelvaraStudio.new"}) {
            fs::remove(copy_.program() / rel, ec);
        }
    }
    const std::string& studio() const { return studio_; }

  private:
    const kelvara_test::InstalledCopy& copy_;
    std::string studio_;
    std::string cli_;
};

// Every file of the program folder ending in `suffix`.
std::vector<std::string> files_ending(const fs::path& dir, const std::string& suffix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(fs::relative(entry.path(), dir).string());
        }
    }
    return found;
}

// The installed updater's exit code. No pipes: a studio it starts again
// would hold them open.
int run_updater(const kelvara_test::InstalledCopy& copy) {
    const pid_t pid = kelvara_test::spawn_program(
        copy.updater(), {"apply", "--pending", up::pending_path(copy.program()).string()}, {},
        copy.program());
    return pid < 0 ? -1 : kelvara_test::wait_for(pid, std::chrono::seconds(120));
}

class Interruption : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(copy.ok()) << copy.error(); }
    void TearDown() override {
        stop_started_studios();
        pristine.restore();
    }
    // The queue the studio writes asks the updater to start the studio
    // again once it swapped: those starts are ended here.
    void stop_started_studios() const {
        kelvara_test::within(std::chrono::milliseconds(3000), [&] {
            return !kelvara_test::processes_mentioning(copy.studio().string()).empty();
        });
        for (const pid_t pid : kelvara_test::processes_mentioning(copy.studio().string())) {
            ::kill(pid, SIGKILL);
        }
    }

    // Queues version 0.2.0 as the studio would: each wanted file's bytes in
    // the cache under their digest, and the swap that puts them in place.
    void queue_swap(const fs::path& cache,
                    const std::vector<std::pair<std::string, std::string>>& wanted) const {
        fs::create_directories(cache);
        up::PendingUpdate pending{.version = "0.2.0", .then_launch = false};
        for (const auto& [rel, bytes] : wanted) {
            const std::string sha = kelvara::core::sha256_hex(bytes);
            kelvara_test::write_bytes(cache / (sha + ".bin"), bytes);
            pending.swap.push_back({.src_sha = sha, .dest = rel});
        }
        up::write_pending(up::pending_path(copy.program()), pending);
    }

    kelvara_test::InstalledCopy& copy = installed();
    Pristine pristine{copy};
};

TEST_F(Interruption, AFailureOnTheThirdFileOfTheSwapRestoresTheFirstTwo) {
    const fs::path cache = copy.program() / ".updates" / "cache";
    fs::create_directories(cache);
    auto cached = [&](const std::string& bytes) {
        const std::string sha = kelvara::core::sha256_hex(bytes);
        kelvara_test::write_bytes(cache / (sha + ".bin"), bytes);
        return sha;
    };
    const std::string cli = copy.read("kelvara");
    // The third target's stale backup is a folder with content, so
    // committing the third file fails after the first two were swapped.
    fs::create_directories(copy.program() / "kelvara_ide" / "shipped_files.json.bak");
    kelvara_test::write_bytes(copy.program() / "kelvara_ide" / "shipped_files.json.bak" / "x", "x");
    up::write_pending(
        up::pending_path(copy.program()),
        {.version = "0.2.0",
         .swap = {{.src_sha = cached(pristine.studio() + "#new"), .dest = "KelvaraStudio"},
                  {.src_sha = cached(cli + "#new"), .dest = "kelvara"},
                  {.src_sha = cached("{}"), .dest = "kelvara_ide/shipped_files.json"}},
         .then_launch = false});
    EXPECT_EQ(run_updater(copy), 1);
    fs::remove_all(copy.program() / "kelvara_ide" / "shipped_files.json.bak");
    EXPECT_TRUE(copy.read("KelvaraStudio") == pristine.studio());
    EXPECT_TRUE(copy.read("kelvara") == cli);
    EXPECT_NE(copy.read("kelvara_ide/shipped_files.json"), "{}");
    EXPECT_TRUE(files_ending(copy.program(), ".new").empty());
    EXPECT_TRUE(fs::exists(up::pending_path(copy.program())));  // kept for the next start
    EXPECT_TRUE(copy.starts());
}

TEST_F(Interruption, TheStudioSideKilledAtAnyMomentLeavesAnInstallThatStarts) {
    kelvara_test::SignedReleaseServer server;
    std::vector<ReleasedFile> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back({"kelvara_ide/data/table" + std::to_string(i) + ".bin",
                         kelvara_test::noise(1 << 20, static_cast<std::uint32_t>(i + 1)), "data"});
    }
    const std::string new_studio = pristine.studio() + "#0.2.0";
    files.push_back({"KelvaraStudio", new_studio, "binary"});
    server.publish(SECRET_KEY, "0.2.0", files);
    const std::vector<std::string> side_env = {
        std::string(SIDE_DIR_VAR) + "=" + copy.program().string(),
        std::string(SIDE_CHANNEL_VAR) + "=" + server.channel_url()};
    auto start_side = [&] {
        return kelvara_test::spawn_program("/proc/self/exe", {}, side_env, copy.scratch());
    };
    // Points of the side's run, each reached however fast the machine runs
    // it: at once, downloading (a first file in the cache), swapping the
    // data files in (the first, the last in place), and queueing the rest.
    const fs::path program = copy.program();
    const std::vector<std::pair<const char*, std::function<bool()>>> points = {
        {"at once", [] { return true; }},
        {"downloading",
         [&] {
             std::error_code ec;
             return !fs::is_empty(program / ".updates" / "cache", ec) && !ec;
         }},
        {"the first data file in place",
         [&] { return fs::exists(program / "kelvara_ide" / "data" / "table0.bin"); }},
        {"the last data file in place",
         [&] { return fs::exists(program / "kelvara_ide" / "data" / "table5.bin"); }},
        {"queueing", [&] { return fs::exists(up::pending_path(program)); }},
    };
    for (const auto& [point, reached] : points) {
        SCOPED_TRACE(point);
        const pid_t child = start_side();
        ASSERT_GT(child, 0);
        // What the side leaves on the disk is all there is to see of its
        // progress; a side that ended before the point is simply reaped.
        (void)kelvara_test::within(std::chrono::seconds(60), [&] {
            return reached() || !kelvara_test::process_running(child);
        });
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // No data file is ever half there, the program files are untouched.
        for (std::size_t i = 0; i + 1 < files.size(); ++i) {
            const fs::path path = copy.program() / files[i].path;
            if (fs::exists(path)) {
                EXPECT_TRUE(kelvara_test::read_file(path) == files[i].bytes) << files[i].path;
            }
        }
        EXPECT_TRUE(copy.read("KelvaraStudio") == pristine.studio());
        if (const auto queued = up::read_pending(up::pending_path(copy.program()))) {
            EXPECT_EQ(queued->swap.size(), 1U);
        }
        EXPECT_TRUE(copy.starts());
        // A later run, not interrupted, finishes the update.
        const pid_t again = start_side();
        ASSERT_GT(again, 0);
        ASSERT_EQ(kelvara_test::wait_for(again, std::chrono::seconds(90)), 0);
        for (std::size_t i = 0; i + 1 < files.size(); ++i) {
            EXPECT_TRUE(copy.read(files[i].path) == files[i].bytes) << files[i].path;
        }
        ASSERT_EQ(run_updater(copy), 0);
        EXPECT_TRUE(copy.read("KelvaraStudio") == new_studio);
        stop_started_studios();
        pristine.restore();
    }
}

TEST_F(Interruption, TheUpdaterKilledAtAnyMomentLeavesAnInstallThatStarts) {
    const fs::path cache = copy.program() / ".updates" / "cache";
    const std::string new_studio = pristine.studio() + "#0.2.0";
    std::vector<std::pair<std::string, std::string>> wanted = {{"KelvaraStudio", new_studio}};
    for (int i = 0; i < 16; ++i) {
        wanted.emplace_back("plugins/lib" + std::to_string(i) + ".so",
                            kelvara_test::noise(512 * 1024, static_cast<std::uint32_t>(i + 7)));
    }
    // Points of the updater's run, each reached however fast the machine
    // runs it: at once, staging the first, a middle and the last plug-in,
    // once the journal stands, and halfway through the swap. (The steps of
    // the swap one by one are the next test's.)
    const fs::path program = copy.program();
    const std::vector<std::pair<const char*, std::function<bool()>>> points = {
        {"at once", [] { return true; }},
        {"staging the first plug-in",
         [&] { return fs::exists(program / "plugins" / "lib0.so.new"); }},
        {"staging a middle plug-in",
         [&] { return fs::exists(program / "plugins" / "lib8.so.new"); }},
        {"staging the last plug-in",
         [&] { return fs::exists(program / "plugins" / "lib15.so.new"); }},
        {"the journal written", [&] { return fs::exists(up::swap_journal_path(program)); }},
        {"halfway through the swap", [&] { return fs::exists(program / "plugins" / "lib8.so"); }},
    };
    for (const auto& [point, reached] : points) {
        SCOPED_TRACE(point);
        queue_swap(cache, wanted);
        const pid_t child = kelvara_test::spawn_program(
            copy.updater(), {"apply", "--pending", up::pending_path(copy.program()).string()}, {},
            copy.program());
        ASSERT_GT(child, 0);
        // What the run leaves on the disk is all there is to see of its
        // progress; a run that ended before the point is simply reaped.
        (void)kelvara_test::within(std::chrono::seconds(60), [&] {
            return reached() || !kelvara_test::process_running(child);
        });
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string studio = copy.read("KelvaraStudio");
        EXPECT_TRUE(studio == pristine.studio() || studio == new_studio);
        EXPECT_TRUE(copy.starts());
        // The queue left behind is finished by the next run.
        if (fs::exists(up::pending_path(copy.program()))) {
            ASSERT_EQ(run_updater(copy), 0);
        }
        for (const auto& [rel, bytes] : wanted) EXPECT_TRUE(copy.read(rel) == bytes) << rel;
        EXPECT_TRUE(files_ending(copy.program(), ".new").empty());
        EXPECT_TRUE(copy.starts());
        pristine.restore();
    }
}

TEST_F(Interruption, TheNextStartEndsASwapStoppedAtAnyStepBeforeTheStudioRuns) {
    // The installed updater ends itself by SIGKILL after its n-th change to
    // the disk, for every n up to a run that completes; the start that
    // follows (packaged) ends the swap before anything of the studio runs.
    const fs::path cache = copy.program() / ".updates" / "cache";
    const std::string cli = copy.read("kelvara");
    const std::vector<std::pair<std::string, std::string>> wanted = {
        {"KelvaraStudio", pristine.studio() + "#0.2.0"},
        {"kelvara", cli + "#0.2.0"},
        {"plugins/libnew.so", "new plugin"}};
    const auto old_version = [&] {
        return copy.read("KelvaraStudio") == pristine.studio() && copy.read("kelvara") == cli &&
               !fs::exists(copy.program() / "plugins" / "libnew.so");
    };
    const auto new_version = [&] {
        for (const auto& [rel, bytes] : wanted) {
            if (!fs::exists(copy.program() / rel) || copy.read(rel) != bytes) return false;
        }
        return true;
    };
    kelvara_ide::core::set_packaged_flag(true);
    int completed_at = 0;
    for (int stop = 1; stop < 60 && completed_at == 0; ++stop) {
        SCOPED_TRACE(stop);
        queue_swap(cache, wanted);
        const pid_t child = kelvara_test::spawn_program(
            copy.updater(), {"apply", "--pending", up::pending_path(copy.program()).string()},
            {"KELVARA_UPDATER_TEST_STOP_AT=" + std::to_string(stop)}, copy.program());
        ASSERT_GT(child, 0);
        const int code = kelvara_test::wait_for(child, std::chrono::seconds(120));
        if (code == 0) {
            completed_at = stop;
        } else {
            ASSERT_EQ(code, 128 + SIGKILL);
            EXPECT_TRUE(
                kelvara_ide::app::finish_interrupted_swap({.portable_dir = copy.program()}));
        }
        EXPECT_TRUE(old_version() || new_version());
        EXPECT_FALSE(fs::exists(up::swap_journal_path(copy.program())));
        EXPECT_TRUE(files_ending(copy.program(), ".new").empty());
        EXPECT_TRUE(files_ending(copy.program(), ".bak").empty());
        EXPECT_TRUE(copy.starts());
        pristine.restore();
    }
    kelvara_ide::core::set_packaged_flag(std::nullopt);
    // The journal, three entries begun, two moved aside, three renamed, the
    // commit, two backups removed and the journal removed.
    EXPECT_GE(completed_at, 12);
}

}  // namespace
