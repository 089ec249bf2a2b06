// A Word file with one damaged member (a picture, an embedded equation
// object, the notes part) is read whole but for that member: one warning
// naming it, a placeholder where it stood. Damage to the main document part
// refuses the file. The text ceiling counts Word text as it is read.
#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/input/docx.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara/ir/document.hpp"
#include "tests/kelvara/input/docx/docx_builder.hpp"
#include "tests/kelvara/input/docx/docx_test_support.hpp"

namespace {

namespace ir = kelvara::ir;
using kelvara::core::WarningCollector;
using kelvara::input::docx_detail::parse_docx_bytes;
using kelvara::test::rel;

const std::string DRAWING =
    "<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" descr=\"A chart\"/><a:graphic>"
    "<a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rId9\"/></pic:blipFill>"
    "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
const std::string EQUATION =
    "<w:r><w:object><o:OLEObject Type=\"Embed\" ProgID=\"Equation.3\" r:id=\"rId8\"/>"
    "</w:object></w:r>";
const std::string NOTE_REFERENCE = "<w:r><w:footnoteReference w:id=\"1\"/></w:r>";

std::string paragraph(const std::string& text, const std::string& extra = "") {
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r>" + extra + "</w:p>";
}

const std::string FOOTNOTES =
    "<?xml version=\"1.0\"?><w:footnotes" + kelvara::test::WORD_NAMESPACES +
    "><w:footnote w:id=\"1\"><w:p><w:r><w:t>The note.</w:t></w:r></w:p></w:footnote>"
    "</w:footnotes>";

// A document of two paragraphs around a picture, an equation object and a
// note reference, with all three members present.
kelvara::test::DocxParts full_document() {
    return {.body = paragraph("Before", DRAWING + EQUATION + NOTE_REFERENCE) + paragraph("After"),
            .relationships = rel("rId9", "image", "media/image1.png") +
                             rel("rId8", "oleObject", "embeddings/oleObject1.bin") +
                             rel("rId7", "footnotes", "footnotes.xml"),
            .parts = {{"word/media/image1.png", std::string("\x89PNG picture bytes", 18)},
                      {"word/embeddings/oleObject1.bin", std::string(64, '\x03')},
                      {"word/footnotes.xml", FOOTNOTES}}};
}

// The package of `parts` written with deflated members, the compressed data
// of `name` replaced by bytes that do not inflate.
std::string with_broken_deflate(const kelvara::test::DocxParts& parts, const std::string& name) {
    std::vector<std::pair<std::string, std::string>> members = {
        {"[Content_Types].xml", std::string(kelvara_test::docx::CONTENT_TYPES)},
        {"_rels/.rels", std::string(kelvara_test::docx::PACKAGE_RELS)},
        {"word/document.xml", "<?xml version=\"1.0\"?><w:document" +
                                  kelvara::test::WORD_NAMESPACES + "><w:body>" + parts.body +
                                  "</w:body></w:document>"},
        {"word/_rels/document.xml.rels", kelvara::test::rels_xml(parts.relationships)}};
    members.insert(members.end(), parts.parts.begin(), parts.parts.end());
    kelvara_test::docx::ZipWriter writer;
    for (const auto& [member, bytes] : members) writer.add(member, bytes, ZIP_CM_DEFLATE);
    std::string zip = writer.bytes();
    const auto [start, size] = kelvara::test::member_data(zip, name);
    // Block type 3 does not exist: the first byte already fails to inflate.
    for (std::size_t i = 0; i < size; ++i) zip[start + i] = '\xff';
    return zip;
}

// The full document with `member` damaged both ways a member can be: a
// checksum that does not match, and compressed data that does not inflate;
// each with the reason the reader gives.
std::vector<std::pair<std::string, std::string>> damaged_versions(const std::string& member) {
    return {
        {"CRC error",
         kelvara::test::with_bad_crc(kelvara::test::build_docx(full_document()), member)},
        {"Zlib error: data error", with_broken_deflate(full_document(), member)},
    };
}

kelvara::input::DocxOptions options(WarningCollector* warnings) {
    return {.language = "en", .profile = "p", .warnings = warnings};
}

const ir::Paragraph* first_paragraph(const ir::DocumentIR& doc) {
    for (const auto& block : doc.blocks) {
        if (block->kind() == ir::BlockKind::paragraph)
            return static_cast<const ir::Paragraph*>(block.get());
    }
    return nullptr;
}

std::vector<std::string> codes(const WarningCollector& warnings) {
    std::vector<std::string> out;
    for (const auto& warning : warnings) out.push_back(warning.code);
    return out;
}

TEST(DocxDamagedMembers, AnUndamagedDocumentReadsEverythingWithoutWarnings) {
    WarningCollector warnings;
    const auto doc =
        parse_docx_bytes(kelvara::test::build_docx(full_document()), "a.docx", options(&warnings));
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(doc.assets.size(), 1U);
    bool note = false;
    for (const auto& block : doc.blocks) {
        if (block->kind() == ir::BlockKind::footnote) note = block->text == "The note.";
    }
    EXPECT_TRUE(note);
}

TEST(DocxDamagedMembers, ADamagedPictureCostsOnlyItsBytes) {
    const std::string member = "word/media/image1.png";
    const auto damaged = damaged_versions(member);
    for (const auto& [reason, zip] : damaged) {
        WarningCollector warnings;
        const auto doc = parse_docx_bytes(zip, "a.docx", options(&warnings));
        ASSERT_EQ(codes(warnings), std::vector<std::string>{"DOCX_IMAGE_UNREADABLE"}) << reason;
        EXPECT_EQ(warnings.warnings()[0].message,
                  "could not read the picture 'word/media/image1.png' in the document: " + reason);
        EXPECT_EQ(warnings.warnings()[0].surface, member);
        EXPECT_TRUE(doc.assets.empty());
        const ir::ImageAlt* image = nullptr;
        for (const auto& block : doc.blocks) {
            if (block->kind() == ir::BlockKind::image_alt)
                image = static_cast<const ir::ImageAlt*>(block.get());
        }
        ASSERT_NE(image, nullptr) << reason;
        EXPECT_EQ(image->text, "A chart");
        EXPECT_EQ(image->target, std::nullopt);
        ASSERT_NE(first_paragraph(doc), nullptr);
        EXPECT_EQ(first_paragraph(doc)->text, "Before");
        EXPECT_EQ(doc.blocks.back()->text, "After");
    }
}

TEST(DocxDamagedMembers, ADamagedEquationObjectLeavesAnErrorPlaceholderInTheText) {
    const std::string member = "word/embeddings/oleObject1.bin";
    const auto damaged = damaged_versions(member);
    for (const auto& [reason, zip] : damaged) {
        WarningCollector warnings;
        const auto doc = parse_docx_bytes(zip, "a.docx", options(&warnings));
        ASSERT_EQ(codes(warnings), std::vector<std::string>{"DOCX_OBJECT_UNREADABLE"}) << reason;
        EXPECT_EQ(warnings.warnings()[0].message,
                  "could not read the embedded object 'word/embeddings/oleObject1.bin' in the "
                  "document: " +
                      reason);
        // The picture cuts the paragraph: the island opens the text after it.
        const std::string island = "data-reason=\"equation OLE unreadable: " + reason + "\"";
        std::vector<std::string> texts;
        for (const auto& block : doc.blocks) {
            if (block->kind() != ir::BlockKind::paragraph) continue;
            texts.push_back(block->text->find(island) != std::string::npos ? "island"
                                                                           : *block->text);
        }
        EXPECT_EQ(texts, (std::vector<std::string>{"Before", "island", "After"})) << reason;
        EXPECT_EQ(doc.assets.size(), 1U);
    }
}

TEST(DocxDamagedMembers, UnreadableNotesKeepTheirReferencesAsEmptyNotes) {
    const std::string member = "word/footnotes.xml";
    auto bad_xml = full_document();
    bad_xml.parts.back().second = "<w:footnotes><w:footnote w:id=\"1\">";
    const struct {
        std::string zip;
        std::string reason_start;
    } cases[] = {
        {kelvara::test::with_bad_crc(kelvara::test::build_docx(full_document()), member),
         "CRC error"},
        {with_broken_deflate(full_document(), member), "Zlib error: data error"},
        {kelvara::test::build_docx(bad_xml), "unbound prefix"},
    };
    for (const auto& c : cases) {
        WarningCollector warnings;
        const auto doc = parse_docx_bytes(c.zip, "a.docx", options(&warnings));
        ASSERT_EQ(codes(warnings), std::vector<std::string>{"DOCX_FOOTNOTES_UNREADABLE"})
            << c.reason_start;
        const std::string& message = warnings.warnings()[0].message;
        const std::string start =
            "could not read the footnotes 'word/footnotes.xml' in the document: " + c.reason_start;
        EXPECT_TRUE(message.starts_with(start)) << message;
        EXPECT_EQ(warnings.warnings()[0].surface, member);
        std::vector<std::string> notes;
        for (const auto& block : doc.blocks) {
            if (const auto* note = dynamic_cast<const ir::Footnote*>(block.get())) {
                notes.push_back(note->ref.value_or("None") + ":" + note->text.value_or("None"));
            }
        }
        EXPECT_EQ(notes, std::vector<std::string>{"1:"}) << c.reason_start;
        EXPECT_EQ(first_paragraph(doc)->text, "Before");
        EXPECT_EQ(doc.blocks.back()->text, "After");
    }
}

TEST(DocxDamagedMembers, StrictModeFailsOnTheWarning) {
    WarningCollector strict(kelvara::core::RunMode::strict);
    const std::string zip = kelvara::test::with_bad_crc(kelvara::test::build_docx(full_document()),
                                                        "word/media/image1.png");
    EXPECT_THROW(parse_docx_bytes(zip, "a.docx", options(&strict)), kelvara::core::StrictModeError);
}

TEST(DocxDamagedMembers, DamageToTheMainPartRefusesTheFile) {
    const std::string member = "word/document.xml";
    for (const std::string& zip :
         {kelvara::test::with_bad_crc(kelvara::test::build_docx(full_document()), member),
          with_broken_deflate(full_document(), member)}) {
        WarningCollector warnings;
        try {
            (void)parse_docx_bytes(zip, "a.docx", options(&warnings));
            ADD_FAILURE() << "no error";
        } catch (const kelvara::core::ParseError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("not a valid .docx file: a.docx ("))
                << error.what();
        }
    }
}

