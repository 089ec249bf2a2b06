// The assembly memo keeps, per list or table, its leaves and their extent,
// never a text of the whole block joined: the program's operator new
// records the largest block asked for while a measurement is open.
// clang-format off
#include "kelvara_ide/ui/compile/internal/assemble_stage.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "../mapping/sample_documents.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"
#include "support/allocation_watch.hpp"

namespace {

using namespace kelvara_test::allocation_watch;

using namespace mapping_test;
using kelvara_ide::ui::compile::AssemblyMemo;
namespace mapping = kelvara_ide::ui::mapping;

// The text of one list item or table cell: a long one, so that a copy of
// two of them joined stands out from everything else the memo allocates.
constexpr std::size_t PART_BYTES = std::size_t{4} << 20;

TEST(AssemblyMemoMemory, AListOrTableOfLongPartsIsKeptWithoutAJoinedCopy) {
    const std::string part(PART_BYTES, 'a');
    const std::string other(PART_BYTES, 'b');
    struct Case {
        const char* what;
        BlockPtr block;
    };
    const std::vector<Case> cases = {
        {"a list", list_of({part, other})},
        {"a table", table_of({{part}, {other}})},
    };
    const std::vector<std::pair<const char*, std::function<std::vector<mapping::LeafBlock>(
                                                 AssemblyMemo&, const DocumentIR&)>>>
        calls = {
            {"leaves", [](AssemblyMemo& memo, const DocumentIR& doc) { return memo.leaves(doc); }},
            {"leaf side",
             [](AssemblyMemo& memo, const DocumentIR& doc) { return memo.leaf_side(doc).leaves; }},
        };
    for (const Case& c : cases) {
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(std::string(c.what) + ", " + name);
            const DocumentIR doc = document_of({paragraph("前"), c.block, paragraph("后")});
            AssemblyMemo memo;
            std::vector<mapping::LeafBlock> leaves;
            const std::size_t made = largest_allocation([&] { leaves = call(memo, doc); });
            // A leaf's own text is one part; two parts joined would be more.
            EXPECT_LT(made, PART_BYTES + PART_BYTES / 2);
            // And the memo's answer is the whole build's.
            const std::vector<mapping::LeafBlock> whole = mapping::collect_leaves(doc);
            ASSERT_EQ(leaves.size(), whole.size());
            for (std::size_t i = 0; i < whole.size(); ++i) {
                EXPECT_EQ(leaves[i].source_text, whole[i].source_text);
                EXPECT_EQ(leaves[i].doc_offset, whole[i].doc_offset);
            }
            const std::vector<std::int64_t> offsets = memo.block_offsets(doc);
            ASSERT_EQ(offsets.size(), 3u);
            EXPECT_EQ(offsets[2], whole.back().doc_offset);
        }
    }
}

// Every field of two leaf lists, leaf by leaf.
void expect_same_leaves(const std::vector<mapping::LeafBlock>& got,
                        const std::vector<mapping::LeafBlock>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("leaf " + std::to_string(i));
        EXPECT_EQ(got[i].block.get(), want[i].block.get());
        EXPECT_EQ(got[i].source_text, want[i].source_text);
        EXPECT_EQ(got[i].doc_offset, want[i].doc_offset);
        EXPECT_EQ(got[i].braille_block_idx, want[i].braille_block_idx);
        EXPECT_EQ(got[i].parent.get(), want[i].parent.get());
        EXPECT_EQ(got[i].parent_index, want[i].parent_index);
        EXPECT_EQ(got[i].top_index, want[i].top_index);
    }
}

TEST(AssemblyMemoMemory, EntriesKeptWhileStaleOnesArePrunedAnswerAsAWholeBuild) {
    // Edits at the very start and the very end leave a stale entry each, so
    // the memo prunes its table again and again meanwhile; the blocks that
    // stay (a list, a table, an empty paragraph, one beyond U+FFFF, one that
    // stands twice) keep their entries through it.
    const BlockPtr repeated = paragraph("重复的段落。");
    const BlockPtr list = list_of({"一", "", "三"});
    const BlockPtr table = table_of({{"甲", "乙"}, {}});
    const BlockPtr astral = paragraph("𠀀𠀁 and text");
    const BlockPtr empty = paragraph("");
    std::vector<std::vector<BlockPtr>> rounds = {
        {},
        {repeated},
        {repeated, list, repeated},
        {empty, list, table, astral},
    };
    for (int k = 0; k < 120; ++k) {
        const std::string n = std::to_string(k);
        rounds.push_back({paragraph("首" + n), repeated, list, empty, table, astral, repeated,
                          paragraph("尾" + n + "𠀂")});
    }
    rounds.push_back({});
    rounds.push_back({astral, repeated});
    AssemblyMemo memo;
    AssemblyMemo side_memo;
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        const DocumentIR doc = document_of(rounds[r]);
        const std::vector<mapping::LeafBlock> whole = mapping::collect_leaves(doc);
        expect_same_leaves(memo.leaves(doc), whole);
        expect_same_leaves(side_memo.leaf_side(doc).leaves, whole);
        // Per top-level block, where its first leaf starts (0 without one).
        const std::vector<std::int64_t> offsets = memo.block_offsets(doc);
        ASSERT_EQ(offsets.size(), doc.blocks.size());
        for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
            const auto first = std::find_if(whole.begin(), whole.end(), [&](const auto& leaf) {
                return leaf.top_index == static_cast<std::int32_t>(b);
            });
            EXPECT_EQ(offsets[b], first == whole.end() ? 0 : first->doc_offset) << "block " << b;
        }
    }
}

}  // namespace
