#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara_ide/core/editable_text.hpp"
#include "kelvara_ide/core/shared_text.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "support/qt_log_capture.hpp"
#include "support/studio_scopes.hpp"

namespace {

using kelvara_ide::ui::panes::builtin::SourceEdit;
using kelvara_ide::ui::panes::builtin::SourcePane;
namespace i18n = kelvara_ide::i18n;
namespace resources = kelvara_ide::resources;
namespace panes = kelvara_ide::ui::panes;

// U+1F600, four bytes in UTF-8 and a surrogate pair in UTF-16.
const std::string GRIN = "\xF0\x9F\x98\x80";

using Locale = kelvara_test::ScopedLocale;

// What text_edited carried, one entry per emission.
struct Edits {
    explicit Edits(SourcePane& pane) {
        QObject::connect(&pane, &SourcePane::text_edited,
                         [this](const std::string& text, std::int64_t cursor) {
                             seen.emplace_back(text, cursor);
                         });
    }
    std::vector<std::pair<std::string, std::int64_t>> seen;
};

void put_caret(SourcePane& pane, int utf16_position) {
    QTextCursor cursor = pane.textCursor();
    cursor.setPosition(utf16_position);
    pane.setTextCursor(cursor);
}

TEST(SourcePane, StartsEditableUnwrappedClickFocusedAndNamed) {
    Locale english("en_US");
    SourcePane pane;
    EXPECT_EQ(pane.parent(), nullptr);
    EXPECT_FALSE(pane.isReadOnly());
    EXPECT_TRUE(pane.is_editable());
    EXPECT_EQ(pane.lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(pane.objectName(), "SourcePane");
    EXPECT_EQ(pane.focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(pane.accessibleName(), "Source");
    EXPECT_TRUE(pane.accessibleDescription().isEmpty());
    EXPECT_EQ(pane.toPlainText(), "");
    EXPECT_FALSE(pane.tabChangesFocus());
}

TEST(SourcePane, RetranslateRenamesForTheNewLanguage) {
    Locale chinese("zh_CN");
    SourcePane pane;
    EXPECT_EQ(pane.accessibleName(), i18n::qtr("pane.source.accessible_name"));
    i18n::set_locale("en_US");
    EXPECT_NE(pane.accessibleName(), "Source");  // nothing changes by itself
    pane.retranslate();
    EXPECT_EQ(pane.accessibleName(), "Source");
}

TEST(SourcePane, CodePointsToUtf16CountSurrogatePairsAsTwoUnits) {
    const QString text = QString::fromStdString("a" + GRIN + "b");
    ASSERT_EQ(text.size(), 4);
    const std::vector<std::pair<std::int64_t, qsizetype>> cases = {{0, 0}, {1, 1}, {2, 3},
                                                                   {3, 4}, {4, 4}, {99, 4}};
    for (const auto& [cp, units] : cases) {
        EXPECT_EQ(SourcePane::cp_to_u16(text, cp), units) << cp;
    }
    EXPECT_EQ(SourcePane::cp_to_u16(QString(), 3), 0);
    // An unpaired surrogate is one code point of one unit.
    QString lone;
    lone.append(QChar(0xD83D));
    lone.append(QLatin1Char('x'));
    lone.append(QChar(0xDE00));
    EXPECT_EQ(SourcePane::cp_to_u16(lone, 1), 1);
    EXPECT_EQ(SourcePane::cp_to_u16(lone, 2), 2);
    EXPECT_EQ(SourcePane::cp_to_u16(lone, 3), 3);
}

TEST(SourcePane, TheCaretOffsetCountsCodePointsAndTypingReportsIt) {
    SourcePane pane;
    Edits edits(pane);
    pane.set_text("a" + GRIN + "b");
    EXPECT_TRUE(edits.seen.empty());
    // Every code-point offset reads back through its UTF-16 position.
    const QString text = pane.toPlainText();
    for (std::int64_t c = 0; c <= 3; ++c) {
        put_caret(pane, static_cast<int>(SourcePane::cp_to_u16(text, c)));
        EXPECT_EQ(pane.cursor_offset(), c);
    }
    put_caret(pane, 3);  // after U+1F600
    EXPECT_EQ(pane.cursor_offset(), 2);
    QTest::keyClicks(&pane, "x");
    ASSERT_EQ(edits.seen.size(), 1U);
    EXPECT_EQ(edits.seen[0], std::make_pair("a" + GRIN + "xb", std::int64_t{3}));
}

TEST(SourcePane, ReplaceSpanEditsCodePointRanges) {
    SourcePane pane;
    pane.set_text("a" + GRIN + "b");
    Edits edits(pane);
    EXPECT_TRUE(pane.replace_span(2, 3, "c"));
    EXPECT_EQ(pane.plain_text(), "a" + GRIN + "c");
    EXPECT_TRUE(pane.replace_span(1, 2, ""));  // the whole character goes
    EXPECT_EQ(pane.plain_text(), "ac");
    ASSERT_EQ(edits.seen.size(), 2U);
    EXPECT_EQ(edits.seen[1].first, "ac");
}

TEST(SourcePane, ReplaceSpanAcceptsOnlyRangesInsideTheText) {
    struct Case {
        std::int64_t start;
        std::int64_t end;
        bool applied;
        std::string after;
    };
    const std::string text = "a" + GRIN + "b";  // three code points
    const std::vector<Case> cases = {
        {0, 0, true, "Ra" + GRIN + "b"},
        {3, 3, true, "a" + GRIN + "bR"},
        {0, 3, true, "R"},
        {3, 4, false, text},
        {3, 2, false, text},
        {-1, 0, false, text},
        {0, 40, false, text},
    };
    for (const Case& item : cases) {
        SourcePane pane;
        pane.set_text(text);
        Edits edits(pane);
        EXPECT_EQ(pane.replace_span(item.start, item.end, "R"), item.applied)
            << item.start << " " << item.end;
        EXPECT_EQ(pane.plain_text(), item.after);
        EXPECT_EQ(edits.seen.size(), item.applied ? 1U : 0U);
        EXPECT_EQ(pane.document()->isUndoAvailable(), item.applied);
    }
}

TEST(SourcePane, ReplaceSpanIsOneUndoStepOfItsOwnAndLeavesTheCaretAlone) {
    SourcePane pane;
    pane.set_text("line one\nline two");
    put_caret(pane, 4);
    QTest::keyClicks(&pane, "X");
    // An insertion right behind the typed letter stays a step of its own.
    EXPECT_TRUE(pane.replace_span(5, 5, "Y"));
    EXPECT_EQ(pane.plain_text(), "lineXY one\nline two");
    // The caret only shifts with the text: it stood at the insertion point.
    EXPECT_EQ(pane.cursor_offset(), 6);
    // Across the line break.
    EXPECT_TRUE(pane.replace_span(8, 16, "-"));
    EXPECT_EQ(pane.plain_text(), "lineXY o-two");
    pane.undo();
    EXPECT_EQ(pane.plain_text(), "lineXY one\nline two");
    pane.undo();
    EXPECT_EQ(pane.plain_text(), "lineX one\nline two");
    pane.undo();
    EXPECT_EQ(pane.plain_text(), "line one\nline two");
}

TEST(SourcePane, ReplaceSpansIsOneActionWithOneReport) {
    SourcePane pane;
    pane.set_text("hello world");
    Edits edits(pane);
    EXPECT_EQ(pane.replace_spans({{0, 1, "A"}, {5, 6, "B"}}), 2U);
    EXPECT_EQ(pane.plain_text(), "AelloBworld");
    ASSERT_EQ(edits.seen.size(), 1U);
    EXPECT_EQ(edits.seen[0].first, "AelloBworld");
    EXPECT_EQ(edits.seen[0].second, pane.cursor_offset());
    pane.undo();
    EXPECT_EQ(pane.plain_text(), "hello world");
    EXPECT_FALSE(pane.document()->isUndoAvailable());
}

TEST(SourcePane, ReplaceSpansOffsetsReferToTheTextBeforeTheCall) {
    struct Case {
        std::string text;
        std::vector<SourceEdit> edits;
        std::size_t applied;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"hello world", {{0, 1, "A"}, {40, 41, "B"}}, 1, "Aello world"},
        {"abcdef", {{3, 3, "X"}, {3, 3, "Y"}}, 2, "abcYXdef"},
        // Listed front to back, applied back to front.
        {"abcdef", {{0, 2, "XYZ"}, {4, 6, ""}}, 2, "XYZcd"},
        {"a" + GRIN + "b", {{2, 3, "B"}, {0, 1, "A"}}, 2, "A" + GRIN + "B"},
        {"ab\ncd", {{1, 4, "-"}}, 1, "a-d"},
    };
    for (const Case& item : cases) {
        SourcePane pane;
        pane.set_text(item.text);
        EXPECT_EQ(pane.replace_spans(item.edits), item.applied) << item.text;
        EXPECT_EQ(pane.plain_text(), item.after);
    }
}

TEST(SourcePane, ReplaceSpansWithNothingApplicableChangesNothing) {
    SourcePane pane;
    pane.set_text("hello");
    QTest::keyClicks(&pane, "x");
    Edits edits(pane);
    EXPECT_EQ(pane.replace_spans({{-1, 0, "A"}, {4, 2, "B"}, {9, 9, "C"}}), 0U);
    EXPECT_EQ(pane.replace_spans({}), 0U);
    EXPECT_TRUE(edits.seen.empty());
    EXPECT_EQ(pane.plain_text(), "xhello");
    // The undo history still holds just the typing.
    pane.undo();
    EXPECT_EQ(pane.plain_text(), "hello");
    EXPECT_FALSE(pane.document()->isUndoAvailable());
    // And the pane still reports the undo and the next keystroke.
    QTest::keyClicks(&pane, "y");
    std::vector<std::string> texts;
    for (const auto& seen : edits.seen) texts.push_back(seen.first);
    EXPECT_EQ(texts, (std::vector<std::string>{"hello", "yhello"}));
}

TEST(SourcePane, SetTextNeverReportsButTheNextKeystrokeDoes) {
    SourcePane pane;
    Edits edits(pane);
    pane.set_text("first");
    pane.set_text("second");
    EXPECT_TRUE(edits.seen.empty());
    EXPECT_EQ(pane.cursor_offset(), 0);
    EXPECT_FALSE(pane.document()->isUndoAvailable());
    QTest::keyClicks(&pane, "z");
    ASSERT_EQ(edits.seen.size(), 1U);
    EXPECT_EQ(edits.seen[0], std::make_pair(std::string("zsecond"), std::int64_t{1}));
}

TEST(SourcePane, UndoRedoAndEditsThroughTheCursorAreReported) {
    SourcePane pane;
    pane.set_text("abc");
    Edits edits(pane);
    put_caret(pane, 3);
    QTest::keyClicks(&pane, "d");
    pane.undo();
    pane.redo();
    QTextCursor cursor = pane.textCursor();
    cursor.insertText("e");
    std::vector<std::string> texts;
    for (const auto& seen : edits.seen) texts.push_back(seen.first);
    EXPECT_EQ(texts, (std::vector<std::string>{"abcd", "abc", "abcd", "abcde"}));
}

TEST(SourcePane, NoBreakSpacesAndLineSeparatorsSurviveAnEdit) {
    SourcePane pane;
    // U+00A0 and U+2028 are part of the source and must be saved as typed.
    const std::string text =
        "a\xC2\xA0"
        "b\xE2\x80\xA8"
        "c\nd";
    pane.set_text(text);
    EXPECT_EQ(pane.plain_text(), text);
    Edits edits(pane);
    EXPECT_TRUE(pane.replace_span(7, 7, "!"));
    ASSERT_EQ(edits.seen.size(), 1U);
    EXPECT_EQ(edits.seen[0].first, text + "!");
}

TEST(SourcePane, NoticeModeRefusesEveryEdit) {
    SourcePane pane;
    pane.set_text("notice");
    pane.set_editable(false);
    EXPECT_TRUE(pane.isReadOnly());
    EXPECT_FALSE(pane.is_editable());
    EXPECT_EQ(pane.plain_text(), "notice");
    Edits edits(pane);
    EXPECT_FALSE(pane.replace_span(0, 1, "X"));
    EXPECT_EQ(pane.replace_spans({{0, 1, "X"}}), 0U);
    QTest::keyClicks(&pane, "typed");
    QTest::keyClick(&pane, Qt::Key_Tab);
    QTest::keyClick(&pane, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(pane.plain_text(), "notice");
    EXPECT_TRUE(edits.seen.empty());

    pane.set_editable(false);  // the same mode again: nothing happens
    EXPECT_TRUE(pane.isReadOnly());
    pane.set_editable(true);
    EXPECT_FALSE(pane.isReadOnly());
    EXPECT_EQ(pane.plain_text(), "notice");
    EXPECT_TRUE(pane.replace_span(0, 1, "N"));
}

// The pane between two line edits of a shown window.
class SourcePaneFocus : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLineEdit);
        pane = new SourcePane;
        layout->addWidget(pane);
        layout->addWidget(new QLineEdit);
        window.show();
        QApplication::setActiveWindow(&window);
        pane->setFocus(Qt::ShortcutFocusReason);
    }
    bool active() const { return QApplication::activeWindow() == &window; }

