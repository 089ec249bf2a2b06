// Inline marks as converters write them: links read as their text,
// emphasis marks dropped, inline code and addresses handed on as code
// islands, formulas and shell text left alone.
#include "kelvara/input/markdown_inline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kelvara/core/inline_math.hpp"
#include "kelvara/input/markdown.hpp"

namespace {

using kelvara::input::MarkdownInlineOptions;
using kelvara::input::MarkdownLinkLabels;
using kelvara::input::resolve_inline_marks;

// The island a code run travels as.
std::string code(const std::string& body) {
    return kelvara::core::inline_math::wrap(kelvara::core::inline_math::CODE_SOURCE, body);
}

struct Case {
    std::string name;
    std::string source;
    std::string expected;
};

void run_cases(const std::vector<Case>& cases, const MarkdownInlineOptions& options = {}) {
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_inline_marks(c.source, options), c.expected) << c.name;
    }
}

TEST(MarkdownInlineMarks, LinksReadAsTheirText) {
    run_cases({
        {"inline link with a title", "见[手册](https://example.org/a \"标题\")。", "见手册。"},
        {"title in single quotes and parentheses", "[a](b 'c') [d](e (f))", "a d"},
        {"address in angle brackets", "[文件](<a b.html>)", "文件"},
        {"parentheses inside the address", "[x](a_(b).html)", "x"},
        {"emphasis inside the text", "[**粗**](u)", "粗"},
        {"text that is the address is the address", "[https://a.b](https://a.b)",
         code("https://a.b")},
        {"mail address", "[x@y.org](mailto:x@y.org)", code("mailto:x@y.org")},
        {"empty text leaves the address", "[](https://a.b)", code("https://a.b")},
        {"autolink", "见 <https://a.b/c>。", "见 " + code("https://a.b/c") + "。"},
        {"mail autolink", "<x@y.org>", code("x@y.org")},
        {"inline image reads as its alt text", "图 ![猫](c.png) 好", "图 猫 好"},
        {"a bracket without an address stays", "[注] 和 [a] b", "[注] 和 [a] b"},
        {"a space before the parenthesis is no link", "[a] (b)", "[a] (b)"},
        {"unclosed address stays", "[a](b c", "[a](b c"},
        {"an angle bracket that is no autolink stays", "a < b > c", "a < b > c"},
    });
}

// Pandoc's attribute lists after a link, an image, a code span or a
// bracketed span name the element and show nothing.
// A reference link is one whose label the document defines (CommonMark 0.30
// §6.3, labels matched as §4.7 normalizes them); other brackets are text.
TEST(MarkdownInlineMarks, ReferenceLinksReadAsTheirTextWhereDefined) {
    const std::string definitions =
        "[1]: /a\n\n[页]: /b\n[Foo  Bar]: /c\n\n# t\n[ẞ]: /d\n[below]:\n   /i\n[next]: /j\n\n"
        "```\n[code]: /e\n```\n"
        "[after fence]: /f\n\n段落\n[lazy]: /g\n\n    [indented]: /h\n";
    const MarkdownLinkLabels labels(definitions);
    run_cases(
        {
            {"full and collapsed", "[手册][1] and [页][]", "手册 and 页"},
            {"shortcut", "见[页]。", "见页。"},
            {"image", "![图][1]", "图"},
            {"label without case, white space collapsed", "[x][foo\n bar] [FOO BAR][]",
             "x FOO BAR"},
            {"full case folding", "[SS]", "SS"},
            {"undefined full references", "ws.send(data[, options][, callback])",
             "ws.send(data[, options][, callback])"},
            {"undefined collapsed", "[手册][]", "[手册][]"},
            {"undefined shortcut", "[x] 完成", "[x] 完成"},
            {"undefined image", "![图][9]", "![图][9]"},
            {"a label after the text is the link's, defined or not", "[页][2]", "[页][2]"},
            {"the text before a link", "[foo][bar][1]", "[foo]bar"},
            {"brackets in the text make no label", "[[页]]", "[页]"},
            {"escaped brackets", "\\[页\\]", "[页]"},
            {"inside inline code", "`[页]` [a][1]", code("[页]") + " a"},
            {"a failed inline link falls back to the shortcut", "[页](", "页("},
            {"an address on the line below", "[below] [next]", "below next"},
            {"definitions in a fence, under a paragraph or indented as code",
             "[code] [lazy] [indented] [after fence]", "[code] [lazy] [indented] after fence"},
        },
        MarkdownInlineOptions{.link_labels = &labels});
    // With no document, nothing is defined.
    run_cases({{"no labels", "[手册][1] [页]", "[手册][1] [页]"}});
}

