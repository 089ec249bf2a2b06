#include "kelvara/core/config/validator.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "kelvara/core/config/config_test_support.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/math_markers.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"

namespace {

using kelvara::core::Json;
using kelvara::core::JsonValue;
using kelvara::core::RunMode;
using kelvara::core::StrictModeError;
using kelvara::core::WarningCollector;
using kelvara::core::WarningLevel;
using kelvara_test::message_of;
using kelvara_test::TableFiles;
using namespace kelvara::core::config;

const std::string kFile = "/profiles/p.json";

BrailleProfile empty_profile() {
    return BrailleProfile(BrailleProfileFields{.name = "p", .language = "zh-CN"});
}

// Validates `doc` with table files written under a fresh base folder.
std::string validate(const std::string& doc,
                     const std::map<std::string, std::string>& files_in = {},
                     WarningCollector* warnings = nullptr) {
    TableFiles files;
    for (const auto& [name, text] : files_in) files.write(name, text);
    const Json payload = Json::parse(doc);
    std::string message = message_of([&] {
        validate_profile(empty_profile(), payload, files.root(), kFile, {.warnings = warnings});
    });
    // the base folder differs per run: show it as "@root/"
    const std::string root = (files.root() / "").string();
    if (const auto at = message.find(root); at != std::string::npos)
        message.replace(at, root.size(), "@root/");
    return message;
}

// --- shape check ------------------------------------------------------------------

struct ShapeCase {
    std::string name;
    std::string doc;
    std::string message;  // after "<file>: "; empty when the document passes
};

class ProfileShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ProfileShape, FirstViolationIsReported) {
    const std::string got =
        message_of([&] { validate_profile_shape(Json::parse(GetParam().doc), kFile); });
    EXPECT_EQ(got, GetParam().message.empty() ? "<no error>" : kFile + ": " + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileShape,
    ::testing::Values(
        ShapeCase{"RootArray", R"([])", "profile root must be a JSON object"},
        ShapeCase{"OnlyName", R"({"name": "x"})", "missing required profile key 'language'"},
        ShapeCase{"NoName", R"({"language": "zh", "tables": {}})",
                  "missing required profile key 'name'"},
        ShapeCase{"TablesText", R"({"name": "x", "language": "zh", "tables": "t"})",
                  "'tables' must be an object, got str"},
        ShapeCase{"EmptyTables", R"({"name": 1, "language": "z", "tables": {"latin": ""}})", ""},
        ShapeCase{"MetadataNumber", R"({"name": "x", "language": "zh", "tables": {"_note": 5}})",
                  ""},
        ShapeCase{
            "UnderscoreNumber", R"({"name": "x", "language": "zh", "tables": {"_": 5}})",
            "'tables._' must be a string table reference or an object of references, got int"},
        ShapeCase{"SubNumber", R"({"name": "x", "language": "ja", "tables": {"ja": {"kana": 5}}})",
                  "'tables.ja.kana' must be a string table reference, got int"},
        ShapeCase{"SubObject", R"({"name": "x", "language": "ja", "tables": {"ja": {"kana": {}}}})",
                  "'tables.ja.kana' must be a string table reference, got dict"},
        ShapeCase{
            "SubMetadataList",
            R"({"name": "x", "language": "ja", "tables": {"ja": {"kana": "k.json", "_required": ["kana"]}}})",
            ""},
        ShapeCase{
            "FirstBadTableNamed",
            R"({"name": "x", "language": "zh", "tables": {"b": 1, "a": true}})",
            "'tables.b' must be a string table reference or an object of references, got int"},
        ShapeCase{"CellNumber", R"({"name": "x", "language": "zh", "tables": {}, "cell": 6})",
                  "'cell' must be str, got int"},
        ShapeCase{"FeaturesList",
                  R"({"name": "x", "language": "zh", "tables": {}, "features": []})",
                  "'features' must be dict, got list"},
        ShapeCase{"LanguageNull", R"({"name": "x", "language": null, "tables": {}})",
                  "'language' must be str, got NoneType"},
        ShapeCase{
            "LanguageBlank", R"({"name": "x", "language": "  ", "tables": {}})",
            "'language' must be a non-empty language tag (e.g. 'zh-CN'), got an empty string"},
        ShapeCase{
            "LanguageIdeographicSpace", R"({"name": "x", "language": "\u3000", "tables": {}})",
            "'language' must be a non-empty language tag (e.g. 'zh-CN'), got an empty string"}),
    [](const auto& info) { return info.param.name; });

// --- driver -------------------------------------------------------------------------

TEST(ValidateProfile, MathAndZhMustBeObjects) {
    EXPECT_EQ(validate(R"({"name": "x", "language": "zh", "tables": {"math": "m.json"}})"),
              kFile +
                  ": 'tables.math' must be an object pointing at "
                  "symbols/functions/structures/digits_lower, got str");
    EXPECT_EQ(validate(R"({"name": "x", "language": "ja", "tables": {"zh": "z.json"}})"),
              kFile + ": 'tables.zh' must be an object, got str");
}

TEST(ValidateProfile, ShapeCheckRunsFirst) {
    EXPECT_EQ(validate(R"({"name": "x", "tables": {"math": "m.json"}})"),
              kFile + ": missing required profile key 'language'");
}

TEST(ValidateProfile, UnknownTopLevelKeysGiveOneWarning) {
    WarningCollector warnings;
    EXPECT_EQ(validate(R"({"name": "x", "language": "zh", "tables": {}, "featuers": {},
                         "_comment": 1, "version": 2, "_": 3})",
                       {}, &warnings),
              "<no error>");
    ASSERT_EQ(warnings.size(), 1u);
    const auto& warning = warnings.warnings()[0];
    EXPECT_EQ(warning.code, "CONFIG_PROFILE_UNKNOWN_KEY");
    EXPECT_EQ(warning.level, WarningLevel::warn);
    EXPECT_EQ(warning.source, std::optional<std::string>("config"));
    EXPECT_EQ(warning.surface, std::nullopt);
    EXPECT_EQ(warning.message,
              kFile +
                  ": unknown top-level key(s) '_', 'featuers'; this release reads ['cell', "
                  "'features', 'language', 'name', 'tables'] plus metadata (``_*`` / reference) "
                  "\u2014 a typo here used to be silently ignored");
}

