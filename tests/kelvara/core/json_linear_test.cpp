#include "kelvara/core/json_linear.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using kelvara::core::Json;
using kelvara::core::JsonTooDeep;
using kelvara::core::parse_json_linear;

// What nlohmann's own reader makes of the text: the value, or the text of the
// exception it throws.
std::string through_nlohmann(const std::string& text) {
    try {
        return Json::parse(text).dump();
    } catch (const nlohmann::json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

std::string through_linear(const std::string& text) {
    try {
        return parse_json_linear(text, 64).dump();
    } catch (const nlohmann::json::exception& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(JsonLinear, GivesNlohmannsValueOrItsVeryError) {
    for (const std::string text : {"{}",
                                   "[]",
                                   "null",
                                   "1",
                                   "-2.5e3",
                                   "\"x\"",
                                   R"({"b":1,"a":[true,null,{"c":"d"}]})",
                                   R"({"a":1,"b":2,"a":3})",
                                   R"({"k":{"x":1},"k":{"y":2}})",
                                   "[1,2,",
                                   "{\"a\" 1}",
                                   "",
                                   "  ",
                                   "[1] x",
                                   "1e400",
                                   "-1e400",
                                   "\"\\ud800\"",
                                   "\xEF\xBB\xBF{}",
                                   "18446744073709551616",
                                   "[\"\xff\"]",
                                   R"({"a":[1,{"b":[]}],"c":{}})"}) {
        EXPECT_EQ(through_linear(text), through_nlohmann(text)) << text;
    }
}

TEST(JsonLinear, RepeatedKeysKeepTheirFirstPlaceInLargeObjects) {
    std::string text = "{";
    for (int i = 0; i < 40; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k3\":\"last\",\"k39\":0}";
    EXPECT_EQ(parse_json_linear(text, 8).dump(), Json::parse(text).dump());
}

TEST(JsonLinear, RefusesNestingBeyondTheLimitAndKeepsItsEdge) {
    const auto nested = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']');
    };
    EXPECT_NO_THROW(parse_json_linear(nested(5), 5));
    EXPECT_THROW(parse_json_linear(nested(6), 5), JsonTooDeep);
    EXPECT_THROW(parse_json_linear(nested(200000), 512), JsonTooDeep);
}

TEST(JsonLinear, OneObjectOfManyMembersReadsInLinearTime) {
    // nlohmann's ordered reader needs about n*n/2 key comparisons here
    // (minutes); the linear reader a fraction of a second, sanitizers included.
    constexpr int members = 400000;
    std::string text = "{";
    for (int i = 0; i < members; ++i) {
        if (i != 0) text += ',';
        text += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += '}';
    const auto start = std::chrono::steady_clock::now();
    const Json value = parse_json_linear(text, 4);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(value.size(), static_cast<std::size_t>(members));
    EXPECT_EQ(value.at("m123456"), 123456);
    EXPECT_LT(seconds, 30.0);
}

}  // namespace
