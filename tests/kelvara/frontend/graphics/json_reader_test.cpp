#include "kelvara/frontend/graphics/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace g = kelvara::frontend::graphics;

std::string failure(const std::string& text) {
    try {
        g::read_graphic_json(text);
    } catch (const g::JsonSyntaxError& error) {
        return error.what();
    }
    return "(accepted)";
}

TEST(GraphicJson, ReadsTheNonStandardNumbers) {
    const auto value = g::read_graphic_json(R"([NaN, Infinity, -Infinity, 1e400, -1e400, 2.5])");
    EXPECT_TRUE(std::isnan(value[0].get<double>()));
    EXPECT_EQ(value[1].get<double>(), INFINITY);
    EXPECT_EQ(value[2].get<double>(), -INFINITY);
    EXPECT_EQ(value[3].get<double>(), INFINITY);
    EXPECT_EQ(value[4].get<double>(), -INFINITY);
    EXPECT_EQ(value[5].get<double>(), 2.5);
}

TEST(GraphicJson, KeepsIntegersExactAndTheLastRepeatedMember) {
    const auto value = g::read_graphic_json(R"({"a": 1, "b": 9007199254740993, "a": 3})");
    EXPECT_EQ(value.dump(), R"({"a":3,"b":9007199254740993})");
    EXPECT_TRUE(value["a"].is_number_integer());
    EXPECT_EQ(g::read_graphic_json(R"("\ud83d\ude00\u00e9")").get<std::string>(),
              "\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(GraphicJson, DescribesFaultsWithLineColumnAndChar) {
    EXPECT_EQ(failure("{"),
              "Expecting property name enclosed in double quotes: line 1 column 2 "
              "(char 1)");
    EXPECT_EQ(failure(""), "Expecting value: line 1 column 1 (char 0)");
    EXPECT_EQ(failure("[1,\n 2 x"), "Expecting ',' delimiter: line 2 column 4 (char 7)");
    EXPECT_EQ(failure("\xEF\xBB\xBF{}"), "Expecting value: line 1 column 1 (char 0)");
    EXPECT_EQ(failure("{} 1"), "Extra data: line 1 column 4 (char 3)");
    EXPECT_EQ(failure("\"\xC3\xA9\x01\""),
              "Invalid control character at: line 1 column 3 (char 2)");
}

TEST(GraphicJson, RefusesDeepNestingQuickly) {
    const std::string deep(100000, '[');
    EXPECT_NE(failure(deep).find("Nesting deeper than 512 levels"), std::string::npos);
    std::string ok;
    for (int i = 0; i < 512; ++i) ok += '[';
    for (int i = 0; i < 512; ++i) ok += ']';
    EXPECT_NO_THROW(g::read_graphic_json(ok));
}

}  // namespace
