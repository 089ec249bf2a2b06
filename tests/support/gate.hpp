#pragma once
// A one-way gate between threads: work held at it goes on once the test
// opens it, the moment the test means rather than after a guessed time.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelvara_test {

class OneWayGate {
  public:
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool is_open() const {
        const std::lock_guard lock(mutex_);
        return open_;
    }
    // Blocks until the gate is open.
    void wait() const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }
    // Blocks until the gate is open or `limit` passes; whether it is open.
    bool wait_for(std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return open_; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace kelvara_test
