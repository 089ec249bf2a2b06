#include "kelvara/input/docx/numbering.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvara/input/docx.hpp"
#include "kelvara/input/docx/props.hpp"
#include "tests/kelvara/input/docx/docx_builder.hpp"
#include "tests/kelvara/input/docx/docx_test_support.hpp"

namespace {

namespace docx = kelvara::input::docx;
using kelvara_test::docx::xml;

// Each block as its tag and text, each item of a list under it indented.
template <typename Document>
std::vector<std::string> outline(const Document& doc) {
    std::vector<std::string> seen;
    for (const auto& block : doc.blocks) {
        seen.push_back(std::string(block->tag()) + " " + block->text.value_or(""));
        for (const auto& item : block->blocks) seen.push_back("  " + item->text.value_or(""));
    }
    return seen;
}

const std::string NUMBERING =
    "<w:numbering>"
    "<w:abstractNum w:abstractNumId='1'><w:lvl w:ilvl='0'><w:numFmt w:val='bullet'/></w:lvl>"
    "<w:lvl w:ilvl='1'><w:numFmt w:val='decimal'/></w:lvl></w:abstractNum>"
    "<w:abstractNum w:abstractNumId='2'><w:lvl w:ilvl='0'><w:numFmt w:val='lowerLetter'/>"
    "</w:lvl><w:lvl w:ilvl='1'><w:numFmt w:val='none'/></w:lvl><w:lvl w:ilvl='2'/>"
    "</w:abstractNum>"
    "<w:num w:numId='5'><w:abstractNumId w:val='1'/></w:num>"
    "<w:num w:numId='6'><w:abstractNumId w:val='2'/></w:num>"
    "<w:num w:numId='7'><w:abstractNumId w:val='1'/><w:lvlOverride w:ilvl='0'><w:lvl "
    "w:ilvl='0'><w:numFmt w:val='upperRoman'/></w:lvl></w:lvlOverride></w:num>"
    "<w:num w:numId='8'><w:abstractNumId w:val='9'/></w:num>"
    "</w:numbering>";

TEST(DocxNumberingTest, LevelsShowNumbersOrBullets) {
    const auto numbering = docx::Numbering::from_part(*xml(NUMBERING));
    struct Case {
        const char* num_id;
        std::int64_t level;
        std::optional<bool> ordered;
    };
    const Case cases[] = {
        {"5", 0, false},        {"5", 1, true},         {"6", 0, true}, {"6", 1, false},
        {"6", 2, true},         {"7", 0, true},         {"7", 1, true}, {"5", 3, std::nullopt},
        {"8", 0, std::nullopt}, {"0", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numbering.ordered(c.num_id, c.level), c.ordered) << c.num_id << "/" << c.level;
    }
}

// Many lists over one large definition cost their sizes added, not
// multiplied (each list would otherwise copy the whole definition).
TEST(DocxNumberingTest, ManyListsOverOneLargeDefinitionStayCheap) {
    constexpr int count = 20000;
    std::string part = "<w:numbering><w:abstractNum w:abstractNumId='1'>";
    for (int i = 0; i < count; ++i) {
        part += "<w:lvl w:ilvl='" + std::to_string(i) + "'><w:numFmt w:val='decimal'/></w:lvl>";
    }
    part += "</w:abstractNum>";
    for (int i = 0; i < count; ++i) {
        part +=
            "<w:num w:numId='" + std::to_string(i + 1) + "'><w:abstractNumId w:val='1'/></w:num>";
    }
    part += "</w:numbering>";
    const auto numbering = docx::Numbering::from_part(*xml(part));
    EXPECT_EQ(numbering.ordered(std::to_string(count), count - 1), true);
}

TEST(DocxNumberingTest, NumberedParagraphsFollowTheirDefinition) {
    const auto numbering = docx::Numbering::from_part(*xml(NUMBERING));
    const auto item = [&](const std::string& num_id, const std::string& level) {
        const auto p = xml("<w:p><w:pPr><w:numPr><w:ilvl w:val='" + level + "'/><w:numId w:val='" +
                           num_id + "'/></w:numPr></w:pPr></w:p>");
        return docx::paragraph_list_info(*p, std::nullopt, &numbering);
    };
    EXPECT_EQ(item("5", "0"), (docx::ListInfo{0, false, "5"}));
    EXPECT_EQ(item("5", "1"), (docx::ListInfo{1, true, "5"}));
    EXPECT_EQ(item("6", "0"), (docx::ListInfo{0, true, "6"}));
    // Unknown definitions, and no definitions at all, read as unordered.
    EXPECT_EQ(item("99", "0"), (docx::ListInfo{0, false, "99"}));
    const auto p = xml("<w:p><w:pPr><w:numPr><w:numId w:val='6'/></w:numPr></w:pPr></w:p>");
    EXPECT_EQ(docx::paragraph_list_info(*p), (docx::ListInfo{0, false, "6"}));
}

// A level that shows no label (pandoc's bullet of one blank, which it gives
// an item's code and further paragraphs; numFmt "none") starts no item: the
// paragraph stands between two lists, code read as code.
TEST(DocxNumberingTest, ALevelWithoutALabelStartsNoItem) {
    const std::string part =
        "<?xml version=\"1.0\"?><w:numbering" + kelvara::test::WORD_NAMESPACES +
        "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt "
        "w:val=\"bullet\"/><w:lvlText w:val=\"\u2022\"/></w:lvl></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt "
        "w:val=\"bullet\"/><w:lvlText w:val=\" \"/></w:lvl><w:lvl w:ilvl=\"1\"><w:numFmt "
        "w:val=\"none\"/><w:lvlText w:val=\"%2\"/></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
        "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
    const auto p = [](const std::string& text, int num_id, int level, const char* style) {
        return std::string("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"") + std::to_string(level) +
               "\"/><w:numId w:val=\"" + std::to_string(num_id) + "\"/></w:numPr>" +
               (style != nullptr ? std::string("<w:pStyle w:val=\"") + style + "\"/>" : "") +
               "</w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    };
    const auto doc = kelvara::input::docx_detail::parse_docx_bytes(
        kelvara::test::build_docx(
            {.body = p("a", 1, 0, nullptr) + p("x = 1", 2, 0, "SourceCode") +
                     p("more", 2, 1, nullptr) + p("b", 1, 0, nullptr),
             .relationships = kelvara::test::rel("rId1", "numbering", "numbering.xml"),
             .parts = {{"word/numbering.xml", part}}}),
        "a.docx", {.language = "en", .profile = "p"});
    const std::vector<std::string> seen = outline(doc);
    EXPECT_EQ(seen, (std::vector<std::string>{"list ", "  a", "code_block x = 1", "paragraph more",
                                              "list ", "  b"}));
    // A "none" level whose label has more than its number shows that.
    const auto numbering = docx::Numbering::from_part(
        *xml("<w:numbering><w:abstractNum w:abstractNumId='1'><w:lvl w:ilvl='2'><w:numFmt "
             "w:val='none'/><w:lvlText w:val='(%3)'/></w:lvl></w:abstractNum><w:num "
             "w:numId='2'><w:abstractNumId w:val='1'/></w:num></w:numbering>"));
    const auto shown =
        xml("<w:p><w:pPr><w:numPr><w:ilvl w:val='2'/><w:numId w:val='2'/>"
            "</w:numPr></w:pPr></w:p>");
    EXPECT_EQ(docx::paragraph_list_info(*shown, std::nullopt, &numbering),
              (docx::ListInfo{2, false, "2"}));
}

// pandoc's item of an empty anchor: the item's own paragraph holds only a
// bookmark, and its text stands in the paragraph under it, numbered at a
// level that shows no label. That text is the item's, and the list goes on.
TEST(DocxNumberingTest, AnEmptyItemTakesTheParagraphUnderIt) {
    const std::string part =
        "<?xml version=\"1.0\"?><w:numbering" + kelvara::test::WORD_NAMESPACES +
        "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt "
        "w:val=\"bullet\"/><w:lvlText w:val=\"\u2022\"/></w:lvl></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt "
        "w:val=\"bullet\"/><w:lvlText w:val=\" \"/></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
        "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
    const auto p = [](const std::string& inner, int num_id) {
        return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" +
               std::to_string(num_id) + "\"/></w:numPr></w:pPr>" + inner + "</w:p>";
    };
    const auto run = [](const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; };
    const std::string anchor =
        "<w:bookmarkStart w:id=\"1\" w:name=\"a\"/><w:bookmarkEnd w:id=\"1\"/>";
    const auto doc = kelvara::input::docx_detail::parse_docx_bytes(
        kelvara::test::build_docx(
            {.body = p(anchor, 1) + p(run("owner"), 2) + p(anchor, 1) + p(run("group"), 2) +
                     p(run("other"), 1) + p(run("more"), 2),
             .relationships = kelvara::test::rel("rId1", "numbering", "numbering.xml"),
             .parts = {{"word/numbering.xml", part}}}),
        "a.docx", {.language = "en", .profile = "p"});
    const std::vector<std::string> seen = outline(doc);
    // An item that has text keeps the paragraph under it apart.
    EXPECT_EQ(seen, (std::vector<std::string>{"list ", "  owner", "  group", "  other",
                                              "paragraph more"}));
}

// Each block as its tag and text, the blocks inside it indented below it.
void deep_outline(const kelvara::ir::Block& block, const std::string& indent,
                  std::vector<std::string>& seen) {
    seen.push_back(indent + std::string(block.tag()) + " " + block.text.value_or(""));
    for (const auto& inner : block.blocks) deep_outline(*inner, indent + "  ", seen);
}

// LibreOffice writes an item's further paragraph or code with numbering 0
// and the indent where the level's text stands: it is the item's, and the
// list goes on after it (the lists inside the item end there). Another
// indent, or no list above it, is a quote as before.
TEST(DocxNumberingTest, AParagraphAtTheTextOfAnItemIsTheItems) {
    const std::string part =
        "<?xml version=\"1.0\"?><w:numbering" + kelvara::test::WORD_NAMESPACES +
        "><w:abstractNum w:abstractNumId=\"2\"><w:lvl w:ilvl=\"0\"><w:numFmt "
        "w:val=\"bullet\"/><w:lvlText w:val=\"\u2022\"/><w:pPr><w:ind w:left=\"720\" "
        "w:hanging=\"360\"/></w:pPr></w:lvl><w:lvl w:ilvl=\"1\"><w:numFmt "
        "w:val=\"bullet\"/><w:lvlText w:val=\"\u2022\"/><w:pPr><w:ind w:left=\"1080\" "
        "w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"2\"/></w:num></w:numbering>";
    const auto item = [](const std::string& text, int level) {
        return "<w:p><w:pPr><w:pStyle w:val=\"TextBody\"/><w:numPr><w:ilvl w:val=\"" +
               std::to_string(level) + "\"/><w:numId w:val=\"2\"/></w:numPr></w:pPr><w:r><w:t>" +
               text + "</w:t></w:r></w:p>";
    };
    const auto further = [](const std::string& text, int left, const char* style) {
        return std::string("<w:p><w:pPr><w:pStyle w:val=\"") + style +
               "\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"0\"/></w:numPr><w:ind "
               "w:left=\"" +
               std::to_string(left) + "\" w:hanging=\"0\"/></w:pPr><w:r><w:t>" + text +
               "</w:t></w:r></w:p>";
    };
    const auto doc = kelvara::input::docx_detail::parse_docx_bytes(
        kelvara::test::build_docx(
            {.body = item("--with-db", 0) + further("Chooses the library.", 720, "TextBody") +
                     further("make", 720, "PreformattedText") +
                     further("make install", 720, "PreformattedText") + item("--enable-cache", 0) +
                     item("owner", 1) + further("Owns the files.", 1080, "TextBody") +
                     further("By default man.", 720, "TextBody") + item("--disable-cats", 0) +
                     further("Set apart.", 360, "TextBody") + further("Quoted.", 720, "Quotations"),
             .relationships = kelvara::test::rel("rId1", "numbering", "numbering.xml"),
             .parts = {{"word/numbering.xml", part}}}),
        "a.docx", {.language = "en", .profile = "p"});
    std::vector<std::string> seen;
    for (const auto& block : doc.blocks) deep_outline(*block, "", seen);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "list ", "  list_item --with-db", "    paragraph Chooses the library.",
                        "    code_block make\nmake install", "  list_item --enable-cache",
                        "    list ", "      list_item owner", "        paragraph Owns the files.",
                        "    paragraph By default man.", "  list_item --disable-cats",
                        "quote Set apart.", "quote Quoted."}));
}