// An HTML comment is a block that ends on the line of its "-->" and may
// interrupt a paragraph, so a definition may follow it at once, as a
// change log's "<!-- Links -->" above its list of addresses; what the
// comment holds defines nothing. A "<div>" line opens a block that runs to
// a blank line, so a definition right under it is not one.
TEST(MarkdownInlineMarks, DefinitionsRightAfterAComment) {
    const std::string definitions =
        "Text\n\n<!-- Links -->\n[CVE-1]: /a\n[CVE-2]: /b\n\n"
        "段落\n<!-- 注 --> <!-- 又 -->\n[中]: /c\n\n"
        "<!--\n[inside]: /d\n\n-->\n[over lines]: /e\n\n"
        "<!--\nnote\n--> text\n[glued]: /f\n\n"
        "<!-- a --> text\n[after text]: /g\n\n"
        "<div>\n[in div]: /h\n</div>\n\n"
        "::: note\n[in pandoc div]: /i\n:::\n";
    const MarkdownLinkLabels labels(definitions);
    run_cases(
        {
            {"after a comment alone on its line", "Mitigation for [CVE-1] (SSL) [CVE-2]",
             "Mitigation for CVE-1 (SSL) CVE-2"},
            {"after comments under a paragraph", "[中]", "中"},
            {"after a comment over lines, not inside it", "[over lines] [inside]",
             "over lines [inside]"},
            {"text after the comment makes a paragraph", "[glued] [after text]",
             "[glued] [after text]"},
            {"under an HTML block that runs to a blank line", "[in div]", "[in div]"},
            {"inside a pandoc div", "[in pandoc div]", "in pandoc div"},
        },
        MarkdownInlineOptions{.link_labels = &labels});
}

TEST(MarkdownInlineMarks, AttributeListsShowNothing) {
    run_cases({
        {"after a link", "# [结构体](#结构体){.header}", "# 结构体"},
        {"link with quoted values", "[Next](a.html){accesskey=\"n\" rel=\"next\"}。", "Next。"},
        {"after an image", "![猫](c.png){width=50%}", "猫"},
        {"after a code span", "用 `let`{.rust} 绑定", "用 " + code("let") + " 绑定"},
        {"bracketed span", "输入 [\\\\%]{.kbd} 即可", "输入 \\% 即可"},
        {"bracketed span with marks inside", "[**粗** 体]{#a .b}", "粗 体"},
        {"empty span as an anchor", "[]{#quick-start}The Guide", "The Guide"},
        {"braces that are no list stay", "[a](u){not} 和 [b]{c}", "a{not} 和 [b]{c}"},
        {"an empty span is an anchor, whatever its name holds", "## 6. Objects []{#6. Objects}",
         "## 6. Objects "},
        {"a span with text and such a list stays", "[a]{#6. Objects}", "[a]{#6. Objects}"},
        {"an empty span with no identifier stays", "[]{x y}", "[]{x y}"},
    });
}

// Raw HTML's tags go and their text stays; an image reads as its
// alternative text, as a Markdown image does.
TEST(MarkdownInlineMarks, RawImagesReadAsTheirAltText) {
    run_cases({
        {"quoted, self-closing", "图 <img src=\"c.png\" alt=\"猫\" /> 好", "图 猫 好"},
        {"capitals, bare value", "<IMG SRC=c.png ALT=dog>", "dog"},
        {"inside a link", "<a href=\"u\"><img src=\"p.png\" alt=\"Prev\" /></a>", "Prev"},
        {"no alt: the blanks either side are one", "a <img src=\"c.png\"> b", "a b"},
        {"alt of another tag", "<a href=\"u\" alt=\"q\">t</a>", "t"},
        {"a longer name is no image", "<imgx alt=\"n\">", "<imgx alt=\"n\">"},
    });
}

