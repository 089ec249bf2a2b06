// Table references, cell descriptions, the cell pool, whole-table
// resolution and the symbol, structure, spacing and flag tables.
#include "kelvara/core/config/loader/refs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "kelvara/core/config/config_test_support.hpp"
#include "kelvara/core/errors.hpp"

namespace kelvara::core::config::loader {
namespace {

namespace fs = std::filesystem;

using kelvara_test::config_error;

fs::path tables_dir() { return kelvara_test::config_data_dir() / "loader" / "tables"; }

CellPool small_pool() {
    return {{"c_1", {1}},
            {"c_3", {3}},
            {"c_4", {4}},
            {"c_46", {4, 6}},
            {"c_145", {1, 4, 5}},
            {"c_235", {2, 3, 5}},
            {"c_3456", {3, 4, 5, 6}}};
}

// ---- references that leave the base folder ----------------------------------------

struct ContainmentCase {
    const char* relative;
    bool contained;
};

class ContainmentTest : public ::testing::TestWithParam<ContainmentCase> {};

TEST_P(ContainmentTest, Classifies) {
    EXPECT_EQ(is_contained_reference(GetParam().relative), GetParam().contained)
        << GetParam().relative;
}

INSTANTIATE_TEST_SUITE_P(
    References, ContainmentTest,
    ::testing::Values(ContainmentCase{"resources/cells.json", true},
                      ContainmentCase{"./resources/x.json", true},
                      ContainmentCase{"resources/../resources/x.json", true},
                      ContainmentCase{"a//b.json", true}, ContainmentCase{"../x.json", false},
                      ContainmentCase{"resources/../../x.json", false},
                      ContainmentCase{"/etc/passwd", false}, ContainmentCase{"..\\x.json", false},
                      ContainmentCase{"\\\\server\\share\\x.json", false},
                      ContainmentCase{"C:x.json", false}, ContainmentCase{"..", false}));

TEST(TablePath, RefusesReferenceLeavingTheBase) {
    EXPECT_EQ(table_path("/base", "resources/cells.json"), fs::path("/base/resources/cells.json"));
    EXPECT_EQ(config_error([] { table_path("/base", "../secret.json"); }),
              "table reference '../secret.json' leaves the base folder /base; table references are "
              "relative "
              "paths inside it");
    // Every reader goes through it: the pool loader included.
    EXPECT_EQ(config_error([] { load_cells_pool(tables_dir(), std::string("/etc/hostname")); }),
              "table reference '/etc/hostname' leaves the base folder " + tables_dir().string() +
                  "; table references are relative paths inside it");
}

// ---- the cell pool ---------------------------------------------------------------------

TEST(CellsPool, AbsentOrEmptyReferenceReadsNothing) {
    EXPECT_TRUE(load_cells_pool("/no/such/folder", std::nullopt).empty());
    EXPECT_TRUE(load_cells_pool("/no/such/folder", std::string()).empty());
    EXPECT_TRUE(load_cells_pool(tables_dir(), std::string("pool_metadata_only.json")).empty());
}

TEST(CellsPool, LoadsEntriesInOrderAsMasks) {
    const CellPool pool = load_cells_pool(tables_dir(), std::string("pool.json"));
    EXPECT_EQ(pool.keys(), (std::vector<std::string>{"c_1", "c_3", "c_4", "c_46", "c_145", "c_235",
                                                     "c_3456", "c_41", "c_empty", "_"}));
    EXPECT_EQ(pool.at("c_41"), (CellMask{4, 1}));
    EXPECT_EQ(pool.at("c_empty"), CellMask{});
    EXPECT_EQ(pool.at("_"), CellMask{3});
}

struct PoolErrorCase {
    const char* file;
    const char* shown;
};

class CellsPoolErrorTest : public ::testing::TestWithParam<PoolErrorCase> {};

TEST_P(CellsPoolErrorTest, MalformedEntryNamesFileAndKey) {
    const fs::path path = tables_dir() / GetParam().file;
    EXPECT_EQ(
        config_error([] { load_cells_pool(tables_dir(), std::string(GetParam().file)); }),
        path.string() + ": cells-pool entry 'c_x' must be a bare list of dot indices (1..8), got " +
            GetParam().shown +
            ". (A malformed entry was silently skipped before, so every table referencing it "
            "failed later "
            "as an unresolvable reference \u2014 pointing at the referrer, not at this entry.)");
}

INSTANTIATE_TEST_SUITE_P(Entries, CellsPoolErrorTest,
                         ::testing::Values(PoolErrorCase{"pool_object_entry.json", "{'dots': [1]}"},
                                           PoolErrorCase{"pool_text_entry.json", "'1'"},
                                           PoolErrorCase{"pool_mixed_entry.json", "[1, '2']"},
                                           PoolErrorCase{"pool_fraction_entry.json", "[1.5]"},
                                           PoolErrorCase{"pool_nested_entry.json", "[[1]]"},
                                           PoolErrorCase{"pool_bool_entry.json", "[True]"}));

TEST(CellsPool, DotOutOfRangeFailsInDotNotation) {
    EXPECT_EQ(config_error([] { load_cells_pool(tables_dir(), std::string("pool_dot9.json")); }),
              "braille dot 9 out of range (must be 1..8) in [1, 9]");
}

TEST(CellsPool, MissingFileNamesThePath) {
    EXPECT_EQ(config_error([] { load_cells_pool(tables_dir(), std::string("missing.json")); }),
              (tables_dir() / "missing.json").string() + ": file not found");
}

// ---- one cell description --------------------------------------------------------------------

std::optional<Cells> knows_c1(const std::string& name) {
    if (name == "c_1") return Cells{{1}};
    return std::nullopt;
}

struct DescCase {
    const char* desc;
    std::optional<Cells> expected;
};

class DescToCellsTest : public ::testing::TestWithParam<DescCase> {};

TEST_P(DescToCellsTest, Converts) {
    EXPECT_EQ(desc_to_cells(Json::parse(GetParam().desc), knows_c1, "x"), GetParam().expected)
        << GetParam().desc;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DescToCellsTest,
    ::testing::Values(
        DescCase{R"("c_1")", Cells{{1}}}, DescCase{R"(["c_1", "c_1"])", Cells{{1}, {1}}},
        DescCase{"[]", Cells{}}, DescCase{"[2, 1]", Cells{{2, 1}}},
        DescCase{R"({"dots": [[1, 2], [3]]})", Cells{{1, 2}, {3}}},
        DescCase{R"({"dots": [1, 2]})", Cells{{1, 2}}}, DescCase{R"({"dots": []})", Cells{}},
        DescCase{R"({"cells": []})", Cells{}},
        DescCase{R"({"cells": ["c_1"], "dots": [2]})", Cells{{1}}},
        // Not cell descriptions: passed over without error.
        DescCase{"5", std::nullopt}, DescCase{"true", std::nullopt}, DescCase{"null", std::nullopt},
        DescCase{"{}", std::nullopt}, DescCase{R"({"role": "op"})", std::nullopt},
        DescCase{R"({"parts": []})", std::nullopt}, DescCase{R"([1, "c_1"])", std::nullopt},
        DescCase{"[[1, 2], [3]]", std::nullopt}, DescCase{R"({"dots": "12"})", std::nullopt}));

struct DescErrorCase {
    const char* desc;
    const char* file;
    const char* message;
};

class DescToCellsErrorTest : public ::testing::TestWithParam<DescErrorCase> {};

TEST_P(DescToCellsErrorTest, RefusesLoudly) {
    EXPECT_EQ(config_error([] {
                  desc_to_cells(Json::parse(GetParam().desc), knows_c1, "\u2260", GetParam().file);
              }),
              GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, DescToCellsErrorTest,
    ::testing::Values(
        DescErrorCase{R"({"cells": "c_235"})", "",
                      "entry '\u2260' has a non-list 'cells' value 'c_235'; wrap a single ref in a "
                      "list, e.g. "
                      "[\"c_235\"]. (A bare string was silently dropped before, leaving a symbol "
                      "with a role but "
                      "no braille.)"},
        DescErrorCase{R"({"cells": ["c_235", 5]})", "m.json",
                      "m.json: entry '\u2260' has a non-string item in 'cells' ['c_235', 5]; every "
                      "item must be a "
                      "cells-pool ref string. (Non-strings were silently filtered before, "
                      "producing a PARTIAL cell "
                      "sequence \u2014 braille that looks legal and is not.)"},
        DescErrorCase{R"(["c_1", "="])", "", "entry '\u2260' references unknown '='"},
        DescErrorCase{R"({"cells": ["="]})", "m.json",
                      "m.json: entry '\u2260' references unknown '='"},
        // Dots that are booleans, fractions or texts are refused, not skipped or converted.
        DescErrorCase{"[true, 2]", "",
                      "braille dot True must be an integer (1..8), got bool in [True, 2]"},
        DescErrorCase{"[1.5]", "", "braille dot 1.5 must be an integer (1..8), got float in [1.5]"},
        DescErrorCase{R"({"dots": ["1", "2"]})", "",
                      "braille dot '1' must be an integer (1..8), got str in ['1', '2']"},
        DescErrorCase{R"({"dots": [[1], [2.0]]})", "",
                      "braille dot 2.0 must be an integer (1..8), got float in [2.0]"},
        DescErrorCase{"[1, 1]", "", "braille dot 1 repeated in [1, 1]"}));

TEST(CoerceDotsField, Forms) {
    EXPECT_EQ(coerce_dots_field(Json::parse("[[1], 2]")), std::nullopt);
    EXPECT_EQ(coerce_dots_field(Json("12")), std::nullopt);
    EXPECT_EQ(coerce_dots_field(Json::parse("[[1], []]")), (Cells{{1}, {}}));
}

TEST(ExtractCells, Forms) {
    EXPECT_EQ(extract_cells(Json()), std::nullopt);
    EXPECT_EQ(extract_cells(Json::parse(R"({"cells": ["c_1"]})")), std::nullopt);
    EXPECT_EQ(extract_cells(Json(7)), std::nullopt);
    EXPECT_EQ(extract_cells(Json::parse("[[1, 2], [3]]")), (Cells{{1, 2}, {3}}));
    EXPECT_EQ(extract_cells(Json::parse(R"({"dots": [1, 2]})")), (Cells{{1, 2}}));
}

TEST(IsCellObject, Members) {
    EXPECT_TRUE(is_cell_object(Json::parse(R"({"parts": []})")));
    EXPECT_TRUE(is_cell_object(Json::parse(R"({"cells": null})")));
    EXPECT_FALSE(is_cell_object(Json::parse(R"({"fraction": {}})")));
}

// ---- flat pool references -----------------------------------------------------------------

TEST(ResolveCellRefs, ResolvesPoolNamesAndTheBlankSentinel) {
    const CellPool pool = small_pool();
    EXPECT_EQ(resolve_cell_refs(Json(), pool, "entry 'sharp'"), std::nullopt);
    EXPECT_EQ(resolve_cell_refs(Json::array(), pool, "entry 'sharp'", {.required = true}), Cells{});
    EXPECT_EQ(resolve_cell_refs(Json::parse(R"(["c_1", "c_blank"])"), pool, "entry 'sharp'",
                                {.blank_ref = std::string("c_blank")}),
              (Cells{{1}, {}}));
}

struct CellRefsErrorCase {
    const char* refs;
    bool required;
    const char* file;
    const char* message;
};

class ResolveCellRefsErrorTest : public ::testing::TestWithParam<CellRefsErrorCase> {};

TEST_P(ResolveCellRefsErrorTest, RefusesWithContext) {
    const CellRefsErrorCase& c = GetParam();
    EXPECT_EQ(config_error([&] {
                  resolve_cell_refs(Json::parse(c.refs), small_pool(),
                                    "char_overrides['\u91cd'].cells",
                                    {.file = c.file, .required = c.required});
              }),
              c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ResolveCellRefsErrorTest,
    ::testing::Values(
        CellRefsErrorCase{"null", true, "", "char_overrides['\u91cd'].cells required"},
        CellRefsErrorCase{
            R"("c_1")", false, "x.json",
            "x.json: char_overrides['\u91cd'].cells must be a list of cell-pool refs, got str"},
        CellRefsErrorCase{"[1]", false, "",
                          "char_overrides['\u91cd'].cells contains non-string ref 1"},
        CellRefsErrorCase{R"(["c_1", "c_blank"])", false, "",
                          "char_overrides['\u91cd'].cells references unknown cell 'c_blank'"}));

// ---- sections and references --------------------------------------------------------------

TEST(Section, OnlyAnObjectCounts) {
    EXPECT_EQ(section(Json::parse(R"({"music": {"a": "x"}})"), "music"),
              Json::parse(R"({"a": "x"})"));
    for (const char* tables : {R"({})", R"({"music": "x"})", R"({"music": []})"}) {
        EXPECT_EQ(section(Json::parse(tables), "music"), Json::object()) << tables;
    }
}

TEST(TableRef, NestedWinsThenFlatThenAbsent) {
    EXPECT_EQ(table_ref(Json::parse(R"({"zh": {"numbers": "n.json"}, "numbers": "flat.json"})"),
                        "zh", "numbers"),
              Json("n.json"));
    EXPECT_EQ(
        table_ref(Json::parse(R"({"zh": {"x": "1"}, "numbers": "flat.json"})"), "zh", "numbers"),
        Json("flat.json"));
    EXPECT_EQ(
        table_ref(Json::parse(R"({"zh": "zh.json", "numbers": "flat.json"})"), "zh", "numbers"),
        Json("flat.json"));
    EXPECT_EQ(
        table_ref(Json::parse(R"({"zh": {"numbers": null}, "numbers": "f"})"), "zh", "numbers"),
        Json());
    EXPECT_EQ(table_ref(Json::parse(R"({"zh": {}})"), "zh", "numbers"), std::nullopt);
}

TEST(ReadSection, ReadsTheNamedObjectOnly) {
    EXPECT_EQ(read_section("/no/such/folder", std::nullopt, "symbols"), Json::object());
    EXPECT_EQ(read_section("/no/such/folder", std::string(), "symbols"), Json::object());
    EXPECT_EQ(read_section(tables_dir(), std::string("section_file.json"), "symbols"),
              Json::parse(R"({"plus": {"cells": ["c_235"], "role": "op"}})"));
    EXPECT_EQ(read_section(tables_dir(), std::string("section_file.json"), "functions"),
              Json::object());
    EXPECT_EQ(read_section(tables_dir(), std::string("section_array.json"), "symbols"),
              Json::object());
    EXPECT_EQ(
        config_error([] { read_section(tables_dir(), std::string("missing.json"), "symbols"); }),
        (tables_dir() / "missing.json").string() + ": file not found");
}

TEST(LoadTable, GroupedAndFlatFilesReadTheSame) {
    const CellPool pool = small_pool();
    const DotsTable grouped =
        load_table(tables_dir(), std::string("grouped_initials.json"), pool, "initials");
    const DotsTable flat =
        load_table(tables_dir(), std::string("flat_initials.json"), pool, "initials");
    EXPECT_EQ(grouped, flat);
    EXPECT_EQ(grouped.keys(), (std::vector<std::string>{"b", "zh"}));
    EXPECT_EQ(grouped.at("zh"), (CellMask{3, 4, 5, 6}));
    EXPECT_TRUE(load_table(tables_dir(), std::nullopt, pool, "initials").empty());
}

TEST(LoadTable, BlankToneStaysAnEmptyCellAndMultiCellEntriesFail) {
    const DotsTable tones =
        load_table(tables_dir(), std::string("tones.json"), small_pool(), "tones");
    EXPECT_EQ(tones.at("5"), CellMask{});
    EXPECT_EQ(tones.at("2"), (CellMask{4, 6}));
    EXPECT_EQ(
        config_error([] {
            load_table(tables_dir(), std::string("tones_multi_cell.json"), small_pool(), "tones");
        }),
        "entry '4' resolved to 2 cells, but this is a single-cell table \u2014 each entry must be "
        "one cell "
        "or empty. (A multi-cell entry was silently dropped before, leaving the slot missing.)");
}

// ---- whole-table resolution -------------------------------------------------------------

TEST(ResolveTable, SiblingReferencesWhateverTheOrder) {
    const CellPool pool = small_pool();
    for (const char* payload :
         {R"({"=": "c_46", "≠": ["c_4", "="]})", R"({"≠": ["c_4", "="], "=": "c_46"})"}) {
        const CellTable table = resolve_table(Json::parse(payload), pool);
        EXPECT_EQ(table.at("\u2260"), (Cells{{4}, {4, 6}})) << payload;
        EXPECT_EQ(table.at("="), (Cells{{4, 6}}));
    }
}

TEST(ResolveTable, CyclesRaiseWithTheChain) {
    EXPECT_EQ(
        config_error([] { resolve_table(Json::parse(R"({"a": "b", "b": "a"})"), small_pool()); }),
        "composition cycle at 'a' (chain: a -> b -> a)");
    EXPECT_EQ(
        config_error([] { resolve_table(Json::parse(R"({"a": "a"})"), small_pool(), "t.json"); }),
        "t.json: composition cycle at 'a' (chain: a -> a)");
    const fs::path path = tables_dir() / "cycle.json";
    EXPECT_EQ(config_error([&] { resolve_table(read_json(path), small_pool(), path.string()); }),
              path.string() + ": composition cycle at 'a' (chain: a -> b -> a)");
}

TEST(ResolveTable, UnrecognisedEntriesAreDroppedButReferencesToThemFail) {
    const CellTable table =
        resolve_table(Json::parse(R"({"n": 5, "z": null, "ok": "c_1"})"), small_pool());
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(
        config_error([] { resolve_table(Json::parse(R"({"y": 5, "x": "y"})"), small_pool()); }),
        "entry 'x' references unknown 'y'");
}

TEST(ResolveTable, MetadataIsNeitherEntryNorTarget) {
    const CellTable table =
        resolve_table(Json::parse(R"({"_": "c_1", "u": "_", "schema": "c_1"})"), small_pool());
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"_", "u"}));
    EXPECT_EQ(config_error([] {
                  resolve_table(Json::parse(R"({"_comment": "c_1", "x": "_comment"})"),
                                small_pool());
              }),
              "entry 'x' references unknown '_comment'");
}

TEST(ResolveTable, VeryLongReferenceChainIsRefusedNotACrash) {
    Json payload = Json::object();
    for (int i = 0; i < 5000; ++i) payload['e' + std::to_string(i)] = 'e' + std::to_string(i + 1);
    payload["e5000"] = "c_1";
    const std::string message = config_error([&] { resolve_table(payload, small_pool()); });
    EXPECT_NE(message.find("references between entries; flatten the table"), std::string::npos)
        << message;
}

// Entries a0 = [c_1] and aN = [aN-1, aN-1]: entry aN holds 2^N cells.
Json doubling_table(int levels) {
    Json payload = Json::object();
    payload["a0"] = Json::array({"c_1"});
    for (int n = 1; n <= levels; ++n) {
        const std::string previous = 'a' + std::to_string(n - 1);
        payload['a' + std::to_string(n)] = Json::array({previous, previous});
    }
    return payload;
}

TEST(ResolveTable, ExpansionIsCappedPerEntry) {
    // 2^12 = 4096 cells is the most one entry may hold.
    EXPECT_EQ(resolve_table(doubling_table(12), small_pool()).at("a12").size(),
              MAX_CELLS_PER_ENTRY);
    // 2^40 cells would exhaust memory; the first entry over the cap is named.
    EXPECT_EQ(config_error([] { resolve_table(doubling_table(40), small_pool(), "t.json"); }),
              "t.json: entry 'a13' expands to more than 4096 cells; an entry is a few cells long "
              "(are its "
              "references repeated?)");
    // Literal dots count too.
    Json literal = Json::object();
    literal["x"] = Json::object({{"dots", Json::array()}});
    for (int i = 0; i <= 4096; ++i) literal["x"]["dots"].push_back(Json::array({1}));
    EXPECT_EQ(config_error([&] { resolve_table(literal, small_pool()); }),
              "entry 'x' expands to more than 4096 cells; an entry is a few cells long (are its "
              "references "
              "repeated?)");
}

TEST(ResolveTable, ExpansionIsCappedPerTable) {
    // "a12" holds 4096 cells; every "uN" copies it.
    Json payload = doubling_table(12);
    for (int n = 0; n < 300; ++n) payload['u' + std::to_string(n)] = Json::array({"a12"});
    const std::string message = config_error([&] { resolve_table(payload, small_pool()); });
    // 8191 cells for a0..a12, then 4096 per copy: 242 copies stay within
    // 1,000,000 cells, u242 is the first over.
    EXPECT_EQ(message,
              "entry 'u242' brings the table past 1000000 cells; a table holds a few thousand (are "
              "references repeated?)");
}

TEST(TablePath, LinkOutOfTheBaseIsRefused) {
    const kelvara_test::TableFiles outside;
    const kelvara_test::TableFiles files;
    fs::create_symlink(outside.write("secret.json", "{}"), files.path("t.json"));
    EXPECT_EQ(config_error([&] { table_path(files.root(), "t.json"); }),
              "table reference 't.json' leaves the base folder " + files.root().string() +
                  "; table references are relative paths inside it");
    files.write("inside.json", "{}");
    EXPECT_EQ(table_path(files.root(), "inside.json"), files.root() / "inside.json");
}

TEST(ResolveSingle, OneCellOrBlank) {
    const CellPool pool = small_pool();
    EXPECT_EQ(resolve_single(Json(), pool), CellMask{});
    EXPECT_EQ(resolve_single(Json::array(), pool), CellMask{});
    EXPECT_EQ(resolve_single(Json("c_3456"), pool), (CellMask{3, 4, 5, 6}));
    EXPECT_EQ(resolve_single(Json(5), pool), CellMask{});
    EXPECT_EQ(config_error([&] { resolve_single(Json::parse(R"(["c_3", "c_3"])"), pool); }),
              "single-cell config value resolved to 2 cells: ['c_3', 'c_3'] \u2014 a multi-cell "
              "value here was "
              "silently dropped before.");
    EXPECT_EQ(config_error([&] { resolve_single(Json("single"), pool); }),
              "composition cycle at 'single' (chain: single -> single)");
    EXPECT_EQ(config_error([&] { resolve_single(Json("c_9"), pool); }),
              "entry 'single' references unknown 'c_9'");
}

TEST(ResolveDigits, DropsEmptyKeepsSingleRefusesMulti) {
    const CellPool pool = small_pool();
    const DotsTable digits =
        resolve_digits(Json::parse(R"({"0": [], "1": "c_1", "_note": 1})"), pool);
    EXPECT_EQ(digits.keys(), (std::vector<std::string>{"1"}));
    EXPECT_EQ(config_error(
                  [&] { resolve_digits(Json::parse(R"({"2": ["c_1", "c_3"]})"), pool, "d.json"); }),
              "d.json: digits_lower entry '2' resolved to 2 cells; each lower digit must be "
              "exactly one cell. (A "
              "multi-cell entry was silently dropped before, leaving the digit missing from the "
              "braille.)");
}

// ---- symbols, structures, spacing and flags -----------------------------------------------

TEST(NormaliseSymbols, KeysAndSiblingReferencesBecomeCharacters) {
    const CellPool pool = small_pool();
    const Json payload = Json::parse(
        R"({"_note": "x", "plus": {"cells": ["c_235"], "role": "op", "space_before": true}, "ne": ["c_4", "equals"],
            "U+29F5": [1, 2], "reg": {"dots": [[1, 2], [3]]}, "Nopf": 7, "Zopf": null, "sopf": {"cells": "c_235"}})");
    const Json before = payload;
    const Json out = normalise_symbols_payload(payload, pool);
    EXPECT_EQ(out, Json::parse(R"({"+": {"cells": ["c_235"], "role": "op", "space_before": true},
                                  "≠": ["c_4", "="], "⧵": [1, 2], "®": {"dots": [[1, 2], [3]]}, "ℕ": 7,
                                  "ℤ": null, "𝕤": {"cells": "c_235"}})"));
    EXPECT_EQ(payload, before);
    // Resolved through the whole-table resolver, the sibling meets its entry.
    const Json with_equals = normalise_symbols_payload(
        Json::parse(R"({"ne": ["c_4", "equals"], "equals": "c_46"})"), pool);
    EXPECT_EQ(resolve_table(with_equals, pool).at("\u2260"), (Cells{{4}, {4, 6}}));
}

