#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/dialogs/override_history.hpp"
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "support/accessibility_capture.hpp"
#include "support/compiled_snapshot.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace compile = kelvara_ide::ui::compile;
namespace controllers = kelvara_ide::ui::controllers;
namespace domain = kelvara_ide::domain;
namespace kcore = kelvara::core;
namespace builtin = kelvara_ide::ui::panes::builtin;
namespace panes = kelvara_ide::ui::panes;
using builtin::OverridesPane;
using domain::AnchorState;
using domain::Override;
using domain::OverrideStatus;

domain::DateTime at(int hour, int minute = 0, int second = 0, int micro = 0) {
    return domain::DateTime{.year = 2025,
                            .month = 3,
                            .day = 14,
                            .hour = hour,
                            .minute = minute,
                            .second = second,
                            .microsecond = micro,
                            .offset_minutes = 0};
}

Override make(std::string id, std::string kind, kcore::Json payload, std::string surface = "行",
              AnchorState anchor = AnchorState::active,
              std::optional<domain::DateTime> modified = std::nullopt,
              OverrideStatus status = OverrideStatus::active) {
    Override ov;
    ov.override_id = std::move(id);
    ov.kind = std::move(kind);
    ov.payload = std::move(payload);
    ov.surface = std::move(surface);
    ov.anchor_state = anchor;
    ov.modified_at = modified;
    ov.status = status;
    return ov;
}

std::vector<std::string> ids_shown(const OverridesPane& pane) {
    std::vector<std::string> ids;
    for (int i = 0; i < pane.topLevelItemCount(); ++i) {
        ids.push_back(
            pane.topLevelItem(i)->data(0, OverridesPane::USER_ROLE).toString().toStdString());
    }
    return ids;
}

std::vector<std::string> row_cells(const QTreeWidgetItem* row) {
    std::vector<std::string> cells;
    for (int column = 0; column < 4; ++column) cells.push_back(row->text(column).toStdString());
    return cells;
}

// What a screen reader reads of each cell: its column and its text, once.
std::vector<std::string> spoken_cells(const QTreeWidgetItem* row) {
    std::vector<std::string> cells;
    for (int column = 0; column < row->columnCount(); ++column) {
        cells.push_back(row->data(column, Qt::AccessibleTextRole).toString().toStdString());
    }
    return cells;
}

std::vector<std::string> menu_texts(const QMenu* menu) {
    std::vector<std::string> texts;
    for (const QAction* action : menu->actions()) {
        texts.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    }
    return texts;
}

int resets_of(const kelvara_test::AccessibilityCapture& capture, const QObject* object) {
    int count = 0;
    for (const auto& event : capture.events()) {
        if (event.type == QAccessible::TableModelChanged && event.object == object &&
            event.model_change == QAccessibleTableModelChangeEvent::ModelReset) {
            ++count;
        }
    }
    return count;
}

class OverridesPaneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pane.resize(600, 300);
        pane.show();
    }
    void TearDown() override { kelvara_test::flush_deferred_deletes(); }

    // The first row's Change cell shows and says `change`, and says
    // `change_zh` in the Chinese interface.
    void expect_change_said(const std::string& change, const std::string& change_zh) {
        EXPECT_EQ(pane.topLevelItem(0)->text(2).toStdString(), change);
        EXPECT_EQ(spoken_cells(pane.topLevelItem(0))[2], "Change " + change);
        {
            kelvara_test::ScopedLocale chinese("zh_CN");
            pane.retranslate();
            EXPECT_EQ(spoken_cells(pane.topLevelItem(0))[2], "改写内容 " + change_zh);
        }
        pane.retranslate();
    }

    kelvara_test::ScopedLocale locale{"en_US"};
    kelvara_test::ScopedThemes themes;
    OverridesPane pane;
};

TEST_F(OverridesPaneTest, ANewPaneIsAFlatNamedTable) {
    EXPECT_EQ(pane.objectName(), "OverridesPane");
    ASSERT_EQ(pane.columnCount(), 4);
    const std::vector<std::string> headers = {"Kind", "Surface", "Change", "Anchor"};
    // The last column stretches to the pane's edge.
    const std::vector<int> widths = {80, 120, 200};
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(pane.headerItem()->text(column).toStdString(), headers[column]);
        if (column < 3) {
            EXPECT_EQ(pane.columnWidth(column), widths[column]);
        }
    }
    EXPECT_FALSE(pane.rootIsDecorated());
    EXPECT_TRUE(pane.alternatingRowColors());
    EXPECT_FALSE(pane.isSortingEnabled());
    EXPECT_EQ(pane.focusPolicy(), Qt::ClickFocus);
    // Empty, the tree says so rather than the bare "tree".
    EXPECT_EQ(pane.accessibleName(), "Overrides, none");
    EXPECT_EQ(pane.accessibleDescription(), "Recorded pinyin overrides and ignored warnings.");
    EXPECT_EQ(pane.topLevelItemCount(), 0);
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(pane), std::vector<std::string>{});
}

