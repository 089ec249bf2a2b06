#include "kelvara/input/docx/blocks.hpp"

#include <gtest/gtest.h>

#include "kelvara/core/inline_math.hpp"
#include "kelvara/input/docx/xml.hpp"
#include "tests/kelvara/input/docx/docx_test_support.hpp"

namespace {

namespace docx = kelvara::input::docx;
namespace ir = kelvara::ir;
using kelvara_test::docx::xml;

// One line per block: type, level or ordered flag, alignment, 'text';
// a list's or table's children follow indented.
void describe(const ir::Block& block, const std::string& indent, std::vector<std::string>& out) {
    std::string line = indent + std::string(block.tag());
    if (block.kind() == ir::BlockKind::heading) {
        line += std::to_string(static_cast<const ir::Heading&>(block).level);
    }
    if (block.kind() == ir::BlockKind::list) {
        const auto& list = static_cast<const ir::List&>(block);
        line += list.ordered ? " ordered" : " unordered";
        if (list.start) line += " from " + std::to_string(*list.start);
    }
    if (block.kind() == ir::BlockKind::footnote) {
        line += " [" + static_cast<const ir::Footnote&>(block).ref.value_or("") + "]";
    }
    if (block.align) line += " @" + *block.align;
    if (block.id) line += " #" + *block.id;
    // Display math is checked on its own; its serialized text would only clutter.
    if (block.text && block.kind() != ir::BlockKind::math_block) line += " '" + *block.text + "'";
    out.push_back(line);
    for (const auto& child : block.blocks) describe(*child, indent + "  ", out);
}

std::vector<std::string> body(const std::string& inner, const docx::WalkSettings& settings = {}) {
    const auto element = xml("<w:body>" + inner + "</w:body>");
    std::vector<std::string> out;
    for (const auto& block : docx::iter_body_blocks(*element, settings)) {
        describe(*block, "", out);
    }
    return out;
}

std::string para(const std::string& text, const std::string& props = "") {
    return "<w:p>" + (props.empty() ? "" : "<w:pPr>" + props + "</w:pPr>") + "<w:r><w:t>" + text +
           "</w:t></w:r></w:p>";
}
const std::string BULLET = "<w:numPr><w:ilvl w:val='0'/><w:numId w:val='1'/></w:numPr>";
const std::string NUMBERED = "<w:pStyle w:val='ListNumber'/>";
const std::string DISPLAY = "<m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></m:oMathPara>";

using D = std::vector<std::string>;

TEST(DocxBlocksTest, WrappersAreLookedThrough) {
    EXPECT_EQ(body("<w:ins><w:customXml><w:ins>" + para("a") + "</w:ins></w:customXml></w:ins>" +
                   "<w:moveTo>" + para("c") + "</w:moveTo>"),
              (D{"paragraph 'a'", "paragraph 'c'"}));
    // Deleted content and the old place of moved content are not part of
    // the document as it reads now.
    EXPECT_EQ(body("<w:ins><w:del>" + para("a") + "</w:del></w:ins><w:moveFrom>" + para("b") +
                   "</w:moveFrom>" + para("c")),
              (D{"paragraph 'c'"}));
    EXPECT_EQ(
        body("<w:sdt><w:sdtPr>" + para("props") + "</w:sdtPr><w:sdtContent>" + para("x") +
             "<w:tbl><w:tr><w:tc>" + para("cell") +
             "</w:tc></w:tr></w:tbl></w:sdtContent></w:sdt><w:sdt>" + para("lost") + "</w:sdt>"),
        (D{"paragraph 'x'", "table", "  table_row", "    table_cell 'cell'"}));
}

// A ballot box opening an item before a blank, as pandoc writes a task
// list, is Markdown's box; one inside the text, without a blank after it or
// outside a list is the text's own.
TEST(DocxBlocksTest, BallotBoxesOpeningItemsAreTaskBoxes) {
    EXPECT_EQ(body(para("\u2610 重构", BULLET) + para("\u2612 重构", BULLET) +
                   para("\u2611\tDone", BULLET)),
              (D{"list unordered", "  list_item '[ ] 重构'", "  list_item '[x] 重构'",
                 "  list_item '[x]\tDone'"}));
    EXPECT_EQ(body(para("勾选 \u2610 即可", BULLET) + para("\u2612重构", BULLET) +
                   para("\u2612 重构") + para("\u2610", BULLET)),
              (D{"list unordered", "  list_item '勾选 \u2610 即可'", "  list_item '\u2612重构'",
                 "paragraph '\u2612 重构'", "list unordered", "  list_item '\u2610'"}));
}

TEST(DocxBlocksTest, ListsGatherAndEnd) {
    EXPECT_EQ(body(para("a", BULLET) + "<w:bookmarkStart/><w:sectPr/>" + para("b", BULLET)),
              (D{"list unordered", "  list_item 'a'", "  list_item 'b'"}));
    EXPECT_EQ(body(para("a", NUMBERED) + para("b", BULLET) + para("c", NUMBERED)),
              (D{"list ordered", "  list_item 'a'", "list unordered", "  list_item 'b'",
                 "list ordered", "  list_item 'c'"}));
    // An empty paragraph gives no block but still ends the list.
    EXPECT_EQ(body(para("a", BULLET) + "<w:p/>" + para("b", BULLET)),
              (D{"list unordered", "  list_item 'a'", "list unordered", "  list_item 'b'"}));
    const std::string level1 = "<w:numPr><w:ilvl w:val='1'/><w:numId w:val='1'/></w:numPr>";
    // A deeper level nests under the item before it.
    EXPECT_EQ(body(para("a", BULLET) + para("b", level1) + para("c", BULLET)),
              (D{"list unordered", "  list_item 'a'", "    list unordered", "      list_item 'b'",
                 "  list_item 'c'"}));
    EXPECT_EQ(body("<w:p><w:pPr>" + BULLET + "</w:pPr></w:p>"),
              (D{"list unordered", "  list_item ''"}));
    EXPECT_EQ(body(para("a", NUMBERED) + DISPLAY),
              (D{"list ordered", "  list_item 'a'", "math_block"}));
}

TEST(DocxBlocksTest, BlockClasses) {
    EXPECT_EQ(
        body(para("A", "<w:pStyle w:val='Heading1'/>") +
             para("B", "<w:pStyle w:val='heading 1'/><w:jc w:val='center'/>") +
             para("C", "<w:pStyle w:val='HEADING 3'/>") + para("D", "<w:pStyle w:val='Heading'/>") +
             para("E", "<w:pStyle w:val='Title'/>") + para("F", "<w:pStyle w:val='12'/>") +
             para("H", "<w:pStyle w:val='Heading2'/><w:jc w:val='right'/>") +
             para("G", "<w:pStyle w:val='Heading1'/>" + BULLET)),
        // A document's title (pandoc's Title style) is its first heading.
        (D{"heading1 'A'", "heading1 @center 'B'", "heading3 'C'", "paragraph 'D'", "heading1 'E'",
           "paragraph 'F'", "heading2 @right 'H'", "list unordered", "  list_item 'G'"}));
}

// A run in an inline code style, or in a link's style and a monospace font
// of its own (as LibreOffice writes code inside a link), is a code span:
// adjacent code runs make one span, the blanks at its edges stay prose, a
// run of blanks alone stays a blank; the style is known by its id, or by the
// document's styles that name it. In a code paragraph the same runs are its
// lines; a link in a proportional font stays prose.
TEST(DocxBlocksTest, InlineCodeRunsAreCodeSpans) {
    const auto code = [](const std::string& body) {
        return kelvara::core::inline_math::wrap(kelvara::core::inline_math::CODE_SOURCE, body);
    };
    const auto run = [](const std::string& text, const std::string& style = "") {
        return "<w:r>" + (style.empty() ? "" : "<w:rPr><w:rStyle w:val='" + style + "'/></w:rPr>") +
               "<w:t xml:space='preserve'>" + text + "</w:t></w:r>";
    };
    const auto p = [](const std::string& runs, const std::string& props = "") {
        return "<w:p>" + (props.empty() ? "" : "<w:pPr>" + props + "</w:pPr>") + runs + "</w:p>";
    };
    const docx::StyleIds named{"Code1"};
    docx::WalkSettings settings;
    settings.code_char_styles = &named;
    EXPECT_EQ(body(p(run("用 ") + run("let", "VerbatimChar") + run(" 绑定")) +
                       p(run("a ") + run("    ", "SourceText") + run("b")) +
                       p(run("x", "SourceText") + run("(y", "SourceText") +
                         run(") ", "SourceText") + run("。")) +
                       p(run("z", "Code1")) + p(run("w", "Emphasis")) +
                       p(run("见 ") +
                         "<w:hyperlink r:id='rId2'><w:r><w:rPr><w:rStyle w:val='InternetLink'/>"
                         "<w:rFonts w:ascii='Liberation Mono' w:hAnsi='Liberation Mono'/></w:rPr>"
                         "<w:t>std::fmt</w:t></w:r></w:hyperlink>" +
                         run("。")) +
                       p(run("手册", "Hyperlink")) +
                       p(run("fn f()", "VerbatimChar") + run("{}", "VerbatimChar"),
                         "<w:pStyle w:val='SourceCode'/>"),
                   settings),
              (D{"paragraph '用 " + code("let") + " 绑定'", "paragraph 'a     b'",
                 "paragraph '" + code("x(y)") + " 。'", "paragraph '" + code("z") + "'",
                 "paragraph 'w'", "paragraph '见 " + code("std::fmt") + "。'", "paragraph '手册'",
                 "code_block 'fn f(){}'"}));
}

// LibreOffice names a run's font by a list of fallbacks, the first one
// used where it is installed ("Menlo;Monaco;...;monospace", from an HTML
// page's font family): the list's first name tells whether a link's text is
// code, as a single name does.
TEST(DocxBlocksTest, AFontListIsReadByItsFirstName) {
    const auto code = [](const std::string& body) {
        return kelvara::core::inline_math::wrap(kelvara::core::inline_math::CODE_SOURCE, body);
    };
    const auto linked = [](const std::string& font) {
        return "<w:p><w:r><w:t xml:space='preserve'>见 </w:t></w:r><w:hyperlink "
               "w:anchor='a'><w:r><w:rPr><w:rStyle w:val='InternetLink'/>"
               "<w:rFonts w:ascii='" +
               font + "' w:hAnsi='" + font + "'/></w:rPr><w:t>f()</w:t></w:r></w:hyperlink></w:p>";
    };
    EXPECT_EQ(body(linked("Menlo;Monaco;Lucida Console;Consolas;monospace") +
                   linked("Liberation Mono;Liberation Serif") + linked("Liberation Serif;Menlo") +
                   linked(";Menlo")),
              (D{"paragraph '见 " + code("f()") + "'", "paragraph '见 " + code("f()") + "'",
                 "paragraph '见 f()'", "paragraph '见 f()'"}));
}

// A field's shown result is code when every run that shows it is, as
// LibreOffice writes a link with code for its text as a HYPERLINK field.
TEST(DocxBlocksTest, AFieldShowingCodeIsACodeSpan) {
    const auto code = [](const std::string& body) {
        return kelvara::core::inline_math::wrap(kelvara::core::inline_math::CODE_SOURCE, body);
    };
    const auto field = [](const std::string& result_runs) {
        return "<w:p><w:r><w:t xml:space='preserve'>见 </w:t></w:r>"
               "<w:r><w:fldChar w:fldCharType='begin'/></w:r>"
               "<w:r><w:instrText> HYPERLINK \"https://a.b/\" </w:instrText></w:r>"
               "<w:r><w:fldChar w:fldCharType='separate'/></w:r>" +
               result_runs + "<w:r><w:fldChar w:fldCharType='end'/></w:r></w:p>";
    };
    const std::string mono =
        "<w:rPr><w:rStyle w:val='InternetLink'/>"
        "<w:rFonts w:ascii='Liberation Mono' w:hAnsi='Liberation Mono'/></w:rPr>";
    const std::string link = "<w:rPr><w:rStyle w:val='InternetLink'/></w:rPr>";
    EXPECT_EQ(
        body(field("<w:r>" + mono + "<w:t>f(</w:t></w:r><w:r>" + mono + "<w:t>x)</w:t></w:r>") +
             field("<w:r>" + link + "<w:t>手册</w:t></w:r>") +
             field("<w:r>" + mono + "<w:t>f</w:t></w:r><w:r>" + link + "<w:t>册</w:t></w:r>")),
        (D{"paragraph '见 " + code("f(x)") + "'", "paragraph '见 手册'", "paragraph '见 f册'"}));
}

TEST(DocxBlocksTest, StandaloneBlocksCutTheParagraph) {
    const std::string heading = "<w:pPr><w:pStyle w:val='Heading2'/><w:jc w:val='center'/></w:pPr>";
    EXPECT_EQ(body("<w:p>" + heading + "<w:r><w:t>before</w:t></w:r>" + DISPLAY +
                   "<w:r><w:t>after</w:t></w:r></w:p>"),
              (D{"heading2 @center 'before'", "math_block", "heading2 @center 'after'"}));
    EXPECT_EQ(body("<w:p>" + DISPLAY + "</w:p>"), D{"math_block"});
    EXPECT_EQ(body(para("a", BULLET) + "<w:p><w:pPr>" + BULLET + "</w:pPr><w:r><w:t>b</w:t></w:r>" +
                   DISPLAY + "<w:r><w:t>c</w:t></w:r></w:p>"),
              (D{"list unordered", "  list_item 'a'", "  list_item 'b'", "math_block",
                 "list unordered", "  list_item 'c'"}));
    // Only the slice's ends are trimmed.
    EXPECT_EQ(body("<w:p><w:r><w:t xml:space='preserve'>\u3000 a</w:t><w:br/><w:t xml:space="
                   "'preserve'>b  </w:t></w:r></w:p>"),
              (D{"paragraph 'a\nb'"}));
}

TEST(DocxBlocksTest, DisplayMathKeepsItsOfficeMath) {
    const auto element = xml("<w:body>" + DISPLAY + "</w:body>");
    const auto blocks = docx::iter_body_blocks(*element, {});
    ASSERT_EQ(blocks.size(), 1u);
    const auto& math = static_cast<const ir::MathBlock&>(*blocks[0]);
    EXPECT_EQ(math.source, "omml");
    const auto tree = kelvara::core::safe_fromstring(*math.text);
    EXPECT_EQ(docx::local(tree->tag), "oMathPara");
    EXPECT_EQ(math.tree, nullptr);
}

// Print's spacing paragraphs give no block (a braille page spaces its blocks
// itself), as pandoc's reader for Word leaves them out; anything with content
// stays, and so do an empty item and an empty line inside a listing (a
// listing of empty lines alone is spacing too).
TEST(DocxBlocksTest, SpacingParagraphsGiveNoBlock) {
    const std::string code = "<w:pStyle w:val='SourceCode'/>";
    const std::string cell_row =
        "<w:tbl><w:tr><w:tc><w:p/></w:tc><w:tc>" + para("b") + "</w:tc></w:tr></w:tbl>";
    const struct {
        std::string name;
        std::string xml;
        D expected;
    } cases[] = {
        {"an empty paragraph",
         para("a") + "<w:p/>" + para("b"),
         {"paragraph 'a'", "paragraph 'b'"}},
        {"blanks and a bare break",
         para("a") +
             "<w:p><w:r><w:t xml:space='preserve'>  \t</w:t></w:r><w:r><w:br/></w:r></w:p>" +
             para("b"),
         {"paragraph 'a'", "paragraph 'b'"}},
        {"a section break's paragraph",
         para("a") + "<w:p><w:pPr><w:sectPr><w:type w:val='nextPage'/></w:sectPr></w:pPr></w:p>",
         {"paragraph 'a'"}},
        {"an empty heading",
         "<w:p><w:pPr><w:pStyle w:val='Heading1'/></w:pPr></w:p>" + para("a"),
         {"paragraph 'a'"}},
        {"an empty item keeps its number",
         para("a", BULLET) + "<w:p><w:pPr>" + BULLET + "</w:pPr></w:p>",
         {"list unordered", "  list_item 'a'", "  list_item ''"}},
        {"an empty line of a listing",
         para("p") + para("x = 1", code) + "<w:p><w:pPr>" + code + "</w:pPr></w:p>" +
             para("y = 2", code),
         {"paragraph 'p'", "code_block 'x = 1\n\ny = 2'"}},
        {"a listing of one empty line alone",
         para("a") + "<w:p><w:pPr>" + code + "</w:pPr></w:p>" + para("b"),
         {"paragraph 'a'", "paragraph 'b'"}},
        {"still a break between two listings",
         para("p") + para("x", code) + "<w:p/>" + para("y", code),
         {"paragraph 'p'", "code_block 'x'", "code_block 'y'"}},
        {"a field that shows nothing now stays",
         "<w:p><w:fldSimple w:instr=' PAGE '/></w:p>",
         {"paragraph ''"}},
        {"an empty table cell stays",
         cell_row,
         {"table", "  table_row", "    table_cell ''", "    table_cell 'b'"}},
    };
    for (const auto& c : cases) EXPECT_EQ(body(c.xml), c.expected) << c.name;
}

TEST(DocxBlocksTest, TablesFlattenTheirCells) {
    EXPECT_EQ(
        body("<w:tbl><w:tblPr/><w:tblGrid/><w:tr><w:trPr/></w:tr>"
             "<w:tr><w:tc>" +
             para("a") + "</w:tc><w:tc>" + para("b") + "</w:tc><w:tc>" + para("c") +
             "</w:tc></w:tr><w:tr><w:tc>" + para("d") + "</w:tc><w:tc><w:p/>" +
             "</w:tc><w:ins><w:tc>" + para("f") + "</w:tc></w:ins></w:tr></w:tbl>"),
        (D{"table", "  table_row", "    table_cell 'a'", "    table_cell 'b'", "    table_cell 'c'",
           "  table_row", "    table_cell 'd'", "    table_cell ''", "    table_cell 'f'"}));
    EXPECT_EQ(body("<w:tbl><w:tblPr/><w:tblGrid/></w:tbl>"), D{"table"});
    EXPECT_EQ(body("<w:tbl><w:tr><w:tc>" + para("p1") + "<w:p/>" + para("p2") +
                   "<w:tbl><w:tr><w:tc>" + para("i1") + "</w:tc><w:tc>" + para("i2") +
                   "</w:tc></w:tr><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>"),
              (D{"table", "  table_row", "    table_cell 'p1\np2\ni1\ni2'"}));
    // A display equation in a cell is one line of inline Office Math.
    const auto cell = docx::convert_table_cell(*xml("<w:tc><w:p>" + DISPLAY + "</w:p></w:tc>"), {});
    const auto island = kelvara::core::inline_math::unwrap(*cell->text);
    EXPECT_EQ(island.source, "omml");
    EXPECT_TRUE(island.payload.starts_with("<"));
}

// A cell merged across columns (w:gridSpan) leaves its further columns
// empty when a cell follows it, so that the cell after stands under its own
// column's head; a merged last cell owes nothing.
TEST(DocxBlocksTest, ACellMergedAcrossColumnsKeepsTheNextCellInItsColumn) {
    const auto span = [](const std::string& columns, const std::string& text) {
        return "<w:tc><w:tcPr><w:gridSpan w:val=\"" + columns + "\"/></w:tcPr>" + para(text) +
               "</w:tc>";
    };
    const auto cell = [](const std::string& text) { return "<w:tc>" + para(text) + "</w:tc>"; };
    const struct {
        std::string name;
        std::string row;
        D cells;
    } cases[] = {
        {"two columns, then a cell", span("2", "head") + cell("c"), {"'head'", "''", "'c'"}},
        {"three columns, then a cell", span("3", "a") + cell("d"), {"'a'", "''", "''", "'d'"}},
        {"merged last", cell("a") + span("2", "b"), {"'a'", "'b'"}},
        {"a span of one", span("1", "a") + cell("b"), {"'a'", "'b'"}},
        {"a value that is no number", span("x", "a") + cell("b"), {"'a'", "'b'"}},
    };
    for (const auto& c : cases) {
        D expected{"table", "  table_row"};
        for (const auto& text : c.cells) expected.push_back("    table_cell " + text);
        EXPECT_EQ(body("<w:tbl><w:tr>" + c.row + "</w:tr></w:tbl>"), expected) << c.name;
    }
}

// A row with nothing to read in any of its cells would lay out as a line of
// blank cells; a row with text in one cell keeps its empty cells.
TEST(DocxBlocksTest, ARowWithNothingToReadIsLeftOut) {
    const std::string picture =
        "<w:p><w:r><w:drawing xmlns:wp=\"urn:wp\" xmlns:a=\"urn:a\" xmlns:pic=\"urn:pic\" "
        "xmlns:r=\"urn:r\"><wp:inline><wp:docPr id=\"1\" name=\"Image1\" descr=\"\"/>"
        "<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:link=\"rId2\"/>"
        "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
    EXPECT_EQ(body("<w:tbl><w:tr><w:tc>" + para("a") + "</w:tc></w:tr><w:tr><w:tc>" + picture +
                   "</w:tc><w:tc>" + para(" ") + "</w:tc><w:tc><w:p/></w:tc></w:tr><w:tr><w:tc>" +
                   "<w:p/></w:tc><w:tc>" + para("b") + "</w:tc></w:tr></w:tbl>"),
              (D{"table", "  table_row", "    table_cell 'a'", "  table_row", "    table_cell ''",
                 "    table_cell 'b'"}));
    EXPECT_EQ(body("<w:tbl><w:tr><w:tc><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>"),
              D{"table"});
}

// Pandoc writes a figure's description both as the picture's and as the
// caption paragraph under it: it is read once. Another caption, or the same
// text further on, stays.
TEST(DocxBlocksTest, ACaptionRepeatingThePicturesDescriptionIsReadOnce) {
    const auto picture = [](const std::string& descr) {
        return "<w:p><w:r><w:drawing xmlns:wp=\"urn:wp\" xmlns:a=\"urn:a\" xmlns:pic=\"urn:pic\" "
               "xmlns:r=\"urn:r\"><wp:inline><wp:docPr id=\"1\" name=\"Picture\" descr=\"" +
               descr +
               "\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:link=\"rId2\"/>"
               "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>"
               "</w:r></w:p>";
    };
    const std::string caption = "<w:pStyle w:val='ImageCaption'/>";
    EXPECT_EQ(
        body(para("前") + picture("一个灰色方块") + para("一个灰色方块", caption) + para("后")),
        (D{"paragraph '前'", "image_alt '一个灰色方块'", "paragraph '后'"}));
    EXPECT_EQ(body(picture("一个方块") + para("图 1：一个方块", caption)),
              (D{"image_alt '一个方块'", "paragraph '图 1：一个方块'"}));
    EXPECT_EQ(body(picture("方块") + para("前") + para("方块")),
              (D{"image_alt '方块'", "paragraph '前'", "paragraph '方块'"}));
}

TEST(DocxBlocksTest, RunawayNestingIsRefusedWithoutExhaustingTheStack) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<w:ins>";
    deep += para("x");
    for (int i = 0; i < 5000; ++i) deep += "</w:ins>";
    EXPECT_THROW(body(deep), docx::NestingTooDeepError);

