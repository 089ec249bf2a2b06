#include "kelvara_ide/domain/user_dict.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelvara_ide/core/corrupt_sidecar.hpp"
#include "kelvara_ide/core/paths.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/small_stack.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvara_ide::domain::user_dict;
using kelvara::core::Json;
using kelvara_test::read_file;
using kelvara_test::write_bytes;

const fs::path FIXTURES = fs::path(KELVARA_TEST_DATA) / "kelvara_ide" / "dictionary";

// ---- the in-memory model ----------------------------------------------------

TEST(UserDictSetters, RefuseSurfacesShorterThanTwoCharacters) {
    for (const std::string surface : {"", "   ", "\u3000行\u3000", "\U00020000", " a "}) {
        UserDict dict;
        EXPECT_FALSE(dict.set_reading(surface, "xing2")) << surface;
        EXPECT_FALSE(dict.set_segments(surface, {surface})) << surface;
        EXPECT_EQ(dict.size(), 0u);
    }
    UserDict dict;
    EXPECT_TRUE(
        dict.set_reading("\U00020000\U00020001", "a1 b2"));  // two characters outside the BMP
}

TEST(UserDictSetters, TrimTheTwentyNineSpacesAndKeepTheOtherHalf) {
    UserDict dict;
    EXPECT_TRUE(dict.set_reading("\u3000重庆\u3000", "  chong2 qing4\t"));
    EXPECT_EQ(dict.reading_of("重庆"), "chong2 qing4");
    EXPECT_TRUE(dict.set_segments("\x1c重庆\x1f", {" 重 ", "\u00a0庆"}));
    EXPECT_EQ(dict.get("重庆"), DictEntry("chong2 qing4", {"重", "庆"}));
    // An empty reading clears the reading and keeps the division.
    EXPECT_TRUE(dict.set_reading("重庆", "  "));
    EXPECT_EQ(dict.get("重庆"), DictEntry("", {"重", "庆"}));
    EXPECT_EQ(dict.get("重庆")->to_dict(), Json::parse(R"({"segments":["重","庆"]})"));
    // Clearing the last half is refused rather than storing an empty entry.
    EXPECT_FALSE(dict.set_segments("重庆", {}));
    EXPECT_TRUE(dict.contains("重庆"));
    UserDict fresh;
    EXPECT_FALSE(fresh.set_reading("重庆", ""));
    EXPECT_FALSE(fresh.set_segments("重庆", {}));
    EXPECT_EQ(fresh.size(), 0u);
}

TEST(UserDictSetters, DivisionMustSpellTheSurface) {
    struct Case {
        Pieces pieces;
        bool stored;
    };
    const std::vector<Case> cases = {
        {{"国家"}, true},          {{" 国 ", " 家"}, true}, {{"国", "家", "们"}, false},
        {{"国", "", "家"}, false}, {{"  "}, false},         {{"家", "国"}, false},
    };
    for (const auto& c : cases) {
        UserDict dict;
        EXPECT_EQ(dict.set_segments("国家", c.pieces), c.stored) << c.pieces.size();
        EXPECT_EQ(dict.size(), c.stored ? 1u : 0u);
    }
    UserDict spaced;
    EXPECT_FALSE(spaced.set_segments("a b", {"a", "b"}));  // a cut may not fall on the space
    EXPECT_TRUE(spaced.set_segments("a b", {"a b"}));
}

TEST(UserDictLookups, AreExactAndListInCodePointOrder) {
    UserDict dict;
    ASSERT_TRUE(dict.set_reading("重庆", "chong2 qing4"));
    ASSERT_TRUE(dict.set_segments("国家通用", {"国家", "通用"}));
    ASSERT_TRUE(dict.set_reading("国家", "guo2 jia1"));
    ASSERT_TRUE(dict.set_reading("ok", "ou1 kei1"));
    EXPECT_FALSE(dict.contains(" 重庆"));
    EXPECT_FALSE(dict.remove(" 重庆"));
    std::vector<std::string> order;
    for (const auto& [surface, entry] : dict.items()) order.push_back(surface);
    EXPECT_EQ(order, (std::vector<std::string>{"ok", "国家", "国家通用", "重庆"}));

    const auto readings = dict.pinyin_mapping();
    const auto divisions = dict.segment_mapping();
    EXPECT_FALSE(readings.contains("国家通用"));
    EXPECT_FALSE(divisions.contains("重庆"));
    EXPECT_TRUE(dict.remove("重庆"));
    ASSERT_TRUE(dict.set_segments("国家通用", {"国家通用"}));
    EXPECT_EQ(readings.at("重庆"), "chong2 qing4");
    EXPECT_EQ(*divisions.at("国家通用"), (Pieces{"国家", "通用"}));
}

