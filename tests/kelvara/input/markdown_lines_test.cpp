#include "kelvara/input/markdown_lines.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kelvara::input::markdown_detail;

TEST(MarkdownLinesTest, SplitsAtLineFeedsOnly) {
    const auto empty = LineCursor::from_text("");
    ASSERT_EQ(empty.lines.size(), 1U);
    EXPECT_EQ(empty.lines[0].text, "");

    const auto cursor = LineCursor::from_text("a\r\n\xE4\xB8\xAD\rb\n");
    ASSERT_EQ(cursor.lines.size(), 3U);
    EXPECT_EQ(cursor.lines[0].text, "a\r");
    EXPECT_EQ(cursor.lines[1].text, "\xE4\xB8\xAD\rb");
    EXPECT_EQ(cursor.lines[1].offset, 3U);  // code points, not bytes
    EXPECT_EQ(cursor.lines[2].offset, 7U);
    EXPECT_EQ(cursor.lines[2].text, "");
}

TEST(MarkdownLinesTest, LineRangeSpans) {
    const auto three = LineCursor::from_text("ab\ncd\nef");
    EXPECT_EQ(three.span_of(0, 2), kelvara::core::Span(0, 5));
    EXPECT_EQ(three.span_of(2, 3), kelvara::core::Span(6, 8));
    const auto trailing = LineCursor::from_text("ab\ncd\n");
    EXPECT_EQ(trailing.span_of(0, 3), kelvara::core::Span(0, 6));
    EXPECT_EQ(trailing.span_of(1, 1), kelvara::core::Span(3, 3));
}

// pandoc's GitHub Markdown escapes every backslash and ASCII mark of a
// formula; TeX as written keeps a command's backslash alone.
TEST(MarkdownLinesTest, FormulasEscapedAsGitHubMarkdownLoseTheirEscapes) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(\\frac{a}{b})", R"(\frac{a}{b})"},
        {R"(\\sum\_{i=1}^{n} i)", R"(\sum_{i=1}^{n} i)"},
        {R"(A \\xrightarrow\[T\]{n\>0} C)", R"(A \xrightarrow[T]{n>0} C)"},
        {R"(f(x)\\d x)", R"(f(x)\d x)"},
        // TeX as written: a command's backslash stands alone.
        {R"(\frac{a}{b})", std::nullopt},
        {R"(\\ \frac{a}{b})", std::nullopt},
        // Escapes alone, or a line break with no command: nothing tells.
        {R"(a\_b)", std::nullopt},
        {R"(a \\ b)", std::nullopt},
        {"x+1", std::nullopt},
        {R"(\\)", std::nullopt},
        {R"(a\)", std::nullopt},
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(unescaped_gfm_formula(body), expected) << body;
}

