#include "kelvara/core/config/loader/numbers.hpp"

#include <gtest/gtest.h>

#include "kelvara/core/config/config_test_support.hpp"
#include "kelvara/core/errors.hpp"

namespace {

using kelvara_test::message_of;
using kelvara_test::TableFiles;
using namespace kelvara::core::config;
using namespace kelvara::core::config::loader;

CellPool pool() { return {{"c_1", {1}}, {"c_2", {2}}, {"c_3", {3}}, {"c_3456", {3, 4, 5, 6}}}; }

TEST(NumbersTable, AbsentReferenceGivesBlankCellsAndNoDigits) {
    TableFiles files;
    EXPECT_EQ(load_numbers_table(files.root(), std::nullopt, pool()), NumbersTable{});
    EXPECT_EQ(load_numbers_table(files.root(), std::string(), pool()), NumbersTable{});
}

TEST(NumbersTable, FullTable) {
    TableFiles files;
    files.write("n.json", R"({"schema": "n", "number_sign": "c_3456",
      "digits": {"1": "c_1", "2": {"dots": [1, 2], "brf": "2"}, "0": []},
      "punctuation": {"decimal_point": "c_2"}, "decimal_point": "c_3", "thousands_sep": "c_3"})");
    const auto table = load_numbers_table(files.root(), std::string("n.json"), pool());
    EXPECT_EQ(table.number_sign, (CellMask{3, 4, 5, 6}));
    EXPECT_EQ(table.digits.keys(), (std::vector<std::string>{"1", "2", "0"}));
    EXPECT_EQ(*table.digits.find("2"), (CellMask{1, 2}));
    EXPECT_EQ(*table.digits.find("0"), CellMask{});
    EXPECT_EQ(table.decimal_point, CellMask{2});  // the grouped place wins
    EXPECT_EQ(table.thousands_sep, CellMask{3});  // top-level fallback
}

TEST(NumbersTable, NullInTheGroupShadowsTopLevel) {
    TableFiles files;
    files.write("n.json", R"({"punctuation": {"decimal_point": null}, "decimal_point": "c_2"})");
    const auto table = load_numbers_table(files.root(), std::string("n.json"), pool());
    EXPECT_EQ(table.decimal_point, CellMask{});
    EXPECT_TRUE(table.digits.empty());
}

struct DigitsCase {
    std::string digits;
    std::string kind;
};

class NumbersDigitsKind : public ::testing::TestWithParam<DigitsCase> {};

TEST_P(NumbersDigitsKind, NonObjectDigitsAreRefused) {
    TableFiles files;
    files.write("resources/numbers.json", R"({"digits": )" + GetParam().digits + "}");
    EXPECT_EQ(message_of([&] {
                  load_numbers_table(files.root(), std::string("resources/numbers.json"), pool());
              }),
              "'digits' must be an object mapping each digit to a cell, got " + GetParam().kind +
                  " (in resources/numbers.json)");
}

INSTANTIATE_TEST_SUITE_P(Kinds, NumbersDigitsKind,
                         ::testing::Values(DigitsCase{"[1, 2]", "list"}, DigitsCase{"\"x\"", "str"},
                                           DigitsCase{"3", "int"}, DigitsCase{"3.5", "float"},
                                           DigitsCase{"true", "bool"},
                                           DigitsCase{"null", "NoneType"}));

TEST(NumbersTable, MultiCellValuesFail) {
    TableFiles files;
    files.write("d.json", R"({"digits": {"1": ["c_1", "c_2"]}})");
    EXPECT_EQ(message_of([&] { load_numbers_table(files.root(), std::string("d.json"), pool()); }),
              "entry '1' resolved to 2 cells, but this is a single-cell table \u2014 each entry "
              "must be one cell or empty. (A multi-cell entry was silently dropped before, leaving "
              "the slot missing.)");
    files.write("s.json", R"({"number_sign": ["c_1", "c_2"]})");
    EXPECT_EQ(message_of([&] { load_numbers_table(files.root(), std::string("s.json"), pool()); }),
              "single-cell config value resolved to 2 cells: ['c_1', 'c_2'] \u2014 a multi-cell "
              "value here was silently dropped before.");
}

TEST(NumbersTable, TwoLoadsGiveEqualSeparateTables) {
    TableFiles files;
    files.write("n.json", R"({"digits": {"1": "c_1"}})");
    auto first = load_numbers_table(files.root(), std::string("n.json"), pool());
    const auto second = load_numbers_table(files.root(), std::string("n.json"), pool());
    EXPECT_EQ(first, second);
    first.digits.insert_or_assign("2", CellMask{2});
    EXPECT_FALSE(first == second);
}

}  // namespace
