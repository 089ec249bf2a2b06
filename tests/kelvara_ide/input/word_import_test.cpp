#include "kelvara_ide/input/word_import.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/api/sources.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"

namespace {

using namespace kelvara::ir;
using kelvara_ide::input::document_ir_to_markdown;

BlockFields with_text(std::string text, std::optional<std::string> align = std::nullopt) {
    BlockFields fields;
    fields.text = std::move(text);
    fields.align = std::move(align);
    return fields;
}

BlockPtr paragraph(std::string text, std::optional<std::string> align = std::nullopt) {
    return std::make_shared<Paragraph>(with_text(std::move(text), std::move(align)));
}

BlockPtr heading(std::int64_t level, std::string text,
                 std::optional<std::string> align = std::nullopt) {
    return std::make_shared<Heading>(with_text(std::move(text), std::move(align)), level);
}

BlockPtr list(bool ordered, const std::vector<std::string>& items) {
    BlockFields fields;
    for (const std::string& item : items) {
        fields.blocks.push_back(std::make_shared<ListItem>(with_text(item)));
    }
    return std::make_shared<List>(std::move(fields), ordered);
}

BlockPtr table(const std::vector<std::vector<std::string>>& rows) {
    BlockFields fields;
    for (const auto& row : rows) {
        BlockFields row_fields;
        for (const std::string& cell : row) {
            row_fields.blocks.push_back(std::make_shared<TableCell>(with_text(cell)));
        }
        fields.blocks.push_back(std::make_shared<TableRow>(std::move(row_fields)));
    }
    return std::make_shared<Table>(std::move(fields));
}

BlockPtr math(std::string source, std::string text) {
    return std::make_shared<MathBlock>(with_text(std::move(text)),
                                       EmbeddedFields{.source = std::move(source)});
}

BlockPtr image(std::string alt, std::optional<std::string> target) {
    return std::make_shared<ImageAlt>(with_text(std::move(alt)), std::move(target));
}

std::string markdown_of(std::vector<BlockPtr> blocks) {
    return document_ir_to_markdown(DocumentIR(DocumentFields{.blocks = std::move(blocks)}));
}

struct FormCase {
    std::string name;
    std::vector<BlockPtr> blocks;
    std::string expected;
};

TEST(DocumentIrToMarkdown, EachBlockKindHasItsForm) {
    const std::vector<FormCase> cases = {
        {"no blocks", {}, ""},
        {"only blocks that produce nothing", {paragraph(""), paragraph("  \t"), image("", "")}, ""},
        {"two paragraphs, an empty one between",
         {paragraph("a"), paragraph(""), paragraph("b")},
         "a\n\nb\n"},
        {"heading centred", {heading(3, "Intro", "center")}, "### Intro {align=center}\n"},
        {"heading level clamped up", {heading(0, "x")}, "# x\n"},
        {"heading level clamped down", {heading(9, "x")}, "###### x\n"},
        {"empty heading", {heading(1, "")}, "#\n"},
        {"empty heading right", {heading(1, "", "right")}, "# {align=right}\n"},
        {"paragraph with a second line like a heading",
         {paragraph("first\n# second")},
         "first\\\n\\# second\n"},
        {"right-aligned paragraph of two lines",
         {paragraph("a\nb", "right")},
         "a\\\nb {align=right}\n"},
        {"left alignment is not written", {paragraph("a", "left")}, "a\n"},
        {"quote of two lines", {std::make_shared<Quote>(with_text("q1\nq2"))}, "> q1\n> q2\n"},
        {"empty quote", {std::make_shared<Quote>(with_text(""))}, "> \n"},
        {"ordered list", {list(true, {"a", "b", "c"})}, "1. a\n2. b\n3. c\n"},
        {"unordered list, item with a line break",
         {list(false, {"a", "x\ny"})},
         "- a\n- x\\\n  y\n"},
        {"2 by 2 table",
         {table({{"a", "b"}, {"c", "d"}})},
         "| a | b |\n| --- | --- |\n| c | d |\n"},
        {"short row padded, pipe escaped, a cell's lines broken by <br>",
         {table({{"a|b", "p1\np2"}, {"e"}})},
         "| a\\|b | p1<br>p2 |\n| --- | --- |\n| e |  |\n"},
        {"one-row table ends with its separator", {table({{"h"}})}, "| h |\n| --- |\n"},
        {"table without rows is one empty line",
         {paragraph("a"), table({}), paragraph("b")},
         "a\n\n\n\nb\n"},
        {"leading empty lines stay", {list(true, {}), paragraph("a")}, "\n\na\n"},
        {"code without language or text",
         {std::make_shared<CodeBlock>(BlockFields{})},
         "```\n\n```\n"},
        {"code with language, text as stored",
         {std::make_shared<CodeBlock>(with_text("  {}  "), "json")},
         "```json\n  {}  \n```\n"},
        {"MathML display squashed to one line",
         {math("mathml", "<math>\n  <mi>x</mi>\n</math>")},
         "$$<math> <mi>x</mi> </math>$$\n"},
        {"LaTeX display keeps its line breaks", {math("latex", "a \\\\\nb")}, "$$a \\\\\nb$$\n"},
        {"image with alt text and target",
         {image("a ]b", "media/image1.png")},
         "![a )b](media/image1.png)\n"},
        {"image without target", {image("alt", std::nullopt)}, "![alt]()\n"},
        {"footnote escaped like a paragraph, no alignment",
         {std::make_shared<Footnote>(with_text("1. note", "center"), "1")},
         "\\1. note\n"},
        {"plain dollars pass unchanged", {paragraph("costs $5 and $6")}, "costs $5 and $6\n"},
        {"a block of another kind: its text unchanged",
         {std::make_shared<ScoreBlock>(with_text("- raw"))},
         "- raw\n"},
        {"line boundaries other than LF break lines as LF does",
         {paragraph("a\u2028b\r\nc")},
         "a\\\nb\\\nc\n"},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markdown_of(c.blocks), c.expected);
    }
}