// Between two other tab stops of one window: Tab and Shift+Tab stay.
TEST_F(OverridesPaneTest, TabAndShiftTabNeverLeaveThePane) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* island = new OverridesPane(&window);
    layout->addWidget(new QLineEdit(&window));
    layout->addWidget(island);
    layout->addWidget(new QLineEdit(&window));
    island->set_overrides({make("ov_1", "pinyin", {{"pinyin", "hang2"}}),
                           make("ov_2", "pinyin", {{"pinyin", "xing2"}})});
    window.show();
    QApplication::setActiveWindow(&window);
    island->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), island);
    QTest::keyClick(island, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), island);
    QTest::keyClick(island, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), island);
}

// ---- rows --------------------------------------------------------------------------------

TEST_F(OverridesPaneTest, OnlyActiveOverridesShowInAnchorThenNewestFirstOrder) {
    const std::vector<Override> records = {
        make("lost_new", "pinyin", {}, "a", AnchorState::lost, at(12)),
        make("active_undated", "pinyin", {}, "b", AnchorState::active),
        make("stale", "pinyin", {}, "c", AnchorState::stale, at(9)),
        make("active_old", "pinyin", {}, "d", AnchorState::active, at(8)),
        make("revoked", "pinyin", {}, "e", AnchorState::active, at(13), OverrideStatus::revoked),
        make("superseded", "pinyin", {}, "f", AnchorState::active, at(13),
             OverrideStatus::superseded),
        make("draft", "pinyin", {}, "g", AnchorState::active, at(13), OverrideStatus::draft),
        make("active_new", "pinyin", {}, "h", AnchorState::active, at(10, 0, 0, 500)),
        make("active_tie_1", "pinyin", {}, "i", AnchorState::active, at(9)),
        make("active_tie_2", "pinyin", {}, "j", AnchorState::active, at(9)),
    };
    pane.set_overrides(records);
    EXPECT_EQ(ids_shown(pane),
              (std::vector<std::string>{"active_new", "active_tie_1", "active_tie_2", "active_old",
                                        "active_undated", "stale", "lost_new"}));
    // The whole list stays for lookups by id, hidden statuses included.
    EXPECT_EQ(pane.overrides().size(), records.size());
    // Row 0 is current after the first build.
    EXPECT_EQ(pane.indexOfTopLevelItem(pane.currentItem()), 0);
}

// A correction made while the proofreader is elsewhere is the row they
// arrive on: kept on the older row, they landed below it (the newest come
// first) and Down said nothing, as if it had not been made. While the pane
// has the focus the row they stand on stays.
TEST_F(OverridesPaneTest, ACorrectionMadeElsewhereIsTheRowArrivedOn) {
    const Override older = make("ov_old", "pinyin", {{"pinyin", "nin2 di4"}}, "您的",
                                AnchorState::active, at(9, 0, 0, 0));
    const Override newer = make("ov_new", "delete_space", {{"left", "您的"}, {"right", "计算机"}},
                                "", AnchorState::active, at(10, 0, 0, 0));
    const Override newest = make("ov_newest", "pinyin", {{"pinyin", "ke3 yi3"}}, "可以",
                                 AnchorState::active, at(11, 0, 0, 0));
    pane.set_overrides({older});
    ASSERT_EQ(pane.current_override_id(), "ov_old");
    pane.set_overrides({older, newer});
    EXPECT_EQ(ids_shown(pane), (std::vector<std::string>{"ov_new", "ov_old"}));
    EXPECT_EQ(pane.current_override_id(), "ov_new");
    // Nothing new: the row stays where the proofreader left it.
    pane.setCurrentItem(pane.topLevelItem(1));
    pane.set_overrides({newer, older});
    pane.set_overrides({older, newer,
                        make("ov_gone", "pinyin", {{"pinyin", "x"}}, "行", AnchorState::active,
                             at(8, 0, 0, 0), OverrideStatus::revoked)});
    EXPECT_EQ(pane.current_override_id(), "ov_old");
    // In the pane, a row added meanwhile does not move the proofreader.
    pane.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.hasFocus(); }, 5000));
    pane.set_overrides({older, newer, newest});
    EXPECT_EQ(pane.current_override_id(), "ov_old");
}

