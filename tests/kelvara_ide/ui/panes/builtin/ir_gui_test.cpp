#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/controllers/compile_coordinator.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/snapshot_assembler.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/mapping/labels.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "support/accessibility_capture.hpp"
#include "support/compiled_snapshot.hpp"

namespace {

namespace ir = kelvara::ir;
namespace kcore = kelvara::core;
namespace mapping = kelvara_ide::ui::mapping;
namespace i18n = kelvara_ide::i18n;
using kelvara_ide::ui::controllers::SelectionBus;
using kelvara_ide::ui::controllers::SelectionPtr;
using kelvara_ide::ui::controllers::SnapshotPtr;
using kelvara_ide::ui::controllers::TranslationBus;
using kelvara_ide::ui::controllers::TranslationSnapshot;
using kelvara_ide::ui::panes::builtin::IrPane;
using mapping::IrTreeNode;

using kelvara_test::compiled_snapshot;

// A snapshot of the same document whose roots are new rows over the same
// block objects: what a warning-only republish looks like.
SnapshotPtr republished(const SnapshotPtr& snap) {
    auto copy = std::make_shared<TranslationSnapshot>(*snap);
    return copy;
}

const std::string DOC = "# 第一章\n\n开头一段。\n\n- 甲\n- 乙\n\n## 第二节\n\n中间。\n\n# 第三章\n";
// Top-level rows of DOC: heading, paragraph, list, heading, paragraph, heading.
constexpr int ROWS = 6;

class InterfaceLocale {
  public:
    explicit InterfaceLocale(const std::string& name) : before_(i18n::current_locale()) {
        if (i18n::available_locales().empty()) i18n::discover_builtin_translators();
        i18n::set_locale(name);
    }
    ~InterfaceLocale() {
        if (!before_.empty()) i18n::set_locale(before_);
    }
    InterfaceLocale(const InterfaceLocale&) = delete;
    InterfaceLocale& operator=(const InterfaceLocale&) = delete;

  private:
    std::string before_;
};

std::optional<IrTreeNode> node_of(const QTreeWidgetItem* item) { return IrPane::payload_of(item); }

const void* identity_of(const QTreeWidgetItem* item) {
    const auto node = node_of(item);
    return node ? mapping::payload_identity(node->payload) : nullptr;
}

int resets_of(const kelvara_test::AccessibilityCapture& capture, const QObject* pane) {
    int count = 0;
    for (const auto& event : capture.events()) {
        if (event.type == QAccessible::TableModelChanged && event.object == pane &&
            event.model_change == QAccessibleTableModelChangeEvent::ModelReset) {
            ++count;
        }
    }
    return count;
}

class IrPaneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pane.resize(400, 600);
        pane.show();
    }

    void show(const SnapshotPtr& s) {
        pane.set_leaves(IrPane::LeavesPtr(s, &s->leaves));
        pane.set_tree(s->ir_roots);
    }

    InterfaceLocale locale{"en_US"};
    IrPane pane;
};

// ---- construction and rows ----------------------------------------------------------

TEST_F(IrPaneTest, ANewPaneIsAnEmptyNamedFocusIslandWithMultiSelection) {
    EXPECT_EQ(pane.objectName(), "IrPane");
    EXPECT_EQ(pane.columnCount(), 1);
    EXPECT_EQ(pane.headerItem()->text(0), "IR");
    EXPECT_EQ(pane.accessibleName(), "IR");
    EXPECT_EQ(pane.accessibleDescription(),
              "Selecting a node highlights its source and braille positions.");
    EXPECT_EQ(pane.focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(pane.selectionMode(), QAbstractItemView::MultiSelection);
    EXPECT_FALSE(pane.expandsOnDoubleClick());
    EXPECT_TRUE(pane.uniformRowHeights());
    EXPECT_TRUE(pane.rootIsDecorated());
    EXPECT_EQ(pane.topLevelItemCount(), 0);
    EXPECT_TRUE(pane.roots().empty());
    EXPECT_EQ(pane.built_locale(), "en_US");

    kelvara_test::AccessibilityCapture capture;
    pane.set_tree({});
    EXPECT_EQ(resets_of(capture, &pane), 0);
}

TEST_F(IrPaneTest, EachRootBecomesOneShallowLabelledRow) {
    const auto snap = compiled_snapshot(DOC);
    ASSERT_EQ(snap->ir_roots.size(), static_cast<std::size_t>(ROWS));
    show(snap);
    ASSERT_EQ(pane.topLevelItemCount(), ROWS);
    for (int i = 0; i < ROWS; ++i) {
        const auto* row = pane.topLevelItem(i);
        const auto& root = snap->ir_roots[static_cast<std::size_t>(i)];
        EXPECT_EQ(row->text(0).toStdString(), mapping::format(root.payload)) << i;
        EXPECT_EQ(row->childCount(), 0) << i;
        EXPECT_FALSE(row->isExpanded()) << i;
        const auto node = node_of(row);
        ASSERT_TRUE(node.has_value()) << i;
        EXPECT_EQ(mapping::payload_identity(node->payload),
                  mapping::payload_identity(root.payload));
        EXPECT_EQ(node->leaf_index, root.leaf_index);
        EXPECT_EQ(row->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator, root.has_children)
            << i;
    }
    // The heading row's label names the heading in English.
    EXPECT_TRUE(pane.topLevelItem(0)->text(0).contains("Heading"))
        << pane.topLevelItem(0)->text(0).toStdString();
    // Leaves: heading 0, paragraph 1, items 2 and 3, heading 4, paragraph 5,
    // heading 6; the list carries its first item's.
    EXPECT_EQ(node_of(pane.topLevelItem(2))->leaf_index, 2);
    EXPECT_EQ(node_of(pane.topLevelItem(3))->leaf_index, 4);
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(0));
    EXPECT_TRUE(pane.selectedItems().isEmpty());
}

TEST_F(IrPaneTest, ExpandingBuildsOneLevelOnceAndListItemsKeepTheirOwnLeaf) {
    const auto snap = compiled_snapshot(DOC);
    show(snap);
    auto* list = pane.topLevelItem(2);
    list->setExpanded(true);
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(node_of(list->child(0))->leaf_index, 2);
    EXPECT_EQ(node_of(list->child(1))->leaf_index, 3);
    // Grandchildren wait for their own expansion.
    EXPECT_EQ(list->child(0)->childCount(), 0);
    list->setExpanded(false);
    list->setExpanded(true);
    EXPECT_EQ(list->childCount(), 2);
    list->child(0)->setExpanded(true);
    const auto words = mapping::expand_ir_node(*node_of(list->child(0)), snap->leaves);
    EXPECT_EQ(list->child(0)->childCount(), static_cast<int>(words.size()));
    EXPECT_FALSE(words.empty());
}

