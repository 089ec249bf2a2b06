#include "kelvara/core/worker_pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kelvara::core::usable_cores;
using kelvara::core::WorkerPool;
using namespace std::chrono_literals;

TEST(WorkerPool, EveryTaskRunsOnceOnAnyNumberOfThreads) {
    for (const unsigned threads : {0U, 1U, 2U, 5U, 16U}) {
        constexpr int N = 200;
        std::vector<std::atomic<int>> runs(N);
        std::vector<std::future<int>> results;
        {
            WorkerPool pool(threads);
            EXPECT_EQ(pool.size(), std::max(1U, threads));
            for (int i = 0; i < N; ++i) {
                auto task = std::make_shared<std::packaged_task<int()>>([&runs, i] {
                    ++runs[i];
                    return i * 3;
                });
                results.push_back(task->get_future());
                pool.submit([task] { (*task)(); });
            }
            for (int i = 0; i < N; ++i) EXPECT_EQ(results[i].get(), i * 3) << threads;
        }
        for (int i = 0; i < N; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " " << i;
    }
}

thread_local bool pool_thread_started = false;

TEST(WorkerPool, EachThreadRunsTheStartHookOnceBeforeItsFirstTask) {
    constexpr unsigned THREADS = 4;
    std::mutex lock;
    std::set<std::thread::id> started;
    int starts = 0;
    std::set<std::thread::id> ran_on;
    std::atomic<int> unprepared{0};
    {
        WorkerPool pool(THREADS, [&] {
            pool_thread_started = true;
            const std::lock_guard guard(lock);
            started.insert(std::this_thread::get_id());
            ++starts;
        });
        ASSERT_EQ(pool.size(), THREADS);
        // Each task holds its thread until all have begun: one per thread.
        std::latch all_in(THREADS);
        std::latch finished(THREADS);
        for (unsigned i = 0; i < THREADS; ++i) {
            pool.submit([&] {
                if (!pool_thread_started) ++unprepared;
                {
                    const std::lock_guard guard(lock);
                    ran_on.insert(std::this_thread::get_id());
                }
                all_in.arrive_and_wait();
                finished.count_down();
            });
        }
        finished.wait();
    }
    EXPECT_EQ(unprepared.load(), 0);
    EXPECT_EQ(starts, static_cast<int>(THREADS));
    EXPECT_EQ(started, ran_on);
    EXPECT_FALSE(started.contains(std::this_thread::get_id()));
}

TEST(WorkerPool, AFailingStartHookLeavesTheThreadServing) {
    WorkerPool pool(2, [] { throw std::runtime_error("cannot set up"); });
    std::promise<int> done;
    pool.submit([&] { done.set_value(5); });
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 5);
}

TEST(WorkerPool, OneThreadRunsTasksInSubmissionOrder) {
    std::vector<int> order;
    {
        WorkerPool pool(1);
        std::promise<void> last;
        for (int i = 0; i < 50; ++i) pool.submit([&order, i] { order.push_back(i); });
        pool.submit([&last] { last.set_value(); });
        ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
    }
    ASSERT_EQ(order.size(), 50U);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, DestructionWaitsForRunningTasksAndDropsTheRest) {
    std::atomic<int> finished{0};
    std::atomic<int> started{0};
    std::latch running(2);
    // Kept by the queued tasks only: set when the pool throws them away. The
    // running tasks hold on until then, so the pool is destroyed under them.
    std::promise<void> dropped;
    struct SetOnDrop {
        std::promise<void>& promise;
        ~SetOnDrop() { promise.set_value(); }
    };
    const std::shared_future<void> dropped_seen = dropped.get_future().share();
    {
        WorkerPool pool(2);
        for (int i = 0; i < 2; ++i) {
            pool.submit([&, seen = dropped_seen] {
                ++started;
                running.count_down();
                // Bounded, so that a pool running the queue fails rather than hangs.
                (void)seen.wait_for(30s);
                ++finished;
            });
        }
        {
            const auto on_drop = std::make_shared<SetOnDrop>(dropped);
            for (int i = 0; i < 10; ++i) pool.submit([&started, on_drop] { ++started; });
        }
        running.wait();
    }
    EXPECT_EQ(dropped_seen.wait_for(0s), std::future_status::ready);
    // Both running tasks ended before the pool did; the queued ones, behind
    // two busy threads, never started.
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(started.load(), 2);
}

