#include "kelvara_ide/ui/mapping/ir_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara_ide/ui/mapping/labels.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"
#include "sample_documents.hpp"

namespace {

using namespace mapping_test;
using namespace kelvara_ide::ui::mapping;
using kelvara::core::Element;
using kelvara::core::ElementPtr;
using kelvara::core::make_element;
using kelvara::core::Span;

ElementPtr elem(std::string tag, std::vector<ElementPtr> children = {},
                std::vector<kelvara::core::XmlAttribute> attributes = {}) {
    auto e = make_element(std::move(tag), std::move(attributes));
    for (auto& child : children) e->append(child);
    return e;
}

ElementPtr text_elem(std::string tag, std::string text) {
    auto e = make_element(std::move(tag));
    e->text = std::move(text);
    return e;
}

const MusicXmlNode& music(const IrTreeNode& row) {
    const auto* node = as_musicxml_node(*payload_inline(row.payload));
    EXPECT_NE(node, nullptr);
    return *node;
}

const MathMlNode& mathml(const IrTreeNode& row) {
    const auto* node = as_mathml_node(*payload_inline(row.payload));
    EXPECT_NE(node, nullptr);
    return *node;
}

TEST(BuildIrTree, EmptyDocumentHasNoRows) {
    const auto doc = document_of({});
    EXPECT_TRUE(build_ir_tree(doc, collect_leaves(doc)).empty());
}

TEST(BuildIrTree, RowsCarryTheirLeafIndexDownToCellsAndInlines) {
    // The second row's first cell holds inline nodes.
    BlockFields cell_fields = text_fields("c");
    cell_fields.inlines = {std::make_shared<Word>("c", Span(0, 1))};
    BlockPtr cell_with_inlines = std::make_shared<TableCell>(std::move(cell_fields));
    BlockPtr row2 = std::make_shared<TableRow>(
        child_fields({cell_with_inlines, std::make_shared<TableCell>(text_fields(""))}));
    BlockPtr table =
        std::make_shared<Table>(child_fields({table_of({{"a", "b"}})->blocks[0], row2}));
    const auto doc = document_of({std::make_shared<Heading>(text_fields("Title"), 1),
                                  list_of({"one", "two"}), table, paragraph("End")});
    const auto leaves = collect_leaves(doc);
    ASSERT_EQ(leaves.size(), 6u);

    const auto rows = build_ir_tree(doc, leaves);
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::int64_t> top = {0, 1, 3, 5};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].leaf_index, top[i]);
        EXPECT_EQ(payload_block(rows[i].payload), doc.blocks[i].get());
        EXPECT_TRUE(rows[i].children.empty());
    }
    EXPECT_TRUE(rows[1].has_children);
    EXPECT_TRUE(rows[2].has_children);

    const auto items = expand_ir_node(rows[1], leaves);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].leaf_index, 1);
    EXPECT_EQ(items[1].leaf_index, 2);
    EXPECT_EQ(payload_block(items[1].payload), doc.blocks[1]->blocks[1].get());

    const auto table_rows = expand_ir_node(rows[2], leaves);
    ASSERT_EQ(table_rows.size(), 2u);
    EXPECT_EQ(table_rows[0].leaf_index, 3);
    EXPECT_EQ(table_rows[1].leaf_index, 4);

    const auto cells = expand_ir_node(table_rows[1], leaves);
    ASSERT_EQ(cells.size(), 2u);
    for (const auto& cell : cells) EXPECT_EQ(cell.leaf_index, 4);
    EXPECT_TRUE(cells[0].has_children);
    EXPECT_FALSE(cells[1].has_children);

    const auto inlines = expand_ir_node(cells[0], leaves);
    ASSERT_EQ(inlines.size(), 1u);
    EXPECT_EQ(inlines[0].leaf_index, 4);
    EXPECT_EQ(payload_inline(inlines[0].payload), cell_with_inlines->inlines[0].get());
    EXPECT_FALSE(inlines[0].has_children);
    EXPECT_TRUE(expand_ir_node(inlines[0], leaves).empty());
}

