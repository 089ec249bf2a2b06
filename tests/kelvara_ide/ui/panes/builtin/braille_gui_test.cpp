// The braille pane: what it shows of each snapshot, how it paints a
// selection (coalesced runs, caret at the first cell, nothing redone for the
// same runs), themes, keyboard and menu, and its registry entry.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara_ide/core/release_beside.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "support/accessibility_capture.hpp"
#include "support/compiled_snapshot.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace i18n = kelvara_ide::i18n;
namespace resources = kelvara_ide::resources;
namespace compile = kelvara_ide::ui::compile;
namespace controllers = kelvara_ide::ui::controllers;
namespace mapping = kelvara_ide::ui::mapping;
namespace panes = kelvara_ide::ui::panes;
using panes::builtin::BraillePane;
using Runs = std::vector<mapping::PositionRun>;

// Twenty braille cells on two rows of ten.
const std::string TWENTY = "⠁⠃⠉⠙⠑⠋⠛⠓⠊⠚\n⠅⠇⠍⠝⠕⠏⠟⠗⠎";  // 10 + 1 + 9 = 20 positions

using Locale = kelvara_test::ScopedLocale;

using Themes = kelvara_test::ScopedThemes;

struct Painted {
    int start;
    int end;
    QColor background;
};

std::vector<Painted> painted(const BraillePane& pane) {
    std::vector<Painted> out;
    for (const QTextEdit::ExtraSelection& sel : pane.extraSelections()) {
        out.push_back({sel.cursor.selectionStart(), sel.cursor.selectionEnd(),
                       sel.format.background().color()});
    }
    return out;
}

std::vector<std::pair<int, int>> ranges(const BraillePane& pane) {
    std::vector<std::pair<int, int>> out;
    for (const Painted& p : painted(pane)) out.emplace_back(p.start, p.end);
    return out;
}

compile::SnapshotPtr snapshot_showing(const std::string& text) {
    auto layout = std::make_shared<mapping::CompactBrailleLayout>();
    layout->display_text = mapping::DisplayText(text);
    auto snap = std::make_shared<compile::TranslationSnapshot>();
    snap->layout = std::move(layout);
    return snap;
}

void put_caret(BraillePane& pane, int position) {
    QTextCursor cursor = pane.textCursor();
    cursor.setPosition(position);
    pane.setTextCursor(cursor);
}

