#include "kelvara_ide/domain/project.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/error_message.hpp"
#include "support/qt_log_capture.hpp"

namespace {

using kelvara::core::Json;
using namespace kelvara_ide::domain;
using namespace kelvara_ide::domain::project;
using kelvara_test::message_of;

const ProjectListings OFFERED{.profiles = [] {
    return std::vector<std::string>{"cn_current", "cn_ncb", "en_ueb"};
}};

class ProjectDocument : public ::testing::Test {
  protected:
    Project read(const std::string& json, const ProjectListings& listings = OFFERED) {
        return Project::from_dict(Json::parse(json), listings);
    }
    // Warning lines of the project module's log category, captured for one test.
    kelvara_test::QtLogCapture log_{"kelvara_ide.domain.project"};
};

// ---- writing -------------------------------------------------------------------

TEST_F(ProjectDocument, UntitledProjectWritesTheMinimalDocument) {
    EXPECT_EQ(detail::dump_kvr_json(Project{}.to_dict()),
              "{\n"
              "  \"$schema\": \"https://kelvara.org/schemas/kvr-v4.json\",\n"
              "  \"format\": \"kvr\",\n"
              "  \"schema_version\": 4,\n"
              "  \"kind\": \"braille\",\n"
              "  \"profile\": \"cn_current\",\n"
              "  \"profile_version\": null,\n"
              "  \"language\": \"zh-CN\",\n"
              "  \"source\": {\n"
              "    \"text\": \"\",\n"
              "    \"format\": \"plain\",\n"
              "    \"filename_hint\": null\n"
              "  },\n"
              "  \"overrides\": [],\n"
              "  \"metadata\": {\n"
              "    \"cursor_offset\": 0\n"
              "  }\n"
              "}");
    EXPECT_EQ(read(Project{}.to_dict().dump()), Project{});
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ProjectDocument, FullRecordWritesEveryMemberInOrderAndReadsBackEqual) {
    Project full{
        .kind = "graphic",
        .profile = "cn_ncb",
        .profile_version = "2.1",
        .language = "en",
        .source_text = "<svg/>",
        .source_format = "figure",
        .filename_hint = "fig.svg",
        .tactile_profile = "generic",
        .label_profile = "en_ueb",
        .layout = LayoutSnapshot{.line_width = 32},
        .created_at = DateTime{2026, 5, 26, 8, 30, 15, 250000, 0},
        .modified_at = DateTime{2026, 5, 26, 9, 0, 0, 0, std::nullopt},
        .author = Identity{.user_id = "u1", .display_name = "Lin", .email = "l@x.org"},
        .cursor_offset = 17,
        .graphic_edits = {GraphicEdit{.gid = "4", .tag = "rect", .changed = {"x"}}},
        .name = "Figure 1",
        .assets = {{"b.png", std::string("\x89PNG\0\x01", 6)}, {"a.png", "xyz"}},
    };
    full =
        full
            .with_overrides({Override::from_dict(
                Json::parse(R"({"override_id":"o1","kind":"pinyin","payload":{"reading":"xing2"},)"
                            R"("block_path":[0,1],"surface":"行"})"))})
            .with_warning_cases(
                {WarningCase::from_dict(Json::parse(R"({"case_id":"c1","code":"ZH_POLYPHONE"})"))});
    const Json written = full.to_dict();
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "$schema", "format", "schema_version", "kind", "profile", "profile_version",
                        "language", "source", "overrides", "metadata", "warning_cases", "layout",
                        "tactile_profile", "label_profile", "graphic_edits", "name", "assets"}));
    EXPECT_EQ(
        written["metadata"].dump(),
        R"({"cursor_offset":17,"created_at":"2026-05-26T08:30:15.250000+00:00",)"
        R"("modified_at":"2026-05-26T09:00:00",)"
        R"("author":{"user_id":"u1","display_name":"Lin","is_local":true,"email":"l@x.org"}})");
    EXPECT_EQ(written["assets"].dump(), R"({"a.png":"eHl6","b.png":"iVBORwAB"})");
    EXPECT_EQ(written["source"].dump(),
              R"({"text":"<svg/>","format":"figure","filename_hint":"fig.svg"})");
    EXPECT_EQ(read(written.dump()), full);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ProjectDocument, AssetsAreWrittenInCodePointOrderOfTheirNames) {
    Project project;
    project.assets = {{"\xe5\x9b\xbe.png", "1"}, {"z.png", "2"}, {"B.png", "3"}, {"a.png", "4"}};
    const Json written = project.to_dict();
    std::vector<std::string> names;
    for (const auto& [key, value] : written["assets"].items()) names.push_back(key);
    EXPECT_EQ(names, (std::vector<std::string>{"B.png", "a.png", "z.png", "\xe5\x9b\xbe.png"}));
}

