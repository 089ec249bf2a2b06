#include "kelvara/backend/tactile/profile.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "kelvara/api.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/text.hpp"
#include "support/error_message.hpp"

namespace kelvara::backend::tactile {
namespace {

namespace fs = std::filesystem;
using core::ConfigurationError;
using kelvara_test::message_of;

// A scratch folder of profile files, removed again at the end of the test.
class ProfileFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = "kelvara_tactile_" + std::to_string(::getpid()) + "_" +
                           info->test_suite_name() + "_" + info->name();
        std::replace(leaf.begin(), leaf.end(), '/', '_');
        dir_ = fs::temp_directory_path() / leaf;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& file, const std::string& bytes) const {
        const fs::path path = dir_ / file;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string path_of(const std::string& name) const {
        return (dir_ / (name + ".json")).string();
    }
    TactileProfile load(const std::string& name) const {
        return load_tactile_profile_from(dir_, name);
    }
    std::string refusal(const std::string& name) const {
        return message_of<ConfigurationError>([&] { load(name); });
    }

    fs::path dir_;
};

constexpr const char* kRequired =
    R"("dpi": 100, "page_width_mm": 210, "page_height_mm": 297, "min_line_width_mm": 1.5)";

// ---- the shipped folder ----------------------------------------------------

TEST(ShippedProfiles, GenericIsListedAndLoadsWithStandardBrailleGeometry) {
    const std::vector<std::string> names = list_tactile_profiles();
    ASSERT_NE(std::find(names.begin(), names.end(), DEFAULT_PROFILE), names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const std::string& name : names) EXPECT_NO_THROW(load_tactile_profile(name)) << name;

    const TactileProfile generic = load_tactile_profile(DEFAULT_PROFILE);
    EXPECT_EQ(generic.name(), "generic");
    EXPECT_DOUBLE_EQ(generic.braille_dot_spacing_mm(), 2.5);
    EXPECT_DOUBLE_EQ(generic.braille_cell_spacing_mm(), 6.0);
    EXPECT_DOUBLE_EQ(generic.braille_line_spacing_mm(), 10.0);
    EXPECT_DOUBLE_EQ(generic.braille_dot_radius_mm(), 0.75);
    // Dots of one cell must not touch, and the page must hold a cell.
    EXPECT_LT(2 * generic.braille_dot_radius_mm(), generic.braille_dot_spacing_mm());
    EXPECT_GT(generic.page_width_mm(), generic.braille_cell_spacing_mm());
    EXPECT_EQ(tactile_dir().filename(), "tactile");
    EXPECT_EQ(tactile_dir().parent_path().filename(), "resources");
}

TEST(ShippedProfiles, TheFacadePublishesTheModulesOwnNames) {
    static_assert(std::is_same_v<kelvara::TactileProfile, TactileProfile>);
    EXPECT_EQ(&kelvara::load_tactile_profile, &load_tactile_profile);
    EXPECT_EQ(&kelvara::list_tactile_profiles, &list_tactile_profiles);
}

// ---- loading -----------------------------------------------------------------

TEST_F(ProfileFolder, RequiredKeysOnlyTakeTheLoaderDefaults) {
    write("plain.json", std::string("{") + kRequired + "}");
    const TactileProfile p = load("plain");
    EXPECT_EQ(p.name(), "plain");
    EXPECT_EQ(p.dpi(), 100.0);
    EXPECT_EQ(p.min_feature_spacing_mm(), 1.5);
    EXPECT_EQ(p.braille_dot_radius_mm(), 0.75);
    EXPECT_EQ(p.braille_dot_spacing_mm(), 2.5);
    EXPECT_EQ(p.braille_cell_spacing_mm(), 6.0);
    EXPECT_EQ(p.braille_line_spacing_mm(), 10.0);
}

TEST_F(ProfileFolder, NameFromTheFileWinsAndIsNeverChecked) {
    write("a4.json", std::string("{\"name\": \"A4 swell paper\", ") + kRequired + "}");
    EXPECT_EQ(load("a4").name(), "A4 swell paper");
    write("n.json", std::string("{\"name\": 7, ") + kRequired + "}");
    EXPECT_EQ(load("n").name(), "7");
    write("z.json", std::string("{\"name\": null, ") + kRequired + "}");
    EXPECT_EQ(load("z").name(), "None");
}

TEST_F(ProfileFolder, NumericTextCommentsAndRepeatedKeys) {
    write("t.json",
          "{\"_comment\": [1, {\"x\": 2}], \"dpi\": \"300\", \"dpi\": \" 2.5e2 \", "
          "\"page_width_mm\": 210, \"page_height_mm\": 297, \"min_line_width_mm\": \"1_0\", "
          "\"braille_dot_radius_mm\": 0.5, \"braille_dot_radius_mm\": 0.6}");
    const TactileProfile p = load("t");
    EXPECT_EQ(p.dpi(), 250.0);  // the last of two values counts
    EXPECT_EQ(p.min_line_width_mm(), 10.0);
    EXPECT_EQ(p.min_feature_spacing_mm(), 10.0);  // from the unconverted line width
    EXPECT_EQ(p.braille_dot_radius_mm(), 0.6);
}

struct RefusedFile {
    std::string content;
    std::string tail;  // the message after "<path>: "
};

class RefusedFiles : public ProfileFolder, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedFiles, NameTheFileAndTheFirstBadMetric) {
    write("p.json", GetParam().content);
    EXPECT_EQ(refusal("p"), path_of("p") + ": " + GetParam().tail);
}

