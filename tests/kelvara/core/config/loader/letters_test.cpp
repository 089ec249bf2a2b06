#include "kelvara/core/config/loader/letters.hpp"

#include <gtest/gtest.h>

#include "kelvara/core/config/config_test_support.hpp"
#include "kelvara/core/errors.hpp"

namespace {

using kelvara_test::config_error;
using kelvara_test::TableFiles;
using namespace kelvara::core::config;
using namespace kelvara::core::config::loader;

CellPool pool() { return {{"c_1", {1}}, {"c_12", {1, 2}}}; }

struct LetterCase {
    std::string name;
    std::string file;  // empty: no reference
    std::vector<std::string> lower;
    std::vector<std::string> upper;
};

class LettersTable : public ::testing::TestWithParam<LetterCase> {};

TEST_P(LettersTable, GroupsAreReadWhenTheyAreObjects) {
    TableFiles files;
    TableRef ref;
    if (!GetParam().file.empty()) {
        files.write("letters.json", GetParam().file);
        ref = "letters.json";
    }
    const auto table = load_letters_table(files.root(), ref, pool());
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"lower", "upper"}));
    EXPECT_EQ(table.find("lower")->keys(), GetParam().lower);
    EXPECT_EQ(table.find("upper")->keys(), GetParam().upper);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LettersTable,
    ::testing::Values(
        LetterCase{"NoReference", "", {}, {}},
        LetterCase{"NoLetters", R"({"schema": "x"})", {}, {}},
        LetterCase{"LettersArray", R"({"letters": []})", {}, {}},
        LetterCase{"OnlyLower", R"({"letters": {"lower": {"a": "c_1", "_note": "x"}}})", {"a"}, {}},
        LetterCase{
            "Both",
            R"({"letters": {"lower": {"a": [1], "b": {"dots": [1, 2]}, "z": 5}, "upper": {"A": ["c_1"], "B": []}}})",
            {"a", "b"},
            {"A", "B"}}),
    [](const auto& info) { return info.param.name; });

TEST(LettersTable, CellsAreTheLettersOwnBody) {
    TableFiles files;
    files.write("l.json",
                R"({"letters": {"lower": {"a": "c_1", "b": ["c_12"]}, "upper": {"B": []}}})");
    const auto table = load_letters_table(files.root(), std::string("l.json"), pool());
    EXPECT_EQ(*table.find("lower")->find("a"), CellMask{1});
    EXPECT_EQ(*table.find("lower")->find("b"), (CellMask{1, 2}));
    EXPECT_EQ(*table.find("upper")->find("B"), CellMask{});
}

TEST(LettersTable, MultiCellLetterFailsNamingTheEntry) {
    TableFiles files;
    files.write("l.json", R"({"letters": {"lower": {"a": ["c_1", "c_12"]}}})");
    EXPECT_EQ(
        config_error([&] { load_letters_table(files.root(), std::string("l.json"), pool()); }),
        "entry 'a' resolved to 2 cells, but this is a single-cell table \u2014 each "
        "entry must be one cell or empty. (A multi-cell entry was silently dropped "
        "before, leaving the slot missing.)");
}

TEST(LettersTable, MissingFileNamesTheFullPath) {
    TableFiles files;
    EXPECT_EQ(
        config_error([&] { load_letters_table(files.root(), std::string("none.json"), pool()); }),
        files.path("none.json").string() + ": file not found");
}

}  // namespace
