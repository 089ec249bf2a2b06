#include "kelvara/ir/inline_list.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"

namespace {

namespace ir = kelvara::ir;
using kelvara::core::Span;

// A run as the Chinese frontend leaves it: words with readings, the spaces
// between them, punctuation, a number and a Latin word, one node without a
// span, and a date and a formula that the table keeps as they are.
std::vector<ir::InlinePtr> mixed_run() {
    return {
        std::make_shared<ir::Date>(
            "1999年", Span(0, 5),
            std::vector<ir::DateComponent>{{.digits = "1999", .marker = "年"}}),
        std::make_shared<ir::Word>("银行", Span(0, 2), "yin2 hang2"),
        std::make_shared<ir::Space>("", Span(2, 2)),
        std::make_shared<ir::Word>("的", Span(2, 3), "de5"),
        std::make_shared<ir::Space>("", Span(3, 3)),
        std::make_shared<ir::Word>("x轴", Span(3, 5)),
        std::make_shared<ir::Connector>("", Span(4, 4)),
        std::make_shared<ir::Punct>("——", Span(5, 7)),
        std::make_shared<ir::Number>("2026", Span(7, 11)),
        std::make_shared<ir::LatinWord>("ABC", std::nullopt),
        std::make_shared<ir::Word>("", Span(11, 11), ""),
        std::make_shared<ir::PhoneticInline>("tɕʰi", Span(11, 15)),
        std::make_shared<ir::CodeInline>("a + b", Span(15, 20)),
        std::make_shared<ir::MathInline>("x^2", Span(20, 23)),
    };
}

void expect_same_nodes(const std::vector<ir::InlinePtr>& got,
                       const std::vector<ir::InlinePtr>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(got[i]);
        EXPECT_EQ(got[i]->kind(), expected[i]->kind());
        EXPECT_EQ(typeid(*got[i]), typeid(*expected[i]));
        EXPECT_EQ(*got[i], *expected[i]);
        EXPECT_EQ(got[i]->to_dict(), expected[i]->to_dict());
    }
}

TEST(InlineList, APackedListGivesNodesEqualToTheOnesItWasPackedFrom) {
    const auto run = mixed_run();
    ir::InlineList list(run);
    ASSERT_TRUE(list.pack());
    EXPECT_TRUE(list.is_packed());
    EXPECT_EQ(list.size(), run.size());
    EXPECT_FALSE(list.empty());
    expect_same_nodes(list.nodes(), run);
    // Every read gives the same objects.
    const ir::InlineList& read = list;
    EXPECT_EQ(read[0].get(), read.nodes()[0].get());
    EXPECT_EQ(&*read.begin(), read.data());
    EXPECT_EQ(read.end() - read.begin(), static_cast<std::ptrdiff_t>(run.size()));
    EXPECT_TRUE(list.is_packed());
    // The kept nodes are the very objects packed.
    EXPECT_EQ(read.front(), run.front());
    EXPECT_EQ(read.back(), run.back());
}

TEST(InlineList, ANullEntryIsKeptInItsPlace) {
    const auto word = std::make_shared<ir::Word>("好", Span(0, 1), "hao3");
    ir::InlineList list({nullptr, word, nullptr});
    ASSERT_TRUE(list.pack());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.nodes()[0], nullptr);
    ASSERT_TRUE(list.nodes()[1]);
    EXPECT_EQ(*list.nodes()[1], *word);
    EXPECT_EQ(list.nodes()[2], nullptr);
}

TEST(InlineList, AWordSharedWithoutAnOwnerStaysThatObject) {
    // As the engine shares a common word between blocks for the whole run.
    static const ir::Word common("我们", Span(0, 2), "wo3 men5");
    const ir::InlinePtr shared(ir::InlinePtr(), &common);
    ir::InlineList list({shared, std::make_shared<ir::Space>("", Span(2, 2)),
                         std::make_shared<ir::Word>("去", Span(2, 3), "qu4")});
    ASSERT_TRUE(list.pack());
    EXPECT_EQ(list.nodes()[0].get(), &common);
    ASSERT_TRUE(list.nodes()[2]);
    EXPECT_EQ(list.nodes()[2]->surface, "去");
}