TEST_F(IrPaneTest, AChildlessRowShowsNoIndicatorAndExpandsToNothing) {
    ir::BlockFields fields;
    fields.text = "";
    auto doc_fields = ir::DocumentFields{};
    doc_fields.blocks = {std::make_shared<ir::Paragraph>(fields)};
    const ir::DocumentIR doc(std::move(doc_fields));
    const auto leaves = mapping::collect_leaves(doc);
    auto roots = mapping::build_ir_tree(doc, leaves);
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_FALSE(roots[0].has_children);
    pane.set_tree(roots);
    auto* row = pane.topLevelItem(0);
    EXPECT_NE(row->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    row->setExpanded(true);
    EXPECT_EQ(row->childCount(), 0);
}

TEST_F(IrPaneTest, PrebuiltChildrenAreUsedAsGivenAndAlwaysRebuild) {
    const auto snap = compiled_snapshot(DOC);
    auto roots = snap->ir_roots;
    roots[2].children = mapping::expand_ir_node(roots[2], snap->leaves);
    roots[2].has_children = false;
    ASSERT_EQ(roots[2].children.size(), 2u);
    pane.set_tree(roots);
    auto* first = pane.topLevelItem(0);
    EXPECT_EQ(pane.topLevelItem(2)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    pane.topLevelItem(2)->setExpanded(true);
    ASSERT_EQ(pane.topLevelItem(2)->childCount(), 2);
    EXPECT_EQ(identity_of(pane.topLevelItem(2)->child(1)),
              mapping::payload_identity(roots[2].children[1].payload));

    kelvara_test::AccessibilityCapture capture;
    pane.set_tree(roots);
    EXPECT_NE(pane.topLevelItem(0), first);
    EXPECT_EQ(resets_of(capture, &pane), 1);
    // The expansion survived the rebuild and built exactly those children.
    EXPECT_TRUE(pane.topLevelItem(2)->isExpanded());
    EXPECT_EQ(pane.topLevelItem(2)->childCount(), 2);
}

// ---- refresh --------------------------------------------------------------------------

TEST_F(IrPaneTest, TheSameRowsAgainLeaveTheWidgetUntouched) {
    const auto snap = compiled_snapshot(DOC);
    show(snap);
    auto* list = pane.topLevelItem(2);
    list->setExpanded(true);
    pane.setCurrentItem(list->child(1), 0, QItemSelectionModel::NoUpdate);
    pane.topLevelItem(4)->setSelected(true);
    const auto before = pane.topLevelItem(0);

    kelvara_test::AccessibilityCapture capture;
    QSignalSpy current_spy(&pane, &QTreeWidget::currentItemChanged);
    show(republished(snap));
    EXPECT_EQ(pane.topLevelItem(0), before);
    EXPECT_EQ(pane.currentItem(), list->child(1));
    EXPECT_TRUE(list->isExpanded());
    ASSERT_EQ(pane.selectedItems().size(), 1);
    EXPECT_EQ(pane.selectedItems()[0], pane.topLevelItem(4));
    EXPECT_EQ(resets_of(capture, &pane), 0);
    EXPECT_EQ(current_spy.count(), 0);
    EXPECT_EQ(pane.roots().size(), static_cast<std::size_t>(ROWS));
}

TEST_F(IrPaneTest, NewObjectsWithTheSameContentRebuildKeepingCurrentAndExpandedRows) {
    show(compiled_snapshot(DOC));
    pane.topLevelItem(2)->setExpanded(true);
    pane.topLevelItem(2)->child(1)->setExpanded(true);
    pane.setCurrentItem(pane.topLevelItem(2)->child(1), 0, QItemSelectionModel::NoUpdate);
    pane.topLevelItem(1)->setSelected(true);
    const auto* old_first = pane.topLevelItem(0);

    kelvara_test::AccessibilityCapture capture;
    QSignalSpy current_spy(&pane, &QTreeWidget::currentItemChanged);
    const auto again = compiled_snapshot(DOC);
    show(again);
    EXPECT_NE(pane.topLevelItem(0), old_first);
    EXPECT_EQ(identity_of(pane.topLevelItem(0)),
              mapping::payload_identity(again->ir_roots[0].payload));
    auto* list = pane.topLevelItem(2);
    EXPECT_TRUE(list->isExpanded());
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_TRUE(list->child(1)->isExpanded());
    EXPECT_GT(list->child(1)->childCount(), 0);
    EXPECT_FALSE(list->child(0)->isExpanded());
    EXPECT_EQ(list->child(0)->childCount(), 0);
    // The second item carries leaf 3 itself.
    EXPECT_EQ(pane.currentItem(), list->child(1));
    EXPECT_TRUE(pane.selectedItems().isEmpty());
    EXPECT_EQ(current_spy.count(), 0);
    EXPECT_EQ(resets_of(capture, &pane), 1);
}

TEST_F(IrPaneTest, AnInlineRowHandsTheCurrentRowToItsBlockAfterARebuild) {
    show(compiled_snapshot(DOC));
    auto* paragraph = pane.topLevelItem(1);
    paragraph->setExpanded(true);
    ASSERT_GT(paragraph->childCount(), 0);
    pane.setCurrentItem(paragraph->child(paragraph->childCount() - 1), 0,
                        QItemSelectionModel::NoUpdate);
    show(compiled_snapshot(DOC));
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(1));
}

TEST_F(IrPaneTest, AVanishedLeafFallsBackToTheFirstRowAndNoRowsMeansNoCurrentRow) {
    show(compiled_snapshot(DOC));
    pane.setCurrentItem(pane.topLevelItem(5), 0, QItemSelectionModel::NoUpdate);
    show(compiled_snapshot("# 第一章\n\n开头一段。\n"));
    ASSERT_EQ(pane.topLevelItemCount(), 2);
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(0));

    kelvara_test::AccessibilityCapture capture;
    pane.set_tree({});
    EXPECT_EQ(pane.topLevelItemCount(), 0);
    EXPECT_EQ(pane.currentItem(), nullptr);
    EXPECT_EQ(resets_of(capture, &pane), 1);
    // An empty list against an empty tree changes nothing.
    pane.set_tree({});
    EXPECT_EQ(resets_of(capture, &pane), 1);
}