TEST(DocumentIrToMarkdown, LinesThatWouldOpenABlockAreEscaped) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"- item", true},      {"* item", true},
        {"+ item", true},      {"1. item", true},
        {"12) item", true},    {"\xEF\xBC\x91. 全角", true},
        {">quote", true},      {"> quote", true},
        {"# h", true},         {"###### h", true},
        {"#\th", true},        {"3.14 is pi", false},
        {"#tag", false},       {"####### seven", false},
        {"-dash", false},      {"1.x", false},
        {"\\x letter", false}, {"text - not first", false},
        {"1.", false},         {"-", true},
        {"===", true},         {"= x", false},
    };
    for (const auto& [line, escaped] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(markdown_of({paragraph(line)}), (escaped ? "\\" : "") + line + "\n");
    }
    // A Word text's own backslash before a mark is doubled, so that it reads
    // back; the line then starts with a backslash and opens no block.
    EXPECT_EQ(markdown_of({paragraph("\\- escaped")}), "\\\\- escaped\n");
}

TEST(DocumentIrToMarkdown, InlineSurfacesStandInForAnEmptyText) {
    BlockFields fields = with_text(" \n ");
    fields.inlines.push_back(std::make_shared<LatinWord>("x"));
    fields.inlines.push_back(std::make_shared<Space>(" "));
    fields.inlines.push_back(std::make_shared<LatinWord>("y"));
    EXPECT_EQ(markdown_of({std::make_shared<Paragraph>(std::move(fields))}), "x y\n");
}

// Formulas are converted through the engine's math sources: Office Math
// blocks and islands become one-line MathML between "$$" or "$".
TEST(DocumentIrToMarkdown, FormulasBecomeOneLineMathml) {
    EXPECT_EQ(markdown_of({math("omml",
                                "<m:oMath xmlns:m=\"http://schemas.openxmlformats.org/"
                                "officeDocument/2006/math\"><m:r><m:t>x</m:t></m:r>"
                                "</m:oMath>")}),
              "$$<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mi>x</mi></math>$$\n");
    const std::string eq =
        markdown_of({table({{"\x24\x1D"
                             "eq_field\x1D"
                             "EQ \\f(1,2)\x24"}})});
    EXPECT_NE(eq.find("$<math"), std::string::npos) << eq;
    EXPECT_NE(eq.find("<mfrac><mn>1</mn><mn>2</mn></mfrac>"), std::string::npos) << eq;
    EXPECT_EQ(eq.find('\x1D'), std::string::npos) << eq;
}

TEST(DocumentIrToMarkdown, AMalformedIslandIsAnInvalidValue) {
    try {
        markdown_of({paragraph("a \x24\x1D\x24 b")});
        ADD_FAILURE() << "no error";
    } catch (const kelvara::core::ValueError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("malformed tagged inline-math island: ", 0), 0U)
            << error.what();
    }
}

