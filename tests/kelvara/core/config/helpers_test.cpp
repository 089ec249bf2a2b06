// Metadata keys, JSON object files, dot notation, symbol keys and feature
// overrides.
#include "kelvara/core/config/helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kelvara/core/config/config_test_support.hpp"
#include "kelvara/core/config/html_entities.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/frontend/ja/loanwords.hpp"

namespace kelvara::core::config {
namespace {

namespace fs = std::filesystem;

using kelvara_test::config_error;

fs::path json_dir() { return kelvara_test::config_data_dir() / "loader" / "json"; }

// ---- metadata keys -------------------------------------------------------------

struct MetadataCase {
    const char* key;
    bool metadata;
};

class MetadataKeyTest : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(MetadataKeyTest, ClassifiesKey) {
    EXPECT_EQ(is_metadata_key(GetParam().key), GetParam().metadata) << GetParam().key;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MetadataKeyTest,
    ::testing::Values(MetadataCase{"_", false}, MetadataCase{"__", true},
                      MetadataCase{"_note", true}, MetadataCase{"_n1_section_", true},
                      MetadataCase{"name", true}, MetadataCase{"version", true},
                      MetadataCase{"cell", true}, MetadataCase{"reference", true},
                      MetadataCase{"status", true}, MetadataCase{"source", true},
                      MetadataCase{"schema", true}, MetadataCase{"Name", false},
                      MetadataCase{"names", false}, MetadataCase{"", false},
                      MetadataCase{"a_", false}));

// ---- reading JSON object files --------------------------------------------------

TEST(ReadJson, ReadsObjectKeepingFileOrderAndLastDuplicate) {
    EXPECT_EQ(read_json(json_dir() / "empty_object.json"), Json::object());
    const Json doc = read_json(json_dir() / "ordered_duplicate.json");
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(doc["z"], Json::array({3}));
    EXPECT_EQ(doc["m"].begin().key(), "y");
}

struct TopLevelCase {
    const char* file;
    const char* kind;
};

class ReadJsonTopLevelTest : public ::testing::TestWithParam<TopLevelCase> {};

TEST_P(ReadJsonTopLevelTest, RefusesNonObject) {
    const fs::path path = json_dir() / GetParam().file;
    EXPECT_EQ(config_error([&] { read_json(path); }),
              path.string() + ": top level must be a JSON object, got " + GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadJsonTopLevelTest,
                         ::testing::Values(TopLevelCase{"top_list.json", "list"},
                                           TopLevelCase{"top_str.json", "str"},
                                           TopLevelCase{"top_int.json", "int"},
                                           TopLevelCase{"top_float.json", "float"},
                                           TopLevelCase{"top_bool.json", "bool"},
                                           TopLevelCase{"top_null.json", "NoneType"}));

TEST(ReadJson, MissingFileIsNotFoundNeverUnreadable) {
    const fs::path path = json_dir() / "no_such_file.json";
    EXPECT_EQ(config_error([&] { read_json(path); }), path.string() + ": file not found");
}

TEST(ReadJson, FolderIsUnreadableWithSystemText) {
    const fs::path path = json_dir();
    EXPECT_EQ(config_error([&] { read_json(path); }),
              path.string() + ": unreadable (Is a directory)");
}

TEST(ReadJson, ByteOrderMarkIsInvalidJson) {
    const fs::path path = json_dir() / "bom.json";
    const std::string message = config_error([&] { read_json(path); });
    EXPECT_EQ(
        message.rfind(
            path.string() + ": invalid JSON (unexpected UTF-8 byte-order mark at line 1, column 1",
            0),
        0u)
        << message;
}

TEST(ReadJson, SyntaxErrorNamesLineAndColumn) {
    const fs::path path = json_dir() / "invalid.json";
    const std::string message = config_error([&] { read_json(path); });
    EXPECT_EQ(message.rfind(path.string() + ": invalid JSON (parse error at line 4, column 1:", 0),
              0u)
        << message;
    EXPECT_EQ(message.back(), ')');
}

TEST(ReadJson, BytesThatAreNotUtf8AreAConfigurationError) {
    const fs::path path = json_dir() / "latin1.json";
    EXPECT_EQ(config_error([&] { read_json(path); }),
              path.string() + ": invalid JSON (bytes that are not UTF-8 at line 1, column 11)");
}

// `levels` nested arrays under the member "x" of the top-level object.
std::string nested_document(std::size_t levels) {
    return "{\"x\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(ReadJson, DeepNestingIsRefusedBeforeAnythingCopiesIt) {
    const kelvara_test::TableFiles files;
    // The top-level object is level 1: 511 arrays below it reach level 512.
    EXPECT_EQ(read_json(files.write("ok.json", nested_document(511)))["x"].size(), 1u);
    const fs::path limit = files.write("limit.json", nested_document(512));
    EXPECT_EQ(
        config_error([&] { read_json(limit); }),
        limit.string() +
            ": JSON nests deeper than 512 levels; profile and table files are never this deep");
    // Far deeper: refused, not a stack overflow, also inside a load's read scope
    // (which keeps a copy of every parsed file).
    const fs::path deep = files.write("deep.json", nested_document(200000));
    JsonReadScope scope;
    EXPECT_EQ(
        config_error([&] { read_json(deep); }),
        deep.string() +
            ": JSON nests deeper than 512 levels; profile and table files are never this deep");
}

TEST(ReadJson, AResourceFileWithItsOwnDepthFailsAsAConfigurationError) {
    // A syntax error is the file's fault, never the program's.
    const fs::path invalid = json_dir() / "invalid.json";
    const std::string message = config_error([&] { read_json(invalid, 4); });
    EXPECT_EQ(
        message.rfind(invalid.string() + ": invalid JSON (parse error at line 4, column 1:", 0), 0u)
        << message;
    const kelvara_test::TableFiles files;
    EXPECT_EQ(read_json(files.write("ok.json", nested_document(3)), 4)["x"].size(), 1u);
    const fs::path deep = files.write("deep.json", nested_document(4));
    EXPECT_EQ(config_error([&] { read_json(deep, 4); }),
              deep.string() +
                  ": JSON nests deeper than 4 levels; profile and table files are never this deep");
    const fs::path list = files.write("list.json", "[1]");
    EXPECT_EQ(config_error([&] { read_json(list, 4); }),
              list.string() + ": top level must be a JSON object, got list");
    // A rule file of the Japanese divider, cut off mid-list, names its own
    // path and line.
    const fs::path loanwords =
        files.write("loanwords.json",
                    "{\"schema\": \"kelvara.ja.loanwords/1\",\n\"whole\": [\"タイムアウト\",\n");
    const std::string cut = config_error([&] { frontend::ja::LoanwordRules::read(loanwords); });
    EXPECT_EQ(cut.rfind(loanwords.string() + ": invalid JSON (parse error at line 3, column 1:", 0),
              0u)
        << cut;
}

TEST(ReadJson, NumberOutOfRangeIsInvalidJsonWithLineAndColumn) {
    const fs::path path = json_dir() / "number_overflow.json";
    EXPECT_EQ(
        config_error([&] { read_json(path); }),
        path.string() +
            ": invalid JSON (parse error at line 3, column 8: number overflow parsing '1e400')");
    // The same inside a load's read scope, and for an integer part too long
    // for any number type.
    const kelvara_test::TableFiles files;
    const fs::path huge = files.write("huge.json", "{\"n\": [1, -1" + std::string(400, '0') + "]}");
    JsonReadScope scope;
    const std::string message = config_error([&] { read_json(huge); });
    EXPECT_EQ(
        message.rfind(
            huge.string() + ": invalid JSON (parse error at line 1, column 11: number overflow", 0),
        0u)
        << message;
}

TEST(ReadJson, DepthIsCheckedWhileParsing) {
    // A file that is too deep and broken further on reports the depth: the
    // parse stops at the 513th level instead of reading to the end.
    const kelvara_test::TableFiles files;
    const fs::path deep =
        files.write("deep_broken.json", "{\"x\": " + std::string(600, '[') + "oops");
    EXPECT_EQ(
        config_error([&] { read_json(deep); }),
        deep.string() +
            ": JSON nests deeper than 512 levels; profile and table files are never this deep");
    // A deep top-level array is refused the same way.
    const fs::path array =
        files.write("deep_array.json", std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_EQ(
        config_error([&] { read_json(array); }),
        array.string() +
            ": JSON nests deeper than 512 levels; profile and table files are never this deep");
}

TEST(ReadJson, ScopeParsesEachFileOnceAndForgetsAtItsEnd) {
    const kelvara_test::TableFiles files;
    const fs::path file = files.write("t.json", "{\"v\": 1}");
    {
        JsonReadScope scope;
        EXPECT_EQ(read_json(file)["v"], 1);
        files.write("t.json", "{\"v\": 2}");
        EXPECT_EQ(read_json(file)["v"], 1);  // parsed once within the scope
    }
    EXPECT_EQ(read_json(file)["v"], 2);  // nothing survives the scope
}

// ---- dot notation ------------------------------------------------------------------

// Cells are stored as masks (bit n-1 for dot n): the written order of the
// dots does not matter.
TEST(ToDots, AnyWrittenOrderGivesTheCellsMask) {
    EXPECT_EQ(to_dots(Json::array()).mask(), 0u);
    EXPECT_EQ(to_dots(Json()).mask(), 0u);
    EXPECT_EQ(to_dots(Json::parse("[4, 1]")).mask(), 0b1001u);
    EXPECT_EQ(to_dots(Json::parse("[4, 1]")), to_dots(Json::parse("[1, 4]")));
    EXPECT_EQ(to_dots(Json::parse("[8, 7, 6, 5, 4, 3, 2, 1]")).mask(), 0xFFu);
    EXPECT_EQ(to_dots(Json::parse("[7]")).mask(), 0b0100'0000u);
}

struct DotsErrorCase {
    const char* value;
    const char* message;
};

class ToDotsErrorTest : public ::testing::TestWithParam<DotsErrorCase> {};

TEST_P(ToDotsErrorTest, RefusesWithMessage) {
    EXPECT_EQ(config_error([] { to_dots(Json::parse(GetParam().value)); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToDotsErrorTest,
    ::testing::Values(
        DotsErrorCase{"[1, 2, 9]", "braille dot 9 out of range (must be 1..8) in [1, 2, 9]"},
        DotsErrorCase{"[0]", "braille dot 0 out of range (must be 1..8) in [0]"},
        DotsErrorCase{"[9]", "braille dot 9 out of range (must be 1..8) in [9]"},
        DotsErrorCase{"[-1]", "braille dot -1 out of range (must be 1..8) in [-1]"},
        DotsErrorCase{"[1, 4, 1]", "braille dot 1 repeated in [1, 4, 1]"},
        DotsErrorCase{"[9, 9]", "braille dot 9 out of range (must be 1..8) in [9, 9]"},
        // Never converted: true is not dot 1, 1.7 is not dot 1, "3" is not dot 3.
        DotsErrorCase{"[true, 2]",
                      "braille dot True must be an integer (1..8), got bool in [True, 2]"},
        DotsErrorCase{"[1.7]", "braille dot 1.7 must be an integer (1..8), got float in [1.7]"},
        DotsErrorCase{"[1.0]", "braille dot 1.0 must be an integer (1..8), got float in [1.0]"},
        DotsErrorCase{"[\"3\"]", "braille dot '3' must be an integer (1..8), got str in ['3']"},
        DotsErrorCase{"[[1]]", "braille dot [1] must be an integer (1..8), got list in [[1]]"},
        DotsErrorCase{"\"12\"", "braille cell must be a list of dot numbers (1..8), got str '12'"},
        // Whichever fault comes first in the list is the one reported.
        DotsErrorCase{"[9, true]", "braille dot 9 out of range (must be 1..8) in [9, True]"},
        DotsErrorCase{"[true, 9]",
                      "braille dot True must be an integer (1..8), got bool in [True, 9]"},
        DotsErrorCase{"[2, 2, true]", "braille dot 2 repeated in [2, 2, True]"},
        DotsErrorCase{"[1, 9, 1]", "braille dot 9 out of range (must be 1..8) in [1, 9, 1]"},
        DotsErrorCase{"[1, 1, 9]", "braille dot 1 repeated in [1, 1, 9]"},
        DotsErrorCase{"[3, 0.5, 3]",
                      "braille dot 0.5 must be an integer (1..8), got float in [3, 0.5, 3]"},
        // Values far outside any integer type still read as out of range.
        DotsErrorCase{"[18446744073709551615]",
                      "braille dot 18446744073709551615 out of range (must be 1..8) in "
                      "[18446744073709551615]"},
        DotsErrorCase{"[-9223372036854775808]",
                      "braille dot -9223372036854775808 out of range (must be 1..8) in "
                      "[-9223372036854775808]"},
        DotsErrorCase{"[257]", "braille dot 257 out of range (must be 1..8) in [257]"}));

TEST(IsDotLike, NumbersAndBooleansOnly) {
    for (const char* text : {"1", "0", "-3", "1.5", "true", "false", "18446744073709551615"}) {
        EXPECT_TRUE(is_dot_like(Json::parse(text))) << text;
    }
    for (const char* text : {"\"1\"", "null", "[1]", "{}"}) {
        EXPECT_FALSE(is_dot_like(Json::parse(text))) << text;
    }
}

TEST(ExtractDots, RecognisesCellsAndPassesOverTheRest) {
    EXPECT_EQ(extract_dots(Json()), std::nullopt);
    EXPECT_EQ(extract_dots(Json("c_1")), std::nullopt);
    EXPECT_EQ(extract_dots(Json::array()), CellMask{});
    EXPECT_EQ(extract_dots(Json::parse("[1, 2, 4]")), (CellMask{1, 2, 4}));
    EXPECT_EQ(extract_dots(Json::parse(R"(["c_1", "c_2"])")), std::nullopt);
    EXPECT_EQ(extract_dots(Json::parse(R"({"dots": [1, 2]})")), (CellMask{1, 2}));
    EXPECT_EQ(extract_dots(Json::parse(R"({"dots": []})")), CellMask{});
    EXPECT_EQ(extract_dots(Json::parse(R"({"dots": "12"})")), std::nullopt);
    EXPECT_EQ(extract_dots(Json::parse(R"({"cells": ["c_1"]})")), std::nullopt);
}

TEST(ExtractDots, RefusesBooleanAndFractionDotsInsteadOfSkipping) {
    EXPECT_EQ(config_error([] { extract_dots(Json::parse("[true]")); }),
              "braille dot True must be an integer (1..8), got bool in [True]");
    EXPECT_EQ(config_error([] { extract_dots(Json::parse(R"({"dots": ["1"]})")); }),
              "braille dot '1' must be an integer (1..8), got str in ['1']");
}

TEST(DotsDict, KeepsCellsInOrderAndSkipsTheRest) {
    const DotsTable table = dots_dict(Json::parse(
        R"({"_note": "x", "name": "t", "a": [1], "b": {"dots": [2, 3]}, "c": "c_4", "_": [3, 6]})"));
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"a", "b", "_"}));
    EXPECT_EQ(table.at("a"), CellMask{1});
    EXPECT_EQ(table.at("b"), (CellMask{2, 3}));
    EXPECT_EQ(table.at("_"), (CellMask{3, 6}));
}

// ---- symbols-table keys ---------------------------------------------------------------

struct EntityCase {
    const char* key;
    const char* file;
    const char* expected;  // the character, or the message
    bool ok;
};

class EntityToCharTest : public ::testing::TestWithParam<EntityCase> {};

TEST_P(EntityToCharTest, Resolves) {
    const EntityCase& c = GetParam();
    if (c.ok) {
        EXPECT_EQ(entity_to_char(c.key, c.file), c.expected);
    } else {
        EXPECT_EQ(config_error([&] { entity_to_char(c.key, c.file); }), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EntityToCharTest,
    ::testing::Values(
        EntityCase{"U+29F5", "", "\u29F5", true}, EntityCase{"U+0041", "", "A", true},
        EntityCase{"U+000041", "", "A", true}, EntityCase{"U+10FFFF", "", "\U0010FFFF", true},
        EntityCase{"plus", "", "+", true}, EntityCase{"conint", "", "\u222E", true},
        EntityCase{"ne", "", "\u2260", true},
        EntityCase{"u+29F5", "",
                   "unknown HTML5 entity 'u+29F5' in symbols table; see "
                   "https://www.w3.org/TR/xml-entity-names/",
                   false},
        EntityCase{"U+41", "",
                   "unknown HTML5 entity 'U+41' in symbols table; see "
                   "https://www.w3.org/TR/xml-entity-names/",
                   false},
        EntityCase{"plus;", "symbols.json",
                   "symbols.json: unknown HTML5 entity 'plus;' in symbols table; see "
                   "https://www.w3.org/TR/xml-entity-names/",
                   false},
        EntityCase{"U+110000", "",
                   "codepoint literal 'U+110000' is not a valid Unicode scalar value", false},
        EntityCase{"U+D800", "symbols.json",
                   "symbols.json: codepoint literal 'U+D800' is not a valid Unicode scalar value",
                   false},
        EntityCase{"fjlig", "",
                   "entity 'fjlig' expands to multi-character string 'fj'; symbols.json keys must "
                   "resolve to a "
                   "single Unicode character",
                   false}));

TEST(EntityToChar, CodePointZeroIsOneCharacter) {
    EXPECT_EQ(entity_to_char("U+0000"), std::string(1, '\0'));
    EXPECT_GT(html5_entity_count(), 2000u);
}

// ---- feature lookup -----------------------------------------------------------------------

TEST(FeatureLookup, WalksDottedNames) {
    const Json features = Json::parse(R"({"zh": {"tone": false}, "k": null})");
    const Json fallback = "default";
    EXPECT_EQ(feature_lookup(features, "zh.tone", fallback), false);
    EXPECT_EQ(feature_lookup(features, "zh", fallback), Json::parse(R"({"tone": false})"));
    EXPECT_EQ(feature_lookup(features, "tone", fallback), fallback);
    EXPECT_EQ(feature_lookup(features, "zh.ton", fallback), fallback);
    EXPECT_EQ(feature_lookup(features, "zh.tone.x", fallback), fallback);
    EXPECT_EQ(feature_lookup(features, "k", fallback), Json());
    EXPECT_EQ(feature_lookup(Json::parse(R"({"zh": true})"), "zh.tone", fallback), fallback);
}

// ---- feature overrides ----------------------------------------------------------------------

struct OverrideCase {
    const char* features;   // the profile's declared table
    const char* overrides;  // one override
    const char* expected;   // the merged table
    const char* code;       // warning code, or "" for none
    const char* message;    // warning message
};

class FeatureMergeTest : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(FeatureMergeTest, JudgesWritesAndWarns) {
    const OverrideCase& c = GetParam();
    const Json features = Json::parse(c.features);
    WarningCollector warnings;
    const Json merged = feature_merge(features, Json::parse(c.overrides), {.warnings = &warnings});
    EXPECT_EQ(merged, Json::parse(c.expected));
    EXPECT_EQ(features, Json::parse(c.features));  // the input never changes
    if (std::string(c.code).empty()) {
        EXPECT_TRUE(warnings.empty());
    } else {
        ASSERT_EQ(warnings.size(), 1u);
        const Warning& w = warnings.warnings().front();
        EXPECT_EQ(w.code, c.code);
        EXPECT_EQ(w.message, c.message);
        EXPECT_EQ(w.level, WarningLevel::warn);
        EXPECT_EQ(w.source, "config");
        EXPECT_EQ(w.surface, Json::parse(c.overrides).begin().key());
    }
    // Without a collector the same verdicts apply, silently.
    EXPECT_EQ(feature_merge(features, Json::parse(c.overrides)), merged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FeatureMergeTest,
    ::testing::Values(
        OverrideCase{R"({"zh": {"tone": true}})", R"({"zh.tone": "false"})",
                     R"({"zh": {"tone": true}})", "CONFIG_FEATURE_BAD_VALUE",
                     "feature override rejected: flag 'zh.tone' takes bool, got str 'false'"},
        OverrideCase{R"({"zh": {"tone": true}})", R"({"zh.tone": 1})", R"({"zh": {"tone": true}})",
                     "CONFIG_FEATURE_BAD_VALUE",
                     "feature override rejected: flag 'zh.tone' takes bool, got int 1"},
        OverrideCase{R"({"zh": {"tone": true}})", R"({"zh.tone": null})",
                     R"({"zh": {"tone": true}})", "CONFIG_FEATURE_BAD_VALUE",
                     "feature override rejected: flag 'zh.tone' takes bool, got NoneType None"},
        OverrideCase{R"({"zh": {"tone": true}})", R"({"zh.tone": false})",
                     R"({"zh": {"tone": false}})", "", ""},
        OverrideCase{R"({})", R"({"zh.tone_strategy": true})", R"({})", "CONFIG_FEATURE_BAD_VALUE",
                     "feature override rejected: flag 'zh.tone_strategy' takes str, got bool"},
        OverrideCase{R"({})", R"({"music.octave_rule": "never"})", R"({})",
                     "CONFIG_FEATURE_BAD_VALUE",
                     "feature override rejected: flag 'music.octave_rule' takes one of ['always', "
                     "'every_measure', 'interval16'], got 'never'"},
        OverrideCase{R"({})", R"({"music.octave_rule": "every_measure"})",
                     R"({"music": {"octave_rule": "every_measure"}})", "", ""},
        OverrideCase{R"({"zh": {"tone": true}})", R"({"zh.ton": true})",
                     R"({"zh": {"tone": true, "ton": true}})", "CONFIG_FEATURE_UNKNOWN_KEY",
                     "feature override written anyway: unknown feature key 'zh.ton': no library "
                     "reader knows it "
                     "and the loaded profile does not declare it (typo in a dotted name?); the "
                     "value is written "
                     "but nothing reads it"},
        OverrideCase{R"({"myplugin": true})", R"({"myplugin": false})", R"({"myplugin": false})",
                     "", ""},
        OverrideCase{R"({"myplugin": true})", R"({"myplugin": 3})", R"({"myplugin": true})",
                     "CONFIG_FEATURE_BAD_VALUE",
                     "feature override rejected: flag 'myplugin' is declared as bool by this "
                     "profile, got int 3"},
        OverrideCase{R"({"myplugin": 1})", R"({"myplugin": 1.5})", R"({"myplugin": 1})",
                     "CONFIG_FEATURE_BAD_VALUE",
                     "feature override rejected: flag 'myplugin' is declared as int by this "
                     "profile, got float "
                     "1.5"},
        OverrideCase{R"({"myplugin": null})", R"({"myplugin": "x"})", R"({"myplugin": "x"})", "",
                     ""},
        OverrideCase{R"({"zh": {"tone": true}})", R"({"zh": false})", R"({"zh": {"tone": true}})",
                     "CONFIG_FEATURE_BAD_VALUE",
                     "feature override rejected: flag 'zh' is declared as dict by this profile, "
                     "got bool False"},
        OverrideCase{R"({})", R"({"a.b.c": 1})", R"({"a": {"b": {"c": 1}}})",
                     "CONFIG_FEATURE_UNKNOWN_KEY",
                     "feature override written anyway: unknown feature key 'a.b.c': no library "
                     "reader knows it and "
                     "the loaded profile does not declare it (typo in a dotted name?); the value "
                     "is written but "
                     "nothing reads it"},
        OverrideCase{R"({"a": null})", R"({"a.b": 1})", R"({"a": {"b": 1}})",
                     "CONFIG_FEATURE_UNKNOWN_KEY",
                     "feature override written anyway: unknown feature key 'a.b': no library "
                     "reader knows it and "
                     "the loaded profile does not declare it (typo in a dotted name?); the value "
                     "is written but "
                     "nothing reads it"}));

TEST(FeatureMerge, ContainerValueIsRefused) {
    const std::string tail =
        ". A dotted key already addresses a nested flag \u2014 write 'zh.<flag>' for each one "
        "instead of handing "
        "over a container";
    EXPECT_EQ(config_error(
                  [] { feature_merge(Json::object(), Json::parse(R"({"zh": {"tone": false}})")); }),
              "feature override 'zh': a feature flag is a scalar (str / int / float / bool / "
              "None), got dict" +
                  tail);
    EXPECT_EQ(config_error([] { feature_merge(Json::object(), Json::parse(R"({"zh": [1]})")); }),
              "feature override 'zh': a feature flag is a scalar (str / int / float / bool / "
              "None), got list" +
                  tail);
}

TEST(FeatureMerge, ParentThatIsNoGroupIsRefusedAfterTheWarning) {
    const Json features = Json::parse(R"({"zh": {"tone": true}})");
    WarningCollector warnings;
    EXPECT_EQ(config_error([&] {
                  feature_merge(features, Json::parse(R"({"zh.tone.strict": true})"),
                                {.warnings = &warnings});
              }),
              "feature override 'zh.tone.strict': 'zh.tone' is a bool, not a group of features");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.warnings().front().code, "CONFIG_FEATURE_UNKNOWN_KEY");
    EXPECT_EQ(features, Json::parse(R"({"zh": {"tone": true}})"));
}

TEST(FeatureMerge, StrictCollectorEndsTheMerge) {
    WarningCollector strict(RunMode::strict);
    EXPECT_THROW(
        feature_merge(Json::object(), Json::parse(R"({"zh.tone": "no"})"), {.warnings = &strict}),
        StrictModeError);
}

TEST(FeatureMerge, LaterOverrideWinsAndJudgingUsesTheProfileTable) {
    // The second override is judged against the profile's table, not the copy
    // that already holds the first one, so both are unknown keys.
    WarningCollector warnings;
    const Json merged =
        feature_merge(Json::object(), Json::parse(R"({"p.q": 1, "p.q": 2, "p.r": "x"})"),
                      {.warnings = &warnings});
    EXPECT_EQ(merged, Json::parse(R"({"p": {"q": 2, "r": "x"}})"));
}

TEST(FeatureMerge, EmptyOverridesGiveAnIndependentDeepCopy) {
    const Json features = Json::parse(R"({"zh": {"tone": true}})");
    Json first = feature_merge(features, Json::object());
    const Json second = feature_merge(features, Json::object());
    EXPECT_EQ(first, features);
    first["zh"]["tone"] = false;
    EXPECT_EQ(features["zh"]["tone"], true);
    EXPECT_EQ(second["zh"]["tone"], true);
}

// `segments` dotted segments "a.a.(...).flag".
std::string dotted_key(std::size_t segments) {
    std::string key;
    for (std::size_t i = 1; i < segments; ++i) key += "a.";
    return key + "flag";
}

TEST(FeatureMerge, KeyWithTooManySegmentsIsRefusedBeforeAnythingIsBuilt) {
    // 32 segments still merge.
    const Json merged = feature_merge(Json::object(), Json{{dotted_key(32), true}});
    ASSERT_NE(feature_find(merged, dotted_key(32)), nullptr);
    EXPECT_EQ(*feature_find(merged, dotted_key(32)), true);
    // A key longer than 60 bytes is shown by its start.
    const std::string shown = "'" + dotted_key(33).substr(0, 60) + "...'";
    EXPECT_EQ(config_error([] {
                  feature_merge(Json::object(), Json{{dotted_key(33), true}});
              }),
              "feature override " + shown +
                  ": a dotted name has at most 32 segments, got 33; feature names are a few "
                  "segments deep "
                  "(\"zh.tone\")");
    // Far deeper: refused with the key shortened, and nothing nests so deep
    // that copying the result would overflow a small stack.
    kelvara_test::run_on_small_stack([&] {
        const Json overrides{{dotted_key(20000), true}};
        const std::string message = config_error([&] {
            const Json result = feature_merge(Json::object(), overrides);
            const Json copy = result;  // recursion per level
            (void)copy;
        });
        EXPECT_EQ(message, "feature override " + shown +
                               ": a dotted name has at most 32 segments, got 20000; feature names "
                               "are a few segments "
                               "deep (\"zh.tone\")");
    });
}

TEST(FeatureMerge, ShortenedKeyIsCutBetweenCharacters) {
    // Segments of two three-byte characters: byte 60 falls inside the
    // second character of the ninth segment, so the shown start stops
    // before that character instead of splitting it.
    std::string key;
    for (int i = 0; i < 40; ++i) key += "\u4e2d\u4e2d.";
    key += "flag";
    std::string start;
    for (int i = 0; i < 8; ++i) start += "\u4e2d\u4e2d.";
    start += "\u4e2d";
    ASSERT_EQ(start.size(), 59u);
    EXPECT_EQ(config_error([&] {
                  feature_merge(Json::object(), Json{{key, true}});
              }),
              "feature override '" + start +
                  "...': a dotted name has at most 32 segments, got 41; feature names are a few "
                  "segments deep (\"zh.tone\")");
}

TEST(FeatureFind, LooksUpByViewWithoutCopyingTheKey) {
    const Json features =
        Json::parse(R"({"zh": {"tone": true, "tone_strategy": "x"}, "plain": null})");
    const std::string text = "zh.tone_strategy and more";
    const std::string_view key = std::string_view(text).substr(0, 16);
    ASSERT_NE(feature_find(features, key), nullptr);
    EXPECT_EQ(*feature_find(features, key), "x");
    EXPECT_EQ(feature_find(features, std::string_view(text).substr(0, 7)), &features["zh"]["tone"]);
    EXPECT_EQ(feature_find(features, "zh.tone.x"), nullptr);
    EXPECT_EQ(feature_find(features, "zh."), nullptr);
    ASSERT_NE(feature_find(features, "plain"), nullptr);
    EXPECT_TRUE(feature_find(features, "plain")->is_null());
}

}  // namespace
}  // namespace kelvara::core::config
