#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/compile/compile_road.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/mapping/labels.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"
#include "support/accessibility_capture.hpp"
#include "support/case_file.hpp"
#include "support/compiled_snapshot.hpp"
#include "support/ir_rows.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

namespace ir = kelvara::ir;
namespace kcore = kelvara::core;
namespace mapping = kelvara_ide::ui::mapping;
namespace i18n = kelvara_ide::i18n;
using kelvara_ide::ui::compile::SnapshotPtr;
using kelvara_ide::ui::compile::TranslationSnapshot;
using kelvara_ide::ui::controllers::SelectionBus;
using kelvara_ide::ui::controllers::SelectionPtr;
using kelvara_ide::ui::controllers::TranslationBus;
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

using kelvara_test::ir_current;
using kelvara_test::ir_header;
using kelvara_test::ir_selected_rows;
using kelvara_test::ir_set_current;
using kelvara_test::ir_top;
using kelvara_test::ir_top_count;
using kelvara_test::IrRow;

std::optional<IrTreeNode> node_of(const IrRow& item) { return item.node(); }

const void* identity_of(const IrRow& item) {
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
    EXPECT_EQ(pane.model()->columnCount(), 1);
    EXPECT_EQ(ir_header(pane), "IR");
    EXPECT_EQ(pane.accessibleName(), "IR");
    EXPECT_EQ(pane.accessibleDescription(),
              "Selecting a node highlights its source and braille positions.");
    EXPECT_EQ(pane.focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(pane.selectionMode(), QAbstractItemView::MultiSelection);
    EXPECT_FALSE(pane.expandsOnDoubleClick());
    EXPECT_TRUE(pane.uniformRowHeights());
    EXPECT_TRUE(pane.rootIsDecorated());
    EXPECT_EQ(ir_top_count(pane), 0);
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
    ASSERT_EQ(ir_top_count(pane), ROWS);
    for (int i = 0; i < ROWS; ++i) {
        const auto row = ir_top(pane, i);
        const auto& root = snap->ir_roots[static_cast<std::size_t>(i)];
        EXPECT_EQ(row->text(0).toStdString(), mapping::format(root.payload)) << i;
        EXPECT_EQ(row->childCount(), 0) << i;
        EXPECT_FALSE(row->isExpanded()) << i;
        const auto node = node_of(row);
        ASSERT_TRUE(node.has_value()) << i;
        EXPECT_EQ(mapping::payload_identity(node->payload),
                  mapping::payload_identity(root.payload));
        EXPECT_EQ(node->leaf_index, root.leaf_index);
        EXPECT_EQ(row->shows_indicator(), root.has_children) << i;
    }
    // The heading row's label names the heading in English.
    EXPECT_TRUE(ir_top(pane, 0)->text(0).contains("Heading"))
        << ir_top(pane, 0)->text(0).toStdString();
    // Leaves: heading 0, paragraph 1, items 2 and 3, heading 4, paragraph 5,
    // heading 6; the list carries its first item's.
    EXPECT_EQ(node_of(ir_top(pane, 2))->leaf_index, 2);
    EXPECT_EQ(node_of(ir_top(pane, 3))->leaf_index, 4);
    EXPECT_EQ(ir_current(pane), ir_top(pane, 0));
    EXPECT_TRUE(ir_selected_rows(pane).isEmpty());
}

TEST_F(IrPaneTest, ExpandingBuildsOneLevelOnceAndListItemsKeepTheirOwnLeaf) {
    const auto snap = compiled_snapshot(DOC);
    show(snap);
    auto list = ir_top(pane, 2);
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
    auto row = ir_top(pane, 0);
    EXPECT_FALSE(row->shows_indicator());
    row->setExpanded(true);
    EXPECT_EQ(row->childCount(), 0);
}

// What the view asks of every row while it lays the rows out (its flags,
// whether it has children, its index and parent) agrees with the row's
// indicator, for top-level rows before and after they are opened, for their
// children, and for a childless row.
TEST_F(IrPaneTest, TheViewsQuestionsOfEachRowAgreeWithItsIndicator) {
    const auto snap = compiled_snapshot(DOC);
    auto roots = snap->ir_roots;
    ir::BlockFields fields;
    fields.text = "";
    roots.push_back(IrTreeNode{.payload = ir::BlockPtr(std::make_shared<ir::Paragraph>(fields)),
                               .leaf_index = static_cast<std::int64_t>(snap->leaves.size())});
    pane.set_tree(roots);
    const QAbstractItemModel& model = *pane.model();
    ASSERT_EQ(model.rowCount(), ROWS + 1);
    const auto check = [&](const QModelIndex& index, bool indicator) {
        SCOPED_TRACE(index.row());
        EXPECT_EQ(model.hasChildren(index), indicator);
        EXPECT_EQ(!(model.flags(index) & Qt::ItemNeverHasChildren), indicator);
        EXPECT_TRUE(model.flags(index) & Qt::ItemIsSelectable);
        EXPECT_EQ(model.index(index.row(), 0, index.parent()), index);
    };
    // Before any row is opened, then with the list opened (it holds two items).
    for (const bool opened : {false, true}) {
        if (opened) pane.expand(model.index(2, 0));
        for (int i = 0; i < model.rowCount(); ++i) {
            const QModelIndex top = model.index(i, 0);
            check(top, i != ROWS);
            EXPECT_FALSE(top.parent().isValid());
        }
    }
    const QModelIndex list = model.index(2, 0);
    ASSERT_EQ(model.rowCount(list), 2);
    for (int i = 0; i < 2; ++i) {
        const QModelIndex item = model.index(i, 0, list);
        EXPECT_EQ(item.parent(), list);
        check(item, ir_top(pane, 2)->child(i)->shows_indicator());
    }
    // Past the last row and in another column there is no row.
    EXPECT_FALSE(model.index(ROWS + 1, 0).isValid());
    EXPECT_FALSE(model.index(0, 1).isValid());
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
}

TEST_F(IrPaneTest, PrebuiltChildrenAreUsedAsGivenAndAlwaysRebuild) {
    const auto snap = compiled_snapshot(DOC);
    auto roots = snap->ir_roots;
    roots[2].children = mapping::expand_ir_node(roots[2], snap->leaves);
    roots[2].has_children = false;
    ASSERT_EQ(roots[2].children.size(), 2u);
    pane.set_tree(roots);
    const kelvara_test::IrRowsWatch first(pane);
    EXPECT_TRUE(ir_top(pane, 2)->shows_indicator());
    ir_top(pane, 2)->setExpanded(true);
    ASSERT_EQ(ir_top(pane, 2)->childCount(), 2);
    EXPECT_EQ(identity_of(ir_top(pane, 2)->child(1)),
              mapping::payload_identity(roots[2].children[1].payload));

    kelvara_test::AccessibilityCapture capture;
    pane.set_tree(roots);
    EXPECT_TRUE(first.told_anew(0));
    EXPECT_EQ(resets_of(capture, &pane), 1);
    // The expansion survived the rebuild and built exactly those children.
    EXPECT_TRUE(ir_top(pane, 2)->isExpanded());
    EXPECT_EQ(ir_top(pane, 2)->childCount(), 2);
}

// ---- refresh --------------------------------------------------------------------------

TEST_F(IrPaneTest, TheSameRowsAgainLeaveTheWidgetUntouched) {
    const auto snap = compiled_snapshot(DOC);
    show(snap);
    auto list = ir_top(pane, 2);
    list->setExpanded(true);
    ir_set_current(pane, list->child(1), QItemSelectionModel::NoUpdate);
    ir_top(pane, 4)->setSelected(true);
    const kelvara_test::IrRowsWatch before(pane);

    kelvara_test::AccessibilityCapture capture;
    QSignalSpy current_spy(pane.selectionModel(), &QItemSelectionModel::currentChanged);
    show(republished(snap));
    EXPECT_FALSE(before.told_anew(0));
    EXPECT_EQ(ir_current(pane), list->child(1));
    EXPECT_TRUE(list->isExpanded());
    ASSERT_EQ(ir_selected_rows(pane).size(), 1);
    EXPECT_EQ(ir_selected_rows(pane)[0], ir_top(pane, 4));
    EXPECT_EQ(resets_of(capture, &pane), 0);
    EXPECT_EQ(current_spy.count(), 0);
    EXPECT_EQ(pane.roots().size(), static_cast<std::size_t>(ROWS));
}

TEST_F(IrPaneTest, NewObjectsWithTheSameContentRebuildKeepingCurrentAndExpandedRows) {
    show(compiled_snapshot(DOC));
    ir_top(pane, 2)->setExpanded(true);
    ir_top(pane, 2)->child(1)->setExpanded(true);
    ir_set_current(pane, ir_top(pane, 2)->child(1), QItemSelectionModel::NoUpdate);
    ir_top(pane, 1)->setSelected(true);
    const kelvara_test::IrRowsWatch old_first(pane);

    kelvara_test::AccessibilityCapture capture;
    QSignalSpy current_spy(pane.selectionModel(), &QItemSelectionModel::currentChanged);
    const auto again = compiled_snapshot(DOC);
    show(again);
    EXPECT_TRUE(old_first.told_anew(0));
    EXPECT_EQ(identity_of(ir_top(pane, 0)), mapping::payload_identity(again->ir_roots[0].payload));
    auto list = ir_top(pane, 2);
    EXPECT_TRUE(list->isExpanded());
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_TRUE(list->child(1)->isExpanded());
    EXPECT_GT(list->child(1)->childCount(), 0);
    EXPECT_FALSE(list->child(0)->isExpanded());
    EXPECT_EQ(list->child(0)->childCount(), 0);
    // The second item carries leaf 3 itself.
    EXPECT_EQ(ir_current(pane), list->child(1));
    EXPECT_TRUE(ir_selected_rows(pane).isEmpty());
    EXPECT_EQ(current_spy.count(), 0);
    EXPECT_EQ(resets_of(capture, &pane), 1);
}

TEST_F(IrPaneTest, AnInlineRowStaysCurrentAfterARebuildInsteadOfItsBlock) {
    show(compiled_snapshot(DOC));
    auto paragraph = ir_top(pane, 1);
    paragraph->setExpanded(true);
    ASSERT_GT(paragraph->childCount(), 1);
    for (const int word : {0, paragraph->childCount() - 1}) {
        paragraph = ir_top(pane, 1);
        ir_set_current(pane, paragraph->child(word), QItemSelectionModel::NoUpdate);
        show(compiled_snapshot(DOC));
        paragraph = ir_top(pane, 1);
        ASSERT_TRUE(paragraph->isExpanded());
        // The first word shares its paragraph's leaf: still the word.
        EXPECT_EQ(ir_current(pane), paragraph->child(word)) << "word " << word;
    }
}

TEST_F(IrPaneTest, AVanishedLeafFallsBackToTheFirstRowAndNoRowsMeansNoCurrentRow) {
    show(compiled_snapshot(DOC));
    ir_set_current(pane, ir_top(pane, 5), QItemSelectionModel::NoUpdate);
    show(compiled_snapshot("# 第一章\n\n开头一段。\n"));
    ASSERT_EQ(ir_top_count(pane), 2);
    EXPECT_EQ(ir_current(pane), ir_top(pane, 0));

    kelvara_test::AccessibilityCapture capture;
    pane.set_tree({});
    EXPECT_EQ(ir_top_count(pane), 0);
    EXPECT_EQ(ir_current(pane), nullptr);
    EXPECT_EQ(resets_of(capture, &pane), 1);
    // An empty list against an empty tree changes nothing.
    pane.set_tree({});
    EXPECT_EQ(resets_of(capture, &pane), 1);
}

TEST_F(IrPaneTest, ExpansionUnderACollapsedAncestorIsForgotten) {
    show(compiled_snapshot(DOC));
    auto list = ir_top(pane, 2);
    list->setExpanded(true);
    list->child(0)->setExpanded(true);
    list->setExpanded(false);
    show(compiled_snapshot(DOC));
    list = ir_top(pane, 2);
    EXPECT_FALSE(list->isExpanded());
    EXPECT_EQ(list->childCount(), 0);
    list->setExpanded(true);
    EXPECT_FALSE(list->child(0)->isExpanded());
}

TEST_F(IrPaneTest, KeysFollowLeafIndexesAndDropPathsThatNoLongerExist) {
    // The list (leaf 2) with its second item open.
    show(compiled_snapshot("开头。\n\n- 甲\n- 乙\n\n结尾。\n"));
    auto list = ir_top(pane, 1);
    list->setExpanded(true);
    list->child(1)->setExpanded(true);
    // Now the list has a single item: the path to the second item is gone,
    // the list itself keeps its leaf index and opens again.
    show(compiled_snapshot("开头。\n\n- 甲\n\n结尾。\n"));
    list = ir_top(pane, 1);
    EXPECT_TRUE(list->isExpanded());
    ASSERT_EQ(list->childCount(), 1);
    EXPECT_FALSE(list->child(0)->isExpanded());

    // A paragraph inserted in front moves the list to leaf 2: the key with
    // leaf 1 now opens whatever row carries leaf 1 (the new paragraph).
    show(compiled_snapshot("开头。\n\n插入。\n\n- 甲\n\n结尾。\n"));
    EXPECT_TRUE(ir_top(pane, 1)->isExpanded());
    EXPECT_FALSE(ir_top(pane, 2)->isExpanded());
}

TEST_F(IrPaneTest, RetranslateRebuildsLabelsInTheNewLanguageKeepingTheView) {
    const auto snap = compiled_snapshot(DOC);
    show(snap);
    ir_top(pane, 2)->setExpanded(true);
    ir_set_current(pane, ir_top(pane, 2)->child(1), QItemSelectionModel::NoUpdate);
    const QString english = ir_top(pane, 0)->text(0);
    const kelvara_test::IrRowsWatch old_first(pane);

    // Without a language switch nothing is rebuilt.
    pane.retranslate();
    EXPECT_FALSE(old_first.told_anew(0));

    InterfaceLocale chinese("zh_CN");
    pane.retranslate();
    EXPECT_TRUE(old_first.told_anew(0));
    EXPECT_EQ(pane.built_locale(), "zh_CN");
    EXPECT_EQ(ir_top(pane, 0)->text(0).toStdString(), mapping::format(snap->ir_roots[0].payload));
    EXPECT_NE(ir_top(pane, 0)->text(0), english);
    EXPECT_EQ(pane.accessibleName(), i18n::qtr("pane.ir.accessible_name"));
    EXPECT_EQ(ir_header(pane), i18n::qtr("pane.ir.accessible_name"));
    EXPECT_NE(pane.accessibleDescription(),
              "Selecting a node highlights its source and braille positions.");
    EXPECT_TRUE(ir_top(pane, 2)->isExpanded());
    EXPECT_EQ(ir_current(pane), ir_top(pane, 2)->child(1));
}

TEST_F(IrPaneTest, ARowGivesItsLabelToTheEyeAndTheEarAndItsNode) {
    const auto snap = compiled_snapshot(DOC);
    show(snap);
    for (int i = 0; i < ROWS; ++i) {
        IrRow row = ir_top(pane, i);
        ASSERT_NE(row, nullptr);
        const QString label = QString::fromStdString(
            mapping::format(snap->ir_roots[static_cast<std::size_t>(i)].payload));
        EXPECT_EQ(row->text(0), label) << i;
        // A screen reader reads the row through its accessible text.
        EXPECT_EQ(row->spoken(), label) << i;
        EXPECT_EQ(identity_of(row),
                  mapping::payload_identity(snap->ir_roots[static_cast<std::size_t>(i)].payload));
        const QVariant data = row.index().data(IrPane::USER_ROLE);
        ASSERT_EQ(data.metaType(), QMetaType::fromType<IrTreeNode>());
    }
    // No row, no node.
    EXPECT_FALSE(IrPane::payload_of(QModelIndex()).has_value());
    EXPECT_FALSE(IrPane::payload_of(pane.model()->index(ROWS, 0)).has_value());
}

// ---- heading navigation -------------------------------------------------------------

TEST_F(IrPaneTest, HeadingStepsGoFromTheHoldingBlockWithoutWrapping) {
    show(compiled_snapshot(DOC));
    pane.setCurrentIndex(QModelIndex());
    ASSERT_EQ(ir_current(pane), nullptr);
    EXPECT_TRUE(pane.goto_heading(true));
    EXPECT_EQ(ir_current(pane), ir_top(pane, 0));

    pane.setCurrentIndex(QModelIndex());
    EXPECT_TRUE(pane.goto_heading(false));
    EXPECT_EQ(ir_current(pane), ir_top(pane, 5));
    EXPECT_FALSE(pane.goto_heading(true));
    EXPECT_EQ(ir_current(pane), ir_top(pane, 5));

    // From a word inside the second heading: back to the first, not to its own.
    auto second = ir_top(pane, 3);
    second->setExpanded(true);
    ASSERT_GT(second->childCount(), 0);
    ir_set_current(pane, second->child(0), QItemSelectionModel::NoUpdate);
    ir_top(pane, 1)->setSelected(true);
    ir_top(pane, 4)->setSelected(true);
    EXPECT_TRUE(pane.goto_heading(false));
    EXPECT_EQ(ir_current(pane), ir_top(pane, 0));
    EXPECT_FALSE(pane.goto_heading(false));
    EXPECT_EQ(ir_current(pane), ir_top(pane, 0));

    ir_set_current(pane, second->child(0), QItemSelectionModel::NoUpdate);
    EXPECT_TRUE(pane.goto_heading(true));
    EXPECT_EQ(ir_current(pane), ir_top(pane, 5));
    // The rows toggled for a merge are exactly as they were.
    const auto selected = ir_selected_rows(pane);
    ASSERT_EQ(selected.size(), 2);
    EXPECT_TRUE(ir_top(pane, 1)->isSelected());
    EXPECT_TRUE(ir_top(pane, 4)->isSelected());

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
        EXPECT_EQ(entries[i].row, ir_top(pane, rows[i]).index()) << i;
    }
    pane.select_heading(entries[1]);
    EXPECT_EQ(ir_current(pane), ir_top(pane, 3));

    // A rebuild deletes the listed rows: a pick made after it does nothing.
    show(compiled_snapshot(DOC));
    ir_set_current(pane, ir_top(pane, 1), QItemSelectionModel::NoUpdate);
    pane.select_heading(entries[2]);
    EXPECT_EQ(ir_current(pane), ir_top(pane, 1));

    // A token of another pane is refused too.
    IrPane other;
    other.set_tree(compiled_snapshot(DOC)->ir_roots);
    const auto foreign = other.heading_entries();
    ASSERT_FALSE(foreign.empty());
    auto token = foreign[0];
    token.generation = pane.heading_entries()[0].generation;
    pane.select_heading(token);
    EXPECT_EQ(ir_current(pane), ir_top(pane, 1));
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

const mapping::MusicXmlNode* music_of(IrRow item) {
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
        ASSERT_EQ(ir_top_count(pane), 3);
    }

    std::shared_ptr<ir::DocumentIR> doc;
    std::shared_ptr<std::vector<mapping::LeafBlock>> leaves;
};

