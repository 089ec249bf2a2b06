// The Markdown writer against the reader: writing what was read is stable,
// and reading what was written gives the same blocks (spans aside), over the
// texts of the golden corpus and over generated documents of the blocks the
// dialect can state.
#include "kelvara/input/markdown_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "kelvara/input/markdown.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/serialize.hpp"
#include "support/case_file.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace ir = kelvara::ir;
using kelvara::core::Json;
using kelvara::input::write_markdown;

ir::DocumentIR parse(std::string_view text) {
    return kelvara::input::parse_markdown(text, "zh", "cn_current");
}

// A block's JSON form without spans, which count positions of the text read.
Json without_spans(Json value) {
    if (value.is_object()) {
        value.erase("span");
        for (auto& [key, item] : value.items()) item = without_spans(item);
    } else if (value.is_array()) {
        for (auto& item : value) item = without_spans(item);
    }
    return value;
}

Json blocks_of(const ir::DocumentIR& doc) {
    Json out = Json::array();
    for (const auto& block : doc.blocks) out.push_back(without_spans(to_dict(*block)));
    return out;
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

std::vector<std::pair<std::string, std::string>> corpus() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kelvara_test::data_dir() / "golden")) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& file : files) {
        out.emplace_back(file.filename().string(), kelvara_test::read_file(file));
        for (const auto& record : kelvara_test::read_record_cases(file)) {
            if (const auto text = record.get("text")) {
                out.emplace_back(file.filename().string() + ": " + record.title,
                                 unescape_breaks(*text));
            }
        }
    }
    return out;
}

// What the dialect cannot state: a list nested in an item (the writer keeps
// an item's own line) and an ordered list that does not start at 1 (it
// numbers from 1).
bool within_the_written_subset(const ir::DocumentIR& doc) {
    for (const auto& block : doc.blocks) {
        if (block->kind() != ir::BlockKind::list) continue;
        const auto& list = static_cast<const ir::List&>(*block);
        if (list.start) return false;
        for (const auto& item : list.blocks) {
            if (!item->blocks.empty()) return false;
        }
    }
    return true;
}

TEST(MarkdownWriter, WritingWhatWasReadIsStableOverTheCorpus) {
    std::size_t same_blocks = 0;
    const auto texts = corpus();
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        const ir::DocumentIR read = parse(text);
        const std::string written = write_markdown(read);
        // A second round changes nothing.
        EXPECT_EQ(write_markdown(parse(written)), written);
        if (within_the_written_subset(read)) {
            EXPECT_EQ(blocks_of(parse(written)), blocks_of(read)) << written;
            ++same_blocks;
        }
    }
    EXPECT_GT(same_blocks, texts.size() / 2);
}

// A random document of the blocks the dialect states whole.
ir::DocumentIR generated_document(std::mt19937& gen) {
    // "***" and "___" alone on a line would read as a rule.
    static const std::vector<std::string> words = {"文字", "段落", "x",   "𠀀", "😀",
                                                   "a-b",  "1.5",  "***", "___"};
    const auto phrase = [&] {
        std::string out;
        const int n = 1 + static_cast<int>(gen() % 4);
        for (int i = 0; i < n; ++i) out += (i > 0 ? " " : "") + words[gen() % words.size()];
        return out;
    };
    const auto align = [&]() -> std::optional<std::string> {
        switch (gen() % 4) {
            case 0:
                return "center";
            case 1:
                return "right";
            default:
                return std::nullopt;
        }
    };
    std::vector<ir::BlockPtr> blocks;
    const int count = 1 + static_cast<int>(gen() % 8);
    for (int b = 0; b < count; ++b) {
        switch (gen() % 7) {
            case 0:
                blocks.push_back(std::make_shared<ir::Heading>(
                    ir::BlockFields{.text = phrase(), .align = align()},
                    static_cast<std::int64_t>(1 + gen() % 6)));
                break;
            case 1:
            case 2:
                blocks.push_back(std::make_shared<ir::Paragraph>(
                    ir::BlockFields{.text = phrase(), .align = align()}));
                break;
            case 3: {
                std::vector<ir::BlockPtr> items;
                const int n = 1 + static_cast<int>(gen() % 3);
                for (int i = 0; i < n; ++i) {
                    items.push_back(
                        std::make_shared<ir::ListItem>(ir::BlockFields{.text = phrase()}));
                }
                blocks.push_back(std::make_shared<ir::List>(
                    ir::BlockFields{.blocks = std::move(items)}, gen() % 2 == 0, std::nullopt));
                break;
            }
            case 4:
                blocks.push_back(std::make_shared<ir::Quote>(
                    ir::BlockFields{.text = phrase() + "\n" + phrase()}));
                break;
            case 5: {
                std::vector<ir::BlockPtr> rows;
                for (int r = 0; r < 2; ++r) {
                    std::vector<ir::BlockPtr> cells;
                    for (int c = 0; c < 2; ++c) {
                        cells.push_back(
                            std::make_shared<ir::TableCell>(ir::BlockFields{.text = phrase()}));
                    }
                    rows.push_back(std::make_shared<ir::TableRow>(
                        ir::BlockFields{.blocks = std::move(cells)}));
                }
                blocks.push_back(
                    std::make_shared<ir::Table>(ir::BlockFields{.blocks = std::move(rows)}));
                break;
            }
            default:
                blocks.push_back(std::make_shared<ir::CodeBlock>(
                    ir::BlockFields{.text = phrase() + "\n  " + phrase()},
                    gen() % 2 == 0 ? std::optional<std::string>("python") : std::nullopt));
                break;
        }
    }
    return ir::DocumentIR(ir::DocumentFields{.blocks = std::move(blocks)});
}

