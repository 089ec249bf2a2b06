#pragma once
// The studio library's entry, run by the launcher: install the engine's
// signal cleanup, end a swap that a stopped updater left half-done, hand a
// queued binary update to the updater program, remove
// leftovers of earlier versions, and only then start Qt and the window
// (kelvara_ide/ui/start.hpp).
//
// The update steps belong to the packaged build only; a development run
// goes straight to the Qt start. They run on the main thread before any
// application object or other thread exists, and touch nothing of the
// interface, so a start that hands off never loads a window.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kelvara_ide::app {

struct EntryOptions {
    // The program folder; absent: core::portable_dir(). Tests point it at a
    // scratch folder.
    std::optional<std::filesystem::path> portable_dir = std::nullopt;
};

// 0 after handing the queue to the updater (the caller exits at once);
// otherwise the Qt start's exit code.
int main(const EntryOptions& options = {});

// How long the start waits for the updater to end an interrupted swap.
inline constexpr std::chrono::milliseconds RECOVERY_LIMIT{120000};

// First of all in the packaged build: when the updater's swap journal shows
// that a swap was stopped half-way (the updater killed, the power gone), the
// updater's "recover" is run and waited for, which finishes the swap (and
// with it the update) or puts the old files back, so that the studio never
// runs over files of two versions. This looks at the journal only, never at
// the queue or its hand-off count, so a swap is ended at every start until
// it is, also after its queue was given up. True when no swap is left
// unended.
bool finish_interrupted_swap(const EntryOptions& options = {});

// True when the updater has been started for the queued update and the
// caller must exit without starting the interface; false in every other
// case, every failure included. The queue's hand-off counter is written
// back before the updater starts; a queue that has used up its hand-offs,
// or one the updater cannot be started for, is deleted and the reason left
// in .updates/update_failed.txt.
bool maybe_hand_off_to_updater(const EntryOptions& options = {});

// Removes leftovers of earlier versions from the program folder (packaged
// build only); never throws: a failure is logged and the start goes on.
void clean_stale_shipped_files(const EntryOptions& options = {}) noexcept;

// This process's id, as the updater waits for it.
std::int64_t current_process_id();

}  // namespace kelvara_ide::app