TEST_F(MusicTest, TheMeasureOfTheNamedPartInTheFirstScoreIsFoundAndShown) {
    kelvara_test::AccessibilityCapture capture;
    ASSERT_TRUE(pane.locate_music_anchor("P2", "12"));
    auto hit = ir_current(pane);
    const auto* music = music_of(hit);
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->tag, "measure");
    EXPECT_EQ(music->part_id, "P2");
    EXPECT_EQ(music->measure_number, "12");
    // In the first score, under its second part.
    EXPECT_EQ(hit->parent()->parent(), ir_top(pane, 1));
    EXPECT_EQ(hit->parent(), ir_top(pane, 1)->child(1));
    EXPECT_TRUE(hit->parent()->isExpanded());
    EXPECT_TRUE(ir_top(pane, 1)->isExpanded());
    EXPECT_FALSE(hit->isExpanded());
    // The other part's measures were never built; nor the second score.
    EXPECT_EQ(ir_top(pane, 1)->child(0)->childCount(), 0);
    EXPECT_EQ(ir_top(pane, 2)->childCount(), 0);
    // Prose that cannot hold a score is not opened either.
    ASSERT_TRUE(ir_top(pane, 0)->shows_indicator());
    EXPECT_EQ(ir_top(pane, 0)->childCount(), 0);
    EXPECT_EQ(resets_of(capture, &pane), 1);
}