TEST(MarkdownLinesTest, AlignmentAttribute) {
    struct Case {
        std::string text, rest;
        std::optional<std::string> align;
    };
    const Case cases[] = {
        {"Title {ALIGN=RIGHT}", "Title", "right"},
        {"Title\t{align=center}  ", "Title", "center"},
        {"{align=center}", "", "center"},
        {"Title {align=left}", "Title {align=left}", std::nullopt},
        {"Title { align=center }", "Title { align=center }", std::nullopt},
        {"Title {align=center} x", "Title {align=center} x", std::nullopt},
        {"Title align=center}", "Title align=center}", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto [rest, align] = extract_align(c.text);
        EXPECT_EQ(rest, c.rest) << c.text;
        EXPECT_EQ(align, c.align) << c.text;
    }
}

TEST(MarkdownLinesTest, ItemLines) {
    struct Case {
        std::string line;
        bool item, ordered;
        std::string content;
    };
    const Case cases[] = {
        {"- a", true, false, "a"},
        {"*\tb  ", true, false, "b  "},
        {"+ c\r\r", true, false, "c"},
        {"12345. x", true, true, "x"},
        {"7) y", true, true, "y"},
        {"\xEF\xBC\x91. z", true, true, "z"},   // full-width digit one
        {"1\xE3\x80\x82 z", false, false, ""},  // ideographic full stop
        {"\xD9\xA3. w", true, true, "w"},       // Arabic-Indic three
        {"-", false, false, ""},
        {"-\r", false, false, ""},
        {"1.", false, false, ""},
        {"-item", false, false, ""},
        {"1.item", false, false, ""},
        {"  - a", false, false, ""},
        {"-   ", true, false, ""},
    };
    for (const auto& c : cases) {
        const auto match = match_item(c.line);
        ASSERT_EQ(match.has_value(), c.item) << c.line;
        if (!match) continue;
        EXPECT_EQ(match->ordered, c.ordered) << c.line;
        EXPECT_EQ(match->content, c.content) << c.line;
    }
}

TEST(MarkdownLinesTest, OrderedMarkersGiveTheirDigitsAndNumber) {
    struct Case {
        std::string line;
        std::string digits;
        std::optional<std::int64_t> number;
    };
    const Case cases[] = {
        {"12345. x", "12345", 12345},
        {"7) y", "7", 7},
        {"000) y", "000", 0},
        {"\xEF\xBC\x91\xEF\xBC\x90. z", "\xEF\xBC\x91\xEF\xBC\x90", 10},  // full-width 1 0
        {"\xD9\xA3. w", "\xD9\xA3", 3},                                   // Arabic-Indic three
        {"9223372036854775807. m", "9223372036854775807", INT64_MAX},
        {"9223372036854775808. m", "9223372036854775808", std::nullopt},
        {"99999999999999999999999. m", "99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto match = match_item(c.line);
        ASSERT_TRUE(match && match->ordered) << c.line;
        EXPECT_EQ(match->digits, c.digits) << c.line;
        EXPECT_EQ(marker_number(match->digits), c.number) << c.line;
    }
    EXPECT_EQ(match_item("- a")->digits, "");
}

TEST(MarkdownLinesTest, HeadingPattern) {
    struct Case {
        std::string trimmed;
        int level;
        std::string content;
    };
    const Case cases[] = {
        {"# a", 1, "a"},
        {"###### f", 6, "f"},
        {"####### g", 0, ""},
        {"#a", 0, ""},
        {"#", 0, ""},
        {"## a ##", 2, "a"},
        {"# a#", 1, "a"},
        {"# #", 1, "#"},
        {"# ##", 1, "#"},
        {"# a # b", 1, "a # b"},
        {"#\t\xE3\x80\x80x", 1, "x"},
    };
    for (const auto& c : cases) {
        const auto match = match_heading(c.trimmed);
        ASSERT_EQ(match.has_value(), c.level != 0) << c.trimmed;
        if (!match) continue;
        EXPECT_EQ(match->level, c.level);
        EXPECT_EQ(match->content, c.content) << c.trimmed;
    }
}

// The fence walk follows fences as the block reader reads them, also one
// that opens an item's content on the marker's line.
TEST(MarkdownLinesTest, FenceWalkFollowsAFenceOpeningAnItem) {
    const struct {
        std::vector<std::string_view> lines;
        std::vector<bool> in_fence;
    } cases[] = {
        {{"- ```sh", "[a]: /u", "```", "[b]: /v"}, {true, true, true, false}},
        {{"1. - ~~~", "x", "~~~", "y"}, {true, true, true, false}},
        {{"- ```python```", "```", "x"}, {false, true, true}},
        {{"- - -", "```", "x"}, {false, true, true}},
    };
    for (const auto& c : cases) {
        FenceWalk walk;
        std::vector<bool> seen;
        for (const std::string_view line : c.lines) seen.push_back(walk.step(line));
        EXPECT_EQ(seen, c.in_fence) << c.lines.front();
    }
}

TEST(MarkdownLinesTest, FenceImageAndTablePatterns) {
    EXPECT_EQ(match_fence("```"), std::optional<std::string_view>(""));
    EXPECT_EQ(match_fence("```  json "), std::optional<std::string_view>("json"));
    // The whole run opens the fence; the info string follows it.
    EXPECT_EQ(match_fence("````"), std::optional<std::string_view>(""));
    EXPECT_EQ(match_fence("````{admonition} Example"),
              std::optional<std::string_view>("{admonition}"));
    EXPECT_EQ(match_fence("``` a b"), std::optional<std::string_view>("a"));
    EXPECT_EQ(match_fence("```{note} 2.3 "), std::optional<std::string_view>("{note}"));
    EXPECT_FALSE(match_fence("``` a b`"));
    EXPECT_FALSE(match_fence("```python```"));
    EXPECT_FALSE(match_fence("``` a`"));
    // pandoc writes a caption of code inside the attribute list it reads as
    // the fence's; the list must then hold the whole rest of the line.
    EXPECT_EQ(match_fence("``` {.python caption=\"``flaskr/auth.py``\"}"),
              std::optional<std::string_view>("{.python"));
    EXPECT_EQ(match_fence("```{.c title='`a`'} "), std::optional<std::string_view>("{.c"));
    EXPECT_FALSE(match_fence("``` {.python caption=\"``a``\"} b"));
    EXPECT_FALSE(match_fence("``` {.a} `b`"));
    EXPECT_EQ(match_fence("``` {caption=``a``}"),
              std::optional<std::string_view>("{caption=``a``}"));
    EXPECT_EQ(match_fence("``````"), std::optional<std::string_view>(""));
    EXPECT_EQ(backtick_fence_run("`````x"), 5U);
    EXPECT_EQ(backtick_fence_run("``x"), 0U);
    EXPECT_TRUE(match_closing_fence("`````"));
    // A closing fence is at least as long as the opening one.
    EXPECT_TRUE(match_closing_fence("````", 4));
    EXPECT_TRUE(match_closing_fence("`````  ", 4));
    EXPECT_FALSE(match_closing_fence("```", 4));
    EXPECT_FALSE(match_closing_fence("``"));
    EXPECT_FALSE(match_closing_fence("``` x"));

    const auto image = match_image("![alt](a (b).png)");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->alt, "alt");
    EXPECT_EQ(image->target, "a (b).png");
    EXPECT_TRUE(match_image("![]()"));
    EXPECT_FALSE(match_image("x ![a](b)"));
    EXPECT_FALSE(match_image("![a](b) x"));
    EXPECT_FALSE(match_image("![a]](b)"));
    EXPECT_FALSE(match_image("![a](b) ![c](d)"));
    EXPECT_FALSE(match_image("![a](b) (c)"));
    EXPECT_TRUE(match_image("![a](b(c)d)"));

    for (const std::string line : {"| a |", "  | a |  ", "| |", "|||"})
        EXPECT_TRUE(is_table_line(line)) << line;
    for (const std::string line : {"a | b", "||", "|a"}) EXPECT_FALSE(is_table_line(line)) << line;
    EXPECT_TRUE(is_table_separator_cell(":-: |"));
    EXPECT_FALSE(is_table_separator_cell(""));
    EXPECT_FALSE(is_table_separator_cell("-a-"));
}

TEST(MarkdownLinesTest, TrimUsesTheEngineWhitespace) {
    EXPECT_EQ(trim("\xE3\x80\x80 a\xC2\xA0\r"), "a");
    // Zero-width characters are not whitespace.
    EXPECT_EQ(trim("\xE2\x80\x8B"
                   "a"),
              "\xE2\x80\x8B"
              "a");
}

}  // namespace