TEST_F(ProjectDocument, PresentButEmptyTextsAreWrittenAndReadBackAsAbsent) {
    const Project project{
        .filename_hint = "", .tactile_profile = "", .label_profile = "", .name = ""};
    const Json written = project.to_dict();
    EXPECT_EQ(written["name"], "");
    EXPECT_EQ(written["tactile_profile"], "");
    EXPECT_EQ(written["label_profile"], "");
    EXPECT_EQ(written["source"]["filename_hint"], "");
    const Project back = read(written.dump());
    EXPECT_FALSE(back.name || back.tactile_profile || back.label_profile || back.filename_hint);
}

TEST_F(ProjectDocument, CopyWithChangeLeavesTheOriginal) {
    const Project base{.source_format = "markdown", .filename_hint = "a.md"};
    const Project edited = base.with_source("# Title");
    EXPECT_EQ(edited.source_text, "# Title");
    EXPECT_EQ(edited.source_format, "markdown");
    EXPECT_EQ(edited.filename_hint, "a.md");
    EXPECT_EQ(base.source_text, "");
    const Project with_edits = base.with_graphic_edits({GraphicEdit{.gid = "1", .tag = "g"}});
    EXPECT_EQ(with_edits.graphic_edits.size(), 1u);
    EXPECT_TRUE(base.graphic_edits.empty());

    const DateTime fixed{2026, 5, 26, 8, 30, 15, 250000, 0};
    const Project stamped = base.touched(fixed);
    EXPECT_EQ(stamped.to_dict()["metadata"]["modified_at"], "2026-05-26T08:30:15.250000+00:00");
    EXPECT_FALSE(base.modified_at.has_value());
    const Project now = base.touched();
    ASSERT_TRUE(now.modified_at.has_value());
    EXPECT_EQ(now.modified_at->offset_minutes, 0);
}

// ---- the two failures ------------------------------------------------------------

TEST_F(ProjectDocument, PayloadThatIsNoObjectFails) {
    struct Case {
        const char* json;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"[]", "project payload must be an object, got array"},
        {R"("kvr")", "project payload must be an object, got string"},
        {"4", "project payload must be an object, got number"},
        {"4.5", "project payload must be an object, got number"},
        {"true", "project payload must be an object, got boolean"},
        {"null", "project payload must be an object, got null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of<ProjectFormatError>([&] { read(c.json); }), c.message) << c.json;
    }
}

TEST_F(ProjectDocument, SchemaVersionOutsideOneToFourFails) {
    struct Case {
        const char* value;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"5", "5"},        {"0", "0"},       {"-1", "-1"},
        {"4.0", "4.0"},    {"true", "True"}, {"null", "None"},
        {R"("4")", "'4'"}, {"[4]", "[4]"},   {"18446744073709551615", "18446744073709551615"},
    };
    for (const auto& c : cases) {
        const std::string json = std::string(R"({"schema_version": )") + c.value + "}";
        EXPECT_EQ(message_of<ProjectFormatError>([&] { read(json); }),
                  std::string("unsupported .kvr schema_version ") + c.shown +
                      "; this build understands versions 1..4")
            << json;
    }
    // The error is an invalid-value error too.
    EXPECT_THROW(read(R"({"schema_version": 5})"), kelvara::core::ValueError);
    for (const char* ok : {"{}", R"({"schema_version": 1})", R"({"schema_version": 2})",
                           R"({"schema_version": 3})", R"({"schema_version": 4})"}) {
        EXPECT_EQ(read(ok).schema_version, project::SCHEMA_VERSION) << ok;
    }
}

// ---- tolerant members ---------------------------------------------------------------

TEST_F(ProjectDocument, UnknownKindsFallBackToBrailleWithALine) {
    EXPECT_EQ(read(R"({"kind": "graphic"})").kind, "graphic");
    EXPECT_EQ(read(R"({"kind": "braille"})").kind, "braille");
    EXPECT_EQ(read(R"({"kind": null})").kind, "braille");
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_EQ(read(R"({"kind": "Graphic"})").kind, "braille");
    EXPECT_EQ(read(R"({"kind": 3})").kind, "braille");
    EXPECT_EQ(read(R"({"kind": "it's"})").kind, "braille");
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{
                  ".kvr kind 'Graphic' not one of braille/graphic; falling back to 'braille'",
                  ".kvr kind 3 not one of braille/graphic; falling back to 'braille'",
                  ".kvr kind \"it's\" not one of braille/graphic; falling back to 'braille'"}));
}