TEST(ValidateProfile, WithoutCollectorUnknownKeysAreSilent) {
    EXPECT_EQ(validate(R"({"name": "x", "language": "zh", "tables": {}, "extra": 1})"),
              "<no error>");
}

TEST(ValidateProfile, StrictCollectorEndsTheRun) {
    WarningCollector warnings(RunMode::strict);
    TableFiles files;
    EXPECT_THROW(validate_profile(
                     empty_profile(),
                     Json::parse(R"({"name": "x", "language": "zh", "tables": {}, "extra": 1})"),
                     files.root(), kFile, {.warnings = &warnings}),
                 StrictModeError);
}

TEST(ValidateProfile, CapitalSubtagIsNotChinese) {
    // "ZH-CN" gets the slot check (tables.ZH must be an object), not the Chinese checks
    EXPECT_EQ(
        validate(R"({"name": "x", "language": "ZH-CN", "tables": {"ZH": "t.json"}})"),
        kFile + ": 'tables.ZH' must be an object mapping group name to resource ref, got str");
}

TEST(ValidateProfile, ChinesePunctuationIsCheckedOnlyWhenNested) {
    const std::map<std::string, std::string> files = {{"p.json", R"({"punctuation": {"，": 5}})"}};
    EXPECT_EQ(
        validate(
            R"({"name": "x", "language": "zh-CN", "tables": {"zh": {"punctuation": "p.json"}}})",
            files),
        "p.json: entry '，' is not a valid cell description; expected a cell ref string, a "
        "non-empty "
        "list of refs, or an object with 'cells' or 'dots', got 5");
    EXPECT_EQ(validate(R"({"name": "x", "language": "zh-CN", "tables": {"punctuation": "p.json"}})",
                       files),
              "<no error>");
}

TEST(ValidateProfile, SpaceAfterCellsIsAWholeWidthWithSpaceAfter) {
    // Any language's punctuation table, nested or flat.
    const std::string nested =
        R"({"name": "x", "language": "zh-CN", "tables": {"zh": {"punctuation": "p.json"}}})";
    const std::string flat =
        R"({"name": "x", "language": "ja-JP", "tables": {"punctuation": "p.json"}})";
    const auto table = [](const std::string& entry) {
        return std::map<std::string, std::string>{
            {"p.json", R"({"punctuation": {"。": )" + entry + "}}"}};
    };
    for (const std::string& doc : {nested, flat}) {
        EXPECT_EQ(validate(doc, table(R"({"cells": ["c_2"], "space_after": true,
                                          "space_after_cells": 2})")),
                  "<no error>");
        EXPECT_EQ(validate(doc, table(R"({"cells": ["c_2"], "space_after": true,
                                          "space_after_cells": 1})")),
                  "p.json: entry '。' has 'space_after_cells' 1 (expected a whole number from 2 "
                  "to 8)");
        EXPECT_EQ(validate(doc, table(R"({"cells": ["c_2"], "space_after": true,
                                          "space_after_cells": "2"})")),
                  "p.json: entry '。' has 'space_after_cells' '2' (expected a whole number from "
                  "2 to 8)");
        EXPECT_EQ(validate(doc, table(R"({"cells": ["c_2"], "space_after_cells": 2})")),
                  "p.json: entry '。' sets 'space_after_cells' without 'space_after'");
    }
}