TEST(MarkdownWriter, ReadingWhatWasWrittenGivesTheGeneratedBlocks) {
    std::mt19937 gen(1205);
    for (int round = 0; round < 200; ++round) {
        const ir::DocumentIR doc = generated_document(gen);
        const std::string written = write_markdown(doc);
        SCOPED_TRACE(written);
        ASSERT_EQ(blocks_of(parse(written)), blocks_of(doc));
        EXPECT_EQ(write_markdown(parse(written)), written);
    }
}

// Code holding a line of backticks, which a fence of three would end there,
// is fenced by a longer run than any such line, and reads back whole.
TEST(MarkdownWriter, CodeHoldingAFenceLineGetsALongerFence) {
    for (const std::string text : {"a\n```\nb", "  ````  \nx", "```py\n`````"}) {
        const ir::DocumentIR doc(ir::DocumentFields{
            .blocks = {std::make_shared<ir::CodeBlock>(ir::BlockFields{.text = text})}});
        const std::string written = write_markdown(doc);
        const ir::DocumentIR back = parse(written);
        ASSERT_EQ(back.blocks.size(), 1U) << written;
        EXPECT_EQ(back.blocks[0]->kind(), ir::BlockKind::code_block) << written;
        EXPECT_EQ(back.blocks[0]->text, text) << written;
    }
}

// A line of a paragraph that holds only "=" or "-" signs would read back as
// the underline of the line above it, making that line a heading: it is
// written escaped, and the paragraph reads back whole, its line break a
// break again.
TEST(MarkdownWriter, AProseLineOfEqualsSignsOrDashesIsNoUnderline) {
    for (const std::string text : {"标题\n===", "标题\n=", "标题\n--", "标题\n-"}) {
        const ir::DocumentIR doc(ir::DocumentFields{
            .blocks = {std::make_shared<ir::Paragraph>(ir::BlockFields{.text = text})}});
        const std::string written = write_markdown(doc);
        const ir::DocumentIR back = parse(written);
        ASSERT_EQ(back.blocks.size(), 1U) << written;
        EXPECT_EQ(back.blocks[0]->kind(), ir::BlockKind::paragraph) << written;
        EXPECT_EQ(back.blocks[0]->text, text) << written;
    }
}

// A prose line that begins with three tildes would open a fence of code:
// it is written so that it reads back as the paragraph it was.
TEST(MarkdownWriter, AProseLineOfTildesOpensNoFence) {
    for (const std::string text : {"~~~", "~~~~ 波浪", "文\n~~~cpp"}) {
        const ir::DocumentIR doc(ir::DocumentFields{
            .blocks = {std::make_shared<ir::Paragraph>(ir::BlockFields{.text = text}),
                       std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "后"})}});
        const std::string written = write_markdown(doc);
        const ir::DocumentIR back = parse(written);
        ASSERT_EQ(back.blocks.size(), 2U) << written;
        EXPECT_EQ(back.blocks[0]->kind(), ir::BlockKind::paragraph) << written;
        EXPECT_EQ(back.blocks[1]->text, "后") << written;
    }
}

