#pragma once
// Looking at processes from a test: whether one still runs, waiting a
// bounded time for its end or for a condition, what it sleeps in, the
// processes whose command line names a folder, and a named pipe stand-in
// programs write their ids to. Read through /proc with plain calls, so that
// a process ending under the read never makes a stream throw.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kelvara_test {

// The whole of a /proc file; empty when the process is gone.
inline std::string read_proc(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Whether a process still runs; a zombie waiting for a reaper counts as
// ended (nothing may ever reap an orphan here).
inline bool process_running(pid_t pid) {
    const std::string line = read_proc("/proc/" + std::to_string(pid) + "/stat");
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
           line[close + 2] != 'X';
}

// Polls `done` for at most `limit`; whether it came true. Only for what an
// outside process leaves in /proc or the file system, which offers nothing
// to wait on: the 10 ms are the pace of looking, not a wait for an event.
// An end is awaited through the process itself (ends_within, child_exit,
// none_left_mentioning), ids a stand-in program tells through a PidPipe.
template <typename Done>
bool within(std::chrono::milliseconds limit, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(10000);
    }
    return true;
}

// Whether `pid` has ended (a zombie has ended) by `deadline`, whoever its
// parent is. Awaited through a process file descriptor, which turns
// readable as the process ends; no descriptor for an id that is gone.
inline bool ends_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    int woken = 0;
    do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ended{fd, POLLIN, 0};
        woken = ::poll(&ended, 1, static_cast<int>(std::max<long long>(0, left.count())));
    } while (woken < 0 && errno == EINTR);
    ::close(fd);
    return woken > 0;
}

// The same, for at most `limit` from now.
inline bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    return ends_by(pid, std::chrono::steady_clock::now() + limit);
}

// Reaps the child `pid` once it has ended, waiting at most `limit`; its
// wait status, or nothing (and the child left running) when it did not end
// in time.
inline std::optional<int> child_exit(pid_t pid, std::chrono::milliseconds limit) {
    if (!ends_within(pid, limit)) return std::nullopt;
    int status = 0;
    pid_t got = -1;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid) return std::nullopt;
    return status;
}

// Whether every one of `pids` has ended within three seconds.
inline bool all_end(const std::vector<pid_t>& pids) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    for (const pid_t pid : pids) {
        if (!ends_by(pid, deadline)) return false;
    }
    return true;
}

// Whether the thread `tid` (a process's id for its main thread) sleeps in
// one of the system calls `calls` at this moment: a process waiting the way
// it means to is seen there, where a run that went on is not.
inline bool sleeping_in(pid_t tid, std::initializer_list<long> calls) {
    const std::string line = read_proc("/proc/" + std::to_string(tid) + "/syscall");
    if (line.empty() || line[0] < '0' || line[0] > '9') return false;  // running, or unreadable
    const long number = std::strtol(line.c_str(), nullptr, 10);
    return std::find(calls.begin(), calls.end(), number) != calls.end();
}

// The running processes whose command line contains `text`.
inline std::vector<pid_t> processes_mentioning(const std::string& text) {
    std::vector<pid_t> found;
    std::error_code failed;
    for (std::filesystem::directory_iterator it("/proc", failed), end; !failed && it != end;
         it.increment(failed)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (read_proc("/proc/" + name + "/cmdline").find(text) != std::string::npos &&
            process_running(pid)) {
            found.push_back(pid);
        }
    }
    return found;
}

// Whether every running process whose command line contains `text` has
// ended by `limit` from now: each one seen is awaited through its process
// descriptor, and the look is taken again, for one started meanwhile.
inline bool none_left_mentioning(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto left = processes_mentioning(text); !left.empty(); left = processes_mentioning(text)) {
        for (const pid_t pid : left) {
            if (!ends_by(pid, deadline)) return false;
        }
    }
    return true;
}

// A named pipe that stand-in programs write process ids to, one a line
// (`echo $! >> PATH`), read as they come: the test waits on the pipe, not
// on looks at a file. Held open both ways, so that no writer waits for a
// reader and a writer closing its end never ends the pipe for the test.
class PidPipe {
  public:
    explicit PidPipe(std::filesystem::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) == 0) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        }
    }
    ~PidPipe() {
        if (fd_ >= 0) ::close(fd_);
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    PidPipe(const PidPipe&) = delete;
    PidPipe& operator=(const PidPipe&) = delete;

    bool ok() const noexcept { return fd_ >= 0; }
    const std::filesystem::path& path() const noexcept { return path_; }

    // The next `count` ids written, waiting at most `limit` for all of them;
    // fewer when the time ran out first.
    std::vector<pid_t> next(std::size_t count, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::vector<pid_t> pids;
        while (pids.size() < count) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                char* rest = nullptr;
                const long pid = std::strtol(line.c_str(), &rest, 10);
                if (rest != line.c_str() && pid > 0) pids.push_back(static_cast<pid_t>(pid));
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (fd_ < 0 || left.count() <= 0) break;
            pollfd readable{fd_, POLLIN, 0};
            const int woken = ::poll(&readable, 1, static_cast<int>(left.count()));
            if (woken < 0 && errno == EINTR) continue;
            if (woken <= 0) break;
            char buffer[256];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got > 0) {
                pending_.append(buffer, static_cast<std::size_t>(got));
            } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            }
        }
        return pids;
    }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::string pending_;
};

}  // namespace kelvara_test