TEST(ValidateProfile, PunctuationFeaturesNameMarksOfTheTable) {
    const auto check = [](const char* features) {
        BrailleProfileFields fields{.name = "p", .language = "zh-CN"};
        fields.features = JsonValue(Json::parse(features));
        fields.punctuation.insert_or_assign("“", Cells{{4, 5}});
        fields.punctuation.insert_or_assign("”", Cells{{4, 5}});
        fields.punctuation.insert_or_assign("。", Cells{{5}, {2, 3}});
        fields.punctuation.insert_or_assign("×", Cells{});
        const BrailleProfile profile(std::move(fields));
        return message_of([&] { validate_punctuation_features(profile, kFile); });
    };
    EXPECT_EQ(check(R"({})"), "<no error>");
    EXPECT_EQ(check(R"({"number": {"blank_after_digits": true},
                        "punctuation": {"straight_quotes": {"\"": ["“", "”"]},
                                        "stop_after_word": {".": "。"},
                                        "between_numbers": {":": "。"}}})"),
              "<no error>");
    EXPECT_EQ(check(R"({"number": {"blank_after_digits": "yes"}})"),
              kFile + ": 'features.number.blank_after_digits' must be true or false");
    EXPECT_EQ(check(R"({"punctuation": {"stop_after_word": []}})"),
              kFile +
                  ": 'features.punctuation.stop_after_word' must be an object mapping a mark "
                  "to its form");
    EXPECT_EQ(check(R"({"punctuation": {"stop_after_word": {".": "．"}}})"),
              kFile +
                  ": 'features.punctuation.stop_after_word..' names '．', which the "
                  "punctuation table does not write");
    EXPECT_EQ(check(R"({"punctuation": {"ends_formula": {",": "，"}}})"),
              kFile +
                  ": 'features.punctuation.ends_formula.,' names '，', which the "
                  "punctuation table does not write");
    EXPECT_EQ(check(R"({"punctuation": {"between_numbers": {":": "×"}}})"),
              kFile +
                  ": 'features.punctuation.between_numbers.:' names '×', which the "
                  "punctuation table does not write");
    EXPECT_EQ(check(R"({"punctuation": {"straight_quotes": {"\"": "“"}}})"),
              kFile +
                  ": 'features.punctuation.straight_quotes.\"' must be the pair [opening, "
                  "closing], got '“'");
    EXPECT_EQ(check(R"({"punctuation": {"straight_quotes": {"\"": ["“", 5]}}})"),
              kFile +
                  ": 'features.punctuation.straight_quotes.\"' names a mark that is no "
                  "text: 5");
}

TEST(ValidateProfile, ReferenceLeavingBaseIsRefused) {
    EXPECT_NE(
        validate(
            R"({"name": "x", "language": "zh-CN", "tables": {"zh": {"punctuation": "../../etc/p.json"}}})")
            .find("leaves the base folder"),
        std::string::npos);
}

// --- language-slot tables -------------------------------------------------------------

struct SlotCase {
    std::string name;
    std::string tables;  // the "tables" object of a "ja-JP" profile
    std::map<std::string, std::string> files;
    std::string message;  // the whole message; empty when it passes
};

class LangSlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(LangSlot, SlotAndTables) {
    const std::string got =
        validate(R"({"name": "x", "language": "ja-JP", "tables": )" + GetParam().tables + "}",
                 GetParam().files);
    EXPECT_EQ(got, GetParam().message.empty() ? "<no error>" : GetParam().message);
}

const std::string kBadCellTail =
    " is not a valid cell description; expected a cell ref string, a non-empty list of refs, or an "
    "object with 'cells' or 'dots', got ";

INSTANTIATE_TEST_SUITE_P(
    Cases, LangSlot,
    ::testing::Values(
        SlotCase{"NoSlot", R"({})", {}, ""},
        SlotCase{"OnlyMetadata", R"({"ja": {"_note": "x", "schema": "s"}})", {}, ""},
        SlotCase{"RequiredText",
                 R"({"ja": {"_required": "kana"}})",
                 {},
                 kFile + ": 'tables.ja._required' must be a list of group names, got 'kana'"},
        SlotCase{"RequiredMixed",
                 R"({"ja": {"_required": ["kana", 3]}})",
                 {},
                 kFile + ": 'tables.ja._required' must be a list of group names, got ['kana', 3]"},
        SlotCase{"RequiredNull",
                 R"({"ja": {"_required": null}})",
                 {},
                 kFile + ": 'tables.ja._required' must be a list of group names, got None"},
        SlotCase{"RequiredEmptyList", R"({"ja": {"_required": []}})", {}, ""},
        SlotCase{"RequiredMissingGroup",
                 R"({"ja": {"_required": ["kana", "hira"]}})",
                 {},
                 kFile + ": 'tables.ja' is missing required group 'kana'"},
        SlotCase{"EmptyRef",
                 R"({"ja": {"kana": ""}})",
                 {},
                 kFile + ": 'tables.ja.kana' must be a non-empty resource-ref string, got ''"},
        SlotCase{
            "MissingFile", R"({"ja": {"kana": "k.json"}})", {}, "@root/k.json: file not found"},
        SlotCase{"EmptyGroupObject",
                 R"({"ja": {"kana": "k.json"}})",
                 {{"k.json", R"({"kana": {}, "か": "c_1"})"}},
                 "k.json: group 'kana' has no cell entries (expected a non-empty mapping of token "
                 "to cell description)"},
        SlotCase{"GroupListFallsBackToTop",
                 R"({"ja": {"kana": "k.json"}})",
                 {{"k.json", R"({"kana": [1], "か": "c_1"})"}},
                 ""},
        SlotCase{
            "ValidShapes",
            R"({"ja": {"kana": "k.json"}})",
            {{"k.json",
              R"({"a": [], "b": [1, 2], "c": "c_235", "d": {"dots": []}, "_": "x", "_note": 5, "name": 5})"}},
            ""},
        SlotCase{"EmptyText",
                 R"({"ja": {"kana": "k.json"}})",
                 {{"k.json", R"({"a": ""})"}},
                 "k.json: entry 'a'" + kBadCellTail + "''"},
        SlotCase{"Null",
                 R"({"ja": {"kana": "k.json"}})",
                 {{"k.json", R"({"a": null})"}},
                 "k.json: entry 'a'" + kBadCellTail + "None"},
        SlotCase{"True",
                 R"({"ja": {"kana": "k.json"}})",
                 {{"k.json", R"({"a": true})"}},
                 "k.json: entry 'a'" + kBadCellTail + "True"},
        SlotCase{"FlagsOnly",
                 R"({"ja": {"kana": "k.json"}})",
                 {{"k.json", R"({"a": {"space_before": true}})"}},
                 "k.json: entry 'a'" + kBadCellTail + "{'space_before': True}"},
        SlotCase{"UnderscoreIsAnEntry",
                 R"({"ja": {"kana": "k.json"}})",
                 {{"k.json", R"({"_": 5})"}},
                 "k.json: entry '_'" + kBadCellTail + "5"},
        SlotCase{"FirstGroupTableBeforeSecondRef",
                 R"({"ja": {"kana": "k.json", "hira": ""}})",
                 {{"k.json", R"({"a": 5})"}},
                 "k.json: entry 'a'" + kBadCellTail + "5"}),
    [](const auto& info) { return info.param.name; });