namespace {

TEST(MarkdownLinesTest, IndentedCodeLines) {
    struct Case {
        std::string line;
        std::optional<std::string> content;
    };
    const Case cases[] = {
        {"    x", "x"},         {"     x ", " x "},
        {"\tx", "x"},           {"  \tx", "x"},
        {"   \t x", " x"},      {"    x\r", "x"},
        {"   x", std::nullopt}, {"      ", std::nullopt},
        {"", std::nullopt},     {"\xE3\x80\x80   x", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = match_indented_code(c.line);
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.content) << c.line;
    }
    EXPECT_EQ(indented_code_content("      "), "  ");
    EXPECT_EQ(indented_code_content("  "), "");
    EXPECT_EQ(indented_code_content("\r"), "");
}

// Inside an item indented code stands four columns past the item's content
// column: eight under "-   ", six under "- ".
TEST(MarkdownLinesTest, IndentedCodeLinesAtAnItemsColumn) {
    struct Case {
        std::string line;
        std::size_t columns;
        std::optional<std::string> content;
    };
    const Case cases[] = {
        {"        x", 8, "x"},       {"         x", 8, " x"},       {"\t\tx", 8, "x"},
        {"    \tx", 8, "x"},         {"       x", 8, std::nullopt}, {"      x", 6, "x"},
        {"     x", 6, std::nullopt}, {"    x", 8, std::nullopt},    {"        ", 8, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = match_indented_code(c.line, c.columns);
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.content)
            << c.line << " at " << c.columns;
    }
    EXPECT_EQ(indented_code_content("          ", 8), "  ");
    EXPECT_EQ(indented_code_content("      ", 8), "");
}

TEST(MarkdownLinesTest, LeadingColumns) {
    struct Case {
        std::string line;
        std::size_t columns;
    };
    const Case cases[] = {
        {"x", 0},     {"  x", 2},  {"\tx", 4},           {"  \tx", 4},
        {" \t x", 5}, {"    ", 4}, {"\xE3\x80\x80x", 0},  // an ideographic space is text
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(leading_columns(c.line), c.columns) << c.line;
}

// CommonMark's list items: the content column is the column after the
// marker and the one to four blanks after it; five blanks or more, or no
// text, put it one blank past the marker.
TEST(MarkdownLinesTest, ItemContentColumns) {
    struct Case {
        std::string line;
        std::size_t marker_end;  // bytes
        std::size_t content;     // bytes
        std::size_t column;
    };
    const Case cases[] = {
        {"- a", 1, 2, 2},
        {"-   a", 1, 4, 4},
        {"1. a", 2, 3, 3},
        {"10. a", 3, 4, 4},
        {"1)  a", 2, 4, 4},
        {"-    a", 1, 5, 5},
        {"-     a", 1, 6, 2},
        {"-\ta", 1, 2, 4},
        {"  - a", 3, 4, 4},
        {"    -   a", 5, 8, 8},
        {"-   ", 1, 4, 2},
        {"- \r", 1, 2, 2},
        // A digit of another script is one column, as any code point is.
        {"\xEF\xBC\x91. a", 4, 5, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(item_content_column(c.line, c.marker_end, c.content), c.column) << c.line;
    }
}

TEST(MarkdownLinesTest, ThematicBreaks) {
    for (const std::string yes : {"---", "***", "___", "- - -", "*  *  *  *", "-\t-\t-", "--- "}) {
        EXPECT_TRUE(is_thematic_break(yes)) << yes;
    }
    for (const std::string no : {"--", "- -", "-*-", "- - x", "", "===", "_ _ a"}) {
        EXPECT_FALSE(is_thematic_break(no)) << no;
    }
}

TEST(MarkdownLinesTest, SetextUnderlines) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"=", 1},     {"===", 1}, {"== \t", 1}, {"-", 2}, {"---", 2}, {"------ ", 2}, {"= =", 0},
        {"- - -", 0}, {"=-", 0},  {"==x", 0},   {"", 0},  {"***", 0}, {"___", 0},
    };
    for (const auto& [line, level] : cases) EXPECT_EQ(setext_underline_level(line), level) << line;
}