TEST_F(MusicTest, MeasureNumbersCompareAsStrings) {
    ir_set_current(pane, ir_top(pane, 0), QItemSelectionModel::NoUpdate);
    EXPECT_FALSE(pane.locate_music_anchor("P2", "3"));
    EXPECT_EQ(ir_current(pane), ir_top(pane, 0));
    EXPECT_TRUE(pane.locate_music_anchor("P2", "03"));
}

TEST_F(MusicTest, AMissingMeasureLeavesItsPartBuiltButCollapsed) {
    ir_set_current(pane, ir_top(pane, 0), QItemSelectionModel::NoUpdate);
    kelvara_test::AccessibilityCapture capture;
    EXPECT_FALSE(pane.locate_music_anchor("P1", "99"));
    EXPECT_EQ(ir_current(pane), ir_top(pane, 0));
    auto part = ir_top(pane, 1)->child(0);
    EXPECT_EQ(part->childCount(), 2);
    EXPECT_FALSE(part->isExpanded());
    EXPECT_FALSE(ir_top(pane, 1)->isExpanded());
    EXPECT_EQ(resets_of(capture, &pane), 0);
    EXPECT_FALSE(pane.locate_music_anchor("P9", "12"));
}

TEST_F(MusicTest, AMeasureUnderACollapsedPartIsFoundAndItsAncestorsOpened) {
    ASSERT_TRUE(pane.locate_music_anchor("P1", "11"));
    ir_top(pane, 1)->child(0)->setExpanded(false);
    ir_top(pane, 1)->setExpanded(false);
    ir_set_current(pane, ir_top(pane, 0), QItemSelectionModel::NoUpdate);
    ASSERT_TRUE(pane.locate_music_anchor("P1", "12"));
    EXPECT_EQ(ir_current(pane), ir_top(pane, 1)->child(0)->child(1));
    EXPECT_TRUE(ir_top(pane, 1)->isExpanded());
    EXPECT_TRUE(ir_top(pane, 1)->child(0)->isExpanded());
    EXPECT_EQ(ir_top(pane, 1)->child(0)->childCount(), 2);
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
    EXPECT_EQ(mapping::payload_identity(*sel->ir_payload), identity_of(ir_current(pane)));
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
        ASSERT_EQ(ir_top_count(pane), ROWS);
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
        ASSERT_EQ(ir_current(pane), ir_top(pane, row));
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
    EXPECT_TRUE(ir_selected_rows(pane).isEmpty());
    QTest::keyClick(&pane, Qt::Key_End);
    EXPECT_EQ(spy.count(), 4);

    QTest::keyClick(&pane, Qt::Key_Home);
    EXPECT_EQ(ir_current(pane), ir_top(pane, 0));
    EXPECT_EQ(spy.count(), 5);
}