// The driver's shape check refuses these first; the slot check still judges them.
TEST(LangSlot, NullOrNonObjectSlotJudgedDirectly) {
    TableFiles files;
    const Json null_slot;
    EXPECT_EQ(message_of([&] { validate_lang_tables(files.root(), &null_slot, "ja", kFile); }),
              "<no error>");
    for (const auto& [slot, kind] :
         {std::pair{Json::array(), "list"}, std::pair{Json("k"), "str"}}) {
        EXPECT_EQ(message_of([&] { validate_lang_tables(files.root(), &slot, "ja", kFile); }),
                  kFile +
                      ": 'tables.ja' must be an object mapping group name to resource ref, got " +
                      kind);
    }
}

TEST(LangSlot, SubtagSelectsTheSlotAndChineseNeverReachesIt) {
    const std::string slot = R"({"ja": {"kana": ""}, "zh": {"initials": ""}})";
    const std::string refused =
        kFile + ": 'tables.ja.kana' must be a non-empty resource-ref string, got ''";
    EXPECT_EQ(validate(R"({"name": "x", "language": "ja", "tables": )" + slot + "}"), refused);
    EXPECT_EQ(validate(R"({"name": "x", "language": "ja-JP", "tables": )" + slot + "}"), refused);
    EXPECT_EQ(validate(R"({"name": "x", "language": "zh-CN", "tables": )" + slot + "}"),
              "<no error>");
}

TEST(LangSlot, MissingFileNamesTheJoinedPath) {
    TableFiles files;
    const std::string got = message_of([&] {
        validate_lang_tables(files.root(), nullptr, "ja", kFile);
        const Json slot = Json::parse(R"({"kana": "k.json"})");
        validate_lang_tables(files.root(), &slot, "ja", kFile);
    });
    EXPECT_EQ(got, files.path("k.json").string() + ": file not found");
}

struct CellValueCase {
    std::string value;
    bool valid;
};

class CellValueShape : public ::testing::TestWithParam<CellValueCase> {};

TEST_P(CellValueShape, Judged) {
    EXPECT_EQ(is_valid_cell_desc(Json::parse(GetParam().value)), GetParam().valid)
        << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CellValueShape,
    ::testing::Values(CellValueCase{R"("c_1")", true}, CellValueCase{R"(" ")", true},
                      CellValueCase{R"("")", false}, CellValueCase{"[]", true},
                      CellValueCase{R"([1, "x"])", true}, CellValueCase{R"({"cells": null})", true},
                      CellValueCase{R"({"dots": 5})", true},
                      CellValueCase{R"({"parts": []})", false}, CellValueCase{"{}", false},
                      CellValueCase{"5", false}, CellValueCase{"0.5", false},
                      CellValueCase{"true", false}, CellValueCase{"false", false},
                      CellValueCase{"null", false}));

// --- math tables ------------------------------------------------------------------------

struct MathCase {
    std::string name;
    std::string math;  // the tables.math object
    std::map<std::string, std::string> files;
    std::string message;
};

class MathChecks : public ::testing::TestWithParam<MathCase> {};

TEST_P(MathChecks, FilesAndEntries) {
    const std::string got = validate(
        R"({"name": "x", "language": "zh-CN", "tables": {"math": )" + GetParam().math + "}}",
        GetParam().files);
    EXPECT_EQ(got, GetParam().message.empty() ? "<no error>" : GetParam().message);
}

const std::string kRoles = "accent/big_op/delim/op/punct/rel/shape";
// A structures file defining every marker the math backend writes (empty
// cells each), with the indicator and accent-mark kinds the symbol cases name.
std::string full_structures() {
    Json structures = Json::parse(R"({"indicator": {"symbol": [], "operation": [], "negation": []},
                       "accent": {"mark": {"arrow": {"single": [], "double": []},
                                           "bar": {"single": [], "double": []}}},
                       "_note": "x"})");
    for (const std::string_view name : kelvara::core::config::math_markers::REQUIRED) {
        Json* node = &structures;
        std::string_view rest = name;
        for (std::size_t dot = rest.find('.'); dot != std::string_view::npos;
             dot = rest.find('.')) {
            node = &(*node)[std::string(rest.substr(0, dot))];
            rest.remove_prefix(dot + 1);
        }
        (*node)[std::string(rest)] = Json::array();
    }
    return Json{{"structures", structures}}.dump();
}
const std::string kStructures = full_structures();