TEST(MarkdownLinesTest, MetadataBlockExtent) {
    struct Case {
        std::string text;
        std::optional<std::size_t> lines;
        std::optional<std::size_t> end_byte;
    };
    const Case cases[] = {
        {"---\na: 1\n---\nx", 3, 13},
        {"---\na: 1\n...\n", 3, 13},
        {"---  \r\na: 1\r\n---\r\n", 3, 18},
        // Closing line at the very end: past the end, so no edit lies after it.
        {"---\na: 1\n---", 3, 13},
        {"---\na: 1\nb: 2", std::nullopt, std::nullopt},
        {"---\n\na: 1\n---", std::nullopt, std::nullopt},
        {"---\n---\nx", std::nullopt, std::nullopt},
        {"---\n---\n---", 3, 12},
        {" ---\na\n---", std::nullopt, std::nullopt},
        {"----\na\n---", std::nullopt, std::nullopt},
        {"x\n---\na\n---", std::nullopt, std::nullopt},
        {"---", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(front_matter_lines(LineCursor::from_text(c.text).lines), c.lines) << c.text;
        EXPECT_EQ(front_matter_end_byte(c.text), c.end_byte) << c.text;
    }
}

TEST(MarkdownLinesTest, MetadataTitle) {
    struct Case {
        std::string inner;
        std::optional<std::string> title;
        std::string first;
    };
    const Case cases[] = {
        {"title: 你好", "你好", "你好"},
        {"title:   a b  ", "a b", "a b"},
        {"title: a # note", "a", "a"},
        {"title: a#b", "a#b", "a#b"},
        {"title: \"a \\\\ \\/ \\\" \\n\"", "a \\ / \" \\n", "\"a \\\\ \\/ \\\" \\n\""},
        {"title: 'a ''b'' c' # x", "a 'b' c", "'a ''b'' c' # x"},
        {"title: a\n  b\n\tc\nd: 1", "a b c", "a"},
        {"x: 1\ntitle: t\ntitle: u", "t", "t"},
        {"title:", std::nullopt, ""},
        {"title: |\n  a", std::nullopt, ""},
        {"title: [a, b]", std::nullopt, ""},
        {"title: \"a\" b", std::nullopt, ""},
        {"title: 'a", std::nullopt, ""},
        {"title:a", std::nullopt, ""},
        {"Title: a", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto cursor = LineCursor::from_text(c.inner);
        const auto got = front_matter_title(cursor.lines, 0, cursor.lines.size());
        EXPECT_EQ(got ? std::optional<std::string>(got->text) : std::nullopt, c.title) << c.inner;
        if (got) {
            EXPECT_EQ(got->first, c.first) << c.inner;
        }
    }
}

// Pandoc's attribute lists, as it writes them after headings, links, code
// spans and bracketed spans; anything else in braces stays text.
TEST(MarkdownLinesTest, AttributeLists) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"{#id}", 5},
        {"{.header}", 9},
        {"{#top .page}", 12},
        {"{#原生类型}", 15},  // identifiers keep their letters (UTF-8 bytes here)
        {"{accesskey=\"n\" rel=\"next\"}", 26},
        {"{style=\"margin-top: 18px;\"}", 27},
        {"{-}", 3},
        {"{=html}", 7},
        {"{#a}tail", 4},
        {"{}", none},
        {"{ }", none},
        {"{not}", none},
        {"{a, b}", none},
        {"{#}", none},
        {"{#a .b", none},
        {"{key=\"open}", none},
        {"{=html .x}", none},
        {"{#a#b}", none},
        {"x{#a}", none},
    };
    for (const auto& [text, end] : cases) {
        EXPECT_EQ(attribute_list_end(text, 0), end) << text;
    }
}