    QWidget window;
    SourcePane* pane = nullptr;
};

TEST_F(SourcePaneFocus, TabTypesATabAndNeitherTabNorShiftTabLeaves) {
    if (!active()) GTEST_SKIP() << "no window activation here";
    ASSERT_EQ(QApplication::focusWidget(), pane);
    QTest::keyClick(pane, Qt::Key_Tab);
    QTest::keyClick(pane, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), pane);
    EXPECT_EQ(pane->plain_text(), "\t");

    pane->set_editable(false);
    QTest::keyClick(pane, Qt::Key_Tab);
    QTest::keyClick(pane, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), pane);
    EXPECT_EQ(pane->plain_text(), "\t");
}

// Opens the pane's context menu with `key` and reads the entries the table
// names, then closes it. The menu is gone once deferred deletions ran.
std::vector<std::pair<std::string, QString>> menu_from_key(SourcePane& pane, Qt::Key key,
                                                           Qt::KeyboardModifiers modifiers) {
    std::vector<std::pair<std::string, QString>> entries;
    QPointer<QMenu> shown;
    QTimer::singleShot(0, [&] {
        shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (shown == nullptr) return;
        for (QAction* action : shown->actions()) {
            if (!action->objectName().isEmpty()) {
                entries.emplace_back(action->objectName().toStdString(),
                                     action->text().section('\t', 0, 0));
            }
        }
        shown->close();
    });
    QTest::keyClick(&pane, key, modifiers);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull());
    return entries;
}

