#include "kelvara/core/config/loader/math.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelvara/core/config/config_test_support.hpp"
#include "kelvara/core/errors.hpp"

namespace {

using kelvara::core::Json;
using kelvara_test::message_of;
using kelvara_test::TableFiles;
using namespace kelvara::core::config;
using namespace kelvara::core::config::loader;

CellPool pool() {
    return {{"c_1", {1}},
            {"c_4", {4}},
            {"c_235", {2, 3, 5}},
            {"c_2356", {2, 3, 5, 6}},
            {"c_34", {3, 4}}};
}

TEST(MathTables, AbsentOrEmptyEntryGivesElevenEmptyMembers) {
    TableFiles files;
    EXPECT_EQ(load_math_table(files.root(), Json::object(), pool()), MathTables{});
    EXPECT_EQ(load_math_table(files.root(), Json("math.json"), pool()), MathTables{});
    EXPECT_EQ(load_math_table(files.root(), Json::parse(R"({"symbols": ""})"), pool()),
              MathTables{});
}

TEST(MathTables, SymbolsResolveByCharacterWithFlags) {
    TableFiles files;
    files.write("sym.json", R"({"schema": "s", "symbols": {
      "_note": "x",
      "equals": {"cells": ["c_2356"], "role": "rel", "space_before": true, "space_after": true},
      "ne": {"cells": ["c_4", "equals"], "role": "rel", "indicator": "negation"},
      "plus": {"cells": ["c_235"], "role": "op", "script_prefix": "yes"},
      "U+002B": {"cells": ["c_34"], "role": "op", "script_prefix": true},
      "U+29F5": {"dots": [1, 2], "role": "", "accent_mark": "bar"},
      "sum": {"role": "big_op"}
    }})");
    const auto math =
        load_math_table(files.root(), Json::parse(R"({"symbols": "sym.json"})"), pool());
    EXPECT_EQ(*math.symbols.find("="), (Cells{{2, 3, 5, 6}}));
    EXPECT_EQ(*math.symbols.find("≠"), (Cells{{4}, {2, 3, 5, 6}}));
    // "plus" and "U+002B" stand for one character: the later entry wins
    EXPECT_EQ(*math.symbols.find("+"), (Cells{{3, 4}}));
    EXPECT_EQ(*math.symbols.find("\u29F5"), (Cells{{1, 2}}));
    EXPECT_EQ(math.symbols.find("∑"), nullptr);  // role without cells
    EXPECT_EQ(*math.symbol_roles.find("∑"), "big_op");
    EXPECT_EQ(*math.symbol_roles.find("\u29F5"), "");
    EXPECT_EQ(*math.symbol_spacing.find("="), (SpacePair{true, true}));
    EXPECT_EQ(math.symbol_spacing.find("≠"), nullptr);
    EXPECT_EQ(*math.symbol_accent_mark.find("\u29F5"), "bar");
    EXPECT_EQ(*math.symbol_indicator.find("≠"), "negation");
    EXPECT_EQ(*math.symbol_script_prefix.find("+"), true);
    EXPECT_EQ(math.symbol_script_prefix.size(), 1u);
    EXPECT_TRUE(math.functions.empty());
    EXPECT_TRUE(math.structures.empty());
    EXPECT_TRUE(math.digits_lower.empty());
}

TEST(MathTables, FunctionsStructuresAndLowerDigits) {
    TableFiles files;
    files.write("fn.json", R"({"functions": {
      "sin": ["c_1", "c_4"], "arcsin": {"cells": ["c_1", "sin"], "script_prefix": true},
      "lim": {"cells": ["c_34"], "big_op": true}, "log": {"big_op": 1}}})");
    files.write("st.json", R"({"structures": {
      "fraction": {"bar": "c_34", "open": {"cells": ["c_1"]}, "_note": "x"},
      "letter_prefix": {"latin_lower": ["c_4"]},
      "sqrt": {"parts": ["open", "close"]},
      "frac_all": ["fraction.open", "fraction.bar"]}})");
    files.write("dl.json", R"({"digits_lower": {"1": ["c_1"], "2": [], "3": {"dots": [3]}}})");
    const auto math = load_math_table(
        files.root(),
        Json::parse(
            R"({"functions": "fn.json", "structures": "st.json", "digits_lower": "dl.json"})"),
        pool());
    EXPECT_EQ(*math.functions.find("arcsin"), (Cells{{1}, {1}, {4}}));
    EXPECT_EQ(math.functions.find("log"), nullptr);
    EXPECT_EQ(math.function_big_op.keys(), std::vector<std::string>{"lim"});
    EXPECT_EQ(math.function_script_prefix.keys(), std::vector<std::string>{"arcsin"});
    EXPECT_EQ(math.structures.keys(),
              (std::vector<std::string>{"fraction.bar", "fraction.open",
                                        "letter_prefix.latin_lower", "frac_all"}));
    EXPECT_EQ(*math.structures.find("frac_all"), (Cells{{1}, {3, 4}}));
    EXPECT_EQ(math.digits_lower.keys(), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(*math.digits_lower.find("3"), CellMask{3});
}

