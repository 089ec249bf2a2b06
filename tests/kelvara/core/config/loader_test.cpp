// Profile loading: finding, listing, the language slot, every error path of
// a load, and the built-in numbers table.
#include "kelvara/core/config/loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/config/config_test_support.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"

namespace kelvara::core::config {
namespace {

namespace fs = std::filesystem;

using kelvara_test::config_error;

fs::path root() { return kelvara_test::config_data_dir() / "loader" / "root"; }
fs::path broken() { return root() / "broken"; }

// ---- a complete load -------------------------------------------------------------------

TEST(LoadProfile, ResolvesEveryTableOfTheProfile) {
    WarningCollector warnings;
    const ProfilePtr profile = load_profile("mini", root(), {.warnings = &warnings});
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(profile->name, "mini");
    EXPECT_EQ(profile->language, "zh-CN");
    EXPECT_EQ(profile->cell, "six_dot");
    EXPECT_EQ(*profile->features, Json::parse(R"({"zh": {"tone": true}})"));
    EXPECT_EQ(profile->punctuation.at("\u3002"), (Cells{{5}, {2, 3}}));
    EXPECT_EQ(profile->punctuation.at("_"), (Cells{{3, 6}}));
    EXPECT_EQ(profile->punctuation_spacing.at("\u3002"), SpacePair(false, true));
    EXPECT_FALSE(profile->punctuation_spacing.contains(","));
    EXPECT_EQ(profile->digits.at("2"), (CellMask{1, 2}));
    EXPECT_EQ(profile->number_sign, (CellMask{3, 4, 5, 6}));
    EXPECT_EQ(profile->decimal_point, (CellMask{2, 5, 6}));
    EXPECT_EQ(profile->connector, (CellMask{3, 6}));
    EXPECT_EQ(profile->phonetic.at("a\u026a"), (Cells{{3, 5}, {2}}));

    const OrderedMap<CellTable>& zh = profile->lang_tables.at("zh");
    EXPECT_EQ(zh.keys(), (std::vector<std::string>{"initials", "finals", "tones"}));
    EXPECT_EQ(zh.at("initials").at("zh"), (Cells{{3, 4}}));
    EXPECT_EQ(zh.at("tones").at("1"), (Cells{{1}}));
    // The neutral tone writes nothing: an empty sequence, not one blank cell.
    EXPECT_EQ(zh.at("tones").at("5"), Cells{});
    EXPECT_TRUE(profile->lang_records.empty());
    EXPECT_TRUE(profile->math_symbols.empty());
    EXPECT_TRUE(profile->music.empty());
}

TEST(LoadProfile, DocumentNameWinsOverFileName) { EXPECT_EQ(load_profile("a", root())->name, "b"); }

TEST(LoadProfile, FlatChineseReferencesAndMissingTonesGiveTwoTables) {
    const ProfilePtr profile = load_profile("flat", root());
    EXPECT_EQ(profile->lang_tables.at("zh").keys(),
              (std::vector<std::string>{"initials", "finals"}));
}

TEST(LoadProfile, OtherLanguagesLoadTheirOwnSlot) {
    const ProfilePtr ja = load_profile("ja", root());
    ASSERT_EQ(ja->lang_tables.keys(), (std::vector<std::string>{"ja"}));
    const OrderedMap<CellTable>& slot = ja->lang_tables.at("ja");
    EXPECT_EQ(slot.keys(), (std::vector<std::string>{"kana", "kana_flat"}));
    EXPECT_EQ(slot.at("kana"), slot.at("kana_flat"));
    EXPECT_EQ(slot.at("kana").at("\u304c"), (Cells{{5}, {1, 6}}));

    EXPECT_TRUE(load_profile("ja_meta_only", root())->lang_tables.empty());

    // "zh_CN" is not the subtag "zh": its own slot loads, the phoneme tables do not.
    const ProfilePtr zu = load_profile("zh_underscore", root());
    EXPECT_EQ(zu->lang_tables.keys(), (std::vector<std::string>{"zh_CN"}));
}

TEST(LoadProfile, UpperCaseZhIsNotTheChineseSubtag) {
    // "ZH" keeps its case: its own slot loads, the flat phoneme tables do not.
    const ProfilePtr profile = load_profile("zh_upper", root(), {.extra_search_paths = {broken()}});
    EXPECT_EQ(profile->lang_tables.keys(), (std::vector<std::string>{"ZH"}));
    EXPECT_EQ(profile->lang_tables.at("ZH").keys(), (std::vector<std::string>{"kana"}));
}

TEST(LoadProfile, ChineseRecordsLoadWhateverTheLanguage) {
    WarningCollector warnings;
    const ProfilePtr profile = load_profile(
        "ja_zh_data", root(), {.extra_search_paths = {broken()}, .warnings = &warnings});
    ASSERT_EQ(profile->lang_records.keys(), (std::vector<std::string>{"zh"}));
    EXPECT_EQ(profile->lang_records.at("zh").keys(),
              (std::vector<std::string>{"ncb_exceptions", "compounds"}));
    const auto& compounds = std::get<std::shared_ptr<const CompoundSet>>(
        profile->lang_records.at("zh").at("compounds"));
    EXPECT_EQ(*compounds, (CompoundSet{"x\u8f74"}));
    // The profile reads its own language's slot, so nothing reaches the records...
    EXPECT_EQ(profile->lang_record("ncb_exceptions"), nullptr);
    // ...which the post-load check points out.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.warnings().front().code, "CONFIG_UNREACHABLE_LANG_SLOT");
}

TEST(LoadProfile, WithoutACellPoolOnlyLiteralDotsResolve) {
    const ProfilePtr profile = load_profile("no_cells", root());
    EXPECT_EQ(profile->punctuation.at(","), (Cells{{2}}));
    EXPECT_EQ(profile->punctuation.at("\u3002"), (Cells{{5}, {2, 3}}));
}

TEST(LoadProfile, UnknownTopLevelKeyIsAWarningOnlyWithACollector) {
    WarningCollector warnings;
    load_profile("unknown_key", root(), {.extra_search_paths = {broken()}, .warnings = &warnings});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.warnings().front().code, "CONFIG_PROFILE_UNKNOWN_KEY");
    EXPECT_NO_THROW(load_profile("unknown_key", root(), {.extra_search_paths = {broken()}}));
}

TEST(LoadProfile, SameProfileOnManyThreadsAtOnce) {
    const ProfilePtr expected = load_profile("mini", root());
    std::vector<ProfilePtr> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] { results[i] = load_profile("mini", root()); });
    }
    for (std::thread& t : threads) t.join();
    for (const ProfilePtr& result : results) EXPECT_EQ(*result, *expected);
}

