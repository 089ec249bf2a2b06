#include "kelvara/core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "kelvara/core/repr.hpp"
#include "kelvara/core/signal_cleanup.hpp"

extern char** environ;

namespace kelvara::core {

namespace {

[[noreturn]] void os_failure(const std::string& what, int code) {
    const std::string message = what + ": " + std::strerror(code);
    if (code == ENOENT) {
        throw FileNotFoundError(message);
    }
    throw OSError(message);
}

bool executable_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Closes a descriptor once, on every path out.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    void reset() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

int decode_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return -1;
}

// What the child does between fork and exec: only async-signal-safe calls.
struct ChildSetup {
    const char* program;
    char* const* args;
    char* const* env;
    int out_fd;
    int err_fd;
    int start_fd;
    pid_t parent;
    const char* group_record;  // null: none
};

// Writes this process's id and a line feed to `path`, without allocating.
void write_own_pid(const char* path) noexcept {
    std::array<char, 24> digits{};
    std::size_t at = digits.size();
    digits[--at] = '\n';
    for (auto pid = static_cast<unsigned long>(::getpid()); at > 0;) {
        digits[--at] = static_cast<char>('0' + pid % 10);
        pid /= 10;
        if (pid == 0) break;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, digits.data() + at, digits.size() - at);
        ::close(fd);
    }
}

[[noreturn]] void start_child(const ChildSetup& setup) noexcept {
    ::setpgid(0, 0);
    // Killed when the starting thread dies, even by SIGKILL; a parent already
    // gone before this took effect means no one is left to wait for us.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != setup.parent) {
        ::_exit(127);
    }
    // Recorded before the program can start anything of its own.
    if (setup.group_record != nullptr) {
        write_own_pid(setup.group_record);
    }
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != 0) {
        ::dup2(null_fd, 0);
        ::close(null_fd);
    }
    // A pipe end that already is the target descriptor keeps its
    // close-on-exec flag through dup2, so that flag is cleared instead.
    for (const auto& [from, to] : {std::pair{setup.out_fd, 1}, std::pair{setup.err_fd, 2}}) {
        if (from == to) {
            ::fcntl(to, F_SETFD, 0);
        } else {
            ::dup2(from, to);
        }
    }
    // The parent's cleanup handlers must not act in the child before exec,
    // and a program expects SIGPIPE to end it.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (const int signal_number : signal_cleanup::SIGNALS) {
        struct sigaction current {};
        ::sigaction(signal_number, nullptr, &current);
        if (current.sa_handler != SIG_IGN) {
            ::sigaction(signal_number, &plain, nullptr);
        }
    }
    ::sigaction(SIGPIPE, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(setup.program, setup.args, setup.env);
    const int code = errno;
    (void)!::write(setup.start_fd, &code, sizeof code);
    ::_exit(127);
}

// A started program's process group until its leader is reaped: ended (the
// whole group killed, the leader reaped) on every way out.
class RunningGroup {
  public:
    RunningGroup(pid_t leader, int slot) : leader_(leader), slot_(slot) {}
    RunningGroup(const RunningGroup&) = delete;
    RunningGroup& operator=(const RunningGroup&) = delete;
    ~RunningGroup() { (void)end(); }

    // Kills what is left of the group, reaps the leader and returns its
    // wait status.
    int end() noexcept {
        if (leader_ > 0) {
            ::kill(-leader_, SIGKILL);
            signal_cleanup::release(slot_);
            while (::waitpid(leader_, &status_, 0) < 0 && errno == EINTR) {
            }
            leader_ = -1;
        }
        return status_;
    }

  private:
    pid_t leader_;
    int slot_;
    int status_ = 0;
};

// The owner's process id in a stale-folder candidate's name: `prefix`,
// digits, "-" and six letters or digits (what mkdtemp puts there).
std::optional<pid_t> owner_in_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() != dash + 7) {
        return std::nullopt;
    }
    long owner = 0;
    for (const char ch : name.substr(0, dash)) {
        if (ch < '0' || ch > '9') {
            return std::nullopt;
        }
        owner = owner * 10 + (ch - '0');
    }
    for (const char ch : name.substr(dash + 1)) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) {
            return std::nullopt;
        }
    }
    if (owner <= 1) {
        return std::nullopt;
    }
    return static_cast<pid_t>(owner);
}

