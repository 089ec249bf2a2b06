// The Markdown reader's incremental parse against its full parse: chains of
// seeded random edits over every text of the golden corpus, and a table of
// edits at the places where block boundaries move.
#include "kelvara/input/markdown_reparse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/input/markdown.hpp"
#include "kelvara/input/markdown_inline.hpp"
#include "kelvara/ir/serialize.hpp"
#include "reparse_test_support.hpp"
#include "support/case_file.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace ir = kelvara::ir;
using kelvara::input::reparse_markdown;

std::vector<ir::BlockPtr> full_parse(std::string_view text) {
    return kelvara::input::parse_markdown(text, "zh", "cn_current").blocks;
}

std::string unescape_breaks(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\n") == 0) {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Every text of the golden corpus: each file as it stands, each case's text,
// and each file's case texts joined into one document of many blocks.
std::vector<std::pair<std::string, std::string>> corpus() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kelvara_test::data_dir() / "golden")) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        out.emplace_back(name, kelvara_test::read_file(file));
        std::string joined;
        for (const auto& record : kelvara_test::read_record_cases(file)) {
            const auto text = record.get("text");
            if (!text) continue;
            out.emplace_back(name + ": " + record.title, unescape_breaks(*text));
            joined += unescape_breaks(*text) + "\n\n";
        }
        out.emplace_back(name + " joined", joined);
    }
    return out;
}

// Checks one incremental parse against the full parse of `after`.
bool expect_like_full_parse(const std::string& before, const std::vector<ir::BlockPtr>& previous,
                            const std::string& after, const std::string& what,
                            std::vector<ir::BlockPtr>* result) {
    return kelvara_test::expect_reparse_like_full_parse(
        full_parse,
        [](const std::string& b, const std::vector<ir::BlockPtr>& p, const std::string& a) {
            return reparse_markdown(b, p, a);
        },
        before, previous, after, what, result);
}

// Pieces an edit inserts: the first-line marks of every block kind, blank
// lines, and characters of one to four UTF-8 bytes (outside the BMP too).
const std::vector<std::string> PIECES = {"```\n",
                                         "```",
                                         "```graphic\n",
                                         "$$\n",
                                         "$$",
                                         "$$ x $$\n",
                                         "\n",
                                         "\n\n",
                                         "# ",
                                         "## ",
                                         "- ",
                                         "* ",
                                         "1. ",
                                         "  - ",
                                         "> ",
                                         "| a | b |\n",
                                         "|---|---|\n",
                                         "![图](a.png)\n",
                                         "𠀀",
                                         "😀",
                                         "x",
                                         "文字",
                                         " ",
                                         "{align=center}",
                                         "`",
                                         "**",
                                         "[a](",
                                         "](b)",
                                         "<https://a>",
                                         "\n\n  - ",
                                         "\n\n- ",
                                         "$",
                                         "<div class=\"note\">\n",
                                         "</div>",
                                         "<!-- -->",
                                         "<span>",
                                         "\\*",
                                         "\\[",
                                         "\\",
                                         "[^1]",
                                         "\n[^1]: ",
                                         "\n\n    ",
                                         "---\n",
                                         "\n...\n",
                                         "title: ",
                                         "\t",
                                         "- - ",
                                         "\n    ",
                                         "::: note\n",
                                         ":::\n",
                                         "\n\n   ```\n   x\n   ```\n\n1. ",
                                         "\n\n1. a\n\n       b\n\n   c\n\n1. ",
                                         "\n   1. x\n\n          y\n\n   1. ",
                                         "\n\n- a\n\n  b\n\n  - c\n\n    d\n\n  - ",
                                         "\n\n  more\n\n",
                                         "\n\n      code\n\n",
                                         "\n> ===\n",
                                         "\n> - a\n> - b\n",
                                         "\n> ```\n> x\n> ```\n",
                                         "\n>\n> 1. ",
                                         "\n> > ",
                                         "\n> # ",
                                         "<!-- a\n",
                                         "\n<!-- 注\n\n",
                                         "\n\n甲 -->\n",
                                         " -->\n",
                                         "\n:   ",
                                         "\n\n:   d\n\n    - x\n    - y\n\n    e\n",
                                         "\n\n    ::: l\n    1. x\n    :::\n",
                                         "\n\n    ```\n",
                                         "  ---- ----\n",
                                         "\n  ----\n",
                                         "\\\n",
                                         ">\n",
                                         "{#a .b}",
                                         "[]{#a}",
                                         "<img alt=\"图\">",
                                         "-   ",
                                         "\n\n        ",
                                         "***\n",
                                         "\n* * *\n",
                                         "\n    -   ",
                                         "你*",
                                         "===\n",
                                         "\n---\n",
                                         "\n==\n",
                                         "  ---\n",
                                         "-\n",
                                         " * ",
                                         "\n  1. ",
                                         "-   ::: para\n    ",
                                         "-   <div>\n\n    ",
                                         "``` a b\n",
                                         "[a]",
                                         "[a][b]",
                                         "[B][]",
                                         "\n\n[a]: /u\n\n",
                                         "\n[B]: x\n",
                                         "\n> [a]: /u\n",
                                         "\n\"t\"\n",
                                         "\n- [B]:\n  x\n",
                                         "[a\\]b]",
                                         "\na | b\n--- | ---\n",
                                         "\n~~~\n",
                                         "~~~~ c\n",
                                         "^",
                                         "2^10^",
                                         "H~2~O",
                                         "\n> a\n>\n> :   b\n",
                                         "\n\n:   \n\n",
                                         "\n\n\\\n\n",
                                         "键入**`h`**然后",
                                         "\n\n:   d\n\n    t\n\n    :   n\n\n    e\n"};

// An edit as a test case: the first `find` in a base text becomes `replace`.
struct EditCase {
    std::string what;
    std::string find;
    std::string replace;
};

// `base` with `c` applied; a `find` missing from it fails the test.
std::optional<std::string> edited(const std::string& base, const EditCase& c) {
    std::string after = base;
    const auto at = after.find(c.find);
    if (at == std::string::npos) {
        ADD_FAILURE() << c.what << ": not in the base text";
        return std::nullopt;
    }
    after.replace(at, c.find.size(), c.replace);
    return after;
}

// Each case applied to `base` and re-parsed, checked against a full parse;
// how many were answered without one.
std::size_t answered_like_full_parse(const std::string& base, const std::vector<EditCase>& cases) {
    std::size_t answered = 0;
    for (const auto& c : cases) {
        const auto after = edited(base, c);
        if (!after) continue;
        std::vector<ir::BlockPtr> result;
        if (expect_like_full_parse(base, full_parse(base), *after, c.what, &result)) ++answered;
    }
    return answered;
}

TEST(MarkdownReparse, RandomEditChainsOverTheCorpusGiveTheFullParse) {
    std::mt19937 gen(7104);
    std::size_t edits = 0;
    std::size_t answered = 0;
    for (const auto& [name, source] : corpus()) {
        kelvara_test::run_random_edit_chain(gen, source, 30, PIECES, name, full_parse,
                                            expect_like_full_parse, edits, answered);
        if (::testing::Test::HasFailure()) return;
    }
    ASSERT_GT(edits, 100u);
    // Most edits are answered incrementally; a full parse only near "$$".
    EXPECT_GT(answered * 2, edits) << answered << " of " << edits;
}

