#include "kelvara/core/measure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvara/core/errors.hpp"

namespace kelvara::core {
namespace {

struct AcceptCase {
    Json value;
    double expected;
};

class AsPositiveFiniteAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AsPositiveFiniteAccepts, ReturnsTheConvertedNumber) {
    EXPECT_EQ(as_positive_finite(GetParam().value, "dpi"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AsPositiveFiniteAccepts,
    ::testing::Values(AcceptCase{Json(300), 300.0}, AcceptCase{Json("100"), 100.0},
                      AcceptCase{Json(" \t2.5\n"), 2.5}, AcceptCase{Json(2.5), 2.5},
                      AcceptCase{Json("1e3"), 1000.0}, AcceptCase{Json(".5"), 0.5},
                      AcceptCase{Json("+7."), 7.0}, AcceptCase{Json("1_000"), 1000.0},
                      // Decimal digits of other scripts write their digits.
                      AcceptCase{Json("\xEF\xBC\x91\xEF\xBC\x90\xEF\xBC\x90"), 100.0},
                      AcceptCase{Json("\xD9\xA2.\xD9\xA5"), 2.5},
                      AcceptCase{Json(std::uint64_t{18446744073709551615ULL}),
                                 18446744073709551615.0},
                      AcceptCase{Json(std::numeric_limits<double>::denorm_min()),
                                 std::numeric_limits<double>::denorm_min()}));

struct RefuseCase {
    Json value;
    const char* message;
};

class AsPositiveFiniteRefuses : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(AsPositiveFiniteRefuses, RaisesValueErrorWithTheMessage) {
    try {
        as_positive_finite(GetParam().value, "dpi");
        FAIL() << "no error for " << GetParam().value.dump();
    } catch (const ConfigurationError&) {
        FAIL() << "default must be a plain invalid-value error";
    } catch (const ValueError& error) {
        EXPECT_EQ(error.message(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AsPositiveFiniteRefuses,
    ::testing::Values(
        RefuseCase{Json(true), "dpi must be a number, got True"},
        RefuseCase{Json(false), "dpi must be a number, got False"},
        RefuseCase{Json("abc"), "dpi must be a number, got 'abc'"},
        RefuseCase{Json("0x10"), "dpi must be a number, got '0x10'"},
        RefuseCase{Json("1__0"), "dpi must be a number, got '1__0'"},
        // Only decimal digits count: a superscript two or a Chinese numeral does not.
        RefuseCase{Json("\xC2\xB2"), "dpi must be a number, got '\xC2\xB2'"},
        RefuseCase{Json("\xE4\xB8\x89"), "dpi must be a number, got '\xE4\xB8\x89'"},
        RefuseCase{Json("1\xE3\x80\x80" "0"), "dpi must be a number, got '1\\u30000'"},
        RefuseCase{Json(""), "dpi must be a number, got ''"},
        RefuseCase{Json(nullptr), "dpi must be a number, got None"},
        RefuseCase{Json::array({1, 2}), "dpi must be a number, got [1, 2]"},
        RefuseCase{Json::object({{"a", 1}}), "dpi must be a number, got {'a': 1}"},
        RefuseCase{Json(std::nan("")), "dpi must be a finite number, got nan"},
        RefuseCase{Json("nan"), "dpi must be a finite number, got nan"},
        RefuseCase{Json(" -NaN "), "dpi must be a finite number, got nan"},
        RefuseCase{Json(HUGE_VAL), "dpi must be a finite number, got inf"},
        RefuseCase{Json("-Infinity"), "dpi must be a finite number, got -inf"},
        RefuseCase{Json("1e400"), "dpi must be a finite number, got inf"},
        RefuseCase{Json(0), "dpi must be > 0, got 0.0"},
        RefuseCase{Json(-0.0), "dpi must be > 0, got -0.0"},
        RefuseCase{Json(-5), "dpi must be > 0, got -5.0"},
        RefuseCase{Json("-300"), "dpi must be > 0, got -300.0"},
        RefuseCase{Json(-1e-05), "dpi must be > 0, got -1e-05"}));

TEST(AsPositiveFinite, CallerErrorKindCarriesTheExactMessage) {
    const MeasureOptions options{.error = error_factory<ConfigurationError>()};
    for (const Json& bad : {Json(true), Json("x"), Json(HUGE_VAL), Json(0)}) {
        try {
            as_positive_finite(bad, "tactile.json: page_width_mm", options);
            FAIL() << bad.dump();
        } catch (const ConfigurationError& error) {
            EXPECT_EQ(error.message().rfind("tactile.json: page_width_mm must be ", 0), 0u)
                << error.message();
        }
    }
}

}  // namespace
}  // namespace kelvara::core
