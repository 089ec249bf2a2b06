// KelvaraUpdater run as the real program on a temporary program folder: its
// command line, the all-or-nothing swap with rollback, the path gate, the
// queue reader, the deletion of obsolete files, the wait for the studio, the
// restart and the update lock; and that it links nothing of Qt, the engine
// or the studio.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/digest.hpp"
#include "support/processes.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_test::ScratchDir;
using nlohmann::json;

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

// One program folder with its .updates folder, cache and queue.
class InstallTree {
  public:
    InstallTree()
        : scratch_("kelvara_updater"),
          prog_(scratch_.path() / "prog"),
          outside_(scratch_.path() / "outside") {
        fs::create_directories(prog_ / ".updates" / "cache");
        fs::create_directories(outside_);
    }

    const fs::path& prog() const { return prog_; }
    const fs::path& outside() const { return outside_; }
    fs::path updates() const { return prog_ / ".updates"; }
    fs::path pending() const { return updates() / "pending.json"; }
    fs::path log_file() const { return updates() / "updater.log"; }

    // Puts `bytes` in the cache under their digest; returns the digest.
    std::string cache(const std::string& bytes) const {
        const std::string sha = kelvara::core::sha256_hex(bytes);
        kelvara_test::write_bytes(updates() / "cache" / (sha + ".bin"), bytes);
        return sha;
    }
    void write(const std::string& rel, const std::string& bytes) const {
        fs::create_directories((prog_ / rel).parent_path());
        kelvara_test::write_bytes(prog_ / rel, bytes);
    }
    std::string read(const std::string& rel) const { return kelvara_test::read_file(prog_ / rel); }
    bool has(const std::string& rel) const {
        std::error_code ec;
        return fs::exists(fs::symlink_status(prog_ / rel, ec));
    }
    void queue(const json& doc) const { kelvara_test::write_bytes(pending(), doc.dump()); }
    void queue_text(const std::string& text) const { kelvara_test::write_bytes(pending(), text); }
    std::string log() const {
        return fs::exists(log_file()) ? kelvara_test::read_file(log_file()) : std::string();
    }

    // `env`: "NAME=value" texts added to the child's environment.
    RunResult run(const std::vector<std::string>& args, std::vector<std::string> env = {}) const {
        const fs::path out = scratch_.path() / "stdout.txt";
        const fs::path err = scratch_.path() / "stderr.txt";
        const pid_t child = ::fork();
        if (child == 0) {
            for (std::string& e : env) ::putenv(e.data());
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> argv;
            std::string program = KELVARA_UPDATER_EXE;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        RunResult run;
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = kelvara_test::read_file(out);
        run.err = kelvara_test::read_file(err);
        return run;
    }
    RunResult apply(std::vector<std::string> extra = {}, std::vector<std::string> env = {}) const {
        std::vector<std::string> args = {"apply", "--pending", pending().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, std::move(env));
    }

    // Every file under the program folder whose name ends in `suffix`.
    std::vector<std::string> files_ending(const std::string& suffix) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(prog_)) {
            const std::string name = entry.path().filename().string();
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(fs::relative(entry.path(), prog_).string());
        }
        return found;
    }

  private:
    ScratchDir scratch_;
    fs::path prog_;
    fs::path outside_;
};

json swap_entry(const std::string& sha, const std::string& dest) {
    return {{"src_sha", sha}, {"dest", dest}};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------- command line

struct CommandCase {
    const char* label;
    std::vector<std::string> args;  // "{P}" stands for the queue path
    int code;
};

TEST(UpdaterCommandLine, ParseFailuresEndWithTwoAndTouchNothing) {
    const std::vector<CommandCase> cases = {
        {"no sub-command", {}, 2},
        {"options before apply", {"--pending", "{P}", "apply"}, 2},
        {"another sub-command", {"update", "--pending", "{P}"}, 2},
        {"pending missing", {"apply"}, 2},
        {"wait-pid not an integer", {"apply", "--pending", "{P}", "--wait-pid", "abc"}, 2},
        {"wait-pid a fraction", {"apply", "--pending", "{P}", "--wait-pid", "1.5"}, 2},
        {"unknown argument", {"apply", "--pending", "{P}", "--bogus"}, 2},
        {"stray positional", {"apply", "--pending", "{P}", "extra"}, 2},
        {"top-level help", {"-h"}, 0},
        {"help after apply", {"apply", "--pending", "{P}", "--help"}, 0},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.label);
        InstallTree tree;
        tree.write("a.dll", "old");
        tree.queue({{"version", "2"}, {"swap", {swap_entry(tree.cache("new"), "a.dll")}}});
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a == "{P}" ? tree.pending().string() : a);
        const RunResult run = tree.run(args);
        EXPECT_EQ(run.code, c.code) << run.err;
        if (c.code == 2) {
            EXPECT_TRUE(contains(run.err, "usage: KelvaraUpdater")) << run.err;
            EXPECT_TRUE(contains(run.err, "KelvaraUpdater: error: ")) << run.err;
        } else {
            EXPECT_TRUE(contains(run.out, "apply a pending update")) << run.out;
        }
        EXPECT_FALSE(fs::exists(tree.log_file()));
        EXPECT_EQ(tree.read("a.dll"), "old");
        EXPECT_TRUE(fs::exists(tree.pending()));
    }
}