// --- The text ceiling ---------------------------------------------------------------

// One paragraph of `runs` runs of "abc " (4 code points each).
std::string many_runs(int runs) {
    std::string body = "<w:p>";
    for (int i = 0; i < runs; ++i) body += "<w:r><w:t xml:space=\"preserve\">abc </w:t></w:r>";
    return body + "</w:p>";
}

// A table of `rows` rows of `columns` cells holding "cell" (4 code points).
std::string big_table(int rows, int columns) {
    std::string row = "<w:tr>";
    for (int c = 0; c < columns; ++c) row += "<w:tc>" + paragraph("cell") + "</w:tc>";
    row += "</w:tr>";
    std::string body = "<w:tbl>";
    for (int r = 0; r < rows; ++r) body += row;
    return body + "</w:tbl>";
}

TEST(DocxTextCeiling, WordTextCountsAgainstTheCharacterCeiling) {
    const struct {
        const char* name;
        std::string body;
        std::int64_t characters;
    } cases[] = {
        {"runs", many_runs(5000), 5000 * 4},
        {"table", big_table(500, 10), 500 * 10 * 4},
        // Each reference leaves its mark ("[1]") in the text.
        {"notes", paragraph("x", std::string(NOTE_REFERENCE) + NOTE_REFERENCE), 1 + 2 * 3 + 2 * 9},
    };
    for (const auto& c : cases) {
        const std::string zip =
            kelvara::test::build_docx({.body = c.body,
                                       .relationships = rel("rId7", "footnotes", "footnotes.xml"),
                                       .parts = {{"word/footnotes.xml", FOOTNOTES}}});
        const auto read = [&](std::int64_t ceiling) {
            return parse_docx_bytes(
                zip, "a.docx",
                {.language = "en",
                 .profile = "p",
                 .limits = kelvara::input::InputLimits({.max_text_chars = ceiling})});
        };
        EXPECT_NO_THROW((void)read(c.characters)) << c.name;
        try {
            (void)read(c.characters - 1);
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const kelvara::input::InputTooLargeError& error) {
            EXPECT_EQ(error.kind(), "text_chars");
            EXPECT_EQ(std::string(error.what()), "input exceeds the text_chars limit: more than " +
                                                     std::to_string(c.characters - 1) +
                                                     " characters");
        }
    }
}

TEST(DocxTextCeiling, TheDefaultCeilingHoldsOnARunPastIt) {
    // One run one character past the default 50,000,000.
    const std::int64_t ceiling = kelvara::input::DEFAULT_INPUT_LIMITS.max_text_chars();
    const std::string zip = kelvara::test::build_docx_body(
        "<w:p><w:r><w:t>" + std::string(static_cast<std::size_t>(ceiling + 1), 'a') +
        "</w:t></w:r></w:p>");
    EXPECT_THROW((void)parse_docx_bytes(zip, "a.docx", options(nullptr)),
                 kelvara::input::InputTooLargeError);
}

}  // namespace
