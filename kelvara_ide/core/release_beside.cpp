#include "kelvara_ide/core/release_beside.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "kelvara_ide/core/thread_priority.hpp"

namespace kelvara_ide::core {

namespace {

// Set on the helper's own thread: what its frees hand over in turn (the
// last reference to an engine result, which travels wrapped to be freed
// beside) is freed there at once instead of queued behind a drain that
// already waits.
thread_local bool on_helper = false;

// Live ReleasePause objects, in the whole process (kept apart from the
// helper, which a pause must not start).
std::atomic<int> pauses{0};

class Releaser {
  public:
    Releaser() : thread_([this] { run(); }) {
        thread_.detach();
        // Before the statics that exist now are destroyed, whatever is
        // still queued is freed: a free that ran on into the process's own
        // teardown could meet objects already gone.
        std::atexit([] { drain_released(); });
    }

    void add(std::shared_ptr<const void> doomed) {
        if (on_helper) {
            doomed.reset();
            const std::lock_guard guard(lock_);
            ++handed_;
            ++freed_;
            return;
        }
        bool was_empty = false;
        {
            const std::lock_guard guard(lock_);
            was_empty = queue_.empty();
            queue_.push_back(std::move(doomed));
            ++handed_;
        }
        // The helper waits only on an empty queue: one wake per batch. A
        // wake per object switched the GUI thread out to the helper
        // hundreds of times while a long document opened.
        if (was_empty) wake_.notify_one();
    }

    void drain() {
        std::unique_lock guard(lock_);
        const std::uint64_t target = handed_;
        // A pause never holds up a drain: its caller waits for the frees.
        ++draining_;
        resume_.notify_one();
        idle_.wait(guard, [&] { return freed_ >= target; });
        --draining_;
    }

    // The last pause went: the helper goes on with what waits.
    void resume() {
        const std::lock_guard guard(lock_);
        resume_.notify_one();
    }

    std::uint64_t freed() {
        const std::lock_guard guard(lock_);
        return freed_;
    }

    std::uint64_t handed() {
        const std::lock_guard guard(lock_);
        return handed_;
    }

  private:
    [[noreturn]] void run() {
        on_helper = true;
        // Woken by whoever hands an object over (the GUI thread, mostly):
        // never at the cost of that thread's core.
        run_current_thread_as_batch();
        std::vector<std::shared_ptr<const void>> batch;
        for (;;) {
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] { return !queue_.empty(); });
                batch.swap(queue_);
            }
            // Freed outside the lock: handing over never waits for a free.
            // Object by object, in the order handed over, stopping between
            // two while a pause lives.
            std::size_t done = 0;
            for (auto& doomed : batch) {
                if (pauses.load(std::memory_order_acquire) > 0) wait_out_pause(done);
                doomed.reset();
                ++done;
            }
            batch.clear();
            {
                const std::lock_guard guard(lock_);
                freed_ += done;
            }
            idle_.notify_all();
        }
    }

    // Counts the `done` objects freed so far of the batch (a drain may wait
    // on them) and waits until no pause lives or a drain waits.
    void wait_out_pause(std::size_t& done) {
        {
            std::unique_lock guard(lock_);
            freed_ += done;
            done = 0;
            resume_.wait(guard, [&] {
                return pauses.load(std::memory_order_acquire) == 0 || draining_ > 0;
            });
        }
        idle_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::condition_variable resume_;
    int draining_ = 0;
    std::vector<std::shared_ptr<const void>> queue_;
    std::uint64_t handed_ = 0;
    std::uint64_t freed_ = 0;
    std::thread thread_;
};

std::atomic<Releaser*> existing{nullptr};

Releaser& releaser() {
    // Never destroyed: the helper outlives every static; exit drains it.
    static Releaser* const instance = [] {
        auto* made = new Releaser();
        existing.store(made, std::memory_order_release);
        return made;
    }();
    return *instance;
}

}  // namespace

void release_beside(std::shared_ptr<const void> doomed) {
    if (!doomed) return;
    releaser().add(std::move(doomed));
}

void drain_released() {
    // Nothing was ever handed over: no helper to start.
    if (Releaser* helper = existing.load(std::memory_order_acquire)) helper->drain();
}

ReleasePause::ReleasePause() { pauses.fetch_add(1, std::memory_order_acq_rel); }

ReleasePause::~ReleasePause() {
    if (pauses.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (Releaser* helper = existing.load(std::memory_order_acquire)) helper->resume();
}

std::uint64_t freed_count() {
    Releaser* helper = existing.load(std::memory_order_acquire);
    return helper == nullptr ? 0 : helper->freed();
}

std::uint64_t released_count() {
    Releaser* helper = existing.load(std::memory_order_acquire);
    return helper == nullptr ? 0 : helper->handed();
}

}  // namespace kelvara_ide::core