// A raw line break is a line feed between the lines it parts, as a
// paragraph's hard break is: the lines never run together.
TEST(MarkdownInlineMarks, RawLineBreaksAreALineFeed) {
    run_cases({
        {"between Chinese and code", "目标音节文字<br />`hiragana` (平假名)",
         "目标音节文字\n" + code("hiragana") + " (平假名)"},
        {"bare, capitals, self-closing", "a<br>b<BR>c<br/>d", "a\nb\nc\nd"},
        {"blanks either side go", "a <br> b", "a\nb"},
        {"two in a row", "a<br><br>b", "a\n\nb"},
        {"at either end nothing", "<br>a<br />", "a"},
        {"at a line's end nothing", "a.<br>\nb", "a.\nb"},
        {"a longer name is another tag", "a<bra>b", "a<bra>b"},
    });
}

// Inline code kept as raw HTML (pandoc's GitHub Markdown writes code inside
// a link with attributes so) reads as code, not as the prose of its text.
TEST(MarkdownInlineMarks, RawCodeTagsReadAsCode) {
    run_cases({
        {"inside a link, the tag over two lines",
         "as if <a href=\"r.html\" class=\"link\"><code\nclass=\"literal\">--safe</code></a> had",
         "as if " + code("--safe") + " had"},
        {"tags inside go, references are characters, blanks fold",
         "见<code>a/<em>b</em>&amp;c\n d</code>。", "见" + code("a/b&c d") + "。"},
        {"numeric references are characters too", "<code>alias ls=&#39;ls -l&#39; &#x2192;</code>",
         code("alias ls='ls -l' \u2192")},
        {"capitals and a nested code", "<CODE>x<code>y</code>z</CODE>", code("xyz")},
        {"never closed: the tag goes, its text stays", "<code>a b", "a b"},
        {"only blanks inside: no code", "a<code> </code>b", "a b"},
        {"a longer name is another tag", "<codex>t</codex>", "<codex>t</codex>"},
    });
}

// A raw link whose text is its own address (pandoc's GitHub Markdown keeps
// a page's links with a class so) reads as code, as the same link written
// "[a](a)" or "<a>" does; a link with text of its own reads as its text.
TEST(MarkdownInlineMarks, RawLinksWhoseTextIsTheirAddressReadAsCode) {
    run_cases({
        {"the tag over two lines",
         "见 <a href=\"https://d.org/p/\" class=\"ulink\"\ntarget=\"_top\">https://d.org/p/</a> 页",
         "见 " + code("https://d.org/p/") + " 页"},
        {"references in both", "<a href='https://a.b/?x=1&amp;y=2'>https://a.b/?x=1&amp;y=2</a>",
         code("https://a.b/?x=1&y=2")},
        {"a mail address", "<a href=\"mailto:x@y.org\">x@y.org</a>。", code("x@y.org") + "。"},
        {"text of its own", "见<a href=\"https://d.org/\">移植版</a>。", "见移植版。"},
        {"another address as its text", "<a href=\"https://d.org/\">https://e.org/</a>",
         "https://e.org/"},
        {"a tag inside the text", "<a href=\"u\"><b>u</b></a>", "u"},
    });
}

// Blanks either side of markup that shows nothing are one blank, as the
// page shows them; blanks typed side by side, and those in code, stay.
TEST(MarkdownInlineMarks, BlanksAroundMarkupThatWentAreOne) {
    run_cases({
        {"a span opening with a blank", "只需 [ 按这个]{.phrase}说明", "只需 按这个说明"},
        {"strong text ending in a blank", "**<span class=\"segtitle\">説明: </span>** If this",
         "説明: If this"},
        {"a picture with no text between two blanks",
         "“设置密码”。 <span>![](alert.png)</span> 某些", "“设置密码”。 某些"},
        {"blanks typed side by side", "a  b", "a  b"},
        {"in code", "<b>x</b> `a  b`", "x " + code("a  b")},
    });
}