// ------------------------------------------------------------------ the swap

TEST(UpdaterSwap, ReplacesEveryQueuedFileAndCleansTheUpdatesFolder) {
    InstallTree tree;
    tree.write("a.dll", "old a");
    tree.write("kelvara_ide/lib.so", "old lib");
    // Leftovers of an earlier run: a stale backup and a stale staging file.
    tree.write("a.dll.bak", "stale backup");
    tree.write("kelvara_ide/lib.so.new", "stale staging");
    tree.queue({{"version", "2.0.0"},
                {"then_launch", false},
                {"swap",
                 {swap_entry(tree.cache("new a"), "a.dll"),
                  swap_entry(tree.cache("new lib"), "kelvara_ide/lib.so"),
                  swap_entry(tree.cache("brand new"), "sub/dir/new.dat")}}});

    const RunResult run = tree.apply();
    ASSERT_EQ(run.code, 0) << tree.log();
    EXPECT_EQ(tree.read("a.dll"), "new a");
    EXPECT_EQ(tree.read("kelvara_ide/lib.so"), "new lib");
    EXPECT_EQ(tree.read("sub/dir/new.dat"), "brand new");
    EXPECT_TRUE(tree.files_ending(".new").empty());
    EXPECT_TRUE(tree.files_ending(".bak").empty());
    // Queue, cache and log gone, and with them the emptied updates folder.
    EXPECT_FALSE(fs::exists(tree.updates()));
}

TEST(UpdaterSwap, AnUpdatesFolderHoldingAnotherFileStays) {
    InstallTree tree;
    tree.write(".updates/keep.txt", "mine");
    tree.queue({{"version", "2"}, {"then_launch", false}});
    ASSERT_EQ(tree.apply().code, 0);
    EXPECT_EQ(tree.read(".updates/keep.txt"), "mine");
    EXPECT_FALSE(fs::exists(tree.pending()));
    EXPECT_FALSE(fs::exists(tree.updates() / "cache"));
    EXPECT_FALSE(fs::exists(tree.log_file()));
}

TEST(UpdaterSwap, AFailureOnTheThirdFileRestoresTheFirstTwo) {
    InstallTree tree;
    tree.write("a.dll", "old a");
    tree.write("c.dll", "old c");
    // The third file's stale backup is a folder with content: it cannot be
    // removed as a file, so committing the third file fails.
    tree.write("c.dll.bak/inside.txt", "x");
    tree.queue(
        {{"version", "2"},
         {"swap",
          {swap_entry(tree.cache("new a"), "a.dll"), swap_entry(tree.cache("new b"), "b.dll"),
           swap_entry(tree.cache("new c"), "c.dll")}}});

    const RunResult run = tree.apply();
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(tree.read("a.dll"), "old a");
    EXPECT_FALSE(tree.has("b.dll"));  // was new: deleted again
    EXPECT_EQ(tree.read("c.dll"), "old c");
    EXPECT_TRUE(tree.files_ending(".new").empty());
    EXPECT_FALSE(tree.has("a.dll.bak"));
    const std::string log = tree.log();
    EXPECT_TRUE(contains(log, " WARNING swap failed for c.dll: [Errno 21] ")) << log;
    EXPECT_TRUE(contains(log, " ERROR swap failed: swap failed: c.dll: [Errno 21] ")) << log;
    // Queue and cache stay for the next start.
    EXPECT_TRUE(fs::exists(tree.pending()));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(tree.updates() / "cache"), fs::directory_iterator()),
        3);
}