TEST_F(IrPaneTest, ExpansionUnderACollapsedAncestorIsForgotten) {
    show(compiled_snapshot(DOC));
    auto* list = pane.topLevelItem(2);
    list->setExpanded(true);
    list->child(0)->setExpanded(true);
    list->setExpanded(false);
    show(compiled_snapshot(DOC));
    list = pane.topLevelItem(2);
    EXPECT_FALSE(list->isExpanded());
    EXPECT_EQ(list->childCount(), 0);
    list->setExpanded(true);
    EXPECT_FALSE(list->child(0)->isExpanded());
}

TEST_F(IrPaneTest, KeysFollowLeafIndexesAndDropPathsThatNoLongerExist) {
    // The list (leaf 2) with its second item open.
    show(compiled_snapshot("开头。\n\n- 甲\n- 乙\n\n结尾。\n"));
    auto* list = pane.topLevelItem(1);
    list->setExpanded(true);
    list->child(1)->setExpanded(true);
    // Now the list has a single item: the path to the second item is gone,
    // the list itself keeps its leaf index and opens again.
    show(compiled_snapshot("开头。\n\n- 甲\n\n结尾。\n"));
    list = pane.topLevelItem(1);
    EXPECT_TRUE(list->isExpanded());
    ASSERT_EQ(list->childCount(), 1);
    EXPECT_FALSE(list->child(0)->isExpanded());

    // A paragraph inserted in front moves the list to leaf 2: the key with
    // leaf 1 now opens whatever row carries leaf 1 (the new paragraph).
    show(compiled_snapshot("开头。\n\n插入。\n\n- 甲\n\n结尾。\n"));
    EXPECT_TRUE(pane.topLevelItem(1)->isExpanded());
    EXPECT_FALSE(pane.topLevelItem(2)->isExpanded());
}

TEST_F(IrPaneTest, RetranslateRebuildsLabelsInTheNewLanguageKeepingTheView) {
    const auto snap = compiled_snapshot(DOC);
    show(snap);
    pane.topLevelItem(2)->setExpanded(true);
    pane.setCurrentItem(pane.topLevelItem(2)->child(1), 0, QItemSelectionModel::NoUpdate);
    const QString english = pane.topLevelItem(0)->text(0);
    const auto* old_first = pane.topLevelItem(0);

    // Without a language switch nothing is rebuilt.
    pane.retranslate();
    EXPECT_EQ(pane.topLevelItem(0), old_first);

    InterfaceLocale chinese("zh_CN");
    pane.retranslate();
    EXPECT_NE(pane.topLevelItem(0), old_first);
    EXPECT_EQ(pane.built_locale(), "zh_CN");
    EXPECT_EQ(pane.topLevelItem(0)->text(0).toStdString(),
              mapping::format(snap->ir_roots[0].payload));
    EXPECT_NE(pane.topLevelItem(0)->text(0), english);
    EXPECT_EQ(pane.accessibleName(), i18n::qtr("pane.ir.accessible_name"));
    EXPECT_EQ(pane.headerItem()->text(0), i18n::qtr("pane.ir.accessible_name"));
    EXPECT_NE(pane.accessibleDescription(),
              "Selecting a node highlights its source and braille positions.");
    EXPECT_TRUE(pane.topLevelItem(2)->isExpanded());
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(2)->child(1));
}

TEST_F(IrPaneTest, ARowGivesItsLabelAndNodeAndBackWhatIsSetOnIt) {
    const auto snap = compiled_snapshot(DOC);
    show(snap);
    QTreeWidgetItem* row = pane.topLevelItem(1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(0), QString::fromStdString(mapping::format(snap->ir_roots[1].payload)));
    EXPECT_EQ(identity_of(row), mapping::payload_identity(snap->ir_roots[1].payload));
    // Another node set in its place is the row's node from then on; its
    // label stays the row's own until a label is set.
    row->setData(0, IrPane::USER_ROLE, QVariant::fromValue(snap->ir_roots[3]));
    EXPECT_EQ(identity_of(row), mapping::payload_identity(snap->ir_roots[3].payload));
    EXPECT_EQ(row->text(0), QString::fromStdString(mapping::format(snap->ir_roots[3].payload)));
    row->setText(0, QStringLiteral("hand-made"));
    EXPECT_EQ(row->text(0), QStringLiteral("hand-made"));
    EXPECT_EQ(identity_of(row), mapping::payload_identity(snap->ir_roots[3].payload));
    // The model heard of the change: the same tree is no longer taken as shown.
    const QTreeWidgetItem* first = pane.topLevelItem(0);
    show(snap);
    EXPECT_NE(pane.topLevelItem(0), first);
    EXPECT_EQ(pane.topLevelItem(1)->text(0),
              QString::fromStdString(mapping::format(snap->ir_roots[1].payload)));
}

TEST_F(IrPaneTest, ARowWithoutANodeIsNeverIdenticalAndHasNoChildren) {
    const auto snap = compiled_snapshot(DOC);
    show(snap);
    pane.topLevelItem(0)->setData(0, IrPane::USER_ROLE, QVariant(QString("not a node")));
    EXPECT_FALSE(node_of(pane.topLevelItem(0)).has_value());
    const auto* old = pane.topLevelItem(1);
    show(snap);
    EXPECT_NE(pane.topLevelItem(1), old);
    EXPECT_FALSE(IrPane::payload_of(nullptr).has_value());
}

// ---- heading navigation -------------------------------------------------------------

