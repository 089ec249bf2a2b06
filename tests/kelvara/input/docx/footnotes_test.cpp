#include "kelvara/input/docx/footnotes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/inline_math.hpp"
#include "kelvara/input/docx.hpp"
#include "tests/kelvara/input/docx/docx_builder.hpp"

namespace {

using namespace kelvara::input::docx;
using kelvara::test::rel;

std::string note(const std::string& attrs, const std::string& content) {
    return "<w:footnote " + attrs + ">" + content + "</w:footnote>";
}

std::string para(const std::string& text) {
    return "<w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\">" + text +
           "</w:t></w:r></w:p>";
}

const std::string OMATH_PARA =
    "<m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></m:oMathPara>";

std::string footnotes_part() {
    return "<?xml version=\"1.0\"?><w:footnotes" + kelvara::test::WORD_NAMESPACES + ">" +
           note("w:type=\"separator\" w:id=\"-1\"", "<w:p><w:r><w:separator/></w:r></w:p>") +
           note("w:type=\"continuationSeparator\" w:id=\"0\"",
                "<w:p><w:r><w:continuationSeparator/></w:r></w:p>") +
           note("w:id=\"1\"", para(" First note.") + para("Second paragraph.")) +
           note("w:type=\"continuationNotice\" w:id=\"2\"", para("Notice")) +
           note("w:id=\"3\"",
                "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" descr=\"A chart\"/>"
                "<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rId9\"/>"
                "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>"
                "</w:r></w:p>") +
           note("w:id=\"4\"", "<w:p>" + OMATH_PARA + "</w:p>") +
           note("w:id=\"5\"", "<w:tbl><w:tr><w:tc>" + para("cell") + "</w:tc></w:tr></w:tbl>" +
                                  para("after table")) +
           note("id=\"6\"",
                "<w:p><w:r><w:t>Self</w:t><w:footnoteReference w:id=\"6\"/>"
                "</w:r></w:p>") +
           note("w:id=\"7\"",
                "<w:sdt><w:sdtContent>" + para("wrapped") + "</w:sdtContent></w:sdt>") +
           note("w:id=\"8\"", "<w:p><w:r><w:footnoteRef/></w:r></w:p><w:p/>") + "</w:footnotes>";
}

std::string reference(const std::string& id) {
    return "<w:r><w:footnoteReference w:id=\"" + id + "\"/></w:r>";
}

// The footnotes of a document whose one paragraph references `ids`.
std::vector<std::pair<std::string, std::string>> notes_of(const std::vector<std::string>& ids,
                                                          const std::string& part) {
    std::string body = "<w:p><w:r><w:t>Body</w:t></w:r>";
    for (const auto& id : ids) {
        body += reference(id);
    }
    body += "</w:p>";
    const auto doc = kelvara::input::docx_detail::parse_docx_bytes(
        kelvara::test::build_docx({.body = body,
                                   .relationships = rel("rId1", "footnotes", "footnotes.xml"),
                                   .parts = {{"word/footnotes.xml", part}}}),
        "a.docx", {.language = "en", .profile = "p"});
    std::vector<std::pair<std::string, std::string>> out;
    std::string text;
    for (const auto& block : doc.blocks) {
        if (const auto* footnote = dynamic_cast<const kelvara::ir::Footnote*>(block.get())) {
            out.emplace_back(footnote->ref.value_or("None"), footnote->text.value_or("None"));
        } else {
            EXPECT_TRUE(out.empty()) << "the notes follow their paragraph";
            text = block->text.value_or("None");
        }
    }
    // The paragraph stays whole, with one mark per note, numbered in order.
    std::string expected = "Body";
    for (std::size_t i = 1; i <= out.size(); ++i) expected += '[' + std::to_string(i) + "]";
    EXPECT_EQ(text, expected);
    return out;
}

using Notes = std::vector<std::pair<std::string, std::string>>;

TEST(Footnotes, SeparatorsStayOutOfTheMap) {
    const auto docx =
        kelvara::test::open_docx({.body = "",
                                  .relationships = rel("rId1", "footnotes", "footnotes.xml"),
                                  .parts = {{"word/footnotes.xml", footnotes_part()}}});
    std::vector<std::string> ids;
    for (const auto& [id, element] : build_footnote_map(*docx.package)) {
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
}

TEST(Footnotes, ReferencesBecomeNotesAtTheirPlace) {
    const std::string island = kelvara::core::inline_math::wrap(
        "omml",
        "<m:oMathPara xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "math\"><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></m:oMathPara>");
    const struct {
        std::vector<std::string> ids;
        Notes expected;
    } cases[] = {
        // Notes are numbered as their references come, whatever their ids.
        {{"1"}, {{"1", "First note.\nSecond paragraph."}}},
        {{"-1", "0", "99", ""}, {}},
        {{"2"}, {{"1", "Notice"}}},
        {{"3"}, {{"1", "A chart"}}},
        {{"5"}, {{"1", "after table"}}},
        {{"6"}, {{"1", "Self"}}},
        {{"7"}, {{"1", "wrapped"}}},
        {{"8"}, {{"1", ""}}},
        {{"7", "-1", "2", "99", "3"}, {{"1", "wrapped"}, {"2", "Notice"}, {"3", "A chart"}}},
        {{"1", "1"},
         {{"1", "First note.\nSecond paragraph."}, {"2", "First note.\nSecond paragraph."}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notes_of(c.ids, footnotes_part()), c.expected) << c.ids.size();
    }
    const auto display = notes_of({"4"}, footnotes_part());
    ASSERT_EQ(display.size(), 1U);
    EXPECT_TRUE(kelvara::core::inline_math::is_tagged(display[0].second)) << display[0].second;
    EXPECT_NE(display[0].second.find("\x1domml\x1d<"), std::string::npos);
}

TEST(Footnotes, ABrokenNotesPartLeavesTheBodyAndKeepsReferencesAsEmptyNotes) {
    // Unreadable XML: each reference keeps its place as an empty note.
    EXPECT_EQ(notes_of({"1", "2"}, "<w:footnotes><w:footnote w:id=\"1\">"),
              (Notes{{"1", ""}, {"2", ""}}));
    // Readable XML that holds no notes part: nothing to point at.
    EXPECT_EQ(notes_of({"1"}, "<notes" + kelvara::test::WORD_NAMESPACES + ">" +
                                  note("w:id=\"1\"", para("x")) + "</notes>"),
              Notes{});
}

// Where the notes go: after the block that holds their references; after a
// whole list (nested lists included) or table, so that neither is cut.
TEST(Footnotes, NotesFollowTheBlockThatHoldsTheirReferences) {
    const auto text = [](const std::string& t) {
        return "<w:r><w:t xml:space=\"preserve\">" + t + "</w:t></w:r>";
    };
    const auto p = [&](const std::string& props, const std::string& content) {
        return "<w:p><w:pPr>" + props + "</w:pPr>" + content + "</w:p>";
    };
    const std::string bullet = "<w:pStyle w:val=\"ListBullet\"/>";
    const std::string bullet2 = "<w:pStyle w:val=\"ListBullet2\"/>";
    const struct {
        std::string body;
        std::vector<std::string> expected;
    } cases[] = {
        {p("<w:pStyle w:val=\"Heading1\"/>", text("Title") + reference("7") + text(" end")) +
             p("", text("Body") + reference("2")),
         {"heading 'Title[1] end'", "footnote 1 'wrapped'", "paragraph 'Body[2]'",
          "footnote 2 'Notice'"}},
        {p(bullet, text("a") + reference("7")) + p(bullet2, text("b") + reference("2")) +
             p(bullet, text("c")) + p("", text("after") + reference("3")),
         {"list", "footnote 1 'wrapped'", "footnote 2 'Notice'", "paragraph 'after[3]'",
          "footnote 3 'A chart'"}},
        // An author's own mark stays as it is, names its note and takes no
        // number from the count.
        {p("", text("Star") +
                   "<w:r><w:footnoteReference w:customMarkFollows=\"1\" w:id=\"7\"/>"
                   "<w:t>*</w:t></w:r>" +
                   text(" then") + reference("2")),
         {"paragraph 'Star* then[1]'", "footnote * 'wrapped'", "footnote 1 'Notice'"}},
        {"<w:tbl><w:tr><w:tc>" + p("", text("cell") + reference("7")) + "</w:tc><w:tc>" +
             p("", text("x") + reference("2")) + "</w:tc></w:tr></w:tbl>" + p("", text("next")),
         {"table", "footnote 1 'wrapped'", "footnote 2 'Notice'", "paragraph 'next'"}},
    };
    for (const auto& c : cases) {
        const auto doc = kelvara::input::docx_detail::parse_docx_bytes(
            kelvara::test::build_docx({.body = c.body,
                                       .relationships = rel("rId1", "footnotes", "footnotes.xml"),
                                       .parts = {{"word/footnotes.xml", footnotes_part()}}}),
            "a.docx", {.language = "en", .profile = "p"});
        std::vector<std::string> lines;
        for (const auto& block : doc.blocks) {
            std::string line(block->tag());
            if (const auto* note = dynamic_cast<const kelvara::ir::Footnote*>(block.get())) {
                line += ' ' + note->ref.value_or("None");
            }
            if (block->kind() != kelvara::ir::BlockKind::list &&
                block->kind() != kelvara::ir::BlockKind::table) {
                line += " '" + block->text.value_or("None") + "'";
            }
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.expected) << c.body;
        if (doc.blocks.front()->kind() == kelvara::ir::BlockKind::list) {
            // The marks stay in the items, the nested one included.
            const auto& items = doc.blocks.front()->blocks;
            ASSERT_EQ(items.size(), 2U);
            EXPECT_EQ(items[0]->text, "a[1]");
            ASSERT_EQ(items[0]->blocks.size(), 1U);
            EXPECT_EQ(items[0]->blocks[0]->blocks.at(0)->text, "b[2]");
        }
        if (doc.blocks.front()->kind() == kelvara::ir::BlockKind::table) {
            const auto& cells = doc.blocks.front()->blocks.at(0)->blocks;
            EXPECT_EQ(cells.at(0)->text, "cell[1]");
            EXPECT_EQ(cells.at(1)->text, "x[2]");
        }
    }
}

// Endnotes: their own sequence in the document's endnote format (Word's
// i, ii, iii unless the settings part names another), marks left in the text,
// the notes gathered at the end of the document as print puts them, after
// the footnotes; a broken endnotes part keeps each reference as an empty note.
TEST(Endnotes, NumberedApartAndGatheredAtTheEnd) {
    const auto endnote = [](const std::string& id, const std::string& text) {
        return "<w:endnote w:id=\"" + id + "\">" + para(text) + "</w:endnote>";
    };
    const std::string endnotes =
        "<?xml version=\"1.0\"?><w:endnotes" + kelvara::test::WORD_NAMESPACES + ">" +
        "<w:endnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p>"
        "</w:endnote>" +
        endnote("4", "End four.") + endnote("9", "End nine.") + "</w:endnotes>";
    const auto settings = [](const std::string& format) {
        return "<?xml version=\"1.0\"?><w:settings" + kelvara::test::WORD_NAMESPACES +
               "><w:endnotePr><w:numFmt w:val=\"" + format + "\"/></w:endnotePr></w:settings>";
    };
    const std::string end_ref9 = "<w:r><w:endnoteReference w:id=\"9\"/></w:r>";
    const std::string end_ref4 = "<w:r><w:endnoteReference w:id=\"4\"/></w:r>";
    const std::string body = "<w:p><w:r><w:t>One</w:t></w:r>" + end_ref9 + reference("1") +
                             "</w:p><w:p><w:r><w:t>Two</w:t></w:r>" + end_ref4 + "</w:p>";
    const struct {
        std::string settings_part;  // empty: no settings part
        std::string endnotes_part;
        std::vector<std::string> expected;
    } cases[] = {
        {"",
         endnotes,
         {"paragraph 'One[i][1]'", "footnote 1 'First note.\nSecond paragraph.'",
          "paragraph 'Two[ii]'", "footnote i 'End nine.'", "footnote ii 'End four.'"}},
        {settings("upperLetter"),
         endnotes,
         {"paragraph 'One[A][1]'", "footnote 1 'First note.\nSecond paragraph.'",
          "paragraph 'Two[B]'", "footnote A 'End nine.'", "footnote B 'End four.'"}},
        {settings("decimal"),
         endnotes,
         {"paragraph 'One[1][1]'", "footnote 1 'First note.\nSecond paragraph.'",
          "paragraph 'Two[2]'", "footnote 1 'End nine.'", "footnote 2 'End four.'"}},
        {"",
         "<w:endnotes><w:endnote w:id=\"4\">",
         {"paragraph 'One[i][1]'", "footnote 1 'First note.\nSecond paragraph.'",
          "paragraph 'Two[ii]'", "footnote i ''", "footnote ii ''"}},
    };
    for (const auto& c : cases) {
        std::string relationships =
            rel("rId1", "footnotes", "footnotes.xml") + rel("rId2", "endnotes", "endnotes.xml");
        std::vector<std::pair<std::string, std::string>> parts = {
            {"word/footnotes.xml", footnotes_part()}, {"word/endnotes.xml", c.endnotes_part}};
        if (!c.settings_part.empty()) {
            relationships += rel("rId3", "settings", "settings.xml");
            parts.emplace_back("word/settings.xml", c.settings_part);
        }
        kelvara::core::WarningCollector warnings;
        const auto doc = kelvara::input::docx_detail::parse_docx_bytes(
            kelvara::test::build_docx(
                {.body = body, .relationships = relationships, .parts = parts}),
            "a.docx", {.language = "en", .profile = "p", .warnings = &warnings});
        std::vector<std::string> lines;
        for (const auto& block : doc.blocks) {
            std::string line(block->tag());
            if (const auto* n = dynamic_cast<const kelvara::ir::Footnote*>(block.get())) {
                line += ' ' + n->ref.value_or("None");
            }
            lines.push_back(line + " '" + block->text.value_or("None") + "'");
        }
        EXPECT_EQ(lines, c.expected) << c.settings_part;
        std::vector<std::string> codes;
        for (const auto& w : warnings) codes.push_back(w.code);
        EXPECT_EQ(codes, c.endnotes_part == endnotes
                             ? std::vector<std::string>{}
                             : std::vector<std::string>{"DOCX_ENDNOTES_UNREADABLE"});
    }
}

}  // namespace