TEST(BraillePane, IsAReadOnlyUnwrappedFocusIslandNamedForScreenReaders) {
    Locale english("en_US");
    BraillePane pane;
    EXPECT_TRUE(pane.isReadOnly());
    EXPECT_TRUE(pane.textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_EQ(pane.objectName(), "BraillePane");
    EXPECT_EQ(pane.lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(pane.focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(pane.accessibleName(), "Braille");
    EXPECT_TRUE(pane.accessibleDescription().isEmpty());
    EXPECT_FALSE(pane.last_runs().has_value());
    EXPECT_EQ(pane.parent(), nullptr);
    EXPECT_TRUE(pane.toPlainText().isEmpty());
}

TEST(BraillePane, TheRowsOfWhatAListItemHoldsNameTheirOwnSourceLines) {
    Locale english("en_US");
    // An item holding a second paragraph and a nested list, a second item,
    // then a paragraph: each has a braille block of its own, one row each,
    // and each row names the source line it renders.
    const auto snap =
        kelvara_test::compiled_snapshot("- 重庆\n\n  长江很长。\n\n  - 火锅\n- 桥\n\n船很多。\n");
    ASSERT_EQ(snap->leaves.size(), 5U);
    BraillePane pane;
    kelvara_ide::ui::controllers::TranslationBus translations;
    pane.attach_translation_bus(translations);
    translations.publish(snap);
    pane.finish_fill();
    const std::vector<QString> lines = {"Source line 1", "Source line 3", "Source line 5",
                                        "Source line 6", "Source line 8"};
    ASSERT_EQ(pane.document()->blockCount(), static_cast<int>(lines.size()));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        SCOPED_TRACE(k);
        put_caret(pane, pane.document()->findBlockByNumber(static_cast<int>(k)).position());
        EXPECT_EQ(pane.accessibleDescription(), lines[k]);
    }
}

TEST(BraillePane, TheCaretsRowNamesTheSourceLineItRenders) {
    Locale english("en_US");
    // A heading, then a paragraph three source lines further down: blank
    // lines and the marker are in the source, not in the braille.
    const auto snap = kelvara_test::compiled_snapshot("# 重庆\n\n\n长江很长。\n");
    ASSERT_GE(snap->leaves.size(), 2U);
    kelvara_test::AccessibilityCapture capture;
    BraillePane pane;
    kelvara_ide::ui::controllers::TranslationBus translations;
    pane.attach_translation_bus(translations);
    translations.publish(snap);
    pane.finish_fill();
    pane.moveCursor(QTextCursor::End);
    EXPECT_EQ(pane.accessibleDescription(), "Source line 4");
    pane.moveCursor(QTextCursor::Start);
    EXPECT_EQ(pane.accessibleDescription(), "Source line 1");

    // The same braille after a line typed above the paragraph: its rows now
    // render line 5.
    auto moved = std::make_shared<kelvara_ide::ui::compile::TranslationSnapshot>(*snap);
    moved->source_text = std::string("# 重庆\n\n\n\n长江很长。\n");
    translations.publish(moved);
    pane.moveCursor(QTextCursor::End);
    EXPECT_EQ(pane.accessibleDescription(), "Source line 5");
    // Where the user is in the pane, moving onto another line's rows says
    // which line; moved from elsewhere it stays quiet.
    EXPECT_TRUE(capture.announcements().empty());
    pane.show();
    QApplication::setActiveWindow(&pane);
    pane.setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(pane.hasFocus(), 5000);
    pane.moveCursor(QTextCursor::Start);
    const auto spoken = capture.announcements();
    ASSERT_EQ(spoken.size(), 1U);
    EXPECT_EQ(spoken.front().text, "Source line 1");
    // Without a document, nothing is named.
    translations.clear();
    EXPECT_TRUE(pane.accessibleDescription().isEmpty());
}

// A heading, `blank_lines` blank lines and a paragraph: a short document
// whose source is long.
std::string long_source(int blank_lines) {
    return "# 重庆\n" + std::string(static_cast<std::size_t>(blank_lines), '\n') + "长江很长。\n";
}

// A braille pane beside a line edit that holds the keyboard, in a window of
// its own.
struct PaneBesideFocus {
    QWidget window;
    QLineEdit* holder = new QLineEdit(&window);
    BraillePane* pane = new BraillePane(&window);

    PaneBesideFocus() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(holder);
        layout->addWidget(pane);
        window.show();
        QApplication::setActiveWindow(&window);
        holder->setFocus();
    }
    // `snap` shown whole in the pane, its caret at the end.
    void show_at_end(controllers::TranslationBus& translations, const compile::SnapshotPtr& snap) {
        pane->attach_translation_bus(translations);
        translations.publish(snap);
        pane->finish_fill();
        pane->moveCursor(QTextCursor::End);
    }
};

TEST(BraillePane, ALongSourcesRowIsNamedWhileFocusedOnceItsMapIsMadeBesideTheGuiThread) {
    Locale english("en_US");
    // Blank lines are in the source, not in the braille: a short document
    // whose source is long enough to have its map made on a helper.
    struct Case {
        int blank_lines;
        const char* line_of_paragraph;
    };
    const std::vector<Case> cases = {{70000, "Source line 70002"}, {90001, "Source line 90003"}};
    const auto snap = kelvara_test::compiled_snapshot(long_source(cases[0].blank_lines));
    ASSERT_GE(snap->leaves.size(), 2U);
    PaneBesideFocus beside;
    auto* pane = beside.pane;
    QTRY_VERIFY_WITH_TIMEOUT(beside.holder->hasFocus(), 5000);
    kelvara_ide::ui::controllers::TranslationBus translations;
    beside.show_at_end(translations, snap);
    // With the focus elsewhere the map is not made at all.
    QCoreApplication::processEvents();
    kelvara_ide::core::wait_for_work_beside();
    QCoreApplication::processEvents();
    EXPECT_TRUE(pane->accessibleDescription().isEmpty());
    // Nor does the pane hold the snapshot: its publisher reuses a replaced
    // snapshot only when nobody else does.
    EXPECT_EQ(snap.use_count(), 1);
    // Focused, the row is named once the event loop has taken the map.
    pane->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(pane->hasFocus(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(pane->accessibleDescription(), QString(cases[0].line_of_paragraph),
                              10000);

    // A newer source published while the map of the one before is still
    // being made: the row is named from the newer one.
    auto moved = std::make_shared<kelvara_ide::ui::compile::TranslationSnapshot>(*snap);
    moved->source_text = long_source(cases[1].blank_lines);
    translations.publish(snap);
    translations.publish(moved);
    pane->moveCursor(QTextCursor::End);
    EXPECT_EQ(pane->accessibleDescription(), QString(cases[0].line_of_paragraph));
    QTRY_COMPARE_WITH_TIMEOUT(pane->accessibleDescription(), QString(cases[1].line_of_paragraph),
                              10000);
}

// A long document's row is named as the pane takes the focus, and not said
// again as a notice: named a moment later, once a helper had made its map,
// Orca read it with the pane and then heard the notice of the same line. A
// source past a quarter of a megabyte still has its map made beside the GUI thread and
// its row announced once it is in.
TEST(BraillePane, ALongSourcesRowIsNamedOnceAsThePaneTakesTheFocus) {
    Locale english("en_US");
    const struct {
        int blank_lines;
        QString line;
        bool at_focus;
    } cases[] = {{70000, "Source line 70002", true}, {300000, "Source line 300002", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blank_lines);
        const auto snap = kelvara_test::compiled_snapshot(long_source(c.blank_lines));
        ASSERT_GE(snap->leaves.size(), 2U);
        PaneBesideFocus beside;
        auto* pane = beside.pane;
        QTRY_VERIFY_WITH_TIMEOUT(beside.holder->hasFocus(), 5000);
        kelvara_ide::ui::controllers::TranslationBus translations;
        beside.show_at_end(translations, snap);
        QCoreApplication::processEvents();
        EXPECT_TRUE(pane->accessibleDescription().isEmpty());
        kelvara_test::AccessibilityCapture capture;
        pane->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(pane->hasFocus(), 5000);
        if (c.at_focus) {
            EXPECT_EQ(pane->accessibleDescription(), c.line);
        }
        QTRY_COMPARE_WITH_TIMEOUT(pane->accessibleDescription(), c.line, 10000);
        kelvara_ide::core::wait_for_work_beside();
        QCoreApplication::processEvents();
        std::vector<QString> said;
        for (const auto& event : capture.announcements()) said.push_back(event.text);
        EXPECT_EQ(said, c.at_focus ? std::vector<QString>{} : std::vector<QString>{c.line});
    }
}

// The rows of a long document are named from a copy of its leaves; when a
// newer snapshot replaces them, that copy goes to the release helper, and once
// it has run nothing of the older document is held any more. The rows are
// named from the newer one, as before.
TEST(BraillePane, ALongDocumentsRowSourcesAreFreedBesideTheGuiThreadAndHoldNothingAfter) {
    Locale english("en_US");
    const auto source_of = [](const char* word) {
        std::string text;
        for (int i = 0; i < 5000; ++i) text += word + std::to_string(i) + "。\n\n";
        return text;
    };
    auto older = kelvara_test::compiled_snapshot(source_of("甲"));
    const auto newer = kelvara_test::compiled_snapshot("# 题\n\n" + source_of("乙"));
    ASSERT_GE(older->leaves.size(), 5000U);
    const std::weak_ptr<const std::string> older_leaf_text =
        older->leaves[older->leaves.size() / 2].source_text.pointer();
    const std::weak_ptr<const std::string> older_source = older->source_text.pointer();
    ASSERT_FALSE(older_leaf_text.expired());
    BraillePane pane;
    pane.show();
    QApplication::setActiveWindow(&pane);
    kelvara_ide::ui::controllers::TranslationBus translations;
    pane.attach_translation_bus(translations);
    translations.publish(older);
    pane.finish_fill();
    pane.setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(pane.hasFocus(), 5000);
    pane.moveCursor(QTextCursor::End);
    // The last paragraph's row: two lines each, the first at line 1.
    QTRY_COMPARE_WITH_TIMEOUT(pane.accessibleDescription(), QString("Source line 9999"), 10000);

    const std::uint64_t handed_over = kelvara_ide::core::released_count();
    translations.publish(newer);
    older.reset();
    EXPECT_GT(kelvara_ide::core::released_count(), handed_over);
    kelvara_ide::core::drain_released();
    EXPECT_TRUE(older_leaf_text.expired());
    EXPECT_TRUE(older_source.expired());
    pane.finish_fill();
    pane.moveCursor(QTextCursor::End);
    QTRY_COMPARE_WITH_TIMEOUT(pane.accessibleDescription(), QString("Source line 10001"), 10000);
}

TEST(BraillePane, RetranslateRenamesItInTheNewLanguage) {
    Locale english("en_US");
    BraillePane pane;
    pane.set_text("⠁⠃");
    {
        Locale chinese("zh_CN");
        pane.retranslate();
        EXPECT_EQ(pane.accessibleName(), QString::fromUtf8("盲文"));
        EXPECT_EQ(pane.toPlainText(), QString::fromUtf8("⠁⠃"));
    }
    pane.retranslate();
    EXPECT_EQ(pane.accessibleName(), "Braille");
}

TEST(BraillePane, ThemeFontAndHighlightColourAtConstruction) {
    struct Case {
        std::string theme_id;
        const char* colour;
    };
    for (const Case& c :
         {Case{"light", "#cfe7ff"}, Case{"dark", "#264f78"}, Case{"high_contrast", "#00ffff"}}) {
        SCOPED_TRACE(c.theme_id);
        Themes themes;
        resources::theme_registry().set_active(c.theme_id);
        BraillePane pane;
        EXPECT_EQ(pane.highlight_format().background().color(), QColor(c.colour));
        EXPECT_EQ(pane.font().families(),
                  (QStringList{"Cascadia Mono", "Consolas", "DejaVu Sans Mono", "monospace"}));
        EXPECT_EQ(pane.font().styleHint(), QFont::Monospace);
        EXPECT_EQ(pane.font().pointSize(), 14);
    }
}

TEST(BraillePane, WithoutAnActiveThemeTheDefaultThemeIsUsed) {
    const auto saved = resources::theme_registry().snapshot();
    resources::theme_registry().clear();
    BraillePane pane;
    EXPECT_EQ(pane.highlight_format().background().color(), QColor("#cfe7ff"));
    EXPECT_EQ(pane.font().pointSize(), 14);
    resources::theme_registry().restore(saved);
}

TEST(BraillePane, HighlightTable) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> positions;
        // Painted runs in positions; empty: nothing painted.
        Runs runs;
    };
    const std::vector<Case> cases = {
        {"coalesced and sorted", {5, 3, 4, 4, 9}, {{3, 6}, {9, 10}}},
        {"nothing", {}, {}},
        {"only unplaced and past the end", {-1, 20, 25, -7}, {}},
        {"the end dropped, the last kept", {20, 19}, {{19, 20}}},
        {"across the line break", {9, 10, 11}, {{9, 12}}},
        {"first cell", {0}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BraillePane pane;
        pane.set_text(TWENTY);
        put_caret(pane, 7);
        pane.highlight_chars(c.positions);
        std::vector<std::pair<int, int>> expected;
        for (const auto& [start, end] : c.runs) {
            expected.emplace_back(static_cast<int>(start), static_cast<int>(end));
        }
        EXPECT_EQ(ranges(pane), expected);
        if (c.runs.empty()) {
            EXPECT_FALSE(pane.last_runs().has_value());
            EXPECT_EQ(pane.textCursor().position(), 7);  // the caret stays
        } else {
            ASSERT_TRUE(pane.last_runs().has_value());
            EXPECT_EQ(*pane.last_runs(), c.runs);
            EXPECT_EQ(pane.textCursor().position(), c.runs.front().first);
            EXPECT_FALSE(pane.textCursor().hasSelection());
        }
        for (const Painted& p : painted(pane)) {
            EXPECT_EQ(p.background, pane.highlight_format().background().color());
        }
    }
}

TEST(BraillePane, TheCaretGoesToTheFirstRunAndIsScrolledIntoView) {
    std::string many;
    for (int row = 0; row < 200; ++row) many += "⠁⠃⠉⠙⠑\n";
    BraillePane pane;
    pane.resize(200, 120);
    pane.show();
    pane.set_text(many);
    EXPECT_EQ(pane.verticalScrollBar()->value(), 0);
    pane.highlight_chars(std::vector<std::int32_t>{6 * 150 + 2, 6 * 150 + 3});
    EXPECT_EQ(pane.textCursor().position(), 6 * 150 + 2);
    EXPECT_GT(pane.verticalScrollBar()->value(), 100);
}

TEST(BraillePane, TheSameRunsAgainLeaveAMovedCaretAlone) {
    BraillePane pane;
    pane.set_text(TWENTY);
    const std::vector<std::int32_t> positions = {12, 13};
    pane.highlight_chars(positions);
    ASSERT_EQ(pane.textCursor().position(), 12);
    put_caret(pane, 2);
    // Same runs from a different list: still nothing to do.
    pane.highlight_chars(std::vector<std::int32_t>{13, 12, 13});
    EXPECT_EQ(pane.textCursor().position(), 2);
    EXPECT_EQ(ranges(pane), (std::vector<std::pair<int, int>>{{12, 14}}));
    // A different set moves it again.
    pane.highlight_chars(std::vector<std::int32_t>{15});
    EXPECT_EQ(pane.textCursor().position(), 15);
}

TEST(BraillePane, WordMovesGoFromBrailleWordToBrailleWord) {
    // Blank cells part the words; a row's indent is no word, and the moves
    // go on over the break into the next row. Qt's own move took the blank
    // cell for a letter and went from a row's start to its end.
    BraillePane pane;
    pane.set_text("⠀⠀⠁⠃⠀⠉⠙\n⠑⠀⠋⠛");
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int position;
        int anchor;
    };
    const Qt::KeyboardModifiers word = Qt::ControlModifier;
    const Qt::KeyboardModifiers select = Qt::ControlModifier | Qt::ShiftModifier;
    put_caret(pane, 0);
    for (const Step& step : {Step{Qt::Key_Right, word, 2, 2}, Step{Qt::Key_Right, word, 5, 5},
                             Step{Qt::Key_Right, word, 8, 8}, Step{Qt::Key_Right, word, 10, 10},
                             Step{Qt::Key_Right, word, 12, 12}, Step{Qt::Key_Left, word, 10, 10},
                             Step{Qt::Key_Left, word, 8, 8}, Step{Qt::Key_Left, word, 5, 5},
                             Step{Qt::Key_Left, select, 2, 5}, Step{Qt::Key_Right, select, 5, 5},
                             Step{Qt::Key_Left, word, 2, 2}, Step{Qt::Key_Left, word, 0, 0}}) {
        QTest::keyClick(&pane, step.key, step.modifiers);
        EXPECT_EQ(pane.textCursor().position(), step.position) << step.position;
        EXPECT_EQ(pane.textCursor().anchor(), step.anchor) << step.position;
    }
}

TEST(BraillePane, SetTextForgetsThePaintedRunsSoTheSamePositionsPaintAgain) {
    BraillePane pane;
    pane.set_text(TWENTY);
    pane.highlight_chars(std::vector<std::int32_t>{4});
    pane.set_text(TWENTY);
    EXPECT_TRUE(pane.extraSelections().isEmpty());
    EXPECT_FALSE(pane.last_runs().has_value());
    put_caret(pane, 0);
    pane.highlight_chars(std::vector<std::int32_t>{4});
    EXPECT_EQ(ranges(pane), (std::vector<std::pair<int, int>>{{4, 5}}));
    EXPECT_EQ(pane.textCursor().position(), 4);
}

TEST(BraillePane, PositionsCountCodePointsAfterALabelBeyondTheBasicPlane) {
    // A figure label carrying U+20000 (two UTF-16 units) ahead of the cells.
    const std::string text =
        "图\xF0\xA0\x80\x80\n⠁⠃⠉";  // positions: 图 0, U+20000 1, \n 2, cells 3..5
    BraillePane pane;
    pane.set_text(text);
    pane.highlight_chars(std::vector<std::int32_t>{4, 5, 6});
    ASSERT_EQ(pane.extraSelections().size(), 1);
    EXPECT_EQ(pane.extraSelections().front().cursor.selectedText(), QString::fromUtf8("⠃⠉"));
    EXPECT_EQ(*pane.last_runs(), (Runs{{4, 6}}));
    EXPECT_EQ(pane.textCursor().position(), 5);  // UTF-16 position of code point 4
    // The label character itself is one position.
    pane.highlight_chars(std::vector<std::int32_t>{1});
    EXPECT_EQ(pane.extraSelections().front().cursor.selectedText(),
              QString::fromUtf8("\xF0\xA0\x80\x80"));
}

TEST(BraillePane, SnapshotsReplaceTheTextOnlyWhenItChanged) {
    controllers::TranslationBus bus;
    BraillePane pane;
    pane.attach_translation_bus(bus);

    bus.publish(snapshot_showing(TWENTY));
    EXPECT_EQ(pane.toPlainText(), QString::fromStdString(TWENTY));
    pane.highlight_chars(std::vector<std::int32_t>{3, 4});
    put_caret(pane, 8);
    const auto runs_before = pane.last_runs();

    // A recompile that leaves the braille as it was.
    bus.publish(snapshot_showing(TWENTY));
    EXPECT_EQ(ranges(pane), (std::vector<std::pair<int, int>>{{3, 5}}));
    EXPECT_EQ(pane.last_runs(), runs_before);
    EXPECT_EQ(pane.textCursor().position(), 8);

    // New braille: new text, no highlight until the next selection.
    bus.publish(snapshot_showing("⠿⠿"));
    EXPECT_EQ(pane.toPlainText(), QString::fromUtf8("⠿⠿"));
    EXPECT_TRUE(pane.extraSelections().isEmpty());
    EXPECT_FALSE(pane.last_runs().has_value());

    // The cleared snapshot has no layout: the pane empties.
    bus.clear();
    EXPECT_TRUE(pane.toPlainText().isEmpty());
    pane.highlight_chars(std::vector<std::int32_t>{0});
    EXPECT_TRUE(pane.extraSelections().isEmpty());
}

TEST(BraillePane, KeepsTheNewestLayoutsBrailleWithoutACopyAndLetsOlderOnesGo) {
    controllers::TranslationBus bus;
    BraillePane pane;
    pane.attach_translation_bus(bus);
    // Each step: the text published, whether it changes what is shown.
    const std::vector<std::string> texts = {TWENTY, TWENTY, std::string("⠿⠿") + TWENTY, "⠁"};
    std::weak_ptr<const mapping::DisplayPiece> previous;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::weak_ptr<const mapping::DisplayPiece> current;
        std::weak_ptr<const mapping::CompactBrailleLayout> layout;
        {
            const auto snap = snapshot_showing(texts[i]);
            current = snap->layout->display_text.pieces().front();
            layout = snap->layout;
            bus.publish(snap);
        }
        // Only the pane holds the layout's braille now, the pieces
        // themselves, not a copy; the rest of the layout goes.
        EXPECT_FALSE(current.expired()) << i;
        EXPECT_TRUE(layout.expired()) << i;
        EXPECT_EQ(pane.toPlainText(), QString::fromStdString(texts[i])) << i;
        // The braille before it, equal text or not, is no longer held.
        EXPECT_TRUE(previous.expired()) << i;
        previous = current;
    }
    bus.clear();
    EXPECT_TRUE(previous.expired());
    EXPECT_TRUE(pane.toPlainText().isEmpty());
}

