#include "kelvara/input/docx/rels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"

namespace {

using namespace kelvara::input::docx;

const std::string REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string rels_xml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships\">" +
           body + "</Relationships>";
}

std::string rel(const std::string& id, const std::string& type, const std::string& target,
                bool external = false) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + REL + type + "\" Target=\"" + target + "\"" +
           (external ? " TargetMode=\"External\"" : "") + "/>";
}

PartMapPackage package(const std::string& document_rels) {
    return PartMapPackage({
        {"/_rels/.rels", rels_xml(rel("rId1", "officeDocument", "word/document.xml"))},
        {"/word/document.xml", "<w:document/>"},
        {"/word/_rels/document.xml.rels", rels_xml(document_rels)},
        {"/word/media/image1.png", "PNG1"},
        {"/word/media/image2.png", "PNG2"},
        {"/word/styles.xml", "<styles/>"},
    });
}

std::vector<std::pair<std::string, std::string>> walk(const DocumentPackage& document,
                                                      std::string_view type) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [id, part] : iter_rel_parts(document, type)) {
        out.emplace_back(id, part->partname);
    }
    return out;
}

TEST(Relationships, ResolveTargetsAgainstTheSourceFolder) {
    const struct {
        const char* source;
        const char* target;
        const char* expected;
    } cases[] = {
        {"/word/document.xml", "media/image1.png", "/word/media/image1.png"},
        {"/word/document.xml", "./media/image1.png", "/word/media/image1.png"},
        {"/word/document.xml", "../customXml/item1.xml", "/customXml/item1.xml"},
        {"/word/document.xml", "/word/embeddings/oleObject1.bin",
         "/word/embeddings/oleObject1.bin"},
        {"/word/document.xml", "../../escape.png", ""},
        {"/word/document.xml", "", ""},
        {"/word/document.xml", "footnotes.xml#frag", "/word/footnotes.xml"},
        {"/", "word/document.xml", "/word/document.xml"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_target(c.source, c.target), c.expected) << c.target;
    }
    EXPECT_EQ(rels_part_name("/word/document.xml"), "/word/_rels/document.xml.rels");
    EXPECT_EQ(rels_part_name("/"), "/_rels/.rels");
}

TEST(Relationships, ParseKeepsOrderAndDropsIncompleteEntries) {
    const auto parsed = parse_relationships(
        rels_xml(rel("rId2", "image", "media/a.png") + "<Relationship Id=\"rId3\" Target=\"x\"/>" +
                 rel("rId1", "image", "http://example.org/a.png", true)));
    ASSERT_EQ(parsed.size(), 2U);
    EXPECT_EQ(parsed[0].rel_id, "rId2");
    EXPECT_FALSE(parsed[0].is_external);
    EXPECT_EQ(parsed[1].rel_id, "rId1");
    EXPECT_TRUE(parsed[1].is_external);
    EXPECT_THROW((void)parse_relationships("<Relationships>"), kelvara::core::XmlParseError);
}

TEST(Relationships, TheWalkKeepsOnlyResolvedEmbeddedPartsOfTheType) {
    const auto document = package(
        rel("rId1", "styles", "styles.xml") + rel("rId2", "image", "media/image1.png") +
        rel("rId3", "image", "http://example.org/x.png", true) +
        rel("rId4", "image", "media/missing.png") + rel("rId5", "image", "media/IMAGE2.PNG") +
        rel("rId6", "image", "media/image1.png") + rel("rId7", "hyperlink", "media/image1.png"));
    EXPECT_EQ(document.main_partname(), "/word/document.xml");
    EXPECT_EQ(walk(document, RT_IMAGE), (std::vector<std::pair<std::string, std::string>>{
                                            {"rId2", "/word/media/image1.png"},
                                            {"rId5", "/word/media/image2.png"},
                                            {"rId6", "/word/media/image1.png"}}));
    EXPECT_TRUE(walk(document, RT_FOOTNOTES).empty());
    EXPECT_TRUE(walk(document, RT_OLE_OBJECT).empty());
}

TEST(Relationships, TheMainPartComesFromThePackageRelationships) {
    const PartMapPackage document({
        {"/_rels/.rels", rels_xml(rel("rId1", "officeDocument", "/word/document2.xml"))},
        {"/word/_rels/document2.xml.rels", rels_xml(rel("rId9", "image", "media/i.png"))},
        {"/word/media/i.png", "x"},
    });
    EXPECT_EQ(document.main_partname(), "/word/document2.xml");
    EXPECT_EQ(walk(document, RT_IMAGE),
              (std::vector<std::pair<std::string, std::string>>{{"rId9", "/word/media/i.png"}}));
    const PartMapPackage bare(std::vector<PackagePart>{{"/word/document.xml", "<w:document/>"}});
    EXPECT_EQ(bare.main_partname(), "/word/document.xml");
    EXPECT_TRUE(bare.main_relationships().empty());
}

}  // namespace
