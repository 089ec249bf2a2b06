#include "kelvara/input/docx/media.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/input/docx.hpp"
#include "tests/kelvara/input/docx/docx_builder.hpp"

namespace {

using namespace kelvara::input::docx;
using kelvara::test::rel;
using kelvara::test::word_xml;

struct Placeholder {
    std::string text;
    std::optional<std::string> target;
    bool operator==(const Placeholder&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placeholder& p) {
    return out << "(" << p.text << ", " << p.target.value_or("None") << ")";
}

std::vector<Placeholder> placeholders(const std::vector<kelvara::ir::BlockPtr>& blocks) {
    std::vector<Placeholder> out;
    for (const auto& block : blocks) {
        const auto& image = dynamic_cast<const kelvara::ir::ImageAlt&>(*block);
        out.push_back({image.text.value_or("(absent)"), image.target});
    }
    return out;
}

const ImageBlobs IMAGES = {
    {"rId1", {"media/image1.png", "PNG"}},
    {"rId2", {"media/photo.final.jpeg", "JPG"}},
    {"rId3", {"media/noext", "X"}},
    {"rId4", {"media/.hidden", "X"}},
};
const WalkSettings SETTINGS{.image_blobs = &IMAGES};

std::string drawing(const std::string& doc_pr, const std::string& inner) {
    return "<w:drawing><wp:inline><wp:docPr id=\"1\" " + doc_pr + "/><a:graphic><a:graphicData>" +
           inner +
           "</a:graphicData></a:graphic></wp:inline>"
           "</w:drawing>";
}

std::string picture(const std::string& c_nv_pr, const std::string& blip) {
    return "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"0\" " + c_nv_pr +
           "/></pic:nvPicPr><pic:blipFill><a:blip " + blip + "/></pic:blipFill></pic:pic>";
}

TEST(Pictures, AltTextFollowsItsPrecedence) {
    const struct {
        std::string xml;
        std::vector<Placeholder> expected;
    } cases[] = {
        {drawing("descr=\"  A cat \" name=\"Picture 1\"",
                 picture("name=\"x\"", "r:embed=\"rId1\"")),
         {{"A cat", "media/image1.png"}}},
        // Neither docPr's name (an automatic label or the file name) nor the
        // file stem is a description.
        {drawing("name=\"Picture 1\"", picture("", "r:embed=\"rId1\"")),
         {{"", "media/image1.png"}}},
        {drawing("title=\"Old\" name=\"Picture 1\"", picture("", "r:embed=\"rId1\"")),
         {{"Old", "media/image1.png"}}},
        {drawing("", picture("", "r:embed=\"rId1\"")), {{"", "media/image1.png"}}},
        {drawing("", picture("", "r:embed=\"rIdExternal\"")), {{"", std::nullopt}}},
        // A lone picture's cNvPr holds the file name where pandoc writes it.
        {drawing("descr=\"outer\"", picture("descr=\"inner\"", "r:embed=\"rId1\"")),
         {{"outer", "media/image1.png"}}},
        {drawing("descr=\"A map\" title=\"Map\" name=\"Picture\"",
                 picture("descr=\"pic.png\" name=\"Picture\"", "r:embed=\"rId1\"")),
         {{"A map", "media/image1.png"}}},
        {drawing("title=\"Map\" name=\"pic.png\"",
                 picture("descr=\"pic.png\"", "r:embed=\"rId1\"")),
         {{"Map", "media/image1.png"}}},
        // A blank descr wins over the title and trims to empty.
        {drawing("descr=\"  \" title=\"T\"", picture("", "r:embed=\"rId1\"")),
         {{"", "media/image1.png"}}},
        {drawing("", picture("", "r:embed=\"\" r:link=\"rIdExternal\"")), {{"", std::nullopt}}},
        {drawing("", picture("", "r:embed=\"\" r:link=\"rId2\"")),
         {{"", "media/photo.final.jpeg"}}},
        {drawing("", picture("", "r:embed=\"rId3\"")), {{"", "media/noext"}}},
        {drawing("", picture("", "r:embed=\"rId4\"")), {{"", "media/.hidden"}}},
        {drawing("descr=\"chart\"", "<c:chart xmlns:c=\"urn:c\" r:id=\"rId1\"/>"), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(placeholders(convert_drawing(*word_xml(c.xml), SETTINGS)), c.expected) << c.xml;
    }
}

// The surfaces of the warnings that a picture without a description
// raised, in order ("" for one that names no picture).
std::vector<std::string> undescribed(const std::string& xml, bool vml = false) {
    kelvara::core::WarningCollector warnings;
    WalkSettings settings = SETTINGS;
    settings.warnings = &warnings;
    if (vml) {
        convert_pict(*word_xml(xml), settings);
    } else {
        convert_drawing(*word_xml(xml), settings);
    }
    std::vector<std::string> out;
    for (const auto& w : warnings.warnings()) {
        EXPECT_EQ(w.code, "DOCX_IMAGE_NO_DESCRIPTION");
        out.push_back(w.surface.value_or(""));
    }
    return out;
}

// LibreOffice writes descr="" and keeps its source's alt text nowhere: the
// empty place is kept and the loss is told, naming the picture by its label.
TEST(Pictures, APictureWithoutADescriptionIsToldOnce) {
    const std::vector<std::string> none;
    EXPECT_EQ(undescribed(drawing("name=\"Image1\" descr=\"\"",
                                  picture("name=\"Image1\" descr=\"\"", "r:link=\"rId9\""))),
              std::vector<std::string>{"Image1"});
    EXPECT_EQ(undescribed(drawing("", picture("", "r:embed=\"rId1\""))),
              std::vector<std::string>{""});
    EXPECT_EQ(
        undescribed(drawing("descr=\"A cat\" name=\"Image1\"", picture("", "r:embed=\"rId1\""))),
        none);
    EXPECT_EQ(undescribed(drawing("title=\"Map\"", picture("", "r:embed=\"rId1\""))), none);
    // A group's member with a description of its own needs none from the group.
    EXPECT_EQ(
        undescribed(drawing("name=\"G\"", "<wpg:wgp xmlns:wpg=\"urn:g\">" +
                                              picture("descr=\"One\"", "r:embed=\"rId1\"") +
                                              picture("", "r:embed=\"rId2\"") + "</wpg:wgp>")),
        std::vector<std::string>{"G"});
    // No picture, no warning (a chart).
    EXPECT_EQ(undescribed(drawing("", "<c:chart xmlns:c=\"urn:c\" r:id=\"rId1\"/>")), none);
    EXPECT_EQ(undescribed("<w:pict><v:shape alt=\"A\"><v:imagedata r:id=\"rId1\"/></v:shape>"
                          "<v:shape><v:imagedata r:id=\"rId2\"/></v:shape><v:rect/></w:pict>",
                          true),
              std::vector<std::string>{""});
}

TEST(Pictures, EveryMemberOfAGroupIsKept) {
    const std::string group = drawing(
        "descr=\"Group\"", "<wpg:wgp xmlns:wpg=\"urn:g\">" + picture("", "r:embed=\"rId1\"") +
                               picture("descr=\"Second\"", "r:embed=\"rId2\"") +
                               picture("", "r:embed=\"rId1\"") + "</wpg:wgp>");
    EXPECT_EQ(placeholders(convert_drawing(*word_xml(group), SETTINGS)),
              (std::vector<Placeholder>{{"Group", "media/image1.png"},
                                        {"Second", "media/photo.final.jpeg"},
                                        {"Group", "media/image1.png"}}));
}

TEST(Pictures, VmlShapesGiveOnePlaceholderPerImage) {
    const std::string pict =
        "<w:pict><v:shapetype id=\"t\"/><v:shape alt=\" First \"><v:imagedata r:id=\"rId1\"/>"
        "</v:shape><v:rect/><v:shape alt=\"Second\"><v:imagedata r:id=\"rId2\"/></v:shape>"
        "<v:shape><v:imagedata r:id=\"rIdMissing\"/></v:shape></w:pict>";
    EXPECT_EQ(placeholders(convert_pict(*word_xml(pict), SETTINGS)),
              (std::vector<Placeholder>{{"First", "media/image1.png"},
                                        {"Second", "media/photo.final.jpeg"},
                                        {"", std::nullopt}}));
    // Without an image map nothing has a target.
    EXPECT_EQ(placeholders(convert_pict(*word_xml(pict), WalkSettings{})),
              (std::vector<Placeholder>{
                  {"First", std::nullopt}, {"Second", std::nullopt}, {"", std::nullopt}}));
}

TEST(Pictures, TheMapIndexesNonEmptyImagePartsUnderTheirAssetNames) {
    EXPECT_EQ(asset_name_of("/word/media/image1.png"), "media/image1.png");
    EXPECT_EQ(asset_name_of("word/media/image1.png"), "media/image1.png");
    EXPECT_EQ(asset_name_of("/media/x.png"), "media/x.png");
    const auto docx = kelvara::test::open_docx(
        {.body = "",
         .relationships = rel("rId1", "image", "media/image1.png") +
                          rel("rId2", "image", "media/empty.png") +
                          rel("rId3", "image", "http://example.org/x.png", true) +
                          rel("rId4", "image", "media/image1.png"),
         .parts = {{"word/media/image1.png", "PNGDATA"}, {"word/media/empty.png", ""}}});
    const auto map = build_image_blob_map(*docx.package);
    ASSERT_EQ(map.size(), 2U);
    EXPECT_EQ(map.at("rId1").asset_name, "media/image1.png");
    EXPECT_EQ(map.at("rId1").bytes, "PNGDATA");
    EXPECT_EQ(map.at("rId4").asset_name, "media/image1.png");
}

TEST(Pictures, ADocumentCarriesPlaceholdersAndTheirBytes) {
    const std::string bytes =
        kelvara::test::build_docx({.body = "<w:p><w:r><w:t>Before</w:t></w:r><w:r>" +
                                           drawing("", picture("", "r:embed=\"rId1\"")) +
                                           "</w:r><w:r><w:t>after</w:t></w:r></w:p>",
                                   .relationships = rel("rId1", "image", "media/image1.png"),
                                   .parts = {{"word/media/image1.png", "PNGDATA"}}});
    const auto doc = kelvara::input::docx_detail::parse_docx_bytes(
        bytes, "a.docx", {.language = "en", .profile = "p"});
    ASSERT_EQ(doc.blocks.size(), 3U);
    const auto* image = dynamic_cast<const kelvara::ir::ImageAlt*>(doc.blocks[1].get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->text, "");
    EXPECT_EQ(image->target, "media/image1.png");
    EXPECT_EQ(doc.assets, (std::map<std::string, std::string>{{"media/image1.png", "PNGDATA"}}));
}

}  // namespace
