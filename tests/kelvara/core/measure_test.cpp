#include "kelvara/core/measure.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale>
#include <nlohmann/json.hpp>
#include <string>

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
    std::string message;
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
        RefuseCase{Json("1\xE3\x80\x80"
                        "0"),
                   "dpi must be a number, got '1\\u30000'"},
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
        RefuseCase{Json("-1e400"), "dpi must be a finite number, got -inf"},
        RefuseCase{Json("0.0001e313"), "dpi must be a finite number, got inf"},
        RefuseCase{Json("1" + std::string(400, '0')), "dpi must be a finite number, got inf"},
        RefuseCase{Json("1e99999999999999999999"), "dpi must be a finite number, got inf"},
        RefuseCase{Json("1e-400"), "dpi must be > 0, got 0.0"},
        RefuseCase{Json("-1e-400"), "dpi must be > 0, got -0.0"},
        RefuseCase{Json("1000e-330"), "dpi must be > 0, got 0.0"},
        RefuseCase{Json("0." + std::string(400, '0') + "1"), "dpi must be > 0, got 0.0"},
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

// Switches the whole process (C and C++ global locale) to one whose decimal
// separator is a comma, as a Qt program does from the environment at start,
// and back to "C" afterwards. When the machine has no such locale compiled,
// one is compiled into a temporary folder with localedef and found through
// LOCPATH.
class CommaDecimalLocale {
  public:
    CommaDecimalLocale() {
        if (try_names()) return;
        if (!compile_locale()) return;
        setenv("LOCPATH", folder_.c_str(), 1);
        try_names();
    }
    ~CommaDecimalLocale() {
        std::setlocale(LC_ALL, "C");
        std::locale::global(std::locale::classic());
        if (!folder_.empty()) {
            unsetenv("LOCPATH");
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    const std::string& name() const { return name_; }
    const std::string& why_not() const { return why_not_; }

  private:
    bool try_names() {
        for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
            if (std::setlocale(LC_ALL, candidate) == nullptr) continue;
            if (std::string(std::localeconv()->decimal_point) == ",") {
                name_ = candidate;
                return true;
            }
        }
        std::setlocale(LC_ALL, "C");
        return false;
    }

    bool compile_locale() {
        char pattern[] = "/tmp/kelvara-locale-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            why_not_ = "no comma-decimal locale installed and no temporary folder";
            return false;
        }
        folder_ = pattern;
        const std::string out = folder_ + "/de_DE.UTF-8";
        const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", out.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv),
                         environ) != 0) {
            why_not_ =
                "no comma-decimal locale installed (e.g. de_DE.UTF-8 from Debian's "
                "`locales` package) and localedef cannot be started";
            return false;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {  // 1: warnings only
            why_not_ = "no comma-decimal locale installed and localedef failed to compile de_DE";
            return false;
        }
        return true;
    }

    std::string folder_;
    std::string name_;
    std::string why_not_ = "no comma-decimal locale could be selected";
};

TEST(AsPositiveFinite, TextIsReadTheSameUnderACommaDecimalLocale) {
    const CommaDecimalLocale locale;
    if (locale.name().empty()) GTEST_SKIP() << locale.why_not();
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    EXPECT_EQ(as_positive_finite(Json("2.5"), "dpi"), 2.5);
    EXPECT_EQ(as_positive_finite(Json("0.5"), "dpi"), 0.5);
    EXPECT_EQ(as_positive_finite(Json(" 1.25e2 "), "dpi"), 125.0);
    EXPECT_EQ(as_positive_finite(Json(".75"), "dpi"), 0.75);
    // The locale's own separator is not a number here either.
    EXPECT_THROW(as_positive_finite(Json("2,5"), "dpi"), ValueError);
    // Messages print numbers with a point whatever the locale.
    try {
        as_positive_finite(Json("-2.5"), "dpi");
        FAIL() << "no error";
    } catch (const ValueError& error) {
        EXPECT_EQ(error.message(), "dpi must be > 0, got -2.5");
    }
}

}  // namespace
}  // namespace kelvara::core
