#include "kelvara/core/config/loader/music.hpp"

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

CellPool pool() { return {{"c_1", {1}}, {"c_145", {1, 4, 5}}, {"c_13456", {1, 3, 4, 5, 6}}}; }

TEST(MusicTables, AbsentOrNonObjectEntryGivesNothing) {
    TableFiles files;
    EXPECT_TRUE(load_music_tables(files.root(), Json::object(), pool()).empty());
    EXPECT_TRUE(load_music_sections(files.root(), Json::object()).empty());
    EXPECT_TRUE(load_music_tables(files.root(), Json("resources/music"), pool()).empty());
    EXPECT_TRUE(load_music_sections(files.root(), Json("resources/music")).empty());
}

TEST(MusicTables, FileTopicIsNamedByItsKeyAndKeepsBlankCells) {
    TableFiles files;
    files.write("m/any_name.json", R"({
      "schema": "x", "title": "ignored string member",
      "notes": {"c": {"cells": ["c_13456", "c_blank", "c_1"], "_print": "C"},
                "_": {"cells": ["c_1"]}, "_note": {"cells": 5}, "name": {"cells": 5}},
      "_kind_spec": {"maj": [["entity", "c"]]}
    })");
    const Json entry = Json::parse(R"({"notes": "m/any_name.json", "skip": 5, "empty": ""})");
    const auto music = load_music_tables(files.root(), entry, pool());
    ASSERT_EQ(music.keys(), std::vector<std::string>{"notes"});
    const CellTable& notes = *music.find("notes");
    EXPECT_EQ(notes.keys(), (std::vector<std::string>{"c", "_"}));
    EXPECT_EQ(*notes.find("c"), (Cells{{1, 3, 4, 5, 6}, {}, {1}}));

    const auto topics = load_music_sections(files.root(), entry);
    ASSERT_NE(topics.find("notes"), nullptr);
    EXPECT_EQ(topics.find("notes")->keys(), std::vector<std::string>{"kind_spec"});
}

TEST(MusicTables, FolderGivesOneTopicPerFileInPathOrder) {
    TableFiles files;
    files.write("m/inst/strings.json", R"({"strings": {"bow": {"cells": ["c_1"]}}})");
    files.write("m/inst/keyboard.json",
                R"({"keyboard": {"pedal": {"cells": ["c_145"]}}, "_hand_spec": {"r": 1}})");
    files.write("m/inst/readme.txt", "not json");
    files.write("m/inst/sub/deeper.json", R"({"x": {"y": {"cells": []}}})");
    const Json entry = Json::parse(R"({"instruments": "m/inst/"})");
    const auto music = load_music_tables(files.root(), entry, pool());
    EXPECT_EQ(music.keys(),
              (std::vector<std::string>{"instruments.keyboard", "instruments.strings"}));
    EXPECT_EQ(music.find("instruments"), nullptr);
    const auto topics = load_music_sections(files.root(), entry);
    // a file without rule sections has no entry there
    EXPECT_EQ(topics.keys(), std::vector<std::string>{"instruments.keyboard"});
    EXPECT_EQ(*topics.find("instruments.keyboard")->find("hand_spec"), Json::parse(R"({"r": 1})"));
}

TEST(MusicTables, MetadataNamedMemberIsStillATopic) {
    TableFiles files;
    files.write("n.json", R"({"notes": {"a": {"cells": ["c_1"]}}})");
    const auto music =
        load_music_tables(files.root(), Json::parse(R"({"schema": "n.json"})"), pool());
    EXPECT_EQ(music.keys(), std::vector<std::string>{"schema"});
}

TEST(MusicTables, RuleSectionsOnlyFileHasEmptyCells) {
    TableFiles files;
    files.write("c.json", R"({"_kind_spec": {"maj": []}, "__kind_spec": {"min": []}, "_": {}})");
    const Json entry = Json::parse(R"({"chords": "c.json"})");
    const auto music = load_music_tables(files.root(), entry, pool());
    // "_" is no metadata key: it is the body
    EXPECT_EQ(music.find("chords")->keys(), std::vector<std::string>{});
    const auto topics = load_music_sections(files.root(), entry);
    const auto& sections = *topics.find("chords");
    EXPECT_EQ(sections.keys(), std::vector<std::string>{"kind_spec"});
    EXPECT_EQ(*sections.find("kind_spec"), Json::parse(R"({"min": []})"));  // later member wins
}

