// The answer of the fuzz harnesses' helper to each kind of failure: the
// engine's errors for bad input are an answer, a defect escapes as a crash.
#include "fuzz/fuzz_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "kelvara/core/errors.hpp"

namespace {

namespace core = kelvara::core;

struct HarnessCase {
    const char* name;
    std::function<void()> raise;
    bool escapes;
};

class HarnessAnswers : public ::testing::TestWithParam<HarnessCase> {};

TEST_P(HarnessAnswers, DefectsEscapeAndInputErrorsAreSwallowed) {
    const auto& c = GetParam();
    bool escaped = false;
    try {
        kelvara::fuzz::expect_engine_errors_only(c.raise);
    } catch (const std::exception& error) {
        escaped = true;
        EXPECT_TRUE(core::is_program_defect(error)) << c.name;
    }
    EXPECT_EQ(escaped, c.escapes) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HarnessAnswers,
    ::testing::Values(
        HarnessCase{"nothing raised", [] {}, false},
        HarnessCase{"corrupt data", [] { throw core::DataCorruptError("CRC error"); }, false},
        HarnessCase{"value", [] { throw core::ValueError("bad"); }, false},
        HarnessCase{"end of data", [] { throw core::EndOfDataError("short"); }, false},
        HarnessCase{"parse", [] { throw core::ParseError("p"); }, false},
        HarnessCase{"configuration", [] { throw core::ConfigurationError("c"); }, false},
        HarnessCase{"programming", [] { throw core::ProgrammingError("p"); }, true},
        HarnessCase{"assertion", [] { throw core::AssertionFailure("a"); }, true},
        HarnessCase{"attribute", [] { throw core::AttributeError("a"); }, true},
        HarnessCase{"logic error", [] { throw std::logic_error("l"); }, true},
        HarnessCase{"out of range", [] { throw std::out_of_range("o"); }, true},
        HarnessCase{"bad alloc", [] { throw std::bad_alloc(); }, true},
        HarnessCase{"foreign runtime error", [] { throw std::runtime_error("r"); }, true}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

}  // namespace