TEST_F(OverridesPaneTest, ASplitShowsThePartsItCutsTheWordInto) {
    const struct {
        const char* surface;
        kcore::Json payload;
        std::string change;
    } cases[] = {
        {"完成了", {{"split_offsets", {2}}}, "完成 / 了"},
        {"不行了吧", {{"split_offsets", {3, 1}}}, "不 / 行了 / 吧"},
        // Characters outside the Basic Multilingual Plane count as one.
        {"𠮷野家", {{"split_offsets", {1}}}, "𠮷 / 野家"},
        // Nothing usable to cut at: the payload's keys, as for other kinds.
        {"不行", {{"split_offsets", {0, 2}}}, "split_offsets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        pane.set_overrides({make("ov_s", "split", c.payload, c.surface, AnchorState::active)});
        ASSERT_EQ(pane.topLevelItemCount(), 1);
        EXPECT_EQ(pane.topLevelItem(0)->text(2).toStdString(), c.change);
        EXPECT_EQ(spoken_cells(pane.topLevelItem(0))[2], "Change " + c.change);
    }
}

// A deleted blank has no surface of its own: its row names the words it
// joins, as its undo does, where the surface cell was read out empty.
TEST_F(OverridesPaneTest, ADeletedBlankNamesTheWordsItJoins) {
    // The Change cell says what the deletion does to the words, never the
    // stored field names ("left, right").
    const struct {
        kcore::Json payload;
        const char* surface;
        std::string shown;
        std::string change;
        std::string change_zh;
    } cases[] = {
        {{{"left", "开发"}, {"right", "人员"}},
         "",
         "开发 人员",
         "written together: 开发人员",
         "连写：开发人员"},
        {{{"left", "apple"}, {"right", 3}}, "", "apple ", "written together: apple", "连写：apple"},
        // A surface stored with it is its word.
        {{{"left", "开发"}, {"right", "人员"}},
         "开发人员",
         "开发人员",
         "written together: 开发人员",
         "连写：开发人员"},
        // Nothing to name it by: the cells stay empty.
        {kcore::Json::object(), "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        pane.set_overrides({make("ov_d", "delete_space", c.payload, c.surface)});
        ASSERT_EQ(pane.topLevelItemCount(), 1);
        EXPECT_EQ(pane.topLevelItem(0)->text(1).toStdString(), c.shown);
        EXPECT_EQ(spoken_cells(pane.topLevelItem(0))[1], "Surface " + c.shown);
        expect_change_said(c.change, c.change_zh);
    }
}

// Every kind's Change cell says the change in words, in either interface,
// where it read out the stored field names ("position", "count,
// merged_surface", "new_source, new_surface", "anchor, changes").
TEST_F(OverridesPaneTest, EachKindSaysItsChangeInWords) {
    const kcore::Json anchor = {{"part", 0}, {"measure", 2}, {"index", 1}};
    const struct {
        const char* kind;
        kcore::Json payload;
        std::string change;
        std::string change_zh;
    } cases[] = {
        {"insert_space", {{"position", "before"}}, "a blank before it", "前面加空格"},
        {"insert_space", {{"position", "after"}}, "a blank after it", "后面加空格"},
        {"merge",
         {{"count", 3}, {"merged_surface", "开发人员"}},
         "one word: 开发人员",
         "合为一词：开发人员"},
        {"merge",
         {{"count", 3}, {"merged_surface", "开发人员"}, {"merged_pinyin", "kai1 fa1 ren2 yuan2"}},
         "one word: 开发人员, read kai1 fa1 ren2 yuan2",
         "合为一词：开发人员，读 kai1 fa1 ren2 yuan2"},
        {"math_source",
         {{"new_source", "latex"}, {"new_surface", "\\frac{a}{b}"}},
         "formula now: \\frac{a}{b}",
         "公式改为：\\frac{a}{b}"},
        {"music_annotate",
         {{"anchor", anchor}, {"text", "用 4 指"}},
         "annotation: 用 4 指",
         "注解：用 4 指"},
        // The note editor's names and values, in its field order whatever
        // the stored order; an emptied field is "none".
        {"music_element",
         {{"anchor", anchor}, {"changes", {{"type", "eighth"}, {"step", "D"}}}},
         "Pitch D, Duration eighth",
         "音名：D，时值：八分"},
        {"music_element",
         {{"anchor", anchor}, {"changes", {{"accidental", ""}, {"dots", "1"}}}},
         "Accidental None, Dots 1",
         "升降号：无，附点：1"},
        // Nothing usable: the payload's key names, as for a kind of a plugin.
        {"insert_space", {{"position", 4}}, "position", "position"},
        {"merge", {{"count", 3}}, "count", "count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        pane.set_overrides({make("ov_k", c.kind, c.payload, "目录")});
        ASSERT_EQ(pane.topLevelItemCount(), 1);
        expect_change_said(c.change, c.change_zh);
    }
}

TEST_F(OverridesPaneTest, CellsTintsAccessibleTextAndTooltipOfARow) {
    auto annotated = make("ov_m", "music_annotate", {{"text", "cresc."}, {"element", 3}}, "♩",
                          AnchorState::lost, at(9, 26, 53, 120));
    annotated.note = "check bar 4";
    pane.set_overrides({
        make("ov_p", "pinyin", {{"pinyin", "hang2"}}, "行", AnchorState::active),
        make("ov_i", "ignore_warning", {{"code", "UNKNOWN_PUNCT"}, {"surface", "☃"}}, "☃",
             AnchorState::stale),
        annotated,
        make("ov_x", "plugin_kind", kcore::Json::object(), "x", AnchorState::active),
        make("ov_e", "pinyin", {{"pinyin", 5}}, "乐", AnchorState::active),
    });
    ASSERT_EQ(pane.topLevelItemCount(), 5);
    const auto* pinyin = pane.topLevelItem(0);
    EXPECT_EQ(row_cells(pinyin),
              (std::vector<std::string>{"Pinyin override", "行", "hang2", "Active"}));
    EXPECT_EQ(spoken_cells(pinyin), (std::vector<std::string>{"Kind Pinyin override", "Surface 行",
                                                              "Change hang2", "Anchor Active"}));
    EXPECT_EQ(pinyin->toolTip(0).toStdString(), "ID: ov_p");
    EXPECT_EQ(pinyin->data(0, Qt::BackgroundRole), QVariant());
    // A kind without a label shows the kind; an empty payload shows nothing.
    EXPECT_EQ(row_cells(pane.topLevelItem(1)),
              (std::vector<std::string>{"plugin_kind", "x", "", "Active"}));
    // A reading that is not text shows nothing.
    EXPECT_EQ(row_cells(pane.topLevelItem(2)),
              (std::vector<std::string>{"Pinyin override", "乐", "", "Active"}));

    const auto* ignore = pane.topLevelItem(3);
    EXPECT_EQ(row_cells(ignore),
              (std::vector<std::string>{"Ignore warning", "☃", "UNKNOWN_PUNCT", "Stale"}));
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(ignore->background(column).color(), QColor("#fff3a8"));
    }
    const auto* music = pane.topLevelItem(4);
    // The annotation's words, never the stored field names.
    EXPECT_EQ(row_cells(music),
              (std::vector<std::string>{"Add annotation", "♩", "annotation: cresc.", "Lost"}));
    EXPECT_EQ(music->background(3).color(), QColor("#ffd2d2"));
    EXPECT_EQ(music->toolTip(0).toStdString(),
              "ID: ov_m\nNote: check bar 4\nLast modified: 2025-03-14T09:26:53+00:00");
}

TEST_F(OverridesPaneTest, TheChineseInterfaceReadsTheSameRowInChinese) {
    pane.set_overrides({make("ov_p", "pinyin", {{"pinyin", "hang2"}}, "行")});
    kelvara_test::AccessibilityCapture capture;
    {
        kelvara_test::ScopedLocale chinese("zh_CN");
        pane.retranslate();
        EXPECT_EQ(pane.headerItem()->text(0), "类型");
        EXPECT_EQ(pane.accessibleName(), "校对记录");
        EXPECT_EQ(
            spoken_cells(pane.topLevelItem(0)),
            (std::vector<std::string>{"类型 拼音改写", "原文 行", "改写内容 hang2", "锚定 正常"}));
        EXPECT_EQ(resets_of(capture, &pane), 1);
        // Nothing changed since: nothing is rebuilt.
        pane.retranslate();
        EXPECT_EQ(resets_of(capture, &pane), 1);
    }
}

// A correction the last compile undid (a split's part took its own reading)
// is never called in force: its anchor column says it is not applied, in
// either interface; a lost one still says lost.
TEST_F(OverridesPaneTest, ACorrectionTheBrailleDoesNotCarryIsSaidNotApplied) {
    auto undone = make("ov_p", "pinyin", {{"pinyin", "wan2 cheng2 liao3"}}, "完成了");
    undone.applied = false;
    auto lost = make("ov_l", "pinyin", {{"pinyin", "hang2"}}, "行", AnchorState::lost);
    lost.applied = false;
    pane.set_overrides({undone, lost});
    ASSERT_EQ(pane.topLevelItemCount(), 2);
    EXPECT_EQ(spoken_cells(pane.topLevelItem(0)),
              (std::vector<std::string>{"Kind Pinyin override", "Surface 完成了",
                                        "Change wan2 cheng2 liao3", "Anchor Not applied"}));
    EXPECT_EQ(pane.topLevelItem(1)->text(3).toStdString(), "Lost");
    kelvara_test::ScopedLocale chinese("zh_CN");
    pane.retranslate();
    EXPECT_EQ(spoken_cells(pane.topLevelItem(0)).back(), "锚定 未生效");
    // Applied again after the next compile: the row says so.
    undone.applied = true;
    pane.set_overrides({undone, lost});
    EXPECT_EQ(spoken_cells(pane.topLevelItem(0)).back(), "锚定 正常");
}

// ---- picks, activation, rebuilds ---------------------------------------------------------

class OverridesBusTest : public OverridesPaneTest {
  protected:
    void SetUp() override {
        OverridesPaneTest::SetUp();
        const std::string markdown =
            kelvara_test::markdown_paragraphs({"银行在这里。", "行不行？"});
        base = kelvara_test::compiled_snapshot(markdown);
        selections.update_state(controllers::LeavesPtr(base, &base->leaves), base->layout);
        panes::attach_pane_buses(&pane, {.selection = &selections, .translation = &translations});
    }

    // The compiled document with `overrides`, as a recompile republishes it.
    compile::SnapshotPtr with(std::vector<Override> overrides) const {
        auto snap = std::make_shared<compile::TranslationSnapshot>(*base);
        snap->overrides = std::make_shared<const std::vector<Override>>(std::move(overrides));
        return snap;
    }

    static Override anchored(std::string id, std::int64_t start, std::int64_t end,
                             std::optional<domain::DateTime> modified) {
        auto ov = make(std::move(id), "pinyin", {{"pinyin", "hang2"}}, "行", AnchorState::active,
                       modified);
        ov.source_span = domain::SourceSpan{start, end};
        return ov;
    }

    compile::SnapshotPtr base;
    controllers::SelectionBus selections;
    controllers::TranslationBus translations;
};

TEST_F(OverridesBusTest, APickPublishesTheAnchorAndARebuildPublishesNothing) {
    // "银行在这里。\n行不行？": the second paragraph's first 行 is at 7.
    ASSERT_EQ(base->doc_text(), "银行在这里。\n行不行？");
    const auto first = anchored("ov_a", 1, 2, at(10));
    const auto second = anchored("ov_b", 7, 8, at(9));
    QSignalSpy published(&selections, &controllers::SelectionBus::selection_changed);
    translations.publish(with({first, second}));
    EXPECT_EQ(ids_shown(pane), (std::vector<std::string>{"ov_a", "ov_b"}));
    EXPECT_EQ(published.count(), 0);

    pane.setFocus();
    QTest::keyClick(&pane, Qt::Key_Down);
    ASSERT_EQ(published.count(), 1);
    const auto selection = published.takeFirst().at(0).value<controllers::SelectionPtr>();
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->source_span, kcore::Span(7, 8));
    ASSERT_TRUE(selection->cell_positions);
    EXPECT_FALSE(selection->cell_positions->empty());
    EXPECT_FALSE(selection->ir_payload);

    // A newer edit of ov_b moves it to the top; it stays current, silently.
    kelvara_test::AccessibilityCapture capture;
    auto edited = second;
    edited.modified_at = at(11);
    edited.anchor_state = AnchorState::active;
    translations.publish(with({first, edited}));
    EXPECT_EQ(ids_shown(pane), (std::vector<std::string>{"ov_b", "ov_a"}));
    EXPECT_EQ(pane.current_override_id(), "ov_b");
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(resets_of(capture, &pane), 1);

    // The same list again: untouched, no reset.
    QTreeWidgetItem* row = pane.topLevelItem(0);
    translations.publish(with({first, edited}));
    EXPECT_EQ(pane.topLevelItem(0), row);
    EXPECT_EQ(resets_of(capture, &pane), 1);

    // ov_b revoked: row 0 (ov_a) becomes current, still without a broadcast.
    auto revoked = edited;
    revoked.status = OverrideStatus::revoked;
    translations.publish(with({first, revoked}));
    EXPECT_EQ(ids_shown(pane), std::vector<std::string>{"ov_a"});
    EXPECT_EQ(pane.current_override_id(), "ov_a");
    EXPECT_EQ(published.count(), 0);

    // The cleared snapshot empties the pane.
    translations.clear();
    EXPECT_EQ(pane.topLevelItemCount(), 0);
    EXPECT_EQ(pane.currentItem(), nullptr);
    EXPECT_EQ(published.count(), 0);
}

TEST_F(OverridesBusTest, AnOverrideWithoutSpanPublishesNothingAndEnterAsksForItsEditor) {
    auto unanchored = make("ov_n", "split", {{"split_offsets", {1}}}, "不行", AnchorState::lost);
    translations.publish(with({anchored("ov_a", 1, 2, at(10)), unanchored}));
    QSignalSpy published(&selections, &controllers::SelectionBus::selection_changed);
    QSignalSpy edit(&pane, &OverridesPane::edit_requested);
    pane.setFocus();
    QTest::keyClick(&pane, Qt::Key_Down);
    EXPECT_EQ(pane.current_override_id(), "ov_n");
    EXPECT_EQ(published.count(), 0);
    QTest::keyClick(&pane, Qt::Key_Return);
    ASSERT_EQ(edit.count(), 1);
    EXPECT_EQ(edit.at(0).at(0).value<std::string>(), "ov_n");
}

TEST_F(OverridesBusTest, DeleteAsksToRemoveTheCurrentRowsOverrideOnly) {
    translations.publish(with({anchored("ov_a", 1, 2, at(10)), anchored("ov_b", 7, 8, at(9))}));
    QSignalSpy removed(&pane, &OverridesPane::remove_requested);
    pane.setFocus();
    pane.setCurrentItem(nullptr);
    QTest::keyClick(&pane, Qt::Key_Delete);
    EXPECT_EQ(removed.count(), 0);  // no row: nothing to remove
    QTest::keyClick(&pane, Qt::Key_Down);
    QTest::keyClick(&pane, Qt::Key_Down);
    ASSERT_EQ(pane.current_override_id(), "ov_b");
    QTest::keyClick(&pane, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(removed.count(), 0);
    QTest::keyClick(&pane, Qt::Key_Delete);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).value<std::string>(), "ov_b");
    // The menu entry names the key.
    std::unique_ptr<QMenu> menu(pane.build_context_menu(pane.currentItem()));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().back()->shortcut(), QKeySequence(Qt::Key_Delete));
}

