#include "kelvara_ide/core/thread_priority.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using kelvara_ide::core::BACKGROUND_NICE_INCREMENT;
using kelvara_ide::core::current_thread_nice;
using kelvara_ide::core::lower_current_thread_priority;
using kelvara_ide::core::main_thread_nice;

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

#else

TEST(ThreadPriority, NothingChangesWhereThereIsNoPerThreadPriority) {
    EXPECT_FALSE(lower_current_thread_priority());
    EXPECT_EQ(current_thread_nice(), 0);
}

#endif

}  // namespace