TEST_F(ProjectDocument, SourceFormatFollowsTheKindSilently) {
    struct Case {
        const char* json;
        const char* format;
    };
    const std::vector<Case> cases = {
        {R"({"source": {"format": "svg"}})", "plain"},
        {R"({"source": {"format": "markdown"}})", "markdown"},
        {R"({"source": {"format": "abc"}})", "abc"},
        {R"({"source": {"format": "Markdown"}})", "plain"},
        {R"({"kind": "graphic", "source": {"format": "markdown"}})", "svg"},
        {R"({"kind": "graphic"})", "svg"},
        {R"({"kind": "graphic", "source": {"format": "primitives"}})", "primitives"},
        {R"({"kind": "graphic", "source": {"format": "figure"}})", "figure"},
        {R"({"kind": "graphic", "source": {"format": "image"}})", "image"},
        {R"({"kind": "graphic", "source": {"format": "Image"}})", "svg"},
        {R"({"source": {"format": "image"}})", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.json).source_format, c.format) << c.json;
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ProjectDocument, ImageFiguresKeepTheirSourceTypeThroughASaveAndReload) {
    // A figure that is a placed picture must not come back as SVG text.
    const Project image{.kind = "graphic", .source_text = "pic.png", .source_format = "image"};
    EXPECT_EQ(read(image.to_dict().dump()).source_format, "image");
}

TEST_F(ProjectDocument, SourceAndMetadataOfTheWrongKindReadAsEmpty) {
    const Project project =
        read(R"({"source": "text", "metadata": [1], "language": "", "profile_version": 3})");
    EXPECT_EQ(project, Project{});
    const Project kept = read(
        R"({"source": {"text": "  ", "filename_hint": "a.md"}, "metadata": {"cursor_offset": 4},)"
        R"( "language": "ja", "profile_version": "1"})");
    EXPECT_EQ(kept.source_text, "  ");
    EXPECT_EQ(kept.filename_hint, "a.md");
    EXPECT_EQ(kept.cursor_offset, 4);
    EXPECT_EQ(kept.language, "ja");
    EXPECT_EQ(kept.profile_version, "1");
}

TEST_F(ProjectDocument, CursorOffsetTakesOnlyIntegers) {
    struct Case {
        const char* value;
        std::int64_t offset;
    };
    const std::vector<Case> cases = {{"-5", -5},  {"3.5", 0}, {R"("12")", 0}, {"true", 0},
                                     {"null", 0}, {"1e2", 0}, {"120", 120}};
    for (const auto& c : cases) {
        const std::string json = std::string(R"({"metadata": {"cursor_offset": )") + c.value + "}}";
        EXPECT_EQ(read(json).cursor_offset, c.offset) << json;
    }
}