TEST_F(IrPaneTest, HeadingStepsGoFromTheHoldingBlockWithoutWrapping) {
    show(compiled_snapshot(DOC));
    pane.setCurrentItem(nullptr);
    ASSERT_EQ(pane.currentItem(), nullptr);
    EXPECT_TRUE(pane.goto_heading(true));
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(0));

    pane.setCurrentItem(nullptr);
    EXPECT_TRUE(pane.goto_heading(false));
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(5));
    EXPECT_FALSE(pane.goto_heading(true));
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(5));

    // From a word inside the second heading: back to the first, not to its own.
    auto* second = pane.topLevelItem(3);
    second->setExpanded(true);
    ASSERT_GT(second->childCount(), 0);
    pane.setCurrentItem(second->child(0), 0, QItemSelectionModel::NoUpdate);
    pane.topLevelItem(1)->setSelected(true);
    pane.topLevelItem(4)->setSelected(true);
    EXPECT_TRUE(pane.goto_heading(false));
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(0));
    EXPECT_FALSE(pane.goto_heading(false));
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(0));

    pane.setCurrentItem(second->child(0), 0, QItemSelectionModel::NoUpdate);
    EXPECT_TRUE(pane.goto_heading(true));
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(5));
    // The rows toggled for a merge are exactly as they were.
    const auto selected = pane.selectedItems();
    ASSERT_EQ(selected.size(), 2);
    EXPECT_TRUE(pane.topLevelItem(1)->isSelected());
    EXPECT_TRUE(pane.topLevelItem(4)->isSelected());

    IrPane empty;
    EXPECT_FALSE(empty.goto_heading(true));
    EXPECT_TRUE(empty.heading_entries().empty());
    EXPECT_FALSE(empty.locate_music_anchor("P1", "1"));
}

TEST_F(IrPaneTest, HeadingEntriesListLevelAndTextAndStaleTokensAreIgnored) {
    show(compiled_snapshot(DOC));
    const auto entries = pane.heading_entries();
    ASSERT_EQ(entries.size(), 3u);
    const std::vector<std::pair<std::int64_t, std::string>> expected = {
        {1, "第一章"}, {2, "第二节"}, {1, "第三章"}};
    const std::vector<int> rows = {0, 3, 5};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].level, expected[i].first) << i;
        EXPECT_EQ(entries[i].text, expected[i].second) << i;
        EXPECT_EQ(entries[i].row, pane.topLevelItem(rows[i])) << i;
    }
    pane.select_heading(entries[1]);
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(3));

    // A rebuild deletes the listed rows: a pick made after it does nothing.
    show(compiled_snapshot(DOC));
    pane.setCurrentItem(pane.topLevelItem(1), 0, QItemSelectionModel::NoUpdate);
    pane.select_heading(entries[2]);
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(1));

    // A token of another pane is refused too.
    IrPane other;
    other.set_tree(compiled_snapshot(DOC)->ir_roots);
    const auto foreign = other.heading_entries();
    ASSERT_FALSE(foreign.empty());
    auto token = foreign[0];
    token.generation = pane.heading_entries()[0].generation;
    pane.select_heading(token);
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(1));
}

TEST_F(IrPaneTest, AHeadingWithoutTextJoinsTheSurfacesOfItsInlines) {
    ir::BlockFields with_inlines;
    with_inlines.inlines = {std::make_shared<ir::Word>("你好"), std::make_shared<ir::Punct>("，"),
                            std::make_shared<ir::Word>("世界")};
    ir::BlockFields bare;
    bare.text = "";
    ir::DocumentFields fields;
    fields.blocks = {std::make_shared<ir::Heading>(with_inlines, 2),
                     std::make_shared<ir::Heading>(bare, 3)};
    const ir::DocumentIR doc(std::move(fields));
    const auto leaves = mapping::collect_leaves(doc);
    pane.set_tree(mapping::build_ir_tree(doc, leaves));
    const auto entries = pane.heading_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, 2);
    EXPECT_EQ(entries[0].text, "你好，世界");
    EXPECT_EQ(entries[1].level, 3);
    EXPECT_EQ(entries[1].text, "");
}

// ---- music navigation ---------------------------------------------------------------

kcore::ElementPtr element(std::string tag, std::vector<kcore::ElementPtr> children = {},
                          std::vector<kcore::XmlAttribute> attributes = {}) {
    auto e = kcore::make_element(std::move(tag), std::move(attributes));
    for (auto& child : children) e->append(child);
    return e;
}

kcore::ElementPtr measure(std::string number) {
    return element("measure", {element("note", {element("rest")})},
                   {{"number", std::move(number)}});
}

ir::BlockPtr score(std::vector<kcore::ElementPtr> parts) {
    ir::EmbeddedFields embedded;
    embedded.source = "musicxml";
    std::vector<kcore::ElementPtr> children = {element("part-list")};
    children.insert(children.end(), parts.begin(), parts.end());
    embedded.tree = element("score-partwise", std::move(children));
    ir::BlockFields text;
    text.text = "<score-partwise/>";
    return std::make_shared<ir::ScoreBlock>(text, std::move(embedded));
}

const mapping::MusicXmlNode* music_of(const QTreeWidgetItem* item) {
    const auto node = node_of(item);
    if (!node) return nullptr;
    const auto* inline_node = mapping::payload_inline(node->payload);
    return inline_node ? mapping::as_musicxml_node(*inline_node) : nullptr;
}

class MusicTest : public IrPaneTest {
  protected:
    void SetUp() override {
        IrPaneTest::SetUp();
        ir::BlockFields prose;
        prose.text = "前言";
        prose.inlines = {std::make_shared<ir::Word>("前言")};
        ir::DocumentFields fields;
        fields.blocks = {
            std::make_shared<ir::Paragraph>(prose),
            score({element("part", {measure("11"), measure("12")}, {{"id", "P1"}}),
                   element("part", {measure("03"), measure("12")}, {{"id", "P2"}})}),
            score({element("part", {measure("12")}, {{"id", "P2"}})}),
        };
        doc = std::make_shared<ir::DocumentIR>(std::move(fields));
        leaves = std::make_shared<std::vector<mapping::LeafBlock>>(mapping::collect_leaves(*doc));
        pane.set_leaves(leaves);
        pane.set_tree(mapping::build_ir_tree(*doc, *leaves));
        ASSERT_EQ(pane.topLevelItemCount(), 3);
    }

    std::shared_ptr<ir::DocumentIR> doc;
    std::shared_ptr<std::vector<mapping::LeafBlock>> leaves;
};