// ---- finding the profile file -----------------------------------------------------------

TEST(FindProfile, ExtraFoldersShadowInOrderAndTablesStayUnderTheBase) {
    // extra1 holds no resources: its profile's tables load from the base.
    EXPECT_EQ(
        load_profile("mini", root(), {.extra_search_paths = {root() / "extra1", root() / "extra2"}})
            ->name,
        "mini from extra1");
    EXPECT_EQ(
        load_profile("mini", root(), {.extra_search_paths = {root() / "extra2", root() / "extra1"}})
            ->name,
        "mini from extra2");
    // A folder named mini.json is passed over, and so is a missing folder.
    EXPECT_EQ(load_profile("mini", root(),
                           {.extra_search_paths = {root() / "extra_dirs", root() / "no_such",
                                                   root() / "extra2"}})
                  ->name,
              "mini from extra2");
    EXPECT_EQ(load_profile("mini", root(), {.extra_search_paths = {}})->name, "mini");
}

TEST(FindProfile, ExtraFolderShadowsAShippedProfile) {
    const fs::path shadow = kelvara_test::config_data_dir() / "loader" / "shadow";
    ASSERT_TRUE(fs::is_regular_file(PACKAGE_ROOT / "profiles" / "cn_current.json"));
    const ProfilePtr profile =
        load_profile("cn_current", std::nullopt, {.extra_search_paths = {shadow}});
    EXPECT_EQ(profile->name, "cn_current (user copy)");
    // Its cell reference resolved against the shipped pool, not beside the profile.
    EXPECT_EQ(profile->connector, (CellMask{3, 6}));
    EXPECT_EQ(resolve_profile_path("cn_current", PACKAGE_ROOT, {shadow}),
              shadow / "cn_current.json");
    EXPECT_EQ(load_profile("cn_current")->name, "cn_current");
}

