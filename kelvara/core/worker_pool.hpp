#pragma once
// A fixed set of threads running tasks in the order they were submitted: the
// one worker pool of the engine and the studio. Tasks report their own
// results (a packaged task, a slot under a lock); whatever one lets escape is
// dropped, since nothing may leave a thread's entry. Destruction drops the
// tasks not yet started and waits for the running ones. Thread-safe: any
// thread may submit.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "kelvara/api/export.hpp"

namespace kelvara::core {

// The cores this process may run on: its CPU affinity (taskset, a
// container's CPU set), else every core of the machine, and no more than
// its control group's CPU quota allows (cgroup_cpu_quota); at least one.
// The worker count a pool of the engine or the studio starts when none is
// asked.
KELVARA_API unsigned usable_cores() noexcept;

// The cores a CPU quota of the control group allows, rounded up, the
// tightest along the group and its ancestors: cgroup v2 `cpu.max`, v1
// `cpu.cfs_quota_us` over `cpu.cfs_period_us`. `groups` is the text of
// /proc/self/cgroup, `root` where the hierarchies are mounted. Absent when
// no quota applies or nothing can be read.
KELVARA_API std::optional<unsigned> cgroup_cpu_quota(std::string_view groups,
                                                     const std::filesystem::path& root);

class KELVARA_API WorkerPool {
  public:
    // Starts `threads` threads (at least one); fewer when the system refuses
    // more. Raises std::system_error when it cannot start a single one. Each
    // thread runs `on_start` (when given) before its first task: what the
    // owner sets for its threads, such as how they are scheduled. It must
    // throw nothing.
    explicit WorkerPool(unsigned threads, std::function<void()> on_start = nullptr);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    // The number of threads that started.
    unsigned size() const noexcept;
    // Queues `task` behind those submitted before it.
    void submit(std::function<void()> task);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kelvara::core