TEST(BuildIrTree, AnItemsHeldBlocksAreRowsUnderItWithTheirOwnLeaves) {
    // An item holding a paragraph and a nested list, then a plain item: each
    // row names the leaf of its own braille block.
    BlockFields item_fields = text_fields("outer");
    item_fields.inlines = {std::make_shared<Word>("outer", Span(0, 5))};
    const BlockPtr held = paragraph("more");
    const BlockPtr nested = list_of({"inner", "second"});
    item_fields.blocks = {held, nested};
    const BlockPtr item = std::make_shared<ListItem>(std::move(item_fields));
    const BlockPtr last = std::make_shared<ListItem>(text_fields("last"));
    const BlockPtr list = std::make_shared<List>(child_fields({item, last}));
    const auto doc = document_of({list, paragraph("End")});
    const auto leaves = collect_leaves(doc);
    ASSERT_EQ(leaves.size(), 6u);
    const auto rows = build_ir_tree(doc, leaves);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].leaf_index, 0);
    EXPECT_EQ(rows[1].leaf_index, 5);

    const auto items = expand_ir_node(rows[0], leaves);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].leaf_index, 0);
    EXPECT_EQ(payload_block(items[1].payload), last.get());
    EXPECT_EQ(items[1].leaf_index, 4);
    EXPECT_TRUE(items[0].has_children);

    // The item's own word, then the blocks it holds.
    const auto under = expand_ir_node(items[0], leaves);
    ASSERT_EQ(under.size(), 3u);
    EXPECT_EQ(payload_inline(under[0].payload), item->inlines[0].get());
    EXPECT_EQ(under[0].leaf_index, 0);
    EXPECT_EQ(payload_block(under[1].payload), held.get());
    EXPECT_EQ(under[1].leaf_index, 1);
    EXPECT_EQ(payload_block(under[2].payload), nested.get());
    EXPECT_EQ(under[2].leaf_index, 2);

    const auto inner = expand_ir_node(under[2], leaves);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0].leaf_index, 2);
    EXPECT_EQ(inner[1].leaf_index, 3);
    EXPECT_EQ(payload_block(inner[1].payload), nested->blocks[1].get());
    for (const auto& row : {items[0], items[1], under[1], inner[0], inner[1]}) {
        const auto& leaf = leaves[static_cast<std::size_t>(row.leaf_index)];
        EXPECT_EQ(leaf.block.get(), payload_block(row.payload));
    }
}

TEST(BuildIrTree, ARowRecordHoldsItsFlagBesideTheTopIndex) {
    // A long text holds two lists of top-level rows: the flag and the 32-bit
    // top index share one word after the payload, leaf index and children,
    // and the children take one pointer's room.
    EXPECT_EQ(sizeof(IrRowList), sizeof(void*));
    EXPECT_EQ(sizeof(IrTreeNode),
              sizeof(IrPayload) + sizeof(std::int64_t) + sizeof(IrRowList) + sizeof(std::int64_t));
}

TEST(BuildIrTree, EmptyContainersPointAtLeafZeroAndHaveNoChildren) {
    const auto doc = document_of({paragraph("a"), paragraph("b"), list_of({}), table_of({})});
    const auto rows = build_ir_tree(doc, collect_leaves(doc));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].leaf_index, 1);
    for (std::size_t i : {2u, 3u}) {
        EXPECT_EQ(rows[i].leaf_index, 0);
        EXPECT_FALSE(rows[i].has_children);
    }
}

TEST(BuildIrTree, BlocksMissingFromTheLeavesFallBack) {
    const auto doc = document_of({paragraph("x"), paragraph("y"), list_of({"i", "j"})});
    const auto other = document_of({paragraph("x"), paragraph("y"), list_of({"i", "j"})});
    // Leaves equal in content but of other objects: nothing is found.
    const auto foreign = collect_leaves(other);
    const auto rows = build_ir_tree(doc, foreign);
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) EXPECT_EQ(row.leaf_index, 0);

    // A list item missing from the leaves inherits its list row's index.
    const IrTreeNode list_row{.payload = doc.blocks[2], .leaf_index = 7};
    const auto items = expand_ir_node(list_row, foreign);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].leaf_index, 7);
    EXPECT_EQ(items[1].leaf_index, 7);
}