    std::string tables;
    for (int i = 0; i < 2000; ++i) tables += "<w:tbl><w:tr><w:tc>";
    for (int i = 0; i < 2000; ++i) tables += "</w:tc></w:tr></w:tbl>";
    EXPECT_THROW(body(tables), docx::NestingTooDeepError);

    std::string spans;
    for (int i = 0; i < 5000; ++i) spans += "<x:span>";
    for (int i = 0; i < 5000; ++i) spans += "</x:span>";
    EXPECT_THROW(body("<w:p>" + spans + "</w:p>"), docx::NestingTooDeepError);

    // A moderately nested document is read.
    std::string fine;
    for (int i = 0; i < 20; ++i) fine += "<w:ins>";
    fine += para("ok");
    for (int i = 0; i < 20; ++i) fine += "</w:ins>";
    EXPECT_EQ(body(fine), D{"paragraph 'ok'"});
}

// --- Lists numbered by the document's definitions -----------------------------

// One w:lvl: format, label, first number (1 unless `extra` gives one, as
// Word writes it) and optional restart rule.
std::string lvl(int level, const std::string& format, const std::string& extra = "") {
    const std::string start =
        extra.find("<w:start ") == std::string::npos ? "<w:start w:val='1'/>" : "";
    return "<w:lvl w:ilvl='" + std::to_string(level) + "'>" + start + "<w:numFmt w:val='" + format +
           "'/>" + extra + "</w:lvl>";
}

