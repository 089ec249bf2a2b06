// The assembly memo keeps, per list or table, its leaves and their extent,
// never a text of the whole block joined: the program's operator new
// records the largest block asked for while a measurement is open.
// clang-format off
#include "kelvara_ide/ui/controllers/snapshot_assembler.hpp"
// clang-format on

#include <gtest/gtest.h>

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
using kelvara_ide::ui::controllers::AssemblyMemo;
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

}  // namespace
