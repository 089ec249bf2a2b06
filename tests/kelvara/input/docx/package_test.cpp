#include "kelvara/input/docx/package.hpp"

#include <gtest/gtest.h>

#include "kelvara/input/docx/xml.hpp"
#include "tests/kelvara/input/docx/docx_test_support.hpp"

namespace {

namespace docx = kelvara::input::docx;
using kelvara_test::docx::ZipWriter;

const std::string DOCUMENT_RELS =
    "<?xml version=\"1.0\"?><Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"urn:image\" Target=\"media/image1.png\"/>"
    "<Relationship Id=\"rId2\" Type=\"urn:image\" Target=\"http://example.org/x.png\" "
    "TargetMode=\"External\"/>"
    "<Relationship Id=\"rId3\" Type=\"urn:styles\" Target=\"../word/./styles.xml\"/>"
    "</Relationships>";

TEST(DocxPackageTest, OpensTheMainPartAndItsRelationships) {
    ZipWriter zip;
    kelvara_test::docx::minimal_package(zip, "<w:p/>")
        .add("word/_rels/document.xml.rels", DOCUMENT_RELS)
        .add("word/media/image1.png", "PNGBYTES", ZIP_CM_STORE);
    const std::string data = zip.bytes();
    const auto package = docx::Package::open(data);
    EXPECT_EQ(package->main_partname(), "word/document.xml");
    ASSERT_NE(package->body(), nullptr);
    EXPECT_EQ(docx::local(package->body()->tag), "body");
    const auto& rels = package->relationships();
    ASSERT_EQ(rels.size(), 3u);
    EXPECT_EQ(rels[0], (docx::Relationship{"rId1", "urn:image", "media/image1.png", false,
                                           "word/media/image1.png"}));
    EXPECT_TRUE(rels[1].is_external);
    EXPECT_EQ(rels[1].target_partname, "");
    EXPECT_EQ(rels[2].target_partname, "word/styles.xml");
    EXPECT_EQ(package->part_bytes("word/media/image1.png"), "PNGBYTES");
    EXPECT_THROW(package->part_bytes("word/styles.xml"), docx::MissingPartError);
}

TEST(DocxPackageTest, OpenFailuresAreToldApart) {
    EXPECT_THROW(docx::Package::open("not a zip"), docx::BadZipError);
    {
        ZipWriter zip;
        zip.add("word/document.xml", "<x/>");
        EXPECT_THROW(docx::Package::open(zip.bytes()), docx::PackageNotFoundError);
    }
    {
        ZipWriter zip;
        zip.add("_rels/.rels", std::string(kelvara_test::docx::PACKAGE_RELS));
        EXPECT_THROW(docx::Package::open(zip.bytes()), docx::MissingPartError);
    }
    {
        ZipWriter zip;
        zip.add("_rels/.rels", std::string(kelvara_test::docx::PACKAGE_RELS))
            .add("word/document.xml", "<w:document");
        EXPECT_THROW(docx::Package::open(zip.bytes()), kelvara::core::XmlParseError);
    }
    {
        ZipWriter zip;
        zip.add("_rels/.rels", std::string(kelvara_test::docx::PACKAGE_RELS))
            .add("word/document.xml",
                 "<!DOCTYPE d [<!ENTITY a \"aaaa\">]><w:document xmlns:w=\"u\">&a;</w:document>");
        EXPECT_THROW(docx::Package::open(zip.bytes()), kelvara::core::XmlParseError);
    }
}

TEST(DocxPackageTest, PartsAreInflatedWithinTheBudget) {
    ZipWriter zip;
    kelvara_test::docx::minimal_package(zip, "<w:p/>").add("word/big.bin", std::string(5000, 'a'));
    const std::string data = zip.bytes();
    const auto package = docx::Package::open(data, {.max_part_bytes = 4096});
    EXPECT_THROW(package->part_bytes("word/big.bin"), docx::BadZipError);
    EXPECT_THROW(docx::Package::open(data, {.max_total_bytes = 100}), docx::BadZipError);
}

// A part of nothing but tiny tags would grow far past its size as a tree.
TEST(DocxPackageTest, PartsWithTooManyTagsAreRefusedBeforeParsing) {
    std::string tags;
    tags.reserve(4 * (docx::MAX_PART_TAGS + 1));
    for (std::int64_t i = 0; i <= docx::MAX_PART_TAGS; ++i) tags += "<a/>";
    ZipWriter zip;
    kelvara_test::docx::minimal_package(zip, "<w:p/>").add("word/many.xml", std::move(tags));
    const std::string data = zip.bytes();
    const auto package = docx::Package::open(data);
    try {
        (void)package->part_xml("word/many.xml");
        FAIL() << "no error";
    } catch (const kelvara::core::XmlParseError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "part 'word/many.xml' holds more than 4000000 XML tags");
    }
}

TEST(DocxPackageTest, TargetsResolveAgainstTheSourceFolder) {
    EXPECT_EQ(docx::resolve_target("word/document.xml", "media/a.png"), "word/media/a.png");
    EXPECT_EQ(docx::resolve_target("word/document.xml", "/customXml/item1.xml"),
              "customXml/item1.xml");
    EXPECT_EQ(docx::resolve_target("word/document.xml", "../../x.xml"), "x.xml");
    EXPECT_EQ(docx::resolve_target("", "word/document.xml"), "word/document.xml");
    EXPECT_EQ(docx::rels_partname_for("word/document.xml"), "word/_rels/document.xml.rels");
}

}  // namespace