// Abstract 1: decimal over lowerLetter over lowerRoman ("%1." "%2)" "%3.");
// abstract 2: bullets; abstract 3: decimal from 5 whose level 1 never
// restarts. Instances 1 and 4 share abstract 1, instance 5 starts it at 3,
// instance 6 at 1. Abstract 4 repeats abstract 1's first level (instance 7),
// as LibreOffice copies a definition for the first item of a .doc's list.
const std::string NUMBERING_PART =
    "<w:numbering>"
    "<w:abstractNum w:abstractNumId='1'>" +
    lvl(0, "decimal", "<w:lvlText w:val='%1.'/>") + lvl(1, "lowerLetter") + lvl(2, "lowerRoman") +
    "</w:abstractNum>"
    "<w:abstractNum w:abstractNumId='2'>" +
    lvl(0, "bullet") + lvl(1, "bullet") +
    "</w:abstractNum>"
    "<w:abstractNum w:abstractNumId='3'>" +
    lvl(0, "decimal", "<w:start w:val='5'/>") + lvl(1, "decimal", "<w:lvlRestart w:val='0'/>") +
    "</w:abstractNum>"
    "<w:abstractNum w:abstractNumId='4'>" +
    lvl(0, "decimal", "<w:lvlText w:val='%1.'/>") +
    "</w:abstractNum>"
    "<w:num w:numId='1'><w:abstractNumId w:val='1'/></w:num>"
    "<w:num w:numId='2'><w:abstractNumId w:val='2'/></w:num>"
    "<w:num w:numId='3'><w:abstractNumId w:val='3'/></w:num>"
    "<w:num w:numId='4'><w:abstractNumId w:val='1'/></w:num>"
    "<w:num w:numId='5'><w:abstractNumId w:val='1'/><w:lvlOverride w:ilvl='0'>"
    "<w:startOverride w:val='3'/></w:lvlOverride></w:num>"
    "<w:num w:numId='6'><w:abstractNumId w:val='1'/><w:lvlOverride w:ilvl='0'>"
    "<w:startOverride w:val='1'/></w:lvlOverride></w:num>"
    "<w:num w:numId='7'><w:abstractNumId w:val='4'/></w:num>"
    "</w:numbering>";