TEST(MarkdownReparse, EditsWhereBlockBoundariesMove) {
    const std::string base =
        "# 标题\n\n第一段，\n续行。\n\n- 项目一\n- 项目二\n\n```\ncode 𠀀\n```\n\n最后一段。\n";
    const std::vector<EditCase> cases = {
        {"opens a fence that closes at an existing one", "第一段，", "```\n第一段，"},
        {"closes the only fence early", "code 𠀀", "code\n```\n𠀀"},
        {"removes a closing fence", "```\n\n最后", "\n最后"},
        {"merges two paragraphs", "续行。\n\n- 项目一", "续行。\n- 项目一"},
        {"merges a heading's blank line away", "# 标题\n\n", "# 标题\n"},
        {"turns a paragraph into a heading", "最后一段。", "## 最后一段。"},
        {"edit at the very start", "# 标题", "😀# 标题"},
        {"edit at the very end", "最后一段。\n", "最后一段。\n\n> 新引用"},
        {"deletes everything but the last line", base.substr(0, base.find("最后")), ""},
        {"a formula line is added", "最后一段。", "$$\nx\n$$\n\n最后一段。"},
        {"an unclosed formula opener", "第一段，", "$$ 第一段，"},
        {"a blank line makes the list loose", "- 项目一\n- 项目二", "- 项目一\n\n- 项目二"},
        {"a loose nested item after the list", "- 项目二\n", "- 项目二\n\n  - 子项\n"},
        {"a loose item joins the list across a blank line", "\n```\ncode", "\n- 三\n\n```\ncode"},
        {"another bullet after a blank line", "- 项目二\n", "- 项目二\n\n* 另一\n"},
        {"a link in a paragraph", "第一段，", "[第一段](https://a.b \"t\")，"},
        {"inline code and emphasis", "续行。", "`续行` **。**"},
        {"a reference link and its target", "最后一段。\n",
         "[最后][1]一段。\n\n[1]: https://a.b\n"},
        {"a target line turns into prose", "- 项目二\n", "- 项目二\n\n[1]: u\n续\n"},
        {"a code span across the paragraph's lines", "第一段，\n续行。", "`第一段，\n续行`。"},
        {"a raw HTML line before a block", "- 项目一", "<div class=\"note\">\n\n- 项目一"},
        {"a raw HTML line turns into prose", "续行。", "续行。\n</div>"},
        {"a comment inside a paragraph", "第一段，", "第一<!-- 注 -->段，"},
        {"escapes in a paragraph", "续行。", "\\[续行\\]\\*。"},
        {"a note's reference and its definition", "最后一段。\n",
         "最后一段[^1]。\n\n[^1]: 注释\n    续。\n"},
        {"a note's second paragraph", "- 项目二\n", "- 项目二\n\n[^1]: 注\n\n    再注\n"},
        {"a definition that a paragraph line takes in", "续行。", "续行。\n[^2]: 非注"},
    };
    for (const auto& c : cases) {
        const auto after = edited(base, c);
        if (!after) continue;
        std::vector<ir::BlockPtr> result;
        expect_like_full_parse(base, full_parse(base), *after, c.what, &result);
    }
}

// A README's shapes: bullets a column in right under their lead-in line,
// a logo image over its underline. Edits that make or unmake either.
TEST(MarkdownReparse, EditsAroundIndentedItemsUnderALineAndAnUnderlinedImage) {
    const std::string base =
        "![标志](logo.png)\n====\n\n文档见：\n * 引擎\n * 工作室\n\n段落。\n 1. 甲\n";
    const std::vector<EditCase> cases = {
        {"the underline goes", "====\n", ""},
        {"a blank line under the image", "png)\n====", "png)\n\n===="},
        {"the underline under the lead-in line", "文档见：\n", "文档见：\n---\n"},
        {"the marker moves to the first column", " * 引擎", "* 引擎"},
        {"the marker moves four columns in", " * 引擎", "    * 引擎"},
        {"the marker loses its text", " * 引擎", " * "},
        {"the numbered item becomes 2", " 1. 甲", " 2. 甲"},
        {"a line between the lead-in and the items", "文档见：\n", "文档见：\n续\n"},
    };
    const std::size_t answered = answered_like_full_parse(base, cases);
    EXPECT_GT(answered, 0U);
}

// A change list whose deeper items stand a tab in under items indented with
// spaces: edits that move an item across the tab's columns.
TEST(MarkdownReparse, EditsAroundTabIndentedItems) {
    const std::string base =
        "改动：\n- 构建\n  - 链接\n\t- 重链\n- 文档\n   - 手册\n\t\t- 选项\n\n段落。\n";
    const std::vector<EditCase> cases = {
        {"the tab goes", "\t- 重链", "- 重链"},
        {"a space before the tab", "\t- 重链", " \t- 重链"},
        {"the tab becomes two spaces", "\t- 重链", "  - 重链"},
        {"one tab of two goes", "\t\t- 选项", "\t- 选项"},
        {"a tab before the spaces", "   - 手册", "\t   - 手册"},
        {"a blank line before the tabbed item", "\t- 重链", "\n\t- 重链"},
        {"a tab opens the paragraph below", "段落。", "\t- 段落。"},
    };
    const std::size_t answered = answered_like_full_parse(base, cases);
    EXPECT_GT(answered, 0U);
}

// A reference link's label may be defined anywhere: an edit that defines
// it, takes it away or renames it changes brackets far from the edit, and
// an edit elsewhere reads its brackets by the whole text's labels.
TEST(MarkdownReparse, EditsThatChangeWhichLabelsAreDefined) {
    std::string base = "见[手册][1]和[页]。\n\n";
    for (int k = 0; k < 40; ++k) base += "段落" + std::to_string(k) + "。\n\n";
    base += "[页]: u\n\n尾[页]，[手册][]。\n";
    const std::vector<EditCase> cases = {
        {"a definition below the uses", "尾", "[1]: v\n\n尾"},
        {"a definition above the uses", "见", "[手册]: v\n\n见"},
        {"the definition goes", "[页]: u\n\n", ""},
        {"the definition is renamed", "[页]: u", "[面]: u"},
        {"the definition's blank line above goes", "。\n\n[页]: u", "。\n[页]: u"},
        {"a fence opens above the definition", "段落39。", "```\n段落39。"},
        {"an undefined label in a paragraph", "和[页]", "和[页][2]"},
        {"a defined label in a paragraph", "段落20。", "段落[页]。"},
    };
    const std::size_t answered = answered_like_full_parse(base, cases);
    // The last two leave the labels as they were and are answered without a
    // full parse.
    EXPECT_GE(answered, 2U);
}

// pandoc's definitions whose bodies hold lists and code give several blocks
// in a row, the later ones indented under the definition: edits in, around
// and into those bodies agree with a full parse.
TEST(MarkdownReparse, EditsAroundDefinitionsHoldingBlocks) {
    std::string base = "# 参数\n\n";
    for (int k = 0; k < 12; ++k) base += "段落" + std::to_string(k) + "。\n\n";
    base +=
        "术语\n\n:   说明，取值有：\n\n    ::: items\n    -   甲\n\n    -   乙\n    :::\n\n"
        "    默认为甲。\n\n另一术语\n:   说明。\n\n    ```\n    代码\n    ```\n\n";
    for (int k = 12; k < 24; ++k) base += "段落" + std::to_string(k) + "。\n\n";
    const std::vector<EditCase> cases = {
        {"an item's text changes", "-   乙", "-   丙"},
        {"a third item", "-   乙\n", "-   乙\n\n    -   丙\n"},
        {"the list's indent goes", "    -   甲\n\n    -   乙", "-   甲\n\n-   乙"},
        {"the paragraph after the list changes", "默认为甲", "默认为乙"},
        {"the paragraph after the list leaves the body", "    默认为甲", "默认为甲"},
        {"the marker goes", ":   说明，取值有：", "说明，取值有："},
        {"the blank line above the code goes", "说明。\n\n    ```", "说明。\n    ```"},
        {"the code's closing fence goes", "    代码\n    ```", "    代码"},
        {"a paragraph far above", "段落3。", "段落3，改。"},
        {"a paragraph far below", "段落20。", "段落20，改。"},
        {"a list opens in a text-only body", "段落20。", "术语\n:   文\n\n    - 项"},
    };
    const std::size_t answered = answered_like_full_parse(base, cases);
    // Edits far from the definitions are answered without a full parse.
    EXPECT_GE(answered, 2U);
}

// A definition whose first line shows nothing (an alignment alone) is the
// blocks under it: an edit that empties or fills that line changes which
// blocks stand before the text below, and the answer is read in text order.
TEST(MarkdownReparse, EditsThatEmptyTheFirstLineOfADefinitionHoldingBlocks) {
    const std::string base =
        "段落一。\n\n术语\n\n:\n\n    - 甲\n\n    :   乙\n\n    丙\n\n后文。\n\n结尾。\n";
    const std::vector<EditCase> cases = {
        {"an alignment alone after the marker", ":\n", ":   {align=center}\n"},
        {"an alignment after an empty marker", ":\n", ":  \n"},
        {"the marker's line gets text", ":\n", ":   说明\n"},
    };
    EXPECT_EQ(answered_like_full_parse(base, cases), cases.size());
    const std::string aligned = "术语\n\n:   {align=center}\n\n    - 甲\n\n后文。\n";
    const std::vector<EditCase> back = {
        {"the alignment goes", "{align=center}", ""},
        {"the alignment changes", "{align=center}", "{align=right}"},
        {"the list's text changes", "- 甲", "- 乙"},
    };
    EXPECT_EQ(answered_like_full_parse(aligned, back), back.size());
}