TEST(BraillePane, SelectionsOnTheBusPaintTheirCellsAndAnEmptyOneClears) {
    controllers::SelectionBus bus;
    BraillePane pane;
    pane.attach_bus(bus);
    pane.set_text(TWENTY);

    auto with_cells = std::make_shared<controllers::Selection>();
    with_cells->source_span = kelvara::core::Span(0, 3);  // not read by the pane
    with_cells->cell_positions = std::vector<std::int32_t>{7, 6, -1, 8};
    Q_EMIT bus.selection_changed(with_cells);
    EXPECT_EQ(ranges(pane), (std::vector<std::pair<int, int>>{{6, 9}}));

    auto no_cells = std::make_shared<controllers::Selection>();
    no_cells->leaf_index = 0;
    Q_EMIT bus.selection_changed(no_cells);
    EXPECT_TRUE(pane.extraSelections().isEmpty());
    EXPECT_FALSE(pane.last_runs().has_value());

    Q_EMIT bus.selection_changed(with_cells);
    bus.clear();
    EXPECT_TRUE(pane.extraSelections().isEmpty());
}

TEST(BraillePane, TheSessionFindsTheBusHooks) {
    controllers::SelectionBus selection;
    controllers::TranslationBus translation;
    BraillePane pane;
    panes::attach_pane_buses(&pane, {.selection = &selection, .translation = &translation});
    translation.publish(snapshot_showing(TWENTY));
    auto sel = std::make_shared<controllers::Selection>();
    sel->cell_positions = std::vector<std::int32_t>{1};
    Q_EMIT selection.selection_changed(sel);
    EXPECT_EQ(ranges(pane), (std::vector<std::pair<int, int>>{{1, 2}}));
    // A widget without hooks is left alone.
    QWidget plain;
    panes::attach_pane_buses(&plain, {.selection = &selection, .translation = &translation});
    panes::retranslate_pane(&plain);
}