TEST(MarkdownLinesTest, DivFenceLines) {
    const std::pair<std::string_view, bool> cases[] = {
        {":::", true},
        {"::::::", true},
        {"::: note", true},
        {"::: note :::", true},
        {"::: {#top .page}", true},
        {"::: {.rule style=\"a: b\"}", true},
        {"::", false},
        {"::: two words", false},
        // A braced word that is no attribute list is the class, as pandoc
        // reads MyST's directive fences.
        {"::: {not}", true},
        {":::{note}", true},
        {":::{warning} ::::", true},
        {":::{admonition} Summary", false},
        {"::: {.highlight-html+jinja .notranslate}", true},
        {"::: {#Step/CMakeLists.txt-x .literalinclude}", true},
        {"::: {.a b+c}", false},
        {"：：：", false},
        {"a:::", false},
    };
    for (const auto& [text, fence] : cases) {
        EXPECT_EQ(is_div_fence_line(text), fence) << text;
    }
}

TEST(MarkdownLinesTest, HeadingAttributes) {
    struct Case {
        std::string text, rest;
        std::optional<std::string> align;
    };
    const Case cases[] = {
        {"Title {#terms .docs}", "Title", std::nullopt},
        {"Title {#x align=center}", "Title", "center"},
        {"Title {align=right}", "Title", "right"},
        {"[a](#a){.header}", "[a](#a)", std::nullopt},
        // Right after "]" the list is the bracketed span's, not the heading's.
        {"[About]{.title}", "[About]{.title}", std::nullopt},
        {"x [a [b] c]{align=center}", "x [a [b] c]{align=center}", std::nullopt},
        {"[About] {.title}", "[About]", std::nullopt},
        {"a\\]{.b}", "a\\]", std::nullopt},
        {"a]{.b}", "a]", std::nullopt},
        {"Title {-}", "Title", std::nullopt},
        {"Set {a, b}", "Set {a, b}", std::nullopt},
        {"Title {#a} x", "Title {#a} x", std::nullopt},
        {"Title", "Title", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto [rest, align] = extract_heading_attributes(c.text);
        EXPECT_EQ(rest, c.rest) << c.text;
        EXPECT_EQ(align, c.align) << c.text;
    }
}

TEST(MarkdownLinesTest, DefinitionLines) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {":   b", "b"},           {"~ b", std::nullopt},   {" :\tb", "b"},
        {"  : b ", "b"},          {":", std::nullopt},     {":b", std::nullopt},
        {"   : b", std::nullopt}, {"::: x", std::nullopt}, {"：   b", std::nullopt},
    };
    for (const auto& [line, content] : cases) {
        EXPECT_EQ(match_definition(line), content) << line;
    }
}