// A line break in a paragraph's or an item's text (Word's, or a hard break
// read from Markdown) is written as a hard break, at the item's content
// column under an item, and reads back as the break; a further line that
// looks like an item or a heading stays the text's.
TEST(MarkdownWriter, ALineBreakIsWrittenAsAHardBreak) {
    const auto item = [](const std::string& text) {
        return std::make_shared<ir::ListItem>(ir::BlockFields{.text = text});
    };
    ir::DocumentIR doc;
    doc.blocks = {std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "北京市\n海淀区\n- 甲"}),
                  std::make_shared<ir::List>(
                      ir::BlockFields{.blocks = {item("甲\n# 乙"), item("丙")}}, true)};
    const std::string written = write_markdown(doc);
    EXPECT_EQ(written, "北京市\\\n海淀区\\\n\\- 甲\n\n1. 甲\\\n   \\# 乙\n2. 丙\n");
    EXPECT_EQ(blocks_of(parse(written)), blocks_of(doc));
}

// A line break in a heading's or a table cell's text, which keep one line,
// is written as "<br>" and reads back as the break, instead of a heading cut
// in two or a cell's lines joined.
TEST(MarkdownWriter, ALineBreakInAHeadingOrACellIsWrittenAsATag) {
    const auto cell = [](const std::string& text) {
        return std::make_shared<ir::TableCell>(ir::BlockFields{.text = text});
    };
    const auto row = [](std::vector<ir::BlockPtr> cells) {
        return std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = std::move(cells)});
    };
    ir::DocumentIR doc;
    doc.blocks = {std::make_shared<ir::Heading>(ir::BlockFields{.text = "标题\n副题"}, 2),
                  std::make_shared<ir::Table>(
                      ir::BlockFields{.blocks = {row({cell("甲")}), row({cell("乙\n丙")})}})};
    const std::string written = write_markdown(doc);
    EXPECT_EQ(written, "## 标题<br>副题\n\n| 甲 |\n| --- |\n| 乙<br>丙 |\n");
    EXPECT_EQ(blocks_of(parse(written)), blocks_of(doc));
}

// A Word document's lists nest and may start past 1: the written Markdown
// keeps every nested item and the first number.
TEST(MarkdownWriter, NestedListsAndTheirStartAreWritten) {
    const auto item = [](const std::string& text, std::vector<ir::BlockPtr> nested = {}) {
        return std::make_shared<ir::ListItem>(
            ir::BlockFields{.blocks = std::move(nested), .text = text});
    };
    const auto list = [](std::vector<ir::BlockPtr> items, bool ordered,
                         std::optional<std::int64_t> start = std::nullopt) {
        return std::make_shared<ir::List>(ir::BlockFields{.blocks = std::move(items)}, ordered,
                                          start);
    };
    ir::DocumentIR doc;
    doc.blocks = {
        list({item("一", {list({item("甲"), item("乙", {list({item("子")}, false)})}, true)}),
              item("二")},
             true, 3)};
    const std::string written = write_markdown(doc);
    EXPECT_EQ(written, "3. 一\n    1. 甲\n    2. 乙\n        - 子\n4. 二\n");
    EXPECT_EQ(blocks_of(parse(written)), blocks_of(doc));
}

// What an item holds below its text is written under it, at its content
// column between blank lines, and reads back into the same item: the list
// stays one list, numbered on.
TEST(MarkdownWriter, AnItemsFurtherBlocksAreWrittenUnderIt) {
    const auto paragraph = [](const std::string& text) {
        return std::make_shared<ir::Paragraph>(ir::BlockFields{.text = text});
    };
    const auto code = [](const std::string& text) {
        return std::make_shared<ir::CodeBlock>(ir::BlockFields{.text = text});
    };
    const auto item = [](const std::string& text, std::vector<ir::BlockPtr> held = {}) {
        return std::make_shared<ir::ListItem>(
            ir::BlockFields{.blocks = std::move(held), .text = text});
    };
    const auto list = [](std::vector<ir::BlockPtr> items, bool ordered,
                         std::optional<std::int64_t> start = std::nullopt) {
        return std::make_shared<ir::List>(ir::BlockFields{.blocks = std::move(items)}, ordered,
                                          start);
    };
    ir::DocumentIR doc;
    doc.blocks = {list(
        {item("一", {paragraph("再说"), code("x = 1;")}),
         item("二", {list({item("甲", {paragraph("乙")}), item("丙")}, false), paragraph("丁")}),
         item("三")},
        true, 9)};
    const std::string written = write_markdown(doc);
    EXPECT_EQ(written,
              "9. 一\n\n   再说\n\n   ```\n   x = 1;\n   ```\n\n10. 二\n    - 甲\n\n      乙\n\n"
              "    - 丙\n\n    丁\n\n11. 三\n");
    EXPECT_EQ(blocks_of(parse(written)), blocks_of(doc));
}