TEST(BraillePane, AThemeSwitchRepaintsTheSameRunsInTheNewColourAndFont) {
    Themes themes;
    BraillePane pane;
    pane.set_text(TWENTY);
    pane.highlight_chars(std::vector<std::int32_t>{2, 3, 11});
    resources::set_theme("dark");
    QCoreApplication::processEvents();
    const std::vector<Painted> after = painted(pane);
    ASSERT_EQ(after.size(), 2U);
    EXPECT_EQ(ranges(pane), (std::vector<std::pair<int, int>>{{2, 4}, {11, 12}}));
    for (const Painted& p : after) EXPECT_EQ(p.background, QColor("#264f78"));
    EXPECT_EQ(pane.highlight_format().background().color(), QColor("#264f78"));
    EXPECT_EQ(*pane.last_runs(), (Runs{{2, 4}, {11, 12}}));
    EXPECT_EQ(pane.font().pointSize(), 14);

    // A theme event while no theme is active changes nothing.
    const auto saved = resources::theme_registry().snapshot();
    resources::theme_registry().clear();
    QEvent event(static_cast<QEvent::Type>(resources::theme_change_event_type()));
    QCoreApplication::sendEvent(&pane, &event);
    for (const Painted& p : painted(pane)) EXPECT_EQ(p.background, QColor("#264f78"));
    resources::theme_registry().restore(saved);
}

