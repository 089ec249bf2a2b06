// The four panes of a graphic tab, fed from real compiles of small figures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QWidget>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara_ide/domain/graphic_document.hpp"
#include "kelvara_ide/ui/controllers/graphic_bus.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_history.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_ir.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_preview.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_source.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace panes = kelvara_ide::ui::panes;
namespace domain = kelvara_ide::domain;
using kelvara_ide::ui::controllers::GraphicBus;
using kelvara_ide::ui::controllers::GraphicSnapshot;
using kelvara_ide::ui::controllers::GraphicSnapshotPtr;
using panes::builtin::GraphicHistoryPane;
using panes::builtin::GraphicIrPane;
using panes::builtin::GraphicPreviewPane;
using panes::builtin::GraphicSourcePane;
using panes::builtin::svg_element_extents;
using OptionalId = std::optional<std::string>;

// Two boxes far apart: ids 0 (svg), 1 (the group), 2 and 3 (the boxes).
const std::string FIGURE =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"80mm\" height=\"40mm\" "
    "viewBox=\"0 0 80 40\">\n"
    "  <g>\n"
    "    <rect x=\"4\" y=\"4\" width=\"12\" height=\"12\"/>\n"
    "    <rect x=\"60\" y=\"24\" width=\"12\" height=\"12\" fill=\"black\"/>\n"
    "  </g>\n"
    "</svg>\n";

GraphicSnapshotPtr compiled(const std::string& source, GraphicSnapshot inputs = {}) {
    domain::GraphicCompileResult result =
        domain::compile_graphic(source, {.record_provenance = true});
    inputs.svg_tree = result.svg_tree;
    inputs.raster = std::make_shared<const kelvara::ir::TactileRaster>(std::move(result.raster));
    inputs.preview = result.preview;
    inputs.warnings = result.warnings;
    inputs.source_text = source;
    return std::make_shared<const GraphicSnapshot>(std::move(inputs));
}

OptionalId id_at(const QSignalSpy& spy, qsizetype i) { return spy.at(i).at(0).value<OptionalId>(); }

TEST(GraphicPanes, RegisterAsTheFourPanesOfAGraphicTab) {
    const panes::PaneSpecMap saved = panes::pane_registry().snapshot();
    panes::pane_registry().clear();
    panes::discover_builtin_panes({.log = [](const std::string&) {}});
    struct Expected {
        const char* id;
        const char* title_key;
        std::string_view region;
        int order;
    };
    for (const Expected& e :
         {Expected{"graphic_source", "pane.graphic_source.label", "top", 0},
          Expected{"graphic_ir", "pane.graphic_ir.label", "top", 10},
          Expected{"graphic_preview", "pane.graphic_preview.label", "top", 20},
          Expected{"graphic_history", "pane.graphic_history.label", "bottom", 10}}) {
        SCOPED_TRACE(e.id);
        const panes::PaneSpecPtr spec = panes::pane_registry().get(e.id);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->title_key, e.title_key);
        EXPECT_EQ(spec->region, e.region);
        EXPECT_EQ(spec->order, e.order);
        EXPECT_EQ(spec->kinds, std::vector<std::string>{"graphic"});
        const std::unique_ptr<QWidget> pane = spec->factory();
        EXPECT_NE(dynamic_cast<panes::GraphicBusHook*>(pane.get()), nullptr);
    }
    std::vector<std::string> top;
    for (const auto& spec : panes::pane_registry().specs("top", "graphic")) {
        top.push_back(spec->pane_id);
    }
    EXPECT_EQ(top, (std::vector<std::string>{"graphic_source", "graphic_ir", "graphic_preview"}));
    panes::pane_registry().restore(saved);
}