TEST(BuildIrTree, RebuildingGivesRowsOfTheSameObjects) {
    const auto doc = six_leaf_document();
    const auto leaves = collect_leaves(doc);
    const auto first = build_ir_tree(doc, leaves);
    const auto second = build_ir_tree(doc, leaves);
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].payload, second[i].payload);
        EXPECT_EQ(first[i].leaf_index, second[i].leaf_index);
        EXPECT_EQ(first[i].has_children, second[i].has_children);
    }
}

TEST(ExpandIrNode, InlineFormulaExpandsToItsWholeMathMlSubtree) {
    auto mi = text_elem("mi", "  a ");
    mi->tail = "tail text";
    auto root = elem("math", {elem("mfrac", {mi, text_elem("mn", "2")})});
    const Span formula_span(3, 8);
    InlinePtr formula = std::make_shared<MathInline>("a/2", formula_span, "latex", root);
    BlockFields fields = text_fields("xx a/2");
    fields.inlines = {formula};
    const auto doc = document_of({std::make_shared<Paragraph>(std::move(fields))});
    const auto leaves = collect_leaves(doc);
    const auto rows = build_ir_tree(doc, leaves);
    const auto inlines = expand_ir_node(rows[0], leaves);
    ASSERT_EQ(inlines.size(), 1u);
    EXPECT_TRUE(inlines[0].has_children);

    const auto math_rows = expand_ir_node(inlines[0], leaves);
    ASSERT_EQ(math_rows.size(), 1u);  // the math root has no row
    const auto& frac = math_rows[0];
    EXPECT_EQ(mathml(frac).tag, "mfrac");
    EXPECT_EQ(mathml(frac).surface, "");
    ASSERT_EQ(frac.children.size(), 2u);
    EXPECT_EQ(mathml(frac.children[0]).tag, "mi");
    EXPECT_EQ(mathml(frac.children[0]).surface, "a");
    EXPECT_EQ(mathml(frac.children[1]).tag, "mn");
    EXPECT_EQ(mathml(frac.children[1]).surface, "2");
    // A copy of the row holds rows of its own, the same objects shown.
    IrTreeNode copy = frac;
    ASSERT_EQ(copy.children.size(), 2u);
    EXPECT_NE(&copy.children[0], &frac.children[0]);
    EXPECT_EQ(payload_identity(copy.children[1].payload),
              payload_identity(frac.children[1].payload));
    copy.children.clear();
    EXPECT_TRUE(copy.children.empty());
    EXPECT_EQ(frac.children.size(), 2u);
    for (const IrTreeNode* row : {&frac, &frac.children[0], &frac.children[1]}) {
        EXPECT_EQ(payload_inline(row->payload)->span, formula_span);
        EXPECT_EQ(row->leaf_index, 0);
        EXPECT_FALSE(row->has_children);
        EXPECT_EQ(payload_inline(row->payload)->tag(), "mathml");
        EXPECT_EQ(payload_inline(row->payload)->kind(), InlineKind::view);
    }

    InlinePtr unparsed = std::make_shared<MathInline>("x", Span(0, 1));
    const IrTreeNode unparsed_row{.payload = unparsed, .leaf_index = 0};
    EXPECT_TRUE(expand_ir_node(unparsed_row, leaves).empty());
    BlockFields only_unparsed;
    only_unparsed.inlines = {unparsed};
    const auto doc2 = document_of({std::make_shared<Paragraph>(std::move(only_unparsed))});
    const auto leaves2 = collect_leaves(doc2);
    EXPECT_FALSE(expand_ir_node(build_ir_tree(doc2, leaves2)[0], leaves2)[0].has_children);
}

TEST(ExpandIrNode, DisplayFormulaRowsCoverTheWholeFormulaLeaf) {
    auto root = elem("math", {text_elem("mi", "x"), text_elem("mo", "+")});
    BlockFields fields = text_fields("x+1");
    fields.span = Span(40, 49);  // in source offsets, not leaf-local
    EmbeddedFields embedded;
    embedded.source = "latex";
    embedded.tree = root;
    const auto doc = document_of(
        {paragraph("before"), std::make_shared<MathBlock>(std::move(fields), std::move(embedded))});
    const auto leaves = collect_leaves(doc);
    const auto rows = build_ir_tree(doc, leaves);
    EXPECT_TRUE(rows[1].has_children);
    const auto math_rows = expand_ir_node(rows[1], leaves);
    ASSERT_EQ(math_rows.size(), 2u);
    for (const auto& row : math_rows) {
        EXPECT_EQ(row.leaf_index, 1);
        EXPECT_EQ(payload_inline(row.payload)->span, Span(0, 3));
    }
}