TEST(UpdaterSwap, PassOneFailuresLeaveTheInstallationAsItWas) {
    struct Case {
        const char* label;
        std::string reason;  // what the log's "swap failed: " carries
    };
    for (const Case& c : std::vector<Case>{{"cache miss", "cache miss: "},
                                           {"hash mismatch", "hash mismatch for b.dll"}}) {
        SCOPED_TRACE(c.label);
        InstallTree tree;
        tree.write("a.dll", "old a");
        tree.write("b.dll", "old b");
        std::string sha = tree.cache("new b");
        if (std::string(c.label) == "cache miss") {
            fs::remove(tree.updates() / "cache" / (sha + ".bin"));
        } else {
            kelvara_test::write_bytes(tree.updates() / "cache" / (sha + ".bin"), "tampered");
        }
        tree.queue(
            {{"version", "2"},
             {"swap", {swap_entry(tree.cache("new a"), "a.dll"), swap_entry(sha, "b.dll")}}});
        EXPECT_EQ(tree.apply().code, 1);
        EXPECT_TRUE(contains(tree.log(), " ERROR swap failed: " + c.reason)) << tree.log();
        EXPECT_EQ(tree.read("a.dll"), "old a");
        EXPECT_EQ(tree.read("b.dll"), "old b");
        EXPECT_TRUE(tree.files_ending(".new").empty());
    }
}