TEST(SvgElementExtents, FollowStartTagsInOrder) {
    struct Case {
        const char* text;
        std::vector<std::pair<qsizetype, qsizetype>> extents;
    };
    const std::vector<Case> cases = {
        {"<svg/>", {{0, 6}}},
        {"<svg><g><rect/></g></svg>", {{0, 25}, {5, 19}, {8, 15}}},
        // Comments, declarations and instructions are no elements; a quoted
        // ">" does not end a tag.
        {"<?xml version=\"1.0\"?><!-- <a> --><svg><text a=\">\">x</text></svg>",
         {{33, 64}, {38, 58}}},
        {"<!DOCTYPE svg [<!ATTLIST a b CDATA \"c\">]><svg/>", {{41, 47}}},
        // A tag left open runs to the end.
        {"<svg><rect", {{0, 10}, {5, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto extents = svg_element_extents(QString::fromUtf8(c.text));
        std::vector<std::pair<qsizetype, qsizetype>> got;
        for (const auto& extent : extents) got.emplace_back(extent.start, extent.end);
        EXPECT_EQ(got, c.extents);
    }
}

TEST(GraphicSourcePane, FollowsSnapshotsWithoutEchoingThem) {
    GraphicSourcePane pane;
    GraphicBus bus;
    pane.attach_graphic_bus(bus);
    QSignalSpy edited(&pane, &GraphicSourcePane::source_edited);
    QSignalSpy type(&pane, &GraphicSourcePane::source_type_changed);
    QSignalSpy tactile(&pane, &GraphicSourcePane::tactile_profile_changed);
    QSignalSpy label(&pane, &GraphicSourcePane::label_profile_changed);
    bus.publish(std::make_shared<const GraphicSnapshot>(GraphicSnapshot{
        .source_text = FIGURE,
        .source_type = "figure",
        .tactile_profile = "elsewhere",
        .label_profile = "cn_current",
    }));
    EXPECT_EQ(pane.source_text(), FIGURE);
    EXPECT_EQ(pane.source_type_box()->currentData().toString(), "figure");
    EXPECT_EQ(pane.tactile_profile_box()->currentData().toString(), "elsewhere")
        << "a profile this machine lacks stays selectable";
    EXPECT_EQ(pane.label_profile_box()->currentData().toString(), "cn_current");
    EXPECT_EQ(edited.count() + type.count() + tactile.count() + label.count(), 0);

    // The user's own changes leave on the signals.
    pane.editor()->textCursor().insertText(QStringLiteral(" "));
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).value<std::string>(), " " + FIGURE);
    pane.source_type_box()->setCurrentIndex(pane.source_type_box()->findData("svg"));
    ASSERT_EQ(type.count(), 1);
    EXPECT_EQ(type.at(0).at(0).value<std::string>(), "svg");
    pane.tactile_profile_box()->setCurrentIndex(pane.tactile_profile_box()->findData("generic"));
    ASSERT_EQ(tactile.count(), 1);
    EXPECT_EQ(tactile.at(0).at(0).value<std::string>(), "generic");
    pane.label_profile_box()->setCurrentIndex(0);
    ASSERT_EQ(label.count(), 1);
    EXPECT_EQ(label.at(0).at(0).value<OptionalId>(), std::nullopt) << "the first choice is none";
}

TEST(GraphicSourcePane, KeepsNoBreakSpacesAndCountsTheCaretInCodePoints) {
    GraphicSourcePane pane;
    QSignalSpy edited(&pane, &GraphicSourcePane::source_edited);
    // A no-break space and a character beyond the Basic Multilingual Plane.
    const std::string text = "<svg><text>a\u00A0\U00020000b</text></svg>";
    pane.on_graphic_changed(
        std::make_shared<const GraphicSnapshot>(GraphicSnapshot{.source_text = text}));
    EXPECT_EQ(pane.source_text(), text);
    QTextCursor cursor = pane.editor()->textCursor();
    cursor.movePosition(QTextCursor::End);
    pane.editor()->setTextCursor(cursor);
    // 28 code points; the astral character takes two UTF-16 units.
    EXPECT_EQ(pane.cursor_offset(), 28);
    cursor.insertText(QStringLiteral("\n"));
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).value<std::string>(), text + "\n");
}