TEST_F(BusTest, WithoutABusMovingPublishesNothing) {
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    QTest::keyClick(&pane, Qt::Key_Down);
    EXPECT_EQ(ir_current(pane), ir_top(pane, 1));
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(BusTest, PublishesRebuildOrNotButNeverPublishASelection) {
    pane.attach_bus(bus);
    ir_set_current(pane, ir_top(pane, 3), QItemSelectionModel::NoUpdate);
    ir_top(pane, 1)->setSelected(true);
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);
    const kelvara_test::IrRowsWatch shown(pane);

    translations.publish(republished(snap));
    EXPECT_FALSE(shown.told_anew(0));
    EXPECT_TRUE(ir_top(pane, 1)->isSelected());
    EXPECT_EQ(ir_current(pane), ir_top(pane, 3));

    translations.publish(compiled_snapshot(DOC));
    EXPECT_TRUE(shown.told_anew(0));
    EXPECT_EQ(ir_current(pane), ir_top(pane, 3));
    EXPECT_TRUE(ir_selected_rows(pane).isEmpty());

    translations.clear();
    EXPECT_EQ(ir_top_count(pane), 0);
    EXPECT_EQ(ir_current(pane), nullptr);
    EXPECT_TRUE(pane.roots().empty());
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(BusTest, ChildrenBuiltAfterAPublishUseThatSnapshotsLeaves) {
    const auto other = compiled_snapshot("开头。\n\n再来。\n\n- 甲\n- 乙\n- 丙\n");
    translations.publish(other);
    auto list = ir_top(pane, 2);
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
    ASSERT_EQ(ir_selected_rows(pane).size(), 2);
    QSignalSpy spy(&bus, &SelectionBus::selection_changed);

    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&pane, &esc);
    EXPECT_TRUE(esc.isAccepted());
    EXPECT_TRUE(ir_selected_rows(pane).isEmpty());
    EXPECT_EQ(ir_current(pane), ir_top(pane, 2));
    EXPECT_EQ(spy.count(), 0);

    // With a modifier the key is not the pane's.
    ir_top(pane, 0)->setSelected(true);
    QTest::keyClick(&pane, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(ir_selected_rows(pane).size(), 1);
}

TEST_F(BusTest, SpaceOnThreeRowsGivesThoseThreeNodes) {
    const std::vector<int> rows = {0, 2, 5};
    for (const int row : rows) {
        ir_set_current(pane, ir_top(pane, row), QItemSelectionModel::NoUpdate);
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
            ir_set_current(pane, ir_top(pane, row), QItemSelectionModel::NoUpdate);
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
    auto paragraph = ir_top(pane, 1);
    paragraph->setExpanded(true);
    ASSERT_GT(paragraph->childCount(), 0);
    ir_set_current(pane, paragraph->child(0), QItemSelectionModel::NoUpdate);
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
    ir_set_current(pane, ir_top(pane, 2), QItemSelectionModel::NoUpdate);
    QTest::keyClick(&pane, Qt::Key_Return);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(mapping::payload_identity(spy.at(0).at(0).value<IrTreeNode>().payload),
              mapping::payload_identity(snap->ir_roots[2].payload));

    auto list = ir_top(pane, 2);
    const QPoint centre = (pane).visualRect((list).index()).center();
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
    ir_set_current(pane, ir_top(pane, 2), QItemSelectionModel::NoUpdate);
    QContextMenuEvent from_keyboard(QContextMenuEvent::Keyboard, QPoint(1, 1), QPoint(1, 1));
    QApplication::sendEvent(pane.viewport(), &from_keyboard);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(mapping::payload_identity(spy.at(0).at(0).value<IrTreeNode>().payload),
              mapping::payload_identity(snap->ir_roots[2].payload));
    EXPECT_EQ(spy.at(0).at(1).value<QPoint>(),
              pane.viewport()->mapToGlobal((pane).visualRect((ir_top(pane, 2)).index()).center()));
    EXPECT_TRUE(from_keyboard.isAccepted());

    // A right-click on a row makes it current and opens there.
    const QPoint on_row = (pane).visualRect((ir_top(pane, 4)).index()).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, on_row, pane.viewport()->mapToGlobal(on_row));
    QApplication::sendEvent(pane.viewport(), &click);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(ir_current(pane), ir_top(pane, 4));
    EXPECT_EQ(spy.at(1).at(1).value<QPoint>(), pane.viewport()->mapToGlobal(on_row));

    // Below the last row, or from the keyboard without a current row: nothing.
    const QPoint below =
        (pane).visualRect((ir_top(pane, ROWS - 1)).index()).bottomLeft() + QPoint(5, 60);
    QContextMenuEvent empty_space(QContextMenuEvent::Mouse, below,
                                  pane.viewport()->mapToGlobal(below));
    QApplication::sendEvent(pane.viewport(), &empty_space);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(ir_current(pane), ir_top(pane, 4));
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
    ir_set_current(pane, ir_top(pane, 1), QItemSelectionModel::NoUpdate);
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
    ASSERT_EQ(ir_top_count(pane), 2);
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
    EXPECT_EQ(ir_current(*pane), ir_top(*pane, 0));
}

// ---- registration -------------------------------------------------------------------

TEST(IrPaneRegistration, TheEntryIsTheTopBraillePaneAtTen) {
    using namespace kelvara_ide::ui::panes;
    const auto saved = pane_registry().snapshot();
    pane_registry().clear();
    builtin::register_ir_pane();
    builtin::register_ir_pane();
    const auto entry = pane_registry().get("ir");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->title_key, "pane.ir.label");
    EXPECT_EQ(entry->region, "top");
    EXPECT_EQ(entry->order, 10);
    EXPECT_EQ(entry->kinds, std::vector<std::string>{"braille"});
    EXPECT_EQ(pane_registry().entries().size(), 1u);
    const auto made = entry->factory();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<builtin::IrPane*>(made.get()), nullptr);
    EXPECT_EQ(made->parent(), nullptr);
    EXPECT_NE(made.get(), entry->factory().get());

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
    ASSERT_EQ(ir_top_count(pane), N);
    ir_top(pane, 5)->setExpanded(true);
    ASSERT_GT(ir_top(pane, 5)->childCount(), 0);
    ir_set_current(pane, ir_top(pane, 2500), QItemSelectionModel::NoUpdate);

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
        QSignalSpy current_spy(pane.selectionModel(), &QItemSelectionModel::currentChanged);
        const kelvara_test::IrRowsWatch watch(pane);
        pane.set_tree(roots);
        ASSERT_EQ(ir_top_count(pane), N);
        for (int i = 0; i < N; ++i) {
            EXPECT_EQ(identity_of(ir_top(pane, i)),
                      mapping::payload_identity(roots[static_cast<std::size_t>(i)].payload));
        }
        // The view hears of the changed blocks' rows and of no other.
        EXPECT_EQ(watch.resets(), 0);
        EXPECT_EQ(watch.shifts(), 0);
        EXPECT_EQ(watch.told_rows(), std::set<int>(c.changed.begin(), c.changed.end()));
        // Current and expanded rows are carried, by leaf, as a rebuild does.
        EXPECT_EQ(ir_current(pane), ir_top(pane, 2500));
        EXPECT_TRUE(ir_top(pane, 5)->isExpanded());
        EXPECT_GT(ir_top(pane, 5)->childCount(), 0);
        EXPECT_EQ(current_spy.count(), 0);
        EXPECT_EQ(resets_of(capture, &pane), 0);
        // Back to the first rows for the next case.
        pane.set_tree(before.roots);
    }

    // A block more (its rows alone shift): one stretch of rows is inserted,
    // and the rows after it keep their state.
    {
        std::vector<IrTreeNode> grown = before.roots;
        grown.insert(grown.begin() + 700, other.roots[700]);
        const kelvara_test::IrRowsWatch watch(pane);
        pane.set_tree(grown);
        ASSERT_EQ(ir_top_count(pane), N + 1);
        EXPECT_EQ(watch.resets(), 0);
        EXPECT_EQ(watch.shifts(), 1);
        EXPECT_EQ(watch.told_rows(), std::set<int>{700});
        EXPECT_EQ(ir_current(pane), ir_top(pane, 2501));
        EXPECT_TRUE(ir_top(pane, 5)->isExpanded());
        for (const int i : {699, 700, 701, N}) {
            EXPECT_EQ(identity_of(ir_top(pane, i)),
                      mapping::payload_identity(grown[static_cast<std::size_t>(i)].payload))
                << i;
        }
        // And away again.
        const kelvara_test::IrRowsWatch back(pane);
        pane.set_tree(before.roots);
        ASSERT_EQ(ir_top_count(pane), N);
        EXPECT_EQ(back.resets(), 0);
        EXPECT_EQ(back.told_rows(), std::set<int>{700});
        EXPECT_EQ(ir_current(pane), ir_top(pane, 2500));
    }

    // Rows shifted past the edit (a block more) are more than a few: the
    // tree is rebuilt, once.
    kelvara_test::AccessibilityCapture capture;
    std::vector<IrTreeNode> shifted = before.roots;
    shifted.insert(shifted.begin() + 10, other.roots[10]);
    for (std::size_t i = 11; i < shifted.size(); ++i) ++shifted[i].leaf_index;
    pane.set_tree(shifted);
    EXPECT_EQ(ir_top_count(pane), N + 1);
    EXPECT_EQ(resets_of(capture, &pane), 1);
}

}  // namespace