struct MusicError {
    std::string name;
    std::string file;
    std::string message;  // after "<path>: "
};

class MusicErrors : public ::testing::TestWithParam<MusicError> {};

TEST_P(MusicErrors, MessageNamesFileAndEntity) {
    TableFiles files;
    const auto path = files.write("m.json", GetParam().file);
    EXPECT_EQ(message_of([&] {
                  load_music_tables(files.root(), Json::parse(R"({"t": "m.json"})"), pool());
              }),
              path.string() + ": " + GetParam().message);
}

const std::string kShape =
    " must be an object with a 'cells' list; a typo'd key or shape would otherwise drop the "
    "entity (note / octave / dynamic) silently from the table";

INSTANTIATE_TEST_SUITE_P(
    Cases, MusicErrors,
    ::testing::Values(
        MusicError{"TwoBodies", R"({"notes": {}, "note": {}})",
                   "music resource has multiple body topics ['notes', 'note']; expected exactly "
                   "one \u2014 a duplicate or typo'd topic key would drop a whole topic silently"},
        MusicError{"MisspeltCells", R"({"n": {"sharp": {"cell": ["c_145"]}}})",
                   "music entry 'sharp'" + kShape},
        MusicError{"BareString", R"({"n": {"sharp": "c_145"}})", "music entry 'sharp'" + kShape},
        MusicError{"CellsNotList", R"({"n": {"sharp": {"cells": "c_145"}}})",
                   "music entry 'sharp'" + kShape},
        MusicError{"NonStringCell", R"({"n": {"sharp": {"cells": [145]}}})",
                   "entry 'sharp' contains non-string ref 145"},
        MusicError{"UnknownCell", R"({"n": {"sharp": {"cells": ["c_9"]}}})",
                   "entry 'sharp' references unknown cell 'c_9'"},
        MusicError{"TopLevelArray", R"([])", "top level must be a JSON object, got list"}),
    [](const auto& info) { return info.param.name; });

TEST(MusicTables, MissingFileIsReportedWithFullPath) {
    TableFiles files;
    EXPECT_EQ(message_of([&] {
                  load_music_tables(files.root(), Json::parse(R"({"t": "gone.json"})"), pool());
              }),
              files.path("gone.json").string() + ": file not found");
}

TEST(MusicTables, ReferenceLeavingTheBaseFolderIsRefused) {
    TableFiles files;
    files.write("outside.json", R"({"n": {}})");
    std::filesystem::create_directories(files.path("base"));
    EXPECT_THROW(load_music_tables(files.path("base"), Json::parse(R"({"t": "../"})"), pool()),
                 ConfigurationError);
    EXPECT_THROW(
        load_music_sections(files.path("base"), Json::parse(R"({"t": "../outside.json"})")),
        ConfigurationError);
}

TEST(MusicTables, LinkInATopicFolderLeadingOutOfTheBaseIsRefused) {
    TableFiles outside;
    TableFiles files;
    const auto secret = outside.write("secret.json", R"({"s": {"x": {"cells": ["c_1"]}}})");
    files.write("m/inst/strings.json", R"({"strings": {"bow": {"cells": ["c_1"]}}})");
    std::filesystem::create_symlink(secret, files.path("m/inst/secret.json"));
    const Json entry = Json::parse(R"({"instruments": "m/inst"})");
    const std::string refused = "table reference 'm/inst' leaves the base folder " +
                                files.root().string() +
                                "; table references are relative paths inside it";
    EXPECT_EQ(message_of([&] { load_music_tables(files.root(), entry, pool()); }), refused);
    EXPECT_EQ(message_of([&] { load_music_sections(files.root(), entry); }), refused);
}

}  // namespace