TEST(MarkdownInlineMarks, AddressesWhenTheProfileAsksForThem) {
    run_cases(
        {
            {"link", "[手册](https://a.b \"t\")", "手册 " + code("https://a.b")},
            {"text that is the address, once", "[https://a.b](https://a.b)", code("https://a.b")},
            {"an image keeps only its alt text", "![猫](c.png)", "猫"},
        },
        {.link_addresses = true});
}

TEST(MarkdownInlineMarks, EmphasisMarksAreDropped) {
    run_cases({
        {"strong and emphasis in Chinese", "这是**重要**的，*斜体*。", "这是重要的，斜体。"},
        {"underscores", "__粗__ _斜_", "粗 斜"},
        {"three marks", "***都***", "都"},
        {"strikethrough", "~~删~~ ~一~", "删 ~一~"},
        {"nested", "**a *b* c**", "a b c"},
        {"underscores inside a word stay", "snake_case_name", "snake_case_name"},
        {"a lone star stays", "a * b", "a * b"},
        {"an unmatched opener stays", "**a", "**a"},
        // A backslash before ASCII punctuation gives the mark itself (pandoc
        // escapes the brackets, stars and underscores of prose).
        {"an escaped star is a star", "\\*a\\*", "*a*"},
        {"escaped brackets and underscores", "\\[附录\\] a\\_b", "[附录] a_b"},
        {"an escaped backslash is one backslash", "C:\\\\temp", "C:\\temp"},
        {"a backslash before a letter stays", "\\n \\中", "\\n \\中"},
        {"a list of marks", "*", "*"},
    });
}

// Between hanzi with no blank a run of stars both opens and closes: then
// CommonMark's rule of three says which runs pair (lengths that add up to a
// multiple of three pair only when both are multiples of three).
TEST(MarkdownInlineMarks, StarsBetweenHanziPairByTheRuleOfThree) {
    run_cases({
        {"bold italic between hanzi", "你***将会***看到", "你将会看到"},
        {"italic inside bold", "**你*将会*看到**", "你将会看到"},
        {"bold inside bold italic", "你***将会**看到*", "你将会看到"},
        {"a run that may not pair stays", "*你**会*", "你**会"},
        {"italic between hanzi", "你*将*会", "你将会"},
    });
}

// A run of stars between a wide letter (hanzi, kana) and punctuation opens or
// closes as if the blank East Asian text leaves out stood beside it, as
// pandoc reads the strong code and brackets it writes after hanzi; beside a
// Latin letter the run stays text (CommonMark 0.30 §6.2), and underscores
// keep their rule.
TEST(MarkdownInlineMarks, StarsBesideWideLettersAndPunctuation) {
    run_cases({
        {"strong code after hanzi", "请键入**`h`**然后回车。", "请键入" + code("h") + "然后回车。"},
        {"strong code after kana, before a particle", "前に**`h`**を", "前に" + code("h") + "を"},
        {"strong brackets between hanzi", "使用**（注意）**后", "使用（注意）后"},
        {"strong code before a full stop", "键入**`！`**。", "键入" + code("！") + "。"},
        {"after a Latin letter the stars stay", "a**`x`**b", "a**" + code("x") + "**b"},
        {"underscores after hanzi stay", "键入__`h`__然后", "键入__" + code("h") + "__然后"},
    });
}