const std::string kDims = R"("page_width_mm": 210, "page_height_mm": 297, )";

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedFiles,
    ::testing::Values(
        RefusedFile{"[1, 2]", "top level must be a JSON object, got list"},
        RefusedFile{"null", "top level must be a JSON object, got NoneType"},
        RefusedFile{"NaN", "top level must be a JSON object, got float"},
        RefusedFile{"12", "top level must be a JSON object, got int"},
        RefusedFile{"{" + kDims + R"("min_line_width_mm": 1})",
                    "tactile profile field 'dpi' must be a number, got None"},
        RefusedFile{"{\"dpi\": true, " + kDims + R"("min_line_width_mm": 1})",
                    "tactile profile field 'dpi' must be a number, got True"},
        RefusedFile{"{\"dpi\": \"lots\", " + kDims + R"("min_line_width_mm": 1})",
                    "tactile profile field 'dpi' must be a number, got 'lots'"},
        RefusedFile{R"({"dpi": 0, "page_width_mm": -1})",
                    "tactile profile field 'dpi' must be > 0, got 0.0"},
        RefusedFile{"{\"dpi\": NaN, " + kDims + R"("min_line_width_mm": 1})",
                    "tactile profile field 'dpi' must be a finite number, got nan"},
        RefusedFile{"{\"dpi\": -Infinity, " + kDims + R"("min_line_width_mm": 1})",
                    "tactile profile field 'dpi' must be a finite number, got -inf"},
        RefusedFile{"{\"dpi\": Infinity, " + kDims + R"("min_line_width_mm": 1})",
                    "tactile profile field 'dpi' must be a finite number, got inf"},
        RefusedFile{"{\"dpi\": 1e400, " + kDims + R"("min_line_width_mm": 1})",
                    "tactile profile field 'dpi' must be a finite number, got inf"},
        RefusedFile{"{\"dpi\": 1e-400, " + kDims + R"("min_line_width_mm": 1})",
                    "tactile profile field 'dpi' must be > 0, got 0.0"},
        RefusedFile{"{\"dpi\": 100, " + kDims + "\"x\": 1}",
                    "tactile profile field 'min_line_width_mm' must be a number, got None"},
        RefusedFile{"{\"dpi\": 100, " + kDims +
                        R"("min_line_width_mm": 1, "min_feature_spacing_mm": null})",
                    "tactile profile field 'min_feature_spacing_mm' must be a number, got None"},
        RefusedFile{
            "{\"dpi\": 100, " + kDims + R"("min_line_width_mm": 1, "braille_dot_radius_mm": null})",
            "tactile profile field 'braille_dot_radius_mm' must be a number, got None"},
        RefusedFile{"{\"dpi\": 100, " + kDims +
                        R"("min_line_width_mm": 1, "braille_line_spacing_mm": -0.0})",
                    "tactile profile field 'braille_line_spacing_mm' must be > 0, got -0.0"}));

TEST_F(ProfileFolder, TextThatIsNoJsonIsInvalidJsonWithTheParseFailureAsCause) {
    for (const std::string& bad :
         {std::string(""), std::string("{\"dpi\": }"), std::string("\xEF\xBB\xBF{}"),
          std::string("{NaN: 1}"), std::string("{\"dpi\": nan}"), std::string("{} {}")}) {
        write("j.json", bad);
        const std::string message = refusal("j");
        EXPECT_EQ(message.rfind(path_of("j") + ": invalid JSON (", 0), 0u) << bad << message;
    }
    write("j.json", "{\"dpi\": 1,\n  \"page_width_mm\": }");
    const std::string located =
        kelvara_test::message_with_cause<ConfigurationError, nlohmann::json::exception>(
            [&] { load("j"); });
    EXPECT_NE(located.find("line 2"), std::string::npos) << located;
    EXPECT_NE(located.find("column 20"), std::string::npos) << located;
    // NaN spelled in place keeps the positions of later errors exact.
    write("j.json", "{\"a\": NaN, \"b\": -Infinity, \"c\": ?}");
    const std::string shifted = refusal("j");
    EXPECT_NE(shifted.find("column 33"), std::string::npos) << shifted;
}