// The same file without the given dotted names.
std::string structures_without(std::initializer_list<std::string_view> names) {
    Json doc = Json::parse(kStructures);
    for (const std::string_view name : names) {
        Json* node = &doc["structures"];
        std::string_view rest = name;
        for (std::size_t dot = rest.find('.'); dot != std::string_view::npos;
             dot = rest.find('.')) {
            node = &(*node)[std::string(rest.substr(0, dot))];
            rest.remove_prefix(dot + 1);
        }
        node->erase(std::string(rest));
    }
    return doc.dump();
}

const std::string kPlus = R"({"symbols": {"plus": {"role": "op", "cells": ["c_235"]}}})";

MathCase symbol_case(const std::string& name, const std::string& entry,
                     const std::string& message) {
    return MathCase{
        name,
        R"({"symbols": "s.json", "structures": "st.json"})",
        {{"s.json", R"({"symbols": {"plus": )" + entry + "}}"}, {"st.json", kStructures}},
        message.empty() ? "" : "s.json: entry 'plus' " + message};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MathChecks,
    ::testing::Values(
        MathCase{"NoReferences", R"({"symbols": "", "functions": ""})", {}, ""},
        MathCase{"SymbolsNotObject",
                 R"({"symbols": "s.json", "structures": "st.json"})",
                 {{"s.json", R"({"symbols": []})"}, {"st.json", kStructures}},
                 ""},
        symbol_case("Valid",
                    R"({"role": "op", "cells": ["c_235"], "big_op": false, "indicator": null,
                                 "accent_mark": "bar", "space_before": 1})",
                    ""),
        symbol_case("Text", R"("c_235")", "must be a JSON object with a 'role' field, got str"),
        symbol_case("NoRole", R"({"cells": []})",
                    "is missing required 'role' field; expected one of " + kRoles),
        symbol_case("NullRole", R"({"role": null, "cells": []})",
                    "has invalid role None; expected one of " + kRoles),
        symbol_case("ListRole", R"({"role": ["op"], "cells": []})",
                    "has invalid role ['op']; expected one of " + kRoles),
        symbol_case("CapitalRole", R"({"role": "Op", "cells": []})",
                    "has invalid role 'Op'; expected one of " + kRoles),
        symbol_case(
            "NoBraille", R"({"role": "op", "space_before": true})",
            "carries no braille \u2014 expected a cell ref string, a non-empty list of refs, "
            "or an object with 'cells' or 'dots' alongside 'role' (a role-only entry loads, "
            "but its cells are silently dropped and the symbol translates to nothing)"),
        symbol_case("EmptyDots", R"({"role": "op", "dots": []})", ""),
        symbol_case("BigOpOne", R"({"role": "op", "cells": [], "big_op": 1})",
                    "has non-bool 'big_op': 1 (expected true or false)"),
        symbol_case("ProvisionalNull", R"({"role": "op", "cells": [], "provisional": null})",
                    "has non-bool 'provisional': None (expected true or false)"),
        symbol_case(
            "UnknownIndicator", R"({"role": "op", "cells": [], "indicator": "operator"})",
            "has indicator 'operator' with no matching indicator.operator in structures.json; "
            "known kinds: negation/operation/symbol"),
        symbol_case("EmptyIndicator", R"({"role": "op", "cells": [], "indicator": ""})",
                    "has non-string/empty 'indicator': '' (expected a marker name like 'symbol' / "
                    "'operation' / 'negation')"),
        symbol_case("NumberAccent", R"({"role": "op", "cells": [], "accent_mark": 3})",
                    "has non-string/empty 'accent_mark': 3"),
        symbol_case("UnknownAccent", R"({"role": "accent", "cells": [], "accent_mark": "hat"})",
                    "has accent_mark 'hat' with no matching accent.mark.hat in structures.json; "
                    "known kinds: arrow/bar"),
        MathCase{"NoStructuresReference",
                 R"({"symbols": "s.json"})",
                 {{"s.json",
                   R"({"symbols": {"plus": {"role": "op", "cells": [], "indicator": "symbol"}}})"}},
                 "s.json: entry 'plus' has indicator 'symbol' with no matching indicator.symbol in "
                 "structures.json; known kinds: (none)"},
        // the structures file is read only when an entry names a kind
        MathCase{"StructuresNotReadWithoutKinds",
                 R"({"symbols": "s.json", "structures": "gone.json"})",
                 {{"s.json", R"({"symbols": {"plus": {"role": "op", "cells": []}}})"}},
                 "@root/gone.json: file not found"},
        MathCase{"FunctionEmptyText",
                 R"({"functions": "f.json"})",
                 {{"f.json", R"({"functions": {"sin": "", "cos": []}})"}},
                 "f.json: function entry 'sin' is not a valid cell description; expected a cell "
                 "ref string, "
                 "a non-empty list of refs, or an object with 'cells' or 'dots', got ''"},
        MathCase{
            "FunctionFlagsOnly",
            R"({"functions": "f.json"})",
            {{"f.json", R"({"functions": {"lim": {"big_op": true}}})"}},
            "f.json: function entry 'lim' is not a valid cell description; expected a cell ref "
            "string, "
            "a non-empty list of refs, or an object with 'cells' or 'dots', got {'big_op': True}"},
        MathCase{
            "FunctionBadFlag",
            R"({"functions": "f.json"})",
            {{"f.json",
              R"({"functions": {"lim": {"cells": [], "script_prefix": "yes"}, "sin": "c_1"}})"}},
            "f.json: entry 'lim' has non-bool 'script_prefix': 'yes' (expected true or false)"},
        MathCase{"AllMarkersPresent",
                 R"({"symbols": "s.json", "functions": "f.json", "structures": "st.json"})",
                 {{"s.json", kPlus},
                  {"f.json", R"({"functions": {"sin": ["c_234"]}})"},
                  {"st.json", kStructures}},
                 ""},
        MathCase{
            "MissingMarkersAreListedTogether",
            R"({"symbols": "s.json", "structures": "st.json"})",
            {{"s.json", kPlus}, {"st.json", structures_without({"fraction.bar", "chem.heat"})}},
            "st.json: missing math structure(s) 'chem.heat', 'fraction.bar' \u2014 the math "
            "backend writes every one of them, and a marker the table lacks would silently "
            "vanish from the braille"},
        MathCase{"AccentMarkKindNeedsBothForms",
                 R"({"functions": "f.json", "structures": "st.json"})",
                 {{"f.json", R"({"functions": {"sin": ["c_234"]}})"},
                  {"st.json", structures_without({"accent.mark.arrow.double"})}},
                 "st.json: missing math structure(s) 'accent.mark.arrow.double' \u2014 the math "
                 "backend writes every one of them, and a marker the table lacks would silently "
                 "vanish from the braille"},
        MathCase{"MathWithoutStructuresFile",
                 R"({"symbols": "s.json", "functions": ""})",
                 {{"s.json", kPlus}},
                 "/profiles/p.json: 'tables.math' names no structures file; the math backend "
                 "needs its structural markers (fraction, script, root, accent, matrix, "
                 "equation-system and chemistry signs)"},
        // Letter signs alone (no symbols, no functions): no formula is
        // translated with this table, so nothing more is required.
        MathCase{"LetterSignsOnly",
                 R"({"structures": "st.json"})",
                 {{"st.json", R"({"structures": {"letter_prefix": {"latin_lower": ["c_56"]}}})"}},
                 ""},
        MathCase{"StructuresMissingKey",
                 R"({"structures": "st.json"})",
                 {{"st.json", R"({"x": {}})"}},
                 "st.json: top level must contain a 'structures' key"},
        MathCase{"StructuresList",
                 R"({"structures": "st.json"})",
                 {{"st.json", R"({"structures": []})"}},
                 "st.json: 'structures' must be an object, got list"},
        MathCase{"CategoryList",
                 R"({"structures": "st.json"})",
                 {{"st.json", R"({"structures": {"_note": "x", "fraction": []}})"}},
                 "st.json: category 'fraction' must be an object, got list"}),
    [](const auto& info) { return info.param.name; });