// A paragraph of numbering instance 1 at `level`.
std::string in_list_one(const std::string& text, int level) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
           "\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// A whole document read through the package: the numbering part reaches the
// body walk, whose lists nest and number as the part says (two instances of
// one definition, the second restarting at level 1 only; a list from 3).
TEST(DocxNumberingTest, ADocumentsListsNestAndNumberFromItsNumberingPart) {
    const std::string part =
        "<?xml version=\"1.0\"?><w:numbering" + kelvara::test::WORD_NAMESPACES +
        "><w:abstractNum w:abstractNumId=\"0\">"
        "<w:lvl w:ilvl=\"0\"><w:start w:val=\"3\"/><w:numFmt w:val=\"decimal\"/></w:lvl>"
        "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
    const auto doc = kelvara::input::docx_detail::parse_docx_bytes(
        kelvara::test::build_docx(
            {.body = in_list_one("three", 0) + in_list_one("dot", 1) + in_list_one("four", 0) +
                     "<w:p><w:r><w:t>break</w:t></w:r></w:p>" + in_list_one("five", 0),
             .relationships = kelvara::test::rel("rId1", "numbering", "numbering.xml"),
             .parts = {{"word/numbering.xml", part}}}),
        "a.docx", {.language = "en", .profile = "p"});
    ASSERT_EQ(doc.blocks.size(), 3U);
    const auto& first = static_cast<const kelvara::ir::List&>(*doc.blocks[0]);
    EXPECT_TRUE(first.ordered);
    EXPECT_EQ(first.start, 3);
    ASSERT_EQ(first.blocks.size(), 2U);
    EXPECT_EQ(first.blocks[0]->text, "three");
    ASSERT_EQ(first.blocks[0]->blocks.size(), 1U);
    const auto& nested = static_cast<const kelvara::ir::List&>(*first.blocks[0]->blocks[0]);
    EXPECT_FALSE(nested.ordered);
    EXPECT_EQ(nested.blocks.at(0)->text, "dot");
    EXPECT_EQ(first.blocks[1]->text, "four");
    EXPECT_EQ(doc.blocks[1]->text, "break");
    const auto& after = static_cast<const kelvara::ir::List&>(*doc.blocks[2]);
    EXPECT_EQ(after.start, 5);
    EXPECT_EQ(after.blocks.at(0)->text, "five");
    // No item carries the walk's marker out of it.
    EXPECT_FALSE(first.blocks[0]->id.has_value());
}