// A run of quote lines is one quote of blocks when any of its lines gives a
// block other than a paragraph (a list, a definition), else a quote per
// paragraph: an edit far down the run changes how the run reads from its
// first line.
TEST(MarkdownReparse, EditsFarDownARunOfQuoteLines) {
    const std::string plain =
        "前文。\n\n> 甲\n>\n> 乙\n>\n> 丙\n>\n> 丁\n>\n> 戊\n>\n> 己\n\n后文。\n";
    const std::vector<EditCase> cases = {
        {"a definition far down the run", "> 戊", ">:   戊"},
        {"a list far down the run", "> 戊", "> - 戊"},
        {"a paragraph far down the run changes", "> 戊", "> 戊改"},
    };
    EXPECT_EQ(answered_like_full_parse(plain, cases), cases.size());
    const std::string held =
        "前文。\n\n> 甲\n>\n> 乙\n>\n> 丙\n>\n> 丁\n>\n> - 戊\n>\n> 己\n\n后文。\n";
    const std::vector<EditCase> back = {
        {"the list far down the run goes", "> - 戊", "> 戊"},
        {"the list's text changes", "> - 戊", "> - 庚"},
    };
    EXPECT_EQ(answered_like_full_parse(held, back), back.size());
}

// An item's content column decides, down to the next line in the first
// column, whether a line indented under it is code or a definition
// (CommonMark 0.30 §5.2, §4.4): moving the column far above a definition
// changes the labels, and with them brackets anywhere.
TEST(MarkdownReparse, EditsThatMoveAnItemsColumnOverADefinitionBelowIt) {
    std::string base;
    for (int k = 0; k < 12; ++k) base += "前" + std::to_string(k) + "。\n\n";
    base += "- a\n\n      b\n\n      c\n\n      [x]: /u\n\n";
    for (int k = 0; k < 20; ++k) base += "段落" + std::to_string(k) + "。\n\n";
    base += "尾[x]。\n";
    const std::string moved = [&] {
        std::string t = base;
        t.replace(t.find("- a"), 3, "-    a");
        return t;
    }();
    const std::vector<EditCase> cases = {
        {"the column moves right, code turns into a definition", "- a", "-    a"},
        {"the marker goes, code turns into a definition", "- a\n", "a\n"},
        {"a line in the first column cut from an item's line", "      c\n", "      \n<table>\nc\n"},
        {"a paragraph between the item and the definition", "段落3。", "段落[x]。"},
    };
    answered_like_full_parse(base, cases);
    const std::vector<EditCase> back = {
        {"the column moves left, a definition turns into code", "-    a", "- a"},
    };
    answered_like_full_parse(moved, back);
}

// An HTML table is read from its "<table" line to its "</table>" before any
// blank line; its opening line gives no block while the run is not a table.
// An edit that closes such a run, or takes away what kept it from being one,
// far below that line makes the whole run a table.
TEST(MarkdownReparse, EditsThatMakeAnHtmlTableOfTheLinesAbove) {
    std::string base;
    for (int k = 0; k < 8; ++k) base += "前" + std::to_string(k) + "。\n\n";
    base += "<table><tr><td>\n# 甲\n# 乙\n# 丙\n# 丁\n# 戊\n</td></tr>\n\n";
    base += "<table>\n<caption>题</caption>\n<tr><td>一</td></tr>\n<tr><td>二</td></tr>\n";
    base += "<tr><td>三</td></tr>\n<tr><td>四</td></tr>\n</table>\n\n";
    for (int k = 0; k < 8; ++k) base += "后" + std::to_string(k) + "。\n\n";
    const std::vector<EditCase> cases = {
        {"the run of headings is closed", "</td></tr>\n\n", "</td></tr></table>\n\n"},
        {"the caption goes", "<caption>题</caption>\n", ""},
        {"a cell's text far below the caption", "四", "肆"},
    };
    answered_like_full_parse(base, cases);
}

// A text that holds no "]:" defines no label until an edit makes one, also
// where the edit's first or last byte completes it: such an edit is read as a
// full parse reads it, and the uses far above take the new label.
TEST(MarkdownReparse, EditsThatCompleteTheFirstDefinitionAtTheirEdges) {
    std::string base = "见[手册][1]和[页]。\n\n";
    for (int k = 0; k < 40; ++k) base += "段落" + std::to_string(k) + "。\n\n";
    base += "[1]\n\n[页: u\n\n尾。\n";
    ASSERT_EQ(base.find("]:"), std::string::npos);
    const std::vector<EditCase> cases = {
        {"a colon after a closing bracket", "[1]\n", "[1]: u\n"},
        {"a closing bracket before a colon", "[页: u", "[页]: u"},
        {"a whole definition between blocks", "段落39。", "段落39。\n\n[页]: v"},
        {"a colon after a bracket inside a paragraph", "段落20。", "段落]:20。"},
    };
    for (const auto& c : cases) {
        const auto after = edited(base, c);
        ASSERT_TRUE(after) << c.what;
        std::vector<ir::BlockPtr> result;
        expect_like_full_parse(base, full_parse(base), *after, c.what, &result);
    }
}

// Definitions inside a quote or an item, with a title on a line of its own
// or a bracket escaped in the label, define labels as one between blocks
// does: an edit to one, or to its title line, is read as a full parse reads
// it.
TEST(MarkdownReparse, EditsOfDefinitionsInsideBlocksAndOverLines) {
    std::string base = "见[甲]、[乙]、[丙]和[a\\]b]。\n\n";
    for (int k = 0; k < 40; ++k) base += "段落" + std::to_string(k) + "。\n\n";
    base += "> [甲]: u\n> \"题\"\n\n- [乙]: v\n  项\n\n[丙]: w\n(注)\n\n[a\\]b]: x\n\n尾。\n";
    const std::vector<EditCase> cases = {
        {"the quote's definition goes", "> [甲]: u\n", "> "},
        {"the quote's title line loses its quote mark", "> \"题\"", "\"题\""},
        {"the title gets words after it", "(注)", "(注) 又"},
        {"the title goes", "(注)\n", ""},
        {"the item's definition turns into text", "- [乙]: v", "- 乙: v"},
        {"the escape goes", "[a\\]b]: x", "[a]b]: x"},
        {"a quote mark before a definition", "[丙]: w", "> [丙]: w"},
        {"a paragraph far from the definitions", "段落20。", "段落[甲]。"},
    };
    const std::size_t answered = answered_like_full_parse(base, cases);
    // The last one leaves the labels as they were.
    EXPECT_GE(answered, 1U);
}

// An underline belongs to the paragraph above it (CommonMark's setext
// heading): an edit to it, or to the text above it, changes the block
// before; a rule after a blank line and an item's underline read otherwise.
TEST(MarkdownReparse, EditsAroundUnderlinedHeadingsAndRules) {
    const std::string base =
        "段一\n\n标题\n====\n\n正文，\n续行。\n\n---\n\n- 项\n  ---\n- 二\n\n"
        "-   ::: para\n    段\n    :::\n\n 1. 甲\n\n尾。\n";
    const std::vector<EditCase> cases = {
        {"the underline loses a sign", "====", "= =="},
        {"text between the heading and its underline", "标题\n====", "标题\n插入\n===="},
        {"a blank line under the heading's text", "标题\n====", "标题\n\n===="},
        {"an underline under a paragraph", "续行。\n", "续行。\n--\n"},
        {"the rule loses its blank line above", "续行。\n\n---", "续行。\n---"},
        {"a paragraph above the rule", "续行。\n\n---", "续行。\n\n新\n---"},
        {"the item's underline goes", "  ---\n", ""},
        {"the item's underline moves out of it", "  ---\n- 二", "---\n- 二"},
        {"the item's div fence goes", "-   ::: para\n", "-   "},
        {"the item's paragraph leaves the div", "    段\n", "段\n"},
        {"the indented item's marker moves in", " 1. 甲", "    1. 甲"},
        {"the indented item's marker moves to the first column", " 1. 甲", "1. 甲"},
    };
    const std::size_t answered = answered_like_full_parse(base, cases);
    // Such edits are answered without a full parse as a rule.
    EXPECT_GT(answered, cases.size() / 2);
}

// Indented code right under a heading, a closing fence or a rule reads by
// that line: edits a few blocks below each, where the loop restarts at the
// code, and edits that take the line away or make a paragraph of it.
TEST(MarkdownReparse, EditsBelowIndentedCodeRightUnderALineThatEndsABlock) {
    const std::string base =
        "段一\n\n```sh\nmake\n```\n    $ make\n    ok\n\n二。\n\n三。\n\n四。\n\n"
        "***\n    $ run\n\n五。\n\n六。\n\n七。\n\n## 装\n    $ 装\n\n八。\n\n九。\n\n十。\n";
    const std::vector<EditCase> cases = {
        {"three blocks below the code under the fence", "四。", "四五。"},
        {"three blocks below the code under the rule", "七。", "七八。"},
        {"three blocks below the code under the heading", "十。", "十一。"},
        {"the closing fence goes", "```\n    $ make", "    $ make"},
        {"the rule becomes text", "***\n", "星\n"},
        {"a blank line under the rule", "***\n", "***\n\n"},
        {"the heading becomes text", "## 装\n", "装\n"},
    };
    const std::size_t answered = answered_like_full_parse(base, cases);
    EXPECT_GT(answered, cases.size() / 2);
}

