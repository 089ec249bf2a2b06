#pragma once
// Outside programs and scratch folders: finding an executable on the search
// path, running a program from an argument vector (never through a shell)
// with a time-out and captured output, and a private temporary folder that
// goes away with everything in it.
//
// Neither outlives this process by design: a running program's process group
// and a live folder are enlisted with the signal cleanup
// (kelvara/core/signal_cleanup.hpp), so SIGINT, SIGTERM or SIGHUP of a
// program that installed it kills the group and removes the folder; the
// program gets SIGKILL when the thread that started it dies; and a folder
// left by a run killed outright (SIGKILL cannot be caught) carries its
// owner's process id in its name, so the next folder made with the same
// prefix removes it once that process is gone.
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
    // A file the program's process group id is written to before the
    // program itself starts (TemporaryFolder::group_record), so that the
    // stale-folder sweep can end a group whose owner was killed outright.
    // Absent: not recorded.
    std::optional<std::filesystem::path> group_record = std::nullopt;
    // "NAME=value" entries given to the program on top of this process's
    // environment, each replacing a variable of the same name.
    std::vector<std::string> environment = {};
};

struct ProcessResult {
    // The exit status, or minus the signal number.
    int exit_status = 0;
    std::string standard_output;
    std::string standard_error;
};

// Runs argv[0] (a path) with argv as its arguments, standard input closed,
// in a process group of its own so that the time-out ends its children too;
// whatever of the group is still running when the program itself has ended
// is killed as well, so nothing it started outlives the call.
// OSError when it cannot be started (FileNotFoundError for a missing
// program); ProcessTimeoutError "command '{argv[0]}' timed out after {n}
// seconds" once the group is killed and the program reaped. The exit status
// is returned, not judged.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

// The system's temporary location: TMPDIR when set and not empty, else /tmp.
std::filesystem::path temporary_location();

// A folder made in the temporary location, named `prefix`, this process's id,
// "-" and six random characters, readable by its owner only, removed with
// its contents when the object is destroyed (or by the signal cleanup).
// Stale folders of the same prefix are swept first. OSError when it cannot
// be made.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(std::string_view prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // Where run_process records the group of a program working in here.
    std::filesystem::path group_record() const { return path_ / GROUP_RECORD_NAME; }

    static constexpr std::string_view GROUP_RECORD_NAME = ".process-group";

  private:
    std::filesystem::path path_;
    int cleanup_slot_ = -1;
};

// Removes the folders in the temporary location that an earlier process of
// this user left behind: entries named `prefix`, a process id, "-" and six
// letters or digits that are folders (not links) owned by this user, whose
// process no longer exists. A program group recorded in such a folder whose
// leader is gone but whose members still run is killed first: a group id
// stays taken while any member lives, so it cannot name a newer group.
// Anything else is left alone; failures are ignored.
void remove_stale_temporary_folders(std::string_view prefix) noexcept;

}  // namespace kelvara::core