TEST(UpdaterSwap, DestinationsOutsideTheProgramFolderAreRefused) {
    struct Case {
        std::string dest;
        std::string quoted;
    };
    InstallTree probe;
    const std::string outside_abs = (probe.outside() / "x.dll").string();
    const std::vector<Case> cases = {
        {"../x.dll", "'../x.dll'"},
        {"a/../b.dll", "'a/../b.dll'"},
        {"sub\\x.dll", "'sub\\\\x.dll'"},
        {"{OUTSIDE}", ""},
        {".", "'.'"},
        {"link/x.dll", "'link/x.dll'"},
        {"it's.dll/../x", "\"it's.dll/../x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        InstallTree tree;
        tree.write("a.dll", "old a");
        fs::create_symlink(tree.outside(), tree.prog() / "link");
        const std::string dest =
            c.dest == "{OUTSIDE}" ? (tree.outside() / "x.dll").string() : c.dest;
        const std::string quoted = c.dest == "{OUTSIDE}" ? "'" + dest + "'" : c.quoted;
        tree.queue(
            {{"version", "2"},
             {"swap",
              {swap_entry(tree.cache("new a"), "a.dll"), swap_entry(tree.cache("evil"), dest)}}});
        EXPECT_EQ(tree.apply().code, 1);
        EXPECT_TRUE(contains(tree.log(), "swap failed: unsafe dest path: " + quoted)) << tree.log();
        EXPECT_EQ(tree.read("a.dll"), "old a");
        EXPECT_TRUE(tree.files_ending(".new").empty());
        EXPECT_TRUE(fs::is_empty(tree.outside()));
        EXPECT_FALSE(fs::exists(tree.prog().parent_path() / "x.dll"));
    }
}

TEST(UpdaterSwap, DestinationsThatResolveInsideAreAccepted) {
    InstallTree tree;
    const std::string inside_abs = (tree.prog() / "abs.dll").string();
    tree.queue(
        {{"version", "2"},
         {"then_launch", false},
         {"swap",
          {swap_entry(tree.cache("one"), "a//b.dll"), swap_entry(tree.cache("two"), "./c.dll"),
           swap_entry(tree.cache("three"), inside_abs)}}});
    ASSERT_EQ(tree.apply().code, 0) << tree.log();
    EXPECT_EQ(tree.read("a/b.dll"), "one");
    EXPECT_EQ(tree.read("c.dll"), "two");
    EXPECT_EQ(tree.read("abs.dll"), "three");
}

TEST(UpdaterSwap, AnExecutableStaysExecutable) {
    InstallTree tree;
    tree.write("KelvaraStudio.bin", "old");
    fs::permissions(tree.prog() / "KelvaraStudio.bin", fs::perms(0755));
    tree.queue({{"version", "2"},
                {"then_launch", false},
                {"swap", {swap_entry(tree.cache("new"), "KelvaraStudio.bin")}}});
    ASSERT_EQ(tree.apply().code, 0);
    EXPECT_EQ(fs::status(tree.prog() / "KelvaraStudio.bin").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
}

// ------------------------------------------------------------ the queue reader

TEST(UpdaterQueue, OnlyAValidQueueIsApplied) {
    const std::string sha(64, 'a');
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {R"({"version": "2"})", true},
        {R"({"version": "2", "schema_version": 1})", true},
        {R"({"version": "2", "schema_version": 0})", true},
        {R"({"version": "2", "schema_version": -5})", true},
        {R"({"version": "2", "schema_version": true})", true},
        {R"({"version": "2", "schema_version": "2"})", true},
        {R"({"version": "2", "schema_version": 2.0})", true},
        {R"({"version": "2", "schema_version": 2.5})", true},
        {R"({"version": "2", "schema_version": null})", true},
        {R"({"version": "2", "schema_version": 2})", false},
        {R"({"schema_version": 1})", false},
        {R"({"version": ""})", false},
        {R"({"version": 2})", false},
        {R"({"version": "2", "swap": {}})", false},
        {R"({"version": "2", "swap": [{"src_sha": ")" + sha.substr(1) + R"(", "dest": "a"}]})",
         false},
        {R"({"version": "2", "swap": [{"src_sha": ")" + sha.substr(1) + R"(g", "dest": "a"}]})",
         false},
        {R"({"version": "2", "swap": [{"src_sha": ")" + sha + R"(", "dest": ""}]})", false},
        {R"({"version": "2", "swap": ["a"]})", false},
        {R"({"version": "2", "delete": "a.dll"})", true},
        {R"({"version": "2", "delete": ["a.dll", 5, "", null]})", true},
        {"\xEF\xBB\xBF{\"version\": \"2\"}", false},
        {"{\"version\": \"2\xFF\"}", false},
        {R"(["version", "2"])", false},
        {R"({"version": "2",)", false},
        {R"({"version": "", "version": "2"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        InstallTree tree;
        tree.queue_text(c.text);
        const RunResult run = tree.apply();
        if (c.valid) {
            EXPECT_EQ(run.code, 0) << tree.log();
            EXPECT_FALSE(fs::exists(tree.pending()));
        } else {
            EXPECT_EQ(run.code, 1);
            EXPECT_TRUE(contains(tree.log(), " ERROR swap failed: no valid pending file"))
                << tree.log();
            EXPECT_TRUE(fs::exists(tree.pending()));
        }
    }
}

TEST(UpdaterQueue, AQueueInAMissingFolderWritesNothing) {
    InstallTree tree;
    const fs::path missing = tree.prog() / "nowhere" / ".updates" / "pending.json";
    const RunResult run = tree.run({"apply", "--pending", missing.string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_FALSE(fs::exists(tree.prog() / "nowhere"));
}

// ---------------------------------------------------------- obsolete files

TEST(UpdaterDeletes, OwnedFoldersGoByPathAndOthersByShippedDigest) {
    InstallTree tree;
    // Owned after case folding, whatever capitals the folder carries.
    tree.write("Kelvara_IDE/old.dll", "old library");
    tree.write("kelvara/sub/keep.txt", "folder content");
    tree.write("templates/letter.txt", "shipped letter");
    tree.write("templates/edited.txt", "the user's own edit");
    tree.write("root.dll", "no provenance");
    kelvara_test::write_bytes(tree.outside() / "victim.txt", "outside");
    std::string upper = kelvara::core::sha256_hex("shipped letter");
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    tree.write("kelvara_ide/obsolete_files.json",
               json({{"schema_version", 1},
                     {"files",
                      {{"Templates/Letter.txt", {upper}},
                       {"templates/edited.txt", {kelvara::core::sha256_hex("as shipped")}},
                       {"../outside/victim.txt", {kelvara::core::sha256_hex("outside")}}}}})
                   .dump());
    tree.queue({{"version", "2"},
                {"then_launch", false},
                {"delete",
                 {"Kelvara_IDE/old.dll", "templates/letter.txt", "templates/edited.txt", "root.dll",
                  "../outside/victim.txt", (tree.outside() / "victim.txt").string(), "kelvara/sub",
                  "kelvara/gone.dll"}}});
    ASSERT_EQ(tree.apply().code, 0);
    EXPECT_FALSE(tree.has("Kelvara_IDE/old.dll"));
    EXPECT_FALSE(tree.has("templates/letter.txt"));
    EXPECT_EQ(tree.read("templates/edited.txt"), "the user's own edit");
    EXPECT_EQ(tree.read("root.dll"), "no provenance");
    EXPECT_TRUE(fs::exists(tree.outside() / "victim.txt"));
    EXPECT_EQ(tree.read("kelvara/sub/keep.txt"), "folder content");
}

TEST(UpdaterDeletes, ANewerOrBrokenTombstoneListSparesFilesOutsideOwnedFolders) {
    for (const std::string& list :
         {std::string(R"({"schema_version": 2, "files": {"templates/letter.txt": ["{D}"]}})"),
          std::string("\xEF\xBB\xBF{\"files\": {\"templates/letter.txt\": [\"{D}\"]}}"),
          std::string(R"({"files": {"templates/letter.txt": ["{D}x"]}})"),
          std::string(R"({"files": ["templates/letter.txt"]})")}) {
        SCOPED_TRACE(list);
        InstallTree tree;
        tree.write("templates/letter.txt", "shipped letter");
        tree.write("kelvara/old.dll", "old");
        std::string text = list;
        if (const auto at = text.find("{D}"); at != std::string::npos)
            text.replace(at, 3, kelvara::core::sha256_hex("shipped letter"));
        tree.write("kelvara_ide/obsolete_files.json", text);
        tree.queue({{"version", "2"},
                    {"then_launch", false},
                    {"delete", {"templates/letter.txt", "kelvara/old.dll"}}});
        ASSERT_EQ(tree.apply().code, 0);
        EXPECT_TRUE(tree.has("templates/letter.txt"));
        EXPECT_FALSE(tree.has("kelvara/old.dll"));
    }
}

// ---------------------------------------------------- waiting and restarting

TEST(UpdaterRun, WaitsForTheStudioToEnd) {
    InstallTree tree;
    tree.write("a.dll", "old");
    tree.queue({{"version", "2"},
                {"then_launch", false},
                {"swap", {swap_entry(tree.cache("new"), "a.dll")}}});
    // A studio that runs until it is ended, once the updater is seen waiting
    // for it: asleep between two looks at it, with nothing swapped yet.
    const pid_t studio = ::fork();
    if (studio == 0) {
        ::execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(studio, 0);
    // An updater that did not wait has ended (and its run returned) before
    // it is seen asleep.
    std::atomic<bool> returned{false};
    bool seen_waiting = false;
    bool swapped_meanwhile = true;
    std::thread watcher([&] {
        const std::string waiting_for_studio =
            std::string("--wait-pid") + '\0' + std::to_string(studio);
        std::vector<pid_t> updater;
        if (kelvara_test::within(std::chrono::seconds(60),
                                 [&] {
                                     updater =
                                         kelvara_test::processes_mentioning(waiting_for_studio);
                                     return !updater.empty() || returned;
                                 }) &&
            !updater.empty()) {
            (void)kelvara_test::within(std::chrono::seconds(20), [&] {
                if (!kelvara_test::process_running(updater.front())) return true;
                seen_waiting = kelvara_test::sleeping_in(updater.front(),
                                                         {SYS_clock_nanosleep, SYS_nanosleep});
                return seen_waiting;
            });
            swapped_meanwhile = tree.read("a.dll") != "old";
        }
        ::kill(studio, SIGKILL);
    });
    const RunResult run = tree.apply({"--wait-pid", std::to_string(studio)});
    returned = true;
    watcher.join();
    ::waitpid(studio, nullptr, 0);
    EXPECT_EQ(run.code, 0) << tree.log();
    EXPECT_TRUE(seen_waiting);
    EXPECT_FALSE(swapped_meanwhile);
    EXPECT_EQ(tree.read("a.dll"), "new");
}

TEST(UpdaterRun, GivesUpWhenTheStudioStillRunsAfterThirtySeconds) {
    InstallTree tree;
    tree.write("a.dll", "old");
    tree.queue({{"version", "2"}, {"swap", {swap_entry(tree.cache("new"), "a.dll")}}});
    const pid_t studio = ::fork();
    if (studio == 0) {
        ::sleep(120);
        ::_exit(0);
    }
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = tree.apply({"--wait-pid", std::to_string(studio)});
    const auto waited = std::chrono::steady_clock::now() - start;
    ::kill(studio, SIGKILL);
    ::waitpid(studio, nullptr, 0);
    EXPECT_EQ(run.code, 1);
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_TRUE(contains(tree.log(), " ERROR parent process " + std::to_string(studio) +
                                         " still alive after 30s; aborting swap"))
        << tree.log();
    EXPECT_EQ(tree.read("a.dll"), "old");
    EXPECT_TRUE(fs::exists(tree.pending()));
}

// While it lives, this process is the subreaper of its descendants: a studio
// that the updater starts in a session of its own, and that outlives the
// updater, becomes a child of the test, which can then wait for it.
struct SubreaperScope {
    SubreaperScope() { set = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~SubreaperScope() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    SubreaperScope(const SubreaperScope&) = delete;
    SubreaperScope& operator=(const SubreaperScope&) = delete;
    bool set = false;
};

TEST(UpdaterRun, StartsTheStudioAsTheQueueOrTheOptionAsks) {
    const SubreaperScope subreaper;
    ASSERT_TRUE(subreaper.set);
    struct Case {
        json then_launch;  // null: absent
        bool option;
        bool started;
    };
    for (const Case& c : std::vector<Case>{{true, false, true},
                                           {nullptr, false, true},
                                           {false, true, true},
                                           {false, false, false},
                                           {0, false, true}}) {
        SCOPED_TRACE(c.then_launch.dump() + (c.option ? " --then-launch" : ""));
        InstallTree tree;
        const fs::path marker = tree.prog() / "started.txt";
        tree.write("KelvaraStudio", "#!/bin/sh\npwd > started.txt\n");
        fs::permissions(tree.prog() / "KelvaraStudio", fs::perms(0755));
        json queue = {{"version", "2"}};
        if (!c.then_launch.is_null()) queue["then_launch"] = c.then_launch;
        tree.queue(queue);
        const RunResult run = c.option ? tree.apply({"--then-launch"}) : tree.apply();
        EXPECT_EQ(run.code, 0) << tree.log();
        // The updater has ended: a studio it started is now our child, and
        // without one there is no child at all.
        int status = 0;
        const pid_t studio = ::waitpid(-1, &status, c.started ? 0 : WNOHANG);
        if (c.started) {
            ASSERT_GT(studio, 0) << std::strerror(errno);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            std::string cwd = kelvara_test::read_file(marker);
            EXPECT_EQ(cwd, tree.prog().string() + "\n");
        } else {
            EXPECT_EQ(studio, -1) << "a process was started";
            EXPECT_EQ(errno, ECHILD);
            EXPECT_FALSE(fs::exists(marker));
        }
        EXPECT_FALSE(fs::exists(tree.updates()));
    }
}

TEST(UpdaterRun, AMissingStudioStillCleansAndSucceeds) {
    InstallTree tree;
    tree.queue({{"version", "2"}});
    EXPECT_EQ(tree.apply({"--then-launch"}).code, 0);
    EXPECT_FALSE(fs::exists(tree.updates()));
}

TEST(UpdaterRun, AHeldUpdateLockStopsTheSwap) {
    InstallTree tree;
    tree.write("a.dll", "old");
    tree.queue({{"version", "2"},
                {"then_launch", false},
                {"swap", {swap_entry(tree.cache("new"), "a.dll")}}});
    const fs::path lock = tree.updates() / "update.lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(tree.apply().code, 1);
    EXPECT_TRUE(contains(tree.log(), "another process is updating this installation"))
        << tree.log();
    EXPECT_EQ(tree.read("a.dll"), "old");
    ::unlink(lock.c_str());
    ::close(fd);
    EXPECT_EQ(tree.apply().code, 0) << tree.log();
    EXPECT_EQ(tree.read("a.dll"), "new");
}

TEST(UpdaterRun, AKilledRunIsFinishedByTheNextOne) {
    // The updater killed at several points of its work, each reached however
    // fast the machine runs it: at once, while it stages the first, the
    // middle and the last file (each a quarter of a MiB), once the journal
    // stands, and halfway through the swap. The queue stays, and the next
    // run brings every file to the queued bytes. (The steps of the swap one
    // by one are KilledSwap's, below.)
    struct Point {
        const char* name;
        bool (*reached)(const InstallTree&);
    };
    const Point points[] = {
        {"at once", [](const InstallTree&) { return true; }},
        {"staging the first file", [](const InstallTree& t) { return t.has("lib0.so.new"); }},
        {"staging the middle file", [](const InstallTree& t) { return t.has("lib12.so.new"); }},
        {"staging the last file", [](const InstallTree& t) { return t.has("lib23.so.new"); }},
        {"the journal written",
         [](const InstallTree& t) { return fs::exists(t.updates() / "swap_journal.json"); }},
        {"halfway through the swap",
         [](const InstallTree& t) { return t.has("lib12.so") && t.read("lib12.so") != "old 12"; }},
    };
    for (const Point& point : points) {
        SCOPED_TRACE(point.name);
        InstallTree tree;
        json swaps = json::array();
        std::vector<std::string> wanted;
        for (int i = 0; i < 24; ++i) {
            const std::string rel = "lib" + std::to_string(i) + ".so";
            tree.write(rel, "old " + std::to_string(i));
            std::string bytes = kelvara_test::noise(256 * 1024, static_cast<std::uint32_t>(i + 1));
            swaps.push_back(swap_entry(tree.cache(bytes), rel));
            wanted.push_back(std::move(bytes));
        }
        tree.queue({{"version", "2"}, {"then_launch", false}, {"swap", swaps}});
        const pid_t first = ::fork();
        if (first == 0) {
            std::string program = KELVARA_UPDATER_EXE;
            std::string pending = tree.pending().string();
            char apply[] = "apply";
            char flag[] = "--pending";
            char* argv[] = {program.data(), apply, flag, pending.data(), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        // What the run leaves on the disk is all there is to see of its
        // progress; a run that ended before the point is simply reaped.
        (void)kelvara_test::within(std::chrono::seconds(60), [&] {
            return point.reached(tree) || !kelvara_test::process_running(first);
        });
        ::kill(first, SIGKILL);
        ::waitpid(first, nullptr, 0);
        if (fs::exists(tree.pending())) {
            ASSERT_EQ(tree.apply().code, 0) << tree.log();
        }
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(tree.read("lib" + std::to_string(i) + ".so"),
                      wanted[static_cast<std::size_t>(i)])
                << i;
        EXPECT_TRUE(tree.files_ending(".new").empty());
    }
}

// A swap stopped by SIGKILL after its n-th change to the disk, for every n
// up to a run that completes: the next start (recover, itself stopped at each
// of its own changes in turn) leaves one whole version, old or new, and no
// staging file, backup or journal.
class KilledSwap {
  public:
    KilledSwap() {
        tree.write("a.dll", "old a");
        tree.write("sub/c.dll", "old c");
        tree.write("kelvara_ide/obsolete_files.json", "{}");
        tree.queue(
            {{"version", "2"},
             {"then_launch", false},
             {"delete", {"kelvara_ide/gone.txt"}},
             {"swap",
              {swap_entry(tree.cache("new a"), "a.dll"), swap_entry(tree.cache("new b"), "b.dll"),
               swap_entry(tree.cache("new c"), "sub/c.dll")}}});
        tree.write("kelvara_ide/gone.txt", "obsolete");
    }
    fs::path journal() const { return tree.updates() / "swap_journal.json"; }
    bool all_old() const {
        return tree.read("a.dll") == "old a" && !tree.has("b.dll") &&
               tree.read("sub/c.dll") == "old c";
    }
    bool all_new() const {
        return tree.read("a.dll") == "new a" && tree.has("b.dll") &&
               tree.read("b.dll") == "new b" && tree.read("sub/c.dll") == "new c";
    }
    bool no_residue() const {
        return tree.files_ending(".new").empty() && tree.files_ending(".bak").empty() &&
               !fs::exists(journal());
    }
    static std::string stop_at(int n) {
        return "KELVARA_UPDATER_TEST_STOP_AT=" + std::to_string(n);
    }
    RunResult recover(std::vector<std::string> env = {}) const {
        return tree.run({"recover", "--pending", tree.pending().string()}, std::move(env));
    }

    InstallTree tree;
};

TEST(UpdaterRecovery, ASwapKilledAtAnyStepIsEndedWholeByTheNextStart) {
    int steps = 0;
    for (int stop = 1; stop < 100; ++stop) {
        SCOPED_TRACE("apply stopped at change " + std::to_string(stop));
        KilledSwap swap;
        const RunResult run = swap.tree.apply({}, {KilledSwap::stop_at(stop)});
        if (run.code == 0) {
            steps = stop - 1;
            EXPECT_TRUE(swap.all_new());
            EXPECT_TRUE(swap.no_residue());
            break;
        }
        ASSERT_EQ(run.code, 128 + SIGKILL) << swap.tree.log();
        EXPECT_TRUE(swap.all_old() || swap.all_new() || fs::exists(swap.journal()));
        // The next start's recovery, killed in turn at each of its changes.
        for (int again = 1;; ++again) {
            ASSERT_LT(again, 100);
            const RunResult rec = swap.recover({KilledSwap::stop_at(again)});
            if (rec.code == 0) break;
            ASSERT_EQ(rec.code, 128 + SIGKILL) << swap.tree.log();
        }
        EXPECT_TRUE(swap.no_residue());
        if (swap.all_new()) {
            // Finished: the update is over, as after an uninterrupted run. A
            // run stopped after its journal went and before the queue did
            // leaves the queue, which the next hand-off applies once more.
            if (fs::exists(swap.tree.pending())) {
                ASSERT_EQ(swap.tree.apply().code, 0) << swap.tree.log();
                EXPECT_TRUE(swap.all_new());
            }
            EXPECT_FALSE(fs::exists(swap.tree.pending()));
            EXPECT_FALSE(swap.tree.has("kelvara_ide/gone.txt"));
            EXPECT_FALSE(fs::exists(swap.tree.updates() / "cache"));
        } else {
            // Nothing of it had begun: the queue waits for the next hand-off,
            // which then applies it.
            EXPECT_TRUE(swap.all_old());
            ASSERT_TRUE(fs::exists(swap.tree.pending()));
            ASSERT_EQ(swap.tree.apply().code, 0) << swap.tree.log();
            EXPECT_TRUE(swap.all_new());
            EXPECT_TRUE(swap.no_residue());
        }
    }
    // Journal, three entries begun, moved aside and renamed, committed,
    // backups removed, journal removed: every one of them was a stop.
    EXPECT_GE(steps, 10);
}

TEST(UpdaterRecovery, ASwapWhoseNewBytesAreLostIsRolledBack) {
    int rolled_back = 0;
    for (int stop = 2; stop < 100; ++stop) {
        SCOPED_TRACE("apply stopped at change " + std::to_string(stop));
        KilledSwap swap;
        const RunResult run = swap.tree.apply({}, {KilledSwap::stop_at(stop)});
        if (run.code == 0) break;
        if (!fs::exists(swap.journal())) continue;
        if (json::parse(kelvara_test::read_file(swap.journal()))["phase"] != "commit") continue;
        // The last file's staging copy is damaged before the next start: the
        // swap can no longer be finished, so it goes back.
        const fs::path staged = swap.tree.prog() / "sub" / "c.dll.new";
        if (!fs::exists(staged)) continue;
        kelvara_test::write_bytes(staged, "damaged");
        ASSERT_EQ(swap.recover().code, 0) << swap.tree.log();
        EXPECT_TRUE(swap.all_old());
        EXPECT_TRUE(swap.no_residue());
        EXPECT_TRUE(swap.tree.has("kelvara_ide/gone.txt"));
        EXPECT_TRUE(fs::exists(swap.tree.pending()));  // for the next hand-off
        EXPECT_TRUE(contains(swap.tree.log(), " WARNING interrupted swap to 2 rolled back: "))
            << swap.tree.log();
        ++rolled_back;
    }
    // Stopped after the journal and after each of the first two commits.
    EXPECT_GE(rolled_back, 3);
}

TEST(UpdaterRecovery, WithoutAJournalRecoverChangesNothing) {
    KilledSwap swap;
    EXPECT_EQ(swap.recover().code, 0);
    EXPECT_TRUE(swap.all_old());
    EXPECT_TRUE(fs::exists(swap.tree.pending()));
}

TEST(UpdaterRecovery, AnUnreadableJournalIsReportedAndKept) {
    KilledSwap swap;
    kelvara_test::write_bytes(swap.journal(), "{ not json");
    EXPECT_EQ(swap.recover().code, 1);
    EXPECT_TRUE(fs::exists(swap.journal()));
    EXPECT_TRUE(contains(swap.tree.log(), " ERROR recovery failed: the swap journal "))
        << swap.tree.log();
    // apply refuses to start a second swap over it.
    EXPECT_EQ(swap.tree.apply().code, 1);
    EXPECT_TRUE(swap.all_old());
}

// ------------------------------------------------------------------ linking

std::vector<std::string> needed_libraries(const fs::path& elf) {
    const std::string bytes = kelvara_test::read_file(elf);
    std::vector<std::string> needed;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return needed;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return needed;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
        std::memcpy(&sections[i], bytes.data() + header.e_shoff + i * header.e_shentsize,
                    sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNAMIC) continue;
        const Elf64_Shdr& strings = sections.at(section.sh_link);
        for (std::size_t off = 0; off + sizeof(Elf64_Dyn) <= section.sh_size;
             off += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, bytes.data() + section.sh_offset + off, sizeof entry);
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_NEEDED)
                needed.emplace_back(bytes.data() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return needed;
}

TEST(UpdaterProgram, LinksOnlyTheSystemRuntimesAndLibcrypto) {
    const std::vector<std::string> needed = needed_libraries(KELVARA_UPDATER_EXE);
    ASSERT_FALSE(needed.empty());
    // The sanitizer runtimes appear in a sanitized build only.
    const std::vector<std::string> allowed = {"libc.so",     "libstdc++.so", "libm.so",
                                              "libgcc_s.so", "libcrypto.so", "ld-linux",
                                              "libasan.so",  "libubsan.so"};
    bool crypto = false;
    for (const std::string& lib : needed) {
        SCOPED_TRACE(lib);
        EXPECT_EQ(lib.find("Qt"), std::string::npos);
        EXPECT_EQ(lib.find("kelvara"), std::string::npos);
        bool known = false;
        for (const std::string& prefix : allowed) known = known || lib.rfind(prefix, 0) == 0;
        EXPECT_TRUE(known);
        crypto = crypto || lib.rfind("libcrypto.so", 0) == 0;
    }
    EXPECT_TRUE(crypto);
}

}  // namespace
