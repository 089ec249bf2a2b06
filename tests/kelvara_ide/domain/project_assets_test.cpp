// The pictures of a project file: the exact size rule at the cap, the
// pictures the reader holds back and the next save writes again, and the
// limits a save is refused by before anything is written.
// clang-format off
#include "kelvara_ide/domain/project.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara_ide/input/builtin.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"
#include "tests/kelvara/input/docx/docx_builder.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara::core::Json;
using namespace kelvara_ide::domain::project;
using kelvara_test::read_file;
using kelvara_test::ScratchDir;

const ProjectListings OFFERED{.profiles = [] { return std::vector<std::string>{"cn_current"}; }};

using kelvara_test::noise;

std::int64_t size_of(std::size_t bytes) { return static_cast<std::int64_t>(bytes); }

class ProjectAssets : public ::testing::Test {
  protected:
    ScratchDir scratch_{"kelvara_project_assets"};
    kelvara_test::QtLogCapture log_{"kelvara_ide.domain.project"};
};

// ---- the size of a picture, judged from its text -------------------------------

TEST(ProjectAssetSize, DecodedSizeIsExactForEveryPadding) {
    for (std::size_t n = 0; n <= 40; ++n) {
        const std::string text = detail::base64_encode(noise(n, static_cast<std::uint32_t>(n)));
        EXPECT_EQ(detail::base64_decoded_size(text), size_of(n)) << text;
        EXPECT_EQ(detail::base64_length(size_of(n)), size_of(text.size()));
    }
    // Malformed text is refused later by the decoder; its size never goes
    // below zero.
    for (const char* bad : {"=", "==", "A=", "===", "===="}) {
        EXPECT_GE(detail::base64_decoded_size(bad), 0) << bad;
    }
}

TEST_F(ProjectAssets, ThePerPictureCapIsExactWhateverThePadding) {
    // Caps of 6, 7 and 8 bytes: the picture of exactly the cap ends in no
    // '=', in "==" and in "=" in turn.
    for (const std::int64_t cap : {6, 7, 8}) {
        SCOPED_TRACE(cap);
        const auto size = static_cast<std::size_t>(cap);
        const std::map<std::string, std::string> pictures = {
            {"exact", noise(size, 1)}, {"over", noise(size + 1, 2)}, {"under", noise(size - 1, 3)}};
        Json raw = Json::object();
        for (const auto& [name, bytes] : pictures) raw[name] = detail::base64_encode(bytes);
        std::map<std::string, HeldAsset> held;
        const auto read = detail::read_assets(raw, {.per_asset = cap, .total = 1000}, &held);
        EXPECT_EQ(read, (std::map<std::string, std::string>{{"exact", pictures.at("exact")},
                                                            {"under", pictures.at("under")}}));
        ASSERT_EQ(held.size(), 1U);
        EXPECT_EQ(held.at("over"), (HeldAsset{raw["over"], AssetHoldReason::oversized}));
        EXPECT_EQ(log_.lines(),
                  (std::vector<std::string>{"skipped oversized asset 'over' in .kvr (~" +
                                            std::to_string(cap + 1) + " bytes exceeds " +
                                            std::to_string(cap) + " cap)"}));
        log_.clear();
    }
}

// ---- pictures held back are written back ----------------------------------------

TEST_F(ProjectAssets, EveryPicturePassedOverIsHeldAsItStood) {
    // Caps of 6 bytes a picture and 9 in all.
    const Json raw = Json::parse(R"({
        "a": "AAAAAAAA",
        "big": "AAAAAAAAAAAA",
        "broken": "Zg=",
        "count": 42,
        "b": "AAAAAAAA",
        "c": "AAAA"
    })");
    std::map<std::string, HeldAsset> held;
    const auto read = detail::read_assets(raw, {.per_asset = 6, .total = 9}, &held);
    EXPECT_EQ(read.size(), 2U);
    EXPECT_TRUE(read.contains("a") && read.contains("c"));
    const std::map<std::string, HeldAsset> expected = {
        {"big", {raw["big"], AssetHoldReason::oversized}},
        {"broken", {raw["broken"], AssetHoldReason::malformed}},
        {"count", {raw["count"], AssetHoldReason::not_text}},
        {"b", {raw["b"], AssetHoldReason::over_total}},
    };
    EXPECT_EQ(held, expected);
}