TEST(GraphicSourcePane, HighlightsAnElementsText) {
    GraphicSourcePane pane;
    pane.on_graphic_changed(
        std::make_shared<const GraphicSnapshot>(GraphicSnapshot{.source_text = FIGURE}));
    pane.highlight_element("3");
    EXPECT_EQ(pane.editor()->textCursor().selectedText().toStdString(),
              "<rect x=\"60\" y=\"24\" width=\"12\" height=\"12\" fill=\"black\"/>");
    for (const char* unknown : {"9", "x", "", "-1"}) {
        SCOPED_TRACE(unknown);
        pane.highlight_element(unknown);
        EXPECT_EQ(pane.editor()->textCursor().selectedText().toStdString(),
                  "<rect x=\"60\" y=\"24\" width=\"12\" height=\"12\" fill=\"black\"/>");
    }
}

TEST(GraphicSourcePane, TheCaretInTheFocusedEditorNamesTheInnermostElement) {
    QWidget window;
    auto* pane = new GraphicSourcePane(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    pane->on_graphic_changed(
        std::make_shared<const GraphicSnapshot>(GraphicSnapshot{.source_text = FIGURE}));
    pane->source_type_box()->setFocus();
    QSignalSpy at(pane, &GraphicSourcePane::element_at_cursor);
    QTextCursor cursor = pane->editor()->textCursor();
    cursor.setPosition(static_cast<int>(FIGURE.find("y=\"24\"")));
    pane->editor()->setTextCursor(cursor);
    EXPECT_EQ(at.count(), 0) << "only a caret the user moves in the focused editor reports";
    pane->editor()->setFocus();
    ASSERT_TRUE(pane->editor()->hasFocus());
    const std::vector<std::pair<std::size_t, OptionalId>> moves = {
        {FIGURE.find("<rect"), "2"},       {FIGURE.find("y=\"24\""), "3"},
        {FIGURE.find("  </g>"), "1"},      {0, "0"},
        {FIGURE.size() - 1, std::nullopt},  // after the closing tag
    };
    for (const auto& [offset, expected] : moves) {
        SCOPED_TRACE(offset);
        at.clear();
        cursor.setPosition(static_cast<int>(offset));
        pane->editor()->setTextCursor(cursor);
        ASSERT_EQ(at.count(), 1);
        EXPECT_EQ(id_at(at, 0), expected);
    }
}

TEST(GraphicSourcePane, TabCyclesInsideThePane) {
    QWidget window;
    auto* pane = new GraphicSourcePane(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    pane->source_type_box()->setFocus();
    const std::vector<QWidget*> order = {pane->tactile_profile_box(), pane->label_profile_box(),
                                         pane->editor(), pane->source_type_box()};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), pane->editor());
}

TEST(GraphicIrPane, ShowsTheTreeAndMovesWithoutEchoes) {
    GraphicIrPane pane;
    GraphicBus bus;
    pane.attach_graphic_bus(bus);
    QSignalSpy highlighted(&pane, &GraphicIrPane::element_highlighted);
    bus.publish(compiled(FIGURE));
    ASSERT_EQ(pane.topLevelItemCount(), 1);
    const QTreeWidgetItem* root = pane.topLevelItem(0);
    EXPECT_EQ(root->data(0, GraphicIrPane::GID_ROLE).toString(), "0");
    ASSERT_EQ(root->childCount(), 1);
    ASSERT_EQ(root->child(0)->childCount(), 2);
    EXPECT_EQ(root->child(0)->child(1)->data(0, GraphicIrPane::GID_ROLE).toString(), "3");
    EXPECT_EQ(root->child(0)->child(1)->text(0), "rect");

    pane.select_element("3");
    EXPECT_EQ(pane.current_element(), OptionalId("3"));
    pane.select_element("3");
    pane.select_element("42");
    EXPECT_EQ(pane.current_element(), OptionalId("3"));
    EXPECT_EQ(highlighted.count(), 0) << "selection from outside is not reported back";

    pane.setCurrentItem(pane.topLevelItem(0)->child(0));
    ASSERT_EQ(highlighted.count(), 1);
    EXPECT_EQ(id_at(highlighted, 0), OptionalId("1"));

    // A republished snapshot of the same tree keeps the row.
    bus.publish(compiled(FIGURE));
    EXPECT_EQ(pane.current_element(), OptionalId("1"));
    EXPECT_EQ(highlighted.count(), 1);
    // An empty snapshot empties the pane.
    bus.publish(std::make_shared<const GraphicSnapshot>());
    EXPECT_EQ(pane.topLevelItemCount(), 0);
}

