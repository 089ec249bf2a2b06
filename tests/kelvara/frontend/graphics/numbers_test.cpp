#include "kelvara/frontend/graphics/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace g = kelvara::frontend::graphics;
using Json = kelvara::core::Json;

TEST(AsFinite, ReadsNumbersAndNumericTextElseFallsBack) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json value;
        double expected;
    };
    const std::vector<Case> cases = {
        {Json(true), 5.0},       {Json("12.5"), 12.5},      {Json(" 7 "), 7.0},
        {Json("inf"), 5.0},      {Json(std::nan("")), 5.0}, {Json(), 5.0},
        {Json::array({1}), 5.0}, {Json(-40), -40.0},        {Json(0), 0.0},
        {Json(inf), 5.0},        {Json("1e400"), 5.0},      {Json("nope"), 5.0},
        {Json("1_000"), 1000.0}, {Json(".5"), 0.5},         {Json("-3."), -3.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(g::as_finite(c.value, 5.0), c.expected) << c.value.dump();
    }
    EXPECT_FALSE(g::as_finite(Json("x")).has_value());
}

TEST(ReadNumeral, OverflowsToInfinityAndUnderflowsToZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<std::string, double>> cases = {
        {"1e400", inf},       {"-1e400", -inf},       {"1.5e308", 1.5e308}, {"1e-400", 0.0},
        {"0.0001e-400", 0.0}, {"123456789e301", inf}, {"2.5", 2.5},         {"-0", -0.0},
    };
    for (const auto& [text, value] : cases) {
        const auto read = g::read_numeral(text);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_EQ(*read, value) << text;
    }
    EXPECT_TRUE(std::signbit(*g::read_numeral("-1e-400")));
    EXPECT_FALSE(g::read_numeral("1,5").has_value());
}

TEST(FmtNumber, WritesCompactText) {
    const std::vector<std::pair<double, std::string>> cases = {
        {3.0, "3"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.3"},
        {1e-13, "0"},
        {-1e-13, "0"},
        {0.00005, "5e-05"},
        {123456.789, "123456.789"},
        {1e16, "10000000000000000"},
        {-0.0, "0"},
        {23.6, "23.6"},
        {106.66666666666667, "106.666666666667"},
        {5e-13, "0"},
        {1.5e-12, "2e-12"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(g::fmt_number(value), text) << value;
}

TEST(GeneralFormat, UsesSixSignificantDigits) {
    EXPECT_EQ(g::general_format(0), "0");
    EXPECT_EQ(g::general_format(10000), "10000");
    EXPECT_EQ(g::general_format(-1e308), "-1e+308");
    EXPECT_EQ(g::general_format(1e-308), "1e-308");
    EXPECT_EQ(g::general_format(9999.5), "9999.5");
    EXPECT_EQ(g::general_format(1e6), "1e+06");
}

TEST(NonFinitePaths, NamesEveryBadValueByPath) {
    const double inf = std::numeric_limits<double>::infinity();
    Json nested = Json::object();
    nested["data"] = Json::array({1, 2, 3, Json::object({{"value", inf}})});
    EXPECT_EQ(g::non_finite_paths(nested), std::vector<std::string>{"data[3].value=inf"});
    EXPECT_EQ(g::non_finite_paths(Json(std::nan(""))), std::vector<std::string>{"<value>=nan"});

    Json eleven = Json::object();
    eleven["data"] = Json::array();
    for (int i = 0; i <= 10; ++i) eleven["data"].push_back(inf);
    EXPECT_EQ(g::non_finite_paths(eleven),
              (std::vector<std::string>{"data[0]=inf", "data[10]=inf", "data[1]=inf", "data[2]=inf",
                                        "data[3]=inf"}));

    EXPECT_TRUE(g::non_finite_paths(Json::array({true, 5, "inf", Json()})).empty());
    EXPECT_EQ(g::non_finite_paths(Json::array({-inf})), std::vector<std::string>{"[0]=-inf"});
}

TEST(NonFinitePaths, WalksDeepNestingWithoutRecursion) {
    Json deep = Json::array();
    for (int i = 0; i < 10000; ++i) deep = Json::array({std::move(deep)});
    EXPECT_TRUE(g::non_finite_paths(deep).empty());
}

TEST(Truthy, FollowsEmptinessAndZero) {
    EXPECT_FALSE(g::truthy(Json()));
    EXPECT_FALSE(g::truthy(Json(0)));
    EXPECT_FALSE(g::truthy(Json(0.0)));
    EXPECT_FALSE(g::truthy(Json("")));
    EXPECT_FALSE(g::truthy(Json::array()));
    EXPECT_FALSE(g::truthy(Json::object()));
    EXPECT_TRUE(g::truthy(Json("false")));
    EXPECT_TRUE(g::truthy(Json(2024)));
}

}  // namespace
