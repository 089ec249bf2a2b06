#include "kelvara/input/markdown.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/ir/serialize.hpp"
#include "markdown_test_support.hpp"
#include "support/small_stack.hpp"
#include "support/test_support.hpp"

namespace {

using kelvara::input::parse_markdown;
using kelvara_test::describe_blocks;
using Blocks = std::vector<std::string>;

Blocks read(const std::string& text) {
    return describe_blocks(parse_markdown(text, "zh-CN", "cn_current"));
}

struct Case {
    std::string name;
    std::string source;
    Blocks expected;
};

void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(read(c.source), c.expected) << c.name;
}

TEST(MarkdownReaderTest, HeadingsAndAlignment) {
    run_cases({
        {"levels",
         "# a\n###### f\n####### g",
         {"heading 'a'@2-3 level=1", "heading 'f'@11-12 level=6", "paragraph '####### g'@13-22"}},
        {"no space", "#a", {"paragraph '#a'@0-2"}},
        {"align and closing signs",
         "## Title {align=center} ##",
         {"heading 'Title'@3-8 align=center level=2"}},
        {"align in capitals", "# T {ALIGN=CENTER}", {"heading 'T'@2-3 align=center level=1"}},
        {"indented", "  ### x", {"heading 'x'@6-7 level=3"}},
        {"only attribute", "# {align=right}", {"heading ''@2-2 align=right level=1"}},
        {"trailing sign", "# a#", {"heading 'a'@2-3 level=1"}},
        {"one sign", "# #", {"heading '#'@2-3 level=1"}},
        {"in a quote", "> # h", {"quote@0-5 {heading 'h'@4-5 level=1}"}},
        {"CR LF", "# a\r\nb\r\n", {"heading 'a'@2-3 level=1", "paragraph 'b'@5-6"}},
        {"an anchor after a heading's text leaves no blank",
         "## 6. 对象 []{#6. 对象}",
         {"heading '6. 对象'@3-19 level=2"}},
        {"a bracketed span at the end keeps its attribute list",
         "## [关于]{.title}\n### [导航]{.title} {#nav}",
         {"heading '关于'@3-15 level=2", "heading '导航'@20-32 level=3"}},
        // pandoc's GitHub Markdown wraps the permalink anchor after a
        // heading onto the next line: that line completes the heading's tag.
        {"a tag the next line completes",
         "## T<a href=\"#t\" class=\"headerlink\"\ntitle=\"P\">\u00B6</a>\n\nb",
         {"heading 'T'@3-51 level=2", "paragraph 'b'@53-54"}},
        // A long tag over three lines (the Debian Developer's Reference in
        // Japanese), and the tag after it left open in turn (pytest's
        // headings, a link back to the contents before the permalink).
        {"a tag the next two lines complete",
         "## 6.6. 修正<a\nhref=\"#u\"\nclass=\"headerlink\" title=\"P\">\u00B6</a>\n\nb",
         {"heading '6.6. 修正'@3-57 level=2", "paragraph 'b'@59-60"}},
        {"the next tag left open takes the line after",
         "#### <a href=\"#i\" class=\"toc-backref\"\nrole=\"doc-backlink\">setup</a><a "
         "href=\"#s\" class=\"headerlink\"\ntitle=\"P\">\u00B6</a>\nb",
         {"heading 'setup'@5-114 level=4", "paragraph 'b'@115-116"}},
        // The link back to the page's contents around a heading's text
        // (pytest's deprecation page), its text wrapped inside it.
        {"a link the next line closes",
         "## <a href=\"#i\" class=\"toc-backref\" role=\"doc-backlink\">Deprecated\nFeatures</a><a "
         "href=\"#d\" class=\"headerlink\"\ntitle=\"P\">\u00B6</a>\n\nb",
         {"heading 'Deprecated Features'@3-126 level=2", "paragraph 'b'@128-129"}},
        {"a link a blank line leaves open",
         "# <a href=\"#x\">Open\n\nText",
         {"heading 'Open'@2-19 level=1", "paragraph 'Text'@21-25"}},
        {"a link closed only four lines below",
         "# <a href=\"#x\">A\nb\nc\nd\ne</a>",
         {"heading 'A'@2-16 level=1", "paragraph 'b c d e'@17-28"}},
        {"a line that opens a block ends the tag's lines",
         "# a<b\nc\n# d>",
         {"heading 'a<b'@2-5 level=1", "paragraph 'c'@6-7", "heading 'd>'@10-12 level=1"}},
        {"a tag the next line does not complete",
         "# a<b\nc",
         {"heading 'a<b'@2-5 level=1", "paragraph 'c'@6-7"}},
        {"a less-than sign opens no tag",
         "# 1 < 2\nx>",
         {"heading '1 < 2'@2-7 level=1", "paragraph 'x>'@8-10"}},
    });
}

// A fence of three or more tildes opens code as backticks do, closed by a
// line of at least as many tildes alone, not by backticks (CommonMark 0.30
// §4.5); it ends a paragraph above it.
TEST(MarkdownReaderTest, TildeFences) {
    run_cases({
        {"closed",
         "~~~cpp\n#include <a>\n~~~\n尾",
         {"code_block '#include <a>'@0-23 language=cpp", "paragraph '尾'@24-25"}},
        {"a longer run closes",
         "~~~~\nx\n~~~\n```\n~~~~~\ny",
         {"code_block 'x\n~~~\n```'@0-20 language=None", "paragraph 'y'@21-22"}},
        {"a tilde fence's info may hold backticks",
         "~~~ a`b\nx\n~~~",
         {"code_block 'x'@0-13 language=a`b"}},
        {"inside backticks it is code",
         "```\n~~~\n```\n尾",
         {"code_block '~~~'@0-11 language=None", "paragraph '尾'@12-13"}},
        {"under a paragraph line",
         "文\n~~~\nx\n~~~",
         {"paragraph '文'@0-1", "code_block 'x'@2-11 language=None"}},
        {"unclosed", "~~~\nx", {"code_block 'x'@0-5 language=None"}},
        {"two tildes are text", "~~\nx", {"paragraph '~~ x'@0-4"}},
    });
}

// An HTML heading on a line of its own is a heading of its level, its tags
// markup (READMEs write "<h3 id=...><code>f()</code></h3>"); one whose
// closing tag is not its own, or that holds no text, is not.
TEST(MarkdownReaderTest, HtmlHeadingsOnTheirOwnLine) {
    run_cases({
        {"with attributes",
         "<h2 id=\"a\">标题</h2>\n正文",
         {"heading '标题'@11-13 level=2", "paragraph '正文'@19-21"}},
        {"marks inside", "<h3>Parse &amp; <em>x</em></h3>", {"heading 'Parse & x'@4-26 level=3"}},
        {"under a paragraph line",
         "文\n<h1>题</h1>",
         {"paragraph '文'@0-1", "heading '题'@6-7 level=1"}},
        {"tags that differ", "<h2>题</h3>", {"paragraph '题'@0-10"}},
        {"blanks inside the tags",
         "<h1 align=\"center\"> Yargs </h1>",
         {"heading 'Yargs'@20-25 level=1"}},
        {"no text", "<h2></h2>\n文", {"paragraph '文'@10-11"}},
        {"no element of HTML", "<h7>题</h7>", {"paragraph '<h7>题</h7>'@0-10"}},
    });
}

// An HTML heading whose tags stand on lines of their own around its text,
// as READMEs center a title, is the heading of those lines; a blank line
// before the closing tag ends the HTML block, which leaves the text a
// paragraph, as does a closing tag of another level.
TEST(MarkdownReaderTest, HtmlHeadingsOverLines) {
    run_cases({
        {"tags on lines of their own",
         "<h1 align=\"center\">\n<b>题目</b>\n</h1>\n\n正文",
         {"heading '题目'@0-35 level=1", "paragraph '正文'@37-39"}},
        {"the closing tag after the text",
         "<h3 align=\"center\">\n  uView 2.0</h3>\n正文",
         {"heading 'uView 2.0'@0-36 level=3", "paragraph '正文'@37-39"}},
        {"a blank line first", "<h2>\n题\n\n</h2>", {"paragraph '题'@5-6"}},
        {"tags that differ", "<h2>\n题\n</h3>", {"paragraph '题'@5-6"}},
    });
}

TEST(MarkdownReaderTest, CodeAndFigureFences) {
    run_cases({
        {"unclosed", "```\ncode", {"code_block 'code'@0-8 language=None"}},
        {"unclosed with final LF", "```\ncode\n", {"code_block 'code\n'@0-9 language=None"}},
        {"closed", "```json\n{}\n```\n", {"code_block '{}'@0-14 language=json"}},
        // A closing fence is at least as long as the opening one (CommonMark
        // 0.30 §4.5): three backticks inside a fence of four are code.
        {"four backticks", "````\nx\n```\ny", {"code_block 'x\n```\ny'@0-12 language=None"}},
        {"a directive's fence of four around a fence of three",
         "````{admonition} Example\na\n```console\n$ b\n```\n````\n\nc",
         {"code_block 'a\n```console\n$ b\n```'@0-50 language={admonition}",
          "paragraph 'c'@52-53"}},
        // So is a definition's line there: it defines no label.
        {"a definition's line inside a fence of four",
         "````\n```\n[a]: /u\n````\n\n[a]",
         {"code_block '```\n[a]: /u'@0-21 language=None", "paragraph '[a]'@23-26"}},
        {"graphic", "```graphic\n<svg/>\n```", {"graphic '<svg/>'@0-21 source=svg"}},
        {"graphic-figure", "``` graphic-figure\nf\n```", {"graphic 'f'@0-24 source=figure"}},
        {"bare prefix", "```graphic-\n```", {"code_block ''@0-15 language=graphic-"}},
        {"case matters",
         "```Graphic\n```\n```graphics\n```",
         {"code_block ''@0-14 language=Graphic", "code_block ''@15-30 language=graphics"}},
        // Words after the first of the info string name no language
        // (CommonMark 0.30 §4.5); the unclosed fence runs to the end.
        {"two words of info", "``` a b", {"code_block ''@0-7 language=a"}},
        {"a directive's info, closed",
         "```{note} 2.3\nx\n```",
         {"code_block 'x'@0-19 language={note}"}},
        {"backticks with text are body",
         "```\n``` x\n  ```\nz",
         {"code_block '``` x'@0-15 language=None", "paragraph 'z'@16-17"}},
        {"body kept raw", "```\n# h\n\n- i\n```", {"code_block '# h\n\n- i'@0-16 language=None"}},
        {"CR LF body", "```\r\na\r\n```\r\n", {"code_block 'a'@0-12 language=None"}},
        // An indented fence's lines lose up to as much indentation, as
        // pandoc writes the code of a list item under it.
        {"an indented fence's lines lose its indentation",
         "  ```\n  a\n    b\nc\n  ```",
         {"code_block 'a\n  b\nc'@0-23 language=None"}},
        {"code under a list item",
         "-   a\n\n    ``` screen\n    x = 1\n    ```",
         {"list@0-39 unordered {list_item 'a'@4-5 {code_block 'x = 1'@7-39 language=screen}}"}},
        // A fence on the marker's line opens the item's code (CommonMark
        // 0.30 §5.2); its lines lose the item's content column, and a line
        // standing less far in ends the item and its code.
        {"a fence opening an item",
         "-   ``` screen\n    apt update\n    ```\n\n# H",
         {"list@0-37 unordered {list_item ''@4-4 {code_block 'apt update'@0-37 language=screen}}",
          "heading 'H'@41-42 level=1"}},
        {"a line out of the item ends its code",
         "- ```\n  a\nb",
         {"list@0-9 unordered {list_item ''@2-2 {code_block 'a'@0-9 language=None}}",
          "paragraph 'b'@10-11"}},
        {"a fence opening a nested item",
         "- a\n  - ```sh\n    x\n    ```\n",
         {"list@0-27 unordered {list_item 'a'@2-3 {list@4-27 unordered {list_item ''@8-8 "
          "{code_block 'x'@4-27 language=sh}}}}"}},
        {"a tilde fence opening an ordered item",
         "1. ~~~\n   x\n   ~~~",
         {"list@0-18 ordered {list_item ''@3-3 {code_block 'x'@0-18 language=None}}"}},
        // pandoc's Markdown puts a caption of code in the fence's attribute
        // list; CommonMark allows no backtick there, pandoc reads a fence.
        {"a caption of code in a fence's attribute list",
         "``` {.python caption=\"``a.py``\"}\nx = 1\n```\n\n# H",
         {"code_block 'x = 1'@0-42 language={.python", "heading 'H'@46-47 level=1"}},
        // Inline code on a line of its own opens no fence, so the rest of
        // the document is still read; the code travels as a code island.
        {"inline code is no fence",
         "```python```\n\n# H\n\ntext",
         {"paragraph '$\x1D"
          "code\x1D"
          "python$'@0-12",
          "heading 'H'@16-17 level=1", "paragraph 'text'@19-23"}},
        {"backtick inside the token", "```a`b\nx", {"paragraph '```a`b x'@0-8"}},
        {"inline code does not interrupt a paragraph",
         "text\n```x```",
         {"paragraph 'text $\x1D"
          "code\x1D"
          "x$'@0-12"}},
        {"six backticks still open a fence",
         "``````\nx\n```",
         {"code_block 'x\n```'@0-12 language=None"}},
    });
}

TEST(MarkdownReaderTest, DisplayFormulas) {
    run_cases({
        {"multi-line", "$$\nx+1\n\ny$$\n$$", {"math_block 'x+1\n\ny$$'@0-14 source=latex"}},
        {"one line", "$$ a^2 $$", {"math_block 'a^2'@0-9 source=latex"}},
        {"empty one line", "$$ $$", {"math_block ''@0-5 source=latex"}},
        {"mathml",
         "$$<math><mi>x</mi></math>$$",
         {"math_block '<math><mi>x</mi></math>'@0-27 source=mathml"}},
        {"capitals are latex", "$$ <MATH/> $$", {"math_block '<MATH/>'@0-13 source=latex"}},
        {"opening text", "$$ a\n# prose\n$$", {"math_block 'a\n# prose'@0-15 source=latex"}},
        {"four dollars", "$$$$", {"paragraph '$$$$'@0-4"}},
        {"unclosed", "$$ x\ny", {"paragraph '$$ x y'@0-6"}},
        {"CR LF", "$$\r\nx\r\n$$\r\n", {"math_block 'x'@0-10 source=latex"}},
        // pandoc's GitHub Markdown escapes the TeX: the formula is the TeX.
        {"escaped as GitHub Markdown",
         "$$\\\\frac{a}{b}\\_1$$",
         {"math_block '\\frac{a}{b}_1'@0-19 source=latex"}},
    });
}

// A formula in running text as pandoc's GitHub Markdown writes it reads as
// the TeX it stands for, as pandoc's own Markdown writes that TeX.
TEST(MarkdownReaderTest, FormulasEscapedAsGitHubMarkdownReadAsTheirTex) {
    const auto blocks = [](const std::string& text) {
        auto described = read(text);
        for (auto& block : described) block = block.substr(0, block.find('@'));
        return described;
    };
    EXPECT_EQ(blocks("微分 $\\\\frac{a}{b}$ 和 $\\\\sum\\_{i=1}^{n} i$。"),
              blocks("微分 $\\frac{a}{b}$ 和 $\\sum_{i=1}^{n} i$。"));
    EXPECT_EQ(read("$\\\\alpha$"), (Blocks{"paragraph '$\\alpha$'@0-9"}));
    // TeX as written is left as it stands.
    EXPECT_EQ(read("$a \\\\ b$"), (Blocks{"paragraph '$a \\\\ b$'@0-8"}));
}

TEST(MarkdownReaderTest, UnclosedFormulaWarnsWithItsLine) {
    kelvara::core::WarningCollector warnings;
    const auto document = parse_markdown("a\n\n$$ x\ny", "zh", "p", &warnings);
    ASSERT_EQ(warnings.size(), 1U);
    const auto& warning = warnings.warnings()[0];
    EXPECT_EQ(warning.code, "MARKDOWN_UNCLOSED_MATH_FENCE");
    EXPECT_EQ(warning.message,
              "unclosed $$ math fence starting at line 3; treated as a paragraph (the literal $$ "
              "stays in the text)");
    EXPECT_EQ(warning.source, std::optional<std::string>("input.markdown"));
    EXPECT_EQ(describe_blocks(document), (Blocks{"paragraph 'a'@0-1", "paragraph '$$ x y'@3-9"}));

    kelvara::core::WarningCollector strict(kelvara::core::RunMode::strict);
    EXPECT_THROW((void)parse_markdown("$$ x", "zh", "p", &strict), kelvara::core::StrictModeError);
}

