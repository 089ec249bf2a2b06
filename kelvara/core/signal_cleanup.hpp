#pragma once
// What a process must not leave behind when SIGINT, SIGTERM or SIGHUP ends
// it: the temporary files of atomic writes in progress, the private
// temporary folders of conversions, and the process groups of the outside
// programs it is running. One fixed table holds them, so that the signal
// handler finds them without allocating or locking.
//
// On one of those signals (once install_signal_cleanup has run) the handler
// kills every enlisted process group with SIGKILL and waits a little for
// their leaders to die, removes every enlisted folder with everything in it
// (never following a link), unlinks every enlisted file, and then lets the
// signal do what it did before: end the process with the usual signal status,
// or call the handler installed earlier. Everything it calls is
// async-signal-safe. It acts only on entries its own process enlisted: a
// child forked without exec leaves its parent's files, folders and groups
// alone.
//
// The same cleanup runs when the process exits normally (std::exit, a
// return from main) with entries still enlisted by threads that are cut
// short.
//
// Enlisting is lock-free and never throws; when the table is full the entry
// is simply not enlisted (its owner still cleans up on every ordinary path;
// only the signal cleanup misses it).
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <string_view>

namespace kelvara::core::signal_cleanup {

enum class Kind { file, folder, process_group };

// A slot number, or -1 when the path is too long or the table is full.
int enlist_file(std::string_view path) noexcept;
int enlist_folder(std::string_view path) noexcept;
int enlist_process_group(pid_t group) noexcept;

// Forgets an entry (a slot of -1 is ignored).
void release(int slot) noexcept;

// Installs the handlers and the exit cleanup; later calls do nothing. A signal the program
// ignores stays ignored.
void install();

// The entries of a kind now enlisted, for tests.
std::size_t live(Kind kind) noexcept;

// The signals the handler acts on, for callers that block them around a
// start that must be enlisted before a signal may act.
inline constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the folder `path` and everything under it the way the handler
// does: no allocation, links removed rather than followed, at most a
// bounded depth. True when the folder is gone.
bool remove_tree(const char* path) noexcept;

}  // namespace kelvara::core::signal_cleanup
