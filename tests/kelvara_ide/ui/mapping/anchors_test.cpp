#include "kelvara_ide/ui/mapping/anchors.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"

namespace {

namespace ir = kelvara::ir;
using kelvara::core::Span;
using kelvara::core::Warning;
using kelvara_ide::domain::AnchorState;
using kelvara_ide::domain::Override;
using namespace kelvara_ide::ui::mapping;

ir::InlinePtr word(std::string surface, int start, int end) {
    return std::make_shared<ir::Word>(std::move(surface), Span(start, end));
}
ir::InlinePtr space(int start) { return std::make_shared<ir::Space>(" ", Span(start, start + 1)); }
ir::InlinePtr punct(std::string surface, int start) {
    return std::make_shared<ir::Punct>(std::move(surface), Span(start, start + 1));
}
ir::InlinePtr number(std::string surface, int start) {
    return std::make_shared<ir::Number>(std::move(surface), Span(start, start + 1));
}

template <typename Kind>
std::shared_ptr<Kind> block_of(std::vector<ir::InlinePtr> inlines) {
    return std::make_shared<Kind>(ir::BlockFields{.inlines = std::move(inlines)});
}

// Six top-level blocks; leaf texts are the inline surfaces run together:
//   0 heading   "标题"                        leaf 0, display offset 0
//   1 paragraph "我们 学习，中文"              leaf 1, offset 3
//   2 list      items "我们" / "苹果"          leaves 2 and 3, offsets 12 and 15
//   3 paragraph "甲 乙  丙、丁3戊" + empty word leaf 4, offset 18
//   4 score     text "X:1"                    leaf 5, offset 29
struct Fixture {
    std::shared_ptr<ir::Heading> heading = block_of<ir::Heading>({word("标题", 0, 2)});
    std::shared_ptr<ir::Paragraph> prose = block_of<ir::Paragraph>(
        {word("我们", 0, 2), space(2), word("学习", 3, 5), punct("，", 5), word("中文", 6, 8)});
    std::shared_ptr<ir::ListItem> item0 = block_of<ir::ListItem>({word("我们", 0, 2)});
    std::shared_ptr<ir::ListItem> item1 = block_of<ir::ListItem>({word("苹果", 0, 2)});
    std::shared_ptr<ir::List> list =
        std::make_shared<ir::List>(ir::BlockFields{.blocks = {item0, item1}});
    std::shared_ptr<ir::Paragraph> run = block_of<ir::Paragraph>(
        {word("甲", 0, 1), space(1), word("乙", 2, 3), space(3), space(4), word("丙", 5, 6),
         punct("、", 6), word("丁", 7, 8), number("3", 8), word("戊", 9, 10), word("", 10, 10)});
    std::shared_ptr<ir::ScoreBlock> score =
        std::make_shared<ir::ScoreBlock>(ir::BlockFields{.text = "X:1"});
    ir::DocumentIR doc{ir::DocumentFields{.blocks = {heading, prose, list, run, score}}};
    std::vector<LeafBlock> leaves = collect_leaves(doc);

    ir::InlinePtr child(const std::shared_ptr<ir::Paragraph>& block, int index) const {
        return block->inlines.at(static_cast<std::size_t>(index));
    }
};

IrTreeNode row(ir::InlinePtr node) { return IrTreeNode{.payload = IrPayload(std::move(node))}; }
IrTreeNode row(ir::BlockPtr block) { return IrTreeNode{.payload = IrPayload(std::move(block))}; }

// The payload's object, for identity checks.
const void* object_of(const std::optional<IrPayload>& payload) {
    return payload ? payload_identity(*payload) : nullptr;
}

TEST(AnchorsFixture, LeavesAreWhereTheCasesExpectThem) {
    const Fixture f;
    ASSERT_EQ(f.leaves.size(), 6u);
    std::vector<std::int64_t> offsets;
    for (const auto& leaf : f.leaves) offsets.push_back(leaf.doc_offset);
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 3, 12, 15, 18, 29}));
}