TEST(MarkdownReaderTest, UnclosedCodeFenceIsReported) {
    kelvara::core::WarningCollector warnings;
    const auto document = parse_markdown("text\n\n```graphic\n<svg/>\n", "zh", "p", &warnings);
    EXPECT_EQ(describe_blocks(document),
              (Blocks{"paragraph 'text'@0-4", "graphic '<svg/>\n'@6-24 source=svg"}));
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.warnings()[0].code, "MARKDOWN_UNCLOSED_FENCE");
    EXPECT_NE(warnings.warnings()[0].message.find("line 3"), std::string::npos);
    kelvara::core::WarningCollector closed;
    (void)parse_markdown("```\nx\n```", "zh", "p", &closed);
    EXPECT_TRUE(closed.empty());
}

TEST(MarkdownReaderTest, ImagePlaceholders) {
    run_cases({
        {"alt and target",
         "  ![ a cat ]( media/c.png ) ",
         {"image_alt 'a cat'@0-28 target=media/c.png"}},
        {"empty target", "![x]( )", {"image_alt 'x'@0-7 target=None"}},
        // An image inside running text is read as its alt text; the span
        // still covers the source of the line.
        {"text before", "see ![x](y)", {"paragraph 'see x'@0-11"}},
        {"text after", "![x](y) z", {"paragraph 'x z'@0-9"}},
        // Text after the image stays prose even when it ends in ')': read as
        // the target, it would never reach the braille.
        {"text after with parenthesis", "![x](y) (z)", {"paragraph 'x (z)'@0-11"}},
        {"two images on a line",
         "![\xE7\x8C\xAB](a.png) \xE5\x92\x8C ![\xE7\x8B\x97](b.png)",
         {"paragraph '\xE7\x8C\xAB \xE5\x92\x8C \xE7\x8B\x97'@0-25"}},
        {"two images, blank between",
         "![a](x)\n\n![b](y)",
         {"image_alt 'a'@0-7 target=x", "image_alt 'b'@9-16 target=y"}},
        {"parentheses inside the target",
         "![x](a (1).png)",
         {"image_alt 'x'@0-15 target=a (1).png"}},
        {"images on consecutive lines",
         "![a](x)\n![b](y)",
         {"image_alt 'a'@0-7 target=x", "image_alt 'b'@8-15 target=y"}},
    });
}