TEST(BraillePane, TabAndShiftTabStayInThePaneAndArrowsMoveTheCaret) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit;
    auto* pane = new BraillePane;
    auto* after = new QLineEdit;
    layout->addWidget(before);
    layout->addWidget(pane);
    layout->addWidget(after);
    window.show();
    QApplication::setActiveWindow(&window);
    pane->set_text(TWENTY);
    pane->setFocus(Qt::OtherFocusReason);
    if (QApplication::activeWindow() != &window) GTEST_SKIP() << "no window activation here";
    ASSERT_EQ(QApplication::focusWidget(), pane);
    put_caret(*pane, 0);
    for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
             {Qt::Key_Tab, Qt::NoModifier},
             {Qt::Key_Backtab, Qt::ShiftModifier},
             {Qt::Key_Tab, Qt::ControlModifier}}) {
        QTest::keyClick(pane, key, modifiers);
        EXPECT_EQ(QApplication::focusWidget(), pane);
    }
    EXPECT_EQ(pane->toPlainText(), QString::fromStdString(TWENTY));
    QTest::keyClick(pane, Qt::Key_Right);
    QTest::keyClick(pane, Qt::Key_Right);
    EXPECT_EQ(pane->textCursor().position(), 2);
    QTest::keyClick(pane, Qt::Key_Down);
    EXPECT_EQ(pane->textCursor().blockNumber(), 1);
}

TEST(BraillePane, TheContextMenuOffersRelabelledCopyAndSelectAllAndIsDeletedAfter) {
    Locale english("en_US");
    BraillePane pane;
    pane.set_text(TWENTY);
    pane.show();
    QStringList seen;
    QPointer<QMenu> shown;
    QTimer::singleShot(0, [&] {
        shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (shown == nullptr) return;
        for (QAction* action : shown->actions()) {
            if (!action->objectName().isEmpty()) seen.push_back(action->text().section('\t', 0, 0));
        }
        shown->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            pane.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&pane, &event);
    EXPECT_TRUE(event.isAccepted());
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(seen.contains("&Copy"));
    EXPECT_TRUE(seen.contains("Select &All"));
    EXPECT_FALSE(seen.contains("&Paste"));  // read-only: nothing to paste into
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull());
}

TEST(BraillePane, RegistersTheBraillePaneOfTheTopRegion) {
    auto& registry = panes::pane_registry();
    const auto saved = registry.snapshot();
    registry.clear();
    panes::builtin::register_braille_pane();
    const panes::PaneEntryPtr entry = registry.get("braille");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->title_key, "pane.braille.label");
    EXPECT_EQ(entry->region, "top");
    EXPECT_EQ(entry->order, 20);
    EXPECT_EQ(entry->kinds, (std::vector<std::string>{"braille"}));
    std::unique_ptr<QWidget> first = entry->factory();
    std::unique_ptr<QWidget> second = entry->factory();
    ASSERT_NE(dynamic_cast<BraillePane*>(first.get()), nullptr);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_NE(first.get(), second.get());
    // A second registration keeps the first entry.
    panes::builtin::register_braille_pane();
    EXPECT_EQ(registry.get("braille"), entry);
    registry.restore(saved);
}

}  // namespace

namespace {

TEST(BraillePane, AScreenReaderReadsTheBrailleRowByRow) {
    Locale english("en_US");
    BraillePane pane;
    pane.set_text(TWENTY);
    pane.show();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&pane);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), "Braille");
    EXPECT_TRUE(iface->state().readOnly);
    QAccessibleTextInterface* text = iface->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 20);
    int start = -1;
    int end = -1;
    const QString second_row = text->textAtOffset(13, QAccessible::LineBoundary, &start, &end);
    EXPECT_EQ(second_row.trimmed(), QString::fromUtf8("⠅⠇⠍⠝⠕⠏⠟⠗⠎"));
    EXPECT_EQ(start, 11);
    // The painted cells are where the reader's caret is.
    pane.highlight_chars(std::vector<std::int32_t>{14, 15});
    EXPECT_EQ(text->cursorPosition(), 14);
}

}  // namespace

namespace {

TEST(BraillePane, BuiltinDiscoveryRegistersIt) {
    auto& registry = panes::pane_registry();
    const auto saved = registry.snapshot();
    registry.clear();
    panes::discover_builtin_panes({.module_names = std::vector<std::string>{"braille"}});
    const panes::PaneEntryPtr entry = registry.get("braille");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->order, 20);
    std::unique_ptr<QWidget> pane = entry->factory();
    EXPECT_EQ(pane->objectName(), "BraillePane");
    registry.restore(saved);
}

}  // namespace

namespace {

// A display text of `blocks` blocks of two rows each, block b's cells
// drawn from its number, and `changed` (when in range) with its first row
// replaced by `row`.
std::string generated_blocks(int blocks, int changed = -1, const std::string& row = {}) {
    std::string out;
    for (int b = 0; b < blocks; ++b) {
        if (b > 0) out += "\n";
        if (b == changed) {
            out += row;
        } else {
            for (int c = 0; c < 8; ++c) {
                kelvara::core::append_utf8(out,
                                           U'\u2800' + static_cast<char32_t>((b * 7 + c) % 64));
            }
        }
        out += "\n⠿⠿";
    }
    return out;
}

// Each line's number stored in its text block, to see which lines an update
// left alone.
void mark_lines(BraillePane& pane) {
    for (QTextBlock line = pane.document()->begin(); line.isValid(); line = line.next()) {
        line.setUserState(line.blockNumber());
    }
}

TEST(BraillePane, ANewSnapshotReplacesOnlyTheLinesOfTheBlockThatChanged) {
    struct Case {
        const char* name;
        int changed;
        std::string row;
    };
    const std::vector<Case> cases = {
        {"same length, other cells", 20, "⠁⠁⠁⠁⠁⠁⠁⠁"},
        {"a longer row", 0, "⠁⠃⠉⠙⠑⠋⠛⠓⠊⠚⠅⠇"},
        {"a shorter row", 39, "⠁"},
        {"the row split in two", 17, "⠁⠃⠉\n⠙⠑⠋"},
        {"a label beyond the basic plane", 5, "图\xF0\xA0\x80\x80⠁"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controllers::TranslationBus bus;
        BraillePane pane;
        pane.attach_translation_bus(bus);
        bus.publish(snapshot_showing(generated_blocks(40)));
        ASSERT_TRUE(pane.last_update().whole);
        mark_lines(pane);
        const int lines_before = pane.document()->blockCount();

        const std::string after = generated_blocks(40, c.changed, c.row);
        bus.publish(snapshot_showing(after));
        EXPECT_EQ(pane.toPlainText(), QString::fromStdString(after));
        const auto& update = pane.last_update();
        EXPECT_FALSE(update.whole);
        // The replaced stretch lies within the changed block's first row.
        const std::int64_t row_start = c.changed * 12;  // two rows of 8 + 1 + 2 + 1 positions
        EXPECT_GE(update.start, row_start);
        EXPECT_LE(update.start + update.removed, row_start + 8);
        // Every line before the changed row and after it is the very line
        // it was (its mark stayed); the changed row's lines are the only
        // ones made or rewritten.
        const int changed_line = c.changed * 2;
        const int added_lines = pane.document()->blockCount() - lines_before;
        for (QTextBlock line = pane.document()->begin(); line.isValid(); line = line.next()) {
            const int number = line.blockNumber();
            if (number < changed_line) {
                EXPECT_EQ(line.userState(), number);
            } else if (number > changed_line + added_lines) {
                EXPECT_EQ(line.userState(), number - added_lines);
            }
        }
    }
}

// `text` cut into pieces of `rows` rows each (the line feeds between them
// are the text's own).
std::vector<mapping::DisplayPiecePtr> pieces_of(const std::string& text, int rows) {
    std::vector<mapping::DisplayPiecePtr> out;
    std::size_t from = 0;
    int in_piece = 0;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != '\n') continue;
        if (++in_piece < rows && at < text.size()) continue;
        out.push_back(mapping::make_display_piece(text.substr(from, at - from)));
        from = at + 1;
        in_piece = 0;
    }
    return out;
}