TEST(GraphicIrPane, AStructuredEditWritesTheTreeBackAndNamesWhatChanged) {
    GraphicIrPane pane;
    pane.on_graphic_changed(compiled(FIGURE));
    QSignalSpy source(&pane, &GraphicIrPane::source_edited);
    QSignalSpy edited(&pane, &GraphicIrPane::element_edited);
    ASSERT_TRUE(pane.apply_element_edit(
        "3", {.attributes = {{"fill", "black"}, {"width", "20"}, {"stroke", std::nullopt}}}));
    ASSERT_EQ(source.count(), 1);
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).value<std::string>(), "3");
    EXPECT_EQ(edited.at(0).at(1).value<std::string>(), "rect");
    EXPECT_EQ(edited.at(0).at(2).value<std::vector<std::string>>(),
              std::vector<std::string>{"width"})
        << "an unchanged value and a missing attribute's removal change nothing";
    const std::string written = source.at(0).at(0).value<std::string>();
    EXPECT_EQ(written.find(domain::GID_ATTRIBUTE), std::string::npos);
    // The written text compiles to the same structure with the new width.
    const domain::GraphicCompileResult again = domain::compile_graphic(written);
    EXPECT_TRUE(again.warnings.empty());
    const auto& box = *again.svg_tree->children.at(0)->children.at(1);
    ASSERT_NE(box.get("width"), nullptr);
    EXPECT_EQ(*box.get("width"), "20");

    ASSERT_TRUE(pane.apply_element_edit("2", {.text = "note"}));
    EXPECT_EQ(edited.at(1).at(2).value<std::vector<std::string>>(),
              std::vector<std::string>{"text"});
    EXPECT_FALSE(pane.apply_element_edit("99", {.text = "x"}));
    EXPECT_EQ(source.count(), 2);
}

TEST(GraphicIrPane, AttributeTextReadsBack) {
    using panes::builtin::parse_attributes_label;
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* label;
        std::optional<Pairs> attributes;  // absent: unreadable
        OptionalId text;
    };
    const std::vector<Case> cases = {
        {"", Pairs{}, std::nullopt},
        {"x=\"1\"  fill='a\"b'", Pairs{{"x", "1"}, {"fill", "a\"b"}}, std::nullopt},
        {"x=\"1\" \u201Chello \u201Cworld\u201D\u201D ", Pairs{{"x", "1"}},
         OptionalId("hello \u201Cworld\u201D")},
        {"\u201C\u201D", Pairs{}, OptionalId("")},
        {"x=1", std::nullopt, std::nullopt},
        {"x=\"1", std::nullopt, std::nullopt},
        {"=\"1\"", std::nullopt, std::nullopt},
        {"x=\"1\" x=\"2\"", std::nullopt, std::nullopt},
        {"\u201Ctext\u201D y=\"2\"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto parsed = parse_attributes_label(QString::fromUtf8(c.label));
        ASSERT_EQ(parsed.has_value(), c.attributes.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->attributes, *c.attributes);
        EXPECT_EQ(parsed->text, c.text);
    }
}

