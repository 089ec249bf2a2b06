#include "kelvara_ide/core/release_beside.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelvara_ide::core {

namespace {

class Releaser {
  public:
    Releaser() : thread_([this] { run(); }) { thread_.detach(); }

    void add(std::shared_ptr<const void> doomed) {
        {
            const std::lock_guard guard(lock_);
            queue_.push_back(std::move(doomed));
        }
        wake_.notify_one();
    }

  private:
    [[noreturn]] void run() {
        std::vector<std::shared_ptr<const void>> batch;
        for (;;) {
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] { return !queue_.empty(); });
                batch.swap(queue_);
            }
            // Freed outside the lock: handing over never waits for a free.
            batch.clear();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<const void>> queue_;
    std::thread thread_;
};

Releaser& releaser() {
    // Never destroyed: a detached helper may still be freeing at exit.
    static Releaser* const instance = new Releaser();
    return *instance;
}

}  // namespace

void release_beside(std::shared_ptr<const void> doomed) {
    if (!doomed) return;
    releaser().add(std::move(doomed));
}

}  // namespace kelvara_ide::core