compile::SnapshotPtr snapshot_of(std::vector<mapping::DisplayPiecePtr> pieces) {
    auto layout = std::make_shared<mapping::CompactBrailleLayout>();
    layout->display_text = mapping::DisplayText(std::move(pieces));
    auto snap = std::make_shared<compile::TranslationSnapshot>();
    snap->layout = std::move(layout);
    return snap;
}

TEST(BraillePane, PiecesALayoutSharesWithTheShownOneGiveTheUpdateAFullComparisonFinds) {
    const std::string before = generated_blocks(40);
    // A changed row, a longer one and one row fewer, in the middle.
    const std::vector<std::string> afters = {
        generated_blocks(40, 20, "⠁⠃⠉⠙⠑⠋⠛⠓"),
        generated_blocks(40, 20, "⠁⠃⠉"),
        generated_blocks(40, 20, "⠁⠃⠉⠙⠑⠋⠛⠓⠊⠚⠅"),
    };
    for (const std::string& after : afters) {
        // The update found without shared pieces, by comparing bytes.
        BraillePane::TextUpdate expected;
        {
            BraillePane pane;
            pane.set_text(before);
            pane.update_text(after);
            expected = pane.last_update();
        }
        const auto old_pieces = pieces_of(before, 8);
        auto new_pieces = pieces_of(after, 8);
        ASSERT_EQ(old_pieces.size(), new_pieces.size());
        struct Case {
            const char* name;
            bool share_head;
            bool share_tail;
        };
        for (const Case& c : {Case{"nothing shared", false, false}, Case{"head", true, false},
                              Case{"tail", false, true}, Case{"both ends", true, true}}) {
            SCOPED_TRACE(c.name);
            auto pieces = new_pieces;
            const std::size_t n = pieces.size();
            for (std::size_t i = 0; i < n; ++i) {
                const bool same = *old_pieces[i] == *pieces[i];
                if (same && ((c.share_head && i < n / 2) || (c.share_tail && i >= n / 2))) {
                    pieces[i] = old_pieces[i];
                }
            }
            controllers::TranslationBus bus;
            BraillePane pane;
            pane.attach_translation_bus(bus);
            bus.publish(snapshot_of(old_pieces));
            mark_lines(pane);
            bus.publish(snapshot_of(pieces));
            EXPECT_EQ(pane.toPlainText(), QString::fromStdString(after));
            EXPECT_FALSE(pane.last_update().whole);
            EXPECT_EQ(pane.last_update().start, expected.start);
            EXPECT_EQ(pane.last_update().removed, expected.removed);
            EXPECT_EQ(pane.last_update().inserted, expected.inserted);
            // The lines before the change are the edit's own as they were.
            EXPECT_EQ(pane.document()->begin().userState(), 0);
        }
    }
    // The same text in other pieces, or the same pieces, changes nothing:
    // the caret stays where the user put it.
    const auto shown = pieces_of(before, 8);
    for (const auto& pieces : {shown, pieces_of(before, 8), pieces_of(before, 3)}) {
        controllers::TranslationBus bus;
        BraillePane pane;
        pane.attach_translation_bus(bus);
        bus.publish(snapshot_of(shown));
        put_caret(pane, 17);
        bus.publish(snapshot_of(pieces));
        EXPECT_EQ(pane.textCursor().position(), 17);
        EXPECT_EQ(pane.toPlainText(), QString::fromStdString(before));
    }
}

TEST(BraillePane, AnUpdateMapsPositionsAsAWholeReplacementWould) {
    // Texts whose common start or end cuts a character (cells share their
    // first UTF-8 bytes), that gain or lose a character beyond the basic
    // plane, or that share nothing; and long texts whose shared start and
    // end span many compared chunks and cut one.
    const auto cells = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += i % 7 == 6 ? "\n" : "⠁";
        return out;
    };
    std::vector<std::pair<std::string, std::string>> cases = {
        {cells(200) + "⠃" + cells(150), cells(200) + "⠉⠉" + cells(150)},
        {cells(85) + "⠃" + cells(86), cells(85) + "⠅" + cells(86)},
        {cells(300), cells(300) + "⠿"},
        {cells(300), "⠿" + cells(300)},
        {"⠁⠃⠉", "⠁⠅⠉"},
        {"⠁⠃\n⠉", "⠁⠃⠃\n⠉"},
        {"图⠁⠃", "图\xF0\xA0\x80\x80⠁⠃"},
        {"\xF0\xA0\x80\x80⠁⠃", "⠁⠃"},
        {"\xF0\xA0\x80\x80⠁⠃\xF0\xA0\x80\x81", "\xF0\xA0\x80\x80⠃⠃\xF0\xA0\x80\x81"},
        {"⠁⠃⠉", "⠿"},
        {"⠁", "⠁⠁⠁⠁"},
    };
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(after);
        BraillePane updated;
        updated.set_text(before);
        updated.update_text(after);
        BraillePane fresh;
        fresh.set_text(after);
        EXPECT_EQ(updated.toPlainText(), fresh.toPlainText());
        const auto cps = static_cast<std::int32_t>(kelvara::core::cp_length(after));
        for (std::int32_t p = 0; p < cps; ++p) {
            updated.highlight_chars(std::vector<std::int32_t>{p});
            fresh.highlight_chars(std::vector<std::int32_t>{p});
            ASSERT_EQ(ranges(updated), ranges(fresh)) << "position " << p;
        }
        // Past the end nothing is painted in either.
        updated.highlight_chars(std::vector<std::int32_t>{cps});
        EXPECT_TRUE(updated.extraSelections().isEmpty());
    }
}