TEST(ExpandIrNode, DateExpandsToItsComponents) {
    std::vector<DateComponent> components = {
        {.digits = "2026",
         .digits_span = Span(0, 4),
         .marker = "年",
         .marker_span = Span(4, 5),
         .reading = "nian2"},
        {.digits = "5",
         .digits_span = std::nullopt,
         .marker = "月",
         .marker_span = std::nullopt,
         .reading = std::nullopt},
        {.digits = "26",
         .digits_span = Span(7, 9),
         .marker = "日",
         .marker_span = Span(9, 10),
         .reading = "ri4"},
    };
    InlinePtr date = std::make_shared<Date>("2026年5月26日", Span(0, 10), components);
    const IrTreeNode date_row{.payload = date, .leaf_index = 2, .has_children = true};
    const auto rows = expand_ir_node(date_row, {});
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<std::string> surfaces = {"2026年", "5月", "26日"};
    const std::vector<Span> spans = {Span(0, 5), Span(0, 10), Span(7, 10)};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto* node = as_date_component_node(*payload_inline(rows[i].payload));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->surface, surfaces[i]);
        EXPECT_EQ(node->span, spans[i]);
        EXPECT_EQ(node->reading, components[i].reading);
        EXPECT_EQ(rows[i].leaf_index, 2);
        EXPECT_FALSE(rows[i].has_children);
    }

    BlockFields fields;
    fields.inlines = {std::make_shared<Date>("今天", Span(0, 2))};
    const auto doc = document_of({std::make_shared<Paragraph>(std::move(fields))});
    const auto leaves = collect_leaves(doc);
    EXPECT_FALSE(expand_ir_node(build_ir_tree(doc, leaves)[0], leaves)[0].has_children);
}

BlockPtr score_block(kelvara::core::ElementPtr root, bool music_block = false) {
    EmbeddedFields embedded;
    embedded.source = "musicxml";
    embedded.tree = std::move(root);
    if (music_block) return std::make_shared<MusicBlock>(text_fields("X:1"), std::move(embedded));
    return std::make_shared<ScoreBlock>(text_fields("<score-partwise/>"), std::move(embedded));
}

TEST(ExpandIrNode, BlocksWithoutRowsBelowThem) {
    EmbeddedFields svg;
    svg.tree = elem("svg", {elem("title"), elem("rect")});
    const auto figure = std::make_shared<GraphicBlock>(text_fields("<svg/>"), std::move(svg));
    const auto timewise = score_block(elem("score-timewise", {elem("measure")}));
    const auto error_doc = score_block(elem("score-partwise", {elem("music-error")}));
    for (const BlockPtr& block : std::vector<BlockPtr>{figure, timewise, error_doc}) {
        const auto doc = document_of({block});
        const auto leaves = collect_leaves(doc);
        const auto rows = build_ir_tree(doc, leaves);
        EXPECT_FALSE(rows[0].has_children) << block->tag();
        EXPECT_TRUE(expand_ir_node(rows[0], leaves).empty()) << block->tag();
    }
}