struct NameCase {
    const char* name;
    const char* shown;
};

class ProfileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProfileNameTest, PathLikeNamesAreRefusedBeforeAnyFileIsTested) {
    // ../profiles/mini names a real file relative to extra1; it is refused all the same.
    EXPECT_EQ(
        config_error([] {
            load_profile(GetParam().name, root(), {.extra_search_paths = {root() / "extra1"}});
        }),
        std::string("profile name must be a single file name, not a path: ") + GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Names, ProfileNameTest,
                         ::testing::Values(NameCase{"../profiles/mini", "'../profiles/mini'"},
                                           NameCase{"sub/x", "'sub/x'"},
                                           NameCase{"sub\\x", "'sub\\\\x'"},
                                           NameCase{"C:x", "'C:x'"}));

TEST(FindProfile, MissingNameListsWhatIsAvailable) {
    try {
        load_profile("nope", root(), {.extra_search_paths = {root() / "extra2"}});
        FAIL() << "no error";
    } catch (const FileNotFoundError& error) {
        EXPECT_EQ(dynamic_cast<const KelvaraError*>(&error), nullptr);
        EXPECT_EQ(
            std::string(error.what()),
            "profile not found: " + (root() / "profiles" / "nope.json").string() +
                "; available: a, flat, ja, ja_meta_only, mini, no_cells, other, zh_underscore");
    }
}

TEST(FindProfile, MissingNameWithNoProfilesNamesTheSearchedFolders) {
    const kelvara_test::TableFiles empty;
    const fs::path extra = empty.path("extra");
    try {
        load_profile("nope", empty.root(), {.extra_search_paths = {extra}});
        FAIL() << "no error";
    } catch (const FileNotFoundError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "profile not found: " + empty.path("profiles/nope.json").string() +
                      "; no profiles found under " + extra.string() + ", " +
                      empty.path("profiles").string());
    }
}

// ---- listing ------------------------------------------------------------------------------

TEST(ListProfiles, SortedUniqueAcrossFolders) {
    const std::vector<std::string> base_only = {"a",    "flat",     "ja",           "ja_meta_only",
                                                "mini", "no_cells", "zh_underscore"};
    EXPECT_EQ(iter_builtin_profiles(root()), base_only);
    EXPECT_EQ(iter_builtin_profiles(root()), iter_builtin_profiles(root()));
    EXPECT_EQ(iter_builtin_profiles(root(), {.extra_search_paths = {root() / "no_such"}}),
              base_only);
    const std::vector<std::string> with_extra = iter_builtin_profiles(
        root(), {.extra_search_paths = {root() / "extra2", root() / "extra_dirs"}});
    EXPECT_EQ(with_extra, (std::vector<std::string>{"a", "flat", "ja", "ja_meta_only", "mini",
                                                    "no_cells", "other", "zh_underscore"}));
    EXPECT_EQ(list_available_profiles(root() / "no_such"), std::vector<std::string>{});
}

// ---- every error path of a load ------------------------------------------------------------

struct BrokenCase {
    const char* profile;
    const char* message;  // {root} and {broken} stand for the folders
    bool prefix_only;
};

std::string expand(std::string text) {
    for (const auto& [token, value] :
         {std::pair<std::string, std::string>{"{root}", root().string()},
          std::pair<std::string, std::string>{"{broken}", broken().string()}}) {
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
            text.replace(at, token.size(), value);
        }
    }
    return text;
}

class BrokenProfileTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenProfileTest, FailsAtLoadNamingFileAndKey) {
    const BrokenCase& c = GetParam();
    const std::string message =
        config_error([&] { load_profile(c.profile, root(), {.extra_search_paths = {broken()}}); });
    if (c.prefix_only) {
        EXPECT_EQ(message.rfind(expand(c.message), 0), 0u) << message;
    } else {
        EXPECT_EQ(message, expand(c.message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, BrokenProfileTest,
    ::testing::Values(
        BrokenCase{"not_object",
                   "{broken}/not_object.json: top level must be a JSON object, got list", false},
        BrokenCase{"bom",
                   "{broken}/bom.json: invalid JSON (unexpected UTF-8 byte-order mark at line 1, "
                   "column 1; save the "
                   "file as UTF-8 without a byte-order mark)",
                   false},
        BrokenCase{"invalid",
                   "{broken}/invalid.json: invalid JSON (parse error at line 2, column 1:", true},
        BrokenCase{"missing_language",
                   "{broken}/missing_language.json: missing required profile key 'language'",
                   false},
        BrokenCase{"escape",
                   "{broken}/escape.json: 'tables.zh.punctuation' refers to '../../outside.json', "
                   "which leaves the "
                   "base folder {root}; table references are relative paths inside it",
                   false},
        BrokenCase{"escape_absolute",
                   "{broken}/escape_absolute.json: 'tables.music.notes' refers to '/etc', which "
                   "leaves the base "
                   "folder {root}; table references are relative paths inside it",
                   false},
        BrokenCase{
            "pool_object",
            "{broken}/pool_object.json: 'tables.cells' must be a string table reference, got dict",
            false},
        BrokenCase{"flat_object",
                   "{broken}/flat_object.json: 'tables.exceptions' must be a string table "
                   "reference, got dict",
                   false},
        BrokenCase{"math_string",
                   "{broken}/math_string.json: 'tables.math' must be an object pointing at "
                   "symbols/functions/structures/digits_lower, got str",
                   false},
        BrokenCase{"bad_table_missing", "{root}/resources/bad/missing.json: file not found", false},
        BrokenCase{
            "bad_table_not_object",
            "{root}/resources/bad/not_object.json: top level must be a JSON object, got list",
            false},
        BrokenCase{"bad_table_bom",
                   "{root}/resources/bad/bom.json: invalid JSON (unexpected UTF-8 byte-order mark",
                   true},
        BrokenCase{"bad_table_invalid",
                   "{root}/resources/bad/invalid.json: invalid JSON (parse error at line 1,", true},
        BrokenCase{"bad_cycle", "composition cycle at 'a' (chain: a -> b -> a)", false},
        // Entries naming each other twice per level would double up to 2^40
        // cells; the growth stops at the first entry over the cap.
        BrokenCase{
            "bad_doubling",
            "entry 'a13' expands to more than 4096 cells; an entry is a few cells long (are its "
            "references repeated?)",
            false},
        BrokenCase{"bad_overflow",
                   "{root}/resources/bad/punct_overflow.json: invalid JSON (parse error at line 3, "
                   "column 11: "
                   "number overflow parsing '1e400')",
                   false},
        BrokenCase{"bad_bool_dots",
                   "braille dot True must be an integer (1..8), got bool in [True]", false},
        BrokenCase{"bad_float_dots",
                   "braille dot 1.5 must be an integer (1..8), got float in [1.5]", false},
        BrokenCase{"bad_string_dots", "braille dot '1' must be an integer (1..8), got str in ['1']",
                   false},
        BrokenCase{"bad_tones_multi",
                   "entry '4' resolved to 2 cells, but this is a single-cell table \u2014 each "
                   "entry must be one "
                   "cell or empty. (A multi-cell entry was silently dropped before, leaving the "
                   "slot missing.)",
                   false},
        BrokenCase{"bad_number_sign",
                   "single-cell config value resolved to 2 cells: ['c_3456', 'c_1'] \u2014 a "
                   "multi-cell value here "
                   "was silently dropped before.",
                   false}));

TEST(TableReferences, LinkLeavingTheBaseFolderIsRefusedByItsRealPath) {
    // The name "resources/cells.json" stays inside the base folder; the file
    // it names is a link to a pool outside it.
    const kelvara_test::TableFiles outside;
    const kelvara_test::TableFiles files;
    const fs::path secret = outside.write("cells.json", R"({"c_1": [1]})");
    files.write(
        "profiles/p.json",
        R"({"name": "p", "language": "zh-CN", "tables": {"cells": "resources/cells.json"}})");
    fs::create_directories(files.path("resources"));
    fs::create_symlink(secret, files.path("resources/cells.json"));
    EXPECT_EQ(config_error([&] { load_profile("p", files.root()); }),
              "table reference 'resources/cells.json' leaves the base folder " +
                  files.root().string() + "; table references are relative paths inside it");
    // A link that stays inside loads.
    fs::remove(files.path("resources/cells.json"));
    files.write("resources/real_cells.json", R"({"c_1": [1]})");
    fs::create_symlink(files.path("resources/real_cells.json"), files.path("resources/cells.json"));
    EXPECT_EQ(load_profile("p", files.root())->name, "p");
}

TEST(TableReferences, OnlyFileReferencesAreChecked) {
    // The connector names a cell and metadata is never read.
    EXPECT_NO_THROW(check_table_references(
        Json::parse(
            R"({"connector": "../c_1", "_note": "../x", "zh": {"connector": "/c", "_n": "/x"}})"),
        "/base", "p.json"));
    EXPECT_EQ(config_error([] {
                  check_table_references(Json::parse(R"({"zh": {"tones": "a/../../b.json"}})"),
                                         "/base", "p.json");
              }),
              "p.json: 'tables.zh.tones' refers to 'a/../../b.json', which leaves the base folder "
              "/base; table "
              "references are relative paths inside it");
}

// ---- language slot and phonetic tables, directly ------------------------------------------

TEST(LangTables, AFileWithoutEntriesStillGivesItsTable) {
    const Json doc = Json::parse(R"({"language": "ja-JP"})");
    const Json tables = Json::parse(R"({"ja": {"kana": "resources/ja/kana_empty.json"}})");
    const LangTables slot = load_lang_tables(root(), doc, tables, CellPool{});
    ASSERT_EQ(slot.keys(), (std::vector<std::string>{"ja"}));
    EXPECT_EQ(slot.at("ja").keys(), (std::vector<std::string>{"kana"}));
    EXPECT_TRUE(slot.at("ja").at("kana").empty());
}

TEST(LangTables, NonTextReferencesAreSkipped) {
    const Json doc = Json::parse(R"({"language": "ja-JP"})");
    const Json tables = Json::parse(R"({"ja": {"kana": 5, "_note": "resources/ja/kana.json"}})");
    EXPECT_TRUE(load_lang_tables(root(), doc, tables, CellPool{}).empty());
    const Json zh_doc = Json::parse(R"({"language": "zh-CN"})");
    const Json zh_tables = Json::parse(R"({"zh": {"kana": "resources/ja/kana.json"}})");
    EXPECT_TRUE(load_lang_tables(root(), zh_doc, zh_tables, CellPool{}).empty());
}

TEST(PhoneticTable, AbsentReadsNothingAndFlatFilesReadTheirTopLevel) {
    EXPECT_TRUE(load_phonetic_table("/no/such/folder", std::nullopt, CellPool{}).empty());
    EXPECT_TRUE(load_phonetic_table("/no/such/folder", std::string(), CellPool{}).empty());
    CellPool pool;
    pool.insert_or_assign("c_26", {2, 6});
    const CellTable flat =
        load_phonetic_table(root(), std::string("resources/phonetic_flat.json"), pool);
    EXPECT_EQ(flat.at("\u0259"), (Cells{{2, 6}}));
}

// ---- the package root and the built-in numbers table ---------------------------------------

TEST(PackageRoot, AbsoluteResolvedAndHoldsTheShippedFolders) {
    EXPECT_TRUE(PACKAGE_ROOT.is_absolute());
    EXPECT_EQ(PACKAGE_ROOT, fs::weakly_canonical(PACKAGE_ROOT));
    EXPECT_TRUE(fs::is_directory(PACKAGE_ROOT / "profiles"));
    EXPECT_TRUE(fs::is_directory(PACKAGE_ROOT / "resources"));
    EXPECT_EQ(&PACKAGE_ROOT, &package_root());
}

TEST(BuiltinNumbers, OneSharedTableForEveryCallerAndThread) {
    std::vector<std::shared_ptr<const loader::NumbersTable>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = load_builtin_numbers_table(); });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& table : seen) EXPECT_EQ(table.get(), seen.front().get());
    EXPECT_EQ(load_builtin_numbers_table().get(), seen.front().get());
    EXPECT_EQ(seen.front()->digits.size(), 10u);
    EXPECT_FALSE(seen.front()->number_sign.empty());
}

}  // namespace
}  // namespace kelvara::core::config