namespace {

TEST_F(IrPaneTest, AVeryLongTreeIsShownAtOnceCarryingTheCurrentAndExpandedRows) {
    constexpr int N = 40000;
    const LongTree before = long_tree(N, 0);
    pane.set_leaves(IrPane::LeavesPtr(before.snap, &before.snap->leaves));
    pane.set_tree(before.roots);
    ASSERT_EQ(ir_top_count(pane), N);
    EXPECT_EQ(ir_current(pane), ir_top(pane, 0));
    for (const int i : {0, 9000, N - 1}) {
        EXPECT_EQ(identity_of(ir_top(pane, i)),
                  mapping::payload_identity(before.roots[static_cast<std::size_t>(i)].payload));
    }

    // A row far down is current and one is open; a shifted tree is rebuilt
    // and both come back, without a word on the selection bus.
    ir_set_current(pane, ir_top(pane, 30000), QItemSelectionModel::NoUpdate);
    ir_top(pane, 5)->setExpanded(true);
    const auto current_leaf = node_of(ir_top(pane, 30000))->leaf_index;
    std::vector<IrTreeNode> shifted = before.roots;
    shifted.insert(shifted.begin() + 10, before.roots[3]);
    for (std::size_t i = 11; i < shifted.size(); ++i) ++shifted[i].leaf_index;
    QSignalSpy current_spy(pane.selectionModel(), &QItemSelectionModel::currentChanged);
    pane.set_tree(shifted);
    ASSERT_EQ(ir_top_count(pane), N + 1);
    EXPECT_TRUE(ir_top(pane, 5)->isExpanded());
    // The same rows again change nothing.
    const kelvara_test::IrRowsWatch watch(pane);
    pane.set_tree(shifted);
    EXPECT_FALSE(watch.told_anew(0));
    ASSERT_NE(ir_current(pane), nullptr);
    // Carried by leaf index, as every rebuild carries it.
    EXPECT_EQ(node_of(ir_current(pane))->leaf_index, current_leaf);
    EXPECT_EQ(current_spy.count(), 0);

    // Heading navigation sees every row.
    pane.set_tree(before.roots);
    static_cast<void>(pane.heading_entries());
    EXPECT_EQ(ir_top_count(pane), N);
}

TEST_F(IrPaneTest, ALongTreeMakesRecordsOnlyForTheRowsOpened) {
    using kelvara_ide::ui::panes::builtin::IrTreeModel;
    constexpr int N = 40000;
    const LongTree tree = long_tree(N, 0);
    const std::size_t at_start = IrTreeModel::live_row_records();
    pane.set_leaves(IrPane::LeavesPtr(tree.snap, &tree.snap->leaves));
    pane.set_tree(tree.roots);
    // Shown and painted, scrolled to the end and back: still no record.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.viewport()->repaint();
    pane.scrollToBottom();
    QCoreApplication::processEvents();
    pane.scrollToTop();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ir_top(pane, N - 1)->text(0).isEmpty());
    EXPECT_EQ(IrTreeModel::live_row_records(), at_start);
    // Opening one row makes it and its children, no more.
    ir_top(pane, 3)->setExpanded(true);
    const int children = ir_top(pane, 3)->childCount();
    ASSERT_GT(children, 0);
    EXPECT_EQ(IrTreeModel::live_row_records(), at_start + 1 + static_cast<std::size_t>(children));
}