TEST(SourcePaneMenu, TheKeyboardMenuOffersTheRelabelledEditingEntries) {
    Locale english("en_US");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* pane = new SourcePane;
    layout->addWidget(pane);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    pane->set_text("some source");
    pane->selectAll();
    QApplication::clipboard()->setText("clip");
    const std::vector<std::pair<std::string, QString>> editable = {
        {"edit-undo", "&Undo"},        {"edit-redo", "&Redo"},   {"edit-cut", "Cu&t"},
        {"edit-copy", "&Copy"},        {"edit-paste", "&Paste"}, {"edit-delete", "&Delete"},
        {"select-all", "Select &All"},
    };
    EXPECT_EQ(menu_from_key(*pane, Qt::Key_Menu, Qt::NoModifier), editable);
    EXPECT_EQ(menu_from_key(*pane, Qt::Key_F10, Qt::ShiftModifier), editable);

    pane->set_editable(false);
    const std::vector<std::pair<std::string, QString>> notice = {{"edit-copy", "&Copy"},
                                                                 {"select-all", "Select &All"}};
    EXPECT_EQ(menu_from_key(*pane, Qt::Key_Menu, Qt::NoModifier), notice);

    i18n::set_locale("zh_CN");
    EXPECT_EQ(menu_from_key(*pane, Qt::Key_Menu, Qt::NoModifier),
              (std::vector<std::pair<std::string, QString>>{
                  {"edit-copy", i18n::qtr("menu.edit.copy")},
                  {"select-all", i18n::qtr("menu.edit.select_all")}}));
    EXPECT_EQ(pane->plain_text(), "some source");
}

// The theme registry of one test, put back afterwards.
class SourcePaneTheme : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = resources::theme_registry().snapshot(); }
    void TearDown() override { resources::theme_registry().restore(saved_); }

    static QList<QTextEdit::ExtraSelection> highlight(SourcePane& pane, int from, int to) {
        QTextCursor cursor = pane.textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        QList<QTextEdit::ExtraSelection> list{{cursor, pane.highlight_format()}};
        pane.setExtraSelections(list);
        return list;
    }
    static void expect_highlight(SourcePane& pane, int from, int to, const char* colour) {
        const auto shown = pane.extraSelections();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].cursor.selectionStart(), from);
        EXPECT_EQ(shown[0].cursor.selectionEnd(), to);
        EXPECT_EQ(shown[0].format.background().color(), QColor(colour));
        EXPECT_EQ(pane.highlight_format().background().color(), QColor(colour));
    }

  private:
    resources::ThemeRegistry::Snapshot saved_;
};

TEST_F(SourcePaneTheme, WithoutAnActiveThemeThePaneUsesTheDefaultOne) {
    resources::theme_registry().clear();
    SourcePane pane;
    EXPECT_EQ(pane.font().family(), "Consolas, Menlo, monospace");
    EXPECT_EQ(pane.font().styleHint(), QFont::Monospace);
    EXPECT_EQ(pane.highlight_format().background().color(), QColor("#fff3a8"));
}

TEST_F(SourcePaneTheme, AThemeSwitchRepaintsTheShownHighlightInTheNewColour) {
    resources::discover_builtin_themes();
    resources::theme_registry().set_active("dark");
    SourcePane pane;
    EXPECT_EQ(pane.highlight_format().background().color(), QColor("#5a4a18"));
    pane.set_text("# Title\nbody");
    highlight(pane, 2, 7);

    resources::theme_registry().set_active("high_contrast");
    QEvent theme_changed(static_cast<QEvent::Type>(resources::theme_change_event_type()));
    QCoreApplication::sendEvent(&pane, &theme_changed);
    expect_highlight(pane, 2, 7, "#ffff00");
    EXPECT_EQ(pane.font().family(), "Consolas, Menlo, monospace");

    pane.apply_theme(resources::LIGHT_THEME);
    expect_highlight(pane, 2, 7, "#fff3a8");

    // With no active theme the event changes nothing.
    resources::theme_registry().clear();
    QCoreApplication::sendEvent(&pane, &theme_changed);
    expect_highlight(pane, 2, 7, "#fff3a8");
}

TEST_F(SourcePaneTheme, WithNothingHighlightedNoHighlightAppears) {
    SourcePane pane;
    pane.set_text("text");
    pane.apply_theme(resources::DARK_THEME);
    EXPECT_TRUE(pane.extraSelections().isEmpty());
}

class SourcePaneRegistration : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = panes::pane_registry().snapshot();
        panes::pane_registry().clear();
    }
    void TearDown() override { panes::pane_registry().restore(saved_); }

  private:
    panes::PaneEntryMap saved_;
};

