#pragma once
// Work that may run beside the calling thread. It is offered at once to a
// few helper threads (batch work: see thread_priority.hpp) that live as long
// as the process; when the caller needs the result and no helper has begun
// the work, the caller does it itself.
// On a busy machine a helper can wait long for a core: the caller then never
// waits for a helper that has not started, only for one already at work.
//
// Each job runs exactly once, on one thread. Qt-free; any thread
// may offer work.
#include <functional>
#include <memory>

namespace kelvara_ide::core {

// Runs `work` on a helper of the same kind (batch work, see
// thread_priority.hpp), in its turn, with nobody waiting for it (it tells
// its own owner when it is done); on the calling thread when the system
// gave no helpers. Those helpers are not the ones above: a long job there
// never leaves an owner to do all of its share alone.
void run_beside(std::function<void()> work);

// Returns once all work run beside before the call has ended.
void wait_for_work_beside();

class SideWork {
  public:
    // Offers `work` to the helpers.
    explicit SideWork(std::function<void()> work);
    SideWork(const SideWork&) = delete;
    SideWork& operator=(const SideWork&) = delete;
    // Joins when the owner did not; a failure of the work is dropped then.
    ~SideWork();

    // Returns once the work is done: run here when no helper has taken it,
    // else waited for. Rethrows what the work threw. Later calls return at
    // once (rethrowing the same failure).
    void join();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace kelvara_ide::core