TEST_F(ProjectDocument, DateTimesReadTolerantly) {
    struct Case {
        const char* value;
        std::optional<std::string> written;
    };
    const std::vector<Case> cases = {
        {R"("2026-05-26")", "2026-05-26T00:00:00"},
        {R"("2026-05-26T08:30:15Z")", "2026-05-26T08:30:15+00:00"},
        {R"("2026-05-26T08:30:15.250000+08:00")", "2026-05-26T08:30:15.250000+08:00"},
        {R"("soon")", std::nullopt},
        {R"("")", std::nullopt},
        {"20260526", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string json = std::string(R"({"metadata": {"created_at": )") + c.value +
                                 R"(, "modified_at": )" + c.value + "}}";
        const Project project = read(json);
        const Json metadata = project.to_dict()["metadata"];
        if (c.written) {
            EXPECT_EQ(metadata["created_at"], *c.written) << json;
            EXPECT_EQ(metadata["modified_at"], *c.written) << json;
        } else {
            EXPECT_FALSE(metadata.contains("created_at")) << json;
            EXPECT_FALSE(metadata.contains("modified_at")) << json;
        }
    }
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ProjectDocument, MalformedAuthorReadsAsAbsent) {
    EXPECT_FALSE(read(R"({"metadata": {"author": "Lin"}})").author.has_value());
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_FALSE(read(R"({"metadata": {"author": {"user_id": "u1"}}})").author.has_value());
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_TRUE(log_.lines()[0].starts_with("skipped malformed author in .kvr metadata: "))
        << log_.lines()[0];
    EXPECT_NE(log_.lines()[0].find("display_name"), std::string::npos) << log_.lines()[0];
    const auto author =
        read(R"({"metadata": {"author": {"user_id": "u1", "display_name": "Lin"}}})").author;
    ASSERT_TRUE(author.has_value());
    EXPECT_TRUE(author->is_local);
}

TEST_F(ProjectDocument, SubRecordsAreSkippedOneByOne) {
    const Project project = read(R"({
        "overrides": [
            7,
            {"override_id": "o-bad", "kind": "pinyin", "surface": "x"},
            {"kind": "pinyin", "surface": "x", "block_path": [0]},
            {"override_id": "o-ok", "kind": "pinyin", "surface": "x", "block_path": [0]}
        ],
        "warning_cases": [
            "c",
            {"code": "ZH"},
            {"case_id": "c-ok", "code": "ZH"}
        ],
        "graphic_edits": [
            null,
            {"gid": 3, "tag": "g"},
            {"gid": "3", "tag": "g"}
        ],
        "layout": {"line_width": 30}
    })");
    ASSERT_EQ(project.overrides.size(), 1u);
    EXPECT_EQ(project.overrides[0].override_id, "o-ok");
    ASSERT_EQ(project.warning_cases.size(), 1u);
    EXPECT_EQ(project.graphic_edits, (std::vector<GraphicEdit>{{.gid = "3", .tag = "g"}}));
    EXPECT_EQ(project.layout, (LayoutSnapshot{.line_width = 30}));
    ASSERT_EQ(log_.lines().size(), 4u);
    EXPECT_TRUE(log_.lines()[0].starts_with("skipped malformed override in .kvr: o-bad ("))
        << log_.lines()[0];
    EXPECT_TRUE(log_.lines()[1].starts_with("skipped malformed override in .kvr: ? ("))
        << log_.lines()[1];
    EXPECT_TRUE(log_.lines()[2].starts_with("skipped malformed warning case in .kvr: ? ("))
        << log_.lines()[2];
    EXPECT_EQ(log_.lines()[3],
              "skipped malformed graphic edit in .kvr: graphic edit needs string gid + tag");
}

TEST_F(ProjectDocument, RecordsTheReaderCannotTakeAreKeptAndWrittenBackAtTheirPlaces) {
    const Json raw = Json::parse(R"({
        "overrides": [
            {"override_id": "o-1", "kind": "pinyin", "surface": "x", "block_path": [0]},
            {"override_id": "o-type", "kind": 7, "surface": "x", "block_path": [0]},
            {"override_id": "o-null", "kind": "pinyin", "surface": "x", "block_path": [0],
             "payload": null, "later": {"kept": true}},
            {"override_id": "o-span", "kind": "pinyin", "surface": "x", "block_path": [0],
             "source_span": [0, 1e30]},
            null,
            {"override_id": "o-2", "kind": "pinyin", "surface": "y", "block_path": [1]}
        ],
        "warning_cases": [
            {"code": "ZH"},
            {"case_id": "c-ok", "code": "ZH"}
        ],
        "graphic_edits": [
            {"gid": "3", "tag": "g"},
            {"gid": 3, "tag": "g"}
        ]
    })");
    const Project project = Project::from_dict(raw, OFFERED);
    ASSERT_EQ(project.overrides.size(), 2u);
    EXPECT_EQ(project.overrides[0].override_id, "o-1");
    EXPECT_EQ(project.overrides[1].override_id, "o-2");
    EXPECT_EQ(project.held_overrides.size(), 4u);
    EXPECT_EQ(project.held_warning_cases.size(), 1u);
    EXPECT_EQ(project.held_graphic_edits.size(), 1u);
    EXPECT_EQ(project.held_record_count(), 6u);
    for (const auto& held : project.held_overrides) EXPECT_FALSE(held.reason.empty());

    // Written back as they stood, each at its place among the others.
    const Json written = project.to_dict();
    EXPECT_EQ(written.at("overrides").size(), 6u);
    for (std::size_t i : {1u, 2u, 3u, 4u}) {
        EXPECT_EQ(written.at("overrides").at(i), raw.at("overrides").at(i)) << i;
    }
    EXPECT_EQ(written.at("warning_cases").at(0), raw.at("warning_cases").at(0));
    EXPECT_EQ(written.at("graphic_edits").at(1), raw.at("graphic_edits").at(1));
    // And read back, they are held again: nothing is lost by a round trip.
    EXPECT_EQ(Project::from_dict(written, OFFERED), project);

    // An edit of the readable records leaves the held ones in the list.
    const Project edited = project.with_overrides({project.overrides[1]});
    const Json again = edited.to_dict();
    ASSERT_EQ(again.at("overrides").size(), 5u);
    EXPECT_EQ(again.at("overrides").at(1), raw.at("overrides").at(1));
    EXPECT_EQ(again.at("overrides").at(4), raw.at("overrides").at(4));
    EXPECT_EQ(again.at("overrides").at(0).at("override_id"), "o-2");
}

