#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/ui/compile/compile_road.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "support/compiled_snapshot.hpp"

namespace {

namespace ir = kelvara::ir;
namespace kcore = kelvara::core;
namespace mapping = kelvara_ide::ui::mapping;
using namespace kelvara_ide::ui::controllers;
using kelvara_ide::ui::compile::SnapshotPtr;
using kelvara_ide::ui::compile::TranslationSnapshot;
using Positions = std::vector<std::int32_t>;

using kelvara_test::compiled_snapshot;

LeavesPtr leaves_of(const SnapshotPtr& snap) { return LeavesPtr(snap, &snap->leaves); }

// The display positions of the placed cells of braille block b whose span
// overlaps its whole leaf, [0, length): a zero-width span overlaps only
// strictly inside it.
Positions spanned_cells(const TranslationSnapshot& snap, std::size_t b) {
    Positions out;
    const auto& block = *snap.layout->blocks[b];
    const auto length = mapping::text_length(snap.leaves[b].source_text);
    for (std::size_t i = 0; i < block.n_cells(); ++i) {
        const auto position = snap.layout->position(b, i);
        if (block.span_starts[i] >= 0 && block.span_starts[i] < length && 0 < block.span_end(i) &&
            position >= 0) {
            out.push_back(position);
        }
    }
    return out;
}

Positions sorted(Positions p) {
    std::sort(p.begin(), p.end());
    return p;
}

SelectionPtr received(const QSignalSpy& spy, int i) {
    return spy.at(i).at(0).value<SelectionPtr>();
}

TEST(SelectionBus, WithoutContextNothingIsEmittedButClearStillIs) {
    SelectionBus bus;
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    const auto snap = compiled_snapshot("你好。");
    bus.emit_from_ir(snap->leaves[0].block, 0);
    bus.emit_from_source_span(kcore::Span(0, 1));
    EXPECT_EQ(spy.count(), 0);
    bus.clear();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(received(spy, 0)->is_empty());

    bus.update_state(leaves_of(snap), snap->layout);
    bus.release();
    bus.emit_from_ir(snap->leaves[0].block, 0);
    EXPECT_EQ(spy.count(), 1);
    bus.clear();
    EXPECT_EQ(spy.count(), 2);
}

TEST(SelectionBus, ALeafBlockSelectsItsWholeTextAndEveryCell) {
    const auto snap = compiled_snapshot("开头。\n\n你好，世界。");
    SelectionBus bus;
    bus.update_state(leaves_of(snap), snap->layout);
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    const auto& leaf = snap->leaves[1];
    bus.emit_from_ir(leaf.block, 1);
    ASSERT_EQ(spy.count(), 1);
    const auto sel = received(spy, 0);
    ASSERT_TRUE(sel->source_span.has_value());
    EXPECT_EQ(
        *sel->source_span,
        kcore::Span(leaf.doc_offset, leaf.doc_offset + mapping::text_length(leaf.source_text)));
    ASSERT_TRUE(sel->cell_positions.has_value());
    EXPECT_FALSE(sel->cell_positions->empty());
    EXPECT_EQ(sorted(*sel->cell_positions), sorted(spanned_cells(*snap, 1)));
    EXPECT_EQ(sel->leaf_index, 1);
}

TEST(SelectionBus, AListSpansItsItemsAndTakesAllTheirCells) {
    const auto snap = compiled_snapshot("前言。\n\n- 第一项\n- 第二项\n- 第三项\n");
    ASSERT_EQ(snap->leaves.size(), 4u);
    const auto list = snap->leaves[1].parent;
    ASSERT_NE(list, nullptr);
    SelectionBus bus;
    bus.update_state(leaves_of(snap), snap->layout);
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    bus.emit_from_ir(list, 1);
    const auto sel = received(spy, 0);
    const auto& last = snap->leaves[3];
    EXPECT_EQ(sel->source_span,
              kcore::Span(snap->leaves[1].doc_offset,
                          last.doc_offset + mapping::text_length(last.source_text)));
    // The rule: a cell's span, moved by its leaf's offset, strictly overlaps
    // the list's range (an item's zero-width marker inside it counts).
    const auto target = *sel->source_span;
    Positions expected;
    for (std::size_t b = 1; b <= 3; ++b) {
        const auto& block = *snap->layout->blocks[b];
        const auto off = snap->leaves[b].doc_offset;
        for (std::size_t i = 0; i < block.n_cells(); ++i) {
            if (block.span_starts[i] < 0 || snap->layout->position(b, i) < 0) continue;
            if (block.span_starts[i] + off < target.end() &&
                target.start() < block.span_end(i) + off) {
                expected.push_back(snap->layout->position(b, i));
            }
        }
    }
    EXPECT_EQ(sorted(*sel->cell_positions), sorted(expected));
}

TEST(SelectionBus, WhatCannotBeLocatedKeepsOnlyWhatWasGiven) {
    const auto snap = compiled_snapshot("你好。\n\n世界。");
    SelectionBus bus;
    bus.update_state(leaves_of(snap), snap->layout);
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    // An inline node without a span.
    const ir::InlinePtr marker = std::make_shared<ir::Punct>("·");
    bus.emit_from_ir(marker, 0);
    // A block under a leaf index that is not its own.
    bus.emit_from_ir(snap->leaves[0].block, 1);
    ASSERT_EQ(spy.count(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto sel = received(spy, i);
        EXPECT_TRUE(sel->ir_payload.has_value());
        EXPECT_TRUE(sel->leaf_index.has_value());
        EXPECT_FALSE(sel->source_span.has_value()) << i;
        EXPECT_FALSE(sel->cell_positions.has_value()) << i;
    }
}

TEST(SelectionBus, ASourceSpanSelectsTheOverlappingCellsAndNoNode) {
    const auto snap = compiled_snapshot("你好。\n\n世界和平。");
    SelectionBus bus;
    bus.update_state(leaves_of(snap), snap->layout);
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    const auto& leaf = snap->leaves[1];
    const kcore::Span target(leaf.doc_offset, leaf.doc_offset + 1);
    bus.emit_from_source_span(target);
    const auto sel = received(spy, 0);
    EXPECT_EQ(sel->source_span, target);
    EXPECT_FALSE(sel->ir_payload.has_value());
    EXPECT_FALSE(sel->leaf_index.has_value());
    ASSERT_TRUE(sel->cell_positions.has_value());
    Positions expected;
    const auto& block = *snap->layout->blocks[1];
    for (std::size_t i = 0; i < block.n_cells(); ++i) {
        if (block.span_starts[i] >= 0 && block.span_starts[i] < 1 && 0 < block.span_end(i) &&
            snap->layout->position(1, i) >= 0) {
            expected.push_back(snap->layout->position(1, i));
        }
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(sorted(*sel->cell_positions), sorted(expected));
}

TEST(EnrichSelection, PresentFieldsAreNeverReplaced) {
    const auto snap = compiled_snapshot("你好。\n\n世界。");
    const auto& leaf = snap->leaves[1];
    // Positions given, span missing: the span is derived, the positions stay.
    auto given = std::make_shared<Selection>();
    given->ir_payload = leaf.block;
    given->leaf_index = 1;
    given->cell_positions = Positions{7};
    const auto derived = enrich_selection(given, snap->leaves, *snap->layout);
    ASSERT_TRUE(derived->source_span.has_value());
    EXPECT_EQ(derived->source_span->start(), leaf.doc_offset);
    EXPECT_EQ(*derived->cell_positions, Positions{7});

    // Both present: the very same record, whatever its payload says.
    auto complete = std::make_shared<const Selection>(Selection{.ir_payload = leaf.block,
                                                                .leaf_index = 0,
                                                                .source_span = kcore::Span(0, 1),
                                                                .cell_positions = Positions{}});
    EXPECT_EQ(enrich_selection(complete, snap->leaves, *snap->layout).get(), complete.get());
    const auto again = enrich_selection(derived, snap->leaves, *snap->layout);
    EXPECT_EQ(again.get(), derived.get());
}

TEST(EnrichSelection, AMeasureRowTakesItsTaggedCellsAndNoSpan) {
    ir::BrailleBlock score;
    score.block_type = "score";
    score.cells.push_back(ir::BrailleCell({1, 2}, std::nullopt, std::nullopt, "[p=P1,m=3]"));
    score.cells.push_back(ir::BrailleCell({1}, std::nullopt, std::nullopt, "[p=P1,m=4]"));
    score.cells.push_back(ir::BrailleCell({2}, std::nullopt, std::nullopt, "[p=P1,m=3]"));
    const std::vector<mapping::CompactBlockPtr> blocks = {mapping::compact_block(score)};
    const auto layout = mapping::assemble_compact_layout(blocks);
    const std::vector<mapping::LeafBlock> leaves;

    auto row = [](std::string measure) {
        auto node = std::make_shared<mapping::MusicXmlNode>();
        node->tag = measure.empty() ? "part" : "measure";
        node->kind = node->tag;
        node->part_id = "P1";
        node->measure_number = std::move(measure);
        return std::make_shared<const Selection>(
            Selection{.ir_payload = mapping::IrPayload(ir::InlinePtr(node)), .leaf_index = 0});
    };
    const auto measure = enrich_selection(row("3"), leaves, *layout);
    ASSERT_TRUE(measure->cell_positions.has_value());
    EXPECT_EQ(*measure->cell_positions,
              (Positions{static_cast<std::int32_t>(layout->position(0, 0)),
                         static_cast<std::int32_t>(layout->position(0, 2))}));
    EXPECT_FALSE(measure->source_span.has_value());

    const auto untagged = enrich_selection(row("9"), leaves, *layout);
    ASSERT_TRUE(untagged->cell_positions.has_value());
    EXPECT_TRUE(untagged->cell_positions->empty());

    const auto part = enrich_selection(row(""), leaves, *layout);
    EXPECT_FALSE(part->cell_positions.has_value());
    EXPECT_FALSE(part->source_span.has_value());
}

TEST(SelectionBus, ANewContextGivesPositionsInTheNewLayout) {
    const auto before = compiled_snapshot("你好。");
    const auto after = compiled_snapshot("前面加了一段。\n\n你好。");
    // "你好" of the second paragraph: past the end of the first document.
    const kcore::Span target(8, 10);
    SelectionBus bus;
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    bus.update_state(leaves_of(before), before->layout);
    bus.emit_from_source_span(target);
    bus.update_state(leaves_of(after), after->layout);
    bus.emit_from_source_span(target);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_TRUE(received(spy, 0)->cell_positions->empty());
    Positions expected;
    const auto& block = *after->layout->blocks[1];
    for (std::size_t i = 0; i < block.n_cells(); ++i) {
        const auto start = block.span_starts[i] + after->leaves[1].doc_offset;
        const auto end = block.span_end(i) + after->leaves[1].doc_offset;
        if (block.span_starts[i] >= 0 && start < 10 && 8 < end &&
            after->layout->position(1, i) >= 0) {
            expected.push_back(after->layout->position(1, i));
        }
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(sorted(*received(spy, 1)->cell_positions), sorted(expected));
}

// Contexts come and go without a lookup between them (one per publish); a
// lookup answers from the context held then, as enrich_selection does with
// the same leaves and layout.
TEST(SelectionBus, ALookupAfterAnyRunOfContextsAnswersFromTheLastOne) {
    const std::vector<SnapshotPtr> docs = {
        compiled_snapshot("你好。"),
        compiled_snapshot("前面加了一段。\n\n你好。"),
        compiled_snapshot("一。\n\n二。\n\n三，四。"),
        compiled_snapshot("前面加了一段。"),
    };
    // Which contexts are set before each lookup, in order.
    const std::vector<std::vector<std::size_t>> steps = {
        {0}, {1, 2}, {2}, {3, 0, 1}, {1}, {2, 3}, {0, 2},
    };
    const std::vector<kcore::Span> targets = {kcore::Span(0, 1), kcore::Span(8, 10),
                                              kcore::Span(3, 9), kcore::Span(0, 20)};
    SelectionBus bus;
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    int received_count = 0;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        for (const std::size_t d : steps[s]) bus.update_state(leaves_of(docs[d]), docs[d]->layout);
        const auto& held = *docs[steps[s].back()];
        for (const auto& target : targets) {
            bus.emit_from_source_span(target);
            ASSERT_EQ(spy.count(), ++received_count);
            auto asked = std::make_shared<Selection>();
            asked->source_span = target;
            const auto expected = enrich_selection(asked, held.leaves, *held.layout);
            const auto got = received(spy, received_count - 1);
            ASSERT_TRUE(got->cell_positions.has_value()) << "step " << s;
            EXPECT_EQ(*got->cell_positions, *expected->cell_positions)
                << "step " << s << " target " << target.start() << "-" << target.end();
        }
        const std::size_t last = held.leaves.size() - 1;
        bus.emit_from_ir(held.leaves[last].block, static_cast<std::int64_t>(last));
        ASSERT_EQ(spy.count(), ++received_count);
        EXPECT_EQ(sorted(*received(spy, received_count - 1)->cell_positions),
                  sorted(spanned_cells(held, last)))
            << "step " << s;
    }
    // A context set again after a release is read, not the one released.
    bus.release();
    bus.update_state(leaves_of(docs[2]), docs[2]->layout);
    bus.emit_from_source_span(targets[2]);
    ASSERT_EQ(spy.count(), ++received_count);
    auto asked = std::make_shared<Selection>();
    asked->source_span = targets[2];
    EXPECT_EQ(*received(spy, received_count - 1)->cell_positions,
              *enrich_selection(asked, docs[2]->leaves, *docs[2]->layout)->cell_positions);
}

}  // namespace
