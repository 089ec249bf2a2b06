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
#include <memory>
#include <string>
#include <vector>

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

int run_updater(const kelvara_test::InstalledCopy& copy) {
    return kelvara_test::run_program(
               copy.updater(), {"apply", "--pending", up::pending_path(copy.program()).string()},
               {.cwd = copy.program()})
        .status;
}

class Interruption : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(copy.ok()) << copy.error(); }
    void TearDown() override { pristine.restore(); }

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
    // One run of the studio's side in a child: check, plan, download, swap
    // the data in, queue the rest.
    auto studio_side = [&] {
        up::RemoteManifestProvider provider({.current_version = std::string(kelvara_ide::VERSION),
                                             .public_key = up::derive_public_key(SECRET_KEY),
                                             .channel_url = server.channel_url(),
                                             .timeout = 5.0,
                                             .total_timeout = 30.0});
        const up::UpdateManifest manifest = provider.check();
        if (!manifest.available) ::_exit(3);
        const up::UpdateApplier applier({.portable_dir = copy.program()});
        const up::UpdatePlan plan = applier.plan(manifest);
        applier.download(plan);
        const up::ApplyResult result = applier.apply_hot_swappable(plan);
        up::RestartCoordinator(copy.program(), "0.2.0")
            .queue_binary_swaps(result.pending_binary, result.pending_delete);
        ::_exit(result.ok() ? 0 : 4);
    };
    for (const int delay_ms : {0, 15, 40, 80, 150, 300, 600}) {
        SCOPED_TRACE(delay_ms);
        const pid_t child = ::fork();
        if (child == 0) studio_side();
        ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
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
        const pid_t again = ::fork();
        if (again == 0) studio_side();
        int status = 0;
        ::waitpid(again, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (std::size_t i = 0; i + 1 < files.size(); ++i) {
            EXPECT_TRUE(copy.read(files[i].path) == files[i].bytes) << files[i].path;
        }
        ASSERT_EQ(run_updater(copy), 0);
        EXPECT_TRUE(copy.read("KelvaraStudio") == new_studio);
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
    auto queue = [&] {
        fs::create_directories(cache);
        up::PendingUpdate pending{.version = "0.2.0", .then_launch = false};
        for (const auto& [rel, bytes] : wanted) {
            const std::string sha = kelvara::core::sha256_hex(bytes);
            kelvara_test::write_bytes(cache / (sha + ".bin"), bytes);
            pending.swap.push_back({.src_sha = sha, .dest = rel});
        }
        up::write_pending(up::pending_path(copy.program()), pending);
    };
    for (const int delay_us : {0, 5000, 20000, 50000, 100000, 200000, 400000}) {
        SCOPED_TRACE(delay_us);
        queue();
        const pid_t child = ::fork();
        if (child == 0) {
            const std::string exe = copy.updater().string();
            const std::string pending = up::pending_path(copy.program()).string();
            ::execl(exe.c_str(), exe.c_str(), "apply", "--pending", pending.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::usleep(static_cast<useconds_t>(delay_us));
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

}  // namespace