// Delete on the last row: the recompile empties the tree under the focus,
// which is reported on the tree anew so the screen reader leaves the gone row
// and says the tree is empty.
TEST_F(OverridesBusTest, RemovingTheLastRowLeavesTheFocusOnATreeThatSaysItIsEmpty) {
    const auto focus_events = [this](const kelvara_test::AccessibilityCapture& capture) {
        return std::count_if(capture.events().begin(), capture.events().end(),
                             [this](const kelvara_test::SeenEvent& event) {
                                 return event.type == QAccessible::Focus && event.object == &pane;
                             });
    };
    kelvara_test::AccessibilityCapture capture;
    translations.publish(with({anchored("ov_a", 1, 2, at(10))}));
    EXPECT_EQ(pane.accessibleName(), "Overrides");
    translations.publish(with({}));
    EXPECT_EQ(pane.accessibleName(), "Overrides, none");
    EXPECT_EQ(focus_events(capture), 0);  // not focused: nothing to move

    translations.publish(with({anchored("ov_a", 1, 2, at(10))}));
    pane.show();
    QApplication::setActiveWindow(&pane);
    pane.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(pane.hasFocus());
    QSignalSpy removed(&pane, &OverridesPane::remove_requested);
    QTest::keyClick(&pane, Qt::Key_Delete);
    ASSERT_EQ(removed.count(), 1);
    translations.publish(with({}));
    EXPECT_EQ(pane.topLevelItemCount(), 0);
    EXPECT_EQ(pane.accessibleName(), "Overrides, none");
    EXPECT_EQ(focus_events(capture), 1);

    // Undone: the row is back and the name drops its "none".
    translations.publish(with({anchored("ov_a", 1, 2, at(10))}));
    EXPECT_EQ(pane.accessibleName(), "Overrides");
    EXPECT_EQ(focus_events(capture), 1);
    kelvara_test::ScopedLocale chinese("zh_CN");
    translations.publish(with({}));
    EXPECT_EQ(pane.accessibleName(), "校对记录，无");
}