// Opened rows before, between and after a stretch of rows that grows or
// shrinks keep their records: each stays expanded with the same children, at
// the row it moved to, and its children name it as their parent.
TEST_F(IrPaneTest, OpenedRowsMoveWithTheRowsAroundAStretchThatGrowsOrShrinks) {
    using kelvara_ide::ui::panes::builtin::IrTreeModel;
    constexpr int N = 3000;
    const LongTree before = long_tree(N, 0);
    const LongTree other = long_tree(N, 1);
    pane.set_leaves(IrPane::LeavesPtr(before.snap, &before.snap->leaves));
    pane.set_tree(before.roots);
    const std::vector<int> opened = {1, 9, 600, 2999};
    std::vector<std::vector<QString>> children;
    for (const int at : opened) {
        ir_top(pane, at)->setExpanded(true);
        std::vector<QString> texts;
        for (int i = 0; i < ir_top(pane, at)->childCount(); ++i) {
            texts.push_back(ir_top(pane, at)->child(i)->text());
        }
        ASSERT_FALSE(texts.empty()) << at;
        children.push_back(std::move(texts));
    }
    const std::size_t records = IrTreeModel::live_row_records();
    struct Case {
        const char* name;
        // Rows taken out at `at` and rows of the other tree put in there.
        int at;
        int removed;
        int added;
    };
    for (const Case& c : {Case{"a block more between opened rows", 300, 0, 1},
                          Case{"three blocks fewer", 300, 3, 0},
                          Case{"two blocks for one before every opened row", 0, 1, 2},
                          Case{"a block fewer just after an opened row", 10, 1, 0}}) {
        SCOPED_TRACE(c.name);
        std::vector<IrTreeNode> roots = before.roots;
        roots.erase(roots.begin() + c.at, roots.begin() + c.at + c.removed);
        roots.insert(roots.begin() + c.at, other.roots.begin() + c.at,
                     other.roots.begin() + c.at + c.added);
        const kelvara_test::IrRowsWatch watch(pane);
        pane.set_tree(roots);
        ASSERT_EQ(ir_top_count(pane), N - c.removed + c.added);
        EXPECT_EQ(watch.resets(), 0);
        EXPECT_EQ(watch.shifts(), (c.removed > 0) + (c.added > 0));
        for (std::size_t k = 0; k < opened.size(); ++k) {
            const int was = opened[k];
            const int now = was < c.at ? was : was - c.removed + c.added;
            const IrRow row = ir_top(pane, now);
            EXPECT_EQ(identity_of(row),
                      mapping::payload_identity(roots[static_cast<std::size_t>(now)].payload))
                << was;
            EXPECT_TRUE(row->isExpanded()) << was;
            ASSERT_EQ(row->childCount(), static_cast<int>(children[k].size())) << was;
            for (int i = 0; i < row->childCount(); ++i) {
                EXPECT_EQ(row->child(i)->text(), children[k][static_cast<std::size_t>(i)]) << was;
                EXPECT_EQ(row->child(i)->parent(), row) << was;
            }
        }
        EXPECT_EQ(IrTreeModel::live_row_records(), records);
        // Back to the first rows: every opened row where it was.
        pane.set_tree(before.roots);
        ASSERT_EQ(ir_top_count(pane), N);
        for (const int at : opened) {
            EXPECT_TRUE(ir_top(pane, at)->isExpanded()) << at;
            EXPECT_EQ(ir_top(pane, at)->child(0)->parent(), ir_top(pane, at)) << at;
        }
        EXPECT_EQ(IrTreeModel::live_row_records(), records);
    }
}

