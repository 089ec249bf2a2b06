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
        line += static_cast<const ir::List&>(block).ordered ? " ordered" : " unordered";
    }
    if (block.align) line += " @" + *block.align;
    if (block.id) line += " #" + *block.id;
    // Display math is checked on its own; its serialized text would only clutter.
    if (block.text && block.kind() != ir::BlockKind::math_block) line += " '" + *block.text + "'";
    out.push_back(line);
    for (const auto& child : block.blocks) describe(*child, indent + "  ", out);
}

std::vector<std::string> body(const std::string& inner) {
    const auto element = xml("<w:body>" + inner + "</w:body>");
    std::vector<std::string> out;
    for (const auto& block : docx::iter_body_blocks(*element, {})) describe(*block, "", out);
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

TEST(DocxBlocksTest, ListsGatherAndEnd) {
    EXPECT_EQ(body(para("a", BULLET) + "<w:bookmarkStart/><w:sectPr/>" + para("b", BULLET)),
              (D{"list unordered", "  list_item 'a'", "  list_item 'b'"}));
    EXPECT_EQ(body(para("a", NUMBERED) + para("b", BULLET) + para("c", NUMBERED)),
              (D{"list ordered", "  list_item 'a'", "list unordered", "  list_item 'b'",
                 "list ordered", "  list_item 'c'"}));
    EXPECT_EQ(body(para("a", BULLET) + "<w:p/>" + para("b", BULLET)),
              (D{"list unordered", "  list_item 'a'", "paragraph ''", "list unordered",
                 "  list_item 'b'"}));
    const std::string level1 = "<w:numPr><w:ilvl w:val='1'/><w:numId w:val='1'/></w:numPr>";
    EXPECT_EQ(body(para("a", BULLET) + para("b", level1) + para("c", BULLET)),
              (D{"list unordered", "  list_item 'a'", "  list_item 'b'", "  list_item 'c'"}));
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
             "<w:p><w:pPr><w:pStyle w:val='Heading2'/><w:jc w:val='right'/></w:pPr></w:p>" +
             para("G", "<w:pStyle w:val='Heading1'/>" + BULLET)),
        (D{"heading1 'A'", "heading1 @center 'B'", "heading3 'C'", "paragraph 'D'", "paragraph 'E'",
           "paragraph 'F'", "heading2 @right ''", "list unordered", "  list_item 'G'"}));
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

}  // namespace