// Pandoc's Markdown keeps a blank at the edge of strong text inside its
// marks (a man page's bold "-P " before an italic argument), where no
// flanking rule closes; two such unclaimed runs of two or more stars, each
// with a blank on one side only, pair as its own reader pairs them.
TEST(MarkdownInlineMarks, StrongTextWithABlankAtItsEdge) {
    run_cases({
        {"a bold option before an italic argument", "**-P ***分页程序*, **\\--pager=***分页程序*",
         "-P 分页程序, --pager=分页程序"},
        {"a bold command, an italic file and a piped command", "**man -t ***bash *\\|* lpr -Pps*",
         "man -t bash | lpr -Pps"},
        {"bold with a blank at both ends between italics",
         "**man -l -T***dvi ./foo.1x.gz*** \\> ***./foo.1x.dvi*",
         "man -l -Tdvi ./foo.1x.gz > ./foo.1x.dvi"},
        {"a bold option with its equals sign before an italic argument",
         "**\\--sort=***ORDER*, **\\--extension=***sub-extension*",
         "--sort=ORDER, --extension=sub-extension"},
        {"a blank before the closing run", "**a **b", "a b"},
        {"runs with blanks on both sides stay", "a ** b ** c", "a ** b ** c"},
        {"single stars stay", "*.txt and *.md", "*.txt and *.md"},
        {"an unclaimed run between letters stays", "2**3 is **bold**", "2**3 is bold"},
        {"an unclaimed single star between breaks the pair", "**a *b **c", "**a *b **c"},
        {"a blank-edged run of two inside pairs by the flanking rules",
         "In **UNIX **or** short-option style**, each", "In UNIX or short-option style, each"},
    });
}

// Pandoc's Markdown writes every em dash as three hyphens, so the Chinese
// dash as six (its smart extension reads them back so); other runs, escaped
// ones and code stay.
TEST(MarkdownInlineMarks, ThreeHyphensAreTheEmDash) {
    run_cases({
        {"between words with blanks", "`$SYSTEMD_FSTAB` --- if set",
         code("$SYSTEMD_FSTAB") + " \u2014 if set"},
        {"between hanzi", "中文---中文", "中文\u2014中文"},
        {"six between hanzi are the Chinese dash", "中文------中文", "中文\u2014\u2014中文"},
        {"two stay (an option or an en dash)", "use --help or 1--2", "use --help or 1--2"},
        {"four, five and seven stay", "a----b a-----b a-------b", "a----b a-----b a-------b"},
        {"escaped hyphens stay", "\\-\\-\\- and \\---", "--- and ---"},
        {"inside code they stay", "`a---b`", code("a---b")},
        {"alone they stay", "---", "---"},
        {"beside a pipe or a colon (a delimiter row) they stay",
         "a | b --- | :---:", "a | b --- | :---:"},
        // Raw tags are GitHub Markdown's, which has no smart dashes.
        {"inside a raw span they stay", "“<span class=\"quote\">---</span>” 在启动选项中",
         "“---” 在启动选项中"},
        {"before a raw tag, a blank between, they stay", "最后一个 --- <b>x</b>", "最后一个 --- x"},
        {"after a tag further back they are the dash", "<b>x</b> 中文---中文", "x 中文\u2014中文"},
        {"before an angle bracket that opens no tag they are the dash", "a --- <b", "a \u2014 <b"},
    });
}

TEST(MarkdownInlineMarks, InlineCodeIsACodeRun) {
    run_cases({
        {"code", "运行 `ls -l` 命令", "运行 " + code("ls -l") + " 命令"},
        {"double backticks hold a backtick", "``a ` b``", code("a ` b")},
        {"one space each side is dropped", "`` `x` ``", code("`x`")},
        {"spaces only stay", "`  `", code("  ")},
        {"marks inside code stay code", "`**x**` [a](b)", code("**x**") + " a"},
        {"an unmatched run stays", "a ``b` c", "a ``b` c"},
        {"the closing run has the same length", "`a``b`", code("a``b")},
        {"code across a line break", "`a\nb`", code("a b")},
        // The escape takes the run's first backtick; the rest of that run
        // and the run it would have paired with stay text.
        {"an escaped backtick run stays text", "\\``a``", "``a``"},
        {"an escaped run at the end", "a \\```", "a ```"},
    });
}