TEST(BraillePane, ChainedUpdatesAnywhereMatchAFreshFill) {
    // Each update starts before or after the last one, over texts with
    // characters beyond the basic plane and long enough to be counted in
    // whole words: the text, where the update began and the painted
    // positions match a pane filled with the same text.
    const std::vector<std::string> pieces = {"⠁", "⠃", "\n", "\xF0\xA0\x80\x80", "a", "⠿⠿"};
    std::uint64_t state = 0x6b656c76;
    const auto below = [&state](std::uint64_t n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % n;
    };
    std::u32string text;
    for (int i = 0; i < 2000; ++i) text += kelvara::core::to_u32(pieces[below(pieces.size())]);
    BraillePane updated;
    updated.set_text(kelvara::core::to_utf8(text));
    for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE(step);
        const std::u32string before = text;
        const std::size_t at = below(text.size() + 1);
        const std::size_t gone = std::min<std::size_t>(text.size() - at, below(6));
        std::u32string piece;
        for (std::uint64_t k = below(4) + 1; k > 0; --k) {
            piece += kelvara::core::to_u32(pieces[below(pieces.size())]);
        }
        text.replace(at, gone, piece);
        updated.update_text(kelvara::core::to_utf8(text));
        std::size_t same = 0;
        while (same < before.size() && same < text.size() && before[same] == text[same]) ++same;
        EXPECT_EQ(updated.last_update().start, static_cast<std::int64_t>(same));
        BraillePane fresh;
        fresh.set_text(kelvara::core::to_utf8(text));
        ASSERT_EQ(updated.toPlainText(), fresh.toPlainText());
        for (const std::size_t p : {std::size_t{0}, same, at + piece.size(), text.size() - 1}) {
            if (p >= text.size()) continue;
            const std::vector<std::int32_t> one = {static_cast<std::int32_t>(p)};
            updated.highlight_chars(one);
            fresh.highlight_chars(one);
            ASSERT_EQ(ranges(updated), ranges(fresh)) << "position " << p;
        }
    }
}

}  // namespace

namespace {

// `rows` rows of `width` cells, row r's cells drawn from its number: a
// braille text long enough to be held in blocks of many rows.
std::string long_text(int rows, int width) {
    std::string out;
    for (int r = 0; r < rows; ++r) {
        if (r > 0) out += "\n";
        for (int c = 0; c < width; ++c) {
            kelvara::core::append_utf8(out, U'\u2801' + static_cast<char32_t>((r * 5 + c) % 63));
        }
    }
    return out;
}

TEST(BraillePane, ALongTextKeepsEveryRowALineInFewerBlocks) {
    constexpr int ROWS = 3000;
    constexpr int WIDTH = 30;
    const std::string text = long_text(ROWS, WIDTH);
    BraillePane pane;
    pane.resize(400, 300);
    pane.show();
    pane.set_text(text);
    EXPECT_EQ(pane.toPlainText(), QString::fromStdString(text));
    // Many rows share a block: a block per row is what cost the memory.
    EXPECT_LT(pane.document()->blockCount(), ROWS / 8);
    // A screen reader still reads row by row, at the same positions.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&pane);
    ASSERT_NE(iface, nullptr);
    QAccessibleTextInterface* reader = iface->textInterface();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->characterCount(), ROWS * (WIDTH + 1) - 1);
    for (const int row : {0, 1, 31, 32, 33, 1500, ROWS - 1}) {
        SCOPED_TRACE(row);
        int start = -1;
        int end = -1;
        const QString line =
            reader->textAtOffset(row * (WIDTH + 1) + 3, QAccessible::LineBoundary, &start, &end);
        EXPECT_EQ(start, row * (WIDTH + 1));
        EXPECT_EQ(line.trimmed().size(), WIDTH);
        EXPECT_EQ(line.trimmed(), QString::fromStdString(text).mid(row * (WIDTH + 1), WIDTH));
    }
    // Down and Up move by one row, in the same column, within a block and
    // across the end of one.
    for (const int row : {0, 30, 31, 32, 100}) {
        SCOPED_TRACE(row);
        put_caret(pane, row * (WIDTH + 1) + 7);
        QTest::keyClick(&pane, Qt::Key_Down);
        EXPECT_EQ(pane.textCursor().position(), (row + 1) * (WIDTH + 1) + 7);
        QTest::keyClick(&pane, Qt::Key_Up);
        EXPECT_EQ(pane.textCursor().position(), row * (WIDTH + 1) + 7);
    }
    // A painted run across a row end covers the same positions.
    pane.highlight_chars(std::vector<std::int32_t>{WIDTH - 1, WIDTH, WIDTH + 1});
    EXPECT_EQ(ranges(pane), (std::vector<std::pair<int, int>>{{WIDTH - 1, WIDTH + 2}}));
}

TEST(BraillePane, UpdatesOfALongTextMatchAFreshFill) {
    constexpr int WIDTH = 30;
    const std::string before = long_text(3000, WIDTH);
    const auto row_at = [&](const std::string& text, int row) {
        std::size_t at = 0;
        for (int r = 0; r < row; ++r) at = text.find('\n', at) + 1;
        return at;
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a row split in two",
         [&] {
             std::string t = before;
             t.insert(row_at(t, 40) + 9, "\n");
             return t;
         }()},
        {"many rows inserted",
         [&] {
             std::string t = before;
             t.insert(row_at(t, 700), long_text(100, 12) + "\n");
             return t;
         }()},
        {"rows removed across blocks",
         [&] {
             std::string t = before;
             const std::size_t from = row_at(t, 20);
             t.erase(from, row_at(t, 90) - from);
             return t;
         }()},
        {"one cell changed",
         [&] {
             std::string t = before;
             t.replace(row_at(t, 2999), 3, "⠿");
             return t;
         }()},
    };
    for (const auto& [name, after] : cases) {
        SCOPED_TRACE(name);
        BraillePane updated;
        updated.set_text(before);
        updated.update_text(after);
        EXPECT_FALSE(updated.last_update().whole);
        BraillePane fresh;
        fresh.set_text(after);
        ASSERT_EQ(updated.toPlainText(), fresh.toPlainText());
        EXPECT_LT(updated.document()->blockCount(), 3100 / 8);
        const auto cps = static_cast<std::int32_t>(kelvara::core::cp_length(after));
        for (std::int32_t p = 0; p < cps; p += 97) {
            updated.highlight_chars(std::vector<std::int32_t>{p});
            fresh.highlight_chars(std::vector<std::int32_t>{p});
            ASSERT_EQ(ranges(updated), ranges(fresh)) << "position " << p;
        }
    }
}