// A list nested in an item numbers on past its item's code, and an
// underline in a quote ends the quote's heading: edits around both.
TEST(MarkdownReparse, EditsAroundANestedListPastCodeAndAQuotesUnderline) {
    const std::string base =
        "段。\n\n1. 甲\n1. 乙\n   1. 子\n   1. 丑\n\n          码\n\n   1. 寅\n1. 丙\n\n"
        "> 题\n> ===\n> 文\n\n尾。\n";
    const std::vector<EditCase> cases = {
        {"the nested part after the code loses its indentation", "   1. 寅", "1. 寅"},
        {"the code goes", "          码\n\n", ""},
        {"the code moves to the outer item", "          码", "       码"},
        {"the nested part gets another delimiter", "   1. 寅", "   1) 寅"},
        {"an item joins the nested part", "   1. 寅", "   1. 寅\n   1. 卯"},
        {"an edit in the later nested item", "寅", "寅卯"},
        {"the underline goes", "> ===\n", ""},
        {"the underline becomes text", "> ===", "> 言"},
        {"the heading's text gets a second line", "> 题\n", "> 题\n> 二\n"},
        {"an edit in the quote after the heading", "> 文", "> 文字"},
    };
    for (const auto& c : cases) {
        const auto after = edited(base, c);
        if (!after) continue;
        std::vector<ir::BlockPtr> result;
        expect_like_full_parse(base, full_parse(base), *after, c.what, &result);
    }
}

// A comment opened on a line of its own runs to the line holding "-->",
// blank lines included: an edit below the opening line can turn the blocks
// between into comment, or back.
TEST(MarkdownReparse, EditsThatOpenOrCloseACommentOverLines) {
    const std::string base =
        "段。\n\n<!-- 注\n# 一\n# 二\n\n# 三\n# 四\n\n# 五 -->\n\n尾一。\n\n尾二。\n";
    const std::vector<EditCase> cases = {
        {"a close comes in earlier", "# 四\n", "# 四 -->\n"},
        {"the close goes", "# 五 -->", "# 五"},
        {"the blank line before the close goes", "# 四\n\n", "# 四\n"},
        {"the opening goes", "<!-- 注", "注"},
        {"an edit inside the comment", "# 三", "# 三三"},
        {"a blank line inside the comment filled", "# 二\n\n", "# 二\n甲\n"},
        {"a paragraph inside the comment", "# 三\n", "# 三\n\n乙\n\n"},
        {"an edit in a later paragraph", "尾二", "尾二二"},
    };
    for (const auto& c : cases) {
        const auto after = edited(base, c);
        if (!after) continue;
        std::vector<ir::BlockPtr> result;
        expect_like_full_parse(base, full_parse(base), *after, c.what, &result);
        // And back again.
        expect_like_full_parse(*after, full_parse(*after), base, c.what + " undone", &result);
    }
    // An edit away from any comment is answered without a full parse.
    const auto late = edited(base, {"late", "尾二", "尾二二"});
    ASSERT_TRUE(late);
    std::vector<ir::BlockPtr> result;
    EXPECT_TRUE(expect_like_full_parse(base, full_parse(base), *late, "late", &result));
    // So is one inside the comment that leaves its marks: the loop restarts
    // above the opening, past a blank line of the comment.
    const auto inside = edited(base, {"inside", "# 三", "# 三三"});
    ASSERT_TRUE(inside);
    EXPECT_TRUE(expect_like_full_parse(base, full_parse(base), *inside, "inside", &result));
}

// A line that gives no block (a rule, raw HTML) may stand in the last item
// of a list, which then goes on below it with its numbering: a restart at
// the later part, three blocks above an edit, would number it from 1.
TEST(MarkdownReparse, AListGoesOnPastALineOfItsItemThatGivesNoBlock) {
    for (const std::string line : {"   ---", "   * * *", "   <br>"}) {
        const std::string base = "1. 甲\n\n" + line + "\n\n1. 乙\n\n段一。\n\n段二。\n\n段三。\n";
        const auto after = edited(base, {"the last paragraph", "段三", "第三段"});
        if (!after) continue;
        std::vector<ir::BlockPtr> result;
        EXPECT_TRUE(expect_like_full_parse(base, full_parse(base), *after, line, &result)) << line;
    }
}

// The metadata block, whose closing line may lie anywhere below the top,
// indented code, which depends on the line and the block before it, and
// items whose content opens a nested list.
TEST(MarkdownReparse, EditsAroundMetadataIndentedCodeAndNestedMarkers) {
    const std::string base =
        "---\ntitle: 标题\nauthor: 某\n---\n\n第一段。\n\n    code 1\n\n    code 2\n\n- - 项目\n  "
        "- 二\n\n"
        "    续行\n\n最后一段。\n";
    const std::vector<EditCase> cases = {
        {"the title changes", "title: 标题", "title: 新标题"},
        {"the title is removed", "title: 标题\n", ""},
        {"the opening line is broken", "---\ntitle", "--\ntitle"},
        {"the closing line is broken", "某\n---", "某\n--"},
        {"a blank line after the opening line", "---\ntitle", "---\n\ntitle"},
        {"a new closing line further down", "某\n---", "某\n--\n\n第\n..."},
        {"text before the opening line", "---\ntitle", "x\n---\ntitle"},
        {"an edit right after the block", "\n\n第一段。", "\n第零段\n\n第一段。"},
        {"a metadata block made from rules", "第一段。", "第一段。\n---"},
        {"the code loses its blank line", "第一段。\n\n    code 1", "第一段。\n    code 1"},
        {"the blank line inside the code goes", "code 1\n\n    code 2", "code 1\n    code 2"},
        {"the code ends early", "\n    code 2", "\ncode 2"},
        {"a list before the code", "第一段。\n\n    code", "- 第一段。\n\n    code"},
        {"the list before the prose goes", "- - 项目\n  - 二\n", "项目\n"},
        {"the nested list on one line is undone", "- - 项目", "- 项目"},
        {"one more level on the line", "- - 项目", "- - - 项目"},
        {"an indent of three", "    code 2", "   code 2"},
        {"a tab", "    code 1", "\tcode 1"},
    };
    for (const auto& c : cases) {
        const auto after = edited(base, c);
        if (!after) continue;
        std::vector<ir::BlockPtr> result;
        expect_like_full_parse(base, full_parse(base), *after, c.what, &result);
    }
    // Edits a few blocks below a block whose reading hangs on what stands
    // before it, and an opening line closed far below it.
    const std::vector<std::pair<std::string, EditCase>> far = {
        {"- 一\n\n    续\n\n二\n\n三\n\n四\n\n五\n", {"after a list", "四", "四。"}},
        {"# 题\n    续\n\n二\n\n三\n\n四\n\n五\n", {"after a heading line", "四", "四。"}},
        {"一\n\n    码\n\n二\n\n三\n\n四\n\n五\n", {"after a blank line", "四", "四。"}},
        {"---\ntitle: 题\n\n一\n\n二\n\n三\n\n四\n\n五\n",
         {"a closing line far below", "四", "---\n四"}},
        {"---\ntitle: 题\n---\n\n一\n\n二\n\n三\n\n四\n\n五\n",
         {"the closing line far below goes", "\n---\n", "\n--\n"}},
        // A list under an item's paragraph is the item's only while the item
        // stands above it.
        {"-   一\n\n    二\n    -   三\n\n    -   四\n\n    五\n\n六\n",
         {"the item above a list of its paragraph goes", "-   一", "一"}},
        {"-   一\n\n    二\n    -   三\n\n    -   四\n\n    五\n\n六\n",
         {"an edit in the item's list", "-   四", "-   四。"}},
        {"-   一\n\n    二\n    -   三\n\n    -   四\n\n    五\n\n六\n",
         {"the item's column moves", "-   一", "- 一"}},
        // Code right under a heading in an item is the item's only while the
        // heading and the item stand above it.
        {"- 一\n\n  ## 题\n      # 码\n      码\n\n二\n\n三\n\n四\n\n五\n",
         {"below code under a heading in an item", "四", "四。"}},
        {"- 一\n\n  ## 题\n      # 码\n      码\n\n二\n\n三\n",
         {"the heading in the item becomes text", "## 题", "题"}},
        {"- 一\n\n  ## 题\n      # 码\n      码\n\n二\n\n三\n",
         {"the item above the heading goes", "- 一", "一"}},
        {"- 一\n\n  ## 题\n      # 码\n      码\n\n二\n\n三\n",
         {"the code moves to the heading's column", "      # 码", "  # 码"}},
        {"一\n\n***\n\n二\n\n三\n", {"a rule becomes text", "***", "**"}},
        {"一\n\n**\n\n二\n\n三\n", {"text becomes a rule", "**", "***"}},
    };
    for (const auto& [text, c] : far) {
        const auto after = edited(text, c);
        if (!after) continue;
        std::vector<ir::BlockPtr> result;
        expect_like_full_parse(text, full_parse(text), *after, c.what, &result);
    }
    // An edit below the block is answered without a full parse.
    const auto later = edited(base, {"late", "最后一段。", "最后两段。"});
    ASSERT_TRUE(later);
    std::vector<ir::BlockPtr> result;
    EXPECT_TRUE(expect_like_full_parse(base, full_parse(base), *later, "late", &result));
}