// Delete on one of two rows: the row after it moves up into its place, and a
// screen reader moving between rows at one place reads only the first cell's
// change. The rest of the row that now has focus is said after it, once.
TEST_F(OverridesBusTest, RemovingARowSaysTheRestOfTheRowTakingItsPlace) {
    const auto said = [](const kelvara_test::AccessibilityCapture& capture) {
        std::vector<std::string> out;
        for (const auto& event : capture.announcements()) out.push_back(event.text.toStdString());
        return out;
    };
    const auto first = anchored("ov_a", 1, 2, at(10));
    auto second = anchored("ov_b", 7, 8, at(9));
    second.anchor_state = AnchorState::lost;
    translations.publish(with({first, second}));
    pane.show();
    QApplication::setActiveWindow(&pane);
    pane.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(pane.hasFocus());
    ASSERT_EQ(pane.current_override_id(), "ov_a");
    kelvara_test::AccessibilityCapture capture;

    // A rebuild that keeps the current row (another row edited) says nothing.
    second.payload = {{"pinyin", "xing2"}};
    translations.publish(with({first, second}));
    EXPECT_EQ(pane.current_override_id(), "ov_a");
    EXPECT_EQ(said(capture), std::vector<std::string>{});

    // The current row edited: its new version stays current, the same
    // override, and nothing is said after the screen reader's own reading.
    auto edited = anchored("ov_a2", 1, 2, at(11));
    edited.supersedes = "ov_a";
    edited.payload = {{"pinyin", "hang2"}};
    auto old_version = first;
    old_version.status = domain::OverrideStatus::superseded;
    old_version.superseded_by = "ov_a2";
    translations.publish(with({old_version, edited, second}));
    EXPECT_EQ(pane.current_override_id(), "ov_a2");
    EXPECT_EQ(said(capture), std::vector<std::string>{});

    translations.publish(with({second}));
    EXPECT_EQ(pane.current_override_id(), "ov_b");
    EXPECT_TRUE(pane.currentItem()->isSelected());
    EXPECT_EQ(said(capture), std::vector<std::string>{"Surface 行. Change xing2. Anchor Lost"});

    // The last row removed: the row before it becomes current, a move the
    // screen reader reads whole by itself, and nothing is added.
    capture.clear();
    translations.publish(with({first, second}));
    QTest::keyClick(&pane, Qt::Key_Down);
    ASSERT_EQ(pane.current_override_id(), "ov_b");
    translations.publish(with({first}));
    EXPECT_EQ(pane.current_override_id(), "ov_a");
    EXPECT_EQ(said(capture), std::vector<std::string>{});

    // Unfocused, a rebuild that loses the current row stays silent (the row
    // added back while the proofreader was away is the one arrived on).
    pane.clearFocus();
    translations.publish(with({first, second}));
    ASSERT_EQ(pane.current_override_id(), "ov_b");
    translations.publish(with({first}));
    EXPECT_EQ(pane.current_override_id(), "ov_a");
    EXPECT_EQ(said(capture), std::vector<std::string>{});
}

