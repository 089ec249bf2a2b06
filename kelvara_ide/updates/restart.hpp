#pragma once
// Starting the updater program that swaps queued binaries once the studio
// has exited. The process start goes through a ProcessLauncher so that tests
// see the command without any process being created. Commands are argument
// vectors, never shell text; the executable is the fixed one inside the
// program folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvara_ide::updates {

// The updater's folder and executable, relative to the program folder.
inline constexpr std::string_view UPDATER_DIRNAME = "KelvaraUpdater";
#ifdef _WIN32
inline constexpr std::string_view UPDATER_EXECUTABLE = "KelvaraUpdater.exe";
#else
inline constexpr std::string_view UPDATER_EXECUTABLE = "KelvaraUpdater";
#endif

// One detached start: the program, its arguments and its working folder.
struct ProcessStart {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path working_dir;
};

// Starts a process detached from the caller (its own process group, no
// console). Returns an empty text on success, else why it failed.
using ProcessLauncher = std::function<std::string(const ProcessStart&)>;

// The launcher that really starts processes.
ProcessLauncher default_process_launcher();

// The launcher in use: the default one unless a test replaced it.
const ProcessLauncher& process_launcher();
// Replaces the launcher (empty: the default again); returns the one before.
ProcessLauncher set_process_launcher(ProcessLauncher launcher);

// <portable_dir>/KelvaraUpdater/KelvaraUpdater(.exe).
std::filesystem::path updater_path(const std::filesystem::path& portable_dir);

class RestartCoordinator {
  public:
    explicit RestartCoordinator(std::filesystem::path portable_dir, std::string version = {});

    // Starts the updater with "apply", "--pending" <queue path>,
    // "--wait-pid" <wait_pid> and "--then-launch", detached, in the program
    // folder. False (after a log line) in a development run, when the
    // updater is missing, or when the start failed; never throws for a
    // failed start.
    bool spawn_updater(std::int64_t wait_pid) const;

    const std::filesystem::path& portable_dir() const { return portable_dir_; }

  private:
    std::filesystem::path portable_dir_;
    std::string version_;
};

}  // namespace kelvara_ide::updates