TEST(MathChecks, SymbolsWithoutKindsNeverReadTheStructuresFile) {
    TableFiles files;
    files.write("s.json", R"({"symbols": {"plus": {"role": "op", "cells": [],
                                                  "indicator": null, "accent_mark": null}}})");
    const Json symbols("s.json");
    const Json structures("gone.json");
    EXPECT_EQ(message_of([&] { validate_math_symbols(files.root(), &symbols, &structures); }),
              "<no error>");
}

TEST(MathChecks, UnreadableStructuresSurfaceFromTheSymbolsCheck) {
    TableFiles files;
    files.write("s.json",
                R"({"symbols": {"plus": {"role": "op", "cells": [], "indicator": "symbol"}}})");
    const Json math = Json::parse(R"({"symbols": "s.json", "structures": "st.json"})");
    const Json symbols = math["symbols"];
    const Json structures = math["structures"];
    EXPECT_EQ(message_of([&] { validate_math_symbols(files.root(), &symbols, &structures); }),
              files.path("st.json").string() + ": file not found");
}

// --- Chinese table warnings -------------------------------------------------------------

TEST(ZhTableWarnings, BadEntriesPerGroupInOrder) {
    WarningCollector warnings;
    const std::map<std::string, std::string> files = {
        {"i.json", R"({"initials": {"b": "c_12", "zz": 5, "p": {"space_before": 1}, "_note": 1,
                                   "schema": 2, "_": null, "a": []}, "x": 5})"},
        {"f.json", R"({"finals": [1], "ang": true})"},
        {"t.json", R"({"tones": {"1": false, "5": []}})"}};
    EXPECT_EQ(validate(R"({"name": "x", "language": "zh-CN", "tables": {
                           "zh": {"initials": "i.json", "tones": "t.json"}, "finals": "f.json"}})",
                       files, &warnings),
              "<no error>");
    const std::string tail =
        " are not valid cell descriptions and were dropped at load (a cell ref string, a non-empty "
        "list "
        "of refs, or an object with 'cells' / 'dots'): ";
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings.warnings()[0].code, "CONFIG_ZH_TABLE_BAD_ENTRIES");
    EXPECT_EQ(warnings.warnings()[0].source, std::optional<std::string>("config"));
    EXPECT_EQ(warnings.warnings()[0].message,
              "i.json: 3 entry(ies) in group 'initials'" + tail + "['_', 'p', 'zz']");
    // "finals" is not an object: the top level is the table, "finals" itself an entry
    EXPECT_EQ(warnings.warnings()[1].message,
              "f.json: 1 entry(ies) in group 'finals'" + tail + "['ang']");
    EXPECT_EQ(warnings.warnings()[2].message,
              "t.json: 1 entry(ies) in group 'tones'" + tail + "['1']");
}