TEST(BlockPathFor, PlacesBlocksAndTheirInlineChildren) {
    const Fixture f;
    EXPECT_EQ(block_path_for(&f.doc, row(f.prose)), (BlockPath{1}));
    EXPECT_EQ(block_path_for(&f.doc, row(f.heading)), (BlockPath{0}));
    EXPECT_EQ(block_path_for(&f.doc, row(f.child(f.prose, 2))), (BlockPath{1, 2}));
    EXPECT_EQ(block_path_for(&f.doc, row(f.child(f.run, 10))), (BlockPath{3, 10}));
    EXPECT_EQ(block_path_for(&f.doc, row(f.list)), (BlockPath{2}));
}

TEST(BlockPathFor, WhatTheDocumentDoesNotHoldAtTopLevelHasNoPath) {
    const Fixture f;
    const auto equal_copy = std::make_shared<ir::Word>("学习", Span(3, 5));
    ASSERT_EQ(*equal_copy, *f.child(f.prose, 2));
    const auto mathml = std::make_shared<MathMlNode>("a", Span(0, 1), "mi");
    const auto date_part = std::make_shared<DateComponentNode>("2026年", Span(0, 5), "nian");
    const std::vector<std::pair<const char*, IrTreeNode>> cases = {
        {"word in a list item", row(f.item0->inlines[0])},
        {"list item", row(f.item0)},
        {"equal copy of a word", row(equal_copy)},
        {"MathML element", row(mathml)},
        {"date component", row(date_part)},
        {"paragraph of another document", row(block_of<ir::Paragraph>({}))},
    };
    for (const auto& [name, node] : cases) {
        EXPECT_EQ(block_path_for(&f.doc, node), std::nullopt) << name;
    }
    EXPECT_EQ(block_path_for(nullptr, row(f.prose)), std::nullopt);
}

TEST(BlockPathFor, MusicRowsArePlacedAtTheirOwningScoreOnly) {
    const Fixture f;
    const auto orphan = std::make_shared<MusicXmlNode>();
    EXPECT_EQ(block_path_for(&f.doc, row(orphan)), std::nullopt);
    const auto owned = std::make_shared<MusicXmlNode>();
    owned->owner = f.score;
    EXPECT_EQ(block_path_for(&f.doc, row(owned)), (BlockPath{4}));
    const auto foreign = std::make_shared<MusicXmlNode>();
    foreign->owner = std::make_shared<ir::ScoreBlock>();
    EXPECT_EQ(block_path_for(&f.doc, row(foreign)), std::nullopt);
}

TEST(BlockPathFor, RowsOfTheDocumentsOwnTreeFindTheirPaths) {
    const Fixture f;
    const auto roots = build_ir_tree(f.doc, f.leaves);
    ASSERT_EQ(roots.size(), 5u);
    for (std::size_t b = 0; b < roots.size(); ++b) {
        EXPECT_EQ(block_path_for(&f.doc, roots[b]), (BlockPath{static_cast<std::int64_t>(b)}));
    }
    const auto words = expand_ir_node(roots[1], f.leaves);
    ASSERT_EQ(words.size(), 5u);
    for (std::size_t c = 0; c < words.size(); ++c) {
        EXPECT_EQ(block_path_for(&f.doc, words[c]), (BlockPath{1, static_cast<std::int64_t>(c)}));
    }
    // The rows of a rebuilt but equal document match nothing of this one.
    const Fixture other;
    EXPECT_EQ(block_path_for(&f.doc, build_ir_tree(other.doc, other.leaves)[1]), std::nullopt);
}

TEST(MergeRange, WordsAroundASpaceMergeInEitherSelectionOrder) {
    const Fixture f;
    const MergeRange expected{.block_path = {3, 0}, .count = 3, .merged_surface = "甲乙"};
    const std::vector<IrTreeNode> forward = {row(f.child(f.run, 0)), row(f.child(f.run, 2))};
    const std::vector<IrTreeNode> backward = {row(f.child(f.run, 2)), row(f.child(f.run, 0))};
    EXPECT_EQ(merge_range_for_selection(&f.doc, forward), expected);
    EXPECT_EQ(merge_range_for_selection(&f.doc, backward), expected);
    // Two spaces between: the count covers them, the surface does not.
    const std::vector<IrTreeNode> wide = {row(f.child(f.run, 5)), row(f.child(f.run, 2))};
    EXPECT_EQ(merge_range_for_selection(&f.doc, wide),
              (MergeRange{.block_path = {3, 2}, .count = 4, .merged_surface = "乙丙"}));
    // Three words in scrambled order are joined in document order.
    const std::vector<IrTreeNode> three = {row(f.child(f.prose, 2)), row(f.child(f.prose, 0))};
    EXPECT_EQ(merge_range_for_selection(&f.doc, three),
              (MergeRange{.block_path = {1, 0}, .count = 3, .merged_surface = "我们学习"}));
}