TEST(ExpandIrNode, ScoreShowsPartsMeasuresAndMeasureEvents) {
    auto attributes = elem("attributes", {elem("clef")});
    auto note = elem("note", {elem("pitch")});
    auto chord = elem("note", {elem("chord"), elem("pitch")});
    auto rest = elem("note", {elem("rest")});
    auto barline = elem("barline");
    auto measure = elem("measure", {attributes, note, elem("backup"), chord, rest, barline},
                        {{"number", "3"}});
    auto bare_measure = elem("measure", {elem("backup"), elem("forward")});
    auto part = elem("part", {measure, bare_measure}, {{"id", "P1"}});
    auto anonymous = elem("part", {elem("measure", {elem("note")})});
    const auto score = score_block(elem("score-partwise", {elem("part-list"), part, anonymous}));
    const auto doc = document_of({paragraph("p"), score});
    const auto leaves = collect_leaves(doc);

    const auto top = build_ir_tree(doc, leaves);
    ASSERT_TRUE(top[1].has_children);
    const auto parts = expand_ir_node(top[1], leaves);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(music(parts[0]).tag, "part");
    EXPECT_EQ(music(parts[0]).kind, "part");
    EXPECT_EQ(music(parts[0]).part_id, "P1");
    EXPECT_EQ(music(parts[0]).measure_number, "");
    EXPECT_EQ(music(parts[0]).owner.get(), score.get());
    EXPECT_EQ(music(parts[0]).elem.get(), part.get());
    EXPECT_EQ(music(parts[1]).part_id, "");
    EXPECT_TRUE(parts[0].has_children);
    EXPECT_EQ(parts[0].leaf_index, 1);
    EXPECT_EQ(payload_inline(parts[0].payload)->surface, "");
    EXPECT_FALSE(payload_inline(parts[0].payload)->span.has_value());

    const auto measures = expand_ir_node(parts[0], leaves);
    ASSERT_EQ(measures.size(), 2u);
    EXPECT_EQ(music(measures[0]).measure_number, "3");
    EXPECT_EQ(music(measures[0]).part_id, "P1");
    EXPECT_EQ(music(measures[0]).element_index, -1);
    EXPECT_TRUE(measures[0].has_children);
    EXPECT_EQ(music(measures[1]).measure_number, "");
    EXPECT_FALSE(measures[1].has_children);
    EXPECT_TRUE(expand_ir_node(measures[1], leaves).empty());

    const auto events = expand_ir_node(measures[0], leaves);
    struct Expected {
        std::string kind;
        std::int64_t index;
        const Element* element;
    };
    const std::vector<Expected> expected = {{"attributes", -1, attributes.get()},
                                            {"note", 0, note.get()},
                                            {"chord", 1, chord.get()},
                                            {"rest", 2, rest.get()},
                                            {"barline", -1, barline.get()}};
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& node = music(events[i]);
        EXPECT_EQ(node.kind, expected[i].kind);
        EXPECT_EQ(node.element_index, expected[i].index);
        EXPECT_EQ(node.elem.get(), expected[i].element);
        EXPECT_EQ(node.part_id, "P1");
        EXPECT_EQ(node.measure_number, "3");
        EXPECT_EQ(node.owner.get(), score.get());
        EXPECT_FALSE(events[i].has_children);
        EXPECT_TRUE(expand_ir_node(events[i], leaves).empty());
        EXPECT_EQ(events[i].leaf_index, 1);
    }
}

