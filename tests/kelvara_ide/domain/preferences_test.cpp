#include "kelvara_ide/domain/preferences.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/qt_log_capture.hpp"
#include "support/small_stack.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara::core::Json;
using namespace kelvara_ide::domain;

std::vector<std::string> names(std::initializer_list<const char*> list) {
    return std::vector<std::string>(list.begin(), list.end());
}

// Fixed lists, so that what is offered does not depend on this machine.
const PreferenceListings& fake_listings() {
    static const PreferenceListings listings{
        .profiles =
            [] {
                return names({"cn_current", "cn_ncb", "ja_current"});
            },
        .tactile_profiles =
            [] {
                return names({"generic", "a4_swell"});
            },
        .available_analyzers =
            [] {
                return names({"auto", "char"});
            },
        .available_resolvers =
            [] {
                return names({"auto", "dict"});
            },
        .registered_analyzers =
            [] {
                return names({"auto", "char", "jieba"});
            },
        .registered_resolvers =
            [] {
                return names({"auto", "dict", "g2pM"});
            },
    };
    return listings;
}

Preferences read(const Json& raw) { return Preferences::from_dict(raw, fake_listings()); }

fs::path fixture(const std::string& name) {
    return kelvara_test::data_dir() / "kelvara_ide" / "preferences" / name;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ =
            fs::temp_directory_path() / ("kv-prefs-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir_;
};

// ---- the record and its document ----------------------------------------

TEST(PreferencesRecordTest, EmptyDocumentEqualsDefaultsAndDefaultsWriteTheTwentySixKeys) {
    EXPECT_EQ(read(Json::object()), Preferences{});
    Json doc = Preferences{}.to_dict();
    ASSERT_EQ(doc.size(), 26u);
    EXPECT_EQ(doc.begin().key(), "schema_version");
    EXPECT_EQ(doc["schema_version"], 14);
    EXPECT_TRUE(doc["recent_files"].is_array());
    EXPECT_TRUE(doc["recent_files"].empty());
    EXPECT_TRUE(doc["llm_temperature"].is_number_float());
    EXPECT_DOUBLE_EQ(doc["llm_temperature"].get<double>(), 0.2);
    EXPECT_EQ(doc["zh_analyzer"], "auto");
    EXPECT_EQ(doc["pinyin_resolver"], "auto");
    EXPECT_EQ(doc["zh_tone_marking"], "all");
}

struct FieldCase {
    const char* document;  // one JSON object
    const char* key;       // the key to look at in the record's document
    const char* expected;  // its value as JSON
};

class PreferencesFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(PreferencesFieldTest, ReadsOneValueTolerantly) {
    const auto& c = GetParam();
    Json doc = read(Json::parse(c.document)).to_dict();
    EXPECT_EQ(doc[c.key], Json::parse(c.expected)) << c.document;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PreferencesFieldTest,
    ::testing::Values(
        FieldCase{R"({"schema_version": 9})", "schema_version", "14"},
        FieldCase{R"({"schema_version": 20})", "schema_version", "20"},
        FieldCase{R"({"schema_version": "14"})", "schema_version", "14"},
        FieldCase{R"({"schema_version": true})", "schema_version", "14"},
        FieldCase{R"({"braille_line_width": 500})", "braille_line_width", "200"},
        FieldCase{R"({"braille_line_width": 3})", "braille_line_width", "8"},
        FieldCase{R"({"braille_line_width": 32.0})", "braille_line_width", "40"},
        FieldCase{R"({"braille_line_width": "32"})", "braille_line_width", "40"},
        FieldCase{R"({"autosave_interval_sec": -5})", "autosave_interval_sec", "0"},
        FieldCase{R"({"braille_page_height": 0})", "braille_page_height", "0"},
        FieldCase{R"({"braille_page_height": 250})", "braille_page_height", "200"},
        FieldCase{R"({"braille_show_page_numbers": "Yes "})", "braille_show_page_numbers", "true"},
        FieldCase{R"({"braille_show_page_numbers": "maybe"})", "braille_show_page_numbers",
                  "false"},
        FieldCase{R"({"braille_show_page_numbers": ""})", "braille_show_page_numbers", "false"},
        FieldCase{R"({"braille_show_page_numbers": 2})", "braille_show_page_numbers", "true"},
        FieldCase{R"({"braille_show_page_numbers": 1.0})", "braille_show_page_numbers", "false"},
        FieldCase{R"({"braille_show_page_break_marker": "off"})", "braille_show_page_break_marker",
                  "false"},
        FieldCase{R"({"braille_show_page_break_marker": null})", "braille_show_page_break_marker",
                  "true"},
        FieldCase{"{\"follow_system_theme\": \"\\u3000ON\\u00a0\"}", "follow_system_theme", "true"},
        FieldCase{R"({"theme": "Dark"})", "theme", R"("light")"},
        FieldCase{R"({"theme": "high_contrast"})", "theme", R"("high_contrast")"},
        FieldCase{R"({"braille_page_number_position": "bottom"})", "braille_page_number_position",
                  R"("top-right")"},
        FieldCase{R"({"braille_page_number_position": "bottom-left"})",
                  "braille_page_number_position", R"("bottom-left")"},
        FieldCase{R"({"braille_music_scheme": "bar_over_bar"})", "braille_music_scheme",
                  R"("bar_over_bar")"},
        FieldCase{R"({"tactile_page_profile": "a4_swell"})", "tactile_page_profile",
                  R"("a4_swell")"},
        FieldCase{R"({"tactile_page_profile": "nope"})", "tactile_page_profile", R"("generic")"},
        FieldCase{R"({"default_profile": "cn_tongyong"})", "default_profile", R"("cn_ncb")"},
        FieldCase{R"({"default_profile": "cn_current"})", "default_profile", R"("cn_current")"},
        FieldCase{R"({"default_profile": "xx_none"})", "default_profile", R"("cn_ncb")"},
        FieldCase{R"({"zh_analyzer": "jieba"})", "zh_analyzer", R"("auto")"},
        FieldCase{R"({"zh_analyzer": "char"})", "zh_analyzer", R"("char")"},
        FieldCase{R"({"pinyin_resolver": "g2pM"})", "pinyin_resolver", R"("auto")"},
        FieldCase{R"({"zh_tone_marking": "none"})", "zh_tone_marking", R"("none")"},
        FieldCase{R"({"zh_tone_marking": "None"})", "zh_tone_marking", R"("all")"},
        FieldCase{R"({"last_check_at": 12.9})", "last_check_at", "12"},
        FieldCase{R"({"last_check_at": -1})", "last_check_at", "0"},
        FieldCase{R"({"last_check_at": true})", "last_check_at", "0"},
        FieldCase{R"({"last_check_at": "123"})", "last_check_at", "0"},
        FieldCase{R"({"last_check_at": 1e300})", "last_check_at", "0"},
        FieldCase{R"({"llm_temperature": 3})", "llm_temperature", "2.0"},
        FieldCase{R"({"llm_temperature": -1})", "llm_temperature", "0.0"},
        FieldCase{R"({"llm_temperature": 1})", "llm_temperature", "1.0"},
        FieldCase{R"({"llm_temperature": true})", "llm_temperature", "0.2"},
        FieldCase{R"({"llm_temperature": "0.5"})", "llm_temperature", "0.2"},
        FieldCase{R"({"llm_timeout_sec": 1})", "llm_timeout_sec", "5"},
        FieldCase{R"({"llm_timeout_sec": 1000})", "llm_timeout_sec", "600"},
        FieldCase{R"({"llm_timeout_sec": 45.0})", "llm_timeout_sec", "30"},
        FieldCase{R"({"llm_base_url": "  http://x/  "})", "llm_base_url", R"("  http://x/  ")"},
        FieldCase{R"({"storage_dir": ""})", "storage_dir", R"("")"},
        FieldCase{R"({"storage_dir": null})", "storage_dir", R"("")"},
        FieldCase{R"({"language": ""})", "language", R"("zh_CN")"},
        FieldCase{R"({"language": "fr_FR"})", "language", R"("fr_FR")"},
        FieldCase{R"({"recent_files": "/a/b.kvr"})", "recent_files", "[]"},
        FieldCase{R"({"_extra": {"k": [1, 2.5]}})", "_extra", R"({"k": [1, 2.5]})"}));

TEST(PreferencesRecordTest, RecentFilesAreMadeAbsoluteDeduplicatedAndCapped) {
    Json raw = Json::parse(R"({"recent_files": ["notes.md", "", 5, "notes.md"]})");
    auto p = read(raw);
    ASSERT_EQ(p.recent_files.size(), 1u);
    EXPECT_EQ(p.recent_files[0], (fs::current_path() / "notes.md").string());

    Json twelve = Json::array();
    for (int i = 0; i < 12; ++i) twelve.push_back("/nonexistent-kv/f" + std::to_string(i));
    auto q = read(Json{{"recent_files", twelve}});
    ASSERT_EQ(q.recent_files.size(), 10u);
    EXPECT_EQ(q.recent_files.front(), "/nonexistent-kv/f0");
    EXPECT_EQ(q.recent_files.back(), "/nonexistent-kv/f9");
}

TEST(PreferencesRecordTest, UnknownKeysAreKeptInOrderAndKnownKeysAlwaysWin) {
    Json raw = Json::parse(R"({"zeta": {"a": [1, 2.0, null]}, "theme": "dark", "alpha": 1.5})");
    auto p = read(raw);
    ASSERT_EQ(p.extra.size(), 2u);
    EXPECT_EQ(p.extra[0].key, "zeta");
    EXPECT_EQ(p.extra[1].key, "alpha");
    Json doc = p.to_dict();
    EXPECT_EQ(doc.begin().key(), "zeta");
    EXPECT_EQ(doc["zeta"].dump(), R"({"a":[1,2.0,null]})");
    EXPECT_TRUE(doc["alpha"].is_number_float());

    Preferences forged;
    forged.extra.push_back({"theme", R"("dark")"});
    EXPECT_EQ(forged.to_dict()["theme"], "light");
}

TEST(PreferencesRecordTest, WrittenDocumentReadsBackEqual) {
    Preferences p = read(Json::parse(slurp(fixture("schema_v14.json"))));
    EXPECT_EQ(read(p.to_dict()), p);
}

// ---- fixtures of each schema version ------------------------------------

TEST(PreferencesSchemaTest, VersionOneReadsWithDefaultsAndLegacyProfileMapped) {
    auto p = read(Json::parse(slurp(fixture("schema_v1.json"))));
    EXPECT_EQ(p.schema_version, 14);
    EXPECT_EQ(p.default_profile, "cn_ncb");
    EXPECT_EQ(p.language, "en_US");
    EXPECT_EQ(p.recent_files, names({"/srv/books/a.kvr", "/srv/books/b.md"}));
    Preferences expected;
    expected.default_profile = "cn_ncb";
    expected.language = "en_US";
    expected.recent_files = p.recent_files;
    EXPECT_EQ(p, expected);
}

TEST(PreferencesSchemaTest, VersionFourteenReadsEveryField) {
    auto p = read(Json::parse(slurp(fixture("schema_v14.json"))));
    EXPECT_FALSE(p.auto_check_updates);
    EXPECT_EQ(p.autosave_interval_sec, 60);
    EXPECT_EQ(p.braille_line_width, 32);
    EXPECT_EQ(p.braille_music_scheme, "bar_over_bar");
    EXPECT_EQ(p.braille_page_height, 25);
    EXPECT_EQ(p.braille_page_number_position, "bottom-left");
    EXPECT_EQ(p.braille_paragraph_indent, 4);
    EXPECT_FALSE(p.braille_show_page_break_marker);
    EXPECT_TRUE(p.braille_show_page_numbers);
    EXPECT_FALSE(p.follow_system_theme);
    EXPECT_EQ(p.last_check_at, 1700000000);
    EXPECT_EQ(p.llm_base_url, "https://llm.example/v1");
    EXPECT_TRUE(p.llm_enabled);
    EXPECT_EQ(p.llm_model, "small");
    EXPECT_DOUBLE_EQ(p.llm_temperature, 1.0);
    EXPECT_EQ(p.llm_timeout_sec, 45);
    EXPECT_EQ(p.storage_dir, "/srv/projects");
    EXPECT_EQ(p.theme, "high_contrast");
    EXPECT_EQ(p.zh_tone_marking, "none");
    EXPECT_TRUE(p.extra.empty());
}

TEST(PreferencesSchemaTest, NewerVersionKeepsItsNumberAndUnknownKeys) {
    auto p = read(Json::parse(slurp(fixture("schema_v20_newer.json"))));
    EXPECT_EQ(p.schema_version, 20);
    EXPECT_EQ(p.theme, "dark");
    Json doc = p.to_dict();
    EXPECT_EQ(doc["schema_version"], 20);
    EXPECT_EQ(doc["zz_future_panel"], Json::parse(R"({"dock": "left", "sizes": [3, 1.5]})"));
    EXPECT_EQ(doc["_extra"], "just another key");
    EXPECT_EQ(doc["a_future_flag"], true);
}

TEST(PreferencesSchemaTest, OneBadValueResetsOnlyThatValue) {
    auto p = read(Json::parse(slurp(fixture("one_bad_value.json"))));
    EXPECT_EQ(p.theme, "dark");
    EXPECT_EQ(p.autosave_interval_sec, 30);
    EXPECT_DOUBLE_EQ(p.llm_temperature, 0.7);
    EXPECT_EQ(p.braille_line_width, DEFAULT_BRAILLE_LINE_WIDTH);
    EXPECT_EQ(p.last_check_at, 12);
    EXPECT_FALSE(p.braille_show_page_numbers);
}

// ---- copy-with-change ----------------------------------------------------

TEST(PreferencesUpdateTest, ClampsAndSetsKeepReceiverAndUnknownKeys) {
    Preferences base;
    base.extra.push_back({"future", "[1]"});
    const Preferences before = base;
    EXPECT_EQ(base.with_autosave_interval(-5).autosave_interval_sec, 0);
    EXPECT_EQ(base.with_autosave_interval(1000).autosave_interval_sec, 300);
    EXPECT_EQ(base.with_braille_line_width(4).braille_line_width, 8);
    EXPECT_EQ(base.with_braille_line_width(500).braille_line_width, 200);
    EXPECT_EQ(base.with_braille_page_height(-1).braille_page_height, 0);
    EXPECT_EQ(base.with_braille_paragraph_indent(25).braille_paragraph_indent, 20);
    EXPECT_EQ(base.with_llm_timeout_sec(1).llm_timeout_sec, 5);
    EXPECT_EQ(base.with_llm_timeout_sec(1000).llm_timeout_sec, 600);
    EXPECT_DOUBLE_EQ(base.with_llm_temperature(3.5).llm_temperature, 2.0);
    EXPECT_DOUBLE_EQ(base.with_llm_temperature(-0.1).llm_temperature, 0.0);
    EXPECT_DOUBLE_EQ(base.with_llm_temperature(std::nan("")).llm_temperature, 2.0);
    EXPECT_EQ(base.with_last_check_at(-3).last_check_at, 0);
    EXPECT_EQ(base.with_last_check_at(99).last_check_at, 99);
    EXPECT_EQ(base.with_theme("Dark").theme, "light");
    EXPECT_EQ(base.with_theme("high_contrast").theme, "high_contrast");
    EXPECT_EQ(base.with_braille_page_number_position("bottom").braille_page_number_position,
              "top-right");
    EXPECT_EQ(base.with_braille_page_number_position("bottom-left").braille_page_number_position,
              "bottom-left");
    EXPECT_EQ(base.with_zh_analyzer("jieba", fake_listings()).zh_analyzer, "jieba");
    EXPECT_EQ(base.with_zh_analyzer("nobody", fake_listings()).zh_analyzer, "auto");
    EXPECT_EQ(base.with_pinyin_resolver("g2pM", fake_listings()).pinyin_resolver, "g2pM");
    EXPECT_EQ(base.with_tactile_page_profile("x", fake_listings()).tactile_page_profile, "generic");
    EXPECT_EQ(base.with_llm_base_url(" \u3000http://a b/ \t").llm_base_url, "http://a b/");
    EXPECT_EQ(base.with_llm_model("\n m \n").llm_model, "m");
    EXPECT_EQ(base.with_default_profile("nope").default_profile, "nope");
    EXPECT_EQ(base.with_language("fr_FR").language, "fr_FR");
    EXPECT_EQ(base.with_storage_dir(" ~/x ").storage_dir, " ~/x ");
    EXPECT_EQ(base.with_theme("dark").extra, before.extra);
    EXPECT_EQ(base, before);
}

TEST(PreferencesUpdateTest, RecentFileMovesToFrontAndDropsOldest) {
    Preferences p;
    for (int i = 0; i < 10; ++i) p = p.with_recent_file("/nonexistent-kv/f" + std::to_string(i));
    ASSERT_EQ(p.recent_files.size(), 10u);
    EXPECT_EQ(p.recent_files.front(), "/nonexistent-kv/f9");
    auto moved = p.with_recent_file("/nonexistent-kv/f3");
    EXPECT_EQ(moved.recent_files.size(), 10u);
    EXPECT_EQ(moved.recent_files.front(), "/nonexistent-kv/f3");
    EXPECT_EQ(
        std::count(moved.recent_files.begin(), moved.recent_files.end(), "/nonexistent-kv/f3"), 1);
    auto pushed = p.with_recent_file("/nonexistent-kv/new");
    EXPECT_EQ(pushed.recent_files.back(), "/nonexistent-kv/f1");
    EXPECT_EQ(p.with_recent_file("/nonexistent-kv/F9").recent_files.size(), 10u);
    EXPECT_EQ(p.with_recent_file("/nonexistent-kv/F9").recent_files[1], "/nonexistent-kv/f9");
    EXPECT_EQ(Preferences{}.with_recent_file("rel.md").recent_files[0],
              (fs::current_path() / "rel.md").string());
    if (const char* home = std::getenv("HOME")) {
        EXPECT_EQ(Preferences{}.with_recent_file("~/k.md").recent_files[0],
                  fs::weakly_canonical(fs::path(home) / "k.md").string());
    }
}

TEST(PreferencesUpdateTest, PurgeKeepsEntriesTheTestRejects) {
    Preferences p;
    p.recent_files = names({"/a", "/b", "/c"});
    EXPECT_TRUE(
        p.with_recent_files_purged([](const std::string&) { return true; }).recent_files.empty());
    EXPECT_EQ(p.with_recent_files_purged([](const std::string&) { return false; }).recent_files,
              p.recent_files);
    EXPECT_EQ(
        p.with_recent_files_purged([](const std::string& s) { return s == "/b"; }).recent_files,
        names({"/a", "/c"}));
}

// ---- the file -----------------------------------------------------------

TEST(PreferencesFileTextTest, SortedTwoSpaceIndentNonAsciiAsItselfNoFinalNewline) {
    Preferences p;
    p.language = "中文";
    p.extra.push_back({"ab", R"({"z": 1, "a": []})"});
    std::string text = preferences_file_text(p);
    EXPECT_EQ(text.substr(0, 29), "{\n  \"ab\": {\n    \"a\": [],\n    ");
    EXPECT_NE(text.find("\"language\": \"中文\""), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    EXPECT_LT(text.find("\"auto_check_updates\""), text.find("\"autosave_interval_sec\""));
    EXPECT_NE(text.find("\"zh_tone_marking\": \"all\"\n}"), std::string::npos);
}

TEST_F(TempDir, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(load_preferences(dir_ / "none.json", fake_listings()), Preferences{});
    EXPECT_TRUE(listing().empty());
}

TEST_F(TempDir, UnreadableFilesGiveDefaultsAndAreMovedAsideNotLost) {
    for (const char* name :
         {"truncated.json", "with_bom.json", "legacy_codepage.json", "not_an_object.json"}) {
        fs::path target = dir_ / "preferences.json";
        fs::copy_file(fixture(name), target, fs::copy_options::overwrite_existing);
        std::string original = slurp(target);
        EXPECT_EQ(load_preferences(target, fake_listings()), Preferences{}) << name;
        EXPECT_FALSE(fs::exists(target)) << name;
        // A second bad file finds .corrupt taken and uses .corrupt.1, ...
        std::vector<std::string> kept = listing();
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(slurp(dir_ / kept.back()), original) << name;
    }
    EXPECT_EQ(listing(), names({"preferences.json.corrupt", "preferences.json.corrupt.1",
                                "preferences.json.corrupt.2", "preferences.json.corrupt.3"}));
}

TEST_F(TempDir, AFolderOrPipeAtThePathGivesDefaultsAndIsLeftAsItIs) {
    const fs::path folder = dir_ / "preferences.json";
    fs::create_directories(folder / "inner");
    std::ofstream(folder / "inner" / "notes.txt") << "keep me";
    EXPECT_EQ(load_preferences(folder, fake_listings()), Preferences{});
    EXPECT_EQ(slurp(folder / "inner" / "notes.txt"), "keep me");
    const fs::path pipe = dir_ / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(load_preferences(pipe, fake_listings()), Preferences{});
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(listing(), names({"pipe.json", "preferences.json"}));
}

TEST_F(TempDir, DeeplyNestedFileIsSetAsideWithoutRecursingPerLevel) {
    // An unknown key would be kept as text; at this depth printing or copying
    // it level by level overflows the small stack.
    const std::size_t depth = kelvara_test::small_stack_depth;
    const std::string deep =
        R"({"theme": "dark", "future": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
    const fs::path target = dir_ / "preferences.json";
    std::ofstream(target, std::ios::binary) << deep;
    kelvara_test::run_on_small_stack([&] {
        EXPECT_EQ(load_preferences(target, fake_listings()), Preferences{});
        // The merge before a save reads the same file and must not recurse either.
        std::ofstream(target, std::ios::binary) << deep;
        EXPECT_TRUE(save_preferences(Preferences{}.with_theme("dark"), target));
    });
    EXPECT_EQ(slurp(dir_ / "preferences.json.corrupt"), deep);
    // A document a few levels deep keeps its unknown value.
    const std::string nested = R"({"future": [[[[{"a": [1]}]]]]})";
    std::ofstream(target, std::ios::binary) << nested;
    EXPECT_EQ(load_preferences(target, fake_listings()).extra,
              (std::vector<ExtraEntry>{{"future", R"([[[[{"a":[1]}]]]])"}}));
}

TEST_F(TempDir, SaveCreatesFolderAndLoadReadsItBack) {
    fs::path target = dir_ / "deep" / "er" / "preferences.json";
    auto p = Preferences{}.with_theme("dark").with_braille_line_width(30);
    ASSERT_TRUE(save_preferences(p, target));
    EXPECT_EQ(slurp(target), preferences_file_text(p));
    EXPECT_EQ(load_preferences(target, fake_listings()), p);
    EXPECT_EQ(fs::directory_iterator(target.parent_path())->path().filename(), "preferences.json");
}

TEST_F(TempDir, SaveMergesRecentFilesAndLastCheckFromDisk) {
    fs::path target = dir_ / "p.json";
    std::ofstream(target)
        << R"({"recent_files": ["/d", "/b", "/e", "/d", 7], "last_check_at": 200, "theme": "dark"})";
    Preferences p;
    p.recent_files = names({"/a", "/b", "/c"});
    p.last_check_at = 100;
    ASSERT_TRUE(save_preferences(p, target));
    Json written = Json::parse(slurp(target));
    EXPECT_EQ(written["recent_files"], Json(names({"/a", "/b", "/c", "/d", "/e"})));
    EXPECT_EQ(written["last_check_at"], 200);
    EXPECT_EQ(written["theme"], "light");
    EXPECT_EQ(p.recent_files, names({"/a", "/b", "/c"}));

    p.last_check_at = 300;
    p.recent_files.clear();
    ASSERT_TRUE(save_preferences(p, target, {.merge_recent_files = false}));
    written = Json::parse(slurp(target));
    EXPECT_TRUE(written["recent_files"].empty());
    EXPECT_EQ(written["last_check_at"], 300);
}

TEST_F(TempDir, SaveWithFullRecentListKeepsOwnEntriesOnly) {
    fs::path target = dir_ / "p.json";
    std::ofstream(target) << R"({"recent_files": ["/x", "/y"], "last_check_at": 12.5})";
    Preferences p;
    for (int i = 0; i < 10; ++i) p.recent_files.push_back("/r" + std::to_string(i));
    p.last_check_at = 0;
    ASSERT_TRUE(save_preferences(p, target));
    Json written = Json::parse(slurp(target));
    EXPECT_EQ(written["recent_files"], Json(p.recent_files));
    EXPECT_EQ(written["last_check_at"], 0);
}

TEST_F(TempDir, FailedSaveSaysSoKeepsOldFileAndLeavesNoTemporary) {
    // A non-empty folder where the file should be: the rename is refused.
    fs::path target = dir_ / "preferences.json";
    fs::create_directories(target / "held");
    EXPECT_FALSE(save_preferences(Preferences{}.with_theme("dark"), target));
    EXPECT_EQ(listing(), names({"preferences.json"}));
    EXPECT_TRUE(fs::is_directory(target / "held"));
}

TEST_F(TempDir, ALargeFileKeepsItsSettingsAndWhatItCarries) {
    // Five megabytes, most of it a member of another build: still our file.
    const fs::path target = dir_ / "preferences.json";
    Json doc = {{"theme", "dark"},
                {"braille_line_width", 32},
                {"later_build_history", std::string(5 * 1024 * 1024, 'h')}};
    std::ofstream(target, std::ios::binary) << doc.dump();
    const Preferences prefs = load_preferences(target, fake_listings());
    EXPECT_EQ(prefs.theme, "dark");
    EXPECT_EQ(prefs.braille_line_width, 32);
    EXPECT_EQ(listing(), names({"preferences.json"}));
    ASSERT_TRUE(save_preferences(prefs.with_llm_model("m"), target));
    const Json saved = Json::parse(slurp(target));
    EXPECT_EQ(saved.at("later_build_history"), doc.at("later_build_history"));
    EXPECT_EQ(saved.at("theme"), "dark");
}

TEST(PreferencesRecordTest, AnIntervalOutsideItsRangeIsPinnedAndSaidSo) {
    kelvara_test::QtLogCapture log("kelvara_ide.domain.preferences", true);
    EXPECT_EQ(read(Json::parse(R"({"autosave_interval_sec": -5})")).autosave_interval_sec, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "autosave_interval_sec -5 is outside 0..300; read as 0 (autosave off)");
    log.clear();
    EXPECT_EQ(read(Json::parse(R"({"autosave_interval_sec": 0})")).autosave_interval_sec, 0);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