// A heading that holds an image alone warns as an image paragraph does,
// naming the image, with the alt text as the surface and the heading's span.
TEST(MarkdownReaderTest, AHeadingHoldingAnImageWarnsItIsNotConverted) {
    struct WarnCase {
        std::string name;
        std::string source;
        std::vector<std::string> expected;  // "message|surface|start-end"
    };
    const std::vector<WarnCase> cases = {
        {"number signs",
         "# ![Logo](logo.png)",
         {"image not converted to a tactile graphic: logo.png|Logo|2-19"}},
        {"an underline",
         "![Banner](b.svg)\n===",
         {"image not converted to a tactile graphic: b.svg|Banner|0-16"}},
        {"attributes after the image",
         "## ![Logo](l.png) {#top}",
         {"image not converted to a tactile graphic: l.png|Logo|3-17"}},
        {"no alt text",
         "# ![](l.png)",
         {"image not converted to a tactile graphic: l.png|l.png|2-12"}},
        {"a picture in its own address",
         "# ![Icon](data:image/png;base64,AAAA)",
         {"image not converted to a tactile graphic: data:image/png;base64,...|Icon|2-37"}},
        {"in a list item",
         "- x\n\n  # ![Logo](l.png)",
         {"image not converted to a tactile graphic: l.png|Logo|9-23"}},
        {"a linked image",
         "# [![Logo](logo.png)](https://example.org/)",
         {"image not converted to a tactile graphic: logo.png|Logo|2-43"}},
        {"a linked image under an underline",
         "[![Banner](b.svg)](https://example.org/)\n---",
         {"image not converted to a tactile graphic: b.svg|Banner|0-40"}},
        {"an image linked by a label",
         "# [![Logo](l.png)][site]\n\n[site]: https://example.org/",
         {"image not converted to a tactile graphic: l.png|Logo|2-24"}},
        {"two linked images", "# [![A](a.svg)](x) [![B](b.svg)](y)", {}},
        {"a link of text", "# [Kelvara](https://example.org/)", {}},
        {"text beside the image", "# ![Logo](l.png) Kelvara", {}},
        {"a heading of text", "# Kelvara\n\nText\n===", {}},
        {"an image paragraph warns when translated, not when read", "![Logo](l.png)", {}},
    };
    for (const auto& c : cases) {
        kelvara::core::WarningCollector warnings;
        (void)parse_markdown(c.source, "zh", "p", &warnings);
        std::vector<std::string> got;
        for (const auto& w : warnings.warnings()) {
            EXPECT_EQ(w.code, "IMAGE_NOT_CONVERTED") << c.name;
            EXPECT_EQ(w.source, std::optional<std::string>("input.markdown")) << c.name;
            std::string line = w.message + "|" + w.surface.value_or("") + "|";
            if (w.span)
                line += std::to_string(w.span->start()) + "-" + std::to_string(w.span->end());
            got.push_back(line);
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Pandoc's divs group blocks: their fence lines give nothing, the blocks
// inside are read as they stand, and a fence ends the paragraph above it.
TEST(MarkdownReaderTest, DivFencesGiveNoBlock) {
    run_cases({
        {"a div around a paragraph", "::: note\na\n:::", {"paragraph 'a'@9-10"}},
        {"attributes and nesting",
         "::: {#top .page}\n::: titlepage\n# T {#t .title}\n:::\n:::",
         {"heading 'T'@33-34 level=1"}},
        {"a fence ends the paragraph", "a\n:::\nb", {"paragraph 'a'@0-1", "paragraph 'b'@6-7"}},
        {"a fence ends the item", "- a\n:::", {"list@0-3 unordered {list_item 'a'@2-3}"}},
        {"two colons are text", ":: a", {"paragraph ':: a'@0-4"}},
        // No paragraph stands above the div's first line, so a line four
        // columns in right under the fence is code, as pandoc writes a
        // listing: its lines are not joined, and "# y" is no heading.
        {"indented code right under a fence",
         "::: content\n    x = 1;\n    # y\n:::",
         {"code_block 'x = 1;\n# y'@12-30 language=None"}},
        {"in an item, four columns past its content",
         "- a\n\n  ::: x\n      b\n  :::",
         {"list@0-20 unordered {list_item 'a'@2-3 {code_block 'b'@13-20 language=None}}"}},
        {"a class with a plus sign, as pandoc keeps an HTML class",
         "::: {.highlight-c++}\n    x\n:::",
         {"code_block 'x'@21-26 language=None"}},
        {"less indented, the div's paragraph", "::: x\n  a\n:::", {"paragraph 'a'@8-9"}},
        // MyST's directive fence, the name braced right after the colons.
        {"a braced class",
         "a\n\n:::{warning}\nb\nc\n:::",
         {"paragraph 'a'@0-1", "paragraph 'b c'@16-19"}},
    });
}

// pandoc's definition lists: the term is a paragraph, each definition a
// paragraph of its own without its marker, the paragraphs indented under it
// going on with its text (never indented code).
TEST(MarkdownReaderTest, DefinitionsAreParagraphs) {
    run_cases({
        {"tight", "a\n:   b", {"paragraph 'a'@0-1", "paragraph 'b'@2-7"}},
        {"loose, two definitions",
         "a\n\n: b\n  c\n:   d",
         {"paragraph 'a'@0-1", "paragraph 'b c'@3-10", "paragraph 'd'@11-16"}},
        {"a tilde starts prose", "价格\n~ 10 元", {"paragraph '价格 ~ 10 元'@0-9"}},
        {"further paragraphs and a div inside",
         "a\n\n:   b\n\n    c\n    ::: x\n    d\n    :::\n\ne",
         {"paragraph 'a'@0-1", "paragraph 'b c d'@3-39", "paragraph 'e'@41-42"}},
        {"indented two blanks", "  : b", {"paragraph 'b'@0-5"}},
        // An empty marker is an empty definition; a line below it going on
        // lazily is the definition's text, as pandoc reads both.
        {"an empty definition gives no block",
         "a\n\n:   \n\nb\n:   \nc",
         {"paragraph 'a'@0-1", "paragraph 'b'@9-10", "paragraph 'c'@11-17"}},
        {"no blank after the marker is prose", ":b\n~~x~~", {"paragraph ':b x'@0-8"}},
        {"three blanks before it is prose", "a\n   : b", {"paragraph 'a : b'@0-8"}},
    });
}

// Pandoc's lettered and roman-numbered items (fancy_lists) are paragraphs
// here, their markers kept as text with one blank after them (the writer
// pads them to four columns); the blocks indented to the item's text
// after a blank line are its body, as an item's are, never code. A marker
// padded less than pandoc pads one (an initial, a clause) leaves code so.
TEST(MarkdownReaderTest, LetteredItemsHoldBlocks) {
    run_cases({
        {"a lettered item's list and paragraph, then the next item",
         "A.  a\n    b\n\n    - c\n    - d\n\n    e\n\nB.  f",
         {"paragraph 'A. a b'@0-11",
          "list@13-28 unordered {list_item 'c'@19-20; list_item 'd'@27-28}", "paragraph 'e'@34-35",
          "paragraph 'B. f'@37-42"}},
        {"a roman numeral in parentheses, five columns",
         "(iv) x\n\n     y",
         {"paragraph '(iv) x'@0-6", "paragraph 'y'@13-14"}},
        // Right after a list the item's paragraph is no block of that list.
        {"after a list, outside its items",
         "- a\n\nB.  b\n\n    c",
         {"list@0-3 unordered {list_item 'a'@2-3}", "paragraph 'B. b'@5-10",
          "paragraph 'c'@16-17"}},
        {"an initial stays a paragraph over code",
         "A. Morris\n\n    code",
         {"paragraph 'A. Morris'@0-9", "code_block 'code'@11-19 language=None"}},
        {"a clause stays a paragraph over code",
         "a) b\n\n    c",
         {"paragraph 'a) b'@0-4", "code_block 'c'@6-11 language=None"}},
    });
}

// A definition's body holds blocks as pandoc's definition lists have them:
// a list or code indented four columns under it is that block, not text of
// the definition's paragraph; the paragraphs beside it stay joined in one.
// A block's span ends where the next line's content begins, as a quote's
// inner blocks' do (the list in the div below runs to the fence's marks).
TEST(MarkdownReaderTest, DefinitionsHoldBlocks) {
    run_cases({
        {"a list between two paragraphs",
         "a\n\n:   b\n\n    - x\n    - y\n\n    c",
         {"paragraph 'a'@0-1", "paragraph 'b'@7-8",
          "list@14-25 unordered {list_item 'x'@16-17; list_item 'y'@24-25}",
          "paragraph 'c'@31-32"}},
        {"a list in a div, then the next term",
         "a\n:   b\n\n    ::: l\n    1. x\n    :::\n\nc\n:   d",
         {"paragraph 'a'@0-1", "paragraph 'b'@6-7", "list@23-31 ordered {list_item 'x'@26-27}",
          "paragraph 'c'@37-38", "paragraph 'd'@39-44"}},
        {"fenced code",
         "t\n\n:   b\n\n    ```\n    x\n    ```",
         {"paragraph 't'@0-1", "paragraph 'b'@7-8", "code_block 'x'@14-31 language=None"}},
        {"a definition list in the body keeps its term and definition apart",
         "a\n:   b\n\n    c\n\n    :   d\n\ne",
         {"paragraph 'a'@0-1", "paragraph 'b'@6-7", "paragraph 'c'@13-14", "paragraph 'd'@20-25",
          "paragraph 'e'@27-28"}},
        {"a paragraph of the body after a nested definition is the body's own",
         "a\n:   b\n\n    c\n\n    :   d\n\n    e\n\nf",
         {"paragraph 'a'@0-1", "paragraph 'b'@6-7", "paragraph 'c'@13-14", "paragraph 'd'@20-25",
          "paragraph 'e'@31-32", "paragraph 'f'@34-35"}},
        // A first line that shows nothing (an alignment alone) leaves the
        // blocks under it, which come before the text below.
        {"blocks under a first line that shows nothing",
         "a\n\n:   {align=center}\n\n    - x\n\nb",
         {"paragraph 'a'@0-1", "list@27-30 unordered {list_item 'x'@29-30}",
          "paragraph 'b'@32-33"}},
        {"a nested definition under a first line that shows nothing",
         "a\n\n:   {align=center}\n\n    :   n\n\nb",
         {"paragraph 'a'@0-1", "paragraph 'n'@27-32", "paragraph 'b'@34-35"}},
        {"a line of the list's item going on lazily",
         "t\n:   b\n\n    - x\ny",
         {"paragraph 't'@0-1", "paragraph 'b'@6-7",
          "list@13-18 unordered {list_item 'x y'@15-18}"}},
    });
}

// pandoc's simple and multiline tables between lines of dashes: columns
// where the dashes stand, a header above a line of dashes inside, rows one
// a line or, with a header or blank lines, one a run of lines.
TEST(MarkdownReaderTest, DashedTables) {
    run_cases({
        {"without a header, a row a line",
         "  --- ---\n  a   b\n  c   d\n  --- ---",
         {"table@0-35 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell 'c'; "
          "table_cell 'd'}}"}},
        {"multiline with a header, a cell's lines joined",
         "  -------\n  H\n  -------\n  x\\\n  y\n\n  z\n\n  -------\n\nafter",
         {"table@0-48 {table_row {table_cell 'H'}; table_row {table_cell 'x y'}; table_row "
          "{table_cell 'z'}}",
          "paragraph 'after'@50-55"}},
        {"a div's fence ends it",
         "  ----\n  a\n  ----\n:::",
         {"table@0-17 {table_row {table_cell 'a'}}"}},
        {"three dashes alone open no table: a rule, then an underlined heading",
         "x\n\n---\na\n---",
         {"paragraph 'x'@0-1", "heading 'a'@7-8 level=2"}},
        {"a rule before a blank line is no block", "---\n\na", {"paragraph 'a'@5-6"}},
        {"a rule before a fence is no table",
         "-----\n:::\na\n-----",
         {"heading 'a'@10-11 level=2"}},
        {"no closing line", "  ----\n  a", {"paragraph 'a'@9-10"}},
        {"one line between runs of dashes in the first column: a rule, then a heading",
         "May 2019\n\n---------------\npolkit 0.115\n--------------\n\nText.",
         {"paragraph 'May 2019'@0-8", "heading 'polkit 0.115'@26-38 level=2",
          "paragraph 'Text.'@55-60"}},
        {"one line between runs of dashes, the first one indented: a one-cell table",
         " -----\na\n-----\n\nb",
         {"table@0-14 {table_row {table_cell 'a'}}", "paragraph 'b'@16-17"}},
        {"two lines each under a run of dashes in the first column: a rule, then headings",
         "-----\nTitle\n-----\n(C) 2018\n-----\n\nText.",
         {"heading 'Title'@6-11 level=2", "heading '(C) 2018'@18-26 level=2",
          "paragraph 'Text.'@34-39"}},
        {"two lines between runs of dashes in the first column: a table",
         "-----\na\nb\n-----",
         {"table@0-15 {table_row {table_cell 'a'}; table_row {table_cell 'b'}}"}},
    });
}

// pandoc's grid tables: rows between border lines, a cell's lines joined,
// the fences of a div inside a cell (an admonition's title) giving nothing;
// lines that do not keep to the border's columns are no table.
TEST(MarkdownReaderTest, GridTables) {
    run_cases({
        {"a header, a cell of two lines",
         "+---+---+\n| a | b |\n+===+===+\n| c | d |\n| e |   |\n+---+---+\n\nafter",
         {"table@0-59 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell 'c e'; "
          "table_cell 'd'}}",
          "paragraph 'after'@61-66"}},
        {"an admonition's title in a div",
         "+-----------+\n| ::: title |\n| Note      |\n| :::       |\n+-----------+",
         {"table@0-69 {table_row {table_cell 'Note'}}"}},
        {"in an item",
         "- x\n\n  +---+\n  | a |\n  +---+",
         {"list@0-28 unordered {list_item 'x'@2-3 {table@5-28 {table_row {table_cell 'a'}}}}"}},
        // Read as prose, three hyphens are the em dash.
        {"a bar off its column is no table",
         "+---+\n| ab |\n+---+",
         {"paragraph '+—+ | ab | +—+'@0-18"}},
        {"no closing border is no table", "+---+\n| a |", {"paragraph '+—+ | a |'@0-11"}},
        // pandoc's writer wraps a link's address at the cell's width: its
        // pieces make the one address again, and the link reads as its text.
        {"a link whose address is wrapped over the cell's lines",
         "+------------+\n| [Alpine    |\n| repository |\n| ](https:   |\n| //pkgs.alp |\n"
         "| ine.org/a) |\n+------------+",
         {"table@0-104 {table_row {table_cell 'Alpine repository'}}"}},
        // A blank ends an address: a title after it is set off by one; an
        // address that reaches a line's end goes on with the next line.
        {"a title, then a second link's address wrapped",
         "+-----------+\n| [a](x     |\n| \"title\")  |\n| and [b](y |\n| z)        |\n"
         "+-----------+",
         {"table@0-83 {table_row {table_cell 'a and b'}}"}},
        // pandoc's writer cuts a run too wide for the cell, every piece but
        // the first filling the cell: inside code or an attribute's braces
        // the pieces are one word again; a blank in the code so far, a line
        // short of the cell's edge, or a code fence keeps the blank.
        {"code and a span's attribute cut at the cell's width",
         "+----------+\n| 代替\"`/  |\n| dev/sda` |\n| [a]{.quo |\n| te}之类  |\n+----------+",
         {"table@0-73 {table_row {table_cell '代替\"$\x1D"
          "code\x1D/dev/sda$ a之类'}}"}},
        {"a blank in the code before the cut",
         "+----------+\n| `ps aux  |\n| \\| grep` |\n+----------+",
         {"table@0-51 {table_row {table_cell '$\x1D"
          "code\x1Dps aux \\| grep$'}}"}},
        {"a line short of the cell's edge",
         "+----------+\n| `/etc/fs |\n| tab`     |\n+----------+",
         {"table@0-51 {table_row {table_cell '$\x1D"
          "code\x1D/etc/fs tab$'}}"}},
        // Between code fences a line that fills the cell goes on from the
        // code line before it; one short of the edge, or the first after
        // the fence, stands as written.
        {"a line of code cut at the cell's width",
         "+----------+\n| ```      |\n| # c      |\n| at /x/ab |\n| ```      |\n+----------+",
         {"table@0-77 {table_row {table_cell '$\x1D"
          "code\x1D# cat /x/ab$'}}"}},
        {"lines of code short of the cell's edge, a full one first",
         "+----------+\n| ```      |\n| ab cd ef |\n| x y      |\n| z /a/b   |\n| ```      |\n"
         "+----------+",
         {"table@0-90 {table_row {table_cell '$\x1D"
          "code\x1D"
          "ab cd ef x y z /a/b$'}}"}},
    });
}

// pandoc's simple table: a header line, the dashes below it giving the
// columns (two at least: one run under a line is a heading's underline),
// then a row a line up to a blank line, another block or a closing line of
// dashes.
TEST(MarkdownReaderTest, SimpleTablesWithAHeader) {
    run_cases({
        {"a row a line up to the blank line",
         "  A   B\n  --- ---\n  a   b\n  c   d\n\nafter",
         {"table@0-33 {table_row {table_cell 'A'; table_cell 'B'}; table_row {table_cell 'a'; "
          "table_cell 'b'}; table_row {table_cell 'c'; table_cell 'd'}}",
          "paragraph 'after'@35-40"}},
        {"a right-aligned header indented as code would be, a closing line of dashes",
         "     右  左\n  ---- ----\n    12  x\n  ---- ----\n\nz",
         {"table@0-43 {table_row {table_cell '右'; table_cell '左'}; table_row {table_cell '12'; "
          "table_cell 'x'}}",
          "paragraph 'z'@45-46"}},
        {"a div's fence ends it",
         "  a   b\n  --- ---\n  1   2\n:::\nz",
         {"table@0-25 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell '1'; "
          "table_cell '2'}}",
          "paragraph 'z'@30-31"}},
        {"one run of dashes under a line is no table but its heading's underline",
         "Title\n-----",
         {"heading 'Title'@0-5 level=2"}},
    });
}

// A quote's content is blocks (CommonMark 0.30 §5.1): read with the marks
// taken off, a list, code, a heading, a quote or a definition list in it is
// held by the quote; a quote of paragraphs alone stays one quote of text per
// paragraph.
TEST(MarkdownReaderTest, AQuoteHoldsItsBlocks) {
    run_cases({
        {"a list",
         "> - a\n> - b",
         {"quote@0-11 {list@2-11 unordered {list_item 'a'@4-5; list_item 'b'@10-11}}"}},
        {"fenced code",
         "> ```js\n> x = 1\n> ```",
         {"quote@0-21 {code_block 'x = 1'@2-21 language=js}"}},
        {"indented code", ">     code", {"quote@0-10 {code_block 'code'@2-10 language=None}"}},
        {"a paragraph, then a list",
         "> 说明：\n>\n> - 甲\n> - 乙",
         {"quote@0-19 {paragraph '说明：'@2-5; list@10-19 unordered {list_item '甲'@12-13; "
          "list_item '乙'@18-19}}"}},
        {"an ordered list",
         "> 1. 甲\n> 2. 乙",
         {"quote@0-13 {list@2-13 ordered {list_item '甲'@5-6; list_item '乙'@12-13}}"}},
        // No lazy lines: a line without its mark ends the quote.
        {"a line without a mark",
         "> - a\nb",
         {"quote@0-5 {list@2-5 unordered {list_item 'a'@4-5}}", "paragraph 'b'@6-7"}},
        {"paragraphs alone", "> a\n>\n> b\n> c", {"quote 'a'@0-5", "quote 'b\nc'@6-13"}},
        // pandoc's definition lists inside a quote, as it writes a man page's
        // indented tags: the markers are no text of the quote.
        {"a definition list",
         "> -k\n>\n> :   use of lesskey files\n>\n> -t\n>\n> :   use of tags files",
         {"quote@0-66 {paragraph '-k'@2-4; paragraph 'use of lesskey files'@9-34; paragraph "
          "'-t'@38-40; paragraph 'use of tags files'@45-66}"}},
    });
}

// A list's reading reads the blocks after an item twice; quotes nested in
// quotes after items are each read once all the same, so a staircase of
// them reads in a moment, every quote holding its item and the next quote.
TEST(MarkdownReaderTest, QuotesAfterItemsNestedDeepAreReadOnce) {
    constexpr std::size_t steps = 30;
    std::string text;
    for (std::size_t k = 0; k < steps; ++k) {
        for (std::size_t m = 0; m < k; ++m) text += "> ";
        text += "- 层\n";
    }
    const auto doc = parse_markdown(text, "zh-CN", "cn_current");
    ASSERT_EQ(doc.blocks.size(), 2u);
    std::size_t depth = 0;
    const kelvara::ir::Block* quote = doc.blocks[1].get();
    while (quote != nullptr && quote->kind() == kelvara::ir::BlockKind::quote) {
        ++depth;
        ASSERT_FALSE(quote->blocks.empty());
        EXPECT_EQ(quote->blocks[0]->kind(), kelvara::ir::BlockKind::list) << depth;
        quote = quote->blocks.size() > 1 ? quote->blocks[1].get() : nullptr;
    }
    EXPECT_EQ(depth, steps - 1);
}

// A quote line of raw HTML tags alone where the quote's paragraph would
// start is markup, as such a line outside a quote is (CommonMark 0.30 §4.6,
// §5.1): a quote of tags alone gives no block, and the text after the tags
// is the quote's. An autolink is no tag: its quote stays.
TEST(MarkdownReaderTest, RawHtmlLinesInAQuoteAreNoText) {
    run_cases({
        {"tags alone", "> <div>\n>\n> </div>", {}},
        {"a converter's div around the text", "> <div>\n>\n> 引\n>\n> </div>", {"quote '引'@0-15"}},
        {"a centred paragraph", "> <p align=\"center\">\n> 引", {"quote '引'@0-24"}},
        // The address travels as a code island, as an autolink's does.
        {"an autolink",
         "> <http://a.b/>",
         {"quote '$\x1D"
          "code\x1D"
          "http://a.b/$'@0-15"}},
    });
}

TEST(MarkdownReaderTest, QuotesAndLists) {
    run_cases({
        // A quote line without text parts the quote's paragraphs: each is a
        // quote of its own.
        {"quote", "> a\n>\n> b", {"quote 'a'@0-5", "quote 'b'@6-9"}},
        {"lines of one paragraph",
         "> a\n> b\n>\n>\n> c\n>",
         {"quote 'a\nb'@0-11", "quote 'c'@12-17"}},
        {"empty lines first", ">\n> a", {"quote 'a'@0-5"}},
        {"indented quote", "  > x", {"quote 'x'@0-5"}},
        {"two spaces", ">  x", {"quote ' x'@0-4"}},
        {"nested marker",
         "> > x\n> - y",
         {"quote@0-11 {quote 'x'@2-7; list@8-11 unordered {list_item 'y'@10-11}}"}},
        {"quote ends", "> a\nb", {"quote 'a'@0-3", "paragraph 'b'@4-5"}},
        // An underline below a quote's one line of text makes it a heading
        // in the quote (CommonMark 0.30 §4.3, §5.1): the quote holds the
        // heading, without the underline, and the paragraph after it.
        {"underlined in a quote",
         "> T\n> ===\n> b",
         {"quote@0-13 {heading 'T'@2-3 level=1; paragraph 'b'@12-13}"}},
        {"dashes under it", "> T\n> ---", {"quote@0-9 {heading 'T'@2-3 level=2}"}},
        {"a quote line without text after the underline",
         "> T\n> ===\n>\n> b",
         {"quote@0-15 {heading 'T'@2-3 level=1; paragraph 'b'@14-15}"}},
        // The three hyphens are pandoc's em dash, wrapped onto a line.
        {"under two lines the dashes stay text", "> a\n> b\n> ---", {"quote 'a\nb\n\u2014'@0-13"}},
        {"an underline with no text above stays text", "> ===\n> a", {"quote '===\na'@0-9"}},
        {"four columns in it is text", "> a\n>     ===", {"quote 'a\n    ==='@0-13"}},

        {"unordered",
         "- a\n* b\n+ c",
         {"list@0-11 unordered {list_item 'a'@2-3; list_item 'b'@6-7; list_item 'c'@10-11}"}},
        {"ordered", "1. a\n7) b", {"list@0-9 ordered {list_item 'a'@3-4; list_item 'b'@8-9}"}},
        {"kinds switch",
         "- a\n1. b",
         {"list@0-3 unordered {list_item 'a'@2-3}", "list@4-8 ordered {list_item 'b'@7-8}"}},
        // Blank lines between items make a loose list, read as a tight one.
        {"blank inside a loose list",
         "- a\n\n- b",
         {"list@0-8 unordered {list_item 'a'@2-3; list_item 'b'@7-8}"}},
        {"indented marker after a blank line nests",
         "- a\n\n  - b",
         {"list@0-10 unordered {list_item 'a'@2-3 {list@5-10 unordered {list_item 'b'@9-10}}}"}},
        {"blank then the other kind in the first column ends the list",
         "- a\n\n1. b",
         {"list@0-3 unordered {list_item 'a'@2-3}", "list@5-9 ordered {list_item 'b'@8-9}"}},
        {"blank then prose ends the list",
         "- a\n\nb",
         {"list@0-3 unordered {list_item 'a'@2-3}", "paragraph 'b'@5-6"}},
        // A div around a list nested in an item, its fence lines indented
        // under the item as pandoc writes them (and gfm's "<div>" lines):
        // the list goes on through them; in the first column they end it.
        {"a nested list inside an indented div",
         "- a\n\n    ::: inner\n    - b\n\n    - c\n    :::\n\n- d",
         {"list@0-48 unordered {list_item 'a'@2-3 {list@19-35 unordered {list_item 'b'@25-26; "
          "list_item 'c'@34-35}}; list_item 'd'@47-48}"}},
        {"a nested list inside indented HTML div tags",
         "1.  a\n\n    <div class=\"x\">\n\n    -   b\n\n    </div>\n\n2.  c",
         {"list@0-56 ordered {list_item 'a'@4-5 {list@28-37 unordered {list_item 'b'@36-37}}; "
          "list_item 'c'@55-56}"}},
        {"a div's fence in the first column ends the list",
         "::: l\n- a\n:::\n\n- b",
         {"list@6-9 unordered {list_item 'a'@8-9}", "list@15-18 unordered {list_item 'b'@17-18}"}},
        // The lines right below an item go on with its text, as a
        // paragraph's do; after a blank line an indented line ends the list.
        {"indented line without a marker goes on with the item",
         "- a\n  b",
         {"list@0-7 unordered {list_item 'a b'@2-7}"}},
        {"line in the first column goes on with the item",
         "- a\nb\n- c",
         {"list@0-9 unordered {list_item 'a b'@2-5; list_item 'c'@8-9}"}},
        // A block element's tag opening a line ends the item's text, as it
        // ends a paragraph's (CommonMark 0.30 §4.6); an inline one joins it.
        {"a block tag's line under an item's text is a block of the item",
         "- a\n  <div align=\"center\">b</div>\n- c",
         {"list@0-37 unordered {list_item 'a'@2-3 {paragraph 'b'@6-33}; list_item 'c'@36-37}"}},
        {"a block tag's line at the margin ends the list",
         "- a\n<p>b</p>",
         {"list@0-3 unordered {list_item 'a'@2-3}", "paragraph 'b'@4-12"}},
        {"an inline tag's line goes on with the item",
         "- a\n  <span>b</span>",
         {"list@0-20 unordered {list_item 'a b'@2-20}"}},
        {"wrapped link inside an item is one link",
         "1.  see [the\n    guide](g.html) now\n2.  b",
         {"list@0-41 ordered {list_item 'see the guide now'@4-35; list_item 'b'@40-41}"}},
        {"a heading below an item ends the list",
         "- a\n# b",
         {"list@0-3 unordered {list_item 'a'@2-3}", "heading 'b'@6-7 level=1"}},
        {"a fence below an item ends the list",
         "- a\n```\nx\n```",
         {"list@0-3 unordered {list_item 'a'@2-3}", "code_block 'x'@4-13 language=None"}},
        {"blank then prose at the item's column: the item's paragraph",
         "- a\n\n  b",
         {"list@0-8 unordered {list_item 'a'@2-3 {paragraph 'b'@7-8}}"}},
        // The blanks ending an item's line are no part of its text.
        {"trailing spaces", "- item  ", {"list@0-8 unordered {list_item 'item'@2-8}"}},
        {"a trailing blank after code",
         "- 默认 `false` \n- b",
         {"list@0-17 unordered {list_item '默认 $\x1D"
          "code\x1D"
          "false$'@2-13; list_item 'b'@16-17}"}},
        {"marker only", "-   ", {"list@0-4 unordered {list_item ''@4-4}"}},
        {"CR LF", "- a\r\n- b\r\n", {"list@0-9 unordered {list_item 'a'@2-3; list_item 'b'@7-8}"}},
        {"marker and CR", "-\r\n1.\r\nx", {"paragraph '- 1. x'@0-8"}},
        {"no space", "-item\n1.item\n*emphasis*", {"paragraph '-item 1.item emphasis'@0-23"}},
        {"item holding an image", "- ![a](b)", {"list@0-9 unordered {list_item 'a'@2-9}"}},
    });
}

// An item line indented under an item belongs to a list nested in it (this
// used to end the list and turn the line into a paragraph).
// The targets of reference links, as converters write them, give no block;
// a footnote's text and a bracket in prose stay.
TEST(MarkdownReaderTest, ReferenceLinkTargetsGiveNoBlock) {
    run_cases({
        {"definition after the paragraph",
         "见[手册][1]。\n\n[1]: https://a.b \"t\"",
         {"paragraph '见手册。'@0-9"}},
        {"two definitions between blocks",
         "a\n\n[x]: u\n[y]: <v>\n\nb",
         {"paragraph 'a'@0-1", "paragraph 'b'@20-21"}},
        {"a note's definition is the note", "[^1]: 注释", {"footnote '注释'@0-8 ref=1"}},
        {"no address", "[x]:", {"paragraph '[x]:'@0-4"}},
        {"the address on the line below",
         "[a]:\n  /u\n[b]: /v\n\n[a] [b]",
         {"paragraph 'a b'@19-26"}},
        {"no address below", "[x]:\n\ny", {"paragraph '[x]:'@0-4", "paragraph 'y'@6-7"}},
        {"under a paragraph line it is text", "a\n[x]: u", {"paragraph 'a [x]: u'@0-8"}},
    });
}

// A reference definition's title may stand alone on the line below its
// address, a backslash may escape a bracket of its label, and one may open a
// block quote's paragraph or an item (CommonMark 0.30 §4.7, §5.1, §5.2): it
// gives no block, and its label makes links, wherever it stands.
TEST(MarkdownReaderTest, ReferenceDefinitionsOverLinesAndInsideBlocks) {
    run_cases({
        {"a title below the address", "[a]: /u\n\"t\"\n\n见[a]。", {"paragraph '见a。'@13-18"}},
        {"address and title below the label", "[a]:\n/u\n't'\n\n[a]", {"paragraph 'a'@13-16"}},
        {"a definition after a title line",
         "[a]: /u\n(t)\n[b]: /v\n\n[a] [b]",
         {"paragraph 'a b'@21-28"}},
        {"no title: words after the quotes",
         "[a]: /u\n\"t\" more\n\n[a]",
         {"paragraph '\"t\" more'@8-16", "paragraph 'a'@18-21"}},
        {"no second title", "[a]: /u \"x\"\n\"t\"", {"paragraph '\"t\"'@12-15"}},
        {"an escaped bracket in the label", "[a\\]b]: /u\n\n[a\\]b]", {"paragraph 'a]b'@12-18"}},
        {"a bracket in the label", "[a[b]: /u", {"paragraph '[a[b]: /u'@0-9"}},
        {"a quote of a definition", "> [a]: /u\n\n见[a]。", {"paragraph '见a。'@11-16"}},
        {"a quote's title line", "> [a]: /u\n> \"t\"\n\n[a]", {"paragraph 'a'@17-20"}},
        {"a quote's text after its definition", "> [a]: /u\n> 引[a]", {"quote '引a'@0-16"}},
        {"under a quote's text it is text", "> 引\n> [a]: /u", {"quote '引\n[a]: /u'@0-13"}},
        {"an item's definition",
         "- [a]: /u\n  项[a]",
         {"list@0-16 unordered {list_item '项a'@12-16}"}},
        {"at an item's column four in",
         "1.  项\n\n    [a]: /u\n\n[a]",
         {"list@0-5 ordered {list_item '项'@4-5}", "paragraph 'a'@20-23"}},
    });
}

// A pipe table's lines need not begin or end with a pipe (GitHub Markdown's
// tables, pandoc's pipe_tables): a header line and a delimiter row of as
// many cells make one; without the delimiter row, or with another count of
// cells, the lines are prose.
TEST(MarkdownReaderTest, PipeTablesWithoutOuterPipes) {
    run_cases({
        {"no outer pipes",
         "名 | 大小\n--- | :---:\n甲 | 18 KB\n乙 | 2\n\n后",
         {"table@0-34 {table_row {table_cell '名'; table_cell '大小'}; table_row {table_cell "
          "'甲'; table_cell '18 KB'}; table_row {table_cell '乙'; table_cell '2'}}",
          "paragraph '后'@36-37"}},
        {"an outer pipe on one side",
         "| a | b\n|---|---\n| c | d",
         {"table@0-24 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell 'c'; "
          "table_cell 'd'}}"}},
        {"a heading ends the rows",
         "a | b\n-|-\n# h",
         {"table@0-9 {table_row {table_cell 'a'; table_cell 'b'}}", "heading 'h'@12-13 level=1"}},
        {"cells do not match", "a | b | c\n--- | ---", {"paragraph 'a | b | c --- | ---'@0-19"}},
        {"no delimiter row", "a | b\nc | d", {"paragraph 'a | b c | d'@0-11"}},
        {"an escaped pipe", "a \\| b\n--- | ---", {"paragraph 'a | b --- | ---'@0-16"}},
    });
}

// Brackets make a reference link only where the document defines the
// label (CommonMark 0.30 §6.3), before the use or after it, matched without
// case; any other brackets are text, as API headings write optional
// arguments.
TEST(MarkdownReaderTest, ReferenceLinksNeedTheirDefinition) {
    run_cases({
        {"undefined labels in a heading",
         "## ws.send(data[, options][, callback])",
         {"heading 'ws.send(data[, options][, callback])'@3-39 level=2"}},
        {"undefined shortcut, collapsed and full references",
         "[a] [b][] [c][d]",
         {"paragraph '[a] [b][] [c][d]'@0-16"}},
        {"defined before the use", "[手册]: u\n\n见[手册]。", {"paragraph '见手册。'@9-15"}},
        {"defined after the use, in other case", "[Foo][]\n\n[FOO]: u", {"paragraph 'Foo'@0-7"}},
        {"a definition inside a fence defines nothing",
         "```\n[a]: u\n```\n\n[a]",
         {"code_block '[a]: u'@0-14 language=None", "paragraph '[a]'@16-19"}},
        {"table cells",
         "| 项 | 完成 |\n|---|---|\n| [x] | [a][b] |",
         {"table@0-37 {table_row {table_cell '项'; table_cell '完成'}; table_row {table_cell "
          "'[x]'; table_cell '[a][b]'}}"}},
    });
}

// Lines of raw HTML that converters keep around a block (pandoc's
// "<div class=...>" and "</div>", a comment) give no block.
TEST(MarkdownReaderTest, RawHtmlLinesGiveNoBlock) {
    run_cases({
        {"a div around a paragraph",
         "<div class=\"note\">\n\n注意。\n\n</div>",
         {"paragraph '注意。'@20-23"}},
        {"a comment between a list and a paragraph",
         "- a\n\n<!-- -->\n\nb",
         {"list@0-3 unordered {list_item 'a'@2-3}", "paragraph 'b'@15-16"}},
        {"two tags on one line", "  <div id=\"fn1\"> <p>", {}},
        // A comment that opens a block runs over its own lines to the one
        // that ends in "-->" (CommonMark 0.30 §4.6), whatever they hold.
        {"a comment over lines",
         "## a\n<!-- YAML\nadded: v1\n# b\n- c\n-->\n\nd",
         {"heading 'a'@3-4 level=2", "paragraph 'd'@38-39"}},
        {"a comment over lines in an item",
         "- a\n\n  <!-- x\n  y -->\n\n  b",
         {"list@0-26 unordered {list_item 'a'@2-3 {paragraph 'b'@25-26}}"}},
        {"a comment left open to the end", "a\n\n<!-- x\ny", {"paragraph 'a'@0-1"}},
        {"blank lines inside the comment",
         "<!-- x\n\n# y\n\n- z\n-->\n\nw",
         {"paragraph 'w'@22-23"}},
        {"blank lines inside a comment in an item",
         "- a\n\n  <!-- x\n\n  y -->\n\n  b",
         {"list@0-27 unordered {list_item 'a'@2-3 {paragraph 'b'@26-27}}"}},
        {"after a blank line, text after the close goes with the comment",
         "<!-- x\n\ny --> z\n\nw",
         {"paragraph 'w'@17-18"}},
        {"a comment with blank lines left open to the end",
         "a\n\n<!-- x\n\ny\n\nz",
         {"paragraph 'a'@0-1"}},
        {"text after the close keeps the lines a paragraph",
         "<!-- x\ny --> z",
         {"paragraph 'z'@0-14"}},
        // Such a comment interrupts a paragraph.
        {"a comment below a paragraph's line ends it", "a\n<!-- x\ny -->", {"paragraph 'a'@0-1"}},
        {"a comment with a blank line below a paragraph's line",
         "a\n<!-- x\n\ny -->\n\nb",
         {"paragraph 'a'@0-1", "paragraph 'b'@17-18"}},
        {"a tag and text is a paragraph", "<span>a</span> b", {"paragraph 'a b'@0-16"}},
        {"a placeholder line is text", "<file>", {"paragraph '<file>'@0-6"}},
        // A block element's tag opening a line interrupts a paragraph too
        // (CommonMark 0.30 §4.6, the sixth kind); an inline one joins it.
        {"a block tag under a paragraph line ends it", "a\n</div>", {"paragraph 'a'@0-1"}},
        {"a paragraph of a block tag's text under a paragraph line",
         "a\n<p>b</p>",
         {"paragraph 'a'@0-1", "paragraph 'b'@2-10"}},
        {"text between block tags on their lines under a paragraph line",
         "a\n<div align=\"center\">\nb\n</div>",
         {"paragraph 'a'@0-1", "paragraph 'b'@23-24"}},
        {"a capital block tag under a paragraph line ends it", "a\n<P>", {"paragraph 'a'@0-1"}},
        {"an inline tag under a paragraph line joins it",
         "a\n<span>b</span>",
         {"paragraph 'a b'@0-16"}},
        {"a tag whose name only opens a block element's joins it",
         "a\n<divx>b",
         {"paragraph 'a <divx>b'@0-9"}},
        {"a picture alone between tags on their lines",
         "<p>\n  <img alt=\"logo\" src=\"l.png\">\n</p>",
         {"paragraph 'logo'@6-34"}},
        // pandoc's raw HTML block: its tags go, its text stays.
        {"a raw block of a comment", "```{=html}\n<!-- -->\n```\n\nb", {"paragraph 'b'@25-26"}},
        {"a raw block with text",
         "```{=html}\n<b>粗</b>\n<i>体</i>\n```",
         {"paragraph '粗 体'@0-32"}},
        {"another format's raw block stays code",
         "```{=latex}\n\\x\n```",
         {"code_block '\\x'@0-18 language={=latex}"}},
        // An image among the tags is read as its alternative text.
        {"an image's line is a paragraph",
         "<a href=\"p.html\"><img src=\"prev.png\" alt=\"Prev\" /></a>",
         {"paragraph 'Prev'@0-54"}},
        {"an image without text gives nothing", "<img src=\"rule.png\" alt=\"\">", {}},
        // A tag that a converter wraps over two lines is still markup alone.
        {"a tag over two lines gives nothing",
         "<div class=\"a\" dir=\"ltr\"\nyelp-expanded=\"false\">\n\n### b",
         {"heading 'b'@53-54 level=3"}},
        {"a tag over two lines around text keeps the text",
         "<span\nclass=\"x\">a</span>",
         {"paragraph 'a'@0-24"}},
    });
}

// A note's definition "[^label]: text" is the note, as a Word footnote is:
// its label is the note's mark, its text runs on over the lines that follow
// it, and a paragraph indented under it after a blank line is one more line
// of it.
TEST(MarkdownReaderTest, NoteDefinitionsAreNotes) {
    run_cases({
        {"a reference and its definition",
         "正文[^1]。\n\n[^1]: 注释。",
         {"paragraph '正文[1]。'@0-7", "footnote '注释。'@9-18 ref=1"}},
        {"lines that go on with the note",
         "[^a]: one\n    two\nthree",
         {"footnote 'one two three'@0-23 ref=a"}},
        {"a second paragraph indented under it",
         "[^1]: one\n\n    two\n\nafter",
         {"footnote 'one\ntwo'@0-18 ref=1", "paragraph 'after'@20-25"}},
        {"a paragraph not indented ends it",
         "[^1]: one\n\ntwo",
         {"footnote 'one'@0-9 ref=1", "paragraph 'two'@11-14"}},
        {"two definitions",
         "[^1]: a\n[^2]: b",
         {"footnote 'a'@0-7 ref=1", "footnote 'b'@8-15 ref=2"}},
        {"marks inside the note", "[^1]: *a* \\[b\\]", {"footnote 'a [b]'@0-15 ref=1"}},
        {"a block start ends it",
         "[^1]: a\n# H",
         {"footnote 'a'@0-7 ref=1", "heading 'H'@10-11 level=1"}},
        {"indented it is text", " [^1]: a", {"paragraph '[1]: a'@1-8"}},
        {"under a paragraph line it is text", "a\n[^1]: b", {"paragraph 'a [1]: b'@0-9"}},
        {"an empty first line", "[^1]:\n    a", {"footnote 'a'@0-11 ref=1"}},
    });
}

TEST(MarkdownReaderTest, IndentedItemsNestUnderTheItemAbove) {
    run_cases({
        {"one level",
         "- a\n  - b",
         {"list@0-9 unordered {list_item 'a'@2-3 {list@4-9 unordered {list_item 'b'@8-9}}}"}},
        {"down two levels and back",
         "- a\n  - b\n    - c\n  - d\n- e",
         {"list@0-27 unordered {list_item 'a'@2-3 {list@4-23 unordered {list_item 'b'@8-9 "
          "{list@10-17 unordered {list_item 'c'@16-17}}; list_item 'd'@22-23}}; "
          "list_item 'e'@26-27}"}},
        {"back to the outer level of an ordered list",
         "1. a\n   - b\n2. c",
         {"list@0-16 ordered {list_item 'a'@3-4 {list@5-11 unordered {list_item 'b'@10-11}}; "
          "list_item 'c'@15-16}"}},
        {"kind switch inside a nested list starts a sibling list",
         "- a\n  - b\n  1. c",
         {"list@0-16 unordered {list_item 'a'@2-3 {list@4-9 unordered {list_item 'b'@8-9}; "
          "list@10-16 ordered {list_item 'c'@15-16}}}"}},
        {"kind switch at the first column still ends the list",
         "- a\n  - b\n1. c",
         {"list@0-9 unordered {list_item 'a'@2-3 {list@4-9 unordered {list_item 'b'@8-9}}}",
          "list@10-14 ordered {list_item 'c'@13-14}"}},
        {"shallower than the nested list but deeper than its parent continues it",
         "- a\n    - b\n  - c",
         {"list@0-17 unordered {list_item 'a'@2-3 {list@4-17 unordered {list_item 'b'@10-11; "
          "list_item 'c'@16-17}}}"}},
        // An item of the list's own kind nests only from the content column
        // of the item above (CommonMark 0.30 §5.2); one of another kind
        // nests from any deeper indentation.
        {"one column in under a bullet is a sibling",
         "- a\n - b\n- c",
         {"list@0-12 unordered {list_item 'a'@2-3; list_item 'b'@7-8; list_item 'c'@11-12}"}},
        {"a number short of the outer item's content column is the outer list's",
         "1. a\n   1. b\n 2. c",
         {"list@0-18 ordered {list_item 'a'@3-4 {list@5-12 ordered {list_item 'b'@11-12}}; "
          "list_item 'c'@17-18}"}},
        {"a bullet short of a number's content column still nests",
         "1. a\n  - b",
         {"list@0-10 ordered {list_item 'a'@3-4 {list@5-10 unordered {list_item 'b'@9-10}}}"}},
        {"a tab indents",
         "- a\n\t- b",
         {"list@0-8 unordered {list_item 'a'@2-3 {list@4-8 unordered {list_item 'b'@7-8}}}"}},
        {"CR LF",
         "- a\r\n  - b\r\n- c\r\n",
         {"list@0-16 unordered {list_item 'a'@2-3 {list@5-11 unordered {list_item 'b'@9-10}}; "
          "list_item 'c'@14-15}"}},
        {"a loose nested list goes on after a blank line",
         "- a\n  - b\n\n  - c",
         {"list@0-16 unordered {list_item 'a'@2-3 {list@4-16 unordered {list_item 'b'@8-9; "
          "list_item 'c'@15-16}}}"}},
        {"loose nesting in the form converters write, two levels and back",
         "-   a\n\n    -   b\n\n        1.  c\n\n-   d",
         {"list@0-38 unordered {list_item 'a'@4-5 {list@7-31 unordered {list_item 'b'@15-16 "
          "{list@18-31 ordered {list_item 'c'@30-31}}}}; list_item 'd'@37-38}"}},
        {"another bullet after a blank line starts a list of its own",
         "- a\n\n* b",
         {"list@0-3 unordered {list_item 'a'@2-3}", "list@5-8 unordered {list_item 'b'@7-8}"}},
        {"an indented marker under a paragraph opens a list",
         "text\n  - x",
         {"paragraph 'text'@0-4", "list@5-10 unordered {list_item 'x'@9-10}"}},
    });
}

// Outside a list only an ordered item numbered 1 may interrupt a paragraph
// (CommonMark 0.30 §5.2): a wrapped line that opens with another number and
// a full stop or parenthesis (a year, "Dec.\n1997)") goes on with the text.
// After a blank line, or inside a list, such a line is an item as before.
TEST(MarkdownReaderTest, OnlyAnItemNumberedOneInterruptsAParagraph) {
    run_cases({
        {"a year after a wrapped line", "Dec.\n1997) 书", {"paragraph 'Dec. 1997) 书'@0-12"}},
        {"a number and a full stop", "a\n2014. b", {"paragraph 'a 2014. b'@0-9"}},
        {"numbered 1 it interrupts",
         "a\n1. b",
         {"paragraph 'a'@0-1", "list@2-6 ordered {list_item 'b'@5-6}"}},
        {"after a blank line",
         "a\n\n2. b",
         {"paragraph 'a'@0-1", "list@3-7 ordered start=2 {list_item 'b'@6-7}"}},
        {"the next item of a list",
         "1. a\n2. b",
         {"list@0-9 ordered {list_item 'a'@3-4; list_item 'b'@8-9}"}},
        {"the next item after a lazy line",
         "1. a\nb\n2. c",
         {"list@0-11 ordered {list_item 'a b'@3-6; list_item 'c'@10-11}"}},
    });
}

// An ordered list keeps the number of its first item as its start (absent
// for 1); every list, nested ones included, has its own.
TEST(MarkdownReaderTest, OrderedListsKeepTheirFirstNumber) {
    run_cases({
        {"starts at three",
         "3. a\n9. b",
         {"list@0-9 ordered start=3 {list_item 'a'@3-4; list_item 'b'@8-9}"}},
        {"one is the default", "1) a", {"list@0-4 ordered {list_item 'a'@3-4}"}},
        {"zero", "0. a", {"list@0-4 ordered start=0 {list_item 'a'@3-4}"}},
        {"leading zeros", "007. a", {"list@0-6 ordered start=7 {list_item 'a'@5-6}"}},
        {"full-width digits",
         "\xEF\xBC\x91\xEF\xBC\x92. a",
         {"list@0-5 ordered start=12 {list_item 'a'@4-5}"}},
        {"largest integer",
         "9223372036854775807. a",
         {"list@0-22 ordered start=9223372036854775807 {list_item 'a'@21-22}"}},
        {"too large to keep",
         "9223372036854775808. a",
         {"list@0-22 ordered {list_item 'a'@21-22}"}},
        {"kind switch restarts",
         "- a\n4. b",
         {"list@0-3 unordered {list_item 'a'@2-3}",
          "list@4-8 ordered start=4 {list_item 'b'@7-8}"}},
        {"nested list has its own start",
         "2. a\n   5) b\n   6) c",
         {"list@0-20 ordered start=2 {list_item 'a'@3-4 {list@5-20 ordered start=5 "
          "{list_item 'b'@11-12; list_item 'c'@19-20}}}"}},
    });
}

// The code and paragraphs of an item are the item's, and the list goes on
// after them (CommonMark 0.30 §5.2, §5.3): the item holds them below its
// text, and the items after them are the same list's, numbered on.
TEST(MarkdownReaderTest, AnOrderedListNumbersOnPastItsItemsCode) {
    run_cases({
        {"a fence in the item, then the next item",
         "1. a\n\n   ```\n   x\n   ```\n\n1. b",
         {"list@0-30 ordered {list_item 'a'@3-4 {code_block 'x'@6-24 language=None}; "
          "list_item 'b'@29-30}"}},
        {"indented code and a paragraph in the item; later numbers are not read",
         "3. a\n\n       code\n\n   b\n\n7. c",
         {"list@0-29 ordered start=3 {list_item 'a'@3-4 {code_block 'code'@6-17 language=None; "
          "paragraph 'b'@22-23}; list_item 'c'@28-29}"}},
        {"two items before the code",
         "1. a\n2. b\n\n   ```\n   x\n   ```\n\n1. c",
         {"list@0-35 ordered {list_item 'a'@3-4; list_item 'b'@8-9 {code_block 'x'@11-29 "
          "language=None}; list_item 'c'@34-35}"}},
        {"a list nested in the item's blocks, then the outer list",
         "1. a\n\n   b\n\n   - x\n\n   ```\n   y\n   ```\n\n1. c",
         {"list@0-44 ordered {list_item 'a'@3-4 {paragraph 'b'@9-10; list@12-18 unordered "
          "{list_item 'x'@17-18}; code_block 'y'@20-38 language=None}; list_item 'c'@43-44}"}},
        {"a block in the first column ends the list",
         "1. a\n\n   ```\n   x\n   ```\n\nz\n\n1. b",
         {"list@0-24 ordered {list_item 'a'@3-4 {code_block 'x'@6-24 language=None}}",
          "paragraph 'z'@26-27", "list@29-33 ordered {list_item 'b'@32-33}"}},
        {"a rule ends the list",
         "1. a\n\n   x\n\n* * *\n\n1. b",
         {"list@0-10 ordered {list_item 'a'@3-4 {paragraph 'x'@9-10}}",
          "list@19-23 ordered {list_item 'b'@22-23}"}},
        {"another delimiter starts a list of its own",
         "1. a\n\n   ```\n   x\n   ```\n\n1) b",
         {"list@0-24 ordered {list_item 'a'@3-4 {code_block 'x'@6-24 language=None}}",
          "list@26-30 ordered {list_item 'b'@29-30}"}},
        {"no number past the largest",
         "9223372036854775807. a\n\n   x\n\n5. b",
         {"list@0-22 ordered start=9223372036854775807 {list_item 'a'@21-22}",
          "paragraph 'x'@27-28", "list@30-34 ordered start=5 {list_item 'b'@33-34}"}},
    });
}

// A list nested in an item goes on past the blocks of its own last item at
// its own column (CommonMark 0.30 §5.3): its later items are the same
// nested list's, still nested, and the lists around it go on as before. A
// block at the column of an item further out is that item's and ends the
// nested list, so an item after it opens a list of its own in that item.
TEST(MarkdownReaderTest, ANestedListNumbersOnPastItsItemsBlocks) {
    run_cases({
        {"indented code in the nested item, then its list and the outer one",
         "1. a\n1. b\n   1. x\n   1. y\n\n          code\n\n   1. z\n1. c",
         {"list@0-55 ordered {list_item 'a'@3-4; list_item 'b'@8-9 {list@10-50 ordered "
          "{list_item 'x'@16-17; list_item 'y'@24-25 {code_block 'code'@27-41 language=None}; "
          "list_item 'z'@49-50}}; list_item 'c'@54-55}"}},
        {"a paragraph in the nested item",
         "1. a\n   1. x\n\n      more\n\n   1. y",
         {"list@0-33 ordered {list_item 'a'@3-4 {list@5-33 ordered {list_item 'x'@11-12 "
          "{paragraph 'more'@20-24}; list_item 'y'@32-33}}}"}},
        {"three levels: the innermost and then the middle one go on",
         "1. a\n   - x\n     1. p\n     1. q\n\n            code\n\n     1. r\n   - y",
         {"list@0-67 ordered {list_item 'a'@3-4 {list@5-67 unordered {list_item 'x'@10-11 "
          "{list@12-60 ordered {list_item 'p'@20-21; list_item 'q'@30-31 {code_block "
          "'code'@33-49 language=None}; list_item 'r'@59-60}}; list_item 'y'@66-67}}}"}},
        {"code of the outer item ends the nested list",
         "- a\n  1. x\n\n  ```\n  code\n  ```\n\n  1. y",
         {"list@0-38 unordered {list_item 'a'@2-3 {list@4-10 ordered {list_item 'x'@9-10}; "
          "code_block 'code'@12-30 language=None; list@32-38 ordered {list_item 'y'@37-38}}}"}},
        {"another delimiter starts a list of its own",
         "1. a\n   1. x\n\n          code\n\n   1) y",
         {"list@0-37 ordered {list_item 'a'@3-4 {list@5-28 ordered {list_item 'x'@11-12 "
          "{code_block 'code'@14-28 language=None}}; list@30-37 ordered {list_item 'y'@36-37}}}"}},
    });
}

// Steps each with its code, as coding-style and build notes write them.
TEST(MarkdownReaderTest, StepsWithCodeFixtureNumberOn) {
    const std::string source =
        kelvara_test::read_file(kelvara_test::data_dir() / "input" / "steps.md");
    const auto document = parse_markdown(source, "zh-CN", "cn_current");
    std::vector<std::string> shape;
    for (const auto& block : document.blocks) {
        std::string entry(block->tag());
        if (block->kind() == kelvara::ir::BlockKind::list) {
            const auto& list = static_cast<const kelvara::ir::List&>(*block);
            entry += list.ordered ? " ordered" : " unordered";
            if (list.start) entry += " start=" + std::to_string(*list.start);
            entry += " items=" + std::to_string(list.blocks.size());
            for (const auto& item : list.blocks) {
                std::string held;
                for (const auto& child : item->blocks) {
                    held += (held.empty() ? "" : " ") + std::string(child->tag());
                }
                entry += " {" + held + "}";
            }
        }
        shape.push_back(entry);
    }
    // Each step holds its code and its further words.
    EXPECT_EQ(shape,
              (Blocks{"paragraph", "list ordered items=3 {code_block} {code_block paragraph} {}",
                      "list unordered items=2 {code_block} {}"}));
}

TEST(MarkdownReaderTest, NestingStopsAtTheCap) {
    // One line per level, each at the content column of the item above:
    // levels past the cap join the innermost list.
    using kelvara::input::MAX_LIST_NESTING;
    std::string source;
    const std::size_t lines = MAX_LIST_NESTING + 8;
    for (std::size_t k = 0; k < lines; ++k) source += std::string(2 * k, ' ') + "- x\n";
    const auto document = parse_markdown(source, "zh", "p");
    ASSERT_EQ(document.blocks.size(), 1U);
    std::size_t depth = 0;
    const kelvara::ir::Block* list = document.blocks[0].get();
    while (true) {
        ++depth;
        const auto& last = list->blocks.back();
        if (last->blocks.empty()) break;
        list = last->blocks.back().get();
    }
    EXPECT_EQ(depth, MAX_LIST_NESTING);
    EXPECT_EQ(list->blocks.size(), 9U);
    // The tree stays within what the JSON form reloads.
    EXPECT_EQ(kelvara::ir::document_from_dict(to_dict(document)), document);
}

// Pandoc's metadata block at the top gives no text; its title is the
// document's first heading.
TEST(MarkdownReaderTest, MetadataBlockAtTheTopGivesItsTitleAsHeading) {
    run_cases({
        {"plain title",
         "---\ntitle: 你好\n---\n\n再见。",
         {"heading '你好'@11-13 level=1", "paragraph '再见。'@19-22"}},
        {"double quotes and escapes",
         "---\ntitle: \"a \\\"b\\\"\"\n---\nx",
         {"heading 'a \"b\"'@11-20 level=1", "paragraph 'x'@25-26"}},
        {"single quotes, closed by dots",
         "---\ntitle: 'it''s'\n...\nx",
         {"heading 'it's'@11-18 level=1", "paragraph 'x'@23-24"}},
        {"marks in the title are resolved",
         "---\ntitle: '**你好**'\n---",
         {"heading '你好'@11-19 level=1"}},
        {"a comment after the title", "---\ntitle: a # 注\n---", {"heading 'a'@11-12 level=1"}},
        {"a plain title over two lines",
         "---\ntitle: 你好\n  再见\ndate: 1\n---",
         {"heading '你好 再见'@11-13 level=1"}},
        {"title after other keys",
         "---\nauthor: 某\ntitle: 题\n---\n正文",
         {"heading '题'@21-22 level=1", "paragraph '正文'@27-29"}},
        {"no title", "---\nauthor: 某\n---\n正文", {"paragraph '正文'@18-20"}},
        {"keys that only look like it", "---\ntitles: x\nsubtitle: y\n  title: z\n---", {}},
        {"a block scalar is no plain title", "---\ntitle: |\n  a\n---\nx", {"paragraph 'x'@21-22"}},
        {"an unclosed quote", "---\ntitle: \"a\n---\nx", {"paragraph 'x'@18-19"}},
        {"CR LF",
         "---\r\ntitle: a\r\n---\r\nb",
         {"heading 'a'@12-13 level=1", "paragraph 'b'@20-21"}},
        // Anything else is read as any other text: its lines of dashes are rules.
        {"not at the top",
         "x\n\n---\ntitle: a\n---",
         {"paragraph 'x'@0-1", "heading 'title: a'@7-15 level=2"}},
        {"unclosed",
         "---\ntitle: a\n\n正文",
         {"paragraph 'title: a'@4-12", "paragraph '正文'@14-16"}},
        {"a blank line after the opening line",
         "---\n\ntitle: a\n---",
         {"heading 'title: a'@5-13 level=2"}},
        {"two rules", "---\n---\nx", {"paragraph 'x'@8-9"}},
        {"indented opening line", " ---\ntitle: a\n---", {"heading 'title: a'@5-13 level=2"}},
    });
}

TEST(MarkdownReaderTest, IndentedCodeBlocks) {
    run_cases({
        {"at the start", "    x = 1;\n    y++", {"code_block 'x = 1;\ny++'@0-18 language=None"}},
        {"after a blank line",
         "a\n\n    b",
         {"paragraph 'a'@0-1", "code_block 'b'@3-8 language=None"}},
        {"a paragraph goes on over an indented line", "a\n    b", {"paragraph 'a b'@0-7"}},
        {"blank lines inside are kept, those after it are not",
         "    a\n\n    b\n\n\nc",
         {"code_block 'a\n\nb'@0-12 language=None", "paragraph 'c'@15-16"}},
        {"tabs reach the fourth column", "\tx\n  \ty", {"code_block 'x\ny'@0-7 language=None"}},
        {"deeper indentation is kept", "      x", {"code_block '  x'@0-7 language=None"}},
        {"a blank line's whitespace past four columns is kept",
         "    a\n      \n    b",
         {"code_block 'a\n  \nb'@0-18 language=None"}},
        {"block marks are code", "    # h\n    - i", {"code_block '# h\n- i'@0-15 language=None"}},
        {"a fence is code", "    ```\n    x", {"code_block '```\nx'@0-13 language=None"}},
        {"three blanks are not enough", "   x", {"paragraph 'x'@3-4"}},
        {"no blank line after a heading",
         "# h\n    x",
         {"heading 'h'@2-3 level=1", "code_block 'x'@4-9 language=None"}},
        {"a README's commands right under its heading, a comment among them",
         "## Installation\n    # to get the file\n    make\n\nDone.",
         {"heading 'Installation'@3-15 level=2",
          "code_block '# to get the file\nmake'@16-46 language=None", "paragraph 'Done.'@48-53"}},
        // An underlined heading is a block of its own too (CommonMark 0.30
        // §4.3): a README's "Installation" over its dashes, the command
        // right under them.
        {"right under an underlined heading",
         "Installation\n------------\n    gem install thor",
         {"heading 'Installation'@0-12 level=2",
          "code_block 'gem install thor'@26-46 language=None"}},
        {"right under a heading of equals signs after a paragraph",
         "a\n\nTitle\n=====\n    x",
         {"paragraph 'a'@0-1", "heading 'Title'@3-8 level=1",
          "code_block 'x'@15-20 language=None"}},
        {"after a heading and a blank line",
         "# h\n\n    x",
         {"heading 'h'@2-3 level=1", "code_block 'x'@5-10 language=None"}},
        // A rule and a code block's closing fence end their blocks on their
        // own lines (CommonMark 0.30 §4.1, §4.5), as yargs' examples give a
        // session's commands right under "***" or under the script's fence.
        {"right under a rule of asterisks",
         "a\n\n***\n    $ run\n    done",
         {"paragraph 'a'@0-1", "code_block '$ run\ndone'@7-25 language=None"}},
        {"right under a rule of spaced underscores",
         "_ _ _\n    x",
         {"code_block 'x'@6-11 language=None"}},
        {"right under a rule of dashes after a blank line",
         "a\n\n---\n    b",
         {"paragraph 'a'@0-1", "code_block 'b'@7-12 language=None"}},
        {"right under a closing fence",
         "```js\nrun();\n```\n    $ node a.js",
         {"code_block 'run();'@0-16 language=js", "code_block '$ node a.js'@17-32 language=None"}},
        {"right under a closing fence of tildes",
         "~~~~\nx\n~~~~\n    y",
         {"code_block 'x'@0-11 language=None", "code_block 'y'@12-17 language=None"}},
        {"a paragraph under a closing fence goes on over an indented line",
         "```\nx\n```\ny\n    z",
         {"code_block 'x'@0-9 language=None", "paragraph 'y z'@10-17"}},
        {"CR LF", "    a\r\n    b\r\n", {"code_block 'a\nb'@0-13 language=None"}},
        // After a list the indented line goes on with the item.
        {"after a list",
         "- a\n\n    b",
         {"list@0-10 unordered {list_item 'a'@2-3 {paragraph 'b'@9-10}}"}},
        {"after a paragraph after a list",
         "- a\n\nb\n\n    c",
         {"list@0-3 unordered {list_item 'a'@2-3}", "paragraph 'b'@5-6",
          "code_block 'c'@8-13 language=None"}},
        {"after the metadata block and a blank line",
         "---\ntitle: a\n---\n\n    x",
         {"heading 'a'@11-12 level=1", "code_block 'x'@18-23 language=None"}},
    });
}

// In an item, a heading at the item's content column is a block of its one
// line as it is outside every item, so a line four columns past that column
// right under it begins indented code (CommonMark 0.30 §4.4, §5.2): a
// comment among the commands stays code instead of a heading.
TEST(MarkdownReaderTest, IndentedCodeRightUnderAHeadingInAnItem) {
    run_cases({
        {"a step's commands under its heading, then the next item",
         "- a\n\n  ## Build\n      # configure\n      make\n\n- b",
         {"list@0-49 unordered {list_item 'a'@2-3 {heading 'Build'@10-15 level=2; "
          "code_block '# configure\nmake'@16-44 language=None}; list_item 'b'@48-49}"}},
        {"an ordered item's column",
         "1. a\n\n   # Run\n       ./run",
         {"list@0-27 ordered {list_item 'a'@3-4 {heading 'Run'@11-14 level=1; "
          "code_block './run'@15-27 language=None}}"}},
        {"a heading indented past the column: the code stands past the column",
         "- a\n\n   # h\n      x",
         {"list@0-19 unordered {list_item 'a'@2-3 {heading 'h'@10-11 level=1; "
          "code_block 'x'@12-19 language=None}}"}},
        {"in a nested item",
         "- a\n  - b\n\n    ## h\n        x",
         {"list@0-29 unordered {list_item 'a'@2-3 {list@4-29 unordered {list_item 'b'@8-9 "
          "{heading 'h'@18-19 level=2; code_block 'x'@20-29 language=None}}}}"}},
        {"a heading of the outer item ends the nested list",
         "- a\n  - b\n\n  ## h\n      x",
         {"list@0-25 unordered {list_item 'a'@2-3 {list@4-9 unordered {list_item 'b'@8-9}; "
          "heading 'h'@16-17 level=2; code_block 'x'@18-25 language=None}}"}},
        {"short of four columns past the item's column: a paragraph",
         "- a\n\n  # h\n     x",
         {"list@0-17 unordered {list_item 'a'@2-3 {heading 'h'@9-10 level=1; "
          "paragraph 'x'@16-17}}"}},
        {"under the item's paragraph the line goes on with it",
         "- a\n\n  b\n      x",
         {"list@0-16 unordered {list_item 'a'@2-3 {paragraph 'b x'@5-16}}"}},
        {"a heading out of the item: four columns past the first",
         "- a\n\n# h\n    x",
         {"list@0-3 unordered {list_item 'a'@2-3}", "heading 'h'@7-8 level=1",
          "code_block 'x'@9-14 language=None"}},
    });
}

// CommonMark's list items: the lines after an item indented to its content
// column (the column after the marker and its one to four blanks) are its
// blocks, read as paragraphs however many there are; only a line indented
// four columns past that column begins indented code, which loses them all.
// A block indented less than the column stands outside the item.
// CommonMark's thematic breaks: three or more of one of "*", "-", "_" with
// blanks between them, alone on a line. They part blocks and give none.
TEST(MarkdownReaderTest, RulesGiveNoBlock) {
    run_cases({
        {"between blank lines", "a\n\n***\n\nb", {"paragraph 'a'@0-1", "paragraph 'b'@8-9"}},
        {"a rule of stars ends a paragraph",
         "a\n***\nb",
         {"paragraph 'a'@0-1", "paragraph 'b'@6-7"}},
        {"a spaced rule ends a paragraph",
         "a\n* * *\nb",
         {"paragraph 'a'@0-1", "paragraph 'b'@8-9"}},
        {"underscores", "___\nb", {"paragraph 'b'@4-5"}},
        {"a rule between items parts two lists",
         "- x\n* * *\n- y",
         {"list@0-3 unordered {list_item 'x'@2-3}", "list@10-13 unordered {list_item 'y'@12-13}"}},
        {"a rule under an item's text ends the item",
         "- x\n  ***",
         {"list@0-3 unordered {list_item 'x'@2-3}"}},
        {"pandoc's rule of 72 dashes",
         "a\n\n" + std::string(72, '-') + "\n\nb",
         {"paragraph 'a'@0-1", "paragraph 'b'@77-78"}},
        // A line of dashes alone right under text underlines it: the text
        // is a heading (CommonMark's setext heading), below.
        {"an underline", "a\n---", {"heading 'a'@0-1 level=2"}},
    });
}

// CommonMark 0.30 §4.3: a paragraph underlined by a run of "=" or "-"
// standing no more than three columns in is a heading of level 1 or 2; in
// an item the underline stands at the item's content column, and one
// standing less far in is no part of the item (a line of "=" is lazy text,
// dashes a rule). The underline is no part of the heading's text. Equals
// signs underline every line of the paragraph above them, as CommonMark has
// it; dashes only a paragraph of one line, as pandoc's Markdown has it.
TEST(MarkdownReaderTest, UnderlinedParagraphsAreHeadings) {
    run_cases({
        {"equals signs, level 1",
         "Title\n=====\n\nText",
         {"heading 'Title'@0-5 level=1", "paragraph 'Text'@13-17"}},
        // pandoc's Markdown takes a heading's text from one line; its
        // writer leaves an em dash "---" alone on a wrapped paragraph's line.
        {"two lines of text stay a paragraph", "a\nb\n---", {"paragraph 'a b \u2014'@0-7"}},
        {"two lines over equals signs are one heading",
         "Foo\nbar\n===\n\n正文",
         {"heading 'Foo bar'@0-7 level=1", "paragraph '正文'@13-15"}},
        {"Chinese lines of a heading join without a blank",
         "标题\n续行\n==",
         {"heading '标题续行'@0-5 level=1"}},
        {"nor is an item of two lines a heading",
         "- a\n  b\n  ===",
         {"list@0-13 unordered {list_item 'a b ==='@2-13}"}},
        {"three blanks before the underline", "a\n   ==", {"heading 'a'@0-1 level=1"}},
        {"four blanks: the text goes on", "a\n    ==", {"paragraph 'a =='@0-8"}},
        {"signs apart are text", "a\n= =", {"paragraph 'a = ='@0-5"}},
        {"the attribute list names the heading",
         "Intro {#intro}\n-----",
         {"heading 'Intro'@0-5 level=2"}},
        {"after a blank line dashes stay a rule",
         "a\n\n---\nb",
         {"paragraph 'a'@0-1", "paragraph 'b'@7-8"}},
        {"an item's paragraph underlined at its column",
         "- a\n\n  b\n  ---",
         {"list@0-8 unordered {list_item 'a'@2-3 {heading 'b'@7-8 level=2}}"}},
        {"dashes out of the item are a rule",
         "- a\n\n  b\n---\nc",
         {"list@0-8 unordered {list_item 'a'@2-3 {paragraph 'b'@7-8}}", "paragraph 'c'@13-14"}},
        {"equals signs out of the item are lazy text",
         "- a\n\n  b\n==",
         {"list@0-11 unordered {list_item 'a'@2-3 {paragraph 'b =='@5-11}}"}},
        {"an item's text underlined: the list goes on",
         "- a\n  ---\n- b",
         {"list@0-13 unordered {list_item 'a'@2-3; list_item 'b'@12-13}"}},
        {"an item's text underlined with equals signs",
         "- a\n  ===",
         {"list@0-9 unordered {list_item 'a'@2-3}"}},
        {"equals signs in the first column under an item are lazy text",
         "- a\n===",
         {"list@0-7 unordered {list_item 'a ==='@2-7}"}},
        // An image line is a paragraph's line to an underline: the heading
        // holds the image, as "# ![Logo](logo.png)" does.
        {"an image line underlined with equals signs",
         "![Logo](logo.png)\n=====\n\nText",
         {"heading 'Logo'@0-17 level=1", "paragraph 'Text'@25-29"}},
        {"an image line underlined with dashes", "![a](b.png)\n---", {"heading 'a'@0-11 level=2"}},
        {"an image in an item underlined at its column",
         "- a\n\n  ![c](d.png)\n  ---",
         {"list@0-18 unordered {list_item 'a'@2-3 {heading 'c'@7-18 level=2}}"}},
        {"after a blank line the image stays an image",
         "![a](b.png)\n\n---",
         {"image_alt 'a'@0-11 target=b.png"}},
    });
}

// Converters wrap an item's paragraph in a div (pandoc's "::: para", GitHub
// Markdown's "<div class=\"para\">"): the wrapper opening the item shows
// nothing, and the item's text is the paragraph inside it.
TEST(MarkdownReaderTest, AnItemOpeningWithAWrapperReadsTheTextInIt) {
    run_cases({
        {"pandoc's div fences",
         "-   ::: para\n    text one\n    :::\n\n-   ::: para\n    two\n    :::",
         {"list@0-55 unordered {list_item 'text one'@17-25; list_item 'two'@52-55}"}},
        {"GitHub Markdown's div tags",
         "-   <div class=\"para\">\n\n    text\n\n    </div>\n\n-   <div class=\"para\">\n\n    "
         "two\n\n    </div>",
         {"list@0-77 unordered {list_item 'text'@28-32; list_item 'two'@74-77}"}},
        {"an empty anchor before the div",
         "-   []{#i .indexterm}\n\n    ::: para\n    text\n    :::",
         {"list@0-44 unordered {list_item 'text'@40-44}"}},
        {"empty anchors over two lines",
         "-   []{#i\n    .x}\n\n    ::: para\n    text\n    :::",
         {"list@0-40 unordered {list_item 'text'@36-40}"}},
        {"a div around a list of the item",
         "-   ::: itemizedlist\n    -   a\n    :::",
         {"list@0-30 unordered {list_item ''@20-20 {list@21-30 unordered {list_item "
          "'a'@29-30}}}"}},
    });
}

// CommonMark 0.30 §5.2: outside every item a marker may stand one to three
// columns in; the list's items stand at that column.
TEST(MarkdownReaderTest, AMarkerIndentedLessThanCodeOpensAList) {
    run_cases({
        {"a NEWS file's items",
         " * a\n * b\n   c\n\n * d",
         {"list@0-20 unordered {list_item 'a'@3-4; list_item 'b c'@8-14; list_item 'd'@19-20}"}},
        {"an ordered item after a paragraph",
         "x\n\n  1. a",
         {"paragraph 'x'@0-1", "list@3-9 ordered {list_item 'a'@8-9}"}},
        // Such a marker ends a paragraph right above it, as one in the
        // first column does: a bullet, or an ordered item numbered 1, with
        // text after it (§5.2: only those may interrupt a paragraph).
        {"bullets a column in right under a paragraph's line",
         "API for the:\n * a\n * b",
         {"paragraph 'API for the:'@0-12",
          "list@13-22 unordered {list_item 'a'@16-17; list_item 'b'@21-22}"}},
        {"an item numbered 1 two columns in",
         "Steps:\n  1. a",
         {"paragraph 'Steps:'@0-6", "list@7-13 ordered {list_item 'a'@12-13}"}},
        {"another number goes on with the text", "In\n  2. a", {"paragraph 'In 2. a'@0-9"}},
        {"so does a marker with nothing after it", "a\n * ", {"paragraph 'a *'@0-5"}},
        {"in a quote",
         "> a\n>  - b",
         {"quote@0-10 {paragraph 'a'@2-3; list@6-10 unordered {list_item 'b'@9-10}}"}},
    });
}

// An item's further paragraph may hold item lines right under it, or after
// a blank line, at the item's content column: a list of the item, as
// CommonMark reads it, not text that starts with a marker.
TEST(MarkdownReaderTest, ItemLinesUnderAnItemsParagraphAreAList) {
    run_cases({
        {"right under the paragraph",
         "1.  a\n\n    b\n    -   c\n    -   d",
         {"list@0-32 ordered {list_item 'a'@4-5 {paragraph 'b'@11-12; list@13-32 unordered "
          "{list_item 'c'@21-22; list_item 'd'@31-32}}}"}},
        {"after a blank line",
         "-   a\n\n    b\n\n    -   c",
         {"list@0-23 unordered {list_item 'a'@4-5 {paragraph 'b'@11-12; list@14-23 unordered "
          "{list_item 'c'@22-23}}}"}},
        {"a list nested in it",
         "-   a\n\n    b\n    -   c\n        -   d",
         {"list@0-36 unordered {list_item 'a'@4-5 {paragraph 'b'@11-12; list@13-36 unordered "
          "{list_item 'c'@21-22 {list@23-36 unordered {list_item 'd'@35-36}}}}}"}},
        {"the item's next paragraph after it",
         "-   a\n\n    b\n    -   c\n\n    e",
         {"list@0-29 unordered {list_item 'a'@4-5 {paragraph 'b'@11-12; list@13-22 unordered "
          "{list_item 'c'@21-22}; paragraph 'e'@28-29}}"}},
        {"outside any item an indented marker stays text", "a\n    - b", {"paragraph 'a - b'@0-9"}},
    });
}

// A tab counts to the next multiple of four columns; where the cut of an
// item's code indentation falls inside one, the columns of it past the cut
// stay as blanks of the code (CommonMark's tabs).
TEST(MarkdownReaderTest, ATabAcrossTheCodeIndentKeepsItsColumnsPastIt) {
    run_cases({
        {"two columns past \"- \"'s code indent",
         "- a\n\n    \tb",
         {"list@0-11 unordered {list_item 'a'@2-3 {code_block '  b'@5-11 language=None}}"}},
        {"one column past \"1. \"'s",
         "1. a\n\n\t\tb",
         {"list@0-9 ordered {list_item 'a'@3-4 {code_block ' b'@6-9 language=None}}"}},
        {"at the top level a tab ends at the cut", "\tb", {"code_block 'b'@0-2 language=None"}},
    });
}

TEST(MarkdownReaderTest, AnItemsFurtherBlocksStandAtItsContentColumn) {
    run_cases({
        {"the item's third block is prose as its second",
         "-   a\n\n    b\n\n    c",
         {"list@0-19 unordered {list_item 'a'@4-5 {paragraph 'b'@11-12; paragraph 'c'@18-19}}"}},
        {"code in the item stands eight columns in under \"-   \"",
         "-   a\n\n    b\n\n        c = 1;",
         {"list@0-28 unordered {list_item 'a'@4-5 {paragraph 'b'@11-12; "
          "code_block 'c = 1;'@14-28 language=None}}"}},
        {"code right after the item",
         "-   a\n\n        x\n        y",
         {"list@0-26 unordered {list_item 'a'@4-5 {code_block 'x\ny'@7-26 language=None}}"}},
        {"an item with one blank after its marker, code six columns in",
         "- a\n\n  b\n\n    c\n\n      d",
         {"list@0-24 unordered {list_item 'a'@2-3 {paragraph 'b'@7-8; paragraph 'c'@14-15; "
          "code_block 'd'@17-24 language=None}}"}},
        {"an ordered item's column is past its delimiter",
         "1. a\n\n   b\n\n       c",
         {"list@0-20 ordered {list_item 'a'@3-4 {paragraph 'b'@9-10; "
          "code_block 'c'@12-20 language=None}}"}},
        {"a nested item's column, then the outer item's",
         "- a\n  - b\n\n    c\n\n    d\n\n  e\n\n      f",
         {"list@0-37 unordered {list_item 'a'@2-3 {list@4-23 unordered {list_item 'b'@8-9 "
          "{paragraph 'c'@15-16; paragraph 'd'@22-23}}; paragraph 'e'@27-28; "
          "code_block 'f'@30-37 language=None}}"}},
        {"an item that opens with a marker: the inner item's column",
         "- - a\n\n    b\n\n        c",
         {"list@0-23 unordered {list_item ''@2-2 {list@0-23 unordered {list_item 'a'@4-5 "
          "{paragraph 'b'@11-12; code_block 'c'@14-23 language=None}}}}"}},
        {"a block in the first column leaves the item",
         "-   a\n\n    b\n\nc\n\n    d",
         {"list@0-12 unordered {list_item 'a'@4-5 {paragraph 'b'@11-12}}", "paragraph 'c'@14-15",
          "code_block 'd'@17-22 language=None"}},
        {"five blanks after the marker put the column one past it",
         "-     a\n\n      b",
         {"list@0-16 unordered {list_item 'a'@6-7 {code_block 'b'@9-16 language=None}}"}},
        {"a tab after the marker reaches the fourth column",
         "-\ta\n\n\tb\n\n\t\tc",
         {"list@0-12 unordered {list_item 'a'@2-3 {paragraph 'b'@6-7; "
          "code_block 'c'@9-12 language=None}}"}},
    });
}

// "- - x": a list nested in an item whose first item stands on the item's
// line, as CommonMark reads it.
TEST(MarkdownReaderTest, AnItemOpeningWithAMarkerHoldsANestedList) {
    run_cases({
        {"bullet in bullet",
         "- - x",
         {"list@0-5 unordered {list_item ''@2-2 {list@0-5 unordered {list_item 'x'@4-5}}}"}},
        {"the nested list goes on below",
         "- - x\n  - y\n- z",
         {"list@0-15 unordered {list_item ''@2-2 {list@0-11 unordered {list_item 'x'@4-5; "
          "list_item 'y'@10-11}}; list_item 'z'@14-15}"}},
        {"a tab after the outer marker, and a tab before the next item",
         "-\t- x\n\t- y",
         {"list@0-10 unordered {list_item ''@2-2 {list@0-10 unordered {list_item 'x'@4-5; "
          "list_item 'y'@9-10}}}"}},
        {"bullet in numbered item",
         "1. - x",
         {"list@0-6 ordered {list_item ''@3-3 {list@0-6 unordered {list_item 'x'@5-6}}}"}},
        {"numbered in bullet",
         "- 2. x",
         {"list@0-6 unordered {list_item ''@2-2 {list@0-6 ordered start=2 {list_item 'x'@5-6}}}"}},
        {"three deep",
         "- - - x",
         {"list@0-7 unordered {list_item ''@2-2 {list@0-7 unordered {list_item ''@4-4 "
          "{list@0-7 unordered {list_item 'x'@6-7}}}}}"}},
        {"in a nested item",
         "- a\n  - - b",
         {"list@0-11 unordered {list_item 'a'@2-3 {list@4-11 unordered {list_item ''@8-8 "
          "{list@4-11 unordered {list_item 'b'@10-11}}}}}"}},
        {"a rule of dashes is no item", "- - -", {}},
        {"a rule of stars likewise", "* * *", {}},
        {"a marker without content is text", "- -", {"list@0-3 unordered {list_item '-'@2-3}"}},
    });
}

TEST(MarkdownReaderTest, MarkersOnOneLineStopAtTheNestingCap) {
    using kelvara::input::MAX_LIST_NESTING;
    std::string source;
    for (std::size_t k = 0; k < MAX_LIST_NESTING + 3; ++k) source += "- ";
    source += "x";
    const auto document = parse_markdown(source, "zh", "p");
    ASSERT_EQ(document.blocks.size(), 1U);
    std::size_t depth = 0;
    const kelvara::ir::Block* list = document.blocks[0].get();
    while (true) {
        ++depth;
        const auto& last = list->blocks.back();
        if (last->blocks.empty()) break;
        list = last->blocks.back().get();
    }
    EXPECT_EQ(depth, MAX_LIST_NESTING);
    // The markers past the cap stay in the innermost item's text.
    EXPECT_EQ(list->blocks.back()->text, std::optional<std::string>("- - - x"));
    EXPECT_EQ(kelvara::ir::document_from_dict(to_dict(document)), document);
}

// An HTML table standing as a block (CommonMark 0.30 §4.6, closed before a
// blank line ends the block), as Node.js's documents write the ones pipes
// cannot: its rows and cells read as a table's, the cells' tags gone (a
// code element's text reading as code), their white space one blank. One
// that a blank line cuts short reads as before.
TEST(MarkdownReaderTest, HtmlTables) {
    run_cases({
        {"rows of header and data cells over lines",
         "<table>\n  <tr>\n    <th>Name</th>\n    <th scope=\"col\">Value</th>\n  </tr>\n  <tr>\n"
         "    <td><code>A</code></td>\n    <td>one\n    two</td>\n  </tr>\n</table>",
         {"table@0-148 {table_row {table_cell 'Name'; table_cell 'Value'}; table_row {table_cell "
          "'$\x1D"
          "code\x1D"
          "A$'; table_cell 'one two'}}"}},
        {"links, a line break and an entity in cells",
         "<table><tr><td><a href=\"#x\">1.0</a><br/>\n<a href=\"#y\">0.9</a></td><td>a &amp; "
         "b</td></tr></table>",
         {"table@0-97 {table_row {table_cell '1.0 0.9'; table_cell 'a & b'}}"}},
        {"cut short by a blank line",
         "<TABLE>\n<TR><TD>a</TD></TR>\n\n</TABLE>",
         {"paragraph 'a'@8-27"}},
        // A table opening a line may interrupt a paragraph, so one at the
        // margin right under an item's text ends the list.
        {"right under an item's text, at the margin",
         "- a\n<table><tr><td>b</td></tr></table>",
         {"list@0-3 unordered {list_item 'a'@2-3}", "table@4-38 {table_row {table_cell 'b'}}"}},
        {"right under a paragraph",
         "p q\n<table><tr><td>b</td></tr></table>",
         {"paragraph 'p q'@0-3", "table@4-38 {table_row {table_cell 'b'}}"}},
        {"under an item, indented to its text",
         "1.  a\n\n    <table><tr><td>b</td></tr></table>",
         {"list@0-45 ordered {list_item 'a'@4-5 {table@7-45 {table_row {table_cell 'b'}}}}"}},
        // A cell spanning rows below (rowspan, the picture of a DocBook
        // note beside its title and text) keeps its column in them: their
        // cells stand right of it, an empty cell in its place.
        {"a note's picture spanning two rows",
         "<table>\n<tr><td rowspan=\"2\">图</td><td>提示</td></tr>\n<tr><td>正文</td></tr>\n"
         "</table>",
         {"table@0-80 {table_row {table_cell '图'; table_cell '提示'}; table_row {table_cell ''; "
          "table_cell '正文'}}"}},
        {"a middle column spanning three rows",
         "<table><tr><td>a</td><td rowspan=3>b</td><td>c</td></tr><tr><td>d</td><td>e</td></tr>"
         "<tr><td>f</td><td>g</td></tr><tr><td>h</td><td>i</td><td>j</td></tr></table>",
         {"table@0-161 {table_row {table_cell 'a'; table_cell 'b'; table_cell 'c'}; table_row "
          "{table_cell 'd'; table_cell ''; table_cell 'e'}; table_row {table_cell 'f'; table_cell "
          "''; table_cell 'g'}; table_row {table_cell 'h'; table_cell 'i'; table_cell 'j'}}"}},
        {"the last column spanning leaves the row short",
         "<table><tr><td>a</td><td rowspan='2'>b</td></tr><tr><td>c</td></tr></table>",
         {"table@0-75 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell 'c'}}"}},
        {"a rowspan of one and another attribute span nothing",
         "<table><tr><td data-rowspan=\"2\">a</td><td rowspan=\"1\">b</td></tr><tr><td>c</td></tr>"
         "</table>",
         {"table@0-92 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell 'c'}}"}},
    });
}

// A "<pre>" block (CommonMark 0.30 §4.6, the first kind of HTML block)
// runs to the line holding its closing tag, blank lines and all, and is the
// code block pandoc's HTML reader makes of it: its lines kept, its tags
// dropped and its character references read, so that a README's table of
// fields laid out in columns keeps its lines. A "<script>" or "<style>"
// shows nothing.
TEST(MarkdownReaderTest, PreformattedHtmlBlocksKeepTheirLines) {
    run_cases({
        {"fields over lines with a blank between",
         "<pre>\nName:  a\n\nAbstract: b\n          c\n</pre>\n\nd",
         {"code_block 'Name:  a\n\nAbstract: b\n          c'@0-46 language=None",
          "paragraph 'd'@48-49"}},
        {"tags dropped, references read, a placeholder kept",
         "<PRE class=\"x\">cmd <b>&lt;in&gt;</b> <file> &#x2192; &amp;</pre>",
         {"code_block 'cmd <in> <file> → &'@0-64 language=None"}},
        {"interrupts a paragraph, closing tag after text",
         "a\n<pre>\n  x\n  y</pre>\nb",
         {"paragraph 'a'@0-1", "code_block '  x\n  y'@2-21 language=None", "paragraph 'b'@22-23"}},
        {"left open to the end", "<pre>\nx\n\ny", {"code_block 'x\n\ny'@0-10 language=None"}},
        {"Japanese prose inside",
         "<pre>\n    使用法について\n\n    ・形式\n</pre>",
         {"code_block '    使用法について\n\n    ・形式'@0-33 language=None"}},
        {"a script over lines gives no block",
         "<script>\nvar a = 1;\n\nvar b;\n</script>\n\nc",
         {"paragraph 'c'@39-40"}},
        {"a style on one line", "<style>p {}</style>\nc", {"paragraph 'c'@20-21"}},
        // Text after the closing tag on its line is read as before.
        {"text after the closing tag", "<pre>x</pre> y", {"paragraph 'x y'@0-14"}},
        {"a longer name is no such block", "<preview>\nx", {"paragraph '<preview> x'@0-11"}},
        {"under an item, indented to its text",
         "- a\n\n  <pre>\n  x\n    y\n  </pre>",
         {"list@0-31 unordered {list_item 'a'@2-3 {code_block 'x\n  y'@5-31 language=None}}"}},
    });
}

// A line break between two East Asian characters (hanzi, kana, their
// full-width marks) is no blank, as CSS Text reads it and pandoc's
// east_asian_line_breaks does: Chinese and Japanese set no blank between
// words, so a word wrapped over two lines ("脚" / "本") is one word again. A
// hard line break keeps its blank; hangul, set with blanks, and Latin text
// keep theirs.
TEST(MarkdownReaderTest, LinesWrappedBetweenEastAsianCharactersJoinWithoutABlank) {
    run_cases({
        {"a word wrapped between hanzi",
         "传送给启动脚\n本。",
         {"paragraph '传送给启动脚本。'@0-9"}},
        {"after a full-width comma", "你好，\n再见。", {"paragraph '你好，再见。'@0-7"}},
        {"kana and kanji",
         "ファイル形式について\n説明しておく。",
         {"paragraph 'ファイル形式について説明しておく。'@0-18"}},
        {"a hard break of two blanks stays a break",
         "北京市  \n海淀区",
         {"paragraph '北京市\n海淀区'@0-9"}},
        {"a hard break of a backslash stays a break",
         "北京市\\\n海淀区",
         {"paragraph '北京市\n海淀区'@0-8"}},
        {"hangul keeps its blank", "한국어\n문장", {"paragraph '한국어 문장'@0-6"}},
        {"Latin after hanzi keeps its blank", "使用\nminicom", {"paragraph '使用 minicom'@0-10"}},
        {"in a quote", "> 启动脚\n> 本", {"quote '启动脚本'@0-9"}},
        {"in a quote, a hard break stays a break",
         "> 北京市  \n> 海淀区",
         {"quote '北京市\n海淀区'@0-13"}},
        {"in an item", "- 启动脚\n  本", {"list@0-9 unordered {list_item '启动脚本'@2-9}"}},
    });
}

TEST(MarkdownReaderTest, PipeTables) {
    run_cases({
        {"header and separator",
         "| a | b |\n| --- | :-: |\n| 1 | 2 |",
         {"table@0-33 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell '1'; "
          "table_cell '2'}}"}},
        {"separator first", "| --- |\n| a |", {"table@0-13 {table_row {table_cell 'a'}}"}},
        {"late separator is data",
         "| a |\n| b |\n| --- |",
         {"table@0-19 {table_row {table_cell 'a'}; table_row {table_cell 'b'}; table_row "
          "{table_cell '---'}}"}},
        {"separators only", "| --- |\n| --- |", {"paragraph '| --- | | --- |'@0-15"}},
        {"escaped bar",
         "| a \\| b | c |",
         {"table@0-14 {table_row {table_cell 'a | b'; table_cell 'c'}}"}},
        {"escaped final bar", "| a \\|", {"table@0-6 {table_row {table_cell 'a |'}}"}},
        // Two backslashes before a pipe are one escaped backslash: the pipe
        // delimits.
        {"double backslash",
         "| a\\\\| b |",
         {"table@0-10 {table_row {table_cell 'a\\'; table_cell 'b'}}"}},
        {"other escapes give the mark",
         "| x \\* y |",
         {"table@0-10 {table_row {table_cell 'x * y'}}"}},
        // A row with nothing in any cell is left out (the blank header
        // pandoc's GitHub Markdown writes above a table that had none),
        // unless no row holds anything.
        {"empty cells",
         "| a || c |\n|||",
         {"table@0-14 {table_row {table_cell 'a'; table_cell ''; table_cell 'c'}}"}},
        {"a blank header",
         "|  |  |\n|:--|--:|\n| a | b |",
         {"table@0-27 {table_row {table_cell 'a'; table_cell 'b'}}"}},
        {"nothing but a blank row", "|  |\n| --- |", {"table@0-12 {table_row {table_cell ''}}"}},
        {"ragged rows",
         "| a | b |\n| c |",
         {"table@0-15 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell 'c'}}"}},
        // pandoc's GitHub Markdown wraps a cell's raw HTML over lines: the
        // row runs to the line that ends with a pipe, its lines joined.
        {"a row wrapped over lines",
         "| a | b |\n|---|---|\n| <b\n class=\"x\">c</b> | d |\n| e | f |",
         {"table@0-57 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell 'c'; "
          "table_cell 'd'}; table_row {table_cell 'e'; table_cell 'f'}}"}},
        {"a header wrapped over lines above the delimiter row",
         "| a | <b\n class=\"x\">b</b> |\n|---|---|\n| c | d |",
         {"table@0-47 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell 'c'; "
          "table_cell 'd'}}"}},
        {"a wrapped first line with no delimiter row below is prose",
         "| x\ny |\nz",
         {"paragraph '| x y | z'@0-9"}},
        {"the pipes of a row's later line part its cells",
         "| a | b |\n| x\ny | z |",
         {"table@0-21 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell 'x y'; "
          "table_cell 'z'}}"}},
        {"a row that no line closes ends the table",
         "| a |\n| b\n\nc",
         {"table@0-5 {table_row {table_cell 'a'}}", "paragraph '| b'@6-9", "paragraph 'c'@11-12"}},
        // Below a delimiter row a line with a pipe between cells is a row
        // though a pipe at its end (or start) is missing, as GitHub reads it;
        // a line with no pipe ends the table.
        {"a row without its closing pipe",
         "| a | b |\n|---|---|\n| <img src=\"q.png\" /> 加 | 8\n\n## h",
         {"table@0-47 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell '加'; "
          "table_cell '8'}}",
          "heading 'h'@52-53 level=2"}},
        {"a row without its opening pipe, then a line with none",
         "| a | b |\n|---|---|\nc | d |\ne",
         {"table@0-27 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell 'c'; "
          "table_cell 'd'}}",
          "paragraph 'e'@28-29"}},
        {"under a paragraph", "text\n| a |", {"paragraph 'text | a |'@0-10"}},
        {"not a table line", "a | b", {"paragraph 'a | b'@0-5"}},
        // pandoc's GitHub Markdown leaves a code span's pipe unescaped in a
        // cell: a row that the pipes cut into more cells than the delimiter
        // row has reads each code span whole when it then fits.
        {"a code span's pipe in a row with too many cells",
         "| 命令 | 用途 |\n|---|---|\n| `ps aux | pager` | 列出 |",
         {"table@0-47 {table_row {table_cell '命令'; table_cell '用途'}; table_row {table_cell "
          "'$\x1D"
          "code\x1D"
          "ps aux | pager$'; table_cell '列出'}}"}},
        {"a code span's pipes in both cells",
         "| a | b |\n|---|---|\n| 见`x|y` | `u | v | w` |",
         {"table@0-44 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell '见$\x1D"
          "code\x1D"
          "x|y$'; table_cell '$\x1D"
          "code\x1D"
          "u | v | w$'}}"}},
        {"a pipe inside code in a row that fits stays a cell's end",
         "| a | b |\n|---|---|\n| `x | y` |",
         {"table@0-31 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell '`x'; "
          "table_cell 'y`'}}"}},
        {"a row that does not fit either way",
         "| a |\n|---|\n| `x | y` | z |",
         {"table@0-27 {table_row {table_cell 'a'}; table_row {table_cell '`x'; table_cell 'y`'; "
          "table_cell 'z'}}"}},
        {"unmatched backticks do not hold the pipe",
         "| a | b |\n|---|---|\n| ``x | y` | z |",
         {"table@0-36 {table_row {table_cell 'a'; table_cell 'b'}; table_row {table_cell '``x'; "
          "table_cell 'y`'; table_cell 'z'}}"}},
        {"the same in a table without outer pipes",
         "命令 | 用途\n--- | ---\n`a | b` | 管道",
         {"table@0-30 {table_row {table_cell '命令'; table_cell '用途'}; table_row {table_cell "
          "'$\x1D"
          "code\x1D"
          "a | b$'; table_cell '管道'}}"}},
    });
}

TEST(MarkdownReaderTest, Paragraphs) {
    run_cases({
        {"joined", "one\ntwo", {"paragraph 'one two'@0-7"}},
        // A backslash before the line's end is a hard break, a line feed in
        // the text as a Word line break is; escaped or on the last line it
        // is the backslash.
        {"hard breaks", "one\\\ntwo \\\nthree\\", {"paragraph 'one\ntwo\nthree\\'@0-17"}},
        {"escaped backslash before the end", "a\\\\\nb", {"paragraph 'a\\ b'@0-5"}},
        // Before the two blanks of a hard break a backslash is text, and so
        // is an odd run of them, as the writer puts them there.
        {"a backslash before two blanks", "a\\  \nb", {"paragraph 'a\\\nb'@0-6"}},
        {"three backslashes before two blanks", "a\\\\\\  \nb", {"paragraph 'a\\\\\nb'@0-8"}},
        {"hard break in an item", "- a\\\n  b", {"list@0-8 unordered {list_item 'a\nb'@2-8}"}},
        // pandoc's Markdown opens a paragraph with a break on a line of its
        // own and writes a paragraph of a break alone as a lone backslash:
        // no break before the text, no block for the break alone, and two
        // breaks in a row one.
        {"a break opening the paragraph", "\\\n**a**\\\nb", {"paragraph 'a\nb'@0-10"}},
        {"two breaks in a row", "a\\\n\\\nb", {"paragraph 'a\nb'@0-6"}},
        {"a backslash alone in its paragraph", "\\\n\n# H\n\n\\", {"heading 'H'@5-6 level=1"}},
        // It ends a paragraph so too, before a div's fence: the break is no
        // backslash cell.
        {"a break on the paragraph's last line", "a\\\nb\\\n\\", {"paragraph 'a\nb'@0-7"}},
        {"a break alone before a div's fence", "::: x\n\\\n:::\n\nb", {"paragraph 'b'@13-14"}},
        // pandoc keeps DocBook's and Texinfo's anchors as empty spans with an
        // identifier, alone in a paragraph: they show nothing.
        {"a paragraph of anchors alone",
         "[]{#AEN28}\n\n[]{#a} []{#b .c}\n\nText",
         {"paragraph 'Text'@30-34"}},
        // pandoc's writer wraps a paragraph of many anchors over lines, at a
        // blank inside a span's attributes or between two spans.
        {"a paragraph of anchors over lines",
         "[]{#id-1.8.6.2 .indexterm}[]{#id-1.8.6.3\n.indexterm}\n[]{#b}\n\n正文",
         {"paragraph '正文'@61-63"}},
        {"an anchor before text stays with it",
         "[]{#AEN6}Joey Hess",
         {"paragraph 'Joey Hess'@0-18"}},
        {"anchors over lines before text stay with it",
         "[]{#a\n.b}正文",
         {"paragraph '正文'@0-11"}},
        {"a backslash with text stays",
         "\\ a\n\n\\\\",
         {"paragraph '\\ a'@0-3", "paragraph '\\'@5-7"}},
        {"aligned", "  text {align=center}", {"paragraph 'text'@2-6 align=center"}},
        {"only attribute", "{ALIGN=RIGHT}", {"paragraph ''@0-0 align=right"}},
        {"attribute on last line", "a {align=right}\nb", {"paragraph 'a {align=right} b'@0-17"}},
        {"attribute ends multi-line", "a\nb {align=right}", {"paragraph 'a b'@0-17 align=right"}},
        {"interrupted", "text\n# H", {"paragraph 'text'@0-4", "heading 'H'@7-8 level=1"}},
        {"interrupted by indented quote",
         "text\n   > q",
         {"paragraph 'text'@0-4", "quote 'q'@5-11"}},
        {"interrupted by formula",
         "text\n$$x$$",
         {"paragraph 'text'@0-4", "math_block 'x'@5-10 source=latex"}},
        {"interrupted by fence",
         "text\n```\nx\n```",
         {"paragraph 'text'@0-4", "code_block 'x'@5-14 language=None"}},
        {"interrupted by an indented item",
         "text\n  - x",
         {"paragraph 'text'@0-4", "list@5-10 unordered {list_item 'x'@9-10}"}},
        {"an escaped mark is the mark", "\\# not a heading", {"paragraph '# not a heading'@0-16"}},
        {"empty", "", {}},
        {"blank lines only", " \n\t\n", {}},
        {"code points, not bytes",
         "\xE4\xB8\xAD\xE6\x96\x87\n\n\xE3\x80\x80x",
         {"paragraph '\xE4\xB8\xAD\xE6\x96\x87'@0-2", "paragraph 'x'@5-6"}},
    });
}

TEST(MarkdownReaderTest, MetadataHoldsLanguageThenProfile) {
    const auto document = parse_markdown("x", "ja-JP", "jp_kana");
    EXPECT_EQ(document.metadata->dump(), R"({"language":"ja-JP","profile":"jp_kana"})");
}

TEST(MarkdownReaderTest, FixtureDocument) {
    const std::string source =
        kelvara_test::read_file(kelvara_test::data_dir() / "input" / "sample.md");
    EXPECT_EQ(read(source),
              (Blocks{
                  "heading '\xE7\xAC\xAC\xE4\xB8\x80\xE7\xAB\xA0'@2-5 align=center level=1",
                  "paragraph 'Prose on two lines.'@24-45",
                  "table@48-85 {table_row {table_cell 'a | b'; table_cell 'c'}; table_row "
                  "{table_cell '1'; table_cell '2'}}",
                  "math_block 'x^2'@88-100 source=latex",
                  "graphic '<svg/>'@103-134 source=figure",
                  "image_alt 'cat'@137-153 target=cat.png",
              }));
}

// A NEWS file's shapes: headings underlined, markers a column in, a fence
// whose info string has two words, an item opening with a div's fence.
TEST(MarkdownReaderTest, NewsFixture) {
    const std::string source =
        kelvara_test::read_file(kelvara_test::data_dir() / "input" / "news.md");
    EXPECT_EQ(read(source),
              (Blocks{
                  "heading 'Kelvara notes'@0-13 level=1",
                  "list@29-75 unordered {list_item 'First change.'@32-45; list_item 'Second "
                  "change, wrapped.'@49-75}",
                  "heading 'Older release'@77-90 level=2",
                  "code_block 'Kept.'@106-129 language={note}",
                  "list@131-153 unordered {list_item 'In a div.'@144-153}",
              }));
}

// A README's shapes: a logo image underlined as its title, a lead-in line
// with bullets a column in right under it.
TEST(MarkdownReaderTest, ReadmeFixture) {
    const std::string source =
        kelvara_test::read_file(kelvara_test::data_dir() / "input" / "readme.md");
    EXPECT_EQ(read(source),
              (Blocks{
                  "heading 'Kelvara'@0-20 level=1",
                  "paragraph 'Documentation is available for the:'@43-78",
                  "list@79-158 unordered {list_item 'engine'@82-118; list_item 'studio'@122-158}",
              }));
    // The logo heading tells that its picture was left out.
    kelvara::core::WarningCollector warnings;
    (void)parse_markdown(source, "zh", "p", &warnings);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.warnings()[0].code, "IMAGE_NOT_CONVERTED");
    EXPECT_EQ(warnings.warnings()[0].surface, std::optional<std::string>("Kelvara"));
}

// A tab before a marker reaches the next multiple of four columns
// (CommonMark 0.30 §2.2): held against the content column of the item
// above, it nests as that many spaces would, wherever spaces stand above.
TEST(MarkdownReaderTest, TabIndentedItemsNestByColumns) {
    run_cases({
        {"a tab under an item whose content is two columns in",
         "- a\n  - b\n\t- c",
         {"list@0-14 unordered {list_item 'a'@2-3 {list@4-14 unordered {list_item 'b'@8-9 "
          "{list@10-14 unordered {list_item 'c'@13-14}}}}}"}},
        {"two tabs under an item whose content is five columns in",
         "- a\n   - b\n\t\t- c",
         {"list@0-16 unordered {list_item 'a'@2-3 {list@4-16 unordered {list_item 'b'@9-10 "
          "{list@11-16 unordered {list_item 'c'@15-16}}}}}"}},
        {"a tab after a blank line",
         "- a\n  - b\n\n\t- c",
         {"list@0-15 unordered {list_item 'a'@2-3 {list@4-15 unordered {list_item 'b'@8-9 "
          "{list@11-15 unordered {list_item 'c'@14-15}}}}}"}},
        {"a tab, then the first column again",
         "- a\n\t- b\n- c",
         {"list@0-12 unordered {list_item 'a'@2-3 {list@4-8 unordered {list_item 'b'@7-8}}; "
          "list_item 'c'@11-12}"}},
    });
}

// A change list whose deeper items are indented with tabs under items
// indented with spaces.
TEST(MarkdownReaderTest, TabListsFixture) {
    const std::string source =
        kelvara_test::read_file(kelvara_test::data_dir() / "input" / "tab_lists.md");
    EXPECT_EQ(read(source),
              (Blocks{
                  "paragraph 'Changes:'@0-8",
                  "list@9-89 unordered {list_item 'Build'@11-16 {list@17-49 unordered "
                  "{list_item 'Faster link'@21-32 {list@33-49 unordered {list_item 'Fewer "
                  "relinks'@36-49}}}}; list_item 'Docs'@52-56 {list@57-89 unordered {list_item "
                  "'Man pages'@62-71 {list@72-89 unordered {list_item 'Options table'@76-89}}}}}",
              }));
}

TEST(MarkdownReaderTest, NestedAndNumberedListFixture) {
    const std::string source =
        kelvara_test::read_file(kelvara_test::data_dir() / "input" / "lists.md");
    const auto document = parse_markdown(source, "zh-CN", "cn_current");
    EXPECT_EQ(describe_blocks(document),
              (Blocks{
                  "paragraph 'Shopping:'@0-9",
                  "list@11-71 unordered {list_item 'fruit'@13-18 {list@19-63 unordered "
                  "{list_item 'apples'@23-29; list_item 'pears'@34-39 {list@40-63 ordered "
                  "{list_item 'green'@47-52; list_item 'red'@60-63}}}}; list_item 'bread'@66-71}",
                  "list@73-106 ordered start=5 {list_item 'five'@76-80; list_item 'six'@84-87 "
                  "{list@88-97 unordered {list_item 'half'@93-97}}; list_item 'seven'@101-106}",
              }));
    // The nested lists and the start value survive the JSON form.
    EXPECT_EQ(kelvara::ir::document_from_dict(to_dict(document)), document);
}

TEST(MarkdownWriterTest, FigureFenceAndImageLinesReadBack) {
    using namespace kelvara::input;
    EXPECT_EQ(graphic_fence_open("figure"), "```graphic-figure");
    EXPECT_EQ(graphic_fence_source("graphic"), std::optional<std::string>("svg"));
    EXPECT_EQ(graphic_fence_source("graphic-"), std::nullopt);
    EXPECT_EQ(graphic_fence_source(std::nullopt), std::nullopt);
    EXPECT_EQ(read(graphic_fence_open("") + "\n```"),
              (Blocks{"code_block ''@0-15 language=graphic-"}));
    // The info string's first word names the fence's source.
    EXPECT_EQ(read(graphic_fence_open("a b")), (Blocks{"graphic ''@0-14 source=a"}));

    const std::string line = image_alt_line(" two\n lines ] x ", std::nullopt);
    EXPECT_EQ(line, "![two lines ) x]()");
    EXPECT_EQ(read(line), (Blocks{"image_alt 'two lines ) x'@0-18 target=None"}));
    EXPECT_EQ(image_alt_line("a", "media/i.png"), "![a](media/i.png)");

    EXPECT_TRUE(is_closing_fence("  ````  "));
    EXPECT_FALSE(is_closing_fence("``"));
    EXPECT_FALSE(is_closing_fence("``` x"));
}

TEST(MarkdownWriterTest, SafeInsertionOffset) {
    using kelvara::input::safe_block_insertion_offset;
    const std::string source = "# Head\n\npara one\npara two\n\n```graphic\nbody\n```\n";
    struct Case {
        std::int64_t pos;
        std::size_t expected;
    };
    const Case cases[] = {
        {-5, 0},  {999, 47}, {0, 0},   {1, 6},   {2, 6},   {6, 6},   {7, 7},   {8, 8},
        {12, 25}, {20, 25},  {25, 25}, {26, 26}, {27, 27}, {31, 46}, {43, 46}, {46, 46},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_block_insertion_offset(source, c.pos), c.expected) << c.pos;
    // A block goes after the metadata block, never into it or before it
    // (its closing line ends at 16).
    const std::string with_metadata = "---\ntitle: 题\n---\n\n正文\n";
    const Case metadata_cases[] = {{0, 16},  {3, 16},  {11, 16}, {15, 16},
                                   {16, 16}, {17, 17}, {18, 18}, {19, 20}};
    for (const auto& c : metadata_cases)
        EXPECT_EQ(safe_block_insertion_offset(with_metadata, c.pos), c.expected) << c.pos;
}

// Each of these lines opens a formula that never closes: finding that out
// must not rescan the rest of the document for every line.
TEST(MarkdownReaderTest, ManyUnclosedFormulasStayLinear) {
    std::string source;
    for (int k = 0; k < 200000; ++k) source += "$$ x\n\n";
    const auto document = parse_markdown(source, "zh", "p");
    EXPECT_EQ(document.blocks.size(), 200000U);
}

// Comment openings in one run of lines that only a close with text after
// it ends, which keeps them paragraphs: each one stops where the one before
// did, not at the far close.
TEST(MarkdownReaderTest, ManyCommentOpeningsBeforeOneCloseStayLinear) {
    std::string source;
    for (int k = 0; k < 100000; ++k) source += "<!-- x\n# h\n";
    source += "y --> z\n\nw";
    const auto document = parse_markdown(source, "zh", "p");
    // Each opening's paragraph and heading, the close's line and "w".
    EXPECT_EQ(document.blocks.size(), 200002U);
}

TEST(MarkdownReaderTest, DeepAndLongInputsNeedNoRecursion) {
    std::string quotes(100000, '>');
    std::string items;
    for (int k = 0; k < 20000; ++k) items += "- a\n";
    kelvara_test::run_on_small_stack([&] {
        EXPECT_EQ(parse_markdown(quotes, "zh", "p").blocks.size(), 1U);
        EXPECT_EQ(parse_markdown(items, "zh", "p").blocks.size(), 1U);
    });
}

}  // namespace
