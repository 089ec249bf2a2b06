#pragma once
// Where work that nobody waits for at once queues for a core: behind the
// process's main thread (the GUI thread in the studio). Compiles keep many
// threads busy for seconds; at the main thread's own priority they took its
// core from it again and again, and the window froze in steps of a
// scheduler slice while a long document compiled.
//
// Linux keeps a nice value per thread, and a thread inherits its creator's:
// the calls below change the calling thread alone, and a thread started by
// a lowered one starts lowered. Elsewhere they change nothing. Qt-free; any
// thread may call them.
namespace kelvara_ide::core {

// How many nice steps below the main thread background work runs.
inline constexpr int BACKGROUND_NICE_INCREMENT = 10;

// Moves the calling thread BACKGROUND_NICE_INCREMENT steps below the main
// thread (at most to 19), unless it already stands at least that low; never
// raises it. True when the thread now runs below the main thread; false
// where the system keeps no per-thread priority or refuses (the thread then
// stays as it was).
bool lower_current_thread_priority() noexcept;

// Schedules the calling thread as batch work (Linux's SCHED_BATCH, its nice
// value kept): it gets its share of the cores as before, but when woken it
// queues for one instead of taking the core of the thread that woke it. A
// helper woken from the GUI thread at the GUI thread's own priority took the
// GUI thread's core at once, and the GUI thread then waited a scheduler slice
// on a busy machine, in the middle of showing an edit. True when the thread
// now runs so (or already did); false where the system has no such policy or
// refuses. Cheap to call again on the same thread.
bool run_current_thread_as_batch() noexcept;

// The nice value of the calling thread and of the main thread; 0 where the
// system keeps none.
int current_thread_nice() noexcept;
int main_thread_nice() noexcept;

}  // namespace kelvara_ide::core