// A MyST role's name in braces shows nothing; its content reads as Sphinx
// shows it (attrs' pages: {func}`~attrs.define`, {term}`Slotted classes
// <slotted classes>`, {pep}`526`).
TEST(MarkdownInlineMarks, MystRolesReadAsWhatTheyShow) {
    run_cases({
        {"a name of code", "use {func}`attrs.asdict` here",
         "use " + code("attrs.asdict") + " here"},
        {"a domain's role", "{py:class}`dict`", code("dict")},
        {"a target marked with a tilde shows its last name", "{func}`~attrs.define`",
         code("define")},
        {"a target marked with an exclamation mark", "{func}`!attrs.define`", code("attrs.define")},
        {"a term with a title reads as its words", "{term}`Slotted classes <slotted classes>` are",
         "Slotted classes are"},
        {"a term alone reads as its words", "see {term}`dunder methods`.", "see dunder methods."},
        {"a reference with a title", "{ref}`the examples <examples>`", "the examples"},
        {"a reference's label alone is code", "see {ref}`validators`", "see " + code("validators")},
        {"a name of code with a title", "{class}`Attribute <attrs.Attribute>`", code("Attribute")},
        {"the proposal roles", "{pep}`526` and {rfc}`2616`", "PEP 526 and RFC 2616"},
        {"in Chinese prose", "调用{func}`print`即可", "调用" + code("print") + "即可"},
        // Braces that open no role stay as they are.
        {"a brace inside a word", "f{x}`y`", "f{x}" + code("y")},
        {"no code after the braces", "{note} text", "{note} text"},
        {"a blank before the code", "{func} `x`", "{func} " + code("x")},
        {"an unclosed code run", "{func}`x", "{func}`x"},
        {"inside code", "`{func}`x", code("{func}") + "x"},
    });
}

TEST(MarkdownInlineMarks, FormulasAndShellTextStay) {
    run_cases({
        {"a formula keeps its stars", "设 $a*b*c$ 为", "设 $a*b*c$ 为"},
        {"shell variables are text, marks around them resolved", "$HOME 和 $PATH 的 **值**",
         "$HOME 和 $PATH 的 值"},
        {"prices", "*价格* $5 和 $10", "价格 $5 和 $10"},
        {"prose between dollar signs is no formula", "$**A** 中的“忘掉”$**A**", "$A 中的“忘掉”$A"},
        {"words among TeX's math are a formula that keeps its stars", "设 $面积*a^2*b$ 为",
         "设 $面积*a^2*b$ 为"},
        {"escaped dollar signs open no formula", "\\$USER 和 \\$SHELL", "＄USER 和 ＄SHELL"},
        {"an island is copied whole", "*a* " + kelvara::core::inline_math::wrap("omml", "*x*"),
         "a " + kelvara::core::inline_math::wrap("omml", "*x*")},
        {"text without marks is returned as it is", "你好。", "你好。"},
    });
}

// Raw HTML that converters keep: the tags of HTML's elements and comments
// go, the text between them stays; anything else in angle brackets is text.
TEST(MarkdownInlineMarks, RawHtmlTagsAreDropped) {
    run_cases({
        {"a span keeps its text", "见<span class=\"mark\">手册</span>。", "见手册。"},
        {"a raised note number", "转换<sup>1</sup>，", "转换1，"},
        {"a link keeps its text", "<a href=\"#fn1\" id='r1' hidden>注</a>", "注"},
        {"a comment", "a<!-- 说明 -->b", "ab"},
        {"an unclosed comment stays", "a<!-- b", "a<!-- b"},
        {"a placeholder is no tag", "kelvara <file> <名称>", "kelvara <file> <名称>"},
        {"a comparison is no tag", "a < b > c", "a < b > c"},
        {"an unfinished tag stays", "<span class=\"x", "<span class=\"x"},
        {"an escaped bracket opens no tag", "\\<b\\>", "<b>"},
        {"an autolink is still an address", "<https://a.cn>", code("https://a.cn")},
    });
}