// An item's content column decides whether the blocks indented under it
// are its prose or code, over any number of blocks below the list: an edit
// that moves the column, or makes or ends the item, changes how blocks far
// below it read, and an edit far below the list still reads them as the
// full parse does.
TEST(MarkdownReparse, EditsThatMoveAnItemsContentColumn) {
    const std::string base =
        "前言。\n\n-   项目一\n\n    续一\n\n    续二\n\n        code\n\n    续三\n\n尾段。\n\n- "
        "二\n\n      码\n";
    const std::vector<EditCase> cases = {
        {"the column narrows", "-   项目一", "- 项目一"},
        {"the column widens", "-   项目一", "-    项目一"},
        {"five blanks put it one past the marker", "-   项目一", "-     项目一"},
        {"the item becomes prose", "-   项目一", "项目一"},
        {"an ordered item", "-   项目一", "1.  项目一"},
        {"the code joins the paragraph above", "续二\n\n        code", "续二\n        code"},
        {"the code loses four columns", "        code", "    code"},
        {"a paragraph in the first column leaves the item", "    续二", "续二"},
        {"the second list's column", "- 二", "-   二"},
        {"a list above", "前言。", "- 前言。"},
        {"a nested item", "    续一", "    - 续一"},
        {"an edit inside the item's code", "code", "code 2"},
        {"an edit in the last paragraph", "尾段。", "尾段二。"},
    };
    for (const auto& c : cases) {
        const auto after = edited(base, c);
        if (!after) continue;
        std::vector<ir::BlockPtr> result;
        expect_like_full_parse(base, full_parse(base), *after, c.what, &result);
    }
    std::string many = "-   一\n\n";
    for (const char* word : {"二", "三", "四", "五", "六", "七", "八"}) {
        many += "    " + std::string(word) + "\n\n";
    }
    many += "        码\n\n尾\n";
    const std::vector<EditCase> far = {
        {"far below the item's line", "七", "七。"},
        {"the column moves far above the code", "-   一", "- 一"},
        {"the item goes far above the code", "-   一", "一"},
    };
    for (const auto& c : far) {
        const auto after = edited(many, c);
        if (!after) continue;
        std::vector<ir::BlockPtr> result;
        expect_like_full_parse(many, full_parse(many), *after, c.what, &result);
    }
    // An edit below the item, in the first column, is answered without a
    // full parse.
    const auto late = edited(many, {"late", "尾", "尾声"});
    ASSERT_TRUE(late);
    std::vector<ir::BlockPtr> result;
    EXPECT_TRUE(expect_like_full_parse(many, full_parse(many), *late, "late", &result));
}

// A line of dashes with text below it opens one of pandoc's dashed tables
// when its last line stands up to far below: an edit there (a last line
// made, a heading that stopped the table removed, a blank line that ended
// it filled) changes blocks far above the edit, and the answer is still the
// full parse's (or none). The table itself is one block, read again whole.
TEST(MarkdownReparse, EditsFarBelowADashedTablesFirstLine) {
    // Paragraphs enough that the edit lies well past the blocks read again.
    std::string middle;
    for (const char* word : {"二", "三", "四", "五", "六", "七", "八", "九"}) {
        middle += std::string(word) + "\n\n";
    }
    const std::vector<std::pair<std::string, EditCase>> cases = {
        {"  ----\n  一\n\n" + middle + "十\n\n末\n", {"a last line made", "十", "  ----"}},
        {"  ----\n  一\n\n" + middle + "# 十\n\n末\n\n  ----\n\n后\n",
         {"the heading that stopped it goes", "# 十", "十"}},
        {"  ----\n  一\n\n" + middle + "  ----\n\n末\n",
         {"its last line goes", "  ----\n\n末", "  --\n\n末"}},
        {"  ----\n  一\n\n" + middle + "  ----\n\n末\n",
         {"a blank line after its last line filled", "  ----\n\n末", "  ----\n末"}},
        {"  ----\n  一\n\n" + middle + "  ----\n\n末\n", {"an edit below it", "末", "末。"}},
    };
    for (const auto& [text, c] : cases) {
        const auto after = edited(text, c);
        ASSERT_TRUE(after) << c.what;
        std::vector<ir::BlockPtr> result;
        expect_like_full_parse(text, full_parse(text), *after, c.what, &result);
    }
}

TEST(MarkdownReparse, UnchangedTextCarriesEveryBlockAndNoBlocksGiveNoAnswer) {
    const std::string text = "# 一\n\n二\n\n- 三\n";
    const auto previous = full_parse(text);
    const auto same = reparse_markdown(text, previous, text);
    ASSERT_TRUE(same);
    ASSERT_EQ(same->blocks.size(), previous.size());
    for (std::size_t i = 0; i < previous.size(); ++i) {
        EXPECT_EQ(same->blocks[i].get(), previous[i].get());
        EXPECT_EQ(same->carried_from[i], static_cast<std::int64_t>(i));
    }
    EXPECT_FALSE(reparse_markdown("", {}, "新"));
    // Ill-formed inserted bytes leave it to a full parse.
    EXPECT_FALSE(reparse_markdown(text, previous, text + "\xff"));
}

kelvara::input::MarkdownReparseOptions owned_options() {
    kelvara::input::MarkdownReparseOptions options;
    options.previous_owned = true;
    return options;
}

// Handed the only reference to the previous list, the parse moves the later
// blocks in place: each is the previous object itself, with its spans (and
// its nested blocks' spans) moved, while a block that someone else holds as
// well is copied and keeps its spans for that holder.
TEST(MarkdownReparse, AnOwnedPreviousListIsMovedInPlaceExceptWhereOthersHoldABlock) {
    const std::string text =
        "# 一\n\n二段\n\n- 三\n  - 四\n\n| a | b |\n|---|---|\n| c | d |\n\n五\n";
    const std::string after = "新" + text;
    std::vector<ir::BlockPtr> previous = full_parse(text);
    ASSERT_EQ(previous.size(), 5u);
    // The last paragraph is held elsewhere too.
    const ir::BlockPtr held = previous[4];
    const auto held_span = held->span;
    const auto held_json = to_dict(*held);
    std::vector<const ir::Block*> objects;
    for (const auto& block : previous) objects.push_back(block.get());
    // The list's nested item, before the move.
    const ir::Block* nested_item = previous[2]->blocks.at(0).get();

    auto got = reparse_markdown(text, previous, after, owned_options());
    previous.clear();
    ASSERT_TRUE(got);
    const auto expected = full_parse(after);
    ASSERT_EQ(got->blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(*got->blocks[i] == *expected[i]) << i << ": " << to_dict(*got->blocks[i]).dump()
                                                     << " vs " << to_dict(*expected[i]).dump();
    }
    // The heading is read again; the paragraph, list and table move in place.
    for (std::size_t i = 1; i < 4; ++i) {
        ASSERT_EQ(got->carried_from[i], static_cast<std::int64_t>(i));
        EXPECT_EQ(got->blocks[i].get(), objects[i]) << i;
    }
    EXPECT_EQ(got->blocks[2]->blocks.at(0).get(), nested_item);
    // The one held elsewhere is a copy, and the holder's block is as it was.
    EXPECT_NE(got->blocks[4].get(), held.get());
    EXPECT_EQ(held->span, held_span);
    EXPECT_EQ(to_dict(*held), held_json);
}

