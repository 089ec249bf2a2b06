#pragma once
// Catching an expected error and keeping its message, so that a test compares
// the exact text in one assertion.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara_test {

// What message_of gives when the action raised nothing. A comparison with an
// expected message then fails and shows this text.
inline const std::string no_error = "<no error>";

// The message of the `Error` that `action` raises, or `no_error`. An error of
// another kind passes through and fails the test.
template <class Error, class Action>
std::string message_of(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const Error& error) {
        return error.what();
    }
    return no_error;
}

// As message_of, and the error must carry a `Cause` as its nested failure
// (the lookup or parse failure it was raised in answer to).
template <class Error, class Cause, class Action>
std::string message_with_cause(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const Error& error) {
        const std::exception_ptr cause = kelvara::core::cause_of(error);
        if (!cause) {
            ADD_FAILURE() << "no nested cause on: " << error.what();
        } else {
            EXPECT_THROW(std::rethrow_exception(cause), Cause);
        }
        return error.what();
    }
    return no_error;
}

}  // namespace kelvara_test
