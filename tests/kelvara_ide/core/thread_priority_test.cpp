#include "kelvara_ide/core/thread_priority.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

using kelvara_ide::core::BACKGROUND_NICE_INCREMENT;
using kelvara_ide::core::current_thread_nice;
using kelvara_ide::core::lower_current_thread_priority;
using kelvara_ide::core::main_thread_nice;
using kelvara_ide::core::run_current_thread_as_batch;

#ifdef __linux__

struct Seen {
    int before = 0;
    int after = 0;
    int again = 0;
    bool lowered = false;
    bool lowered_again = false;
    int child = 0;
    int main_after = 0;
};

// Everything runs on a thread of its own: a nice value, once raised, cannot
// be lowered again without privilege.
Seen lower_on_a_thread() {
    Seen seen;
    std::thread([&] {
        seen.before = current_thread_nice();
        seen.lowered = lower_current_thread_priority();
        seen.after = current_thread_nice();
        seen.lowered_again = lower_current_thread_priority();
        seen.again = current_thread_nice();
        std::thread([&] { seen.child = current_thread_nice(); }).join();
        seen.main_after = main_thread_nice();
    }).join();
    return seen;
}

TEST(ThreadPriority, AThreadGoesBelowTheMainThreadOnceAndItsChildrenStartThere) {
    const int main = main_thread_nice();
    if (main >= 19) GTEST_SKIP() << "the whole process already runs at the lowest priority";
    const Seen seen = lower_on_a_thread();
    const int expected = std::min(main + BACKGROUND_NICE_INCREMENT, 19);
    EXPECT_EQ(seen.before, main);
    EXPECT_TRUE(seen.lowered);
    EXPECT_EQ(seen.after, expected);
    // A second call leaves it where it is, and a thread it starts inherits it.
    EXPECT_TRUE(seen.lowered_again);
    EXPECT_EQ(seen.again, expected);
    EXPECT_EQ(seen.child, expected);
    // Only the calling thread moved.
    EXPECT_EQ(seen.main_after, main);
    EXPECT_EQ(current_thread_nice(), main);
}

TEST(ThreadPriority, ABatchThreadKeepsItsNiceValueAndOnlyItMoves) {
    const int main_policy = sched_getscheduler(0);
    int policy = -1;
    int again = -1;
    int child = -1;
    bool first = false;
    bool second = false;
    int nice_before = 0;
    int nice_after = 0;
    std::thread([&] {
        nice_before = current_thread_nice();
        first = run_current_thread_as_batch();
        second = run_current_thread_as_batch();
        policy = sched_getscheduler(0);
        nice_after = current_thread_nice();
        std::thread([&] { child = sched_getscheduler(0); }).join();
        again = sched_getscheduler(0);
    }).join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(policy, SCHED_BATCH);
    EXPECT_EQ(again, SCHED_BATCH);
    EXPECT_EQ(nice_after, nice_before);
    // A thread it starts inherits the policy; the calling test's stays.
    EXPECT_EQ(child, SCHED_BATCH);
    EXPECT_EQ(sched_getscheduler(0), main_policy);
}

#else

TEST(ThreadPriority, NothingChangesWhereThereIsNoPerThreadPriority) {
    EXPECT_FALSE(run_current_thread_as_batch());
    EXPECT_FALSE(lower_current_thread_priority());
    EXPECT_EQ(current_thread_nice(), 0);
}

#endif

}  // namespace