TEST_F(IrPaneTest, ARepublishKeepsTheSelectionAndTheCurrentRowSilently) {
    constexpr int N = 3000;
    const LongTree before = long_tree(N, 0);
    const LongTree other = long_tree(N, 1);
    pane.set_leaves(IrPane::LeavesPtr(before.snap, &before.snap->leaves));
    pane.set_tree(before.roots);
    ir_top(pane, 3)->setSelected(true);
    ir_top(pane, 2000)->setSelected(true);
    ir_set_current(pane, ir_top(pane, 1500), QItemSelectionModel::NoUpdate);
    std::vector<IrTreeNode> edited = before.roots;
    edited[700].payload = other.roots[700].payload;
    kelvara_test::AccessibilityCapture capture;
    QSignalSpy current_spy(pane.selectionModel(), &QItemSelectionModel::currentChanged);
    QSignalSpy selection_spy(pane.selectionModel(), &QItemSelectionModel::selectionChanged);
    pane.set_tree(edited);
    const auto selected = ir_selected_rows(pane);
    ASSERT_EQ(selected.size(), 2);
    EXPECT_TRUE(ir_top(pane, 3)->isSelected());
    EXPECT_TRUE(ir_top(pane, 2000)->isSelected());
    EXPECT_EQ(ir_current(pane), ir_top(pane, 1500));
    EXPECT_EQ(current_spy.count(), 0);
    EXPECT_EQ(selection_spy.count(), 0);
    EXPECT_EQ(resets_of(capture, &pane), 0);
}

TEST(IrPaneClose, ClosingALongTreeFreesItsFewRecordsInOneGo) {
    using kelvara_ide::ui::panes::builtin::IrTreeModel;
    InterfaceLocale locale{"en_US"};
    constexpr int N = 40000;
    const LongTree tree = long_tree(N, 0);
    const std::size_t at_start = IrTreeModel::live_row_records();
    auto pane = std::make_unique<IrPane>();
    pane->resize(400, 600);
    pane->show();
    pane->set_leaves(IrPane::LeavesPtr(tree.snap, &tree.snap->leaves));
    pane->set_tree(tree.roots);
    QCoreApplication::processEvents();
    ir_top(*pane, 1)->setExpanded(true);
    ir_top(*pane, N - 2)->setExpanded(true);
    // What there is to free does not grow with the document: the opened
    // rows and their children.
    const std::size_t records = IrTreeModel::live_row_records() - at_start;
    EXPECT_EQ(records, static_cast<std::size_t>(2 + ir_top(*pane, 1)->childCount() +
                                                ir_top(*pane, N - 2)->childCount()));
    EXPECT_LT(records, 100u);
    QPointer<QAbstractItemModel> model(pane->model());
    pane.reset();
    EXPECT_TRUE(model.isNull());
    EXPECT_EQ(IrTreeModel::live_row_records(), at_start);
}

// ---- what a screen reader hears of a word row ------------------------------------------

// The description the pane's accessibility gives the row whose name is
// `name`, looked up among the accessible children of the tree.
std::optional<QString> accessible_description_of(IrPane& pane, const QString& name) {
    // The rows an expansion added are laid out on the next turn of the loop.
    pane.doItemsLayout();
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&pane);
    if (tree == nullptr) return std::nullopt;
    for (int i = 0; i < tree->childCount(); ++i) {
        QAccessibleInterface* cell = tree->child(i);
        if (cell != nullptr && cell->text(QAccessible::Name) == name) {
            return cell->text(QAccessible::Description);
        }
    }
    return std::nullopt;
}