std::string item(const std::string& text, int num_id, int level = 0) {
    return para(text, "<w:numPr><w:ilvl w:val='" + std::to_string(level) + "'/><w:numId w:val='" +
                          std::to_string(num_id) + "'/></w:numPr>");
}

TEST(DocxListsTest, NestingAndNumbersFollowTheDefinitions) {
    const auto numbering = docx::Numbering::from_part(*xml(NUMBERING_PART));
    const docx::WalkSettings settings{.numbering = &numbering};
    const struct {
        std::string body;
        D expected;
    } cases[] = {
        // 1. a. b. i. c. 2.: every level nests under the item before it.
        {item("one", 1) + item("a", 1, 1) + item("b", 1, 1) + item("i", 1, 2) + item("c", 1, 1) +
             item("two", 1),
         {"list ordered", "  list_item 'one'", "    list ordered", "      list_item 'a'",
          "      list_item 'b'", "        list ordered", "          list_item 'i'",
          "      list_item 'c'", "  list_item 'two'"}},
        // A level starts again under each new item of the level above.
        {item("one", 1) + item("a", 1, 1) + item("two", 1) + item("a again", 1, 1),
         {"list ordered", "  list_item 'one'", "    list ordered", "      list_item 'a'",
          "  list_item 'two'", "    list ordered", "      list_item 'a again'"}},
        // A paragraph between items ends the list; the numbers go on, so
        // the list after it starts where the first stopped.
        {item("one", 1) + item("two", 1) + para("between") + item("three", 1),
         {"list ordered", "  list_item 'one'", "  list_item 'two'", "paragraph 'between'",
          "list ordered from 3", "  list_item 'three'"}},
        // Another instance of one definition goes on with its count (as
        // LibreOffice writes a list whose first item restarts it).
        {item("one", 1) + item("two", 1) + item("three", 4),
         {"list ordered", "  list_item 'one'", "  list_item 'two'", "  list_item 'three'"}},
        // An instance that restarts the count starts a list of its own.
        {item("one", 1) + item("two", 1) + item("again one", 6),
         {"list ordered", "  list_item 'one'", "  list_item 'two'", "list ordered",
          "  list_item 'again one'"}},
        // The first item on a copy of the definition, the rest on the
        // original: one list, numbered on.
        {item("one", 7) + item("two", 1) + item("three", 1),
         {"list ordered", "  list_item 'one'", "  list_item 'two'", "  list_item 'three'"}},
        // Not so when the second definition has already counted an item.
        {item("x", 1) + para("p") + item("one", 7) + item("two", 1),
         {"list ordered", "  list_item 'x'", "paragraph 'p'", "list ordered", "  list_item 'one'",
          "list ordered from 2", "  list_item 'two'"}},
        // w:start and w:startOverride give the first number.
        {item("five", 3) + item("six", 3),
         {"list ordered from 5", "  list_item 'five'", "  list_item 'six'"}},
        {item("three", 5) + item("four", 5),
         {"list ordered from 3", "  list_item 'three'", "  list_item 'four'"}},
        // lvlRestart 0: the deeper level counts on under the next item.
        {item("five", 3) + item("1", 3, 1) + item("six", 3) + item("2", 3, 1),
         {"list ordered from 5", "  list_item 'five'", "    list ordered", "      list_item '1'",
          "  list_item 'six'", "    list ordered from 2", "      list_item '2'"}},
        // Bullets nest the same way; a bulleted list under a numbered item.
        {item("one", 1) + item("dot", 2, 1) + item("dot two", 2, 1) + item("two", 1),
         {"list ordered", "  list_item 'one'", "    list unordered", "      list_item 'dot'",
          "      list_item 'dot two'", "  list_item 'two'"}},
        // Levels past the ninth nest as the ninth.
        {item("top", 2) + item("deep", 2, 8) + item("deeper", 2, 40),
         {"list unordered", "  list_item 'top'", "    list unordered", "      list_item 'deep'",
          "      list_item 'deeper'"}},
        // A first item deeper than level 0 opens its list at its own level.
        {item("deep", 1, 1) + item("top", 1),
         {"list ordered", "  list_item 'deep'", "list ordered", "  list_item 'top'"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body(c.body, settings), c.expected) << c.body;
    }
}

TEST(DocxListsTest, CountersRestartDeeperLevelsByTheirRule) {
    const auto numbering = docx::Numbering::from_part(*xml(NUMBERING_PART));
    docx::ListCounters counters(&numbering);
    const struct {
        const char* num_id;
        std::int64_t level;
        std::int64_t number;
    } steps[] = {
        {"1", 0, 1}, {"1", 1, 1}, {"1", 1, 2}, {"1", 2, 1}, {"1", 0, 2}, {"1", 1, 1},
        {"4", 0, 3}, {"5", 0, 3}, {"5", 0, 4}, {"1", 0, 5}, {"6", 0, 1}, {"3", 0, 5},
        {"3", 1, 1}, {"3", 0, 6}, {"3", 1, 2}, {"9", 0, 1}, {"9", 0, 2},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(counters.next(step.num_id, step.level), step.number)
            << step.num_id << "/" << step.level;
    }
    const auto level = numbering.level("5", 0);
    ASSERT_TRUE(level.has_value());
    EXPECT_EQ(level->start, 3);
    EXPECT_EQ(level->text, "%1.");
    EXPECT_EQ(numbering.level("3", 1)->restart, 0);
    EXPECT_EQ(numbering.level("1", 1)->format, "lowerLetter");
}

// --- Quotations -------------------------------------------------------------

TEST(DocxQuotesTest, QuoteStylesAndIndentsMakeQuotes) {
    const struct {
        std::string props;
        std::string expected;
    } cases[] = {
        {"<w:pStyle w:val='Quote'/>", "quote 'q'"},
        {"<w:pStyle w:val='BlockText'/>", "quote 'q'"},
        {"<w:pStyle w:val='Block Text'/>", "quote 'q'"},
        {"<w:pStyle w:val='IntenseQuote'/>", "quote 'q'"},
        {"<w:pStyle w:val='Quotations'/>", "quote 'q'"},
        {"<w:ind w:left='720'/>", "quote 'q'"},
        {"<w:ind w:start='567' w:hanging='200'/>", "quote 'q'"},
        // No indent of its own, or only a first-line one: body text.
        {"<w:ind w:left='0' w:firstLine='720'/>", "paragraph 'q'"},
        {"<w:ind w:firstLine='720'/>", "paragraph 'q'"},
        {"<w:pStyle w:val='Quoted'/>", "paragraph 'q'"},
        {"", "paragraph 'q'"},
        // A heading or a list item stays one, indented or not.
        {"<w:pStyle w:val='Heading2'/><w:ind w:left='720'/>", "heading2 'q'"},
        // A nested term or definition of LibreOffice's definition lists is
        // indented by its nesting: it stays a paragraph.
        {"<w:pStyle w:val='ListContents'/><w:ind w:left='1134'/>", "paragraph 'q'"},
        {"<w:pStyle w:val='List Heading'/><w:ind w:left='567'/>", "paragraph 'q'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(body(para("q", c.props)), (D{c.expected})) << c.props;
    }
    EXPECT_EQ(body(para("q", "<w:pStyle w:val='Quote'/>" + BULLET)),
              (D{"list unordered", "  list_item 'q'"}));
}

// A paragraph of a code style is a line of code (its commas and semicolons
// are code, not Chinese marks): consecutive ones make one code block whose
// lines stay lines, indentation kept.
TEST(DocxCodeTest, CodeStylesMakeCodeBlocks) {
    for (const std::string style : {"SourceCode", "PreformattedText", "HTMLPreformatted",
                                    "HTML Preformatted", "HTMLVorformatiert", "Source Code"}) {
        EXPECT_EQ(body(para("intro") + para("a, b;", "<w:pStyle w:val='" + style + "'/>") +
                       para("  c;", "<w:pStyle w:val='" + style + "'/>") + para("after")),
                  (D{"paragraph 'intro'", "code_block 'a, b;\n  c;'", "paragraph 'after'"}))
            << style;
    }
    // pandoc's one paragraph of lines broken by w:br, and an empty line kept.
    EXPECT_EQ(body(para("intro") +
                   "<w:p><w:pPr><w:pStyle w:val='SourceCode'/></w:pPr><w:r><w:t>x = 1;</w:t>"
                   "<w:br/><w:t>y = 2;</w:t></w:r></w:p>"
                   "<w:p><w:pPr><w:pStyle w:val='SourceCode'/></w:pPr></w:p>" +
                   para("z", "<w:pStyle w:val='SourceCode'/>")),
              (D{"paragraph 'intro'", "code_block 'x = 1;\ny = 2;\n\nz'"}));
    // pandoc's code blocks in a row, each one paragraph: a paragraph of
    // broken lines right before or after another code paragraph is a
    // listing of its own; paragraphs of one line each still make one.
    const std::string lines =
        "<w:p><w:pPr><w:pStyle w:val='SourceCode'/></w:pPr><w:r><w:t>a;</w:t>"
        "<w:br/><w:t>b;</w:t></w:r></w:p>";
    EXPECT_EQ(body(para("intro") + lines + lines + para("c;", "<w:pStyle w:val='SourceCode'/>") +
                   lines + para("d;", "<w:pStyle w:val='SourceCode'/>") +
                   para("e;", "<w:pStyle w:val='SourceCode'/>")),
              (D{"paragraph 'intro'", "code_block 'a;\nb;'", "code_block 'a;\nb;'",
                 "code_block 'c;'", "code_block 'a;\nb;'", "code_block 'd;\ne;'"}));
    // A style whose id is the translator's own is known by its name.
    docx::WalkSettings settings;
    const docx::StyleIds ids{"HTML1"};
    settings.code_styles = &ids;
    EXPECT_EQ(body(para("intro") + para("a;", "<w:pStyle w:val='HTML1'/>"), settings),
              (D{"paragraph 'intro'", "code_block 'a;'"}));
    // A list item stays one whatever its style.
    EXPECT_EQ(body(para("a", "<w:pStyle w:val='SourceCode'/>" + BULLET)),
              (D{"list unordered", "  list_item 'a'"}));
}

TEST(DocxCodeTest, MonospaceParagraphsAreCode) {
    const auto mono = [](const std::string& text, const std::string& font) {
        return "<w:p><w:r><w:rPr><w:rFonts w:ascii='" + font + "' w:hAnsi='" + font +
               "'/></w:rPr><w:t>" + text + "</w:t></w:r></w:p>";
    };
    EXPECT_EQ(body(para("intro") + mono("f(a, b);", "Courier New") + mono("g();", "Consolas")),
              (D{"paragraph 'intro'", "code_block 'f(a, b);\ng();'"}));
    // One run in another font makes it prose.
    EXPECT_EQ(body(para("intro") +
                   "<w:p><w:r><w:rPr><w:rFonts w:ascii='Consolas'/></w:rPr><w:t>run</w:t></w:r>"
                   "<w:r><w:t> text</w:t></w:r></w:p>"),
              (D{"paragraph 'intro'", "paragraph 'run text'"}));
}

// A text file that a word processor opened has every line in its
// preformatted style: that is prose, read paragraph by paragraph.
TEST(DocxCodeTest, ADocumentOfCodeOnlyIsProse) {
    const std::string pre = "<w:pStyle w:val='PreformattedText'/>";
    EXPECT_EQ(body(para("First line.", pre) + "<w:p><w:pPr>" + pre + "</w:pPr></w:p>" +
                   para("  Second.", pre)),
              // Its empty line, read as prose, is a spacing paragraph.
              (D{"paragraph 'First line.'", "paragraph 'Second.'"}));
}

// pandoc writes a list that opens an item as an empty item before it: that
// item is not written.
TEST(DocxListsTest, AnEmptyItemBeforeANestedListIsDropped) {
    const std::string level1 = "<w:numPr><w:ilvl w:val='1'/><w:numId w:val='1'/></w:numPr>";
    EXPECT_EQ(body("<w:p><w:pPr>" + BULLET + "</w:pPr></w:p>" + para("a", level1) +
                   para("b", level1) + para("c", BULLET)),
              (D{"list unordered", "  list_item 'a'", "  list_item 'b'", "list unordered",
                 "  list_item 'c'"}));
    EXPECT_EQ(
        body(para("x", BULLET) + "<w:p><w:pPr>" + BULLET + "</w:pPr></w:p>" + para("a", level1)),
        (D{"list unordered", "  list_item 'x'", "    list unordered", "      list_item 'a'"}));
    // An empty item that no nested list follows stays.
    EXPECT_EQ(body(para("x", BULLET) + "<w:p><w:pPr>" + BULLET + "</w:pPr></w:p>"),
              (D{"list unordered", "  list_item 'x'", "  list_item ''"}));
}

// A note's reference that a converter wrote as raised text linked to the
// note (pandoc and LibreOffice from HTML) is the mark "[n]" Word's own
// references leave, not a raised number.
// LibreOffice keeps a Texinfo page's pilcrow, a definition's link to its own
// place, as a link to an anchor: it is left out; a pilcrow linking to an
// address stays.
TEST(DocxNotesTest, APilcrowLinkingToItsOwnPlaceIsLeftOut) {
    EXPECT_EQ(body("<w:p><w:r><w:t>ffi_closure_free (void *writable)</w:t></w:r><w:hyperlink "
                   "w:anchor='index-void-2'><w:r><w:rPr><w:rStyle w:val='InternetLink'/></w:rPr>"
                   "<w:t xml:space='preserve'> ¶</w:t></w:r></w:hyperlink></w:p>"),
              (D{"paragraph 'ffi_closure_free (void *writable)'"}));
    EXPECT_EQ(body("<w:p><w:r><w:t>a</w:t></w:r><w:hyperlink r:id='rId9'><w:r><w:t>¶</w:t>"
                   "</w:r></w:hyperlink></w:p>"),
              (D{"paragraph 'a¶'"}));
    // So is an icon font's link glyph in its place (pandoc from a Sphinx page).
    EXPECT_EQ(body("<w:p><w:r><w:t>Core</w:t></w:r><w:hyperlink w:anchor='core'><w:r>"
                   "<w:t>\uF0C1</w:t></w:r></w:hyperlink></w:p>"),
              (D{"paragraph 'Core'"}));
    EXPECT_EQ(body("<w:p><w:r><w:t>a</w:t></w:r><w:hyperlink w:anchor='p'><w:r>"
                   "<w:t>\uF0C1\uF0C1</w:t></w:r></w:hyperlink></w:p>"),
              (D{"paragraph 'a\uF0C1\uF0C1'"}));
}

TEST(DocxNotesTest, RaisedLinksToNotesAreNoteMarks) {
    const std::string sup =
        "<w:hyperlink w:anchor='fn1'><w:r><w:rPr><w:rStyle w:val='Hyperlink'/>"
        "<w:vertAlign w:val='superscript'/></w:rPr><w:t>1</w:t></w:r></w:hyperlink>";
    EXPECT_EQ(body("<w:p><w:r><w:t>text</w:t></w:r>" + sup + "<w:r><w:t>.</w:t></w:r></w:p>"),
              (D{"paragraph 'text[1].'"}));
    const std::string raised =
        "<w:hyperlink w:anchor='fn2'><w:bookmarkStart w:id='0' w:name='r'/><w:bookmarkEnd "
        "w:id='0'/><w:r><w:rPr><w:position w:val='8'/></w:rPr><w:t>2</w:t></w:r></w:hyperlink>";
    EXPECT_EQ(body("<w:p><w:r><w:t>text</w:t></w:r>" + raised + "</w:p>"),
              (D{"paragraph 'text[2]'"}));
    const std::string styled =
        "<w:r><w:rPr><w:rStyle w:val='FootnoteReference'/></w:rPr><w:t>[3]</w:t></w:r>";
    EXPECT_EQ(body("<w:p><w:r><w:t>text</w:t></w:r>" + styled + "</w:p>"),
              (D{"paragraph 'text[3]'"}));
    // A link to an address, or raised text that is no label, stays as it was.
    EXPECT_EQ(body("<w:p><w:r><w:t>x</w:t></w:r><w:hyperlink r:id='rId9'><w:r><w:rPr>"
                   "<w:vertAlign w:val='superscript'/></w:rPr><w:t>2</w:t></w:r></w:hyperlink>"
                   "</w:p>"),
              (D{std::string("paragraph '") +
                 kelvara::core::inline_math::wrap("script_cluster", "x^{2}") + "'"}));
    EXPECT_EQ(body("<w:p><w:r><w:t>see</w:t></w:r><w:hyperlink w:anchor='top'><w:r>"
                   "<w:t>top</w:t></w:r></w:hyperlink></w:p>"),
              (D{"paragraph 'seetop'"}));
}

}  // namespace