TEST_F(ProjectDocument, ASchemaOfANewerVersionIsCalledNewer) {
    try {
        read(R"({"schema_version": 9})");
        FAIL() << "no error";
    } catch (const ProjectSchemaTooNewError& error) {
        EXPECT_EQ(error.found(), 9);
        EXPECT_EQ(std::string(error.what()),
                  "unsupported .kvr schema_version 9; this build understands versions 1..4");
    }
    // Below the range, or not a number, is no newer version.
    for (const char* json : {R"({"schema_version": 0})", R"({"schema_version": "9"})"}) {
        try {
            read(json);
            FAIL() << json;
        } catch (const ProjectSchemaTooNewError&) {
            FAIL() << json;
        } catch (const ProjectFormatError&) {
        }
    }
    EXPECT_THROW(ProjectBundle::from_dict(
                     Json::parse(R"({"schema_version": 6, "format": "kvr", "documents": [{}]})")),
                 ProjectSchemaTooNewError);
}

TEST_F(ProjectDocument, ContainersOfTheWrongKindAreIgnoredSilently) {
    const Project project =
        read(R"({"overrides": {"a": 1}, "warning_cases": "x", "graphic_edits": 5, "layout": [40],)"
             R"( "assets": ["eHl6"]})");
    EXPECT_EQ(project, Project{});
    EXPECT_FALSE(read(R"({"layout": "wide"})").layout.has_value());
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ProjectDocument, GraphicMembersOnABrailleDocumentSurvive) {
    const Project project =
        read(R"({"tactile_profile": "generic", "label_profile": "cn_ncb",)"
             R"( "graphic_edits": [{"gid": "1", "tag": "circle"}], "unknown": {"x": 1},)"
             R"( "source": {"text": "a", "extra": 1}, "metadata": {"extra": 2}})");
    EXPECT_EQ(project.kind, "braille");
    EXPECT_EQ(project.tactile_profile, "generic");
    EXPECT_EQ(project.label_profile, "cn_ncb");
    EXPECT_EQ(project.graphic_edits.size(), 1u);
    const Json written = project.to_dict();
    // Members it does not know are kept too.
    EXPECT_EQ(written["unknown"], (Json{{"x", 1}}));
    EXPECT_EQ(written["source"]["extra"], 1);
    EXPECT_EQ(written["metadata"]["extra"], 2);
}

TEST_F(ProjectDocument, ProfilesAreMigratedAndCheckedAgainstTheOfferedList) {
    struct Case {
        const char* json;
        const char* profile;
    };
    const std::vector<Case> silent = {
        {R"({"profile": "cn_default"})", "cn_current"},
        {R"({"profile": "cn_tongyong"})", "cn_ncb"},
        {R"({"profile": "en_ueb"})", "en_ueb"},
        {R"({"profile": ""})", "cn_current"},
        {R"({"profile": 7})", "cn_current"},
    };
    for (const auto& c : silent) EXPECT_EQ(read(c.json).profile, c.profile) << c.json;
    EXPECT_TRUE(log_.lines().empty());

    EXPECT_EQ(read(R"({"profile": "my_profile"})").profile, "cn_current");
    const ProjectListings none{.profiles = [] { return std::vector<std::string>{}; }};
    EXPECT_EQ(read("{}", none).profile, "cn_current");
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{
                  "profile 'my_profile' in .kvr not present in this build; falling back to "
                  "cn_current",
                  "profile 'cn_current' in .kvr not present in this build; falling back to "
                  "cn_current"}));
}

TEST_F(ProjectDocument, TheOfferedListIsAskedAtEveryRead) {
    int asked = 0;
    const ProjectListings counting{.profiles = [&] {
        ++asked;
        return std::vector<std::string>{"cn_current"};
    }};
    read("{}", counting);
    read("{}", counting);
    EXPECT_EQ(asked, 2);
}

// ---- assets ---------------------------------------------------------------------------