TEST(ExpandIrNode, NoteWithRestAndChordIsARestAndARowWithoutElementIsALeaf) {
    auto measure = elem("measure", {elem("note", {elem("chord"), elem("rest")})});
    auto holder = std::make_shared<MusicXmlNode>();
    holder->tag = "measure";
    holder->kind = "measure";
    holder->elem = measure;
    const auto rows = expand_ir_node(IrTreeNode{.payload = InlinePtr(holder)}, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(music(rows[0]).kind, "rest");
    EXPECT_EQ(music(rows[0]).tag, "note");

    auto empty = std::make_shared<MusicXmlNode>();
    empty->tag = "part";
    empty->kind = "part";
    const IrTreeNode empty_row{.payload = InlinePtr(empty)};
    EXPECT_TRUE(expand_ir_node(empty_row, {}).empty());
}

TEST(ScoreRows, TheScoreReadsByItsTitleItsPartsByNameAndItsMeasuresByNumber) {
    auto named = elem("part", {elem("measure", {elem("note")}, {{"number", "7"}})}, {{"id", "P1"}});
    auto unnamed = elem("part", {elem("measure")}, {{"id", "P2"}});
    auto list =
        elem("part-list", {elem("score-part", {text_elem("part-name", " Flute ")}, {{"id", "P1"}}),
                           elem("score-part", {}, {{"id", "P2"}})});
    auto work = elem("work", {text_elem("work-title", "Moonlight Song")});
    const auto score = score_block(elem("score-partwise", {work, list, named, unnamed}));
    const auto doc = document_of({score});
    const auto leaves = collect_leaves(doc);
    const auto top = build_ir_tree(doc, leaves);
    // The score's row is its title, never the start of its XML.
    const std::string root = format(top[0].payload);
    EXPECT_TRUE(root.ends_with("\u300cMoonlight Song\u300d")) << root;
    EXPECT_EQ(root.find('<'), std::string::npos) << root;
    const auto parts = expand_ir_node(top[0], leaves);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(format(parts[0].payload).ends_with(" Flute")) << format(parts[0].payload);
    // A part the score leaves unnamed keeps its id.
    EXPECT_TRUE(format(parts[1].payload).ends_with(" P2")) << format(parts[1].payload);
    const auto measures = expand_ir_node(parts[0], leaves);
    ASSERT_EQ(measures.size(), 1u);
    EXPECT_TRUE(format(measures[0].payload).ends_with(" 7")) << format(measures[0].payload);

    // Without a work title the movement title stands for it; without either,
    // the title the first page prints (as a notation program exports a score
    // whose title lives only in its title frame), as the braille heading
    // reads it; without any, the row is the kind alone. A notation program's
    // placeholder is no title.
    const auto movement = score_block(
        elem("score-partwise", {text_elem("movement-title", "Allegro"), elem("part-list"), named}));
    const auto untitled = score_block(elem("score-partwise", {elem("part-list"), named}));
    const auto printed_credit = [](std::string words) {
        auto credit_words = text_elem("credit-words", std::move(words));
        credit_words->attributes = {{"justify", "center"}, {"font-size", "24"}};
        return elem("credit", {credit_words}, {{"page", "1"}});
    };
    const auto printed = score_block(
        elem("score-partwise", {printed_credit("Grand Staff"), elem("part-list"), named}));
    const auto placeholder = score_block(
        elem("score-partwise", {elem("work", {text_elem("work-title", "Untitled score")}),
                                printed_credit("Nocturne"), elem("part-list"), named}));
    for (const auto& [block, expected] :
         std::vector<std::pair<kelvara::ir::BlockPtr, std::string>>{{movement, "Allegro"},
                                                                    {untitled, ""},
                                                                    {printed, "Grand Staff"},
                                                                    {placeholder, "Nocturne"}}) {
        const auto one = document_of({block});
        const auto one_leaves = collect_leaves(one);
        const std::string label = format(build_ir_tree(one, one_leaves)[0].payload);
        EXPECT_EQ(label.find('<'), std::string::npos) << label;
        if (!expected.empty()) {
            EXPECT_TRUE(label.ends_with("\u300c" + expected + "\u300d")) << label;
        }
        // Given the document's file name, an untitled score goes by it; a
        // title of the score's own still wins.
        const std::string named =
            format(build_ir_tree(one, one_leaves)[0].payload, {.untitled_score_name = "etude_3"});
        EXPECT_TRUE(named.ends_with(
            "\u300c" + (expected.empty() ? std::string("etude_3") : expected) + "\u300d"))
            << named;
    }
    // Only a score takes the name.
    const auto paragraph =
        document_of({std::make_shared<kelvara::ir::Paragraph>(text_fields("乙"))});
    const auto paragraph_leaves = collect_leaves(paragraph);
    const auto plain = build_ir_tree(paragraph, paragraph_leaves)[0].payload;
    EXPECT_EQ(format(plain, {.untitled_score_name = "etude_3"}), format(plain));
}

TEST(SubtreeContainsMusic, OnlyScoreAndMusicBlocksCount) {
    const auto score_without_tree = std::make_shared<ScoreBlock>(text_fields("<x/>"));
    const auto passage = score_block(elem("score-partwise"), true);
    auto root = elem("math", {text_elem("mi", "x")});
    EmbeddedFields math;
    math.tree = root;
    const auto formula = std::make_shared<MathBlock>(text_fields("x"), std::move(math));
    const auto music_row = std::make_shared<MusicXmlNode>();
    music_row->owner = passage;

    struct Case {
        IrPayload payload;
        bool expected;
    };
    const std::vector<Case> cases = {
        {BlockPtr(score_without_tree), true},
        {passage, true},
        {paragraph("p"), false},
        {list_of({"a"}), false},
        {table_of({{"a", "b"}}), false},
        {BlockPtr(formula), false},
        {InlinePtr(std::make_shared<Word>("w")), false},
        {InlinePtr(music_row), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(subtree_contains_music(cases[i].payload), cases[i].expected) << i;
    }
}

}  // namespace