TEST(ZhTableWarnings, NestedReferenceWinsEvenWhenNotText) {
    WarningCollector warnings;
    const Json tables = Json::parse(R"({"zh": {"initials": null}, "initials": "i.json"})");
    TableFiles files;
    files.write("i.json", R"({"b": 5})");
    warn_zh_cell_table_entries(files.root(), tables, kFile, warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(*table_ref_or_flat(tables, "initials"), Json());
    EXPECT_EQ(table_ref_or_flat(tables, "finals"), nullptr);
}

TEST(ZhTableWarnings, NoCollectorNoWarningAndNoRead) {
    // without a collector the phoneme tables are not even opened
    EXPECT_EQ(
        validate(R"({"name": "x", "language": "zh-CN", "tables": {"initials": "gone.json"}})"),
        "<no error>");
}

TEST(ZhTableWarnings, UnreadableTableEndsTheLoad) {
    WarningCollector warnings;
    TableFiles files;
    const Json tables = Json::parse(R"({"initials": "gone.json"})");
    EXPECT_EQ(
        message_of([&] { warn_zh_cell_table_entries(files.root(), tables, kFile, warnings); }),
        files.path("gone.json").string() + ": file not found");
}

struct SlotWarningCase {
    std::string name;
    std::string language;
    std::string tables;
    std::string message;  // empty: no warning
};

class UnreachableSlot : public ::testing::TestWithParam<SlotWarningCase> {};

TEST_P(UnreachableSlot, WarnsForZhDataOnOtherLanguages) {
    WarningCollector warnings;
    warn_unreachable_zh_slot(Json::parse(GetParam().tables), GetParam().language, kFile, warnings);
    if (GetParam().message.empty()) {
        EXPECT_TRUE(warnings.empty());
        return;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.warnings()[0].code, "CONFIG_UNREACHABLE_LANG_SLOT");
    EXPECT_EQ(warnings.warnings()[0].source, std::optional<std::string>("config"));
    EXPECT_EQ(warnings.warnings()[0].message, kFile + ": " + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreachableSlot,
    ::testing::Values(
        SlotWarningCase{
            "Both", "ja-JP", R"({"zh": {"compounds": "c.json"}, "exceptions": "e.json"})",
            "tables.zh declares 'compounds', 'exceptions', but this profile's language "
            "is 'ja-JP' \u2014 the zh data loads into a slot no code path reads. Move it "
            "under tables.'ja' or drop it"},
        SlotWarningCase{"EmptyText", "en", R"({"compounds": ""})",
                        "tables.zh declares 'compounds', but this profile's language is 'en' "
                        "\u2014 the zh data loads into a slot no code path reads. Move it under "
                        "tables.'en' or drop it"},
        SlotWarningCase{"EmptyZh", "ja-JP", R"({"zh": {}})", ""},
        SlotWarningCase{"OnlyPhonemes", "ja-JP", R"({"zh": {"initials": "i.json"}})", ""}),
    [](const auto& info) { return info.param.name; });

TEST(ZhTableWarnings, DriverRunsTheRightCheckForTheSubtag) {
    WarningCollector warnings;
    EXPECT_EQ(validate(R"({"name": "x", "language": "ZH-CN", "tables": {"exceptions": "e.json"}})",
                       {}, &warnings),
              "<no error>");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.warnings()[0].code, "CONFIG_UNREACHABLE_LANG_SLOT");
    WarningCollector chinese;
    EXPECT_EQ(validate(R"({"name": "x", "language": "zh", "tables": {"exceptions": "e.json"}})", {},
                       &chinese),
              "<no error>");
    EXPECT_TRUE(chinese.empty());
}

// --- entity references of the music rule sections
// ----------------------------------------------------------------

BrailleProfile music_profile(const std::string& sections_json) {
    BrailleProfileFields fields{.name = "m", .language = "en"};
    CellTable chords;
    chords.insert_or_assign("b", Cells{{1}});
    chords.insert_or_assign("a", Cells{{2}});
    fields.music.insert_or_assign("chord_symbols", chords);
    CellTable notes;
    notes.insert_or_assign("c", Cells{{3}});
    fields.music.insert_or_assign("notes", notes);
    const Json parsed = Json::parse(sections_json);
    for (const auto& [topic, sections] : parsed.items()) {
        OrderedMap<JsonValue> stored;
        for (const auto& [name, body] : sections.items()) stored.insert_or_assign(name, body);
        fields.music_sections.insert_or_assign(topic, stored);
    }
    return BrailleProfile(std::move(fields));
}

struct MusicRuleCase {
    std::string name;
    std::string sections;
    std::string message;
};

class MusicRuleEntities : public ::testing::TestWithParam<MusicRuleCase> {};

TEST_P(MusicRuleEntities, UnknownEntityFails) {
    const auto profile = music_profile(GetParam().sections);
    const std::string got = message_of([&] { validate_music_section_entities(profile); });
    EXPECT_EQ(got, GetParam().message.empty() ? "<no error>" : GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MusicRuleEntities,
    ::testing::Values(
        MusicRuleCase{"None", R"({})", ""},
        MusicRuleCase{
            "Known",
            R"({"chord_symbols": {"kind_spec": {"maj": [["entity", "a"], ["letters", "zz"]]}}})",
            ""},
        MusicRuleCase{
            "OddShapesPassedOver",
            R"({"chord_symbols": {"kind_spec": {"a": [["entity"], ["entity", "x", 1], ["Entity", "x"], ["entity", 5], "entity"],
                                                          "b": {"x": ["entity", "zz"]}}, "other": [1]}})",
            ""},
        MusicRuleCase{
            "Unknown",
            R"({"chord_symbols": {"kind_spec": {"maj7": [["entity", "a"], ["entity", "maj7"]]}}})",
            "music section chord_symbols.kind_spec key 'maj7' references entity 'maj7', which "
            "the chord_symbols cells table does not define; the backend would emit no cells "
            "for that step (known entities: a, b)"},
        MusicRuleCase{
            "OtherTopicDoesNotCount", R"({"notes": {"s": {"k": [["entity", "a"]]}}})",
            "music section notes.s key 'k' references entity 'a', which the notes cells table "
            "does not define; the backend would emit no cells for that step (known "
            "entities: c)"},
        MusicRuleCase{
            "TopicWithoutCells", R"({"lyrics": {"s": {"k": [["entity", "a"]]}}})",
            "music section lyrics.s key 'k' references entity 'a', which the lyrics cells "
            "table does not define; the backend would emit no cells for that step (known "
            "entities: (none))"},
        MusicRuleCase{
            "FirstInWalkOrder",
            R"({"notes": {"s": {"k1": [["entity", "x1"]], "k2": [["entity", "x2"]]}}})",
            "music section notes.s key 'k1' references entity 'x1', which the notes cells "
            "table does not define; the backend would emit no cells for that step (known "
            "entities: c)"}),
    [](const auto& info) { return info.param.name; });