TEST_F(SourcePaneRegistration, RegistersOnceAsTheFirstTopPaneOfBrailleTabs) {
    kelvara_test::QtLogCapture log{"kelvara_ide.ui.panes.registry", true};
    kelvara_ide::ui::panes::builtin::register_source_pane();
    kelvara_ide::ui::panes::builtin::register_source_pane();
    ASSERT_EQ(panes::pane_registry().entries().size(), 1U);
    EXPECT_EQ(log.lines().size(), 1U);
    const panes::PaneEntryPtr entry = panes::pane_registry().get("source");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->title_key, "pane.source.label");
    EXPECT_EQ(entry->region, "top");
    EXPECT_EQ(entry->order, 0);
    EXPECT_EQ(entry->kinds, (std::vector<std::string>{"braille"}));
    const std::unique_ptr<QWidget> made = entry->factory();
    ASSERT_NE(qobject_cast<SourcePane*>(made.get()), nullptr);
    EXPECT_EQ(made->parent(), nullptr);
    EXPECT_NE(entry->factory().get(), made.get());  // a fresh pane every call
    // The session feeds it through the operations it offers.
    EXPECT_NE(dynamic_cast<panes::SelectionBusHook*>(made.get()), nullptr);
    EXPECT_NE(dynamic_cast<panes::TranslationBusHook*>(made.get()), nullptr);
    EXPECT_NE(dynamic_cast<panes::RetranslateHook*>(made.get()), nullptr);
    EXPECT_EQ(dynamic_cast<panes::GraphicBusHook*>(made.get()), nullptr);
}

TEST_F(SourcePaneRegistration, BuiltinDiscoveryRegistersTheSourceUnit) {
    std::vector<std::string> lines;
    panes::discover_builtin_panes({.log = [&](const std::string& line) { lines.push_back(line); }});
    ASSERT_NE(panes::pane_registry().get("source"), nullptr);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("builtin.source"), std::string::npos) << line;
    }
    EXPECT_EQ(panes::pane_registry().entries("top", "braille").front()->pane_id, "source");
}

}  // namespace

namespace {

// A small deterministic generator (the same edits on every machine).
struct EditRng {
    std::uint64_t state;
    std::uint64_t below(std::uint64_t n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % n;
    }
};

}  // namespace

TEST(SourcePane, EveryReportAfterEditsAnywhereIsTheWholeTextAndCaret) {
    // Pieces beyond the basic plane, no-break spaces, line separators and
    // line breaks, edited at random places through the cursor, by undo and
    // redo and by replace_spans: each report must equal a read of the whole
    // document and its caret at that moment.
    const std::vector<std::string> pieces = {"a",  "图", GRIN, "\xC2\xA0", "\xE2\x80\xA8",
                                             "\n", "xy"};
    EditRng rng{0x5eed1234};
    std::string start;
    for (int i = 0; i < 300; ++i) start += pieces[rng.below(pieces.size())];
    SourcePane pane;
    pane.set_text(start);
    int reports = 0;
    // A holder that follows the splices stays equal to the text; most
    // reports continue the stream of the one before (an edit that splits a
    // surrogate pair starts a new one).
    kelvara_ide::domain::DocumentModel follower;
    follower.set_source(start, 0);
    kelvara_ide::domain::SourceChange last;
    int continued = 0;
    QObject::connect(
        &pane, &SourcePane::text_edited,
        [&](const std::string& text, std::int64_t cursor,
            const kelvara_ide::domain::SourceChange& change) {
            ++reports;
            EXPECT_EQ(text, pane.plain_text());
            EXPECT_EQ(cursor, pane.cursor_offset());
            if (change.stream != 0 && change.stream == last.stream && change.from == last.to) {
                ++continued;
            }
            last = change;
            follower.apply_change(change, text, cursor);
            EXPECT_EQ(follower.source_text(), text);
        });
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(step);
        const int units = pane.document()->characterCount() - 1;
        const auto at = static_cast<int>(rng.below(static_cast<std::uint64_t>(units) + 1));
        QTextCursor cursor = pane.textCursor();
        cursor.setPosition(at);
        const std::uint64_t kind = rng.below(6);
        if (kind == 0) {
            pane.undo();
        } else if (kind == 1) {
            pane.redo();
        } else if (kind == 2) {
            const auto length =
                static_cast<std::uint64_t>(kelvara::core::cp_length(pane.plain_text()));
            const auto from = static_cast<std::int64_t>(rng.below(length + 1));
            const auto to = std::min<std::int64_t>(static_cast<std::int64_t>(length),
                                                   from + static_cast<std::int64_t>(rng.below(4)));
            pane.replace_spans({SourceEdit{.start = from, .end = to, .text = "改" + GRIN},
                                SourceEdit{.start = 0, .end = 0, .text = "\n"}});
        } else {
            if (kind == 3) {
                cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor,
                                    static_cast<int>(rng.below(5)));
            }
            pane.setTextCursor(cursor);
            if (kind == 4) {
                cursor.deletePreviousChar();
            } else {
                cursor.insertText(QString::fromStdString(pieces[rng.below(pieces.size())] +
                                                         pieces[rng.below(pieces.size())]));
            }
        }
    }
    EXPECT_GT(reports, 60);
    EXPECT_GT(continued, reports / 2);
}

TEST(SourcePane, TheFirstKeystrokeAfterSetTextReportsASpliceOfTheTextSet) {
    // The text set is the state the first report starts from: a holder of
    // it follows the keystroke without reading the document whole. A text
    // the document does not keep as given (a carriage return, an invalid
    // byte) has no such state: its first report names no stream.
    struct Case {
        const char* what;
        std::string text;
        bool spliced;
    };
    const std::vector<Case> cases = {
        {"plain text", "正文\n第二行", true},
        {"beyond the basic plane", "a" + GRIN + "b", true},
        {"a carriage return", "a\r\nb", false},
        {"an invalid byte",
         "a\xFF"
         "b",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourcePane pane;
        pane.set_text(c.text);
        std::vector<kelvara_ide::domain::SourceChange> changes;
        std::string reported;
        QObject::connect(&pane, &SourcePane::text_edited,
                         [&](const std::string& text, std::int64_t,
                             const kelvara_ide::domain::SourceChange& change) {
                             changes.push_back(change);
                             reported = text;
                         });
        QTextCursor cursor = pane.textCursor();
        cursor.movePosition(QTextCursor::End);
        pane.setTextCursor(cursor);
        QTest::keyClicks(&pane, "x");
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].stream != 0 && !changes[0].splices.empty(), c.spliced);
        if (c.spliced) {
            kelvara_ide::domain::DocumentModel holder;
            holder.set_source(c.text, 0);
            // The state the text set left, as a change of no splices.
            holder.apply_change(
                {.stream = changes[0].stream, .from = 0, .to = changes[0].from, .splices = {}},
                c.text, 0);
            EXPECT_TRUE(holder.apply_change(changes[0], std::string(reported.size(), '?'), 0));
            EXPECT_EQ(holder.source_text(), c.text + "x");
            EXPECT_EQ(reported, c.text + "x");
        }
    }
}