// A note's reference "[^label]" leaves the mark "[label]", as the Word
// reader's note references do; a caret inside a link's text is no reference.
// A character reference is the character HTML names by it (CommonMark 0.30
// §6.2); in inline code it stays as written, and what names nothing is text.
TEST(MarkdownInlineMarks, CharacterReferencesAreTheirCharacters) {
    run_cases({
        {"named", "版权 &copy; 2022 &amp; &lt;x&gt;", "版权 \u00A9 2022 & <x>"},
        {"a name standing for two code points", "&ngE;", "\u2267\u0338"},
        {"letter case is part of the name", "&Aacute;&aacute;", "\u00C1\u00E1"},
        {"decimal and hexadecimal", "&#35; &#1234; &#x4E2D; &#X1F600;",
         "# \u04D2 \u4E2D \U0001F600"},
        {"zero, a surrogate and a value past Unicode are the replacement character",
         "&#0; &#xD800; &#x110000;", "\uFFFD \uFFFD \uFFFD"},
        {"an unknown name is text", "&bogus; &MadeUpEntity;", "&bogus; &MadeUpEntity;"},
        {"no semicolon is text", "&amp &copy", "&amp &copy"},
        {"too many digits are text", "&#12345678; &#x1234567;", "&#12345678; &#x1234567;"},
        {"no digits are text", "&#; &#x;", "&#; &#x;"},
        {"in inline code it stays", "`&amp;` &amp;", code("&amp;") + " &"},
        {"an escaped ampersand is text", "\\&amp;", "&amp;"},
    });
}

TEST(MarkdownInlineMarks, NoteReferencesLeaveTheirMark) {
    run_cases({
        {"a numbered note", "转换[^1]，", "转换[1]，"},
        {"a named note", "a[^note-a] b", "a[note-a] b"},
        {"a label with a space is text", "[^a b]", "[^a b]"},
        {"an empty label is text", "[^]", "[^]"},
        // The link back from a note to its reference is not written.
        {"a link back to the reference", "注意。[↩︎](#fnref1)", "注意。"},
        {"a back arrow linking elsewhere stays", "[↩](https://a.cn)", "↩"},
        // Texinfo and Sphinx put a pilcrow on a definition's link to itself.
        {"a pilcrow linking to its own place",
         "*ffi_closure_free (void \\*`writable`{.variable})* [¶](#index-void-2){.copiable-anchor}",
         "ffi_closure_free (void *" + code("writable") + ")"},
        {"a pilcrow linking elsewhere stays", "[¶](https://a.cn/#p)", "¶"},
        {"a raw pilcrow link to its own place",
         "*f (void)* <a href=\"#index-void-2\" class=\"copiable-anchor\">¶</a>", "f (void)"},
        {"a raw pilcrow link elsewhere keeps its text", "<a href=\"https://a.cn\">¶</a>", "¶"},
        {"a pilcrow inside the text leaves a blank", "a [¶](#p) b", "a b"},
        // A Sphinx theme's link icon, a private-use glyph, in the pilcrow's place.
        {"an icon linking to its own place",
         "API Reference[\uF0C1](#api-reference \"Permalink to this heading\"){.headerlink}",
         "API Reference"},
        {"a raw icon link to its own place",
         "Core<a href=\"#core\" class=\"headerlink\"\ntitle=\"P\">\uF0C1</a>", "Core"},
        {"an icon linking elsewhere stays", "[\uF0C1](https://a.cn/#p)", "\uF0C1"},
        {"two private-use glyphs stay", "a[\uE000\uE001](#p)", "a\uE000\uE001"},
        // pandoc's superscript of a bracketed label, the raised link to a
        // note it writes for DocBook's "<sup>[3]</sup>", leaves that mark.
        {"a raised note link", "tools[^\\[22\\]^](#ftn.x){#x .footnote}. Install",
         "tools[22]. Install"},
        {"at the head of the note", "[^\\[3\\]^](#x){.para} With", "[3] With"},
        {"brackets not escaped open pandoc's inline note, not read here", "a^[4]^ b", "a^[4]^ b"},
        {"a label with a space stays", "^\\[a b\\]^", "^[a b]^"},
        {"no closing caret stays", "x^[2] y", "x^[2] y"},
    });
}