// A level that gives no w:start starts at zero (ECMA-376 Part 1 §17.9.26),
// as LibreOffice writes a list numbered from 0 (a man page's exit statuses
// 0, 1, 2); a level giving one starts there.
TEST(DocxNumberingTest, ALevelWithoutAStartCountsFromZero) {
    const std::string part =
        "<?xml version=\"1.0\"?><w:numbering" + kelvara::test::WORD_NAMESPACES +
        "><w:abstractNum w:abstractNumId=\"1\">"
        "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl>"
        "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
        "<w:lvlText w:val=\"%2.\"/></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
    const auto doc = kelvara::input::docx_detail::parse_docx_bytes(
        kelvara::test::build_docx(
            {.body =
                 in_list_one("succeeded", 0) + in_list_one("nested", 1) + in_list_one("failed", 0),
             .relationships = kelvara::test::rel("rId1", "numbering", "numbering.xml"),
             .parts = {{"word/numbering.xml", part}}}),
        "a.docx", {.language = "en", .profile = "p"});
    ASSERT_EQ(doc.blocks.size(), 1U);
    const auto& list = static_cast<const kelvara::ir::List&>(*doc.blocks[0]);
    EXPECT_TRUE(list.ordered);
    EXPECT_EQ(list.start, 0);
    ASSERT_EQ(list.blocks.size(), 2U);
    ASSERT_EQ(list.blocks[0]->blocks.size(), 1U);
    const auto& nested = static_cast<const kelvara::ir::List&>(*list.blocks[0]->blocks[0]);
    EXPECT_NE(nested.start, 0);
}

