#include "kelvara/core/dots.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::core {
namespace {

// ---- one dot ------------------------------------------------------------------

TEST(IsDot, OneToEightWhateverTheIntegerType) {
    EXPECT_FALSE(is_dot(0));
    EXPECT_TRUE(is_dot(1));
    EXPECT_TRUE(is_dot(8));
    EXPECT_FALSE(is_dot(9));
    EXPECT_FALSE(is_dot(-1));
    // Values a narrowing cast would wrap onto a dot: 257 is 1 as a byte,
    // 2^32 + 1 is 1 as a 32-bit integer.
    EXPECT_FALSE(is_dot(std::int64_t{4294967297}));
    EXPECT_FALSE(is_dot(std::uint64_t{257}));
    EXPECT_FALSE(is_dot(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_TRUE(is_dot(std::uint8_t{8}));
    static_assert(is_dot(5) && !is_dot(std::int8_t{-7}));
}

// ---- dot lists ------------------------------------------------------------------

struct ListCase {
    const char* what;
    std::vector<std::int64_t> dots;
    std::uint8_t mask;
    std::optional<std::size_t> out_of_range;
    std::optional<std::size_t> repeated;
    std::optional<std::size_t> first_fault;
};

class DotList : public ::testing::TestWithParam<ListCase> {};

TEST_P(DotList, LocatesBothKindsOfFault) {
    const auto& c = GetParam();
    const DotCheck check = check_dots(c.dots);
    EXPECT_EQ(check.mask, c.mask) << c.what;
    EXPECT_EQ(check.first_out_of_range, c.out_of_range) << c.what;
    EXPECT_EQ(check.first_repeated, c.repeated) << c.what;
    EXPECT_EQ(check.first_fault(), c.first_fault) << c.what;
    EXPECT_EQ(check.ok(), !c.first_fault) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DotList,
    ::testing::Values(
        ListCase{"empty cell", {}, 0, std::nullopt, std::nullopt, std::nullopt},
        ListCase{
            "letter d, any order", {4, 1, 5}, 0b11001, std::nullopt, std::nullopt, std::nullopt},
        ListCase{
            "all eight", {1, 2, 3, 4, 5, 6, 7, 8}, 0xFF, std::nullopt, std::nullopt, std::nullopt},
        ListCase{"nine", {1, 9}, 0b1, 1, std::nullopt, 1},
        ListCase{"zero first", {0, 2}, 0b10, 0, std::nullopt, 0},
        ListCase{"repeat", {1, 2, 1}, 0b11, std::nullopt, 2, 2},
        ListCase{"repeat before range", {2, 2, 9}, 0b10, 2, 1, 1},
        ListCase{"range before repeat", {9, 2, 2}, 0b10, 0, 2, 0},
        ListCase{"out-of-range repeated is no repeat", {9, 9}, 0, 0, std::nullopt, 0}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (ch == ' ' || ch == '-' || ch == ',') ch = '_';
        return name;
    });

// ---- dot strings ----------------------------------------------------------------

struct StringCase {
    const char* text;
    std::optional<std::uint8_t> mask;
};

class DotString : public ::testing::TestWithParam<StringCase> {};

TEST_P(DotString, ParsesDigitsOneToEightOnce) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_dot_string(c.text), c.mask) << c.text;
    if (c.mask) {
        // Written back in ascending order, and that form reads back the same.
        EXPECT_EQ(parse_dot_string(dot_string(*c.mask)), c.mask) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DotString,
    ::testing::Values(StringCase{"", 0}, StringCase{"1", 0b1}, StringCase{"1245", 0b11011},
                      StringCase{"5421", 0b11011}, StringCase{"12345678", 0xFF},
                      StringCase{"0", std::nullopt}, StringCase{"9", std::nullopt},
                      StringCase{"121", std::nullopt}, StringCase{"1 2", std::nullopt},
                      StringCase{"-1", std::nullopt}, StringCase{"\xE2\x91\xA0", std::nullopt}));

TEST(DotString, WritesAscendingDigits) {
    EXPECT_EQ(dot_string(0), "");
    EXPECT_EQ(dot_string(0b11011), "1245");
    EXPECT_EQ(dot_string(0xFF), "12345678");
    EXPECT_EQ(dot_string(dot_bit(8) | dot_bit(3)), "38");
}

}  // namespace
}  // namespace kelvara::core