// pandoc's superscript "^...^" and subscript "~...~" (no blank inside) of
// letters, digits, signs and brackets are the script cluster the Word reader
// makes of the same raised or lowered run, with the characters it sticks to
// on either side; any other script stays as written, and a doubled tilde is
// strikethrough.
TEST(MarkdownInlineMarks, ScriptsAreScriptClusters) {
    const auto cluster = [](const std::string& body) {
        return kelvara::core::inline_math::wrap("script_cluster", body);
    };
    run_cases({
        {"a power after its base", "2^10^ 字节", cluster("2^{10}") + " 字节"},
        {"a raised letter alone", "见 ^a^。", "见 " + cluster("^{a}") + "。"},
        {"the letters after it go with it", "x^2^y^3^，", cluster("x^{2}y^{3}") + "，"},
        {"a sign inside", "e^x+1^", cluster("e^{x+1}")},
        {"only the letters before it are its base", "设a^n^", "设" + cluster("a^{n}")},
        {"a blank inside is no superscript", "^a b^", "^a b^"},
        {"hanzi inside stay text", "x^注^", "x^注^"},
        {"no closing caret stays", "x^2 + y^2", "x^2 + y^2"},
        {"a caret alone stays", "a ^ b", "a ^ b"},
        {"control keys stay", "^X^V or ^X^X", "^X^V or ^X^X"},
        {"a subscript", "H~2~O 是水", cluster("H_{2}O") + " 是水"},
        {"both in one cluster", "x~i~^2^", cluster("x_{i}^{2}")},
        {"a tilde between numbers stays", "3~5 天", "3~5 天"},
        {"a version's tildes after a digit stay", "1.0-1~exp1~2022", "1.0-1~exp1~2022"},
        {"a subscript after a blank stays", "见 ~2~", "见 ~2~"},
        {"hanzi under a tilde stay", "约~十~", "约~十~"},
        {"strikethrough is no subscript", "~~x~~ 和 a~~b~~", "x 和 ab"},
    });
}

// The reader resolves the marks of every kind of block, and a block whose
// text was derived keeps the span of its source.
TEST(MarkdownInlineMarks, EveryProseBlockOfTheReader) {
    const auto doc = kelvara::input::parse_markdown(
        "# **H**\n\n*p*\n\n- [i](u)\n\n> `q`\n\n| *c* |\n|---|\n", "zh-CN", "cn_current");
    ASSERT_EQ(doc.blocks.size(), 5U);
    EXPECT_EQ(doc.blocks[0]->text, "H");
    EXPECT_EQ(doc.blocks[0]->span, kelvara::core::Span(2, 7));
    EXPECT_EQ(doc.blocks[1]->text, "p");
    EXPECT_EQ(doc.blocks[1]->span, kelvara::core::Span(9, 12));
    EXPECT_EQ(doc.blocks[2]->blocks.at(0)->text, "i");
    EXPECT_EQ(doc.blocks[3]->text, code("q"));
    EXPECT_EQ(doc.blocks[4]->blocks.at(0)->blocks.at(0)->text, "c");
}

// Lines of unmatched openers stay linear: every look-ahead is indexed or
// capped.
TEST(MarkdownInlineMarks, UnmatchedOpenersStayLinear) {
    for (const std::string unit : {"[", "[a](", "`", "*a ", "<a", "$a ", "[a][", "![", "](x ",
                                   "<!--", "<span x='", "<div a", "[^", "^a", "x^1^"}) {
        std::string text;
        while (text.size() < 200000) text += unit;
        const auto start = std::chrono::steady_clock::now();
        const std::string out = resolve_inline_marks(text);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(out.empty()) << unit;
        EXPECT_LT(took, std::chrono::seconds(5)) << unit;
    }
}

// Brackets by the hundred thousand, each asking whether its label is
// defined, stay linear too, and so does a document of definitions.
TEST(MarkdownInlineMarks, ManyReferencesStayLinear) {
    std::string definitions;
    for (int k = 0; k < 20000; ++k) definitions += "[l" + std::to_string(k) + "]: /u\n";
    const MarkdownLinkLabels labels(definitions);
    for (const std::string unit : {"[a][l1] ", "[l2] ", "[x][y]", "[[[", "[a][", "[l3][]"}) {
        std::string text;
        while (text.size() < 200000) text += unit;
        const auto start = std::chrono::steady_clock::now();
        const std::string out = resolve_inline_marks(text, {.link_labels = &labels});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(out.empty()) << unit;
        EXPECT_LT(took, std::chrono::seconds(5)) << unit;
    }
}

}  // namespace