TEST_F(MusicTest, TheMeasureOfTheNamedPartInTheFirstScoreIsFoundAndShown) {
    kelvara_test::AccessibilityCapture capture;
    ASSERT_TRUE(pane.locate_music_anchor("P2", "12"));
    auto* hit = pane.currentItem();
    const auto* music = music_of(hit);
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->tag, "measure");
    EXPECT_EQ(music->part_id, "P2");
    EXPECT_EQ(music->measure_number, "12");
    // In the first score, under its second part.
    EXPECT_EQ(hit->parent()->parent(), pane.topLevelItem(1));
    EXPECT_EQ(hit->parent(), pane.topLevelItem(1)->child(1));
    EXPECT_TRUE(hit->parent()->isExpanded());
    EXPECT_TRUE(pane.topLevelItem(1)->isExpanded());
    EXPECT_FALSE(hit->isExpanded());
    // The other part's measures were never built; nor the second score.
    EXPECT_EQ(pane.topLevelItem(1)->child(0)->childCount(), 0);
    EXPECT_EQ(pane.topLevelItem(2)->childCount(), 0);
    // Prose that cannot hold a score is not opened either.
    ASSERT_EQ(pane.topLevelItem(0)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(pane.topLevelItem(0)->childCount(), 0);
    EXPECT_EQ(resets_of(capture, &pane), 1);
}

TEST_F(MusicTest, MeasureNumbersCompareAsStrings) {
    pane.setCurrentItem(pane.topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    EXPECT_FALSE(pane.locate_music_anchor("P2", "3"));
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(0));
    EXPECT_TRUE(pane.locate_music_anchor("P2", "03"));
}

TEST_F(MusicTest, AMissingMeasureLeavesItsPartBuiltButCollapsed) {
    pane.setCurrentItem(pane.topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    kelvara_test::AccessibilityCapture capture;
    EXPECT_FALSE(pane.locate_music_anchor("P1", "99"));
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(0));
    auto* part = pane.topLevelItem(1)->child(0);
    EXPECT_EQ(part->childCount(), 2);
    EXPECT_FALSE(part->isExpanded());
    EXPECT_FALSE(pane.topLevelItem(1)->isExpanded());
    EXPECT_EQ(resets_of(capture, &pane), 0);
    EXPECT_FALSE(pane.locate_music_anchor("P9", "12"));
}

TEST_F(MusicTest, AMeasureUnderACollapsedPartIsFoundAndItsAncestorsOpened) {
    ASSERT_TRUE(pane.locate_music_anchor("P1", "11"));
    pane.topLevelItem(1)->child(0)->setExpanded(false);
    pane.topLevelItem(1)->setExpanded(false);
    pane.setCurrentItem(pane.topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    ASSERT_TRUE(pane.locate_music_anchor("P1", "12"));
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(1)->child(0)->child(1));
    EXPECT_TRUE(pane.topLevelItem(1)->isExpanded());
    EXPECT_TRUE(pane.topLevelItem(1)->child(0)->isExpanded());
    EXPECT_EQ(pane.topLevelItem(1)->child(0)->childCount(), 2);
}

TEST_F(MusicTest, AJumpIsPublishedOnTheSelectionBus) {
    const auto snap = compiled_snapshot("前言。\n\n后记。");
    SelectionBus bus;
    bus.update_state(IrPane::LeavesPtr(snap, &snap->leaves), snap->layout);
    pane.attach_bus(bus);
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    ASSERT_TRUE(pane.locate_music_anchor("P1", "12"));
    ASSERT_EQ(spy.count(), 1);
    const auto sel = spy.at(0).at(0).value<SelectionPtr>();
    ASSERT_TRUE(sel->ir_payload.has_value());
    EXPECT_EQ(mapping::payload_identity(*sel->ir_payload), identity_of(pane.currentItem()));
    EXPECT_EQ(sel->leaf_index, 1);
}

// ---- selection bus, translation bus ---------------------------------------------------

class BusTest : public IrPaneTest {
  protected:
    void SetUp() override {
        IrPaneTest::SetUp();
        snap = compiled_snapshot(DOC);
        bus.update_state(IrPane::LeavesPtr(snap, &snap->leaves), snap->layout);
        pane.attach_translation_bus(translations);
        translations.publish(snap);
        ASSERT_EQ(pane.topLevelItemCount(), ROWS);
    }

    SnapshotPtr snap;
    SelectionBus bus;
    TranslationBus translations;
};

TEST_F(BusTest, EveryMoveOfTheCurrentRowPublishesItsPayloadAndLeaf) {
    pane.attach_bus(bus);
    pane.attach_bus(bus);
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    const std::vector<int> expected_rows = {1, 2, 3};
    for (const int row : expected_rows) {
        QTest::keyClick(&pane, Qt::Key_Down);
        ASSERT_EQ(pane.currentItem(), pane.topLevelItem(row));
    }
    ASSERT_EQ(spy.count(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto sel = spy.at(i).at(0).value<SelectionPtr>();
        const auto& root = snap->ir_roots[static_cast<std::size_t>(expected_rows[i])];
        ASSERT_TRUE(sel->ir_payload.has_value());
        EXPECT_EQ(mapping::payload_identity(*sel->ir_payload),
                  mapping::payload_identity(root.payload));
        EXPECT_EQ(sel->leaf_index, root.leaf_index);
        EXPECT_TRUE(sel->source_span.has_value());
    }
    // Moving does not select.
    EXPECT_TRUE(pane.selectedItems().isEmpty());
    QTest::keyClick(&pane, Qt::Key_End);
    EXPECT_EQ(spy.count(), 4);

    // A row without a node publishes nothing.
    pane.topLevelItem(0)->setData(0, IrPane::USER_ROLE, QVariant());
    QTest::keyClick(&pane, Qt::Key_Home);
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(0));
    EXPECT_EQ(spy.count(), 4);
}

