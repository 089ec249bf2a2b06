#include "run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "log.hpp"
#include "swap.hpp"
#include "text.hpp"

extern char** environ;

namespace kelvara_updater {
namespace fs = std::filesystem;
namespace {

constexpr const char* USAGE = "usage: KelvaraUpdater [-h] {apply,recover} ...\n";
constexpr const char* APPLY_USAGE =
    "usage: KelvaraUpdater apply [-h] --pending PENDING [--wait-pid WAIT_PID] [--then-launch]\n";
constexpr const char* RECOVER_USAGE = "usage: KelvaraUpdater recover [-h] --pending PENDING\n";

// How long `recover` waits for an updater that still holds the lock.
constexpr double LOCK_WAIT_SEC = 30.0;

struct Options {
    std::string command;
    fs::path pending;
    long long wait_pid = 0;
    bool then_launch = false;
};

struct ParseExit {
    int code;
};

[[noreturn]] void parse_error(const char* usage, const std::string& message) {
    std::cerr << usage << "KelvaraUpdater: error: " << message << '\n';
    throw ParseExit{2};
}

[[noreturn]] void show_help(bool apply, bool recover = false) {
    if (recover) {
        std::cout << RECOVER_USAGE << "\nfinish or roll back a swap that was interrupted\n\n"
                  << "options:\n"
                  << "  -h, --help         show this help message and exit\n"
                  << "  --pending PENDING  the queue file (.updates/pending.json)\n";
    } else if (apply) {
        std::cout << APPLY_USAGE << "\napply a pending update\n\n"
                  << "options:\n"
                  << "  -h, --help           show this help message and exit\n"
                  << "  --pending PENDING    the queue file (.updates/pending.json)\n"
                  << "  --wait-pid WAIT_PID  process id to wait for before swapping (0: none)\n"
                  << "  --then-launch        start the studio after a successful swap\n";
    } else {
        std::cout << USAGE << "\nKelvara Updater " << UPDATER_VERSION << "\n\n"
                  << "positional arguments:\n  {apply,recover}\n"
                  << "    apply     apply a pending update\n"
                  << "    recover   finish or roll back a swap that was interrupted\n\n"
                  << "options:\n  -h, --help  show this help message and exit\n";
    }
    throw ParseExit{0};
}

// A decimal integer as the command line writes it: blanks around it and a
// sign allowed, nothing else.
std::optional<long long> parse_int(const std::string& text) {
    std::size_t b = text.find_first_not_of(" \t");
    std::size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    std::string t = text.substr(b, e - b + 1);
    std::size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    if (i >= t.size()) return std::nullopt;
    long long value = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        if (value > 1000000000000LL) return std::nullopt;
        value = value * 10 + (t[i] - '0');
    }
    return negative ? -value : value;
}

// The long option that `arg` names, whole or as an unambiguous prefix.
std::string match_option(const std::string& arg) {
    static const char* const names[] = {"--pending", "--wait-pid", "--then-launch", "--help"};
    std::string found;
    for (const char* name : names) {
        const std::string n = name;
        if (n == arg) return n;
        if (arg.size() > 2 && n.rfind(arg, 0) == 0) {
            if (!found.empty()) return "ambiguous";
            found = n;
        }
    }
    return found;
}

Options parse(const std::vector<std::string>& args) {
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") show_help(false);
        if (a == "--") {
            ++i;
            break;
        }
        if (!a.empty() && a[0] == '-') parse_error(USAGE, "unrecognized arguments: " + a);
        break;
    }
    if (i >= args.size()) parse_error(USAGE, "the following arguments are required: command");
    if (args[i] != "apply" && args[i] != "recover")
        parse_error(USAGE, "argument command: invalid choice: " + quote_literal(args[i]) +
                               " (choose from 'apply', 'recover')");
    Options options;
    options.command = args[i];
    const bool recover = options.command == "recover";
    const char* usage = recover ? RECOVER_USAGE : APPLY_USAGE;
    bool have_pending = false;
    std::vector<std::string> unknown;
    for (++i; i < args.size(); ++i) {
        std::string a = args[i];
        std::optional<std::string> inline_value;
        if (a.rfind("--", 0) == 0 && a.size() > 2) {
            if (const auto eq = a.find('='); eq != std::string::npos) {
                inline_value = a.substr(eq + 1);
                a = a.substr(0, eq);
            }
        }
        const std::string name = (a == "-h") ? "--help" : match_option(a);
        if (name == "ambiguous") parse_error(usage, "ambiguous option: " + args[i]);
        if (name == "--help") show_help(true, recover);
        const auto value = [&](const char* metavar) -> std::string {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size() ||
                (args[i + 1].size() > 1 && args[i + 1][0] == '-' && !parse_int(args[i + 1])))
                parse_error(usage, std::string("argument ") + name + ": expected one argument");
            (void)metavar;
            return args[++i];
        };
        if (name == "--pending") {
            options.pending = value("PENDING");
            have_pending = true;
        } else if (recover) {
            unknown.push_back(args[i]);
        } else if (name == "--wait-pid") {
            const std::string text = value("WAIT_PID");
            const auto pid = parse_int(text);
            if (!pid)
                parse_error(APPLY_USAGE,
                            "argument --wait-pid: invalid int value: " + quote_literal(text));
            options.wait_pid = *pid;
        } else if (name == "--then-launch") {
            if (inline_value)
                parse_error(APPLY_USAGE, "argument --then-launch: ignored explicit argument " +
                                             quote_literal(*inline_value));
            options.then_launch = true;
        } else {
            unknown.push_back(args[i]);
        }
    }
    if (!have_pending) parse_error(usage, "the following arguments are required: --pending");
    if (!unknown.empty()) {
        std::string joined;
        for (const std::string& u : unknown) joined += (joined.empty() ? "" : " ") + u;
        parse_error(USAGE, "unrecognized arguments: " + joined);
    }
    return options;
}