// A quote's blocks are written inside it, each line behind its mark and a
// line of the mark alone between blocks, so they read back into the quote.
TEST(MarkdownWriter, AQuotesBlocksAreWrittenInsideIt) {
    const auto paragraph = [](const std::string& text) {
        return std::make_shared<ir::Paragraph>(ir::BlockFields{.text = text});
    };
    const auto item = [](const std::string& text) {
        return std::make_shared<ir::ListItem>(ir::BlockFields{.text = text});
    };
    ir::DocumentIR doc;
    doc.blocks = {std::make_shared<ir::Quote>(ir::BlockFields{
        .blocks = {
            paragraph("说明："),
            std::make_shared<ir::List>(ir::BlockFields{.blocks = {item("甲"), item("乙")}}, false),
            std::make_shared<ir::CodeBlock>(ir::BlockFields{.text = "x = 1;"}, "js"),
            std::make_shared<ir::Quote>(ir::BlockFields{.text = "内"})}})};
    const std::string written = write_markdown(doc);
    EXPECT_EQ(written, "> 说明：\n>\n> - 甲\n> - 乙\n>\n> ```js\n> x = 1;\n> ```\n>\n> > 内\n");
    EXPECT_EQ(blocks_of(parse(written)), blocks_of(doc));
}

// A Word paragraph's text is plain: every character stands for itself. What
// the reader would take as a mark (a character reference, a tag, an address,
// emphasis, a link, code, a backslash escape) is written escaped, so that
// the text reads back as it was, in every block kind that holds prose.
TEST(MarkdownWriter, PlainTextReadsBackAsTheSameText) {
    const std::vector<std::string> texts = {
        "AT&amp;T 公司",
        "版权 &copy; 与 &#169; 和 &#x41;",
        "标签 &lt;div&gt; 不是标签",
        "粗体 <b>字</b> 与 <div class=\"x\">块</div>",
        "注释 <!-- 说明 --> 之后",
        "地址 <https://example.org/a> 与 <a@b.org>",
        "*不是强调* 与 **也不是**",
        "_下划线_ 与 __双线__",
        "~~删除线~~",
        "代码 `x + y` 与 ``a`b``",
        "链接 [文字](https://example.org) 与 ![图](a.png)",
        "注 [^1] 的引用",
        "路径 C:\\*.txt 与 a\\_b",
        "公式 $x$ &amp; 价格",
        "&amp; $x^2$ 与 *y*",
        "三个连字符 --- 与 a---b，两个 -- 与四个 ----，六个 ------",
    };
    const auto cell_of = [](const std::string& text) -> ir::BlockPtr {
        std::vector<ir::BlockPtr> rows;
        for (const std::string& t : {std::string("表头"), text}) {
            std::vector<ir::BlockPtr> cells;
            cells.push_back(std::make_shared<ir::TableCell>(ir::BlockFields{.text = t}));
            rows.push_back(
                std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = std::move(cells)}));
        }
        return std::make_shared<ir::Table>(ir::BlockFields{.blocks = std::move(rows)});
    };
    struct Form {
        const char* name;
        std::function<ir::BlockPtr(const std::string&)> make;
        std::function<std::optional<std::string>(const ir::Block&)> text_of;
    };
    const std::vector<Form> forms = {
        {"paragraph",
         [](const std::string& t) {
             return std::make_shared<ir::Paragraph>(ir::BlockFields{.text = t});
         },
         [](const ir::Block& b) { return b.text; }},
        {"heading",
         [](const std::string& t) {
             return std::make_shared<ir::Heading>(ir::BlockFields{.text = t}, 2);
         },
         [](const ir::Block& b) { return b.text; }},
        {"list item",
         [](const std::string& t) {
             std::vector<ir::BlockPtr> items;
             items.push_back(std::make_shared<ir::ListItem>(ir::BlockFields{.text = t}));
             return std::make_shared<ir::List>(ir::BlockFields{.blocks = std::move(items)}, false,
                                               std::nullopt);
         },
         [](const ir::Block& b) { return b.blocks.at(0)->text; }},
        {"table cell", cell_of,
         [](const ir::Block& b) { return b.blocks.at(1)->blocks.at(0)->text; }},
    };
    for (const Form& form : forms) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(form.name) + ": " + text);
            const ir::DocumentIR doc(ir::DocumentFields{.blocks = {form.make(text)}});
            const std::string written = write_markdown(doc);
            const ir::DocumentIR back = parse(written);
            ASSERT_EQ(back.blocks.size(), 1U) << written;
            EXPECT_EQ(back.blocks[0]->kind(), doc.blocks[0]->kind()) << written;
            EXPECT_EQ(form.text_of(*back.blocks[0]), text) << written;
        }
    }
}