TEST_F(ProfileFolder, NestingBeyondTheCapIsRefusedNotRecursedInto) {
    write("deep.json", "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_EQ(refusal("deep").rfind(path_of("deep") + ": invalid JSON (", 0), 0u);
}

TEST_F(ProfileFolder, BytesThatAreNotUtf8FailAsDecodingNotAsJson) {
    write("u.json", std::string("{\"name\": \"\xFF\", ") + kRequired + "}");
    EXPECT_THROW(load("u"), core::Utf8DecodeError);
}

TEST_F(ProfileFolder, MissingAndUnreadableFilesCarryTheirCause) {
    EXPECT_EQ((kelvara_test::message_with_cause<ConfigurationError, core::FileNotFoundError>(
                  [&] { load("absent"); })),
              path_of("absent") + ": tactile profile 'absent' not found");
    EXPECT_EQ((kelvara_test::message_with_cause<ConfigurationError, core::FileNotFoundError>(
                  [&] { load("it's"); })),
              path_of("it's") + ": tactile profile \"it's\" not found");
    fs::create_directory(dir_ / "folder.json");
    EXPECT_EQ((kelvara_test::message_with_cause<ConfigurationError, core::FileReadError>(
                  [&] { load("folder"); })),
              path_of("folder") + ": unreadable (Is a directory)");
}

TEST_F(ProfileFolder, NamesThatAreNotPlainFileNamesAreRefusedBeforeAnyFileIsOpened) {
    // A file that the path would reach if it were followed.
    write("x.json", std::string("{") + kRequired + "}");
    fs::create_directory(dir_ / "sub");
    for (const std::string name :
         {"../x", "sub/../x", "C:x", "", "x.", "x ", "CON", "con.json", "a*b", "a\x01"}) {
        const std::string message = refusal(name);
        EXPECT_EQ(message.rfind("tactile profile name must ", 0), 0u) << name << ": " << message;
    }
}

// ---- listing -----------------------------------------------------------------

TEST_F(ProfileFolder, ListsJsonFilesDirectlyInTheFolderSortedByCodePoint) {
    write("b.json", "{}");
    write("A.json", "not even JSON");
    write("a.b.json", "{}");
    write("notes.txt", "{}");
    write(".hidden.json", "{}");
    fs::create_directory(dir_ / "sub");
    write("sub/c.json", "{}");
    EXPECT_EQ(list_tactile_profiles_in(dir_), (std::vector<std::string>{"A", "a.b", "b"}));
}

TEST_F(ProfileFolder, AMissingFolderListsNothingAndLoadsReportNotFound) {
    const fs::path gone = dir_ / "gone";
    EXPECT_TRUE(list_tactile_profiles_in(gone).empty());
    write("file", "x");
    EXPECT_TRUE(list_tactile_profiles_in(dir_ / "file").empty());
    EXPECT_EQ(message_of<ConfigurationError>([&] { load_tactile_profile_from(gone, "generic"); }),
              (gone / "generic.json").string() + ": tactile profile 'generic' not found");
}

// ---- records built in code -----------------------------------------------------

TactileProfileFields good_fields() {
    return {.name = "g",
            .dpi = 100,
            .page_width_mm = 210,
            .page_height_mm = 297,
            .min_line_width_mm = 1,
            .min_feature_spacing_mm = 2,
            .braille_dot_radius_mm = 0.75,
            .braille_dot_spacing_mm = 2.5,
            .braille_cell_spacing_mm = 6};
}

TEST(TactileProfileRecord, RefusesTheFirstBadMetricWithoutAFileName) {
    TactileProfileFields f = good_fields();
    f.dpi = 0;
    f.page_width_mm = -1;
    EXPECT_EQ(message_of<ConfigurationError>([&] { TactileProfile{f}; }),
              "tactile profile field 'dpi' must be > 0, got 0.0");
    f = good_fields();
    f.braille_cell_spacing_mm = std::nan("");
    EXPECT_EQ(message_of<ConfigurationError>([&] { TactileProfile{f}; }),
              "tactile profile field 'braille_cell_spacing_mm' must be a finite number, got nan");
    f = good_fields();
    f.braille_line_spacing_mm = -HUGE_VAL;
    EXPECT_EQ(message_of<ConfigurationError>([&] { TactileProfile{f}; }),
              "tactile profile field 'braille_line_spacing_mm' must be a finite number, got -inf");
    // A metric left out of the initializer is refused, not defaulted.
    EXPECT_EQ(message_of<ConfigurationError>([] {
                  TactileProfile{{.name = "x", .dpi = 1, .page_width_mm = 1, .page_height_mm = 1}};
              }),
              "tactile profile field 'min_line_width_mm' must be > 0, got 0.0");
    // A ConfigurationError is also an invalid-value error.
    EXPECT_THROW(TactileProfile{TactileProfileFields{}}, core::ValueError);
}

TEST(TactileProfileRecord, ValuesCompareAndHashByAllTenFields) {
    const TactileProfile a(good_fields());
    EXPECT_EQ(a.braille_line_spacing_mm(), 10.0);
    TactileProfileFields other = good_fields();
    other.braille_line_spacing_mm = 9.5;
    const TactileProfile b(other);
    EXPECT_EQ(a, TactileProfile(good_fields()));
    EXPECT_NE(a, b);
    std::unordered_set<TactileProfile> set{a, TactileProfile(good_fields()), b};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(std::hash<TactileProfile>{}(a),
              std::hash<TactileProfile>{}(TactileProfile(good_fields())));
}

}  // namespace
}  // namespace kelvara::backend::tactile