TEST_F(ProjectAssets, HeldPicturesGoBackInNameOrderAndAReadPictureOfTheirNameWins) {
    Json raw = Json::object();
    raw["assets"]["m.png"] = "Zg=";  // malformed
    raw["assets"]["a.png"] = detail::base64_encode("picture");
    raw["assets"]["z.png"] = 7;
    const Project read = Project::from_dict(raw, OFFERED);
    ASSERT_EQ(read.held_assets.size(), 2U);
    const Json written = read.to_dict()["assets"];
    EXPECT_EQ(written, Json::parse(R"({"a.png": "cGljdHVyZQ==", "m.png": "Zg=", "z.png": 7})"));
    // Another round trip holds the same pictures again: nothing drifts.
    EXPECT_EQ(Project::from_dict(read.to_dict(), OFFERED), read);

    // A picture the user put in under a held name replaces the held one.
    Project replaced = read;
    replaced.assets["m.png"] = "new";
    EXPECT_EQ(replaced.to_dict()["assets"]["m.png"], detail::base64_encode("new"));
}

TEST_F(ProjectAssets, APictureTheReaderHeldSurvivesOpeningAndSavingTheFile) {
    // A file with a damaged picture beside a good one: opened, the damaged
    // one held, saved, and both are in the file again as they were.
    Json raw = Project{.source_text = "正文"}.to_dict();
    raw["assets"]["good.png"] = detail::base64_encode(noise(100, 1));
    raw["assets"]["scan.bmp"] = "QUJD\nREVG";
    const fs::path path = scratch_.path() / "held.kvr";
    kelvara_test::write_bytes(path, detail::dump_kvr_json(raw));

    const Project opened = load_project(path, OFFERED);
    EXPECT_EQ(opened.assets.size(), 1U);
    ASSERT_TRUE(opened.held_assets.contains("scan.bmp"));
    save_project(opened, path);
    EXPECT_EQ(Json::parse(read_file(path))["assets"], raw["assets"]);
    const Project again = load_project(path, OFFERED);
    EXPECT_EQ(again.held_assets, opened.held_assets);
    EXPECT_EQ(again.assets, opened.assets);
}

// ---- saves the reader could not read back are refused ---------------------------

TEST_F(ProjectAssets, SaveAndReopenAtTheCapKeepEveryByteAndOneByteOverIsRefused) {
    // The writer's and the reader's checks with small caps, on the text a
    // save writes: the picture of exactly the cap and one byte under come
    // back byte for byte, one byte over is refused by name.
    for (const std::int64_t cap : {6, 7, 8}) {
        SCOPED_TRACE(cap);
        const auto size = static_cast<std::size_t>(cap);
        Project project{.source_text = "图"};
        project.assets = {{"exact.bin", noise(size, 1)}, {"under.bin", noise(size - 1, 2)}};
        const detail::SaveCaps save_caps{.per_asset = cap, .file = 4096};
        const std::string text = detail::savable_text(ProjectBundle::of(project), save_caps);
        std::map<std::string, HeldAsset> held;
        const auto reopened = detail::read_assets(Json::parse(text)["assets"],
                                                  {.per_asset = cap, .total = 4096}, &held);
        EXPECT_EQ(reopened, project.assets);
        EXPECT_TRUE(held.empty());

        project.assets["over.bin"] = noise(size + 1, 3);
        try {
            detail::savable_text(ProjectBundle::of(project), save_caps);
            ADD_FAILURE() << "saved";
        } catch (const ProjectTooLargeError& error) {
            EXPECT_EQ(error.limit(), ProjectTooLargeError::Limit::asset);
            EXPECT_EQ(error.asset(), "over.bin");
            EXPECT_EQ(error.size(), cap + 1);
            EXPECT_EQ(error.cap(), cap);
        }
    }
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ProjectAssets, TheRealCapHoldsOnBothSides) {
    // 64 MiB itself: the writer takes it, the reader takes its text back
    // byte for byte, and one byte more is refused by the save before the
    // file is touched (no picture is encoded for the refusal).
    const auto cap = static_cast<std::size_t>(detail::MAX_ASSET_BYTES);
    Project project{.source_text = "图"};
    project.assets = {{"exact.bin", noise(cap, 1)}};
    EXPECT_NO_THROW(detail::check_assets_savable({project}));
    Json assets = Json::object();
    assets["exact.bin"] = detail::base64_encode(project.assets.at("exact.bin"));
    EXPECT_TRUE(detail::read_assets(assets) == project.assets);

    const fs::path path = scratch_.path() / "small.kvr";
    save_project(Project{.source_text = "old"}, path);
    const std::string before = read_file(path);
    project.assets["over.bin"] = noise(cap + 1, 3);
    try {
        save_project(project, path);
        ADD_FAILURE() << "saved";
    } catch (const ProjectTooLargeError& error) {
        EXPECT_EQ(error.limit(), ProjectTooLargeError::Limit::asset);
        EXPECT_EQ(error.asset(), "over.bin");
        EXPECT_EQ(error.size(), size_of(cap + 1));
        EXPECT_EQ(error.cap(), detail::MAX_ASSET_BYTES);
        EXPECT_EQ(std::string(error.what()),
                  "cannot save the project: picture 'over.bin' is " + std::to_string(cap + 1) +
                      " bytes, over the " + std::to_string(cap) +
                      "-byte limit for one picture; nothing was written");
    }
    EXPECT_EQ(read_file(path), before);
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kvr-")) << entry.path();
    }
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ProjectAssets, ASaveOverTheFileLimitIsRefusedNamingTheLargestPicture) {
    std::vector<Project> documents(2);
    documents[0].assets = {{"small.png", noise(30, 1)}, {"large.png", noise(90, 2)}};
    documents[1].assets = {{"middle.png", noise(60, 3)}};
    documents[1].held_assets = {{"kept.png", {Json("AAAA"), AssetHoldReason::malformed}}};
    const ProjectBundle bundle(documents);
    const std::int64_t exact =
        size_of(detail::savable_text(bundle, {.per_asset = 1000, .file = INT64_MAX}).size());
    const std::int64_t pictures =
        detail::base64_length(30) + detail::base64_length(90) + detail::base64_length(60) + 4;
    struct Case {
        std::int64_t file_cap;
        bool refused;
        std::int64_t reported;
    };
    // At the size of the text it passes; one byte less fails with that size;
    // a cap under the pictures alone fails before the text is built, with
    // the pictures' own size.
    for (const Case& c : {Case{exact, false, 0}, Case{exact - 1, true, exact},
                          Case{pictures - 1, true, pictures}}) {
        SCOPED_TRACE(c.file_cap);
        try {
            const std::string text =
                detail::savable_text(bundle, {.per_asset = 1000, .file = c.file_cap});
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(size_of(text.size()), exact);
        } catch (const ProjectTooLargeError& error) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(error.limit(), ProjectTooLargeError::Limit::file);
            EXPECT_EQ(error.size(), c.reported);
            EXPECT_EQ(error.cap(), c.file_cap);
            EXPECT_EQ(error.asset(), "large.png");
            EXPECT_EQ(error.asset_size(), 90);
        }
    }
    // Without pictures the message names none.
    try {
        detail::savable_text(ProjectBundle::of(Project{.source_text = std::string(100, 'x')}),
                             {.file = 50});
        ADD_FAILURE() << "saved";
    } catch (const ProjectTooLargeError& error) {
        EXPECT_TRUE(error.asset().empty());
        EXPECT_EQ(std::string(error.what()).find("picture"), std::string::npos) << error.what();
    }
}