// Whether a process with this id is alive (of any user: one we may not
// signal counts too). A zombie has ended: where nothing reaps orphans it
// may stay for good, yet it still holds its id, so that id names no newer
// process. When /proc cannot tell, the process counts as alive.
bool process_exists(pid_t pid) {
    if (pid == ::getpid()) {
        return true;
    }
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return false;
    }
    // Read with plain calls: a process ending under the read is an error
    // of the read, not an exception.
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno != ENOENT;
    }
    std::array<char, 512> buffer{};
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (got <= 0) {
        return got == 0 || errno != ESRCH;
    }
    const std::string_view line(buffer.data(), static_cast<std::size_t>(got));
    // "pid (name) S ...": the state follows the name's last parenthesis.
    const auto close = line.rfind(')');
    if (close == std::string_view::npos || close + 2 >= line.size()) {
        return true;
    }
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

// Kills the group recorded in `record` when its leader is gone and members
// of this user remain.
void end_orphan_group(const std::filesystem::path& record) {
    const int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    std::array<char, 24> text{};
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const ssize_t got = regular ? ::read(fd, text.data(), text.size() - 1) : -1;
    ::close(fd);
    long group = 0;
    for (ssize_t i = 0; i < got && text[static_cast<std::size_t>(i)] != '\n'; ++i) {
        const char ch = text[static_cast<std::size_t>(i)];
        if (ch < '0' || ch > '9' || group > 100000000L) {
            return;
        }
        group = group * 10 + (ch - '0');
    }
    if (group > 1 && !process_exists(static_cast<pid_t>(group)) &&
        ::kill(-static_cast<pid_t>(group), 0) == 0) {
        ::kill(-static_cast<pid_t>(group), SIGKILL);
    }
}

}  // namespace