bool process_alive(long long pid) {
    if (pid <= 0 || pid > 0x7fffffff) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;  // gone, or not ours to see
    // A process that has ended but is not yet reaped still answers kill().
    std::string stat;
    if (!read_file("/proc/" + std::to_string(pid) + "/stat", stat)) return true;
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

bool wait_for_exit(long long pid) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(WAIT_PID_TIMEOUT_SEC));
    while (clock::now() < deadline) {
        if (!process_alive(pid)) return true;
        std::this_thread::sleep_for(std::chrono::duration<double>(WAIT_POLL_SEC));
    }
    return !process_alive(pid);
}

// The installation's update lock, the same one the studio takes around its
// hot swap: an exclusive, non-blocking flock on .updates/update.lock, held
// until released; the kernel drops it when the holder dies, so no lock can
// outlive its process.
class UpdateLock {
  public:
    enum class State { held, busy, no_folder, failed };

    explicit UpdateLock(const fs::path& updates_dir) : path_(updates_dir / LOCK_FILENAME) {
        for (int tries = 0; tries < 5; ++tries) {
            const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0) {
                error_ = errno;
                state_ = errno == ENOENT ? State::no_folder : State::failed;
                return;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                error_ = errno;
                ::close(fd);
                state_ = (error_ == EWOULDBLOCK) ? State::busy : State::failed;
                return;
            }
            // The holder before us may have deleted the file between our
            // open and our lock: then the lock guards nothing; start over.
            struct stat held {};
            struct stat named {};
            if (::fstat(fd, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                fd_ = fd;
                state_ = State::held;
                write_metadata();
                return;
            }
            ::close(fd);
        }
        state_ = State::busy;
    }
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    ~UpdateLock() { release(); }

    State state() const { return state_; }
    int error() const { return error_; }
    const fs::path& path() const { return path_; }

    void release() {
        if (fd_ < 0) return;
        // Unlinking while still holding the lock: a waiter that opened the
        // old file sees that it is gone and retries on a fresh one.
        ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
    }

  private:
    void write_metadata() {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        char text[96];
        const int n = std::snprintf(text, sizeof text, "{\"pid\": %ld, \"created\": %.6f}",
                                    static_cast<long>(::getpid()),
                                    static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
        if (::ftruncate(fd_, 0) == 0 && n > 0) {
            [[maybe_unused]] const ssize_t put = ::write(fd_, text, static_cast<std::size_t>(n));
        }
    }

    fs::path path_;
    int fd_ = -1;
    int error_ = 0;
    State state_ = State::failed;
};

void relaunch_main(const fs::path& pending_path) {
    fs::path program_dir = pending_path.parent_path().parent_path();
    if (program_dir.empty()) program_dir = ".";
    const fs::path exe = program_dir / MAIN_EXE_NAME;
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0) {
        log(Level::warning, "cannot relaunch \xE2\x80\x94 " + exe.string() + " not found");
        return;
    }
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // Its own session: the studio outlives the updater and its terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const std::string dir = program_dir.empty() ? std::string(".") : program_dir.string();
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const std::string program = exe.string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    const int err = ::posix_spawn(&child, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) log(Level::warning, "relaunch failed: " + os_error_text(err, exe));
}

// `keep_cache`: the queue could not be deleted, so the studio's next start
// will hand it over again, and its swaps still need their cached bytes.
void cleanup_updates_dir(const fs::path& pending_path, bool keep_cache) {
    const fs::path updates_dir =
        pending_path.parent_path().empty() ? fs::path(".") : pending_path.parent_path();
    close_log_in(updates_dir);
    std::error_code ec;
    if (!keep_cache) fs::remove_all(updates_dir / "cache", ec);
    ::unlink((updates_dir / LOG_FILENAME).c_str());
    // rmdir removes the folder only when it holds no entry at all.
    ::rmdir(updates_dir.c_str());
}