TEST(UserDictDocument, ReadsEveryShapeFromTheFixture) {
    const UserDict dict =
        UserDict::from_dict(Json::parse(read_file(FIXTURES / "mixed_shapes.json")));
    DictEntries expected = {
        {"重庆", DictEntry("chong2 qing4")},
        {"国家", DictEntry("", {"国家"})},
        {"长城", DictEntry("chang2 cheng2")},
        {"山东", DictEntry("", {"山", "东"})},
    };
    EXPECT_EQ(dict.entries(), expected);
    EXPECT_TRUE(dict.baseline().empty());
}

TEST(UserDictDocument, WithoutAnEntriesObjectIsEmpty) {
    for (const char* raw :
         {R"({})", R"({"重庆":"chong2 qing4"})", R"({"entries":[]})", R"({"entries":"x"})"}) {
        EXPECT_EQ(UserDict::from_dict(Json::parse(raw)).size(), 0u) << raw;
    }
    for (const char* version : {"1", "99", "null"}) {
        const auto raw =
            std::string(R"({"entries":{"重庆":"chong2 qing4"},"schema_version":)") + version + "}";
        EXPECT_EQ(UserDict::from_dict(Json::parse(raw)).size(), 1u) << version;
    }
}

TEST(UserDictDocument, WritesTheExactTextAndRoundTrips) {
    UserDict dict;
    ASSERT_TRUE(dict.set_reading("重庆", "chong2 qing4"));
    ASSERT_TRUE(dict.set_segments("国家通用", {"国家", "通用"}));
    EXPECT_EQ(dump_user_dict(dict.entries()), read_file(FIXTURES / "schema2_user_dict.json"));
    EXPECT_EQ(UserDict::from_dict(dict.to_dict()), dict);
    EXPECT_EQ(dump_user_dict({}), "{\n  \"entries\": {},\n  \"schema_version\": 2\n}");
}

// ---- the file --------------------------------------------------------------------

class UserDictFileTest : public ::testing::Test {
  protected:
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(dir_)) {
            const auto name = item.path().filename().string();
            if (name.ends_with(".tmp")) names.push_back(name);
        }
        return names;
    }
    DictLocation location() const { return {.data_dir = dir_, .frozen = true}; }
    kelvara_test::ScratchDir scratch_{"kelvara-user-dict"};
    const fs::path dir_ = scratch_.path();
    // Warning lines of the dictionary's log category, captured for one test.
    kelvara_test::QtLogCapture log_{"kelvara_ide.domain.user_dict"};
};

