#include "kelvara_ide/core/side_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "support/gate.hpp"

namespace {

using kelvara_ide::core::run_beside;
using kelvara_ide::core::SideWork;

TEST(SideWork, EveryJobRunsExactlyOnceAndItsResultIsThereAfterJoin) {
    // More jobs than helpers, some slow: each runs once, on some thread,
    // and its result is visible to the owner after join.
    constexpr int N = 40;
    std::vector<int> results(N, 0);
    std::vector<std::atomic<int>> runs(N);
    // The slow jobs last until the owner has begun to join.
    kelvara_test::OneWayGate joining;
    {
        std::vector<std::unique_ptr<SideWork>> works;
        for (int i = 0; i < N; ++i) {
            works.push_back(std::make_unique<SideWork>([&, i] {
                ++runs[i];
                if (i % 7 == 0) joining.wait();
                results[i] = i * i;
            }));
        }
        joining.open();
        for (int i = N - 1; i >= 0; --i) {
            works[i]->join();
            EXPECT_EQ(results[i], i * i);
        }
    }
    for (int i = 0; i < N; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
}

TEST(SideWork, WorkRunBesideRunsOnceOffTheCallersThreadAsBatchWork) {
    // Nobody waits for it: it tells its owner, here through a promise.
    constexpr int N = 12;
    std::vector<std::promise<std::pair<std::thread::id, int>>> done(N);
    for (int i = 0; i < N; ++i) {
        run_beside([&done, i] {
#ifdef __linux__
            const int policy = sched_getscheduler(0);
#else
            const int policy = 0;
#endif
            done[i].set_value({std::this_thread::get_id(), policy});
        });
    }
    for (int i = 0; i < N; ++i) {
        const auto [thread, policy] = done[i].get_future().get();
        EXPECT_NE(thread, std::this_thread::get_id()) << i;
#ifdef __linux__
        // Woken by the GUI thread, a helper must not take its core.
        EXPECT_EQ(policy, SCHED_BATCH) << i;
#endif
    }
}

TEST(SideWork, JoinRethrowsTheFailureEveryTime) {
    SideWork work([] { throw std::runtime_error("broken"); });
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            work.join();
            ADD_FAILURE() << "no failure came back";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "broken");
        }
    }
}

TEST(SideWork, AnUnjoinedJobStillRunsBeforeItsOwnerGoesAndItsFailureIsDropped) {
    std::atomic<int> ran{0};
    {
        SideWork quiet([&] { ++ran; });
        SideWork failing([&] {
            ++ran;
            throw std::runtime_error("dropped");
        });
    }
    EXPECT_EQ(ran.load(), 2);
}

TEST(SideWork, TheOwnerDoesTheWorkWhenNoHelperIsFree) {
    // Every helper is held up until the owner has joined its own job,
    // which the owner therefore runs itself.
    std::mutex m;
    std::condition_variable changed;
    bool release = false;
    int at_work = 0;
    std::vector<std::unique_ptr<SideWork>> blockers;
    for (int i = 0; i < 8; ++i) {
        blockers.push_back(std::make_unique<SideWork>([&] {
            std::unique_lock lock(m);
            ++at_work;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        }));
    }
    // The helpers have picked blockers up; those they have not are queued
    // before the owner's job, so no helper reaches it.
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return at_work > 0; }));
    }
    std::thread::id ran_on;
    SideWork mine([&] { ran_on = std::this_thread::get_id(); });
    mine.join();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    {
        const std::lock_guard lock(m);
        release = true;
    }
    changed.notify_all();
    for (auto& blocker : blockers) blocker->join();
}

}  // namespace