// Plain text the reader reads as itself is written as it stands, whichever
// reader made the block.
TEST(MarkdownWriter, TextWithNothingToEscapeIsWrittenAsItStands) {
    for (const std::string text :
         {"a-b *** x", "价格 $5 与 $6", "a_b_c 与 2 * 3 = 6", "1 < 2 & 3"}) {
        const ir::DocumentIR doc(ir::DocumentFields{
            .blocks = {std::make_shared<ir::Paragraph>(ir::BlockFields{.text = text})}});
        EXPECT_EQ(write_markdown(doc), text + "\n");
        const ir::DocumentIR read = parse(text);
        ASSERT_EQ(read.blocks.size(), 1U);
        EXPECT_EQ(write_markdown(read), read.blocks[0]->text.value_or("") + "\n");
    }
}

// Markdown whose marks the reader resolved (a reference that spells a
// reference, escaped emphasis, tag or code marks) is written so that it
// reads back as the same text, in every block kind that holds prose.
TEST(MarkdownWriter, MarkdownReadAndWrittenReadsBackEqual) {
    const std::vector<std::string> texts = {
        "AT&amp;amp;T 与 &amp;copy; 和 &amp;#169;", "\\*不是强调\\* 与 \\_也不是\\_",
        "\\<b\\>字\\</b\\> 与 &lt;div&gt;",         "\\`x\\` 与 \\[文字\\](a) 与 \\~~删\\~~",
        "路径 C:\\\\\\*.txt 与 &#42;星&#42;",
    };
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"paragraph", ""}, {"heading", "## "}, {"list item", "- "}, {"quote", "> "}};
    for (const std::string& text : texts) {
        std::vector<std::string> sources;
        for (const auto& [name, lead] : forms) sources.push_back(lead + text + "\n");
        sources.push_back("| 表头 |\n|---|\n| " + text + " |\n");
        for (const std::string& source : sources) {
            SCOPED_TRACE(source);
            const ir::DocumentIR read = parse(source);
            const std::string written = write_markdown(read);
            EXPECT_EQ(blocks_of(parse(written)), blocks_of(read)) << written;
        }
    }
}

}  // namespace

// Backslashes ending a line of the text before its break (a Windows folder,
// "C:\") read back as written: the writer puts two blanks after an odd run,
// and the reader keeps backslashes before those blanks as text.
TEST(MarkdownWriter, BackslashesBeforeALineBreakReadBack) {
    for (const std::string text : {"C:\\\n下一行", "a\\\\\\\nb", "a\\\\\nb"}) {
        ir::DocumentIR doc;
        doc.blocks = {
            std::make_shared<ir::Paragraph>(ir::BlockFields{.text = text}),
            std::make_shared<ir::List>(ir::BlockFields{.blocks = {std::make_shared<ir::ListItem>(
                                                           ir::BlockFields{.text = text})}},
                                       false)};
        const std::string written = write_markdown(doc);
        EXPECT_EQ(blocks_of(parse(written)), blocks_of(doc)) << written;
    }
}