namespace {

TEST(SourcePane, AWidthChangeKeepsEveryLineWholeAndTheLongestScrollsSideways) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* pane = new SourcePane;
    layout->addWidget(pane);
    std::string text = "第一行" + std::string(80, 'x') + "\n";
    for (int i = 0; i < 300; ++i) text += "行" + std::to_string(i) + "\n";
    pane->set_text(text);
    window.resize(1600, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int blocks = pane->document()->blockCount();
    // The caret at the end of the long line: the pane scrolls to show it.
    QTextCursor end_of_long(pane->document()->firstBlock());
    end_of_long.movePosition(QTextCursor::EndOfBlock);
    pane->setTextCursor(end_of_long);
    pane->ensureCursorVisible();
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->horizontalScrollBar()->maximum(), 0) << "the long line fits";

    struct Step {
        int width;
        bool scrolls;
    };
    for (const Step step : {Step{200, true}, Step{1600, false}, Step{300, true}}) {
        SCOPED_TRACE(step.width);
        window.resize(step.width, 300);
        QCoreApplication::processEvents();
        pane->ensureCursorVisible();
        QCoreApplication::processEvents();
        EXPECT_EQ(pane->document()->blockCount(), blocks);
        // No line breaks at the pane's edge: the long line stays one line.
        EXPECT_EQ(pane->document()->firstBlock().layout()->lineCount(), 1);
        EXPECT_EQ(pane->horizontalScrollBar()->maximum() > 0, step.scrolls);
        EXPECT_EQ(pane->horizontalScrollBar()->value() > 0, step.scrolls);
        // The caret is drawn inside the view.
        EXPECT_TRUE(pane->viewport()->rect().contains(pane->cursorRect().center()));
    }
    EXPECT_EQ(pane->plain_text(), text);
}

}  // namespace