TEST_F(OverridesBusTest, TheMenuOffersTheSameEntriesForEveryRowAndEmitsItsOwnId) {
    auto lost = anchored("ov_l", 7, 8, at(9));
    lost.anchor_state = AnchorState::lost;
    translations.publish(with({anchored("ov_a", 1, 2, at(10)), lost}));
    EXPECT_EQ(pane.build_context_menu(nullptr), nullptr);

    struct Entry {
        const char* text;
        void (OverridesPane::*signal)(const std::string&);
    };
    const std::vector<Entry> entries = {
        {"&Edit", &OverridesPane::edit_requested},
        {"Re-&anchor", &OverridesPane::reanchor_requested},
        {"Apply to &other document…", &OverridesPane::copy_to_other_doc_requested},
        {"&Delete", &OverridesPane::remove_requested},
    };
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        QTreeWidgetItem* row = pane.topLevelItem(index);
        const std::string id = row->data(0, OverridesPane::USER_ROLE).toString().toStdString();
        std::unique_ptr<QMenu> menu(pane.build_context_menu(row));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu_texts(menu.get()),
                  (std::vector<std::string>{"&Edit", "Re-&anchor", "---", "Show &history",
                                            "Apply to &other document…", "---", "&Delete"}));
        // A republish while the menu is open changes nothing it emits.
        translations.publish(with({}));
        for (const auto& entry : entries) {
            SCOPED_TRACE(entry.text);
            QSignalSpy spy(&pane, entry.signal);
            for (QAction* action : menu->actions()) {
                if (action->text() == entry.text) action->trigger();
            }
            ASSERT_EQ(spy.count(), 1);
            EXPECT_EQ(spy.at(0).at(0).value<std::string>(), id);
        }
        translations.publish(with({anchored("ov_a", 1, 2, at(10)), lost}));
    }
}