TEST(DocumentIrToMarkdown, AnIslandBrokenByALineFeedIsNotAnIsland) {
    // "$", U+001D, then a line feed before the next "$": no island, so the
    // text stays, and U+001D, a line boundary, breaks it like the line feed.
    EXPECT_EQ(markdown_of({paragraph("a \x24\x1Dx\ny\x24 b")}), "a \x24\\\nx\\\ny\x24 b\n");
}

// What is written reads back through the engine's Markdown parser as blocks
// of the same kinds, with the same texts, levels, placements and targets.
TEST(DocumentIrToMarkdown, TheMarkdownReadsBackAsTheSameBlocks) {
    const std::string markdown = markdown_of({
        heading(2, "Title", "center"),
        paragraph("- not a list\nsecond", "right"),
        list(true, {"one", "two"}),
        table({{"a", "b|c"}, {"d"}}),
        std::make_shared<Quote>(with_text("q")),
        std::make_shared<CodeBlock>(with_text("x = 1"), "python"),
        math("mathml", "<math>\n<mi>x</mi>\n</math>"),
        image("fig", "media/image1.png"),
        std::make_shared<Footnote>(with_text("1. note"), "1"),
    });
    const DocumentIR back = kelvara::api::sources::parse_markdown(markdown, "zh-CN", "cn_current");
    ASSERT_EQ(back.blocks.size(), 9U) << markdown;
    const auto text_of = [](const BlockPtr& block) { return block->text.value_or("<absent>"); };

    ASSERT_EQ(back.blocks[0]->kind(), BlockKind::heading);
    EXPECT_EQ(static_cast<const Heading&>(*back.blocks[0]).level, 2);
    EXPECT_EQ(text_of(back.blocks[0]), "Title");
    EXPECT_EQ(back.blocks[0]->align, "center");

    ASSERT_EQ(back.blocks[1]->kind(), BlockKind::paragraph);
    // The escaping backslash gives the text its own hyphen back, and the
    // Word line break, written as a hard break, is a line feed again.
    EXPECT_EQ(text_of(back.blocks[1]), "- not a list\nsecond");
    EXPECT_EQ(back.blocks[1]->align, "right");

    ASSERT_EQ(back.blocks[2]->kind(), BlockKind::list);
    EXPECT_TRUE(static_cast<const List&>(*back.blocks[2]).ordered);
    ASSERT_EQ(back.blocks[2]->blocks.size(), 2U);
    EXPECT_EQ(text_of(back.blocks[2]->blocks[0]), "one");
    EXPECT_EQ(text_of(back.blocks[2]->blocks[1]), "two");

    ASSERT_EQ(back.blocks[3]->kind(), BlockKind::table);
    ASSERT_EQ(back.blocks[3]->blocks.size(), 2U);
    std::vector<std::vector<std::string>> cells;
    for (const BlockPtr& row : back.blocks[3]->blocks) {
        cells.emplace_back();
        for (const BlockPtr& cell : row->blocks) cells.back().push_back(text_of(cell));
    }
    EXPECT_EQ(cells, (std::vector<std::vector<std::string>>{{"a", "b|c"}, {"d", ""}}));

    ASSERT_EQ(back.blocks[4]->kind(), BlockKind::quote);
    EXPECT_EQ(text_of(back.blocks[4]), "q");

    ASSERT_EQ(back.blocks[5]->kind(), BlockKind::code_block);
    EXPECT_EQ(static_cast<const CodeBlock&>(*back.blocks[5]).language, "python");
    EXPECT_EQ(text_of(back.blocks[5]), "x = 1");

    ASSERT_EQ(back.blocks[6]->kind(), BlockKind::math_block);
    EXPECT_EQ(static_cast<const MathBlock&>(*back.blocks[6]).source, "mathml");
    EXPECT_EQ(text_of(back.blocks[6]), "<math> <mi>x</mi> </math>");

    ASSERT_EQ(back.blocks[7]->kind(), BlockKind::image_alt);
    EXPECT_EQ(static_cast<const ImageAlt&>(*back.blocks[7]).target, "media/image1.png");
    EXPECT_EQ(text_of(back.blocks[7]), "fig");

    // A footnote's text comes back as a paragraph of its own.
    ASSERT_EQ(back.blocks[8]->kind(), BlockKind::paragraph);
    EXPECT_EQ(text_of(back.blocks[8]), "\\1. note");
}

}  // namespace