TEST_F(ProjectDocument, AssetsDecodeStrictBase64Only) {
    const Project project = read(R"({"assets": {
        "ok.png": "eHl6",
        "empty.png": "",
        "number": 5,
        "newline": "eHl6\neHl6",
        "blank": "eHl6 eHl6",
        "urlsafe": "-_-_",
        "nopad": "eHk",
        "inner=": "eH=6eHl6",
        "badpad": "eHk=====",
        "one": "eQ==",
        "two": "eHk="
    }})");
    EXPECT_EQ(project.assets,
              (std::map<std::string, std::string>{
                  {"ok.png", "xyz"}, {"empty.png", ""}, {"one", "y"}, {"two", "xy"}}));
    const std::vector<std::string> names = {"newline", "blank",  "urlsafe",
                                            "nopad",   "inner=", "badpad"};
    ASSERT_EQ(log_.lines().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(
            log_.lines()[i].starts_with("skipped malformed asset '" + names[i] + "' in .kvr: "))
            << log_.lines()[i];
    }
}

TEST(ProjectBase64, EncodeDecodeTable) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00\x3e\x3f", 5), "//4APj8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::base64_encode(c.bytes), c.text);
        EXPECT_EQ(detail::base64_decode(c.text), c.bytes) << c.text;
    }
    // Bits below the last whole byte are dropped.
    EXPECT_EQ(detail::base64_decode("Zh=="), "f");
    for (const char* bad : {"====", "Zg=", "Zg===", "Z===", "Zg==Zg==", "Zm9v\n", "Zm 9"}) {
        EXPECT_THROW(detail::base64_decode(bad), kelvara::core::ValueError) << bad;
    }
}

TEST_F(ProjectDocument, AssetCapsPassOverWithoutStoppingTheRest) {
    // Caps of 6 bytes per asset and 10 in total; each value decodes to 6 or 3 bytes.
    const Json assets = Json::parse(R"({
        "a": "AAAAAAAA",
        "big": "AAAAAAAAAAAA",
        "b": "AAAAAAAA",
        "c": "AAAA",
        "d": "AAAA"
    })");
    const auto read_back = detail::read_assets(assets, {.per_asset = 6, .total = 10});
    EXPECT_EQ(read_back.size(), 2u);
    EXPECT_TRUE(read_back.contains("a") && read_back.contains("c") && !read_back.contains("d"));
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{
                  "skipped oversized asset 'big' in .kvr (~9 bytes exceeds 6 cap)",
                  "skipped asset 'b' in .kvr: decoded assets would exceed the 10-byte total cap",
                  "skipped asset 'd' in .kvr: decoded assets would exceed the 10-byte total cap"}));
}

TEST_F(ProjectDocument, SixtyFourMebibyteAssetPassesAndOneByteMoreIsHeldUndecoded) {
    // The size is judged from the text with its '=' signs counted, so the
    // cap is exact: one byte under (no '='), exactly the cap ("==") pass.
    const std::size_t under = detail::MAX_ASSET_BYTES - 1;
    const auto cap_length =
        static_cast<std::size_t>(detail::base64_length(detail::MAX_ASSET_BYTES));
    Json raw = Json::object();
    raw["assets"]["fits"] = std::string(under / 3 * 4, 'A');
    raw["assets"]["exact"] = std::string(cap_length - 2, 'A') + "==";
    // One byte over ends in one '='; the rest is no base64 at all, so a
    // decode would log "malformed", not "oversized".
    const auto over_length =
        static_cast<std::size_t>(detail::base64_length(detail::MAX_ASSET_BYTES + 1));
    const std::string over = std::string(over_length - 1, '-') + "=";
    raw["assets"]["big"] = over;
    const Project project = Project::from_dict(raw, OFFERED);
    ASSERT_TRUE(project.assets.contains("fits"));
    EXPECT_EQ(project.assets.at("fits").size(), under);
    ASSERT_TRUE(project.assets.contains("exact"));
    EXPECT_EQ(project.assets.at("exact").size(), static_cast<std::size_t>(detail::MAX_ASSET_BYTES));
    EXPECT_FALSE(project.assets.contains("big"));
    ASSERT_TRUE(project.held_assets.contains("big"));
    EXPECT_EQ(project.held_assets.at("big").reason, AssetHoldReason::oversized);
    EXPECT_EQ(project.held_assets.at("big").value, over);
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{
                  "skipped oversized asset 'big' in .kvr (~67108865 bytes exceeds 67108864 cap)"}));
}

}  // namespace