TEST_F(BusTest, WithoutABusMovingPublishesNothing) {
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    QTest::keyClick(&pane, Qt::Key_Down);
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(1));
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(BusTest, PublishesRebuildOrNotButNeverPublishASelection) {
    pane.attach_bus(bus);
    pane.setCurrentItem(pane.topLevelItem(3), 0, QItemSelectionModel::NoUpdate);
    pane.topLevelItem(1)->setSelected(true);
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    const auto* shown = pane.topLevelItem(0);

    translations.publish(republished(snap));
    EXPECT_EQ(pane.topLevelItem(0), shown);
    EXPECT_TRUE(pane.topLevelItem(1)->isSelected());
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(3));

    translations.publish(compiled_snapshot(DOC));
    EXPECT_NE(pane.topLevelItem(0), shown);
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(3));
    EXPECT_TRUE(pane.selectedItems().isEmpty());

    translations.clear();
    EXPECT_EQ(pane.topLevelItemCount(), 0);
    EXPECT_EQ(pane.currentItem(), nullptr);
    EXPECT_TRUE(pane.roots().empty());
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(BusTest, ChildrenBuiltAfterAPublishUseThatSnapshotsLeaves) {
    const auto other = compiled_snapshot("开头。\n\n再来。\n\n- 甲\n- 乙\n- 丙\n");
    translations.publish(other);
    auto* list = pane.topLevelItem(2);
    list->setExpanded(true);
    ASSERT_EQ(list->childCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(node_of(list->child(i))->leaf_index, 2 + i) << i;
}

// ---- keys, activation, context menu -------------------------------------------------

TEST_F(BusTest, EscClearsTheMultiRowSelectionButKeepsTheCurrentRow) {
    pane.attach_bus(bus);
    QTest::keyClick(&pane, Qt::Key_Space);
    QTest::keyClick(&pane, Qt::Key_Down);
    QTest::keyClick(&pane, Qt::Key_Down);
    QTest::keyClick(&pane, Qt::Key_Space);
    ASSERT_EQ(pane.selectedItems().size(), 2);
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);

    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&pane, &esc);
    EXPECT_TRUE(esc.isAccepted());
    EXPECT_TRUE(pane.selectedItems().isEmpty());
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(2));
    EXPECT_EQ(spy.count(), 0);

    // With a modifier the key is not the pane's.
    pane.topLevelItem(0)->setSelected(true);
    QTest::keyClick(&pane, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(pane.selectedItems().size(), 1);
}

TEST_F(BusTest, SpaceOnThreeRowsGivesThoseThreeNodes) {
    const std::vector<int> rows = {0, 2, 5};
    for (const int row : rows) {
        pane.setCurrentItem(pane.topLevelItem(row), 0, QItemSelectionModel::NoUpdate);
        QTest::keyClick(&pane, Qt::Key_Space);
    }
    const auto nodes = pane.selected_nodes();
    ASSERT_EQ(nodes.size(), 3u);
    std::vector<const void*> got;
    for (const auto& node : nodes) got.push_back(mapping::payload_identity(node.payload));
    for (const int row : rows) {
        const auto* want =
            mapping::payload_identity(snap->ir_roots[static_cast<std::size_t>(row)].payload);
        EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << row;
    }
    // A selected row without a node is skipped.
    pane.topLevelItem(2)->setData(0, IrPane::USER_ROLE, QVariant());
    EXPECT_EQ(pane.selected_nodes().size(), 2u);
}

TEST_F(BusTest, SelectedNodesComeTopToBottomWhateverTheOrderOfToggling) {
    const struct {
        const char* what;
        std::vector<int> toggled;
        std::vector<int> expected;
    } cases[] = {
        {"downwards", {0, 2, 5}, {0, 2, 5}},
        {"upwards", {5, 2, 0}, {0, 2, 5}},
        {"mixed", {2, 5, 0}, {0, 2, 5}},
    };
    for (const auto& c : cases) {
        pane.clearSelection();
        for (const int row : c.toggled) {
            pane.setCurrentItem(pane.topLevelItem(row), 0, QItemSelectionModel::NoUpdate);
            QTest::keyClick(&pane, Qt::Key_Space);
        }
        std::vector<const void*> got;
        for (const auto& node : pane.selected_nodes()) {
            got.push_back(mapping::payload_identity(node.payload));
        }
        std::vector<const void*> want;
        for (const int row : c.expected) {
            want.push_back(
                mapping::payload_identity(snap->ir_roots[static_cast<std::size_t>(row)].payload));
        }
        EXPECT_EQ(got, want) << c.what;
    }
}

