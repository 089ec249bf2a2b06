#include "kelvara_ide/core/side_work.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// The helper threads, made on first use and joined at exit.
class Helpers {
  public:
    static constexpr std::size_t COUNT = 3;

    Helpers() {
        for (std::size_t i = 0; i < COUNT; ++i) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers; the owners do the rest
            }
        }
    }
    ~Helpers() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

    bool offer(std::shared_ptr<SideWork::State> state) {
        if (threads_.empty()) return false;
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(std::move(state));
        }
        wake_.notify_one();
        return true;
    }

  private:
    void serve() {
        for (;;) {
            std::shared_ptr<SideWork::State> state;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                state = std::move(queue_.front());
                queue_.pop_front();
            }
            // Work its owner took back is only dropped here.
            if (state->claim()) state->run();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<SideWork::State>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

Helpers& helpers() {
    static Helpers instance;
    return instance;
}

}  // namespace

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