TEST(BraillePane, AnEditInsideABlockOfALongTextLaysOutNothingAndLeavesCaretAndOtherBlocks) {
    constexpr int WIDTH = 30;
    constexpr int ROW = 40;  // inside the second block of rows
    const std::string before = long_text(3000, WIDTH);
    const std::size_t row_start = static_cast<std::size_t>(ROW) * (WIDTH * 3 + 1);
    struct Case {
        const char* name;
        std::string replacement;  // for the row's cells 1 to 5
        int caret_row;
        int caret_column;
        int shift;      // the caret's move, in positions
        bool laid_out;  // the changed block is laid out at once
    };
    const std::vector<Case> cases = {
        {"a cell changed, caret in a block before", "⠿⠿⠿⠿⠿", 5, 7, 0, false},
        {"cells dropped, caret in a block after", "⠿", 400, 7, -4, false},
        // The caret among the rows written back: the change alone is
        // replaced, and the view lays out its block.
        {"cells added, caret in the same block before the change", "⠿⠿⠿⠿⠿⠿⠿", ROW - 3, 7, 0, true},
        // A caret where cells go in stays before them, as on any insertion.
        {"cells added, caret right at the change", "⠿⠿⠿⠿⠿⠿", ROW, 1, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string after = before;
        after.replace(row_start + 3, 15, c.replacement);
        BraillePane updated;
        updated.set_text(before);
        const int caret = c.caret_row * (WIDTH + 1) + c.caret_column;
        put_caret(updated, caret);
        mark_lines(updated);
        const int blocks = updated.document()->blockCount();
        const int changed = updated.document()->findBlock(ROW * (WIDTH + 1)).blockNumber();
        ASSERT_GT(changed, 0);
        updated.update_text(after);
        BraillePane fresh;
        fresh.set_text(after);
        ASSERT_EQ(updated.toPlainText(), fresh.toPlainText());
        EXPECT_EQ(updated.textCursor().position(), caret + c.shift);
        EXPECT_EQ(updated.document()->blockCount(), blocks);
        const QTextBlock block = updated.document()->findBlockByNumber(changed);
        EXPECT_EQ(block.layout()->lineCount() > 0, c.laid_out);
        // The blocks away from the change are the edit's own as they were.
        for (QTextBlock b = updated.document()->begin(); b.isValid(); b = b.next()) {
            if (b.blockNumber() < changed - 1 || b.blockNumber() > changed) {
                ASSERT_EQ(b.userState(), b.blockNumber());
            }
        }
        const auto cps = static_cast<std::int32_t>(kelvara::core::cp_length(after));
        for (std::int32_t p = 0; p < cps; p += 89) {
            updated.highlight_chars(std::vector<std::int32_t>{p});
            fresh.highlight_chars(std::vector<std::int32_t>{p});
            ASSERT_EQ(ranges(updated), ranges(fresh)) << "position " << p;
        }
    }
}

}  // namespace

namespace {

// Runs the event loop until the pane's fill is done (bounded), counting the
// turns it took.
int turns_to_fill(BraillePane& pane) {
    int turns = 0;
    while (pane.filling() && turns < 1000) {
        QCoreApplication::processEvents();
        ++turns;
    }
    return turns;
}

TEST(BraillePane, AVeryLongTextComesInSlicesTheFirstAtOnce) {
    const std::string text = long_text(25000, 40);  // about 3 MB
    const QString whole = QString::fromStdString(text);
    BraillePane pane;
    pane.resize(400, 300);
    pane.show();
    pane.set_text(text);
    ASSERT_TRUE(pane.filling());
    EXPECT_TRUE(pane.last_update().whole);
    const QString first = pane.toPlainText();
    EXPECT_GT(first.size(), 10000);  // far more than a screen
    EXPECT_LT(first.size(), whole.size());
    EXPECT_TRUE(whole.startsWith(first));
    // Cells not yet shown are not painted; shown ones are.
    pane.highlight_chars(std::vector<std::int32_t>{static_cast<std::int32_t>(whole.size() - 2)});
    EXPECT_TRUE(pane.extraSelections().isEmpty());
    pane.highlight_chars(std::vector<std::int32_t>{5});
    EXPECT_EQ(ranges(pane), (std::vector<std::pair<int, int>>{{5, 6}}));
    // The rest comes over several turns of the event loop.
    EXPECT_GT(turns_to_fill(pane), 1);
    ASSERT_FALSE(pane.filling());
    EXPECT_EQ(pane.toPlainText(), whole);
    EXPECT_LT(pane.document()->blockCount(), 25000 / 8);
}

TEST(BraillePane, KeepsNoUndoHistoryThroughFillsAndUpdates) {
    // Every later snapshot replaces text in the pane: with a history, the
    // read-only pane would keep each replaced stretch of braille.
    const std::string long_before = long_text(25000, 40);
    std::string long_after = long_before;
    long_after.insert(long_after.size() / 2, "⠿⠿");
    struct Case {
        const char* name;
        std::string first;
        std::string next;
    };
    const std::vector<Case> cases = {
        {"a short text, one block changed", generated_blocks(40), generated_blocks(40, 20, "⠁⠃")},
        {"a long text filled in slices", long_before, long_after},
        {"a short text after a long one", long_before, generated_blocks(40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BraillePane pane;
        pane.set_text(c.first);
        pane.finish_fill();
        pane.update_text(c.next);
        pane.finish_fill();
        EXPECT_EQ(pane.toPlainText(), QString::fromStdString(c.next));
        EXPECT_FALSE(pane.document()->isUndoRedoEnabled());
        EXPECT_EQ(pane.document()->availableUndoSteps(), 0);
    }
}

TEST(BraillePane, ANewTextDuringAFillEndsAsAFreshFill) {
    const std::string before = long_text(25000, 40);
    const auto changed_at = [&](std::size_t byte, const std::string& piece) {
        std::string t = before;
        t.replace(byte, 3, piece);
        return t;
    };
    struct Case {
        const char* name;
        std::string after;
        std::int64_t start;  // code point where the change begins
    };
    const std::vector<Case> cases = {
        {"within the part shown", changed_at(121 * 10, "⠿\n⠿"), 41 * 10},
        {"beyond the part shown", changed_at(121 * 24000, "⠿⠿"), -1},
        {"the same text", before, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BraillePane updated;
        updated.set_text(before);
        ASSERT_TRUE(updated.filling());
        updated.update_text(c.after);
        if (c.start >= 0) {
            EXPECT_FALSE(updated.last_update().whole);
            EXPECT_EQ(updated.last_update().start, c.start);
        }
        turns_to_fill(updated);
        ASSERT_FALSE(updated.filling());
        BraillePane fresh;
        fresh.set_text(c.after);
        fresh.finish_fill();
        ASSERT_EQ(updated.toPlainText(), fresh.toPlainText());
        for (const std::int32_t p : {0, 409, 410, 411, 500000, 984000}) {
            updated.highlight_chars(std::vector<std::int32_t>{p});
            fresh.highlight_chars(std::vector<std::int32_t>{p});
            ASSERT_EQ(ranges(updated), ranges(fresh)) << "position " << p;
        }
    }
}

}  // namespace