TEST(NormaliseSymbols, LaterKeyForTheSameCharacterWins) {
    const Json out = normalise_symbols_payload(
        Json::parse(R"({"plus": "c_1", "times": "c_3", "U+002B": "c_4"})"), small_pool());
    EXPECT_EQ(out, Json::parse(R"({"+": "c_4", "×": "c_3"})"));
}

TEST(NormaliseSymbols, UnknownNamesFailWithTheFile) {
    const CellPool pool = small_pool();
    const std::string tail = " in symbols table; see https://www.w3.org/TR/xml-entity-names/";
    EXPECT_EQ(
        config_error([&] { normalise_symbols_payload(Json::parse(R"({"_": "c_1"})"), pool); }),
        "unknown HTML5 entity '_'" + tail);
    EXPECT_EQ(config_error([&] {
                  normalise_symbols_payload(Json::parse(R"({"ne": ["c_4", "="]})"), pool, "s.json");
              }),
              "s.json: unknown HTML5 entity '='" + tail);
    EXPECT_EQ(config_error([] {
                  normalise_symbols_payload(Json::parse(R"({"plus": "c_235"})"), CellPool{});
              }),
              "unknown HTML5 entity 'c_235'" + tail);
}

TEST(NestedStructures, FlattenToDottedNames) {
    const CellPool pool = small_pool();
    const CellTable table = resolve_nested_structures(
        Json::parse(
            R"({"fraction": {"open": ["c_1"], "bar": {"cells": ["c_145"]}, "close": "fraction.bar"},
                        "root": {"dots": [3]}, "empty": {}, "_legacy": {"x": "c_1"},
                        "deep": {"_note": "c_1", "a": {"b": {"c": [1, 2]}}}, "parts_only": {"parts": ["x"]}})"),
        pool);
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"fraction.open", "fraction.bar",
                                                      "fraction.close", "root", "deep.a.b.c"}));
    EXPECT_EQ(table.at("fraction.close"), (Cells{{1, 4, 5}}));
    EXPECT_EQ(config_error([&] {
                  resolve_nested_structures(Json::parse(R"({"f": {"bar": "c_1", "x": "bar"}})"),
                                            pool, "st.json");
              }),
              "st.json: entry 'f.x' references unknown 'bar'");
}