// The cells a selection of the row lights up in the braille pane, in order.
std::string highlighted_cells(const SnapshotPtr& snap, const IrTreeNode& node) {
    auto sel = std::make_shared<kelvara_ide::ui::controllers::Selection>();
    sel->ir_payload = node.payload;
    sel->leaf_index = node.leaf_index;
    const auto done =
        kelvara_ide::ui::controllers::enrich_selection(sel, snap->leaves, *snap->layout);
    std::string cells;
    if (done->cell_positions) {
        for (const auto at : *done->cell_positions) {
            const auto p = static_cast<std::size_t>(at);
            cells += snap->layout->display_text.substr(p, p + 1);
        }
    }
    return cells;
}

TEST_F(IrPaneTest, AWordRowDescribesItsBrailleToAScreenReader) {
    const auto cases = kelvara_test::read_line_cases(
        kelvara_test::data_dir() / "kelvara_ide" / "ui" / "panes" / "ir_word_braille.txt",
        {.min_fields = 3, .max_fields = 3});
    ASSERT_FALSE(cases.empty());
    TranslationBus bus;
    pane.attach_translation_bus(bus);
    for (const auto& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.text);
        const std::string& text = c.fields[0];
        const std::string& word = c.fields[1];
        const std::string& braille = c.fields[2];
        const auto snap = compiled_snapshot(text);
        bus.publish(snap);
        ASSERT_EQ(ir_top_count(pane), 1);
        const auto paragraph = ir_top(pane, 0);
        paragraph->setExpanded(true);
        ASSERT_GT(paragraph->childCount(), 0);
        // The paragraph itself is read by its label alone.
        EXPECT_TRUE(paragraph->index().data(Qt::AccessibleDescriptionRole).toString().isEmpty());

        bool found = false;
        for (int i = 0; i < paragraph->childCount(); ++i) {
            const auto row = paragraph->child(i);
            const auto node = node_of(row);
            ASSERT_TRUE(node.has_value());
            const QString description = row->index().data(Qt::AccessibleDescriptionRole).toString();
            // Every inline row says exactly the cells its selection lights up.
            const std::string lit = highlighted_cells(snap, *node);
            if (lit.empty()) {
                EXPECT_TRUE(description.isEmpty()) << description.toStdString();
            } else {
                EXPECT_EQ(description, i18n::qtr("pane.ir.row_braille", {{"cells", lit}}));
            }
            const auto* inline_node = mapping::payload_inline(node->payload);
            if (inline_node == nullptr || inline_node->surface != word) continue;
            found = true;
            EXPECT_EQ(lit, braille);
            EXPECT_EQ(description.toStdString(), "Braille: " + braille);
            // And the screen reader is handed the same text.
            EXPECT_EQ(accessible_description_of(pane, row->text()), description);
        }
        EXPECT_TRUE(found) << "no row for " << word;
    }
}

TEST_F(IrPaneTest, WordRowsDescribeNothingWithoutALayout) {
    const auto snap = compiled_snapshot("我看书。");
    show(snap);  // leaves and rows, but no braille layout
    const auto paragraph = ir_top(pane, 0);
    paragraph->setExpanded(true);
    ASSERT_GT(paragraph->childCount(), 0);
    for (int i = 0; i < paragraph->childCount(); ++i) {
        EXPECT_TRUE(
            paragraph->child(i)->index().data(Qt::AccessibleDescriptionRole).toString().isEmpty());
    }
}

// ---- a score's row ---------------------------------------------------------------------

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(IrPaneScore, AScoreWithoutATitleIsNamedByItsFile) {
    namespace fs = std::filesystem;
    const InterfaceLocale locale{"en_US"};
    kelvara_ide::input::discover_builtin_input_adapters();
    const fs::path fixture =
        kelvara_test::data_dir() / "kelvara_ide" / "ui" / "panes" / "untitled_score.musicxml";
    const std::string untitled = file_text(fixture);
    ASSERT_EQ(untitled.find("<work"), std::string::npos) << "the fixture must give no title";
    ASSERT_EQ(untitled.find("<movement-title"), std::string::npos);
    ASSERT_NE(untitled.find("<identification>"), std::string::npos) << "but it has metadata";
    std::string titled = untitled;
    titled.insert(titled.find("<identification>"),
                  "<work><work-title>Moonlight Song</work-title></work>\n  ");
    kelvara_test::ScratchDir dir("kelvara_ir_score");
    struct Case {
        const char* name;
        fs::path path;
        std::string text;  // written to `path` unless empty
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"the fixture", fixture, "", "untitled_score"},
        {"another file name", dir.path() / "第二首 minuet.musicxml", untitled, "第二首 minuet"},
        {"a title of its own wins", dir.path() / "titled.musicxml", titled, "Moonlight Song"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.text.empty()) std::ofstream(c.path, std::ios::binary) << c.text;
        const auto pipeline = std::make_shared<kelvara::pipeline::Pipeline>(
            kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
        TranslationBus translation_bus;
        SelectionBus selection_bus;
        kelvara_ide::ui::workers::CompileWorker worker{pipeline};
        kelvara_ide::ui::controllers::ProjectController ctl{pipeline, translation_bus,
                                                            selection_bus, &worker, 40};
        IrPane pane;
        pane.attach_translation_bus(translation_bus);
        ctl.open_file(c.path);
        ASSERT_NE(ctl.last_snapshot(), nullptr);
        EXPECT_EQ(ctl.last_snapshot()->source_name, c.path.stem().string());
        ASSERT_EQ(kelvara_test::ir_top_count(pane), 1);
        const auto score = kelvara_test::ir_top(pane, 0);
        const std::string label = score->text().toStdString();
        EXPECT_TRUE(label.ends_with("\u300c" + c.shown + "\u300d")) << label;
        EXPECT_EQ(label.find('<'), std::string::npos) << label;
        EXPECT_EQ(score->spoken(), score->text());
        // Its parts go by their own names, never the file's.
        score->setExpanded(true);
        ASSERT_GT(score->childCount(), 0);
        EXPECT_TRUE(score->child(0)->text().endsWith(" Flute"))
            << score->child(0)->text().toStdString();
    }
}

}  // namespace
