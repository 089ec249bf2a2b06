#include "kelvara_ide/ui/mapping/leaves.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/pipeline/results.hpp"
#include "sample_documents.hpp"

namespace {

using namespace mapping_test;
using kelvara_ide::ui::mapping::build_doc_text;
using kelvara_ide::ui::mapping::collect_leaves;
using kelvara_ide::ui::mapping::is_quote_of_blocks;
using kelvara_ide::ui::mapping::leaf_count;
using kelvara_ide::ui::mapping::LeafBlock;

TEST(CollectLeaves, EmptyDocumentHasNoLeavesAndAnEmptyText) {
    const auto leaves = collect_leaves(document_of({}));
    EXPECT_TRUE(leaves.empty());
    EXPECT_EQ(build_doc_text(leaves), "");
}

TEST(CollectLeaves, ListsAndTablesUnpackOneLevelInBrailleOrder) {
    const auto doc = six_leaf_document();
    const auto leaves = collect_leaves(doc);
    ASSERT_EQ(leaves.size(), 6u);

    const auto& list = doc.blocks[1];
    const auto& table = doc.blocks[2];
    struct Expected {
        std::string text;
        std::int64_t offset;
        BlockPtr block;
        BlockPtr parent;
        std::int64_t parent_index;
        std::int64_t top_index;
    };
    const std::vector<Expected> expected = {
        {"Title", 0, doc.blocks[0], nullptr, 0, 0}, {"one", 6, list->blocks[0], list, 0, 1},
        {"two", 10, list->blocks[1], list, 1, 1},   {"a  b", 14, table->blocks[0], table, 0, 2},
        {"c  ", 19, table->blocks[1], table, 1, 2}, {"End", 23, doc.blocks[3], nullptr, 3, 3},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(leaves[i].source_text, expected[i].text);
        EXPECT_EQ(leaves[i].doc_offset, expected[i].offset);
        EXPECT_EQ(leaves[i].braille_block_idx, static_cast<std::int64_t>(i));
        EXPECT_EQ(leaves[i].block.get(), expected[i].block.get());
        EXPECT_EQ(leaves[i].parent.get(), expected[i].parent.get());
        EXPECT_EQ(leaves[i].parent_index, expected[i].parent_index);
        EXPECT_EQ(leaves[i].top_index, expected[i].top_index);
    }
    const auto text = build_doc_text(leaves);
    EXPECT_EQ(text, "Title\none\ntwo\na  b\nc  \nEnd");
    EXPECT_EQ(text.size(), 26u);
}

TEST(CollectLeaves, EmptyContainersTakeNoLineAndTopLevelIndicesSkip) {
    const auto doc = document_of({paragraph("A"), list_of({}), table_of({}), paragraph("B")});
    const auto leaves = collect_leaves(doc);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[1].source_text, "B");
    EXPECT_EQ(leaves[1].doc_offset, 2);
    EXPECT_EQ(leaves[1].braille_block_idx, 1);
    EXPECT_EQ(leaves[1].parent_index, 3);
    EXPECT_EQ(build_doc_text(leaves), "A\nB");
}

TEST(CollectLeaves, RowTextJoinsCellTextsByTwoSpaces) {
    struct Case {
        std::vector<std::string> cells;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"", "", ""}, "    "},
        {{}, ""},
        {{"x"}, "x"},
        {{"甲", "", "乙"}, "甲    乙"},
    };
    for (const auto& c : cases) {
        const auto leaves = collect_leaves(document_of({table_of({c.cells})}));
        ASSERT_EQ(leaves.size(), 1u);
        EXPECT_EQ(leaves[0].source_text, c.text);
    }
}

TEST(CollectLeaves, TextComesFromInlinesWhenTheBlockTextIsEmpty) {
    BlockFields with_inlines;
    with_inlines.text = "";
    with_inlines.inlines = {std::make_shared<Word>("你好"), std::make_shared<Punct>("，"),
                            std::make_shared<LatinWord>("ok")};
    const auto doc = document_of({std::make_shared<Paragraph>(std::move(with_inlines)),
                                  std::make_shared<Paragraph>(), paragraph("z")});
    const auto leaves = collect_leaves(doc);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[0].source_text, "你好，ok");
    // The empty block still takes a braille index and an empty line.
    EXPECT_EQ(leaves[1].source_text, "");
    EXPECT_EQ(leaves[1].doc_offset, 6);
    EXPECT_EQ(leaves[2].doc_offset, 7);
    EXPECT_EQ(build_doc_text(leaves), "你好，ok\n\nz");
}

TEST(CollectLeaves, OffsetsCountCodePointsAcrossMultiLineAndAstralText) {
    // U+20000 is one character though four UTF-8 bytes.
    const std::string astral = "\xF0\xA0\x80\x80";
    const auto doc = document_of({std::make_shared<CodeBlock>(text_fields("x = 1\ny = 2")),
                                  std::make_shared<GraphicBlock>(text_fields("<svg/>")),
                                  paragraph(astral + "字"), paragraph("end")});
    const auto leaves = collect_leaves(doc);
    ASSERT_EQ(leaves.size(), 4u);
    EXPECT_EQ(leaves[1].doc_offset, 12);
    EXPECT_EQ(leaves[2].doc_offset, 19);
    EXPECT_EQ(leaves[3].doc_offset, 22);
}