// Left to the caller, the later blocks are the previous objects as they
// stood. Moved afterwards with both lists counted (the previous one out of
// anyone else's reach), each block only they hold moves in place and one
// held elsewhere too becomes a copy; with the previous list still read
// elsewhere (one holder), every block is a copy and that list is unchanged.
// The answer is the full parse's either way.
TEST(MarkdownReparse, DeferredMovesWaitForTheCallerAndThenMoveWhatNobodyElseHolds) {
    const std::string text =
        "# 一\n\n二段\n\n- 三\n  - 四\n\n| a | b |\n|---|---|\n| c | d |\n\n五\n";
    const std::string after = "新" + text;
    const auto expected = full_parse(after);
    for (const long holders : {1L, 2L}) {
        std::vector<ir::BlockPtr> previous = full_parse(text);
        ASSERT_EQ(previous.size(), 5u);
        const ir::BlockPtr held = previous[4];
        std::vector<const ir::Block*> objects;
        std::vector<kelvara::core::Json> forms;
        for (const auto& block : previous) {
            objects.push_back(block.get());
            forms.push_back(to_dict(*block));
        }
        const ir::Block* nested_item = previous[2]->blocks.at(0).get();

        kelvara::input::MarkdownReparseOptions options;
        options.defer_moves = true;
        auto got = reparse_markdown(text, previous, after, options);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->blocks.size(), expected.size());
        EXPECT_EQ(got->moved_from, 1u);
        EXPECT_EQ(got->moved_by, 1);
        for (std::size_t i = got->moved_from; i < got->blocks.size(); ++i) {
            ASSERT_EQ(got->carried_from[i], static_cast<std::int64_t>(i));
            EXPECT_EQ(got->blocks[i].get(), objects[i]) << i;
            EXPECT_EQ(to_dict(*got->blocks[i]), forms[i]) << i << ": moved before its time";
        }

        kelvara::input::move_deferred_blocks(got->blocks, got->moved_from, got->moved_by, holders);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(*got->blocks[i] == *expected[i])
                << holders << " " << i << ": " << to_dict(*got->blocks[i]).dump();
        }
        for (std::size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(got->blocks[i].get() == objects[i], holders == 2) << holders << " " << i;
        }
        EXPECT_EQ(got->blocks[2]->blocks.at(0).get() == nested_item, holders == 2);
        EXPECT_NE(got->blocks[4].get(), held.get());
        EXPECT_EQ(to_dict(*held), forms[4]);
        if (holders == 1) {
            for (std::size_t i = 0; i < previous.size(); ++i) {
                EXPECT_EQ(to_dict(*previous[i]), forms[i]) << "a read list changed at " << i;
            }
        }
    }
}

TEST(MarkdownReparse, OwnedEditChainsOverTheCorpusGiveTheFullParse) {
    std::mt19937 gen(2231);
    std::size_t edits = 0;
    std::size_t moved_in_place = 0;
    for (const auto& [name, source] : corpus()) {
        std::u32string text = kelvara::core::to_u32(source);
        std::string before = source;
        std::vector<ir::BlockPtr> previous = full_parse(before);
        for (int step = 0; step < 12; ++step) {
            const std::size_t at = text.empty() ? 0 : gen() % (text.size() + 1);
            std::u32string next = text;
            const std::string& piece = PIECES[gen() % PIECES.size()];
            next.insert(std::min(at, next.size()), kelvara::core::to_u32(piece));
            const std::string after = kelvara::core::to_utf8(next);
            const std::string what = name + " step " + std::to_string(step) + " at " +
                                     std::to_string(at) + " insert '" + piece + "'";
            // Every other block is held elsewhere as well, with its form then.
            std::vector<ir::BlockPtr> holder;
            std::vector<kelvara::core::Json> held_forms;
            std::vector<const ir::Block*> objects;
            std::vector<std::optional<kelvara::core::Span>> spans;
            for (std::size_t i = 0; i < previous.size(); ++i) {
                objects.push_back(previous[i].get());
                spans.push_back(previous[i]->span);
                if (i % 2 == 1) {
                    holder.push_back(previous[i]);
                    held_forms.push_back(to_dict(*previous[i]));
                }
            }
            auto got = reparse_markdown(before, previous, after, owned_options());
            const auto expected = full_parse(after);
            if (got) {
                ASSERT_EQ(got->blocks.size(), expected.size()) << what;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    ASSERT_TRUE(*got->blocks[i] == *expected[i]) << what << ": block " << i;
                    const auto from = got->carried_from[i];
                    if (from < 0 || from % 2 == 1) continue;
                    const auto f = static_cast<std::size_t>(from);
                    if (got->blocks[i].get() == objects[f] && got->blocks[i]->span != spans[f]) {
                        ++moved_in_place;
                    }
                }
            }
            for (std::size_t k = 0; k < holder.size(); ++k) {
                ASSERT_EQ(to_dict(*holder[k]), held_forms[k]) << what << ": a held block changed";
            }
            for (std::size_t i = 0; got && i < got->blocks.size(); ++i) {
                const auto from = got->carried_from[i];
                if (from < 0 || from % 2 == 0) continue;
                const auto f = static_cast<std::size_t>(from);
                // A held block that moved is another object.
                if (got->blocks[i]->span != spans[f]) {
                    EXPECT_NE(got->blocks[i].get(), objects[f]) << what;
                }
            }
            ++edits;
            text = std::move(next);
            before = after;
            previous = got ? std::move(got->blocks) : expected;
        }
    }
    ASSERT_GT(edits, 100u);
    EXPECT_GT(moved_in_place, 0u);
}

TEST(MarkdownReparse, SharedCopyingGivesTheSameBlocks) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "段落 " + std::to_string(i) + "\n\n";
    const auto previous = full_parse(text);
    const std::string after = "新的" + text;
    std::size_t shares = 0;
    const auto share = [&](const std::function<void()>& work, std::size_t helpers) {
        shares += helpers;
        std::vector<std::thread> threads;
        for (std::size_t h = 0; h < helpers; ++h) threads.emplace_back(work);
        work();
        for (auto& t : threads) t.join();
    };
    const auto got = reparse_markdown(text, previous, after, {.share = share});
    ASSERT_TRUE(got);
    EXPECT_GT(shares, 0u);
    const auto expected = full_parse(after);
    ASSERT_EQ(got->blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(*got->blocks[i] == *expected[i]) << i;
    }
}

}  // namespace

// A caller that knows its list has every span (the studio keeps that from
// parse to parse) may say so: the answers are those without the word, and
// every block of an answer has a span, so the next edit may say so again.
TEST(MarkdownReparse, AListVouchedForAsSpannedGetsTheSameAnswersAndKeepsEverySpan) {
    std::mt19937 gen(4417);
    std::size_t answered = 0;
    for (const auto& [name, source] : corpus()) {
        std::u32string text = kelvara::core::to_u32(source);
        std::string before = source;
        std::vector<ir::BlockPtr> previous = full_parse(before);
        const bool spanned = std::all_of(previous.begin(), previous.end(),
                                         [](const ir::BlockPtr& b) { return b && b->span; });
        if (!spanned) continue;
        for (int step = 0; step < 8; ++step) {
            std::string what = name + " step " + std::to_string(step);
            // At the start, at the end, or anywhere, inserting or deleting.
            std::u32string next = kelvara_test::random_edit(gen, text, PIECES, 6, what);
            const std::string after = kelvara::core::to_utf8(next);
            std::vector<ir::BlockPtr> result = full_parse(after);
            kelvara_test::expect_vouched_reparse_agrees(
                [](const auto&... args) { return reparse_markdown(args...); }, before, previous,
                after, true, what, result, answered);
            if (HasFatalFailure()) return;
            text = std::move(next);
            before = after;
            previous = std::move(result);
        }
    }
    EXPECT_GT(answered, 100u);
}

