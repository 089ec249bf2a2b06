#include "kelvara_ide/core/side_work.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "kelvara/core/worker_pool.hpp"
#include "kelvara_ide/core/thread_priority.hpp"

namespace kelvara_ide::core {

struct SideWork::State {
    enum class Phase { pending, running, done };
    std::mutex mutex;
    std::condition_variable finished;
    Phase phase = Phase::pending;
    std::function<void()> work;
    std::exception_ptr failure;

    // Takes the work when nobody has; true when this thread is to run it.
    bool claim() {
        const std::lock_guard lock(mutex);
        if (phase != Phase::pending) return false;
        phase = Phase::running;
        return true;
    }
    // Runs claimed work and marks it done. The work's captures go with it,
    // on this thread, before anyone is told.
    void run() {
        std::exception_ptr caught;
        try {
            work();
        } catch (...) {
            caught = std::current_exception();
        }
        work = nullptr;
        {
            const std::lock_guard lock(mutex);
            failure = std::move(caught);
            phase = Phase::done;
        }
        finished.notify_all();
    }
};

namespace {

// The helper threads, made on first use and joined at exit; none when the
// system refuses threads, and the owners then do all the work themselves.
// Work still queued at exit is dropped: its owners are gone.
class Helpers {
  public:
    explicit Helpers(unsigned count) {
        try {
            // Offered work wakes a helper from the owner's thread (the GUI
            // thread): it must not take the owner's core.
            pool_.emplace(count, [] { run_current_thread_as_batch(); });
        } catch (const std::system_error&) {
            // no helpers at all
        }
    }

    // False when there are no helpers.
    bool run(std::function<void()>& work) {
        if (!pool_) return false;
        {
            const std::lock_guard lock(count_lock_);
            ++handed_;
        }
        pool_->submit([this, work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
                // Its owner's business; it still counts as ended.
            }
            // Its captures go before it counts as ended: a waiter then finds
            // nothing the work held still held.
            work = nullptr;
            {
                const std::lock_guard lock(count_lock_);
                ++ended_;
            }
            ended_one_.notify_all();
        });
        return true;
    }

    void wait_for_run() {
        std::unique_lock lock(count_lock_);
        const std::uint64_t target = handed_;
        ended_one_.wait(lock, [&] { return ended_ >= target; });
    }

    void offer(const std::shared_ptr<SideWork::State>& state) {
        if (!pool_) return;
        // Work its owner took back is only dropped here.
        pool_->submit([state] {
            if (state->claim()) state->run();
        });
    }

  private:
    // Declared before the pool, which is stopped first.
    std::mutex count_lock_;
    std::condition_variable ended_one_;
    std::uint64_t handed_ = 0;
    std::uint64_t ended_ = 0;
    std::optional<kelvara::core::WorkerPool> pool_;
};

// Those that share the owners' work.
Helpers& helpers() {
    static Helpers instance(3);
    return instance;
}

// Those that run work nobody waits for, kept apart: a long job there (a long
// text's offset map) never leaves an owner to do all of its share alone.
Helpers& runners() {
    static Helpers instance(2);
    return instance;
}

}  // namespace

void run_beside(std::function<void()> work) {
    if (!runners().run(work) && work) work();
}

void wait_for_work_beside() { runners().wait_for_run(); }

SideWork::SideWork(std::function<void()> work) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    helpers().offer(state_);
}

SideWork::~SideWork() {
    try {
        join();
    } catch (...) {
        // The owner is leaving by another way (or chose not to ask).
    }
}

void SideWork::join() {
    if (state_->claim()) {
        state_->run();
    } else {
        std::unique_lock lock(state_->mutex);
        state_->finished.wait(lock, [this] { return state_->phase == State::Phase::done; });
    }
    std::exception_ptr failure;
    {
        const std::lock_guard lock(state_->mutex);
        failure = state_->failure;
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kelvara_ide::core