TEST(MathTables, NonObjectSectionIsEmpty) {
    TableFiles files;
    files.write("sym.json", R"({"symbols": ["plus"]})");
    const auto math =
        load_math_table(files.root(), Json::parse(R"({"symbols": "sym.json"})"), pool());
    EXPECT_TRUE(math.symbols.empty());
}

struct MathError {
    std::string name;
    std::string symbols;  // the symbols file
    std::string message;  // after "sym.json: "
};

class MathSymbolErrors : public ::testing::TestWithParam<MathError> {};

TEST_P(MathSymbolErrors, MessageBeginsWithTheReference) {
    TableFiles files;
    files.write("sym.json", GetParam().symbols);
    EXPECT_EQ(message_of([&] {
                  load_math_table(files.root(), Json::parse(R"({"symbols": "sym.json"})"), pool());
              }),
              "sym.json: " + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MathSymbolErrors,
    ::testing::Values(
        MathError{"MultiCharEntity", R"({"symbols": {"fjlig": ["c_1"]}})",
                  "entity 'fjlig' expands to multi-character string 'fj'; symbols.json keys must "
                  "resolve to a single Unicode character"},
        MathError{"Surrogate", R"({"symbols": {"U+D800": ["c_1"]}})",
                  "codepoint literal 'U+D800' is not a valid Unicode scalar value"},
        MathError{"Cycle", R"({"symbols": {"plus": ["minus"], "minus": ["plus"]}})",
                  "composition cycle at '+' (chain: + -> \u2212 -> +)"},
        MathError{
            "CellsNotList", R"({"symbols": {"plus": {"cells": "c_1", "role": "op"}}})",
            "entry '+' has a non-list 'cells' value 'c_1'; wrap a single ref in a list, e.g. "
            "[\"c_235\"]. (A bare string was silently dropped before, leaving a symbol with a "
            "role but no braille.)"}),
    [](const auto& info) { return info.param.name; });

TEST(MathTables, EmptyPoolTurnsReferencesIntoEntityNames) {
    TableFiles files;
    files.write("sym.json", R"({"symbols": {"plus": ["c_235"]}})");
    const std::string message = message_of([&] {
        load_math_table(files.root(), Json::parse(R"({"symbols": "sym.json"})"), CellPool{});
    });
    EXPECT_EQ(message.rfind("sym.json: unknown HTML5 entity 'c_235' in symbols table; see ", 0), 0u)
        << message;
    files.write("dots.json", R"({"symbols": {"plus": {"dots": [2, 3, 5]}}})");
    const auto math =
        load_math_table(files.root(), Json::parse(R"({"symbols": "dots.json"})"), CellPool{});
    EXPECT_EQ(*math.symbols.find("+"), (Cells{{2, 3, 5}}));
}

TEST(MathTables, MultiCellLowerDigitFails) {
    TableFiles files;
    files.write("dl.json", R"({"digits_lower": {"1": ["c_1", "c_4"]}})");
    EXPECT_EQ(message_of([&] {
                  load_math_table(files.root(), Json::parse(R"({"digits_lower": "dl.json"})"),
                                  pool());
              }),
              "dl.json: digits_lower entry '1' resolved to 2 cells; each lower digit must be "
              "exactly one cell. (A multi-cell entry was silently dropped before, leaving the "
              "digit missing from the braille.)");
}

TEST(MathTables, MissingFileIsReportedBeforeEntryErrors) {
    TableFiles files;
    files.write("sym.json", R"({"symbols": {"plus": ["nosuchentity"]}})");
    EXPECT_EQ(message_of([&] {
                  load_math_table(
                      files.root(),
                      Json::parse(R"({"symbols": "sym.json", "digits_lower": "none.json"})"),
                      pool());
              }),
              files.path("none.json").string() + ": file not found");
}

}  // namespace
