#pragma once
// Runs a test body on a thread with a small stack, so that a walk which
// recursed once per level of a deep tree or payload would overflow and crash
// the test instead of passing on the main thread's large stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>

namespace kelvara_test {

// The stack of the thread run_on_small_stack starts.
inline constexpr std::size_t small_stack_bytes = 256 * 1024;

// A depth that overflows small_stack_bytes when a walk takes a stack frame
// per level, while an iterative walk handles it in a blink.
inline constexpr std::size_t small_stack_depth = 20000;

// Runs `body` on a fresh thread whose stack is small_stack_bytes and waits
// for it. Whatever `body` throws is caught on that thread (nothing escapes a
// thread's entry function) and thrown again here, on the caller's thread.
inline void run_on_small_stack(const std::function<void()>& body) {
    struct Job {
        const std::function<void()>* body;
        std::exception_ptr failure;
        static void* run(void* raw) {
            auto* job = static_cast<Job*>(raw);
            try {
                (*job->body)();
            } catch (...) {
                job->failure = std::current_exception();
            }
            return nullptr;
        }
    } job{&body, nullptr};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, small_stack_bytes), 0);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, &Job::run, &job);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace kelvara_test