namespace {

// A source of `lines` lines of mixed text, well over a slice of the fill.
std::string long_source(int lines) {
    std::string out;
    for (int i = 0; i < lines; ++i) {
        out += "第" + std::to_string(i) + "段，重庆的长江很长，火锅很有名。" + GRIN + " line\n";
    }
    return out;
}

TEST(SourcePane, ALongTextComesInSlicesAndAnswersAsTheWholeTextMeanwhile) {
    const std::string text = long_source(30000);
    ASSERT_GT(text.size(), std::size_t{1} << 20);
    struct Case {
        const char* name;
        // What happens while the fill is under way; the text expected after.
        std::function<void(SourcePane&)> act;
        std::string after;
        std::size_t reports;
    };
    const std::vector<Case> cases = {
        {"left alone", [](SourcePane&) {}, text, 0},
        {"a key at the caret", [](SourcePane& pane) { QTest::keyClicks(&pane, "x"); }, "x" + text,
         1},
        {"a proofreading edit near the end",
         [&text](SourcePane& pane) {
             const auto length = static_cast<std::int64_t>(kelvara::core::cp_length(text));
             EXPECT_TRUE(pane.replace_span(length - 5, length - 1, "LINE"));
         },
         text.substr(0, text.size() - 5) + "LINE\n", 1},
        {"an edit through the widget's own text cursor",
         [](SourcePane& pane) {
             QTextCursor cursor(pane.document());
             cursor.insertText(QStringLiteral("Q"));
         },
         "Q" + text, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourcePane pane;
        Edits edits(pane);
        pane.set_text(text);
        // The start is in at once, the rest to come; the pane answers with
        // the whole text and takes no typing into a part.
        EXPECT_TRUE(pane.filling());
        const std::string shown = pane.toPlainText().toStdString();
        EXPECT_LT(shown.size(), text.size());
        EXPECT_EQ(shown, text.substr(0, shown.size()));
        EXPECT_EQ(shown.back(), '\n');
        EXPECT_EQ(pane.plain_text(), text);
        EXPECT_TRUE(pane.isReadOnly());
        EXPECT_EQ(pane.textCursor().position(), 0);
        c.act(pane);
        for (int turn = 0; turn < 1000 && pane.filling(); ++turn) {
            QCoreApplication::processEvents();
        }
        ASSERT_FALSE(pane.filling());
        EXPECT_FALSE(pane.isReadOnly());
        EXPECT_EQ(pane.plain_text(), c.after);
        EXPECT_EQ(pane.toPlainText().toStdString(), c.after);
        ASSERT_EQ(edits.seen.size(), c.reports);
        if (c.reports > 0) {
            EXPECT_EQ(edits.seen.back().first, c.after);
        }
        // The fill is no undo step; the mirror follows the next key.
        if (c.reports == 0) {
            EXPECT_FALSE(pane.document()->isUndoAvailable());
        }
        QTextCursor end(pane.document());
        end.movePosition(QTextCursor::End);
        pane.setTextCursor(end);
        QTest::keyClicks(&pane, "z");
        ASSERT_EQ(edits.seen.size(), c.reports + 1);
        EXPECT_EQ(edits.seen.back().first, c.after + "z");
    }
}

TEST(SourcePane, ALongTextTheEditWouldChangeGoesInAtOnce) {
    // Carriage returns become line breaks of the edit's own: such a text is
    // set whole, as a short one is.
    std::string text = long_source(30000);
    text[10] = '\r';
    SourcePane pane;
    pane.set_text(text);
    EXPECT_FALSE(pane.filling());
    EXPECT_FALSE(pane.isReadOnly());
}

TEST(SourcePane, ANewTextOrNoticeDuringAFillReplacesIt) {
    SourcePane pane;
    pane.set_text(long_source(30000));
    ASSERT_TRUE(pane.filling());
    pane.set_editable(false);
    EXPECT_TRUE(pane.isReadOnly());
    pane.set_text("notice");
    EXPECT_FALSE(pane.filling());
    EXPECT_EQ(pane.plain_text(), "notice");
    EXPECT_TRUE(pane.isReadOnly());
    pane.set_editable(true);
    pane.set_text(long_source(30000));
    pane.set_text("short");
    EXPECT_FALSE(pane.filling());
    EXPECT_FALSE(pane.isReadOnly());
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("short"));
}

TEST(SourcePane, AHighlightDuringAFillIsPaintedWhenItsTextIsInWithoutFillingTheRest) {
    // Lines without a character beyond the Basic Multilingual Plane: the
    // filled start then answers for itself.
    std::string text;
    for (int i = 0; i < 60000; ++i) text += "第" + std::to_string(i) + "行，长江很长。\n";
    ASSERT_GT(text.size(), std::size_t{1} << 20);
    const auto length = static_cast<std::int64_t>(kelvara::core::cp_length(text));
    struct Case {
        const char* what;
        std::int64_t start;
        std::int64_t end;
    };
    const std::vector<Case> cases = {
        {"in the first slice", 3, 9},
        {"in the middle", length / 2, length / 2 + 4},
        {"at the very end", length - 6, length},
        {"past the end", length - 2, length + 40},
        {"empty, far in", length - 100, length - 100},
    };
    // What the pane selects given the whole text first.
    const auto selected_after_whole_fill = [&text](const Case& c) {
        SourcePane pane;
        pane.set_text(text);
        pane.finish_fill();
        pane.highlight_span(kelvara::core::Span(c.start, c.end));
        return std::pair(pane.textCursor().selectionStart(), pane.textCursor().selectionEnd());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto expected = selected_after_whole_fill(c);
        SourcePane pane;
        pane.set_text(text);
        ASSERT_TRUE(pane.filling());
        const int held = pane.document()->characterCount() - 1;
        // An older highlight goes at once, whatever happens to the new one.
        pane.setExtraSelections({QTextEdit::ExtraSelection{pane.textCursor(), {}}});
        pane.highlight_span(kelvara::core::Span(c.start, c.end));
        EXPECT_TRUE(pane.filling());
        EXPECT_EQ(pane.document()->characterCount() - 1, held);
        const bool at_once = c.end <= held;
        EXPECT_EQ(pane.highlight_waiting(), !at_once);
        EXPECT_EQ(pane.extraSelections().size(), at_once ? 1 : 0);
        for (int turn = 0; turn < 5000 && pane.highlight_waiting(); ++turn) {
            QCoreApplication::processEvents();
        }
        ASSERT_FALSE(pane.highlight_waiting());
        EXPECT_EQ(pane.textCursor().selectionStart(), expected.first);
        EXPECT_EQ(pane.textCursor().selectionEnd(), expected.second);
        ASSERT_EQ(pane.extraSelections().size(), 1);
        EXPECT_EQ(pane.extraSelections().front().cursor.selectionStart(), expected.first);
        EXPECT_EQ(pane.extraSelections().front().cursor.selectionEnd(), expected.second);
        const std::int64_t clamped = std::min(c.end, length);
        QString shown = pane.textCursor().selectedText();
        shown.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        EXPECT_EQ(shown.toStdString(),
                  kelvara::core::cp_substr(text, static_cast<std::size_t>(c.start),
                                           static_cast<std::size_t>(clamped - c.start)));
        // Painted as soon as its text was in, not at the end of the fill.
        if (c.end < length / 2) {
            EXPECT_TRUE(pane.filling());
        }

        // A jump's highlight, waiting or not, leaves the caret at the
        // span's start with nothing selected, the same span painted.
        SourcePane landing;
        landing.set_text(text);
        landing.highlight_span(kelvara::core::Span(c.start, c.end), SourcePane::SpanCaret::start);
        EXPECT_EQ(landing.highlight_waiting(), !at_once);
        for (int turn = 0; turn < 5000 && landing.highlight_waiting(); ++turn) {
            QCoreApplication::processEvents();
        }
        ASSERT_FALSE(landing.highlight_waiting());
        EXPECT_FALSE(landing.textCursor().hasSelection());
        EXPECT_EQ(landing.textCursor().position(), expected.first);
        ASSERT_EQ(landing.extraSelections().size(), 1);
        EXPECT_EQ(landing.extraSelections().front().cursor.selectionStart(), expected.first);
        EXPECT_EQ(landing.extraSelections().front().cursor.selectionEnd(), expected.second);
    }
}

TEST(SourcePane, AWaitingHighlightGoesWithANewTextAnEditOrAClear) {
    std::string text;
    for (int i = 0; i < 60000; ++i) text += "第" + std::to_string(i) + "行，长江很长。\n";
    const auto length = static_cast<std::int64_t>(kelvara::core::cp_length(text));
    const kelvara::core::Span far(length - 10, length - 5);
    const std::vector<std::pair<const char*, std::function<void(SourcePane&)>>> cases = {
        {"a new text", [](SourcePane& pane) { pane.set_text("short"); }},
        {"a clear", [](SourcePane& pane) { pane.highlight_span(std::nullopt); }},
        {"an edit through the widget's own text cursor",
         [](SourcePane& pane) {
             QTextCursor cursor(pane.document());
             cursor.insertText(QStringLiteral("Q"));
         }},
    };
    for (const auto& [what, act] : cases) {
        SCOPED_TRACE(what);
        SourcePane pane;
        pane.set_text(text);
        pane.highlight_span(far);
        ASSERT_TRUE(pane.highlight_waiting());
        act(pane);
        EXPECT_FALSE(pane.highlight_waiting());
        for (int turn = 0; turn < 5000 && pane.filling(); ++turn) {
            QCoreApplication::processEvents();
        }
        ASSERT_FALSE(pane.filling());
        EXPECT_TRUE(pane.extraSelections().isEmpty());
        EXPECT_FALSE(pane.textCursor().hasSelection());
    }
}

// What a plain edit of the toolkit holds of `text` given whole, in the
// pane's saved form (block separators as line feeds).
std::string as_the_edit_holds(const std::string& text) {
    QPlainTextEdit edit;
    edit.setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    QString raw = edit.document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw.toStdString();
}

TEST(SourcePane, ALongTextTheEditChangesPastItsStartStillComesInSlices) {
    // Only the start is checked before the first slice goes in; what the
    // edit changes further on is found slice by slice. The pane then holds
    // what the edit would have held had it been given the text whole, and
    // answers with that while the rest is still to come.
    const std::string base = long_source(30000);
    // Halfway, at the start of a line.
    const std::size_t past_start = base.find('\n', base.size() / 2) + 1;
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a carriage return", base.substr(0, past_start) + "\r" + base.substr(past_start)},
        {"a carriage return before a line feed",
         base.substr(0, past_start) + "\r\n" + base.substr(past_start)},
        {"a paragraph separator",
         base.substr(0, past_start) + "\xE2\x80\xA9" + base.substr(past_start)},
        {"an invalid byte", base.substr(0, past_start) + "\xFF" + base.substr(past_start)},
        {"a cut-off character at the very end", base + "\xE6\x96"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string held = as_the_edit_holds(c.text);
        ASSERT_NE(held, c.text);
        for (const bool asked_meanwhile : {false, true}) {
            SCOPED_TRACE(asked_meanwhile ? "asked during the fill" : "left alone");
            SourcePane pane;
            Edits edits(pane);
            pane.set_text(kelvara_ide::core::SharedText(c.text));
            ASSERT_TRUE(pane.filling());
            if (asked_meanwhile) {
                EXPECT_EQ(pane.plain_text(), held);
            }
            for (int turn = 0; turn < 1000 && pane.filling(); ++turn) {
                QCoreApplication::processEvents();
            }
            ASSERT_FALSE(pane.filling());
            EXPECT_EQ(pane.plain_text(), held);
            EXPECT_FALSE(pane.isReadOnly());
            EXPECT_TRUE(edits.seen.empty());
            // The next key reports the edit's text, not the one set.
            QTextCursor end(pane.document());
            end.movePosition(QTextCursor::End);
            pane.setTextCursor(end);
            QTest::keyClicks(&pane, "z");
            ASSERT_EQ(edits.seen.size(), 1u);
            EXPECT_EQ(edits.seen.back().first, held + "z");
        }
    }
}

TEST(SourcePane, EditsNeverChangeTheSharedTextThePaneWasSetFrom) {
    // The pane holds a shared text itself until the first edit; the edit
    // then works on a copy of its own, made beside the GUI thread when the
    // caret is put in place first. A copy started for one text is never
    // taken for the next.
    const std::string first_text = long_source(3000);
    const std::string second_text = "新的" + long_source(2500);
    ASSERT_GT(first_text.size(), std::size_t{64} << 10);
    struct Case {
        const char* what;
        // Run between set_text and the key at the end of the text.
        std::function<void(SourcePane&, const kelvara_ide::core::SharedText&)> before_key;
        std::string expected_before_key;
    };
    const std::vector<Case> cases = {
        {"a key at once", [](SourcePane&, const kelvara_ide::core::SharedText&) {}, first_text},
        {"the caret put in place first",
         [](SourcePane& pane, const kelvara_ide::core::SharedText&) { put_caret(pane, 5); },
         first_text},
        {"a new text after the caret moved",
         [&second_text](SourcePane& pane, const kelvara_ide::core::SharedText&) {
             put_caret(pane, 5);
             pane.set_text(kelvara_ide::core::SharedText(second_text));
             put_caret(pane, 7);
         },
         second_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kelvara_ide::core::SharedText shared(first_text);
        SourcePane pane;
        Edits edits(pane);
        pane.set_text(shared);
        c.before_key(pane, shared);
        EXPECT_EQ(pane.plain_text(), c.expected_before_key);
        QTextCursor end(pane.document());
        end.movePosition(QTextCursor::End);
        pane.setTextCursor(end);
        QTest::keyClicks(&pane, "z");
        QTest::keyClicks(&pane, "y");
        ASSERT_EQ(edits.seen.size(), 2u);
        EXPECT_EQ(edits.seen[0].first, c.expected_before_key + "z");
        EXPECT_EQ(edits.seen[1].first, c.expected_before_key + "zy");
        EXPECT_EQ(pane.plain_text(), c.expected_before_key + "zy");
        EXPECT_EQ(shared.str(), first_text);
        // Undo goes back to the text set, which is still the same shared one.
        while (pane.document()->isUndoAvailable()) pane.undo();
        EXPECT_EQ(pane.plain_text(), c.expected_before_key);
        EXPECT_EQ(shared.str(), first_text);
    }
}

TEST(SourcePane, AHolderOfTheReportedTextReadsThePanesOwnTextAfterEveryEdit) {
    // The document of the tab holds what the pane hands over, so that an
    // edited long text lives once, not once in the pane and once in the
    // document; what a compile took of it keeps its moment.
    const kelvara_ide::core::SharedText loaded(long_source(3000));
    SourcePane pane;
    pane.set_text(loaded);
    kelvara_ide::domain::DocumentModel document;
    document.load(kelvara_ide::domain::DocumentLoad{.path = std::nullopt,
                                                    .text = loaded,
                                                    .parser_name = "plain",
                                                    .editable = true,
                                                    .save_in_place = true,
                                                    .cursor_offset = 0,
                                                    .created_at = std::nullopt});
    std::shared_ptr<const kelvara_ide::core::EditableText> held;
    int reports = 0;
    int changed = 0;
    QObject::connect(
        &pane, &SourcePane::text_edited,
        [&](const std::string& text, std::int64_t cursor, const kelvara_ide::domain::SourceChange&,
            const std::shared_ptr<const kelvara_ide::core::EditableText>& given) {
            ++reports;
            ASSERT_NE(given, nullptr);
            EXPECT_EQ(&given->str(), &text);
            if (document.hold_edited_text(given, cursor)) ++changed;
            held = given;
        });
    struct Step {
        const char* what;
        std::function<void()> edit;
    };
    const std::vector<Step> steps = {
        {"a key at the end",
         [&] {
             QTextCursor end(pane.document());
             end.movePosition(QTextCursor::End);
             pane.setTextCursor(end);
             QTest::keyClicks(&pane, "z");
         }},
        {"another key", [&] { QTest::keyClicks(&pane, "y"); }},
        {"a proofreading command", [&] { pane.replace_span(0, 1, "改"); }},
        {"an undo", [&] { pane.undo(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const kelvara_ide::core::SharedText compiled = document.shared_source();
        const std::string before = compiled.str();
        const int reports_before = reports;
        step.edit();
        ASSERT_EQ(reports, reports_before + 1);
        EXPECT_EQ(document.source_text(), pane.plain_text());
        EXPECT_EQ(document.source_text().data(), held->str().data());
        EXPECT_EQ(compiled.str(), before);
        // Neither the pane nor the document keeps the text it was loaded
        // with once the pane's copy job has ended; only what the first
        // step's compile took.
        kelvara_ide::core::wait_for_work_beside();
        EXPECT_EQ(loaded.pointer().use_count(), compiled.same_object(loaded) ? 2 : 1);
    }
    EXPECT_EQ(changed, reports);
    EXPECT_EQ(loaded.str(), long_source(3000));
    // A new text is a new object: what the document held stays as it was.
    const std::shared_ptr<const kelvara_ide::core::EditableText> old = held;
    const std::string old_text = old->str();
    pane.set_text(kelvara_ide::core::SharedText("新"));
    QTest::keyClicks(&pane, "q");
    EXPECT_NE(held, old);
    EXPECT_EQ(old->str(), old_text);
    EXPECT_EQ(document.source_text(), "q新");
}

TEST(SourcePane, HighlightsEditsAndTheCaretCountCodePointsAfterEveryKindOfEdit) {
    // Positions are read off the pane's own record of the text where it
    // can; after edits that bring a character beyond the Basic Multilingual
    // Plane in or take the last one out they must still be the code points.
    struct Case {
        const char* what;
        std::string text;
        // An edit made before the positions are asked for.
        std::function<void(SourcePane&)> edit;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"plain text", "甲乙丙丁戊己庚辛", [](SourcePane&) {}, "甲乙丙丁戊己庚辛"},
        {"with a pair", "甲" + GRIN + "乙丙丁戊己庚辛", [](SourcePane&) {},
         "甲" + GRIN + "乙丙丁戊己庚辛"},
        {"a pair typed in", "甲乙丙丁戊己庚辛",
         [](SourcePane& pane) {
             put_caret(pane, 1);
             // As an input method commits it.
             QInputMethodEvent commit;
             commit.setCommitString(QString::fromStdString(GRIN));
             QCoreApplication::sendEvent(&pane, &commit);
         },
         "甲" + GRIN + "乙丙丁戊己庚辛"},
        {"the only pair taken out", "甲" + GRIN + "乙丙丁戊己庚辛",
         [](SourcePane& pane) { EXPECT_TRUE(pane.replace_span(1, 2, "")); }, "甲乙丙丁戊己庚辛"},
        {"a line typed in", "甲乙丙丁戊己庚辛",
         [](SourcePane& pane) {
             put_caret(pane, 2);
             QTest::keyClick(&pane, Qt::Key_Return);
         },
         "甲乙\n丙丁戊己庚辛"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourcePane pane;
        pane.set_text(c.text);
        c.edit(pane);
        ASSERT_EQ(pane.plain_text(), c.after);
        const auto length = static_cast<std::int64_t>(kelvara::core::cp_length(c.after));
        for (const auto& [start, end] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {0, 1}, {1, 3}, {2, 4}, {length - 2, length}, {length - 1, length + 5}}) {
            SCOPED_TRACE(start);
            pane.highlight_span(kelvara::core::Span(start, end));
            const std::int64_t clamped = std::min(end, length);
            const std::string expected =
                kelvara::core::cp_substr(c.after, static_cast<std::size_t>(start),
                                         static_cast<std::size_t>(clamped - start));
            QString selected = pane.textCursor().selectedText();
            selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
            EXPECT_EQ(selected.toStdString(), expected);
            QTextCursor caret = pane.textCursor();
            caret.setPosition(caret.selectionEnd());
            pane.setTextCursor(caret);
            EXPECT_EQ(pane.cursor_offset(), clamped);
        }
        // A proofreading edit at the end lands there, whatever came before.
        EXPECT_TRUE(pane.replace_span(length - 1, length, "末"));
        std::vector<SourceEdit> edits{{.start = 0, .end = 1, .text = "首"}};
        EXPECT_EQ(pane.replace_spans(edits), 1u);
        const std::string tail =
            kelvara::core::cp_substr(c.after, 1, static_cast<std::size_t>(length - 2));
        EXPECT_EQ(pane.plain_text(), "首" + tail + "末");
    }
}

// What reaches the toolkit's update handler, as a screen reader's bridge
// gets it. On the offscreen platform the toolkit raises no events, so the
// tests hand events to whichever handler is installed, as the toolkit does.
class HandedOn {
  public:
    HandedOn() {
        current() = this;
        previous_ = QAccessible::installUpdateHandler(&record);
    }
    ~HandedOn() {
        QAccessible::installUpdateHandler(previous_);
        current() = nullptr;
    }
    HandedOn(const HandedOn&) = delete;
    HandedOn& operator=(const HandedOn&) = delete;

    // Hands `event` to the handler installed now.
    static void raise(QAccessibleEvent& event) {
        const QAccessible::UpdateHandler now = QAccessible::installUpdateHandler(nullptr);
        QAccessible::installUpdateHandler(now);
        ASSERT_NE(now, nullptr);
        now(&event);
    }
    static bool is_installed() {
        const QAccessible::UpdateHandler now = QAccessible::installUpdateHandler(nullptr);
        QAccessible::installUpdateHandler(now);
        return now == &record;
    }
    const std::vector<std::pair<QAccessible::Event, const QObject*>>& seen() const { return seen_; }

  private:
    static HandedOn*& current() {
        static HandedOn* handed = nullptr;
        return handed;
    }
    static void record(QAccessibleEvent* event) {
        if (current() != nullptr) current()->seen_.emplace_back(event->type(), event->object());
    }

    std::vector<std::pair<QAccessible::Event, const QObject*>> seen_;
    QAccessible::UpdateHandler previous_ = nullptr;
};

// A file loaded into the pane while a screen reader was in it was read out
// whole as if typed: while the program fills the pane its text changes are
// held back, and its caret and every other widget's reports go on; after the
// fill the handler before it is back.
TEST(SourcePane, TextChangesHeldBackDuringAFillAreThePanesOnly) {
    SourcePane pane;
    QPlainTextEdit other;
    HandedOn handed;
    {
        const kelvara_ide::ui::widgets::QuietTextChanges quiet(&pane);
        const kelvara_ide::ui::widgets::QuietTextChanges again(&pane);
        QAccessibleTextInsertEvent inserted(&pane, 0, QStringLiteral("扫除雷区里的隐藏的地雷。"));
        QAccessibleTextUpdateEvent updated(&pane, 0, QStringLiteral(" "),
                                           QStringLiteral("# GNOME 扫雷"));
        QAccessibleTextRemoveEvent removed(&pane, 0, QStringLiteral(" "));
        QAccessibleTextCursorEvent caret(&pane, 0);
        QAccessibleTextInsertEvent elsewhere(&other, 0, QStringLiteral("开始新游戏"));
        for (QAccessibleEvent* event :
             std::vector<QAccessibleEvent*>{&inserted, &updated, &removed, &caret, &elsewhere}) {
            HandedOn::raise(*event);
        }
    }
    ASSERT_EQ(handed.seen().size(), 2U);
    EXPECT_EQ(handed.seen()[0],
              std::make_pair(QAccessible::TextCaretMoved, static_cast<const QObject*>(&pane)));
    EXPECT_EQ(handed.seen()[1],
              std::make_pair(QAccessible::TextInserted, static_cast<const QObject*>(&other)));
    EXPECT_TRUE(HandedOn::is_installed());
    // Once the fill is over, an edit of the pane is reported again.
    QAccessibleTextInsertEvent typed(&pane, 0, QStringLiteral("x"));
    HandedOn::raise(typed);
    EXPECT_EQ(handed.seen().size(), 3U);
}

}  // namespace
