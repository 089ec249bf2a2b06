#pragma once
// Small pieces shared by the benchmark programs: peak memory, timing,
// filler text, whole-file reading, a measurement in a child process of its
// own, and running a reference program without a shell.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvara/core/text.hpp"

namespace kelvara_bench {

using Clock = std::chrono::steady_clock;

// Peak resident memory in KiB (Linux) of this process (RUSAGE_SELF) or of
// its waited-for children (RUSAGE_CHILDREN).
inline long peak_rss_kib(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `unit` repeated until the text holds at least `chars` code points.
inline std::string repeat_to(const std::string& unit, std::size_t chars) {
    const std::size_t unit_chars = kelvara::core::cp_length(unit);
    std::string out;
    out.reserve(unit.size() * (chars / unit_chars + 1));
    for (std::size_t n = 0; n < chars; n += unit_chars) out += unit;
    return out;
}

// The bytes of a file (empty when it cannot be read).
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Runs `run` in a child process of its own, so that the peak memory the
// child reports is this case's alone, and waits for it.
template <class Run>
void in_child_process(Run run) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return;
    }
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
        return;
    }
    run();
    std::fflush(stdout);
    _exit(0);
}

// Runs `argv` (no shell, looked up on PATH), its standard input read from
// the file `input` when given, and collects its standard output in `out`;
// false unless it ran and exited with status 0.
inline bool run_capture(const std::vector<std::string>& argv, std::string& out,
                        const std::string& input = {}) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return false;
    }
    if (pid == 0) {
        if (!input.empty()) {
            const int fd = open(input.c_str(), O_RDONLY);
            if (fd < 0) _exit(127);
            dup2(fd, STDIN_FILENO);
            close(fd);
        }
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kelvara_bench