TEST_F(BusTest, DeleteAsksForTheCurrentRowWhateverItsKind) {
    QSignalSpy spy(&pane, &IrPane::delete_space_requested);
    auto* paragraph = pane.topLevelItem(1);
    paragraph->setExpanded(true);
    ASSERT_GT(paragraph->childCount(), 0);
    pane.setCurrentItem(paragraph->child(0), 0, QItemSelectionModel::NoUpdate);
    QTest::keyClick(&pane, Qt::Key_Delete);
    ASSERT_EQ(spy.count(), 1);
    const auto node = spy.at(0).at(0).value<IrTreeNode>();
    EXPECT_EQ(mapping::payload_identity(node.payload), identity_of(paragraph->child(0)));

    QTest::keyClick(&pane, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(spy.count(), 1);

    // A failing listener does not take the event loop down.
    const auto failing = QObject::connect(&pane, &IrPane::delete_space_requested, &pane,
                                          [](const IrTreeNode&) { throw std::runtime_error("x"); });
    QTest::keyClick(&pane, Qt::Key_Delete);
    EXPECT_EQ(spy.count(), 2);
    QObject::disconnect(failing);
    translations.clear();
    QTest::keyClick(&pane, Qt::Key_Delete);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(BusTest, EnterAndDoubleClickActivateOnceWithoutExpanding) {
    QSignalSpy spy(&pane, &IrPane::node_activated);
    pane.setCurrentItem(pane.topLevelItem(2), 0, QItemSelectionModel::NoUpdate);
    QTest::keyClick(&pane, Qt::Key_Return);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(mapping::payload_identity(spy.at(0).at(0).value<IrTreeNode>().payload),
              mapping::payload_identity(snap->ir_roots[2].payload));

    auto* list = pane.topLevelItem(2);
    const QPoint centre = pane.visualItemRect(list).center();
    // What a real double-click delivers: press, release, press, double-click,
    // release.
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mousePress(pane.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(pane.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseRelease(pane.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(mapping::payload_identity(spy.at(1).at(0).value<IrTreeNode>().payload),
              mapping::payload_identity(snap->ir_roots[2].payload));
    EXPECT_FALSE(list->isExpanded());
}

TEST_F(BusTest, ContextMenusCarryTheRowsNodeAndAScreenPosition) {
    QSignalSpy spy(&pane, &IrPane::context_menu_requested);
    pane.setCurrentItem(pane.topLevelItem(2), 0, QItemSelectionModel::NoUpdate);
    QContextMenuEvent from_keyboard(QContextMenuEvent::Keyboard, QPoint(1, 1), QPoint(1, 1));
    QApplication::sendEvent(pane.viewport(), &from_keyboard);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(mapping::payload_identity(spy.at(0).at(0).value<IrTreeNode>().payload),
              mapping::payload_identity(snap->ir_roots[2].payload));
    EXPECT_EQ(spy.at(0).at(1).value<QPoint>(),
              pane.viewport()->mapToGlobal(pane.visualItemRect(pane.topLevelItem(2)).center()));
    EXPECT_TRUE(from_keyboard.isAccepted());

    // A right-click on a row makes it current and opens there.
    const QPoint on_row = pane.visualItemRect(pane.topLevelItem(4)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, on_row, pane.viewport()->mapToGlobal(on_row));
    QApplication::sendEvent(pane.viewport(), &click);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(4));
    EXPECT_EQ(spy.at(1).at(1).value<QPoint>(), pane.viewport()->mapToGlobal(on_row));

    // Below the last row, or from the keyboard without a current row: nothing.
    const QPoint below =
        pane.visualItemRect(pane.topLevelItem(ROWS - 1)).bottomLeft() + QPoint(5, 60);
    QContextMenuEvent empty_space(QContextMenuEvent::Mouse, below,
                                  pane.viewport()->mapToGlobal(below));
    QApplication::sendEvent(pane.viewport(), &empty_space);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(4));
    translations.clear();
    kelvara_test::AccessibilityCapture capture;
    QContextMenuEvent no_row(QContextMenuEvent::Keyboard, QPoint(1, 1), QPoint(1, 1));
    QApplication::sendEvent(pane.viewport(), &no_row);
    EXPECT_EQ(spy.count(), 2);
    // Said, not met with silence.
    const auto spoken = capture.announcements();
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0].text.toStdString(), "No row is selected; move to a row first.");
    EXPECT_FALSE(spoken[0].assertive);
    EXPECT_TRUE(no_row.isAccepted());
}

TEST_F(BusTest, ShiftF10OpensTheCurrentRowsMenuAndTabStaysInThePane) {
    QSignalSpy spy(&pane, &IrPane::context_menu_requested);
    pane.setCurrentItem(pane.topLevelItem(1), 0, QItemSelectionModel::NoUpdate);
    QTest::keyClick(&pane, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(mapping::payload_identity(spy.at(0).at(0).value<IrTreeNode>().payload),
              mapping::payload_identity(snap->ir_roots[1].payload));
}

TEST(IrPaneHooks, ASessionFeedsThePaneThroughItsHooks) {
    InterfaceLocale locale("en_US");
    IrPane pane;
    SelectionBus selections;
    TranslationBus translations;
    kelvara_ide::ui::panes::attach_pane_buses(
        &pane, {.selection = &selections, .translation = &translations});
    const auto snap = compiled_snapshot("开头。\n\n结尾。\n");
    selections.update_state(IrPane::LeavesPtr(snap, &snap->leaves), snap->layout);
    translations.publish(snap);
    ASSERT_EQ(pane.topLevelItemCount(), 2);
    QSignalSpy spy(&selections, &SelectionBus::selection_changed);
    QTest::keyClick(&pane, Qt::Key_Down);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<SelectionPtr>()->leaf_index, 1);

    InterfaceLocale chinese("zh_CN");
    kelvara_ide::ui::panes::retranslate_pane(&pane);
    EXPECT_EQ(pane.built_locale(), "zh_CN");
    EXPECT_EQ(pane.accessibleName(), i18n::qtr("pane.ir.accessible_name"));
}

TEST(IrPaneFocus, TabAndShiftTabKeepTheFocusInThePane) {
    InterfaceLocale locale("en_US");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    auto* pane = new IrPane(&window);
    auto* after = new QLineEdit(&window);
    layout->addWidget(before);
    layout->addWidget(pane);
    layout->addWidget(after);
    window.show();
    QApplication::setActiveWindow(&window);
    const auto snap = compiled_snapshot("开头。\n\n结尾。\n");
    pane->set_tree(snap->ir_roots);
    pane->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(pane->hasFocus());
    QTest::keyClick(pane, Qt::Key_Tab);
    EXPECT_TRUE(pane->hasFocus());
    QTest::keyClick(pane, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(pane->hasFocus());
    EXPECT_EQ(pane->currentItem(), pane->topLevelItem(0));
}

// ---- registration -------------------------------------------------------------------

TEST(IrPaneRegistration, TheEntryIsTheTopBraillePaneAtTen) {
    using namespace kelvara_ide::ui::panes;
    const auto saved = pane_registry().snapshot();
    pane_registry().clear();
    builtin::register_ir_pane();
    builtin::register_ir_pane();
    const auto spec = pane_registry().get("ir");
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->title_key, "pane.ir.label");
    EXPECT_EQ(spec->region, "top");
    EXPECT_EQ(spec->order, 10);
    EXPECT_EQ(spec->kinds, std::vector<std::string>{"braille"});
    EXPECT_EQ(pane_registry().specs().size(), 1u);
    const auto made = spec->factory();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<builtin::IrPane*>(made.get()), nullptr);
    EXPECT_EQ(made->parent(), nullptr);
    EXPECT_NE(made.get(), spec->factory().get());

    pane_registry().clear();
    discover_builtin_panes({.module_names = std::vector<std::string>{"ir"}});
    EXPECT_NE(pane_registry().get("ir"), nullptr);
    pane_registry().restore(saved);
}

}  // namespace