int cmd_apply(const fs::path& pending_path, long long wait_pid, bool force_launch) {
    if (wait_pid > 0 && !wait_for_exit(wait_pid)) {
        log(Level::error, "parent process " + std::to_string(wait_pid) + " still alive after " +
                              std::to_string(static_cast<long long>(WAIT_PID_TIMEOUT_SEC)) +
                              "s; aborting swap");
        return 1;
    }
    UpdateLock lock(pending_path.parent_path().empty() ? fs::path(".")
                                                       : pending_path.parent_path());
    if (lock.state() == UpdateLock::State::busy) {
        log(Level::error, "another process is updating this installation (" + lock.path().string() +
                              " is held); aborting swap");
        return 1;
    }
    if (lock.state() == UpdateLock::State::failed) {
        log(Level::error, "could not take the update lock: " +
                              os_error_text(lock.error(), lock.path()) + "; aborting swap");
        return 1;
    }
    // A swap an earlier run left unended is brought to an end first: once
    // finished, the update is done; once rolled back, it is applied afresh.
    const Recovery recovery = recover_interrupted_swap(pending_path);
    if (recovery.outcome == RecoveryOutcome::failed) {
        log(Level::error, "swap failed: " + recovery.reason);
        return 1;
    }
    // Without the updates folder there is no queue either: the engine
    // reports that as a failure below.
    const SwapResult result = recovery.outcome == RecoveryOutcome::finished
                                  ? recovery.result
                                  : apply_pending(pending_path);
    if (!result.ok) {
        log(Level::error, "swap failed: " + result.reason);
        return 1;
    }
    log(Level::info, "swap ok: " + std::to_string(result.swapped.size()) + " file(s) swapped, " +
                         std::to_string(result.deleted.size()) + " deleted");
    bool queue_cleared = true;
    if (::unlink(pending_path.c_str()) != 0) {
        queue_cleared = errno == ENOENT;  // already gone: nothing needs the cache
        log(Level::warning, "could not clear pending file: " + os_error_text(errno, pending_path));
    }
    lock.release();
    if (force_launch || result.then_launch) relaunch_main(pending_path);
    cleanup_updates_dir(pending_path, !queue_cleared);
    return 0;
}

// The start of the studio runs this when it finds a swap journal: the swap
// that a killed updater left is finished (and the update then ended as a
// successful apply ends it, without starting the studio, which is starting)
// or rolled back (the queue then stays for the next hand-off). 0 when the
// program folder holds one whole version, 1 when not.
int cmd_recover(const fs::path& pending_path) {
    const fs::path updates_dir =
        pending_path.parent_path().empty() ? fs::path(".") : pending_path.parent_path();
    // An updater still at work holds the lock: it is given time to end.
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(LOCK_WAIT_SEC));
    std::optional<UpdateLock> lock;
    for (;;) {
        lock.emplace(updates_dir);
        if (lock->state() != UpdateLock::State::busy || clock::now() >= deadline) break;
        lock.reset();
        std::this_thread::sleep_for(std::chrono::duration<double>(WAIT_POLL_SEC));
    }
    if (lock->state() == UpdateLock::State::busy) {
        log(Level::error, "another process is updating this installation (" +
                              lock->path().string() + " is held); nothing recovered");
        return 1;
    }
    const Recovery recovery = recover_interrupted_swap(pending_path);
    switch (recovery.outcome) {
        case RecoveryOutcome::none:
        case RecoveryOutcome::rolled_back:
            return 0;
        case RecoveryOutcome::failed:
            log(Level::error, "recovery failed: " + recovery.reason);
            return 1;
        case RecoveryOutcome::finished:
            break;
    }
    log(Level::info, "swap ok: " + std::to_string(recovery.result.swapped.size()) +
                         " file(s) swapped, " + std::to_string(recovery.result.deleted.size()) +
                         " deleted");
    bool queue_cleared = true;
    if (::unlink(pending_path.c_str()) != 0) {
        queue_cleared = errno == ENOENT;
        if (!queue_cleared)
            log(Level::warning,
                "could not clear pending file: " + os_error_text(errno, pending_path));
    }
    lock->release();
    cleanup_updates_dir(pending_path, !queue_cleared);
    return 0;
}

}  // namespace

int run_main(const std::vector<std::string>& args) {
    Options options;
    try {
        options = parse(args);
    } catch (const ParseExit& e) {
        return e.code;
    }
    const fs::path updates_dir = options.pending.parent_path();
    open_log((updates_dir.empty() ? fs::path(".") : updates_dir) / LOG_FILENAME);
    if (options.command == "recover") return cmd_recover(options.pending);
    return cmd_apply(options.pending, options.wait_pid, options.then_launch);
}

}  // namespace kelvara_updater
