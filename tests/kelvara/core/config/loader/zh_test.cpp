#include "kelvara/core/config/loader/zh.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelvara/core/config/config_test_support.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"

namespace {

using kelvara::core::ConfigurationError;
using kelvara::core::Json;
using kelvara_test::message_of;
using kelvara_test::TableFiles;
using namespace kelvara::core::config;
using namespace kelvara::core::config::loader;

CellPool pool() { return {{"c_1", {1}}, {"c_145", {1, 4, 5}}, {"c_2345", {2, 3, 4, 5}}}; }

// --- exceptions resource: whole files ---------------------------------------------

TEST(ZhExceptions, AbsentOrEmptyReferenceGivesNoRecord) {
    TableFiles files;
    EXPECT_EQ(load_zh_exceptions(files.root(), std::nullopt, pool()), nullptr);
    EXPECT_EQ(load_zh_exceptions(files.root(), std::string(), pool()), nullptr);
}

TEST(ZhExceptions, MissingFileHasItsOwnMessage) {
    TableFiles files;
    EXPECT_EQ(
        message_of([&] { load_zh_exceptions(files.root(), std::string("ncb/none.json"), pool()); }),
        "NCB exceptions resource not found: " + files.path("ncb/none.json").string());
}

TEST(ZhExceptions, EmptyObjectGivesRecordWithThreeAbsentSections) {
    TableFiles files;
    files.write("ex.json", "{}");
    const auto record = load_zh_exceptions(files.root(), std::string("ex.json"), pool());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(*record, NcbExceptions{});
}

TEST(ZhExceptions, TopLevelArrayIsRefusedByTheReader) {
    TableFiles files;
    files.write("ex.json", "[]");
    EXPECT_EQ(message_of([&] { load_zh_exceptions(files.root(), std::string("ex.json"), pool()); }),
              files.path("ex.json").string() + ": top level must be a JSON object, got list");
}

TEST(ZhExceptions, FullFileLoadsEveryRecord) {
    TableFiles files;
    files.write("ex.json", R"({
      "_note": "test",
      "tone_omission": {
        "by_initial": {"zh": {"omit_tone": "4", "keep_syllables": ["zhi4"]}, "_note": {}},
        "zero_initial": {"default_omit_tone": "4"},
        "boundary_rule": {"enabled": false}
      },
      "char_overrides": {"entries": [
        {"surface": "他", "_id": "ta", "_pinyin": " ta1 ",
         "shorthand": {"cells": ["c_2345"], "boundary_exception": 1, "boundary_spelling": ["c_2345", "c_1"]}},
        {"surface": "一", "keep_tone": "yes"},
        {"surface": "了", "keep_tone": 0, "shorthand": {"cells": []}}
      ]},
      "word_overrides": {"entries": [
        {"surface": "东西", "keep_tone_per_char": [1, null]}
      ]}
    })");
    const auto record = load_zh_exceptions(files.root(), std::string("ex.json"), pool());
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->tone_omission);
    EXPECT_FALSE(record->tone_omission->boundary_rule_enabled);
    EXPECT_EQ((*record->tone_omission->by_initial)["zh"]["omit_tone"], "4");
    EXPECT_TRUE(record->tone_omission->by_initial->contains("_note"));
    EXPECT_EQ(*record->tone_omission->zero_initial, Json::parse(R"({"default_omit_tone": "4"})"));

    ASSERT_TRUE(record->char_overrides);
    const auto& chars = *record->char_overrides;
    EXPECT_EQ(*chars.shorthand_cells_for("他"), (Cells{{2, 3, 4, 5}}));
    EXPECT_EQ(*chars.shorthand_cells_for("他", true), (Cells{{2, 3, 4, 5}, {1}}));
    EXPECT_EQ(*chars.declared_pinyin("他"), " ta1 ");  // kept as written
    EXPECT_TRUE(chars.should_force_keep_tone("一"));
    EXPECT_EQ(chars.shorthand_cells_for("一"), nullptr);
    EXPECT_FALSE(chars.should_force_keep_tone("了"));
    ASSERT_NE(chars.shorthand_cells_for("了"), nullptr);
    EXPECT_TRUE(chars.shorthand_cells_for("了")->empty());

    ASSERT_TRUE(record->word_overrides);
    EXPECT_TRUE(record->word_overrides->should_force_keep_tone("东西", 0));
    EXPECT_FALSE(record->word_overrides->should_force_keep_tone("东西", 1));
}