// Handed its own previous list to take over, the parse answers as one that
// makes a list of its own: the full parse's blocks, carried from the same
// previous blocks, and each carried block the previous object itself (the
// list was its only holder, so a moved one moved in place). The list is
// left empty once taken. Named edits first (start, middle, end, a split, a
// merge, a deleted block, nested blocks moving), then random chains.
TEST(MarkdownReparse, ATakenOverPreviousListAnswersAsAFreshOne) {
    const auto check = [](const std::string& before, std::vector<ir::BlockPtr>& previous,
                          const std::string& after, const std::string& what) {
        // The same answer made in a list of its own, from blocks of its own.
        const auto reference = reparse_markdown(before, full_parse(before), after);
        std::vector<const ir::Block*> objects;
        for (const auto& block : previous) objects.push_back(block.get());
        auto options = owned_options();
        options.previous_list = &previous;
        auto got = reparse_markdown(before, previous, after, options);
        ASSERT_EQ(got.has_value(), reference.has_value()) << what;
        if (!got) {
            previous = full_parse(after);
            return;
        }
        if (before != after) {
            EXPECT_TRUE(previous.empty()) << what;
        }
        const auto expected = full_parse(after);
        ASSERT_EQ(got->blocks.size(), expected.size()) << what;
        ASSERT_EQ(got->carried_from, reference->carried_from) << what;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_TRUE(*got->blocks[i] == *expected[i])
                << what << ": block " << i << "\n got " << to_dict(*got->blocks[i]).dump()
                << "\n want " << to_dict(*expected[i]).dump();
            const auto from = got->carried_from[i];
            if (from >= 0) {
                ASSERT_LT(static_cast<std::size_t>(from), objects.size()) << what;
                EXPECT_EQ(got->blocks[i].get(), objects[static_cast<std::size_t>(from)])
                    << what << ": block " << i;
            }
        }
        previous = std::move(got->blocks);
    };

    const std::string base =
        "# 标题\n\n第一段，\n续行。\n\n- 项目一\n  - 子项\n- 项目二\n\n| a | b |\n|---|---|\n"
        "| c | d |\n\n中间段落。\n\n> 引用\n\n最后一段。\n";
    const std::vector<EditCase> cases = {
        {"insert at the start", "# 标题", "新 # 标题"},
        {"insert in the middle", "中间段落。", "中间新段落。"},
        {"insert at the end", "最后一段。\n", "最后一段。\n新"},
        {"a paragraph split", "第一段，\n续行。", "第一段，\n\n续行。"},
        {"two paragraphs merged", "中间段落。\n\n> 引用", "中间段落。\n> 引用"},
        {"a block deleted", "中间段落。\n\n", ""},
        {"several blocks deleted",
         "- 项目一\n  - 子项\n- 项目二\n\n| a | b |\n|---|---|\n"
         "| c | d |\n\n",
         ""},
        {"blocks added", "中间段落。\n", "中间段落。\n\n一\n\n二\n\n三\n"},
        {"the nested list grows", "  - 子项", "  - 子项，长了"},
        {"a character shortened", "标题", "题"},
        {"nothing changes", "标题", "标题"},
    };
    for (const auto& c : cases) {
        const auto after = edited(base, c);
        if (!after) return;
        std::vector<ir::BlockPtr> previous = full_parse(base);
        check(base, previous, *after, c.what);
        if (::testing::Test::HasFailure()) return;
    }

    std::mt19937 gen(5821);
    for (const auto& [name, source] : corpus()) {
        std::u32string text = kelvara::core::to_u32(source);
        std::string before = source;
        std::vector<ir::BlockPtr> previous = full_parse(before);
        for (int step = 0; step < 20; ++step) {
            std::string what = name + " step " + std::to_string(step);
            std::u32string next = kelvara_test::random_edit(gen, text, PIECES, 12, what);
            const std::string after = kelvara::core::to_utf8(next);
            check(before, previous, after, what);
            if (::testing::Test::HasFailure()) return;
            text = std::move(next);
            before = after;
        }
    }
}

// What the editor tells of an edit's place (the exact stretch or a wider
// one) gives the answer that comparing the two texts gives.
TEST(MarkdownReparse, AKnownEditPlaceAnswersAsComparingTheTexts) {
    using kelvara_test::byte_edit;
    using kelvara_test::expect_known_edit_agrees;
    const std::string base =
        "# 标题\n\n第一段文字。\n第二行。\n\n- 一\n- 二\n\n> 引用\n\n```\ncode\n```\n\n末段 x。\n";
    struct Case {
        std::string name;
        std::size_t at;
        std::size_t removed;
        std::string inserted;
        std::size_t wider_before;
        std::size_t wider_after;
    };
    const std::size_t end = base.size();
    const std::size_t second = base.find("第二行");
    const std::vector<Case> cases = {
        {"insert at the start", 0, 0, "x", 0, 0},
        {"insert at the end", end, 0, "尾", 0, 0},
        {"delete at the start", 0, 2, "", 0, 0},
        {"delete the last line", base.find("末段"), end - base.find("末段"), "", 0, 0},
        {"one character typed", second, 0, "改", 0, 0},
        {"a character replaced", second, 3, "改", 0, 0},
        {"a line break deleted", second - 1, 1, "", 0, 0},
        {"a multi-line paste", second, 0, "甲\n\n## 乙\n\n- 丙\n", 0, 0},
        {"a fence opened", second, 0, "```\n", 0, 0},
        {"a stretch told wider", second, 0, "改", 7, 9},
        {"a stretch told wider to both ends", second, 3, "", end, end},
        {"the same character typed over", second, 3, "第", 0, 0},
    };
    const auto previous = full_parse(base);
    for (const auto& c : cases) {
        const auto edit =
            byte_edit(base, c.at, c.removed, c.inserted, c.wider_before, c.wider_after);
        expect_known_edit_agrees(reparse_markdown, base, previous, edit.after, edit.known, c.name);
    }
    // A stretch that does not fit the lengths is not believed.
    const auto edit = byte_edit(base, second, 0, "改");
    auto misfit = edit.known;
    misfit.new_end += 1;
    expect_known_edit_agrees(reparse_markdown, base, previous, edit.after, misfit, "misfit");
}

TEST(MarkdownReparse, KnownEditPlacesOverRandomEditChainsAnswerAsComparing) {
    std::mt19937 gen(5521);
    std::size_t edits = 0;
    for (const auto& [name, source] : corpus()) {
        std::string before = source;
        std::vector<ir::BlockPtr> previous = full_parse(before);
        for (int step = 0; step < 12; ++step) {
            const std::u32string text = kelvara::core::to_u32(before);
            std::string what = name + " step " + std::to_string(step);
            const std::u32string next = kelvara_test::random_edit(gen, text, PIECES, 12, what);
            const std::string after = kelvara::core::to_utf8(next);
            const auto known = kelvara_test::told_stretch(gen, before, after);
            kelvara_test::expect_known_edit_agrees(reparse_markdown, before, previous, after, known,
                                                   what);
            if (::testing::Test::HasFailure()) return;
            ++edits;
            before = after;
            previous = full_parse(before);
        }
    }
    ASSERT_GT(edits, 50u);
}

// A definition under a div's fence stands after a blank line or goes on the
// paragraph above the fence: an edit that writes a paragraph line above the
// fence, or takes it away, changes the labels, and the ones carried over from
// the text before are not used.
TEST(MarkdownReparse, CarriedLabelsAreNotUsedWhereAnEditAboveADivsFenceMovesADefinition) {
    const std::string tail = "::: note\n[a]: /u\n:::\n\n尾[a]。\n";
    std::size_t answered = 0;
    // The last edit, below the definition, leaves the labels as they were.
    for (const auto& [before, after] :
         std::vector<std::pair<std::string, std::string>>{{"\n" + tail, "[a]\n" + tail},
                                                          {"[a]\n" + tail, "\n" + tail},
                                                          {"首\n\n" + tail, "首\n" + tail},
                                                          {"\n" + tail, "\n" + tail + "又"}}) {
        // The labels of `before`, as a reparse that reaches it hands them on.
        const auto reached = reparse_markdown(before + "x", full_parse(before + "x"), before, {});
        ASSERT_TRUE(reached.has_value()) << before;
        kelvara::input::MarkdownReparseOptions options;
        options.previous_labels = reached->labels;
        const auto got = reparse_markdown(before, reached->blocks, after, options);
        const auto expected = full_parse(after);
        if (!got) continue;
        ++answered;
        ASSERT_EQ(got->blocks.size(), expected.size()) << after;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(*got->blocks[i] == *expected[i])
                << after << ": block " << i << "\n got " << to_dict(*got->blocks[i]).dump()
                << "\n want " << to_dict(*expected[i]).dump();
        }
    }
    EXPECT_GE(answered, 1U);
}

// An HTML comment opened in a list item runs down to its "-->" or ends with
// the item: an edit above the item that ends the paragraph before it (a blank
// line) decides whether the definition under the comment's last line starts a
// paragraph, so the labels it defines are read again.
TEST(MarkdownReparse, AnEditAboveAnOpenCommentThatMovesADefinitionTakesTheFullParse) {
    const std::string head = "\n [a] \n...";
    const std::string tail =
        "\n  - <!-- -x-\n==\n>***\n\\  \n>\n\n甲 -->\n [a]: /u\n鬓毛\n---\n衰。";
    const std::string before = head + tail;
    const std::string after = head + "  ---\n" + tail;
    const auto got = reparse_markdown(before, full_parse(before), after, owned_options());
    const auto expected = full_parse(after);
    if (!got) return;
    ASSERT_EQ(got->blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(*got->blocks[i] == *expected[i])
            << "block " << i << "\n got " << to_dict(*got->blocks[i]).dump() << "\n want "
            << to_dict(*expected[i]).dump();
    }
}