// pandoc's grid tables: a border's '+' columns, '=' under the header, ':'
// for alignment; a row line's '|' must stand at each of them, a hanzi
// taking two display columns.
TEST(MarkdownLinesTest, GridBordersAndRows) {
    struct BorderCase {
        std::string text;
        std::optional<std::vector<std::size_t>> bars;
        bool header = false;
    };
    const BorderCase borders[] = {
        {"+---+----+", std::vector<std::size_t>{0, 4, 9}, false},
        {"  +===+", std::vector<std::size_t>{2, 6}, true},
        {"+:--:+---:+ ", std::vector<std::size_t>{0, 5, 10}, false},
        {"+---", std::nullopt},
        {"+", std::nullopt},
        {"++", std::nullopt},
        {"+-=-+", std::nullopt},
        {"+:::+", std::nullopt},
        {"+---+ x", std::nullopt},
        {"|---|", std::nullopt},
        {"-+---+", std::nullopt},
    };
    for (const auto& c : borders) {
        const auto got = match_grid_border(c.text);
        ASSERT_EQ(got.has_value(), c.bars.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->bars, *c.bars) << c.text;
        EXPECT_EQ(got->header, c.header) << c.text;
    }
    using Cells = std::optional<std::vector<std::string>>;
    const std::vector<std::size_t> bars{0, 7, 14};
    const std::pair<std::string, Cells> rows[] = {
        {"| 你好 | 再见 |", std::vector<std::string>{"你好", "再见"}},
        {"| a    |      | ", std::vector<std::string>{"a", ""}},
        {"| a|b  | c    |", std::vector<std::string>{"a|b", "c"}},
        {"| a    x c    |", std::nullopt},
        {"| 你好  | 再见 |", std::nullopt},
        {"| a    | b", std::nullopt},
        {"| a    | b    | c", std::nullopt},
        {"+------+------+", std::nullopt},
    };
    for (const auto& [text, cells] : rows) {
        EXPECT_EQ(cut_grid_row(text, bars), cells) << text;
    }
}