namespace {

// A long tree of `rows` top-level rows: the first rows are those of a
// compiled document of a few paragraphs (their leaves are the pane's), the
// rest reuse its blocks under leaf indexes past its leaves (never expanded).
struct LongTree {
    SnapshotPtr snap;
    std::vector<IrTreeNode> roots;
};

LongTree long_tree(int rows, int seed) {
    std::string markdown;
    for (int i = 0; i < 12; ++i) markdown += "第" + std::to_string(i * 7 + seed) + "段，甲乙。\n\n";
    LongTree out;
    out.snap = compiled_snapshot(markdown);
    const auto& pool = out.snap->ir_roots;
    const auto past_leaves = static_cast<std::int64_t>(out.snap->leaves.size());
    for (int i = 0; i < rows; ++i) {
        const auto at = static_cast<std::size_t>(i) % pool.size();
        IrTreeNode row = pool[at];
        if (static_cast<std::size_t>(i) >= pool.size()) row.leaf_index = past_leaves + i;
        out.roots.push_back(std::move(row));
    }
    return out;
}

TEST_F(IrPaneTest, InALongTreeOnlyTheRowsOfChangedBlocksAreMadeAnew) {
    constexpr int N = 3000;
    const LongTree before = long_tree(N, 0);
    pane.set_leaves(IrPane::LeavesPtr(before.snap, &before.snap->leaves));
    pane.set_tree(before.roots);
    ASSERT_EQ(pane.topLevelItemCount(), N);
    pane.topLevelItem(5)->setExpanded(true);
    ASSERT_GT(pane.topLevelItem(5)->childCount(), 0);
    pane.setCurrentItem(pane.topLevelItem(2500), 0, QItemSelectionModel::NoUpdate);
    std::vector<const QTreeWidgetItem*> items;
    for (int i = 0; i < N; ++i) items.push_back(pane.topLevelItem(i));

    // Edits of one paragraph each (same leaf count): other blocks carried.
    struct Case {
        const char* name;
        std::vector<int> changed;
    };
    const LongTree other = long_tree(N, 1);
    for (const Case& c : {Case{"one block", {700}}, Case{"the first and the last", {0, N - 1}},
                          Case{"the current and the expanded row", {5, 2500}}}) {
        SCOPED_TRACE(c.name);
        std::vector<IrTreeNode> roots = before.roots;
        for (const int at : c.changed) {
            roots[static_cast<std::size_t>(at)].payload =
                other.roots[static_cast<std::size_t>(at)].payload;
        }
        kelvara_test::AccessibilityCapture capture;
        QSignalSpy current_spy(&pane, &QTreeWidget::currentItemChanged);
        pane.set_tree(roots);
        ASSERT_EQ(pane.topLevelItemCount(), N);
        for (int i = 0; i < N; ++i) {
            const bool changed =
                std::find(c.changed.begin(), c.changed.end(), i) != c.changed.end();
            EXPECT_EQ(identity_of(pane.topLevelItem(i)),
                      mapping::payload_identity(roots[static_cast<std::size_t>(i)].payload));
            if (!changed) {
                ASSERT_EQ(pane.topLevelItem(i), items[static_cast<std::size_t>(i)]) << i;
            } else {
                items[static_cast<std::size_t>(i)] = pane.topLevelItem(i);
            }
        }
        // Current and expanded rows are carried, by leaf, as a rebuild does.
        EXPECT_EQ(pane.currentItem(), pane.topLevelItem(2500));
        EXPECT_TRUE(pane.topLevelItem(5)->isExpanded());
        EXPECT_GT(pane.topLevelItem(5)->childCount(), 0);
        EXPECT_EQ(current_spy.count(), 0);
        EXPECT_EQ(resets_of(capture, &pane), 0);
        // Back to the first rows for the next case.
        pane.set_tree(before.roots);
        for (int i = 0; i < N; ++i) items[static_cast<std::size_t>(i)] = pane.topLevelItem(i);
    }

    // Rows shifted past the edit (a block more) are more than a few: the
    // tree is rebuilt, once.
    kelvara_test::AccessibilityCapture capture;
    std::vector<IrTreeNode> shifted = before.roots;
    shifted.insert(shifted.begin() + 10, other.roots[10]);
    for (std::size_t i = 11; i < shifted.size(); ++i) ++shifted[i].leaf_index;
    pane.set_tree(shifted);
    EXPECT_EQ(pane.topLevelItemCount(), N + 1);
    EXPECT_EQ(resets_of(capture, &pane), 1);
}

}  // namespace

namespace {

// Runs the event loop until the pane's rows are all built (bounded),
// counting the turns it took.
int turns_to_fill(IrPane& pane) {
    int turns = 0;
    while (pane.filling_rows() && turns < 1000) {
        QCoreApplication::processEvents();
        ++turns;
    }
    return turns;
}

TEST_F(IrPaneTest, AVeryLongTreeComesInSlicesCarryingTheCurrentAndExpandedRows) {
    constexpr int N = 40000;
    const LongTree before = long_tree(N, 0);
    pane.set_leaves(IrPane::LeavesPtr(before.snap, &before.snap->leaves));
    pane.set_tree(before.roots);
    ASSERT_TRUE(pane.filling_rows());
    EXPECT_GT(pane.topLevelItemCount(), 1000);
    EXPECT_LT(pane.topLevelItemCount(), N);
    EXPECT_EQ(pane.currentItem(), pane.topLevelItem(0));
    EXPECT_GT(turns_to_fill(pane), 1);
    ASSERT_EQ(pane.topLevelItemCount(), N);
    for (const int i : {0, 9000, N - 1}) {
        EXPECT_EQ(identity_of(pane.topLevelItem(i)),
                  mapping::payload_identity(before.roots[static_cast<std::size_t>(i)].payload));
    }

    // A row far down is current and one is open; a shifted tree is rebuilt
    // and both come back when their slice does, without a word on the
    // selection bus.
    pane.setCurrentItem(pane.topLevelItem(30000), 0, QItemSelectionModel::NoUpdate);
    pane.topLevelItem(5)->setExpanded(true);
    const auto current_leaf = node_of(pane.topLevelItem(30000))->leaf_index;
    std::vector<IrTreeNode> shifted = before.roots;
    shifted.insert(shifted.begin() + 10, before.roots[3]);
    for (std::size_t i = 11; i < shifted.size(); ++i) ++shifted[i].leaf_index;
    QSignalSpy current_spy(&pane, &QTreeWidget::currentItemChanged);
    pane.set_tree(shifted);
    ASSERT_TRUE(pane.filling_rows());
    EXPECT_TRUE(pane.topLevelItem(5)->isExpanded());
    // The same rows again go on with the fill rather than starting anew.
    const QTreeWidgetItem* first = pane.topLevelItem(0);
    pane.set_tree(shifted);
    EXPECT_EQ(pane.topLevelItem(0), first);
    turns_to_fill(pane);
    ASSERT_EQ(pane.topLevelItemCount(), N + 1);
    ASSERT_NE(pane.currentItem(), nullptr);
    // Carried by leaf index, as every rebuild carries it.
    EXPECT_EQ(node_of(pane.currentItem())->leaf_index, current_leaf);
    EXPECT_GT(pane.indexOfTopLevelItem(pane.currentItem()), 2 * 8192);
    EXPECT_EQ(current_spy.count(), 0);

    // Heading navigation sees every row, even during a fill.
    pane.set_tree(before.roots);
    ASSERT_TRUE(pane.filling_rows());
    static_cast<void>(pane.heading_entries());
    EXPECT_FALSE(pane.filling_rows());
    EXPECT_EQ(pane.topLevelItemCount(), N);
}

}  // namespace
