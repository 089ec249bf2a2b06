#pragma once
// Outside programs and scratch folders: finding an executable on the search
// path, running a program from an argument vector (never through a shell)
// with a time-out and captured output, and a private temporary folder that
// goes away with everything in it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::core {

// A program still running when its time-out passed (it has been killed and
// waited for).
class ProcessTimeoutError : public virtual Error {
  public:
    explicit ProcessTimeoutError(std::string message) : Error(std::move(message)) {}
};

// A program that exited with a non-zero status or was ended by a signal.
class ProcessFailedError : public virtual Error {
  public:
    ProcessFailedError(std::string message, int exit_status)
        : Error(std::move(message)), exit_status_(exit_status) {}
    // The exit status, or minus the signal number.
    int exit_status() const noexcept { return exit_status_; }

  private:
    int exit_status_;
};

// The executable a name stands for: a name with a "/" is taken where it
// points, a bare name is looked up along PATH. Only regular files that may be
// executed count. Absent when nothing is found.
std::optional<std::filesystem::path> find_executable(std::string_view name);

struct ProcessOptions {
    std::chrono::milliseconds timeout{60000};
    // Output beyond this many bytes per stream is read and dropped.
    std::size_t max_output_bytes = 1U << 20U;
};

struct ProcessResult {
    // The exit status, or minus the signal number.
    int exit_status = 0;
    std::string standard_output;
    std::string standard_error;
};

// Runs argv[0] (a path) with argv as its arguments, standard input closed,
// in a process group of its own so that the time-out ends its children too.
// OSError when it cannot be started (FileNotFoundError for a missing
// program); ProcessTimeoutError "command '{argv[0]}' timed out after {n}
// seconds" once the group is killed and the program reaped. The exit status
// is returned, not judged.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

// A folder made in the system's temporary location (TMPDIR, else /tmp),
// named `prefix` and a random part, readable by its owner only, removed with
// its contents when the object is destroyed. OSError when it cannot be made.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(std::string_view prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace kelvara::core