TEST_F(UserDictFileTest, NothingOnDiskGivesAnEmptyDictionarySilently) {
    EXPECT_EQ(load_user_dict(location()).size(), 0u);
    EXPECT_EQ(load_user_dict(dir_ / "named.json").size(), 0u);
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(UserDictFileTest, LegacyReadingsReachTheCurrentFileAtTheFirstSave) {
    fs::copy_file(FIXTURES / "schema1_user_pinyin_dict.json", dir_ / "user_pinyin_dict.json");
    const std::string legacy_bytes = read_file(dir_ / "user_pinyin_dict.json");
    // A named path gets no fallback.
    EXPECT_EQ(load_user_dict(dir_ / "user_dict.json").size(), 0u);

    UserDict dict = load_user_dict(location());
    EXPECT_EQ(dict.reading_of("重庆"), "chong2 qing4");
    EXPECT_EQ(dict.reading_of("银行"), "yin2 hang2");
    EXPECT_EQ(dict.size(), 2u);
    EXPECT_TRUE(dict.baseline().empty());
    ASSERT_TRUE(dict.set_reading("长城", "chang2 cheng2"));
    ASSERT_TRUE(save_user_dict(dict, location()));
    const UserDict reread = load_user_dict(dir_ / "user_dict.json");
    EXPECT_EQ(reread.size(), 3u);
    EXPECT_EQ(reread.baseline(), reread.entries());
    EXPECT_EQ(read_file(dir_ / "user_pinyin_dict.json"), legacy_bytes);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UserDictFileTest, DevelopmentNamesAreUsedWhenNotPackaged) {
    const DictLocation dev{.data_dir = dir_, .frozen = false};
    EXPECT_EQ(default_user_dict_path(dev), dir_ / ".kelvara_user_dict.json");
    EXPECT_EQ(legacy_user_dict_path(dev), dir_ / ".kelvara_user_pinyin_dict.json");
    fs::copy_file(FIXTURES / "schema2_user_dict.json", dir_ / ".kelvara_user_dict.json");
    EXPECT_EQ(load_user_dict(dev).size(), 2u);
}

TEST_F(UserDictFileTest, SourceRunKeepsTheFileInTheWorkingFolder) {
    if (kelvara_ide::core::is_frozen())
        GTEST_SKIP() << "packaged build keeps data beside the program";
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    UserDict dict;
    ASSERT_TRUE(dict.set_reading("重庆", "chong2 qing4"));
    const bool saved = save_user_dict(dict);
    const UserDict reread = load_user_dict();
    fs::current_path(previous);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(fs::exists(dir_ / ".kelvara_user_dict.json"));
    EXPECT_EQ(reread, dict);
}

TEST_F(UserDictFileTest, UnreadableFilesAreMovedAsideToFreeSidecars) {
    struct Case {
        const char* fixture;
        const char* first_line;
        // How the reason begins: the JSON reader's one account of the
        // failure, never the library's tagged text.
        const char* reason;
    };
    const Case cases[] = {
        {"truncated.json", "failed to load user dict ", ": parse error at line "},
        {"top_level_list.json", "user dict ", " not a dict; ignoring"},
        {"gbk_encoded.json", "failed to load user dict ", ": bytes that are not UTF-8 at line "},
        {"bom.json", "failed to load user dict ",
         ": unexpected UTF-8 byte-order mark at line 1, column 1"},
    };
    const fs::path target = dir_ / "user_dict.json";
    const std::vector<fs::path> sidecars = {
        dir_ / "user_dict.json.corrupt", dir_ / "user_dict.json.corrupt.1",
        dir_ / "user_dict.json.corrupt.2", dir_ / "user_dict.json.corrupt.3"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        log_.clear();
        fs::copy_file(FIXTURES / cases[i].fixture, target);
        EXPECT_EQ(load_user_dict(location()).size(), 0u) << cases[i].fixture;
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(read_file(sidecars[i]), read_file(FIXTURES / cases[i].fixture));
        ASSERT_EQ(log_.lines().size(), 2u) << cases[i].fixture;
        EXPECT_TRUE(log_.lines()[0].starts_with(cases[i].first_line)) << log_.lines()[0];
        EXPECT_NE(log_.lines()[0].find(target.string() + cases[i].reason), std::string::npos)
            << log_.lines()[0];
        EXPECT_EQ(log_.lines()[0].find("[json.exception"), std::string::npos) << log_.lines()[0];
        EXPECT_EQ(log_.lines()[1], "preserved unreadable user dict as " + sidecars[i].string());
    }
    EXPECT_EQ(log_.lines().size(), 2u);
}

TEST_F(UserDictFileTest, AFolderOrPipeAtThePathIsLeftAsItIsWithItsContents) {
    const fs::path target = dir_ / "user_dict.json";
    fs::create_directories(target / "inner");
    write_bytes(target / "inner" / "notes.txt", "keep me");
    EXPECT_EQ(load_user_dict(target).size(), 0u);
    EXPECT_EQ(read_file(target / "inner" / "notes.txt"), "keep me");
    EXPECT_FALSE(fs::exists(dir_ / "user_dict.json.corrupt"));
    ASSERT_EQ(log_.lines().size(), 2u);
    EXPECT_EQ(log_.lines()[1], "could not preserve unreadable user dict " + target.string() +
                                   ": it is a folder, not a file; left as it is");
    // A save cannot put a file there and says so; the folder stays.
    UserDict dict;
    ASSERT_TRUE(dict.set_reading("重庆", "chong2 qing4"));
    EXPECT_FALSE(save_user_dict(dict, target));
    EXPECT_EQ(read_file(target / "inner" / "notes.txt"), "keep me");

    const fs::path pipe = dir_ / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(load_user_dict(pipe).size(), 0u);
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_FALSE(save_user_dict(dict, pipe));
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UserDictFileTest, UnreadableLegacyFileIsMovedAside) {
    fs::copy_file(FIXTURES / "truncated.json", dir_ / "user_pinyin_dict.json");
    EXPECT_EQ(load_user_dict(location()).size(), 0u);
    EXPECT_TRUE(fs::exists(dir_ / "user_pinyin_dict.json.corrupt"));
    // A legacy object without entries is simply empty and stays in place.
    write_bytes(dir_ / "user_pinyin_dict.json", R"({"重庆":"chong2 qing4"})");
    EXPECT_EQ(load_user_dict(location()).size(), 0u);
    EXPECT_TRUE(fs::exists(dir_ / "user_pinyin_dict.json"));
}

TEST_F(UserDictFileTest, OversizedAndDeeplyNestedFilesAreRefused) {
    const fs::path target = dir_ / "user_dict.json";
    write_bytes(target, R"({"entries":{"重庆":")" + std::string(MAX_DICT_FILE_BYTES, 'a') + "\"}}");
    EXPECT_EQ(load_user_dict(target).size(), 0u);
    EXPECT_TRUE(fs::exists(dir_ / "user_dict.json.corrupt"));

    const std::size_t depth = kelvara_test::small_stack_depth * 10;
    write_bytes(target, R"({"entries":{"重庆":)" + std::string(depth, '[') +
                            std::string(depth, ']') + "}}");
    kelvara_test::run_on_small_stack([&] { EXPECT_EQ(load_user_dict(target).size(), 0u); });
    EXPECT_TRUE(fs::exists(dir_ / "user_dict.json.corrupt.1"));
    EXPECT_EQ(read_disk_entries(dir_ / "user_dict.json.corrupt.1"), std::nullopt);
}