TEST(MarkdownLinesTest, DashColumnsAndCells) {
    const auto columns = match_dash_columns("  ------ ------");
    ASSERT_TRUE(columns);
    ASSERT_EQ(columns->size(), 2u);
    EXPECT_EQ((*columns)[0].begin, 2u);
    EXPECT_EQ((*columns)[0].end, 8u);
    EXPECT_EQ((*columns)[1].begin, 9u);
    EXPECT_EQ((*columns)[1].end, 15u);
    EXPECT_TRUE(match_dash_columns("---"));
    EXPECT_FALSE(match_dash_columns("--"));
    EXPECT_FALSE(match_dash_columns("- -"));
    EXPECT_FALSE(match_dash_columns("--- x"));
    EXPECT_FALSE(match_dash_columns("---|---"));
    EXPECT_FALSE(match_dash_columns(""));
    // A hanzi takes two display columns, as pandoc lays the table out.
    EXPECT_EQ(cut_at_columns("  你好   再见", *columns),
              (std::vector<std::string>{"你好", "再见"}));
    EXPECT_EQ(cut_at_columns("  ab     cd", *columns), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(cut_at_columns("  only", *columns), (std::vector<std::string>{"only", ""}));
    EXPECT_EQ(cut_at_columns("  a b c d e f g h", *columns),
              (std::vector<std::string>{"a b c d", "e f g h"}));
}

// How many lines a reference definition takes (CommonMark 0.30 §4.7): a
// title alone on the line below an address alone, the address below the
// label, a backslash before a bracket of the label.
// How many lines a reference definition takes (CommonMark 0.30 §4.7): a
// title alone on the line below an address alone, the address below the
// label, a backslash before a bracket of the label.
TEST(MarkdownLinesTest, LinesOfAReferenceDefinition) {
    struct Case {
        std::string first, second, third;
        std::size_t lines;
    };
    const Case cases[] = {
        {"[a]: /u", "", "", 1},
        {"[a]: /u", "\"t\"", "", 2},
        {"[a]: /u", "'t'", "", 2},
        {"[a]: /u", "(t)", "", 2},
        {"[a]: <a b>", "\"t\"", "", 2},
        {"[a]: /u \"x\"", "\"t\"", "", 1},
        {"[a]: /u", "\"t\" more", "", 1},
        {"[a]: /u", "\"t", "", 1},
        {"[a]: /u", "\"a\"b\"", "", 1},
        {"[a]: /u", "\"a\\\"b\"", "", 2},
        {"[a]:", "/u", "", 2},
        {"[a]:", "/u", "'t'", 3},
        {"[a]:", "/u 't'", "'x'", 2},
        {"[a]:", "- b", "", 0},
        {"[a]:", "", "/u", 0},
        {"[a\\]b]: /u", "", "", 1},
        {"[a\\[b]: /u", "", "", 1},
        {"[a[b]: /u", "", "", 0},
        {"[a\\]: /u", "", "", 0},
        {"[^a]: b", "", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(link_definition_lines(c.first, c.second, c.third), c.lines)
            << c.first << " / " << c.second << " / " << c.third;
    }
}

// A definition inside a quote or an item bears on the labels as one
// between blocks does.
TEST(MarkdownLinesTest, LinesThatBearOnLinkLabels) {
    EXPECT_TRUE(bears_on_link_labels("> [a]: /u"));
    EXPECT_TRUE(bears_on_link_labels("  - [a]: /u"));
    EXPECT_TRUE(bears_on_link_labels("1. > [a]:"));
    EXPECT_TRUE(bears_on_link_labels("[a\\]b]: /u"));
    EXPECT_FALSE(bears_on_link_labels("> a [b]: /u"));
    EXPECT_FALSE(bears_on_link_labels("- \"t\""));
    // A fence of tildes may hold definitions as code.
    EXPECT_TRUE(bears_on_link_labels("~~~ js"));
}

}  // namespace