TEST(WorkerPool, AFailingTaskLeavesTheThreadServing) {
    WorkerPool pool(1);
    pool.submit([] { throw std::runtime_error("lost"); });
    pool.submit([] { throw 7; });
    std::promise<int> after;
    pool.submit([&after] { after.set_value(1); });
    auto result = after.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);
}

// The cores of the process's affinity, not the machine's: a run under
// taskset -c 0-2 counts three. Each mask is set in a child process, so the
// test's own threads keep every core.
TEST(UsableCores, AreTheCoresOfTheAffinityMask) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int count = CPU_COUNT(&allowed);
    EXPECT_EQ(usable_cores(), static_cast<unsigned>(count));

    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(cores.size()) < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
    }
    // The first core alone, the first two, the first and the last (a mask
    // with a gap), and every allowed core but one.
    std::vector<std::vector<int>> masks = {{cores.front()}};
    if (cores.size() >= 2) {
        masks.push_back({cores[0], cores[1]});
        masks.push_back({cores.front(), cores.back()});
        masks.emplace_back(cores.begin(), cores.end() - 1);
    }
    for (const auto& mask : masks) {
        const auto restricted = [&mask] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (const int cpu : mask) CPU_SET(cpu, &set);
            if (::sched_setaffinity(0, sizeof set, &set) != 0) std::_Exit(250);
            std::_Exit(static_cast<int>(usable_cores()));
        };
        EXPECT_EXIT(restricted(), ::testing::ExitedWithCode(static_cast<int>(mask.size())), "")
            << mask.size() << " cores";
    }
}

// A container's CPU quota, read from a control-group tree laid out as the
// kernel mounts it: the tightest quota along the group and its ancestors,
// rounded up to whole cores; no quota, or none readable, is absent.
TEST(UsableCores, FollowTheTightestQuotaOfTheControlGroup) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        const char* groups;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<unsigned> cores;
    };
    const std::vector<Case> cases = {
        {"v2 quota on a parent",
         "0::/a/b\n",
         {{"cpu.max", "max 100000"}, {"a/cpu.max", "250000 100000"}, {"a/b/cpu.max", "max 100000"}},
         3U},
        {"v2 tighter on the group",
         "0::/a/b\n",
         {{"a/cpu.max", "400000 100000"}, {"a/b/cpu.max", "150000 100000"}},
         2U},
        {"v2 half a core", "0::/a\n", {{"a/cpu.max", "50000 100000"}}, 1U},
        {"v2 no limit", "0::/a\n", {{"cpu.max", "max 100000"}, {"a/cpu.max", "max 100000"}}, {}},
        {"v1 cpu with cpuacct",
         "4:cpu,cpuacct:/g\n3:memory:/g\n",
         {{"cpu,cpuacct/cpu.cfs_quota_us", "200000"},
          {"cpu,cpuacct/cpu.cfs_period_us", "100000"},
          {"cpu,cpuacct/g/cpu.cfs_quota_us", "-1"},
          {"cpu,cpuacct/g/cpu.cfs_period_us", "100000"}},
         2U},
        {"v1 without a quota",
         "1:cpu:/\n",
         {{"cpu/cpu.cfs_quota_us", "-1"}, {"cpu/cpu.cfs_period_us", "100000"}},
         {}},
        {"v1 memory only", "3:memory:/g\n", {{"memory/g/cpu.cfs_quota_us", "100000"}}, {}},
        {"hybrid unified tree",
         "1:cpu:/\n0::/x\n",
         {{"cpu/cpu.cfs_quota_us", "-1"},
          {"cpu/cpu.cfs_period_us", "100000"},
          {"unified/x/cpu.max", "300000 100000"}},
         3U},
        {"unreadable numbers", "0::/a\n", {{"a/cpu.max", "lots 100000"}}, {}},
        {"not a group list", "garbage", {{"cpu.max", "100000 100000"}}, {}},
    };
    for (const Case& c : cases) {
        const fs::path root = fs::temp_directory_path() /
                              ("kelvara-cgroup-" + std::to_string(::getpid()) + "-" + c.name);
        fs::remove_all(root);
        for (const auto& [file, text] : c.files) {
            fs::create_directories((root / file).parent_path());
            std::ofstream(root / file) << text << "\n";
        }
        EXPECT_EQ(kelvara::core::cgroup_cpu_quota(c.groups, root), c.cores) << c.name;
        fs::remove_all(root);
    }
}

}  // namespace