// Chains of edits that carry each answer's labels to the next edit: every
// answer is the full parse's, and the labels it hands on are the ones the new
// text defines (the same object when the edit was given some). Pieces that
// move an item's column over a definition under it, HTML tables' tags and
// fences of four backticks join the usual ones.
TEST(MarkdownReparse, LabelsCarriedOverRandomEditChainsAreTheNewTextsOwn) {
    std::vector<std::string> pieces = PIECES;
    for (const char* more :
         {"\n\n      [a]: /u\n\n", "\n\n    [B]: x\n\n", "-    ", "\n\n1.  ", "\n\n  [a]\n\n",
          "\n\n[a]: /u\n[B]: x\n\n", "\n<table><tr><td>", "</td><td>", "</td></tr></table>\n",
          "\n<table>\n<tr>\n", "\n````\n", "\n```` x\n"}) {
        pieces.emplace_back(more);
    }
    std::mt19937 gen(3307);
    std::size_t edits = 0;
    std::size_t carried = 0;
    for (const auto& [name, source] : corpus()) {
        std::string before = source;
        std::vector<ir::BlockPtr> previous = full_parse(before);
        std::shared_ptr<const kelvara::input::MarkdownLabelSet> labels;
        for (int step = 0; step < 16; ++step) {
            std::string what = name + " step " + std::to_string(step);
            const std::u32string next =
                kelvara_test::random_edit(gen, kelvara::core::to_u32(before), pieces, 12, what);
            const std::string after = kelvara::core::to_utf8(next);
            kelvara::input::MarkdownReparseOptions options;
            options.previous_labels = labels;
            const auto got = reparse_markdown(before, previous, after, options);
            const auto expected = full_parse(after);
            ++edits;
            if (!got) {
                previous = expected;
                labels = nullptr;
                before = after;
                continue;
            }
            ASSERT_EQ(got->blocks.size(), expected.size()) << what;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_TRUE(*got->blocks[i] == *expected[i])
                    << what << ": block " << i << "\n got " << to_dict(*got->blocks[i]).dump()
                    << "\n want " << to_dict(*expected[i]).dump();
            }
            if (labels) {
                EXPECT_EQ(got->labels.get(), labels.get()) << what;
                ++carried;
            }
            if (got->labels) {
                const kelvara::input::MarkdownLinkLabels own(after);
                own.defines(U"a");
                ASSERT_TRUE(*got->labels == *own.read_labels()) << what;
            }
            previous = got->blocks;
            labels = got->labels;
            before = after;
        }
    }
    ASSERT_GT(edits, 100u);
    EXPECT_GT(carried, 10u) << carried << " of " << edits;
}

// Chains of edits answered with the list left to the caller: made from a
// copy of the previous list or from the list itself, each answer is the one
// the reparse makes whole, and the next edit builds on the list taken over.
TEST(MarkdownReparse, AListLeftToTheCallerIsMadeAsTheReparseMakesIt) {
    std::mt19937 gen(6133);
    std::size_t answered = 0;
    for (const auto& [name, source] : corpus()) {
        std::string before = source;
        std::vector<ir::BlockPtr> previous = full_parse(before);
        for (int step = 0; step < 12; ++step) {
            std::string what = name + " step " + std::to_string(step);
            const std::u32string next =
                kelvara_test::random_edit(gen, kelvara::core::to_u32(before), PIECES, 12, what);
            const std::string after = kelvara::core::to_utf8(next);
            const auto known = kelvara_test::told_stretch(gen, before, after);
            if (kelvara_test::expect_left_list_agrees(reparse_markdown, before, previous, after,
                                                      known, what)) {
                ++answered;
            } else {
                previous = full_parse(after);
            }
            if (HasFailure()) return;
            before = after;
        }
    }
    EXPECT_GT(answered, 50u);
}

// What converters write for HTML manuals: a grid table, a listing indented
// under a div's fence line and a heading whose anchor tag pandoc wrapped onto
// the next line. Each reads by lines above or below the edited one: edits that
// make or unmake each agree with a full parse, and random chains over the text.
// A heading whose tags run over the lines below it (a long tag over three
// lines, the tag after a completed one left open in turn): edits that
// shorten, split or end those lines.
TEST(MarkdownReparse, EditsOfHeadingsWhoseTagsRunOverSeveralLines) {
    std::string base;
    for (int k = 0; k < 4; ++k) base += "前" + std::to_string(k) + "。\n\n";
    base += "## 修正<a\nhref=\"#u\"\nclass=\"headerlink\" title=\"P\">\u00B6</a>\n\n中。\n\n";
    base +=
        "#### <a href=\"#i\" class=\"toc-backref\"\nrole=\"b\">setup</a><a href=\"#s\" "
        "class=\"headerlink\"\ntitle=\"P\">\u00B6</a>\n";
    for (int k = 0; k < 4; ++k) base += "后" + std::to_string(k) + "。\n\n";
    base +=
        "### <a href=\"#j\" class=\"toc-backref\">Support for\ntests</a><a href=\"#t\" "
        "class=\"headerlink\"\ntitle=\"P\">\u00B6</a>\n\n尾。\n";
    const std::vector<EditCase> cases = {
        {"the link's end goes", "tests</a>", "tests"},
        {"a blank line inside the link", "Support for\ntests", "Support for\n\ntests"},
        {"the link's text becomes an item", "Support for\ntests", "Support for\n- tests"},
        {"the long tag's last line goes", "class=\"headerlink\" title=\"P\">\u00B6</a>\n\n中",
         "\n中"},
        {"a blank line inside the long tag", "href=\"#u\"\n", "href=\"#u\"\n\n"},
        {"the long tag's middle line opens a list", "href=\"#u\"", "- href=\"#u\""},
        {"the second tag's line goes", "title=\"P\">\u00B6</a>\n后0", "后0"},
        {"the first tag closes on its line", "class=\"toc-backref\"\nrole",
         "class=\"toc-backref\">\nrole"},
        {"a paragraph below", "后1。", "后1，改。"},
    };
    const std::size_t answered = answered_like_full_parse(base, cases);
    EXPECT_GT(answered, 0u);
}

// An HTML heading whose tags stand on lines of their own around its text:
// edits that split it with a blank line, join it again, drop or change its
// closing tag and edit the text around it agree with a full parse.
TEST(MarkdownReparse, EditsOfHtmlHeadingsOverLines) {
    std::string base;
    for (int k = 0; k < 4; ++k) base += "前" + std::to_string(k) + "。\n\n";
    base += "<h1 align=\"center\">\n<b>题目</b>\n</h1>\n中。\n\n<h2>\n第二\n\n</h2>\n\n";
    for (int k = 0; k < 4; ++k) base += "后" + std::to_string(k) + "。\n\n";
    const std::vector<EditCase> cases = {
        {"a blank line inside", "<b>题目</b>\n", "<b>题目</b>\n\n"},
        {"the closing tag goes", "</h1>\n中", "中"},
        {"the closing tag of another level", "</h1>", "</h3>"},
        {"the blank line inside the second goes", "第二\n\n</h2>", "第二\n</h2>"},
        {"the text changes", "题目", "新题目"},
        {"a paragraph above joins it", "前3。\n\n<h1", "前3。\n<h1"},
        {"a paragraph below", "后1。", "后1，改。"},
    };
    const std::size_t answered = answered_like_full_parse(base, cases);
    EXPECT_GT(answered, 0u);
}

TEST(MarkdownReparse, EditsAroundGridTablesDivListingsAndWrappedHeadingTags) {
    std::string base = "## 安装<a href=\"#i\" class=\"headerlink\"\ntitle=\"P\">\u00B6</a>\n\n";
    for (int k = 0; k < 6; ++k) base += "前" + std::to_string(k) + "。\n\n";
    base += "+------+------+\n| 名称 | 说明 |\n+======+======+\n| a    | 甲   |\n| b    |      |\n";
    base += "+------+------+\n\n::: highlight\n    x = 1;\n    # y\n:::\n\n";
    for (int k = 0; k < 6; ++k) base += "后" + std::to_string(k) + "。\n\n";
    const std::vector<EditCase> cases = {
        {"the closing border goes", "+------+------+\n\n::: highlight", "\n::: highlight"},
        {"a bar moves off its column", "| a    | 甲   |", "| a     | 甲   |"},
        {"a cell's text changes", "| b    |      |", "| b    | 乙   |"},
        {"the header rule becomes a plain border", "+======+======+", "+------+------+"},
        {"a blank line inside the table", "| a    | 甲   |\n", "| a    | 甲   |\n\n"},
        {"the div's fence line goes", "::: highlight\n", ""},
        {"the fence line becomes prose", "::: highlight", "说明"},
        {"the listing's indent goes", "    x = 1;", "x = 1;"},
        {"the wrapped tag's second line goes", "title=\"P\">\u00B6</a>\n", "\n"},
        {"a blank line splits the tag", "headerlink\"\ntitle", "headerlink\"\n\ntitle"},
        {"a paragraph far below", "后4。", "后4，改。"},
    };
    answered_like_full_parse(base, cases);
    std::mt19937 gen(2024);
    std::size_t edits = 0;
    std::size_t answered = 0;
    const std::vector<std::string> pieces = {
        "+------+",        "| ",   " |", "+===+\n", "\n", "\n\n", "::: a\n", ":::\n", "    ",
        "<a href=\"#\"\n", "</a>", "甲", "-"};
    for (int chain = 0; chain < 8; ++chain) {
        kelvara_test::run_random_edit_chain(gen, base, 30, pieces, "chain " + std::to_string(chain),
                                            full_parse, expect_like_full_parse, edits, answered);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(edits, 200u);
}
