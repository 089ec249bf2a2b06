#include "kelvara/core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kelvara/core/repr.hpp"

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
    for (auto* pipe : {&out_pipe, &err_pipe}) {
        std::array<int, 2> ends{};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
            os_failure("cannot create a pipe", errno);
        }
        (*pipe)[0].fd = ends[0];
        (*pipe)[1].fd = ends[1];
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1].fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1].fd, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int started =
        ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) {
        os_failure("cannot start " + repr(argv[0]), started);
    }
    out_pipe[1].reset();
    err_pipe[1].reset();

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
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Whatever the program wrote before it ended is in the pipes; a
            // child it left behind may keep them open, so read only what is there.
            drain(out_pipe[0], result.standard_output);
            drain(err_pipe[0], result.standard_error);
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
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

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path folder = (base != nullptr && *base != '\0') ? base : "/tmp";
    std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp makes the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        os_failure("cannot create a temporary folder in " + repr(folder.string()), errno);
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace kelvara::core