struct BoundaryCase {
    std::string rule;  // JSON of boundary_rule, or empty for none
    bool enabled;
};

class ZhBoundaryRule : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(ZhBoundaryRule, OnlyAnObjectWithFalsyEnabledTurnsItOff) {
    Json section = Json::parse(R"({"by_initial": {}, "zero_initial": {}})");
    if (!GetParam().rule.empty()) section["boundary_rule"] = Json::parse(GetParam().rule);
    const auto rule = load_zh_exceptions_tone_omission(&section, "ex.json");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->boundary_rule_enabled, GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZhBoundaryRule,
                         ::testing::Values(BoundaryCase{"", true}, BoundaryCase{"false", true},
                                           BoundaryCase{"\"off\"", true}, BoundaryCase{"{}", true},
                                           BoundaryCase{R"({"enabled": false})", false},
                                           BoundaryCase{R"({"enabled": 0})", false},
                                           BoundaryCase{R"({"enabled": "no"})", true}));

TEST(ZhExceptionSections, NullSectionIsAbsent) {
    const Json null_value;
    EXPECT_FALSE(load_zh_exceptions_tone_omission(&null_value, "p"));
    EXPECT_FALSE(load_zh_exceptions_tone_omission(nullptr, "p"));
    EXPECT_FALSE(load_zh_exceptions_char_overrides(&null_value, pool(), "p"));
    EXPECT_FALSE(load_zh_exceptions_word_overrides(&null_value, "p"));
}

// --- every refusal, with its exact message -----------------------------------------

struct ErrorCase {
    std::string name;
    std::string file;     // the exceptions file
    std::string message;  // after "<path>: "
};

class ZhExceptionErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ZhExceptionErrors, MessageNamesFileAndKey) {
    TableFiles files;
    const auto path = files.write("ex.json", GetParam().file);
    EXPECT_EQ(message_of([&] { load_zh_exceptions(files.root(), std::string("ex.json"), pool()); }),
              path.string() + ": " + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZhExceptionErrors,
    ::testing::Values(
        ErrorCase{"ToneNotObject", R"({"tone_omission": []})",
                  "'tone_omission' must be an object, got list"},
        ErrorCase{"ZeroInitialMissing", R"({"tone_omission": {"by_initial": {}}})",
                  "'tone_omission' missing required 'by_initial' / 'zero_initial' sub-objects"},
        ErrorCase{"ZeroInitialArray",
                  R"({"tone_omission": {"by_initial": {}, "zero_initial": []}})",
                  "'tone_omission' missing required 'by_initial' / 'zero_initial' sub-objects"},
        ErrorCase{"RuleNotObject",
                  R"({"tone_omission": {"by_initial": {"_note": "x"}, "zero_initial": {}}})",
                  "'tone_omission.by_initial.'_note'' must be an object (e.g. {\"omit_tone\": "
                  "...}), got str"},
        ErrorCase{"CharSectionNotObject", R"({"char_overrides": 3})",
                  "'char_overrides' must be an object, got int"},
        ErrorCase{"CharEntriesMissing", R"({"char_overrides": {}})",
                  "'char_overrides.entries' must be a list"},
        ErrorCase{"CharEntryNotObject",
                  R"({"char_overrides": {"entries": [{"surface": "a"}, "b"]}})",
                  "char_overrides entry 1 must be an object, got str: 'b'"},
        ErrorCase{"CharSurfaceMissingWithId", R"({"char_overrides": {"entries": [{"_id": "de"}]}})",
                  "char_overrides entry missing 'surface' (id 'de')"},
        ErrorCase{"CharSurfaceEmptyWithoutId",
                  R"({"char_overrides": {"entries": [{"surface": ""}]}})",
                  "char_overrides entry missing 'surface' (id '?')"},
        ErrorCase{
            "CharDuplicateBeforeShorthand",
            R"({"char_overrides": {"entries": [{"surface": "的"}, {"surface": "的", "shorthand": 5}]}})",
            "duplicate char_overrides for surface '的'"},
        ErrorCase{"ShorthandNotObject",
                  R"({"char_overrides": {"entries": [{"surface": "的", "shorthand": ["c_1"]}]}})",
                  "char_overrides['的'].shorthand must be an object"},
        ErrorCase{"ShorthandCellsMissing",
                  R"({"char_overrides": {"entries": [{"surface": "的", "shorthand": {}}]}})",
                  "char_overrides['的'].shorthand.cells required"},
        ErrorCase{
            "ShorthandCellsString",
            R"({"char_overrides": {"entries": [{"surface": "的", "shorthand": {"cells": "c_1"}}]}})",
            "char_overrides['的'].shorthand.cells must be a list of cell-pool refs, got str"},
        ErrorCase{
            "ShorthandCellsNonString",
            R"({"char_overrides": {"entries": [{"surface": "的", "shorthand": {"cells": [1]}}]}})",
            "char_overrides['的'].shorthand.cells contains non-string ref 1"},
        ErrorCase{
            "ShorthandUnknownCell",
            R"({"char_overrides": {"entries": [{"surface": "的", "shorthand": {"cells": ["c_9"]}}]}})",
            "char_overrides['的'].shorthand.cells references unknown cell 'c_9'"},
        ErrorCase{
            "BoundarySpellingUnknownCell",
            R"({"char_overrides": {"entries": [{"surface": "他", "shorthand": {"cells": [], "boundary_spelling": ["c_blank"]}}]}})",
            "char_overrides['他'].shorthand.boundary_spelling references unknown cell "
            "'c_blank'"},
        ErrorCase{"PinyinTwoTokens",
                  R"({"char_overrides": {"entries": [{"surface": "的", "_pinyin": "de0 di4"}]}})",
                  "char_overrides['的']._pinyin must be one pinyin syllable like 'de0', got "
                  "'de0 di4'"},
        ErrorCase{"PinyinEmpty",
                  R"({"char_overrides": {"entries": [{"surface": "的", "_pinyin": ""}]}})",
                  "char_overrides['的']._pinyin must be one pinyin syllable like 'de0', got ''"},
        ErrorCase{"PinyinBlanks",
                  R"({"char_overrides": {"entries": [{"surface": "的", "_pinyin": " \u3000"}]}})",
                  "char_overrides['的']._pinyin must be one pinyin syllable like 'de0', got "
                  "' \\u3000'"},
        ErrorCase{"PinyinNumber",
                  R"({"char_overrides": {"entries": [{"surface": "的", "_pinyin": 0}]}})",
                  "char_overrides['的']._pinyin must be one pinyin syllable like 'de0', got 0"},
        ErrorCase{"WordSectionNotObject", R"({"word_overrides": "x"})",
                  "'word_overrides' must be an object, got str"},
        ErrorCase{"WordEntriesNotList", R"({"word_overrides": {"entries": {}}})",
                  "'word_overrides.entries' must be a list"},
        ErrorCase{"WordEntryNotObject", R"({"word_overrides": {"entries": [null]}})",
                  "word_overrides entry 0 must be an object, got NoneType: None"},
        ErrorCase{"WordSurfaceMissing",
                  R"({"word_overrides": {"entries": [{"_id": 7, "keep_tone_per_char": []}]}})",
                  "word_overrides entry missing 'surface' (id 7)"},
        ErrorCase{"WordFlagsMissing", R"({"word_overrides": {"entries": [{"surface": "东西"}]}})",
                  "word_overrides['东西'].keep_tone_per_char must be a list, got NoneType"},
        ErrorCase{
            "WordFlagsLength",
            R"({"word_overrides": {"entries": [{"surface": "东西", "keep_tone_per_char": [true]}]}})",
            "word_overrides['东西'].keep_tone_per_char length 1 != surface length 2"},
        ErrorCase{
            "WordLengthBeforeDuplicate",
            R"({"word_overrides": {"entries": [{"surface": "东西", "keep_tone_per_char": [1, 0]}, {"surface": "东西", "keep_tone_per_char": [1]}]}})",
            "word_overrides['东西'].keep_tone_per_char length 1 != surface length 2"},
        ErrorCase{
            "WordDuplicate",
            R"({"word_overrides": {"entries": [{"surface": "东西", "keep_tone_per_char": [1, 0]}, {"surface": "东西", "keep_tone_per_char": [0, 0]}]}})",
            "duplicate word_overrides for surface '东西'"},
        // tone omission is read before the character overrides
        ErrorCase{"SectionOrder", R"({"char_overrides": 1, "tone_omission": 1})",
                  "'tone_omission' must be an object, got int"}),
    [](const auto& info) { return info.param.name; });

TEST(ZhExceptions, PinyinTokenWithBlanksAroundLoads) {
    const Json section = Json::parse(
        R"({"entries": [{"surface": "的", "_pinyin": "\tde0 "}, {"surface": "么", "_pinyin": null}]})");
    const auto chars = load_zh_exceptions_char_overrides(&section, pool(), "p");
    ASSERT_TRUE(chars);
    EXPECT_EQ(*chars->declared_pinyin("的"), "\tde0 ");
    EXPECT_EQ(chars->declared_pinyin("么"), nullptr);
}

// --- compound lexicon ----------------------------------------------------------------

TEST(ZhCompounds, NonEmptyStringsEnterTheSet) {
    TableFiles files;
    files.write("compounds.json", R"({"compounds": ["x轴", "", 5, "T恤", null, " "]})");
    EXPECT_EQ(load_compounds(files.root(), std::string("compounds.json")),
              (CompoundSet{"x轴", "T恤", " "}));
}

TEST(ZhCompounds, AbsentReferenceOrMemberGivesEmptySet) {
    TableFiles files;
    files.write("compounds.json", R"({"words": ["x轴"]})");
    EXPECT_TRUE(load_compounds(files.root(), std::nullopt).empty());
    EXPECT_TRUE(load_compounds(files.root(), std::string()).empty());
    EXPECT_TRUE(load_compounds(files.root(), std::string("compounds.json")).empty());
}

struct CompoundError {
    std::string name;
    std::string file;
    std::string suffix;
};

class ZhCompoundErrors : public ::testing::TestWithParam<CompoundError> {};

TEST_P(ZhCompoundErrors, MessageNamesFile) {
    TableFiles files;
    const auto path = files.write("c.json", GetParam().file);
    EXPECT_EQ(message_of([&] { load_compounds(files.root(), std::string("c.json")); }),
              path.string() + GetParam().suffix);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZhCompoundErrors,
    ::testing::Values(CompoundError{"Null", R"({"compounds": null})",
                                    ": 'compounds' must be a list of word strings, got NoneType"},
                      CompoundError{"Object", R"({"compounds": {}})",
                                    ": 'compounds' must be a list of word strings, got dict"},
                      CompoundError{"TopLevelArray", R"(["x轴"])",
                                    ": top level must be a JSON object, got list"}),
    [](const auto& info) { return info.param.name; });

TEST(ZhCompounds, MissingFileHasItsOwnMessage) {
    TableFiles files;
    EXPECT_EQ(message_of([&] { load_compounds(files.root(), std::string("nope.json")); }),
              "compounds resource not found: " + files.path("nope.json").string());
}

TEST(ZhCompounds, ReferenceLeavingTheBaseFolderIsRefused) {
    TableFiles files;
    files.write("inside/base/x.json", R"({"compounds": []})");
    files.write("inside/secret.json", R"({"compounds": ["leak"]})");
    const auto base = files.path("inside/base");
    EXPECT_THROW(load_compounds(base, std::string("../secret.json")), ConfigurationError);
    EXPECT_THROW(load_zh_exceptions(base, files.path("inside/secret.json").string(), pool()),
                 ConfigurationError);
}

}  // namespace