std::optional<std::filesystem::path> find_executable(std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string_view::npos) {
        const std::filesystem::path path(name);
        return executable_file(path) ? std::optional(path) : std::nullopt;
    }
    const char* search = std::getenv("PATH");
    const std::string_view folders = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= folders.size()) {
        const auto end = std::min(folders.find(':', at), folders.size());
        const std::string_view folder = folders.substr(at, end - at);
        at = end + 1;
        const std::filesystem::path candidate =
            std::filesystem::path(folder.empty() ? "." : folder) / std::string(name);
        if (executable_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) {
        throw ValueError("run_process needs at least the program");
    }
    std::array<Descriptor, 2> out_pipe;
    std::array<Descriptor, 2> err_pipe;
    std::array<Descriptor, 2> start_pipe;  // the child's errno when exec fails
    for (auto* pipe : {&out_pipe, &err_pipe, &start_pipe}) {
        std::array<int, 2> ends{};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
            os_failure("cannot create a pipe", errno);
        }
        (*pipe)[0].fd = ends[0];
        (*pipe)[1].fd = ends[1];
    }
    ::fcntl(out_pipe[0].fd, F_SETFL, O_NONBLOCK);
    ::fcntl(err_pipe[0].fd, F_SETFL, O_NONBLOCK);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> environment = options.environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('=') + 1);
        const bool replaced =
            std::any_of(options.environment.begin(), options.environment.end(),
                        [&](const std::string& given) { return given.starts_with(name); });
        if (!replaced) {
            environment.emplace_back(text);
        }
    }
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const ChildSetup setup{
        .program = argv[0].c_str(),
        .args = args.data(),
        .env = envp.data(),
        .out_fd = out_pipe[1].fd,
        .err_fd = err_pipe[1].fd,
        .start_fd = start_pipe[1].fd,
        .parent = ::getpid(),
        .group_record = options.group_record ? options.group_record->c_str() : nullptr};
    // The cleanup signals wait in this thread until the group is enlisted,
    // so that none can end the process between the start and the enlisting.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : signal_cleanup::SIGNALS) {
        sigaddset(&blocked, signal_number);
    }
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        start_child(setup);
    }
    const int fork_error = errno;
    int slot = -1;
    if (pid > 0) {
        // Also here, so the group exists whichever side runs first.
        ::setpgid(pid, pid);
        slot = signal_cleanup::enlist_process_group(pid);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        os_failure("cannot start " + repr(argv[0]), fork_error);
    }
    RunningGroup group(pid, slot);
    out_pipe[1].reset();
    err_pipe[1].reset();
    start_pipe[1].reset();
    int start_error = 0;
    for (;;) {
        const ssize_t got = ::read(start_pipe[0].fd, &start_error, sizeof start_error);
        if (got >= 0 || errno != EINTR) {
            if (got != static_cast<ssize_t>(sizeof start_error)) {
                start_error = 0;  // end of file: the program runs
            }
            break;
        }
    }
    if (start_error != 0) {
        (void)group.end();
        os_failure("cannot start " + repr(argv[0]), start_error);
    }

    ProcessResult result;
    auto drain = [&](Descriptor& fd, std::string& into) {
        std::array<char, 65536> buffer{};
        while (fd.fd >= 0) {
            const ssize_t got = ::read(fd.fd, buffer.data(), buffer.size());
            if (got > 0) {
                const std::size_t room =
                    options.max_output_bytes - std::min(options.max_output_bytes, into.size());
                into.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
            } else if (got == 0) {
                fd.reset();
            } else if (errno != EINTR) {
                return;  // EAGAIN: nothing more for now
            }
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int status = 0;
    for (;;) {
        // Looked at without reaping: the group id stays ours until the
        // leader is reaped, so the stragglers can still be killed by it.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            // Whatever the program wrote before it ended is in the pipes; a
            // child it left behind may keep them open, so read only what is there.
            drain(out_pipe[0], result.standard_output);
            drain(err_pipe[0], result.standard_error);
            status = group.end();
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            (void)group.end();
            const auto seconds =
                std::chrono::duration_cast<std::chrono::duration<double>>(options.timeout).count();
            std::string shown = repr(seconds);
            if (shown.size() > 2 && shown.ends_with(".0")) {
                shown.resize(shown.size() - 2);
            }
            throw ProcessTimeoutError("command " + repr(argv[0]) + " timed out after " + shown +
                                      " seconds");
        }
        std::array<pollfd, 2> watched{};
        nfds_t count = 0;
        for (const auto* fd : {&out_pipe[0], &err_pipe[0]}) {
            if (fd->fd >= 0) {
                watched[count++] = pollfd{fd->fd, POLLIN, 0};
            }
        }
        const auto wait = std::min<std::chrono::milliseconds::rep>(
            50, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
        if (count == 0) {
            ::poll(nullptr, 0, static_cast<int>(wait));
        } else if (::poll(watched.data(), count, static_cast<int>(wait)) > 0) {
            drain(out_pipe[0], result.standard_output);
            drain(err_pipe[0], result.standard_error);
        }
    }
    result.exit_status = decode_status(status);
    return result;
}

std::filesystem::path temporary_location() {
    const char* base = std::getenv("TMPDIR");
    return (base != nullptr && *base != '\0') ? base : "/tmp";
}

void remove_stale_temporary_folders(std::string_view prefix) noexcept {
    try {
        std::error_code failed;
        const auto folder = temporary_location();
        std::vector<std::pair<std::filesystem::path, pid_t>> stale;
        for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end;
             it.increment(failed)) {
            const std::string name = it->path().filename().string();
            const auto owner = owner_in_name(name, prefix);
            if (owner && !process_exists(*owner)) {
                stale.emplace_back(it->path(), *owner);
            }
        }
        for (const auto& [path, owner] : stale) {
            struct stat info {};
            // Only a real folder of this user: a link is never followed.
            if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
                info.st_uid != ::geteuid()) {
                continue;
            }
            end_orphan_group(path / TemporaryFolder::GROUP_RECORD_NAME);
            std::filesystem::remove_all(path, failed);
        }
    } catch (...) {
        // A sweep that cannot run leaves the folders for the next one.
    }
}

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    remove_stale_temporary_folders(prefix);
    const std::filesystem::path folder = temporary_location();
    std::string pattern =
        (folder / (std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp makes the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        os_failure("cannot create a temporary folder in " + repr(folder.string()), errno);
    }
    path_ = pattern;
    cleanup_slot_ = signal_cleanup::enlist_folder(path_.string());
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    signal_cleanup::release(cleanup_slot_);
}

}  // namespace kelvara::core