// Closes the next popup menu as soon as it shows, noting its entries.
struct MenuWatch {
    MenuWatch() {
        QTimer::singleShot(0, [this] {
            shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (shown == nullptr) return;
            texts = menu_texts(shown);
            shown->close();
        });
    }
    QPointer<QMenu> shown;
    std::vector<std::string> texts;
};

TEST_F(OverridesBusTest, ARightClickMakesTheRowCurrentPublishesItAndShowsItsMenu) {
    translations.publish(with({anchored("ov_a", 1, 2, at(10)), anchored("ov_b", 7, 8, at(9))}));
    QSignalSpy published(&selections, &controllers::SelectionBus::selection_changed);
    const QPoint inside = pane.visualItemRect(pane.topLevelItem(1)).center();
    MenuWatch watch;
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, pane.viewport()->mapToGlobal(inside));
    QApplication::sendEvent(pane.viewport(), &event);
    EXPECT_TRUE(event.isAccepted());
    EXPECT_EQ(pane.current_override_id(), "ov_b");
    ASSERT_EQ(published.count(), 1);
    EXPECT_EQ(published.at(0).at(0).value<controllers::SelectionPtr>()->source_span,
              kcore::Span(7, 8));
    ASSERT_FALSE(watch.shown.isNull());
    EXPECT_EQ(watch.texts.front(), "&Edit");
    kelvara_test::flush_deferred_deletes();
    EXPECT_TRUE(watch.shown.isNull());

    // Below the last row: no menu, the current row stays.
    const QPoint below(5, pane.viewport()->height() - 2);
    QContextMenuEvent empty(QContextMenuEvent::Mouse, below, pane.viewport()->mapToGlobal(below));
    QApplication::sendEvent(pane.viewport(), &empty);
    EXPECT_FALSE(empty.isAccepted());
    EXPECT_EQ(pane.current_override_id(), "ov_b");
}

TEST_F(OverridesBusTest, TheMenuKeyWithoutACurrentRowShowsNoMenu) {
    translations.publish(with({}));
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            pane.viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(pane.viewport(), &event);
    EXPECT_FALSE(event.isAccepted());
}

TEST_F(OverridesBusTest, TheMenuKeyOnTheCurrentRowOpensItsMenu) {
    translations.publish(with({anchored("ov_a", 1, 2, at(10)), anchored("ov_b", 7, 8, at(9))}));
    pane.setCurrentItem(pane.topLevelItem(1));
    const QPoint centre = pane.visualItemRect(pane.topLevelItem(1)).center();
    MenuWatch watch;
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(0, 0),
                            pane.viewport()->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(pane.viewport(), &event);
    EXPECT_TRUE(event.isAccepted());
    ASSERT_FALSE(watch.shown.isNull());
    EXPECT_EQ(watch.texts.size(), 7u);
    EXPECT_TRUE(watch.shown->geometry().contains(pane.viewport()->mapToGlobal(centre)) ||
                watch.shown->pos() == pane.viewport()->mapToGlobal(centre));
    EXPECT_EQ(pane.current_override_id(), "ov_b");
}

// A chain ov_1 -> ov_2 -> ov_3 (only ov_3 active), one unrelated active
// override and one revoked one.
std::vector<Override> chained_list() {
    auto v1 = make("ov_1", "pinyin", {{"pinyin", "xing2"}}, "行", AnchorState::active, at(8),
                   OverrideStatus::superseded);
    auto v2 = make("ov_2", "pinyin", {{"pinyin", "hang2"}}, "行", AnchorState::active, at(9),
                   OverrideStatus::superseded);
    auto v3 = make("ov_3", "pinyin", {{"pinyin", "hang4"}}, "行", AnchorState::stale, at(10));
    v1.superseded_by = "ov_2";
    v2.supersedes = "ov_1";
    v2.superseded_by = "ov_3";
    v3.supersedes = "ov_2";
    v2.author = domain::Identity{.user_id = "u1", .display_name = "Lin", .email = std::nullopt};
    auto other = make("ov_x", "ignore_warning", {{"code", "W1"}}, "x", AnchorState::active, at(7));
    auto revoked = make("ov_r", "split", {{"split_offsets", {1}}}, "不行", AnchorState::active,
                        at(11), OverrideStatus::revoked);
    return {v1, other, v2, revoked, v3};
}