TEST(ValidateProfile, MusicCheckRunsLastOnEveryLoad) {
    TableFiles files;
    const auto profile = music_profile(R"({"notes": {"s": {"k": [["entity", "x"]]}}})");
    EXPECT_NE(message_of([&] {
                  validate_profile(profile,
                                   Json::parse(R"({"name": "m", "language": "en", "tables": {}})"),
                                   files.root(), kFile);
              }).find("music section notes.s key 'k'"),
              std::string::npos);
}

// --- through load_profile, on fixture profiles ----------------------------------------------

namespace loaded {

using kelvara::core::config::load_profile;
using kelvara::core::config::LoadProfileOptions;

std::filesystem::path fixture_root() { return kelvara_test::config_data_dir() / "profile"; }

std::string profile_path(const std::string& name) {
    return (fixture_root() / "profiles" / (name + ".json")).string();
}

TEST(LoadedProfileWarnings, CopiedChineseProfileWarnsTwiceAndLoads) {
    WarningCollector warnings;
    const auto profile = load_profile("ja_copy", fixture_root(), {.warnings = &warnings});
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings.warnings()[0].code, "CONFIG_PROFILE_UNKNOWN_KEY");
    EXPECT_EQ(warnings.warnings()[0].message,
              profile_path("ja_copy") +
                  ": unknown top-level key(s) 'featuers'; this release reads ['cell', 'features', "
                  "'language', 'name', 'tables'] plus metadata (``_*`` / reference) \u2014 a typo "
                  "here used to be silently ignored");
    EXPECT_EQ(warnings.warnings()[1].code, "CONFIG_UNREACHABLE_LANG_SLOT");
    EXPECT_EQ(warnings.warnings()[1].message,
              profile_path("ja_copy") +
                  ": tables.zh declares 'compounds', 'exceptions', but this profile's language is "
                  "'ja-JP' \u2014 the zh data loads into a slot no code path reads. Move it under "
                  "tables.'ja' or drop it");
    // the data the warning speaks of: loaded, and out of the profile's reach
    EXPECT_EQ(profile->lang_record("ncb_exceptions"), nullptr);
    EXPECT_NE(profile->lang_records.find("zh"), nullptr);
    EXPECT_EQ(*profile->lang_table("kana").find("が"), (Cells{{5}, {1, 6}}));
}

TEST(LoadedProfileWarnings, BadPhonemeEntriesAreReportedAndDropped) {
    WarningCollector warnings;
    const auto profile = load_profile("zh_bad_initials", fixture_root(), {.warnings = &warnings});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.warnings()[0].code, "CONFIG_ZH_TABLE_BAD_ENTRIES");
    EXPECT_EQ(
        warnings.warnings()[0].message,
        "resources/zh/initials.json: 2 entry(ies) in group 'initials' are not valid cell "
        "descriptions and were dropped at load (a cell ref string, a non-empty list of refs, or an "
        "object with 'cells' / 'dots'): ['ch', 'zh']");
    const CellTable& initials = profile->lang_table("initials");
    EXPECT_NE(initials.find("b"), nullptr);
    EXPECT_EQ(initials.find("zh"), nullptr);
    EXPECT_EQ(initials.find("ch"), nullptr);
    EXPECT_EQ(*profile->lang_table("tones").find("5"), Cells{});
}

TEST(LoadedProfileWarnings, SilentWithoutCollectorAndFatalWhenStrict) {
    EXPECT_NO_THROW((void)load_profile("zh_bad_initials", fixture_root()));
    EXPECT_NO_THROW((void)load_profile("ja_copy", fixture_root()));
    WarningCollector strict(RunMode::strict);
    try {
        (void)load_profile("ja_copy", fixture_root(), {.warnings = &strict});
        FAIL() << "expected StrictModeError";
    } catch (const StrictModeError& error) {
        EXPECT_EQ(error.warning().code, "CONFIG_PROFILE_UNKNOWN_KEY");
    }
}

}  // namespace loaded

}  // namespace