TEST(GraphicIrPane, F2EditsTheCurrentElementInPlace) {
    QWidget window;
    auto* pane = new GraphicIrPane(&window);
    pane->resize(600, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    pane->on_graphic_changed(compiled(FIGURE));
    pane->select_element("2");
    pane->setFocus();
    QSignalSpy source(pane, &GraphicIrPane::source_edited);
    QSignalSpy edited(pane, &GraphicIrPane::element_edited);

    QTest::keyClick(pane, Qt::Key_F2);
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(field, nullptr) << "F2 opens the attribute text for editing";
    EXPECT_FALSE(field->accessibleName().isEmpty());
    EXPECT_EQ(field->text().toStdString(), "x=\"4\" y=\"4\" width=\"12\" height=\"12\"");
    field->setText(QStringLiteral("x=\"5\" y=\"4\" width=\"12\" height=\"12\" rx=\"1\""));
    QTest::keyClick(field, Qt::Key_Return);
    // The view commits an edit from the event loop.
    QApplication::processEvents();
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).value<std::string>(), "2");
    EXPECT_EQ(edited.at(0).at(2).value<std::vector<std::string>>(),
              (std::vector<std::string>{"rx", "x"}));
    ASSERT_EQ(source.count(), 1);
    EXPECT_NE(source.at(0).at(0).value<std::string>().find("x=\"5\""), std::string::npos);

    // Text that cannot be read changes nothing and shows the element again.
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_F2);
    field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("x=5"));
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(edited.count(), 1);
    EXPECT_EQ(pane->currentItem()->text(1).toStdString(),
              "x=\"4\" y=\"4\" width=\"12\" height=\"12\"");
}

TEST(GraphicPreviewPane, MapsCellsToTheElementsThatRaisedThem) {
    GraphicPreviewPane pane;
    GraphicBus bus;
    pane.attach_graphic_bus(bus);
    const GraphicSnapshotPtr snap = compiled(FIGURE);
    bus.publish(snap);
    EXPECT_EQ(pane.toPlainText().toStdString(), snap->preview);
    // 40 cells across 80 mm: two millimetres a cell. The left box covers
    // x 4..16 mm (cells 2..8), the right one x 60..72 mm (cells 30..36).
    const auto left = pane.cells_of("2");
    const auto right = pane.cells_of("3");
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(right.empty());
    for (const auto& [row, column] : left) {
        EXPECT_GE(column, 1);
        EXPECT_LE(column, 8);
    }
    for (const auto& [row, column] : right) {
        EXPECT_GE(column, 29);
        EXPECT_LE(column, 36);
    }
    EXPECT_EQ(pane.element_at(*left.begin()), OptionalId("2"));
    // The group and the root hold both boxes' cells; the caret still names
    // the box itself.
    std::set<panes::builtin::PreviewCell> both = left;
    both.insert(right.begin(), right.end());
    EXPECT_EQ(pane.cells_of("1"), both);
    EXPECT_EQ(pane.cells_of("0"), both);
    EXPECT_EQ(pane.element_at({0, 20}), std::nullopt) << "nothing is drawn between the boxes";

    pane.highlight_element(std::string("3"));
    EXPECT_EQ(static_cast<std::size_t>(pane.extraSelections().size()), right.size());
    pane.highlight_element(std::nullopt);
    EXPECT_TRUE(pane.extraSelections().isEmpty());

    bus.publish(std::make_shared<const GraphicSnapshot>());
    EXPECT_TRUE(pane.toPlainText().isEmpty());
    EXPECT_TRUE(pane.cells_of("2").empty());
}

TEST(GraphicHistoryPane, ListsTheEditsOldestFirst) {
    kelvara_test::ScopedLocale locale("en_US");
    GraphicHistoryPane pane;
    GraphicBus bus;
    pane.attach_graphic_bus(bus);
    const std::vector<domain::GraphicEdit> history = {
        {.gid = "3", .tag = "rect", .changed = {"width", "text"}, .at = domain::utc_now()},
        {.gid = "2", .tag = "rect", .changed = {}},
    };
    bus.publish(std::make_shared<const GraphicSnapshot>(GraphicSnapshot{.edit_history = history}));
    ASSERT_EQ(pane.topLevelItemCount(), 2);
    EXPECT_EQ(pane.topLevelItem(0)->text(1), "rect #3");
    EXPECT_FALSE(pane.topLevelItem(0)->text(0).isEmpty());
    EXPECT_TRUE(pane.topLevelItem(1)->text(0).isEmpty()) << "an edit without a time";
    EXPECT_EQ(pane.topLevelItem(0)->text(2), "width, text");
    EXPECT_EQ(pane.topLevelItem(1)->text(2), "—");
    pane.setCurrentItem(pane.topLevelItem(1));
    bus.publish(std::make_shared<const GraphicSnapshot>(GraphicSnapshot{.edit_history = history}));
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(1));
}

}  // namespace
