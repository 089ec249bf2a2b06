#include "support/small_stack.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>

#include "kelvara/core/builtin_errors.hpp"

namespace {

using kelvara_test::run_on_small_stack;
using kelvara_test::small_stack_bytes;

// The stack size of the calling thread, as the thread library reports it.
std::size_t own_stack_size() {
    pthread_attr_t attributes;
    EXPECT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    std::size_t size = 0;
    EXPECT_EQ(pthread_attr_getstacksize(&attributes, &size), 0);
    pthread_attr_destroy(&attributes);
    return size;
}

TEST(RunOnSmallStack, RunsTheBodyOnceOnAnotherThreadWithTheSmallStack) {
    int runs = 0;
    std::thread::id where;
    std::size_t stack = 0;
    run_on_small_stack([&] {
        ++runs;
        where = std::this_thread::get_id();
        stack = own_stack_size();
    });
    EXPECT_EQ(runs, 1);
    EXPECT_NE(where, std::this_thread::get_id());
    // The library may round up to whole pages, never to a default-sized stack.
    EXPECT_GE(stack, small_stack_bytes);
    EXPECT_LT(stack, 2 * small_stack_bytes);
}

TEST(RunOnSmallStack, AFailureOnTheThreadIsThrownAgainOnTheCaller) {
    EXPECT_THROW(run_on_small_stack([] { throw kelvara::core::ValueError("deep"); }),
                 kelvara::core::ValueError);
    // Not only standard exceptions: nothing may escape the thread's entry.
    EXPECT_THROW(run_on_small_stack([] { throw 7; }), int);
    try {
        run_on_small_stack([] { throw std::runtime_error("message kept"); });
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "message kept");
    }
}

}  // namespace