TEST_F(UserDictFileTest, SaveMergesWithAnotherWritersChanges) {
    const fs::path target = dir_ / "sub" / "user_dict.json";  // folder created by the save
    UserDict ours;
    ASSERT_TRUE(ours.set_reading("重庆", "chong2 qing4"));
    ASSERT_TRUE(ours.set_reading("银行", "yin2 hang2"));
    ASSERT_TRUE(ours.set_reading("长城", "chang2 cheng2"));
    ASSERT_TRUE(save_user_dict(ours, target));

    // Another process adds 国家 and changes 银行; we remove 长城, which the
    // other process also changed, and add 山东.
    UserDict theirs = load_user_dict(target);
    ASSERT_TRUE(theirs.set_reading("国家", "guo2 jia1"));
    ASSERT_TRUE(theirs.set_reading("银行", "yin2 xing2"));
    ASSERT_TRUE(theirs.set_reading("长城", "chang2 cheng3"));
    ASSERT_TRUE(save_user_dict(theirs, target));

    ASSERT_TRUE(ours.remove("长城"));
    ASSERT_TRUE(ours.set_segments("山东", {"山", "东"}));
    ASSERT_TRUE(save_user_dict(ours, target));
    const DictEntries expected = {
        {"重庆", DictEntry("chong2 qing4")},
        {"银行", DictEntry("yin2 xing2")},
        {"国家", DictEntry("guo2 jia1")},
        {"山东", DictEntry("", {"山", "东"})},
    };
    EXPECT_EQ(ours.entries(), expected);
    EXPECT_EQ(ours.baseline(), expected);
    EXPECT_EQ(load_user_dict(target).entries(), expected);
}

TEST(MergeThreeWay, FollowsTheTablePerSurface) {
    const DictEntry a("a1"), b("b1"), c("c1");
    // surface -> (baseline, memory, disk) and the merged result
    const DictEntries baseline = {
        {"changed", a}, {"untouched", a}, {"removed", a}, {"gone_there", a}};
    const DictEntries current = {{"added", b}, {"changed", b}, {"untouched", a}, {"gone_there", a}};
    const DictEntries disk = {
        {"added", c}, {"changed", c}, {"untouched", c}, {"removed", c}, {"theirs", c}};
    const DictEntries expected = {{"added", b}, {"changed", b}, {"untouched", c}, {"theirs", c}};
    EXPECT_EQ(merge_three_way(baseline, current, disk), expected);
}

TEST_F(UserDictFileTest, EmptiedFileKeepsOnlyOurEdits) {
    const fs::path target = dir_ / "user_dict.json";
    fs::copy_file(FIXTURES / "schema2_user_dict.json", target);
    UserDict dict = load_user_dict(target);
    ASSERT_TRUE(dict.set_reading("长城", "chang2 cheng2"));
    write_bytes(target, R"({"entries":{},"schema_version":2})");
    ASSERT_TRUE(save_user_dict(dict, target));
    EXPECT_EQ(dict.entries(), (DictEntries{{"长城", DictEntry("chang2 cheng2")}}));
}