TEST(InlineList, ListsWithNoNodeTheTableHoldsByItsFieldsStayAsTheyAre) {
    struct Case {
        const char* name;
        std::vector<ir::InlinePtr> nodes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"null node", {nullptr}},
        {"date",
         {std::make_shared<ir::Date>(
             "5月", Span(0, 2), std::vector<ir::DateComponent>{{.digits = "5", .marker = "月"}})}},
        {"formula", {std::make_shared<ir::MathInline>("x^2", Span(0, 3))}},
        {"unknown", {std::make_shared<ir::Unknown>("?", Span(0, 1), "odd")}},
        {"offset past 32 bits",
         {std::make_shared<ir::Word>("好",
                                     Span(std::int64_t{1} << 31, (std::int64_t{1} << 31) + 1))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ir::InlineList list(c.nodes);
        EXPECT_FALSE(list.pack());
        EXPECT_FALSE(list.is_packed());
        EXPECT_EQ(list, c.nodes);
    }
}

TEST(InlineList, CopiesOfAPackedListShareItsNodesAndWritingUnpacksOnlyTheWrittenOne) {
    ir::InlineList list(mixed_run());
    ASSERT_TRUE(list.pack());
    ir::InlineList copy = list;
    EXPECT_TRUE(copy.is_packed());
    EXPECT_EQ(copy, list);
    EXPECT_EQ(copy.nodes()[2].get(), std::as_const(list)[2].get());

    const auto replacement = std::make_shared<ir::Word>("得", Span(2, 3), "de2");
    copy[2] = replacement;
    EXPECT_FALSE(copy.is_packed());
    EXPECT_TRUE(list.is_packed());
    EXPECT_EQ(copy.nodes()[2], replacement);
    // The other nodes stay the packed list's own objects.
    EXPECT_EQ(copy.nodes()[0].get(), list.nodes()[0].get());
    EXPECT_NE(copy, list);
    copy.clear();
    EXPECT_TRUE(copy.empty());
}

TEST(InlineList, ThreadsReadingAPackedListAtOnceSeeOneSetOfNodes) {
    ir::InlineList list(mixed_run());
    ASSERT_TRUE(list.pack());
    const ir::InlineList& shared = list;
    constexpr int THREADS = 8;
    std::latch start(THREADS);
    std::vector<const ir::InlineNode*> seen(THREADS, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            seen[static_cast<std::size_t>(t)] = shared.nodes().back().get();
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto* node : seen) EXPECT_EQ(node, seen.front());
}

TEST(InlineList, PackedBlocksReadAsTheBlocksTheyWereMadeFrom) {
    auto item = std::make_shared<ir::ListItem>(ir::BlockFields{
        .inlines = {std::make_shared<ir::Word>("书", Span(0, 1), "shu1")}, .text = "书"});
    auto list = std::make_shared<ir::List>(ir::BlockFields{.blocks = {item}});
    auto formula = std::make_shared<ir::Paragraph>(ir::BlockFields{
        .inlines = {std::make_shared<ir::MathInline>("x", Span(0, 1))}, .text = "x"});
    auto paragraph =
        std::make_shared<ir::Paragraph>(ir::BlockFields{.inlines = mixed_run(), .text = "银行"});

    for (const ir::BlockPtr& block : std::vector<ir::BlockPtr>{list, paragraph}) {
        const ir::BlockPtr packed = ir::with_packed_inlines(block);
        ASSERT_NE(packed, block);
        EXPECT_EQ(*packed, *block);
        EXPECT_EQ(packed->to_dict(), block->to_dict());
    }
    EXPECT_TRUE(ir::with_packed_inlines(paragraph)->inlines.is_packed());
    EXPECT_TRUE(ir::with_packed_inlines(list)->blocks[0]->inlines.is_packed());
    // Nothing to pack: the block itself comes back.
    EXPECT_EQ(ir::with_packed_inlines(formula), formula);
    EXPECT_EQ(ir::with_packed_inlines(nullptr), nullptr);
}

}  // namespace