TEST(MergeRange, RefusedSelections) {
    const Fixture f;
    const auto r = [&](int c) { return row(f.child(f.run, c)); };
    const auto copy = std::make_shared<ir::Word>("甲", Span(0, 1));
    struct Case {
        const char* name;
        std::vector<IrTreeNode> rows;
    };
    const std::vector<Case> cases = {
        {"single row", {r(0)}},
        {"no rows", {}},
        {"a selected space", {r(0), r(1), r(2)}},
        {"a selected punctuation", {r(5), r(6), r(7)}},
        {"an unselected word inside", {r(0), r(5)}},
        {"punctuation inside", {r(5), r(7)}},
        {"a number inside", {r(7), r(9)}},
        {"two top-level blocks", {row(f.child(f.prose, 4)), r(0)}},
        {"words inside list items", {row(f.item0->inlines[0]), row(f.item1->inlines[0])}},
        {"the same row twice", {r(0), r(0)}},
        {"a word with an empty surface", {r(9), r(10)}},
        {"an equal copy of a word", {row(copy), r(2)}},
        {"a block row", {row(f.run), r(0)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(merge_range_for_selection(&f.doc, c.rows), std::nullopt) << c.name;
    }
    EXPECT_EQ(merge_range_for_selection(nullptr, std::vector<IrTreeNode>{r(0), r(2)}),
              std::nullopt);
}

TEST(MergeRange, AgreesWithTheMergeOverrideItFeeds) {
    // The range and surface must be what the merge override folds together:
    // applying it yields one word with that surface in place of the run.
    Fixture f;
    const auto range = merge_range_for_selection(
        &f.doc, std::vector<IrTreeNode>{row(f.child(f.run, 5)), row(f.child(f.run, 2))});
    ASSERT_TRUE(range.has_value());
    Override ov;
    ov.override_id = "m1";
    ov.kind = "merge";
    ov.payload = {{"count", range->count}, {"merged_surface", range->merged_surface}};
    ov.block_path = range->block_path;
    ov.surface = range->merged_surface;
    const auto apply = kelvara_ide::domain::find_apply("merge");
    ASSERT_TRUE(static_cast<bool>(apply));
    apply(f.doc, ov);
    const auto& children = f.doc.blocks[3]->inlines;
    ASSERT_EQ(children.size(), 11u - 4u + 1u);
    EXPECT_EQ(children[2]->kind(), ir::InlineKind::word);
    EXPECT_EQ(children[2]->surface, "乙丙");
    EXPECT_EQ(children[3]->surface, "、");
}

TEST(SpaceNeighborSurfaces, ImmediateNeighboursOfAResolvedChild) {
    const Fixture f;
    struct Case {
        BlockPath path;
        std::string left;
        std::string right;
    };
    const std::vector<Case> cases = {
        {{1, 1}, "我们", "学习"},
        {{3, 3}, "乙", " "},  // the first of two spaces
        {{3, 4}, " ", "丙"},  // the second
        {{1, 0}, "", " "},    // first child
        {{1, 4}, "，", ""},   // last child
        {{1, 2}, " ", "，"},  // any kind of child
        {{0, 0}, "", ""},     // the only child
        {{1, 1, 9}, "我们", "学习"},
        {{1}, "", ""},
        {{}, "", ""},
        {{1, -1}, "", ""},
        {{-1, 0}, "", ""},
        {{1, 5}, "", ""},
        {{5, 0}, "", ""},
        {{2, 0}, "", ""},  // a list has no inline children
    };
    for (const auto& c : cases) {
        const auto [left, right] = space_neighbor_surfaces(&f.doc, c.path);
        EXPECT_EQ(left, c.left) << ::testing::PrintToString(c.path);
        EXPECT_EQ(right, c.right) << ::testing::PrintToString(c.path);
    }
    EXPECT_EQ(space_neighbor_surfaces(nullptr, {1, 1}), (std::pair<std::string, std::string>{}));
}

Override override_at(BlockPath path, AnchorState state) {
    Override ov;
    ov.override_id = "o";
    ov.kind = "pinyin";
    ov.block_path = std::move(path);
    ov.anchor_state = state;
    return ov;
}

TEST(PayloadForOverride, ResolvesActiveAndStaleAnchorsAtTheirPath) {
    const Fixture f;
    for (const auto state : {AnchorState::active, AnchorState::stale}) {
        const auto found = payload_for_override(&f.doc, f.leaves, override_at({1, 2}, state));
        EXPECT_EQ(object_of(found.payload), f.child(f.prose, 2).get());
        ASSERT_TRUE(found.leaf.has_value());
        EXPECT_EQ(found.leaf->block.get(), f.prose.get());
        EXPECT_EQ(found.leaf->doc_offset, 3);
    }
    const auto longer =
        payload_for_override(&f.doc, f.leaves, override_at({3, 0, 7}, AnchorState::active));
    EXPECT_EQ(object_of(longer.payload), f.child(f.run, 0).get());
    ASSERT_TRUE(longer.leaf.has_value());
    EXPECT_EQ(longer.leaf->block.get(), f.run.get());

    const auto whole =
        payload_for_override(&f.doc, f.leaves, override_at({2}, AnchorState::active));
    EXPECT_EQ(object_of(whole.payload), f.list.get());
    EXPECT_FALSE(whole.leaf.has_value());

    // Without leaves of this document the payload is still found.
    const auto no_leaf = payload_for_override(&f.doc, {}, override_at({1, 0}, AnchorState::active));
    EXPECT_EQ(object_of(no_leaf.payload), f.child(f.prose, 0).get());
    EXPECT_FALSE(no_leaf.leaf.has_value());
}

TEST(PayloadForOverride, LostOrUnresolvedAnchorsGiveNothing) {
    const Fixture f;
    const std::vector<std::pair<const char*, Override>> cases = {
        {"lost though the path resolves", override_at({1, 2}, AnchorState::lost)},
        {"empty path", override_at({}, AnchorState::active)},
        {"block past the end", override_at({5}, AnchorState::active)},
        {"negative block", override_at({-1, 0}, AnchorState::active)},
        {"child past the end", override_at({1, 5}, AnchorState::stale)},
        {"negative child", override_at({1, -1}, AnchorState::active)},
        {"child of a list", override_at({2, 0}, AnchorState::active)},
    };
    for (const auto& [name, ov] : cases) {
        const auto found = payload_for_override(&f.doc, f.leaves, ov);
        EXPECT_FALSE(found.payload.has_value()) << name;
        EXPECT_FALSE(found.leaf.has_value()) << name;
    }
    const auto absent =
        payload_for_override(nullptr, f.leaves, override_at({1, 2}, AnchorState::active));
    EXPECT_FALSE(absent.payload.has_value());
    EXPECT_FALSE(absent.leaf.has_value());
}

Warning warning_at(std::optional<Span> span) {
    return Warning{.code = "x", .message = "m", .span = span};
}

void expect_nothing(const Anchor& anchor, const char* name) {
    EXPECT_FALSE(anchor.block_path.has_value()) << name;
    EXPECT_FALSE(anchor.payload.has_value()) << name;
    EXPECT_FALSE(anchor.leaf.has_value()) << name;
}

TEST(AnchorForWarning, FirstOverlappingNodeInLeafOrder) {
    const Fixture f;
    // 学习 lies at display 6..8, ， at 8..9.
    struct Case {
        const char* name;
        Span span;
        BlockPath path;
        const ir::InlineNode* node;
        std::int64_t leaf_offset;
    };
    const std::vector<Case> cases = {
        {"strictly inside a node", Span(7, 7), {1, 2}, f.child(f.prose, 2).get(), 3},
        {"over two nodes", Span(7, 9), {1, 2}, f.child(f.prose, 2).get(), 3},
        {"a whole node", Span(6, 8), {1, 2}, f.child(f.prose, 2).get(), 3},
        {"a word of a list item", Span(15, 16), {2}, f.item1->inlines[0].get(), 15},
        {"first of two leaves", Span(10, 14), {1, 4}, f.child(f.prose, 4).get(), 3},
        {"a later block", Span(27, 28), {3, 9}, f.child(f.run, 9).get(), 18},
    };
    for (const auto& c : cases) {
        const auto anchor = anchor_for_warning(&f.doc, f.leaves, warning_at(c.span));
        EXPECT_EQ(anchor.block_path, c.path) << c.name;
        EXPECT_EQ(object_of(anchor.payload), c.node) << c.name;
        ASSERT_TRUE(anchor.leaf.has_value()) << c.name;
        EXPECT_EQ(anchor.leaf->doc_offset, c.leaf_offset) << c.name;
    }
}

TEST(AnchorForWarning, SpansThatOnlyTouchOrAreMissingFindNothing) {
    const Fixture f;
    const std::vector<std::pair<const char*, std::optional<Span>>> cases = {
        {"no span", std::nullopt},
        {"zero width at a node's first offset", Span(6, 6)},
        {"zero width between two nodes", Span(8, 8)},
        {"ends where a node starts", Span(11, 12)},  // the line break after leaf 1
        {"past the text", Span(40, 45)},
    };
    for (const auto& [name, span] : cases) {
        expect_nothing(anchor_for_warning(&f.doc, f.leaves, warning_at(span)), name);
    }
    expect_nothing(anchor_for_warning(nullptr, f.leaves, warning_at(Span(6, 8))), "no document");
    // Leaves of an equal but distinct document cannot be placed in this one.
    const Fixture other;
    expect_nothing(anchor_for_warning(&f.doc, other.leaves, warning_at(Span(6, 8))),
                   "foreign leaves");
}

TEST(AnchorForSurface, FirstWordWithExactlyThatSurface) {
    const Fixture f;
    const auto ours = anchor_for_surface(&f.doc, f.leaves, "我们");
    EXPECT_EQ(ours.block_path, (BlockPath{1, 0}));
    EXPECT_EQ(object_of(ours.payload), f.child(f.prose, 0).get());
    ASSERT_TRUE(ours.leaf.has_value());
    EXPECT_EQ(ours.leaf->block.get(), f.prose.get());

    const auto apple = anchor_for_surface(&f.doc, f.leaves, "苹果");
    EXPECT_EQ(apple.block_path, (BlockPath{2}));
    EXPECT_EQ(object_of(apple.payload), f.item1->inlines[0].get());
    ASSERT_TRUE(apple.leaf.has_value());
    EXPECT_EQ(apple.leaf->block.get(), f.item1.get());
}

TEST(AnchorForSurface, OnlyWholeWordsMatch) {
    const Fixture f;
    for (const char* text : {"", "，", "3", " ", "我", "我们 ", "中文学习"}) {
        expect_nothing(anchor_for_surface(&f.doc, f.leaves, text), text);
    }
    expect_nothing(anchor_for_surface(nullptr, f.leaves, "我们"), "no document");
    // The other document's leaves are not this document's blocks.
    const Fixture other;
    expect_nothing(anchor_for_surface(&f.doc, other.leaves, "我们"), "foreign leaves");
}

// The occurrence count the pinyin editor shows is the override engine's own
// (every inline node with that surface, list items included), not a count
// of anchorable words.
TEST(CountSurfaceOccurrences, CountsEveryNodeWithThatSurfaceWhereverItStands) {
    const Fixture f;
    const struct {
        const char* surface;
        std::size_t count;
    } cases[] = {
        {"我们", 2},             // the paragraph's and the first list item's
        {"苹果", 1},             // a list item's word, which no path reaches
        {"学习", 1}, {"，", 1},  // a punctuation node counts too
        {"3", 1},    {" ", 4},   // so do the four spaces
        {"", 0},     {"我", 0}, {"我们 ", 0}, {"中文学习", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvara_ide::domain::count_surface_occurrences(f.doc, c.surface), c.count)
            << c.surface;
    }
}

// The same queries over a document the engine compiled, whose word
// separators are zero-width spaces and whose lists and tables are flattened
// into leaves: every node is found where it stands.
class AnchorsOverACompiledDocument : public ::testing::Test {
  protected:
    void SetUp() override {
        const kelvara::pipeline::Pipeline pipeline(
            kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
        auto parsed = pipeline.parse_text(
            "# 标题\n\n我们学习中文。\n\n- 我们\n- 苹果 好\n\n| 甲 | 乙 |\n|---|---|\n| 丙 | 丁 |",
            {.format = "markdown"});
        doc = pipeline.translate_document(std::make_shared<ir::DocumentIR>(std::move(parsed))).ir;
        ASSERT_TRUE(doc);
        leaves = collect_leaves(*doc);
        ASSERT_EQ(doc->blocks.size(), 4u);
        ASSERT_EQ(leaves.size(), 6u);
        // The paragraph as the segmenter leaves it: words with empty,
        // zero-width spaces between them.
        std::vector<std::string> surfaces;
        for (const auto& node : doc->blocks[1]->inlines) surfaces.push_back(node->surface);
        ASSERT_EQ(surfaces, (std::vector<std::string>{"我们", "", "学习", "", "中文", "。"}));
    }

    std::shared_ptr<ir::DocumentIR> doc;
    std::vector<LeafBlock> leaves;
};

TEST_F(AnchorsOverACompiledDocument, EveryRowAndEveryNodeSpanLeadsBackToItsNode) {
    const auto roots = build_ir_tree(*doc, leaves);
    for (std::size_t b = 0; b < roots.size(); ++b) {
        EXPECT_EQ(block_path_for(doc.get(), roots[b]), (BlockPath{static_cast<std::int64_t>(b)}));
        for (const auto& child : expand_ir_node(roots[b], leaves)) {
            const auto path = block_path_for(doc.get(), child);
            const ir::InlineNode* node = payload_inline(child.payload);
            if (node == nullptr) {
                EXPECT_EQ(path, std::nullopt);  // a list item or table row
                continue;
            }
            ASSERT_TRUE(path.has_value());
            ASSERT_EQ(path->size(), 2u);
            EXPECT_EQ(doc->blocks[(*path)[0]]->inlines[(*path)[1]].get(), node);
        }
    }
    // A warning over any node with a width anchors at that node: at its
    // own path in a top-level leaf, at the list in a flattened one.
    std::size_t checked = 0;
    for (const auto& leaf : leaves) {
        for (std::size_t c = 0; c < leaf.block->inlines.size(); ++c) {
            const auto& node = leaf.block->inlines[c];
            const auto span = absolute_span(*node, leaf);
            if (!span || span->is_empty()) continue;
            const auto anchor = anchor_for_warning(
                doc.get(), leaves, Warning{.code = "w", .message = "m", .span = span});
            EXPECT_EQ(object_of(anchor.payload), node.get()) << node->surface;
            ASSERT_TRUE(anchor.leaf.has_value());
            EXPECT_EQ(anchor.leaf->block.get(), leaf.block.get());
            const BlockPath expected =
                leaf.parent ? BlockPath{2}
                            : BlockPath{leaf.parent_index, static_cast<std::int64_t>(c)};
            EXPECT_EQ(anchor.block_path, expected) << node->surface;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 1u + 4u + 1u + 3u);  // 标题; 我们 学习 中文 。; 我们; 苹果, its space, 好
}

TEST_F(AnchorsOverACompiledDocument, WordsAcrossASegmenterSpaceMerge) {
    const auto words = expand_ir_node(build_ir_tree(*doc, leaves)[1], leaves);
    ASSERT_EQ(words.size(), 6u);
    const auto range =
        merge_range_for_selection(doc.get(), std::vector<IrTreeNode>{words[2], words[0]});
    EXPECT_EQ(range, (MergeRange{.block_path = {1, 0}, .count = 3, .merged_surface = "我们学习"}));
    EXPECT_EQ(space_neighbor_surfaces(doc.get(), {1, 1}),
              (std::pair<std::string, std::string>{"我们", "学习"}));
    EXPECT_EQ(kelvara_ide::domain::count_surface_occurrences(*doc, "我们"), 2u);
    EXPECT_EQ(anchor_for_surface(doc.get(), leaves, "我们").block_path, (BlockPath{1, 0}));
    EXPECT_EQ(anchor_for_surface(doc.get(), leaves, "苹果").block_path, (BlockPath{2}));
}

TEST(AnchorsInAListItem, WordsOfTheBlocksAnItemHoldsAnchorAtTheList) {
    // An item's further paragraph and nested list are leaves of their own: a
    // warning over one of their words finds that word, placed at the list as
    // the item's own words are.
    const kelvara::pipeline::Pipeline pipeline(
        kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    auto parsed = pipeline.parse_text("开头。\n\n- 我们\n\n  苹果 好\n\n  - 学习\n\n结尾。",
                                      {.format = "markdown"});
    const auto doc =
        pipeline.translate_document(std::make_shared<ir::DocumentIR>(std::move(parsed))).ir;
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->blocks.size(), 3u);
    const auto leaves = collect_leaves(*doc);
    ASSERT_EQ(leaves.size(), 5u);
    for (const char* surface : {"苹果", "学习"}) {
        const auto anchor = anchor_for_surface(doc.get(), leaves, surface);
        EXPECT_EQ(anchor.block_path, (BlockPath{1})) << surface;
        ASSERT_TRUE(anchor.leaf.has_value()) << surface;
        ASSERT_TRUE(anchor.payload.has_value()) << surface;
        const auto* held = std::get_if<ir::InlinePtr>(&*anchor.payload);
        ASSERT_TRUE(held != nullptr && *held) << surface;
        const ir::InlineNode* node = held->get();
        EXPECT_EQ(node->surface, surface);
        const auto span = absolute_span(*node, *anchor.leaf);
        ASSERT_TRUE(span.has_value());
        const auto found = anchor_for_warning(doc.get(), leaves,
                                              Warning{.code = "w", .message = "m", .span = span});
        EXPECT_EQ(object_of(found.payload), node) << surface;
        EXPECT_EQ(found.block_path, (BlockPath{1})) << surface;
    }
    // The paragraph after the list keeps its own path.
    EXPECT_EQ(anchor_for_surface(doc.get(), leaves, "结尾").block_path, (BlockPath{2, 0}));
}

TEST_F(AnchorsOverACompiledDocument, TableCellsHoldTheRowsNodesSoNothingAnchorsThere) {
    // A table leaf is its row, whose nodes live in its cells: paths never
    // reach into containers, so a warning or a surface in a cell finds
    // nothing; a document-wide reading still reaches the cell, so it counts.
    ASSERT_EQ(leaves[4].source_text, "甲  乙");
    const Span cell(leaves[4].doc_offset, leaves[4].doc_offset + 1);
    expect_nothing(
        anchor_for_warning(doc.get(), leaves, Warning{.code = "w", .message = "m", .span = cell}),
        "table cell");
    expect_nothing(anchor_for_surface(doc.get(), leaves, "甲"), "table cell word");
    EXPECT_EQ(kelvara_ide::domain::count_surface_occurrences(*doc, "甲"), 1u);
}

// ---- one block object standing in several places ---------------------------------------------

// Repeated blocks share one object (a compile's cached result is reused for
// every copy), so each copy is told apart by its place, never its address:
//   0 paragraph "我们 学习，中文"   leaf 0, display offset 0
//   1 list      "我们" / "苹果"     leaves 1 and 2, offsets 9 and 12
//   2 paragraph  (block 0 again)   leaf 3, offset 15
//   3 list       (block 1 again)   leaves 4 and 5, offsets 24 and 27
struct SharedFixture {
    Fixture f;
    ir::DocumentIR doc{ir::DocumentFields{.blocks = {f.prose, f.list, f.prose, f.list}}};
    std::vector<LeafBlock> leaves = collect_leaves(doc);
    std::vector<IrTreeNode> roots = build_ir_tree(doc, leaves);
};

TEST(SharedBlocks, EachLeafAndRootRowNamesItsOwnPlace) {
    const SharedFixture s;
    ASSERT_EQ(s.leaves.size(), 6u);
    const std::vector<std::int64_t> tops = {0, 1, 1, 2, 3, 3};
    const std::vector<std::int64_t> offsets = {0, 9, 12, 15, 24, 27};
    for (std::size_t i = 0; i < s.leaves.size(); ++i) {
        EXPECT_EQ(s.leaves[i].top_index, tops[i]) << i;
        EXPECT_EQ(s.leaves[i].doc_offset, offsets[i]) << i;
    }
    ASSERT_EQ(s.roots.size(), 4u);
    const std::vector<std::int64_t> first_leaf = {0, 1, 3, 4};
    for (std::size_t b = 0; b < s.roots.size(); ++b) {
        EXPECT_EQ(s.roots[b].top_index, static_cast<std::int64_t>(b)) << b;
        EXPECT_EQ(s.roots[b].leaf_index, first_leaf[b]) << b;
    }
}

TEST(SharedBlocks, RowsOfEachCopyArePlacedInThatCopy) {
    const SharedFixture s;
    for (const std::size_t b : {std::size_t{0}, std::size_t{2}}) {
        const auto b64 = static_cast<std::int64_t>(b);
        EXPECT_EQ(block_path_for(&s.doc, s.roots[b]), (BlockPath{b64})) << b;
        const auto words = expand_ir_node(s.roots[b], s.leaves);
        ASSERT_EQ(words.size(), s.f.prose->inlines.size());
        for (std::size_t c = 0; c < words.size(); ++c) {
            EXPECT_EQ(words[c].top_index, b64);
            EXPECT_EQ(words[c].leaf_index, s.roots[b].leaf_index);
            EXPECT_EQ(block_path_for(&s.doc, words[c]),
                      (BlockPath{b64, static_cast<std::int64_t>(c)}))
                << b << " " << c;
        }
    }
    // A list's item rows take the leaves of their own copy; the list spans
    // its own copy's leaves only.
    const std::vector<std::pair<std::size_t, Span>> lists = {{1, Span(9, 14)}, {3, Span(24, 29)}};
    for (const auto& [b, span] : lists) {
        const auto items = expand_ir_node(s.roots[b], s.leaves);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].leaf_index, s.roots[b].leaf_index);
        EXPECT_EQ(items[1].leaf_index, s.roots[b].leaf_index + 1);
        EXPECT_EQ(span_for_payload(s.roots[b].payload, s.roots[b].leaf_index, s.leaves), span) << b;
        // A nested item has no path, whichever copy it is shown in.
        EXPECT_EQ(block_path_for(&s.doc, items[0]), std::nullopt);
    }
    // A row that does not know its place is placed at the first copy.
    EXPECT_EQ(block_path_for(&s.doc, row(s.f.child(s.f.prose, 2))), (BlockPath{0, 2}));
}

TEST(SharedBlocks, WarningsSurfacesAndOverridesFindTheirOwnCopy) {
    const SharedFixture s;
    struct Case {
        const char* name;
        Span span;
        BlockPath path;
        std::int64_t leaf_offset;
    };
    // 学习 lies at 3..5 of each paragraph copy; 苹果 at 0..2 of each list's
    // second item.
    const std::vector<Case> cases = {
        {"first paragraph", Span(3, 5), {0, 2}, 0},
        {"second paragraph", Span(18, 20), {2, 2}, 15},
        {"first list", Span(12, 13), {1}, 12},
        {"second list", Span(27, 28), {3}, 27},
    };
    for (const auto& c : cases) {
        const auto anchor = anchor_for_warning(&s.doc, s.leaves, warning_at(c.span));
        EXPECT_EQ(anchor.block_path, c.path) << c.name;
        ASSERT_TRUE(anchor.leaf.has_value()) << c.name;
        EXPECT_EQ(anchor.leaf->doc_offset, c.leaf_offset) << c.name;
    }
    // The editor of an override on the second copy shows that copy's leaf.
    const auto found =
        payload_for_override(&s.doc, s.leaves, override_at({2, 2}, AnchorState::active));
    EXPECT_EQ(object_of(found.payload), s.f.child(s.f.prose, 2).get());
    ASSERT_TRUE(found.leaf.has_value());
    EXPECT_EQ(found.leaf->doc_offset, 15);
    EXPECT_EQ(found.leaf->top_index, 2);
}

}  // namespace