TEST_F(UserDictFileTest, FileThatTurnedUnreadableIsPreservedBeforeTheSave) {
    const fs::path target = dir_ / "user_dict.json";
    fs::copy_file(FIXTURES / "schema2_user_dict.json", target);
    UserDict dict = load_user_dict(target);
    write_bytes(target, "{");
    ASSERT_TRUE(save_user_dict(dict, target));
    EXPECT_EQ(read_file(dir_ / "user_dict.json.corrupt"), "{");
    EXPECT_EQ(read_file(target), read_file(FIXTURES / "schema2_user_dict.json"));
}

TEST_F(UserDictFileTest, FailedSaveSaysSoAndKeepsEverything) {
    // The target's folder cannot be made (a plain file stands in its place),
    // so the save fails; it reports that instead of passing as success.
    write_bytes(dir_ / "blocker", "x");
    const fs::path target = dir_ / "blocker" / "user_dict.json";
    UserDict dict;
    ASSERT_TRUE(dict.set_reading("重庆", "chong2 qing4"));
    EXPECT_FALSE(save_user_dict(dict, target));
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_TRUE(log_.lines()[0].starts_with("failed to save user dict " + target.string() + ": "))
        << log_.lines()[0];
    EXPECT_EQ(dict.size(), 1u);
    EXPECT_TRUE(dict.baseline().empty());

    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UserDictFileTest, EntriesTheReaderCannotTakeAreWrittenBackAsTheyStood) {
    const fs::path target = dir_ / "user_dict.json";
    fs::copy_file(FIXTURES / "mixed_shapes.json", target);
    const Json before = Json::parse(read_file(target));
    UserDict dict = load_user_dict(target);
    ASSERT_TRUE(dict.set_reading("银行", "yin2 hang2"));
    ASSERT_TRUE(save_user_dict(dict, target));
    const Json after = Json::parse(read_file(target));
    // Every member of the file is still there, as it was, beside the new word.
    for (const auto& [key, value] : before.at("entries").items()) {
        ASSERT_TRUE(after.at("entries").contains(key)) << key;
        if (value.is_string()) continue;  // the older shape is written in the current one
        EXPECT_EQ(after.at("entries").at(key), value) << key;
    }
    EXPECT_EQ(after.at("entries").at("银行"), Json::parse(R"({"reading": "yin2 hang2"})"));
    // Read back, the dictionary is the same.
    EXPECT_EQ(load_user_dict(target), dict);

    // A word the proofreader changes is theirs from then on.
    ASSERT_TRUE(dict.set_reading("长城", "chang2 cheng2 x"));
    ASSERT_TRUE(save_user_dict(dict, target));
    EXPECT_EQ(Json::parse(read_file(target)).at("entries").at("长城"),
              Json::parse(R"({"reading": "chang2 cheng2 x"})"));
    EXPECT_EQ(Json::parse(read_file(target)).at("entries").at("x"), "one");
}

TEST_F(UserDictFileTest, UnknownMembersOfTheFileAreKept) {
    const fs::path target = dir_ / "user_dict.json";
    write_bytes(target, R"({"entries": {"重庆": {"reading": "chong2 qing4", "note": "city"}},)"
                        R"( "owner": {"name": "Lin"}, "schema_version": 2})");
    UserDict dict = load_user_dict(target);
    EXPECT_EQ(dict.reading_of("重庆"), "chong2 qing4");
    ASSERT_TRUE(dict.set_reading("长城", "chang2 cheng2"));
    ASSERT_TRUE(save_user_dict(dict, target));
    const Json after = Json::parse(read_file(target));
    EXPECT_EQ(after.at("owner"), Json::parse(R"({"name": "Lin"})"));
    EXPECT_EQ(after.at("entries").at("重庆"),
              Json::parse(R"({"reading": "chong2 qing4", "note": "city"})"));
}

