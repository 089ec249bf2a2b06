#include "kelvara/core/worker_pool.hpp"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kelvara::core {

unsigned usable_cores() noexcept {
#ifdef __linux__
    // More workers than the cores the process may use only take turns on
    // them. A fixed set covers the first 1024 processors; on a machine with
    // more, the call fails and the machine's count stands in.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

struct WorkerPool::State {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::vector<std::thread> threads;
    std::function<void()> on_start;

    void work() noexcept {
        if (on_start) {
            try {
                on_start();
            } catch (...) {
                // The thread works as it was started.
            }
        }
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock guard(lock);
                ready.wait(guard, [this] { return stopping || !tasks.empty(); });
                if (stopping) return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            try {
                task();
            } catch (...) {
                // The task's own failure is its owner's business.
            }
        }
    }

    void stop() noexcept {
        {
            const std::lock_guard guard(lock);
            stopping = true;
            tasks.clear();
        }
        ready.notify_all();
        for (auto& thread : threads) thread.join();
    }
};

WorkerPool::WorkerPool(unsigned threads, std::function<void()> on_start)
    : state_(std::make_unique<State>()) {
    state_->on_start = std::move(on_start);
    const unsigned count = std::max(1U, threads);
    state_->threads.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        try {
            state_->threads.emplace_back([state = state_.get()] { state->work(); });
        } catch (const std::system_error&) {
            if (!state_->threads.empty()) break;  // fewer threads share the work
            throw;
        }
    }
}

WorkerPool::~WorkerPool() { state_->stop(); }

unsigned WorkerPool::size() const noexcept { return static_cast<unsigned>(state_->threads.size()); }

void WorkerPool::submit(std::function<void()> task) {
    {
        const std::lock_guard guard(state_->lock);
        state_->tasks.push_back(std::move(task));
    }
    state_->ready.notify_one();
}

}  // namespace kelvara::core