TEST(CollectLeaves, BlocksHeldByAListItemAreLeavesAfterTheItem) {
    // The engine gives an item's own text one braille block and each block
    // the item holds its own after it (a nested list's items one level
    // deeper), so the leaves follow the same order.
    BlockFields item_fields = text_fields("outer");
    const BlockPtr held = paragraph("more");
    const BlockPtr nested = list_of({"inner", "second"});
    item_fields.blocks = {held, nested};
    auto item = std::make_shared<ListItem>(std::move(item_fields));
    const BlockPtr last = std::make_shared<ListItem>(text_fields("last"));
    BlockPtr list = std::make_shared<List>(child_fields({item, last}));
    const auto doc = document_of({paragraph("A"), list, paragraph("B")});
    const auto leaves = collect_leaves(doc);
    struct Expected {
        std::string text;
        BlockPtr block;
        BlockPtr parent;
        std::int64_t parent_index;
    };
    const std::vector<Expected> expected = {
        {"A", doc.blocks[0], nullptr, 0},
        {"outer", item, list, 0},
        {"more", held, item, 0},
        {"inner", nested->blocks[0], nested, 0},
        {"second", nested->blocks[1], nested, 1},
        {"last", last, list, 1},
        {"B", doc.blocks[2], nullptr, 2},
    };
    ASSERT_EQ(leaves.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(leaves[i].source_text, expected[i].text);
        EXPECT_EQ(leaves[i].block.get(), expected[i].block.get());
        EXPECT_EQ(leaves[i].parent.get(), expected[i].parent.get());
        EXPECT_EQ(leaves[i].parent_index, expected[i].parent_index);
        EXPECT_EQ(leaves[i].braille_block_idx, static_cast<std::int64_t>(i));
        const std::int64_t top = i == 0 ? 0 : (i == expected.size() - 1 ? 2 : 1);
        EXPECT_EQ(leaves[i].top_index, top);
    }
    EXPECT_EQ(build_doc_text(leaves), "A\nouter\nmore\ninner\nsecond\nlast\nB");
    EXPECT_EQ(leaf_count(*list), 5u);
}

TEST(CollectLeaves, OneLeafPerBrailleBlockTheEngineMakes) {
    // Documents whose list items and quotes hold paragraphs, code, nested
    // lists and a table: each leaf's braille block is the one at its index.
    const std::vector<std::string> texts = {
        "- one\n\n  more of one\n\n  ```\n  code\n  ```\n\n  - inner\n  - inner two\n- two\n\n"
        "After.",
        "1. first\n   - a\n     - b\n2. second\n\n   tail\n\nEnd.",
        "- item\n\n  | x | y |\n  |---|---|\n  | 1 | 2 |\n\n- next",
        // Quotes that hold a list, code, a nested quote and a quote's list.
        "Before.\n\n> said\n>\n> - a\n> - b\n>\n> ```\n> code\n> ```\n\nAfter.",
        "> > deep\n> > - x\n>\n> - y\n\n- item\n\n  > quoted\n  > - z\n\nEnd.",
    };
    const kelvara::pipeline::Pipeline pipeline(
        kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto parsed = pipeline.parse_text(text, {.format = "markdown"});
        const auto result =
            pipeline.translate_document(std::make_shared<DocumentIR>(std::move(parsed)));
        ASSERT_TRUE(result.ir);
        const auto leaves = collect_leaves(*result.ir);
        const auto& blocks = result.braille_ir.blocks;
        ASSERT_EQ(leaves.size(), blocks.size());
        std::size_t counted = 0;
        for (const auto& block : result.ir->blocks) counted += leaf_count(*block);
        EXPECT_EQ(counted, blocks.size());
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            SCOPED_TRACE(i);
            // A quote's paragraphs are laid out as the quote's own text.
            const bool quoted_text = leaves[i].parent && is_quote_of_blocks(*leaves[i].parent) &&
                                     leaves[i].block->kind() == kelvara::ir::BlockKind::paragraph;
            EXPECT_EQ(blocks[i].block_type, quoted_text ? std::string(leaves[i].parent->tag())
                                                        : std::string(leaves[i].block->tag()));
            EXPECT_EQ(blocks[i].id, leaves[i].block->id);
        }
    }
}

TEST(CollectLeaves, LeafTextsShareTheBlocksOwnTextAndOutliveTheDocument) {
    // A long plain text is a hundred thousand paragraphs: their leaves read
    // the blocks' texts, they do not hold a second copy of the document.
    std::vector<kelvara_ide::core::SharedText> kept;
    std::vector<const char*> block_bytes;
    {
        const auto doc = document_of({paragraph("第一段文字很长很长"), list_of({"项目"})});
        block_bytes = {doc.blocks[0]->text->data(), doc.blocks[1]->blocks[0]->text->data()};
        const auto leaves = collect_leaves(doc);
        ASSERT_EQ(leaves.size(), 2u);
        for (const auto& leaf : leaves) kept.push_back(leaf.source_text);
    }
    // The document and its leaves are gone; the texts still read as they did.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], "第一段文字很长很长");
    EXPECT_EQ(kept[1], "项目");
    EXPECT_EQ(kept[0].data(), block_bytes[0]);
    EXPECT_EQ(kept[1].data(), block_bytes[1]);
}

TEST(CollectLeaves, ALeafRecordHoldsNoPadding) {
    // A long text holds two lists of leaves (the one shown and the one being
    // built over the spare): its three pointers, two 64-bit and two 32-bit
    // fields, and nothing more.
    EXPECT_EQ(sizeof(LeafBlock),
              3 * sizeof(BlockPtr) + 2 * sizeof(std::int64_t) + 2 * sizeof(std::int32_t));
}

TEST(BuildDocText, SingleLeafIsReturnedUnchanged) {
    const std::vector<LeafBlock> one = {LeafBlock{.block = paragraph("x"),
                                                  .source_text = "line\n",
                                                  .doc_offset = 0,
                                                  .braille_block_idx = 0,
                                                  .parent = nullptr,
                                                  .parent_index = 0}};
    EXPECT_EQ(build_doc_text(one), "line\n");
}

}  // namespace