// Letters and roman numerals reach the list as its numbering; digits and
// the formats written as digits leave it absent.
TEST(DocxNumberingTest, LetterAndRomanFormatsGiveTheListItsNumbering) {
    const struct {
        const char* format;
        std::optional<std::string> expected;
    } cases[] = {
        {"lowerLetter", "lower_letter"}, {"upperLetter", "upper_letter"},
        {"lowerRoman", "lower_roman"},   {"upperRoman", "upper_roman"},
        {"decimal", std::nullopt},       {"chineseCounting", std::nullopt},
        {"bullet", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string part =
            "<?xml version=\"1.0\"?><w:numbering" + kelvara::test::WORD_NAMESPACES +
            "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"" +
            c.format +
            "\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/>"
            "</w:num></w:numbering>";
        const std::string p =
            "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
            "<w:r><w:t>x</w:t></w:r></w:p>";
        const auto doc = kelvara::input::docx_detail::parse_docx_bytes(
            kelvara::test::build_docx(
                {.body = p + p,
                 .relationships = kelvara::test::rel("rId1", "numbering", "numbering.xml"),
                 .parts = {{"word/numbering.xml", part}}}),
            "a.docx", {.language = "en", .profile = "p"});
        ASSERT_EQ(doc.blocks.size(), 1U) << c.format;
        const auto& list = static_cast<const kelvara::ir::List&>(*doc.blocks[0]);
        EXPECT_EQ(list.numbering, c.expected) << c.format;
        EXPECT_EQ(list.blocks.size(), 2U) << c.format;
    }
}

}  // namespace