// ---- the road of a Word import ---------------------------------------------------

TEST_F(ProjectAssets, AWordImportWithEightPicturesSavesAtFourThirdsAndReopensIdentical) {
    using kelvara::test::rel;
    kelvara::test::DocxParts parts;
    std::map<std::string, std::string> pictures;
    for (int i = 1; i <= 8; ++i) {
        const std::string id = "rId" + std::to_string(i);
        const std::string member = "media/image" + std::to_string(i) + ".png";
        pictures[member] = noise(60 * 1024, static_cast<std::uint32_t>(i));
        parts.relationships += rel(id, "image", member);
        parts.parts.emplace_back("word/" + member, pictures[member]);
        parts.body += "<w:p><w:r><w:t>第" + std::to_string(i) +
                      "张图</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"" +
                      std::to_string(i) + "\" descr=\"图" + std::to_string(i) +
                      "\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"" +
                      id +
                      "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline>"
                      "</w:drawing></w:r></w:p>";
    }
    const fs::path docx = scratch_.path() / "report.docx";
    kelvara_test::write_bytes(docx, kelvara::test::build_docx(parts));
    const kelvara_ide::input::SourceDocument imported =
        kelvara_ide::input::WordInputAdapter().load(docx);
    ASSERT_EQ(imported.assets, pictures);

    const Project project{.source_text = imported.text,
                          .source_format = imported.parser_name,
                          .assets = imported.assets};
    const fs::path path = scratch_.path() / "report.kvr";
    save_project(project, path);
    std::int64_t expected = size_of(imported.text.size());
    for (const auto& [name, bytes] : pictures)
        expected += detail::base64_length(size_of(bytes.size()));
    const auto written = static_cast<std::int64_t>(fs::file_size(path));
    RecordProperty("kvr_bytes", std::to_string(written));
    RecordProperty("source_plus_base64_bytes", std::to_string(expected));
    // Each picture once, as base64; the rest is the record around them.
    EXPECT_GE(written, expected);
    EXPECT_LE(written, expected + expected / 100 + 4096) << "expected about " << expected;

    const Project reopened = load_project(path, OFFERED);
    EXPECT_TRUE(reopened.assets == pictures);
    EXPECT_EQ(reopened.source_text, imported.text);
    EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
