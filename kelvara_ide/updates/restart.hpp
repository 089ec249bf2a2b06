#pragma once
// The studio's half of the hand-off to the updater program: queue the
// program files and deletions that only a restart can apply
// (.updates/pending.json), tell whether a valid queue exists, and start the
// updater (or, for a plain restart, the studio itself) fully detached.
//
// A start goes through a ProcessLauncher so that tests see the command
// without any process being created. Commands are argument vectors, never
// shell text; the executable is the fixed one inside the program folder.
// The real launcher gives the child its own session and no descriptor but
// the standard three: it must not hold the studio's update lock, sockets or
// files open while it replaces them. Nothing starts in a development run.
//
// No UI, no thread, no lock; callers make a fresh coordinator per operation
// (GUI thread, or the main thread before any window exists).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/updates/records.hpp"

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

// Starts a process detached from the caller (its own session or process
// group, no console, no inherited descriptor or handle beyond the standard
// streams) and neither waits for it nor keeps a handle. Returns an empty
// text on success, else the operating system's reason.
using ProcessLauncher = std::function<std::string(const ProcessStart&)>;

// The launcher that really starts processes.
ProcessLauncher default_process_launcher();

// The launcher in use: the default one unless a test replaced it.
const ProcessLauncher& process_launcher();
// Replaces the launcher (empty: the default again); returns the one before.
ProcessLauncher set_process_launcher(ProcessLauncher launcher);

// <portable_dir>/KelvaraUpdater/KelvaraUpdater(.exe).
std::filesystem::path updater_path(const std::filesystem::path& portable_dir);

// The updater's journal of a swap under way, .updates/swap_journal.json:
// while it stands, an updater was stopped in the middle of a swap and the
// program folder may hold files of two versions.
inline constexpr std::string_view SWAP_JOURNAL_FILENAME = "swap_journal.json";
std::filesystem::path swap_journal_path(const std::filesystem::path& portable_dir);

class RestartCoordinator {
  public:
    explicit RestartCoordinator(std::filesystem::path portable_dir, std::string version = {});

    // Writes the queue: one swap per file (its sha256 and path, in order),
    // the deletions as given, version (or "unknown"), then_launch true,
    // created_at now in UTC, attempts 0; replaces any earlier queue whole.
    // The writer's error reaches the caller; no queue is left half-written.
    std::filesystem::path queue_binary_swaps(
        const std::vector<UpdateFile>& pending_binary,
        const std::vector<std::string>& delete_paths = {}) const;

    // A valid queue is on disk now (read and checked on every call).
    bool has_pending() const;

    // Starts the updater with "apply", "--pending" <queue path>,
    // "--wait-pid" <wait_pid> and "--then-launch", detached, in the program
    // folder. False (after a log line) in a development run, when the
    // updater is missing, or when the start failed; never throws for a
    // failed start.
    bool spawn_updater(std::int64_t wait_pid) const;

    // Runs the updater's "recover" for an interrupted swap and waits for it
    // (at most `limit`): the swap is finished or rolled back before anything
    // of the studio runs. True when the updater ended with 0 (the program
    // folder holds one version); false, after a log line, when it is
    // missing, could not start, failed or did not end in time.
    bool recover_interrupted_swap(std::chrono::milliseconds limit) const;

    // Starts the running studio's executable again, without arguments.
    // False (after a log line) in a development run or when the start failed.
    bool spawn_self() const;

    const std::filesystem::path& portable_dir() const { return portable_dir_; }

  private:
    bool spawn_detached(const ProcessStart& start) const;

    std::filesystem::path portable_dir_;
    std::string version_;
};

}  // namespace kelvara_ide::updates