TEST(NestedStructures, DeepNestingDoesNotExhaustTheStack) {
    Json payload = Json::parse(R"({"leaf": "c_1"})");
    for (int i = 0; i < 20000; ++i) payload = Json{{"g", std::move(payload)}};
    const CellTable table = resolve_nested_structures(payload, small_pool());
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.begin()->second, (Cells{{1}}));
}

TEST(SpacingAndFlags, ExtractOnlyWhatIsStated) {
    const Json payload = Json::parse(R"({
        "a": {"cells": ["c_235"], "space_before": true},
        "b": {"space_after": false},
        "c": {"space_before": null},
        "d": {"cells": ["c_1"]},
        "e": ["c_1"],
        "f": {"space_before": "no", "space_after": 0},
        "_m": {"space_before": true},
        "g": {"big_op": true, "role": "op"},
        "h": {"big_op": 1, "role": ""},
        "i": {"big_op": "true", "role": 5},
        "j": {"big_op": false, "role": true},
        "k": {"big_op": null, "role": ["op"]}})");
    const OrderedMap<SpacePair> spacing = symbol_spacing_dict(payload);
    EXPECT_EQ(spacing.keys(), (std::vector<std::string>{"a", "b", "f"}));
    EXPECT_EQ(spacing.at("a"), SpacePair(true, false));
    EXPECT_EQ(spacing.at("b"), SpacePair(false, false));
    EXPECT_EQ(spacing.at("f"), SpacePair(true, false));
    const OrderedMap<bool> big_op = flag_dict_bool(payload, "big_op");
    EXPECT_EQ(big_op.keys(), (std::vector<std::string>{"g"}));
    const OrderedMap<std::string> role = flag_dict_str(payload, "role");
    EXPECT_EQ(role.keys(), (std::vector<std::string>{"g", "h"}));
    EXPECT_EQ(role.at("h"), "");
    for (const Json& empty :
         {Json::object(), Json::parse(R"({"_note": {"space_before": true, "role": "x"}})")}) {
        EXPECT_TRUE(symbol_spacing_dict(empty).empty());
        EXPECT_TRUE(flag_dict_bool(empty, "big_op").empty());
        EXPECT_TRUE(flag_dict_str(empty, "role").empty());
    }
}

}  // namespace
}  // namespace kelvara::core::config::loader