TEST_F(UserDictFileTest, AFileOfANewerSchemaIsNeverRewritten) {
    const fs::path target = dir_ / "user_dict.json";
    const std::string newer =
        R"({"entries": {"重庆": {"reading": "chong2 qing4", "tone": [2, 4]}}, "schema_version": 3})";
    write_bytes(target, newer);
    UserDict dict = load_user_dict(target);
    EXPECT_EQ(dict.reading_of("重庆"), "chong2 qing4");
    ASSERT_TRUE(dict.set_reading("长城", "chang2 cheng2"));
    std::string reason;
    EXPECT_FALSE(save_user_dict(dict, target, &reason));
    EXPECT_NE(reason.find("newer version"), std::string::npos) << reason;
    EXPECT_EQ(read_file(target), newer);
    EXPECT_TRUE(dict.baseline().size() == 1u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UserDictFileTest, AnUnreadableFileThatCannotBeKeptAsideIsNotReplaced) {
    const fs::path target = dir_ / "user_dict.json";
    write_bytes(target, "{");
    // Every sidecar name is taken by a folder: the file cannot be moved.
    fs::create_directory(dir_ / "user_dict.json.corrupt");
    for (int n = 1; n < kelvara_ide::core::MAX_CORRUPT_SIDECARS; ++n) {
        fs::create_directory(dir_ / ("user_dict.json.corrupt." + std::to_string(n)));
    }
    UserDict dict = load_user_dict(target);
    ASSERT_TRUE(dict.set_reading("重庆", "chong2 qing4"));
    std::string reason;
    EXPECT_FALSE(save_user_dict(dict, target, &reason));
    EXPECT_EQ(read_file(target), "{");
    EXPECT_NE(reason.find("could not be kept aside"), std::string::npos) << reason;
}

TEST(UserDictDocument, TheWrittenTextIsTheLibrarysIndentedForm) {
    // The writer builds the text itself; it is the JSON library's own
    // two-space form of the same document.
    UserDict dict;
    ASSERT_TRUE(dict.set_reading("重庆", "chong2 \"qing4\""));
    ASSERT_TRUE(dict.set_segments("国家通用", {"国家", "通用"}));
    ASSERT_TRUE(dict.set_reading("\U00020000\U00020001", "a1 b2"));
    nlohmann::json expected = nlohmann::json::object();
    for (const auto& [surface, entry] : dict.entries()) {
        expected["entries"][surface] = nlohmann::json::parse(entry.to_dict().dump());
    }
    expected["schema_version"] = SCHEMA_VERSION;
    EXPECT_EQ(dump_user_dict(dict.entries()), expected.dump(2, ' ', false));
}

// ---- taking a background save's result in ----------------------------------

TEST(UserDictRebase, EditsMadeDuringASaveSurviveItAndTheNextSaveKeepsThem) {
    using Edit = std::function<void(UserDict&)>;
    struct Case {
        const char* name;
        Edit meanwhile;  // on the live dictionary while the save runs
        // 重庆's reading afterwards, in memory and after the next save.
        std::optional<std::string> chongqing;
        std::optional<std::string> tianjin;
    };
    const std::vector<Case> cases = {
        {"nothing", [](UserDict&) {}, "chong2 qing4", std::nullopt},
        {"a word added", [](UserDict& d) { ASSERT_TRUE(d.set_reading("天津", "tian1 jin1")); },
         "chong2 qing4", "tian1 jin1"},
        {"the saved word changed",
         [](UserDict& d) { ASSERT_TRUE(d.set_reading("重庆", "zhong4 qing4")); }, "zhong4 qing4",
         std::nullopt},
        // Removed after its save: the next save must not bring it back from
        // the file.
        {"the saved word removed", [](UserDict& d) { ASSERT_TRUE(d.remove("重庆")); }, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelvara_test::ScratchDir dir("kelvara-user-dict-rebase");
        const fs::path file = dir.path() / "dict.json";
        // Another process wrote a word of its own before this save.
        UserDict other;
        ASSERT_TRUE(other.set_reading("上海", "shang4 hai3"));
        ASSERT_TRUE(save_user_dict(other, file));

        UserDict live = load_user_dict(file);
        ASSERT_TRUE(live.set_reading("重庆", "chong2 qing4"));
        const UserDict sent = live;
        UserDict written = sent;
        ASSERT_TRUE(save_user_dict(written, file));
        c.meanwhile(live);

        live = rebase_after_save(sent, std::move(written), live);
        EXPECT_EQ(live.reading_of("上海"), "shang4 hai3");  // the other process's word
        EXPECT_EQ(live.reading_of("重庆"), c.chongqing);
        EXPECT_EQ(live.reading_of("天津"), c.tianjin);

        ASSERT_TRUE(save_user_dict(live, file));
        const UserDict reread = load_user_dict(file);
        EXPECT_EQ(reread, live);
        EXPECT_EQ(reread.reading_of("重庆"), c.chongqing);
        EXPECT_EQ(reread.reading_of("天津"), c.tianjin);
    }
}

}  // namespace