TEST_F(OverridesPaneTest, TheHistoryShowsTheWholeChainAndPassesItsRestoreOn) {
    pane.set_overrides(chained_list());
    // Hidden statuses have no row, whatever their anchor.
    EXPECT_EQ(ids_shown(pane), (std::vector<std::string>{"ov_x", "ov_3"}));

    struct Case {
        const char* opened_from;
        int picked_row;  // -1: the dialog is closed without a pick
        std::vector<std::string> chain;
        std::string current;
        std::vector<std::string> restored;
    };
    const std::vector<Case> cases = {
        {"ov_3", 0, {"ov_1", "ov_2", "ov_3"}, "ov_3", {"ov_1"}},
        {"ov_2", -1, {"ov_1", "ov_2", "ov_3"}, "ov_2", {}},
        // The version in force cannot be restored.
        {"ov_x", 0, {"ov_x"}, "ov_x", {}},
        {"ov_unknown", 0, {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened_from);
        std::vector<std::string> chain;
        std::string current;
        std::vector<std::string> accessible;
        kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
            auto* history = qobject_cast<kelvara_ide::ui::dialogs::OverrideHistoryDialog*>(&dialog);
            if (history == nullptr) return int(QDialog::Rejected);
            QTreeWidget* rows = history->versions();
            for (int i = 0; i < rows->topLevelItemCount(); ++i) {
                chain.push_back(
                    rows->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString());
                std::string spoken;
                for (const std::string& cell : spoken_cells(rows->topLevelItem(i))) {
                    spoken += (spoken.empty() ? "" : ", ") + cell;
                }
                accessible.push_back(spoken);
            }
            current = rows->currentItem()->data(0, Qt::UserRole).toString().toStdString();
            EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(*history),
                      std::vector<std::string>{});
            if (c.picked_row < 0) return int(QDialog::Rejected);
            rows->setCurrentItem(rows->topLevelItem(c.picked_row));
            history->restore_button()->click();
            return history->result();
        });
        QSignalSpy restore(&pane, &OverridesPane::restore_requested);
        pane.open_history_dialog(c.opened_from);
        EXPECT_EQ(prompt.fake().asked.size(), c.chain.empty() ? 0u : 1u);
        EXPECT_EQ(chain, c.chain);
        if (!c.chain.empty()) {
            EXPECT_EQ(current, c.current);
        }
        std::vector<std::string> restored;
        for (const auto& args : restore) restored.push_back(args.at(0).value<std::string>());
        EXPECT_EQ(restored, c.restored);
        if (c.chain.size() == 3) {
            EXPECT_EQ(accessible[1],
                      "Author Lin, When 2025-03-14T09:00:00+00:00, Status Superseded, "
                      "Change hang2");
        }
        kelvara_test::flush_deferred_deletes();
    }
}

TEST_F(OverridesPaneTest, TheHistoryEntryOfTheMenuOpensTheDialogForItsRow) {
    pane.set_overrides(chained_list());
    int opened = 0;
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        if (qobject_cast<kelvara_ide::ui::dialogs::OverrideHistoryDialog*>(&dialog)) ++opened;
        return int(QDialog::Rejected);
    });
    std::unique_ptr<QMenu> menu(pane.build_context_menu(pane.topLevelItem(1)));
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
        if (action->text() == "Show &history") action->trigger();
    }
    EXPECT_EQ(opened, 1);
    kelvara_test::flush_deferred_deletes();
}

TEST(OverrideHistoryDialog, EnterOnAVersionRestoresThatVersion) {
    kelvara_test::ScopedLocale locale{"en_US"};
    const auto list = chained_list();
    kelvara_ide::ui::dialogs::OverrideHistoryDialog dialog({list[0], list[2], list[4]}, "ov_2");
    dialog.show();
    QSignalSpy restore(&dialog,
                       &kelvara_ide::ui::dialogs::OverrideHistoryDialog::restore_requested);
    QTreeWidget* rows = dialog.versions();
    rows->setFocus();
    // Enter on the version in force restores nothing.
    QTest::keyClick(rows, Qt::Key_Down);
    QTest::keyClick(rows, Qt::Key_Return);
    EXPECT_EQ(restore.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(rows, Qt::Key_Up);
    QTest::keyClick(rows, Qt::Key_Up);
    QTest::keyClick(rows, Qt::Key_Return);
    ASSERT_EQ(restore.count(), 1);
    EXPECT_EQ(restore.at(0).at(0).value<std::string>(), "ov_1");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(OverrideHistoryDialog, RestoreWithoutACurrentRowEmitsNothingAndStaysOpen) {
    kelvara_test::ScopedLocale locale{"en_US"};
    kelvara_ide::ui::dialogs::OverrideHistoryDialog dialog({}, "ov_1");
    QSignalSpy restore(&dialog,
                       &kelvara_ide::ui::dialogs::OverrideHistoryDialog::restore_requested);
    dialog.restore_current();
    EXPECT_EQ(restore.count(), 0);
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_FALSE(dialog.accessibleName().isEmpty());
    EXPECT_EQ(dialog.restore_button()->text().toStdString(), "&Restore this version");
}

TEST_F(OverridesPaneTest, AThemeSwitchRetintsStaleAndLostRows) {
    // An empty pane ignores the switch.
    kelvara_ide::resources::theme_registry().set_active("dark");
    QEvent change(static_cast<QEvent::Type>(kelvara_ide::resources::theme_change_event_type()));
    QApplication::sendEvent(&pane, &change);
    EXPECT_EQ(pane.topLevelItemCount(), 0);
    pane.set_overrides({make("ov_s", "pinyin", {}, "a", AnchorState::stale),
                        make("ov_l", "pinyin", {}, "b", AnchorState::lost)});
    EXPECT_EQ(pane.topLevelItem(0)->background(0).color(), QColor("#5a4a18"));
    kelvara_ide::resources::theme_registry().set_active("high_contrast");
    QApplication::sendEvent(&pane, &change);
    EXPECT_EQ(pane.topLevelItem(0)->background(0).color(), QColor("#ffff00"));
    EXPECT_EQ(pane.topLevelItem(1)->background(2).color(), QColor("#ff5555"));
}

}  // namespace
