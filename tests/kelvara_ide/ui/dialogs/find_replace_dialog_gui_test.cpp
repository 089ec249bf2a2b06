// Find and replace over plain and rich text editors: wrap-around, misses
// that keep the caret, whole-word and case rules, Replace and Replace all
// with their undo steps, the spoken status line, Enter and a target that
// went away.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvara_ide/ui/dialogs/find_replace_dialog.hpp"
#include "support/accessibility_capture.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

using kelvara_ide::ui::dialogs::FindReplaceDialog;

// Selects [start, end) of `editor`'s text (or puts the caret at `start`).
void select(QPlainTextEdit& editor, int start, int end = -1) {
    QTextCursor cursor(editor.document());
    cursor.setPosition(start);
    if (end >= 0) cursor.setPosition(end, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
}

std::pair<int, int> selection(const QPlainTextEdit& editor) {
    const QTextCursor cursor = editor.textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd()};
}

struct Fixture {
    kelvara_test::ScopedLocale english{"en_US"};
    kelvara_test::AccessibilityCapture capture;
    QPlainTextEdit editor;
    FindReplaceDialog dialog{&editor, true};

    explicit Fixture(const QString& text) { editor.setPlainText(text); }
    QString status() const { return dialog.status_label()->text(); }
    QString last_said() const {
        const auto said = capture.announcements();
        return said.empty() ? QString() : said.back().text;
    }
};

TEST(FindReplaceDialog, TheFormFollowsTheModeAndEveryStopIsNamed) {
    kelvara_test::ScopedLocale english{"en_US"};
    QPlainTextEdit editor;
    FindReplaceDialog dialog(&editor);
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.windowTitle(), QString("Find"));
    EXPECT_EQ(dialog.accessibleName(), QString("Find"));
    EXPECT_FALSE(dialog.replace_field()->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.replace_all_button()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.status_label()->text(),
              QString("Type something to find, then press Enter or Find next."));
    EXPECT_EQ(dialog.status_label()->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(dialog.status_label()->accessibleName(), QString("Find status"));
    dialog.set_replace_mode(true);
    EXPECT_EQ(dialog.windowTitle(), QString("Find and Replace"));
    EXPECT_EQ(dialog.accessibleName(), QString("Find and Replace"));
    EXPECT_TRUE(dialog.replace_field()->isVisibleTo(&dialog));
    EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(dialog).empty());
    // No explicit tab order: the chain is the creation order.
    const std::vector<QWidget*> expected = {dialog.find_field(),         dialog.replace_field(),
                                            dialog.case_check(),         dialog.whole_word_check(),
                                            dialog.status_label(),       dialog.find_prev_button(),
                                            dialog.find_next_button(),   dialog.replace_button(),
                                            dialog.replace_all_button(), dialog.close_button()};
    std::vector<QWidget*> chain;
    for (QWidget* w = dialog.find_field()->nextInFocusChain(); w != dialog.find_field();
         w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(&dialog) && w != &dialog) {
            chain.push_back(w);
        }
    }
    chain.insert(chain.begin(), dialog.find_field());
    EXPECT_EQ(chain, expected);
}

TEST(FindReplaceDialog, SearchesWrapOnceAndAMissKeepsThePlace) {
    Fixture f("one cat, a category, cat.");
    f.dialog.find_field()->setText("cat");
    select(f.editor, 5);
    EXPECT_TRUE(f.dialog.find_next());
    EXPECT_EQ(selection(f.editor), std::make_pair(11, 14));
    EXPECT_EQ(f.status(), QString("Found 'cat'."));
    EXPECT_EQ(f.last_said(), QString("Found 'cat'."));
    // Whole word skips "category"; past the last one it wraps to the first.
    f.dialog.whole_word_check()->setChecked(true);
    EXPECT_TRUE(f.dialog.find_next());
    EXPECT_EQ(selection(f.editor), std::make_pair(21, 24));
    EXPECT_TRUE(f.dialog.find_next());
    EXPECT_EQ(selection(f.editor), std::make_pair(4, 7));
    EXPECT_EQ(f.status(), QString("Reached the end; wrapped to find 'cat'."));
    // Backward from the first one wraps from the end, with the same words.
    EXPECT_TRUE(f.dialog.find_next(true));
    EXPECT_EQ(selection(f.editor), std::make_pair(21, 24));
    EXPECT_EQ(f.status(), QString("Reached the end; wrapped to find 'cat'."));

    // A miss restores the selection exactly, and says so.
    select(f.editor, 2, 6);
    f.dialog.find_field()->setText("dog");
    EXPECT_FALSE(f.dialog.find_next());
    EXPECT_EQ(selection(f.editor), std::make_pair(2, 6));
    EXPECT_EQ(f.status(), QString("No match for 'dog'."));
    // Spaces are searched as typed.
    f.dialog.find_field()->setText("   ");
    EXPECT_FALSE(f.dialog.find_next());
    f.dialog.find_field()->setText("");
    EXPECT_FALSE(f.dialog.find_next());
    EXPECT_EQ(f.status(), QString("Type something to find first."));
}

TEST(FindReplaceDialog, TheOnlyOccurrenceSelectedIsFoundAgainByWrapping) {
    Fixture f("a single word here");
    f.dialog.find_field()->setText("word");
    select(f.editor, 9, 13);
    for (const bool backward : {false, true}) {
        EXPECT_TRUE(f.dialog.find_next(backward));
        EXPECT_EQ(selection(f.editor), std::make_pair(9, 13));
        EXPECT_EQ(f.status(), QString("Reached the end; wrapped to find 'word'."));
    }
}

TEST(FindReplaceDialog, ReplaceFirstSelectsThenReplacesAndMovesOn) {
    Fixture f("cat Cat cat");
    f.dialog.find_field()->setText("cat");
    f.dialog.replace_field()->setText("dog");
    select(f.editor, 0);
    EXPECT_FALSE(f.dialog.replace_one());  // selects the first
    EXPECT_EQ(selection(f.editor), std::make_pair(0, 3));
    EXPECT_TRUE(f.dialog.replace_one());
    EXPECT_EQ(f.editor.toPlainText(), QString("dog Cat cat"));
    EXPECT_EQ(selection(f.editor), std::make_pair(4, 7));
    EXPECT_EQ(f.status(), QString("Replaced one 'cat' with 'dog'."));
    // Case off: the selected "Cat" is a match.
    EXPECT_TRUE(f.dialog.replace_one());
    EXPECT_EQ(f.editor.toPlainText(), QString("dog dog cat"));
    EXPECT_TRUE(f.dialog.replace_one());
    EXPECT_EQ(f.editor.toPlainText(), QString("dog dog dog"));
    EXPECT_EQ(f.status(), QString("Replaced one 'cat' with 'dog'; no more matches."));
    EXPECT_EQ(selection(f.editor), std::make_pair(11, 11));
    // Each replacement is its own undo step in the editor.
    f.editor.undo();
    EXPECT_EQ(f.editor.toPlainText(), QString("dog dog cat"));
}

TEST(FindReplaceDialog, ReplacingWithTheNextOneBeforeTheCaretWrapsToTheTop) {
    Fixture f("cat then cat");
    f.dialog.find_field()->setText("cat");
    f.dialog.replace_field()->setText("");
    select(f.editor, 9, 12);
    EXPECT_TRUE(f.dialog.replace_one());
    EXPECT_EQ(f.editor.toPlainText(), QString("cat then "));
    EXPECT_EQ(selection(f.editor), std::make_pair(0, 3));
    EXPECT_EQ(f.status(),
              QString("Replaced one 'cat' with ''; reached the end, wrapped to the top."));
}

TEST(FindReplaceDialog, APartOfAWordSelectedIsNotReplacedUnderWholeWord) {
    Fixture f("category cat");
    f.dialog.find_field()->setText("cat");
    f.dialog.replace_field()->setText("dog");
    select(f.editor, 0, 3);
    f.dialog.whole_word_check()->setChecked(true);
    EXPECT_FALSE(f.dialog.replace_one());
    EXPECT_EQ(f.editor.toPlainText(), QString("category cat"));
    EXPECT_EQ(selection(f.editor), std::make_pair(9, 12));
    // Case sensitive: "Cat" is no match for "cat".
    Fixture g("Cat");
    g.dialog.find_field()->setText("cat");
    g.dialog.case_check()->setChecked(true);
    select(g.editor, 0, 3);
    EXPECT_FALSE(g.dialog.replace_one());
    EXPECT_EQ(g.editor.toPlainText(), QString("Cat"));
    EXPECT_EQ(g.status(), QString("No match for 'cat'."));
    // Full case folding: "STRASSE" matches a selected "straße".
    Fixture h("straße");
    h.dialog.find_field()->setText("STRASSE");
    h.dialog.replace_field()->setText("x");
    select(h.editor, 0, 6);
    EXPECT_TRUE(h.dialog.replace_one());
    EXPECT_EQ(h.editor.toPlainText(), QString("x"));
}

TEST(FindReplaceDialog, ReplaceAllIsOneUndoStepAndNeverMatchesItsOwnText) {
    const struct {
        QString text, query, replacement, after, status;
        int count;
        int caret;  // where the caret at 1 ends up as the text around it changes
    } cases[] = {
        {"a a", "a", "aa", "aa aa", "Replaced 2 occurrences of 'a' with 'aa'.", 2, 2},
        {"x cat y", "cat", "", "x  y", "Replaced 1 occurrences of 'cat' with ''.", 1, 1},
        {"nothing", "cat", "dog", "nothing", "No match for 'cat'.", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Fixture f(c.text);
        select(f.editor, 1);
        f.dialog.find_field()->setText(c.query);
        f.dialog.replace_field()->setText(c.replacement);
        EXPECT_EQ(f.dialog.replace_all(), c.count);
        EXPECT_EQ(f.editor.toPlainText(), c.after);
        EXPECT_EQ(f.status(), c.status);
        EXPECT_EQ(f.last_said(), c.status);
        // The caret did not follow the sweep.
        EXPECT_EQ(selection(f.editor), std::make_pair(c.caret, c.caret));
        if (c.count > 0) {
            f.editor.undo();
            EXPECT_EQ(f.editor.toPlainText(), c.text);
        }
    }
}

// A screen reader arriving at the status line by Tab says its name and role,
// never its description: while the line has the keyboard its name carries
// what it says; elsewhere it stays short, as the dialog's opening reads it.
TEST(FindReplaceDialog, TheStatusLineIsNamedByWhatItSaysWhileItHasTheKeyboard) {
    Fixture f("cat and cat");
    QLabel* line = f.dialog.status_label();
    f.dialog.show();
    QApplication::setActiveWindow(&f.dialog);
    f.dialog.find_field()->setText("cat");
    f.dialog.find_next();
    ASSERT_EQ(f.status(), QString("Found 'cat'."));
    EXPECT_EQ(line->accessibleName(), QString("Find status"));
    line->setFocus(Qt::TabFocusReason);
    if (!QTest::qWaitFor([&] { return line->hasFocus(); }, 2000)) {
        GTEST_SKIP() << "no keyboard focus on this platform";
    }
    EXPECT_EQ(line->accessibleName(), QString("Find status: Found 'cat'."));
    for (const auto& [query, status] :
         {std::pair{QString("dog"), QString("No match for 'dog'.")},
          std::pair{QString(), QString("Type something to find first.")}}) {
        SCOPED_TRACE(status.toStdString());
        f.dialog.find_field()->setText(query);
        f.dialog.find_next();
        ASSERT_EQ(f.status(), status);
        EXPECT_EQ(line->accessibleName(), "Find status: " + status);
        EXPECT_EQ(f.last_said(), status);
    }
    f.dialog.find_field()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !line->hasFocus(); }, 2000));
    EXPECT_EQ(line->accessibleName(), QString("Find status"));
}

TEST(FindReplaceDialog, AReadOnlyEditorIsSearchedButNeverChanged) {
    kelvara_test::ScopedLocale english{"en_US"};
    QTextEdit editor;
    editor.setPlainText("cat cat");
    editor.setReadOnly(true);
    FindReplaceDialog dialog(&editor, true);
    // Read-only is told before an empty query.
    EXPECT_EQ(dialog.replace_all(), 0);
    EXPECT_EQ(dialog.status_label()->text(),
              QString("This text box is read-only; nothing was replaced."));
    dialog.find_field()->setText("cat");
    EXPECT_FALSE(dialog.replace_one());
    EXPECT_EQ(editor.toPlainText(), QString("cat cat"));
    EXPECT_TRUE(dialog.find_next());
    EXPECT_EQ(editor.textCursor().selectedText(), QString("cat"));
}

TEST(FindReplaceDialog, SeedingTakesOneParagraphsSelectionOnly) {
    kelvara_test::ScopedLocale english{"en_US"};
    QPlainTextEdit first;
    first.setPlainText("two words\nnext line");
    select(first, 0, 9);
    FindReplaceDialog dialog(&first);
    dialog.seed_from_selection();
    EXPECT_EQ(dialog.find_field()->text(), QString("two words"));
    EXPECT_EQ(dialog.find_field()->selectedText(), QString("two words"));
    select(first, 4, 14);  // across the line break
    dialog.seed_from_selection();
    EXPECT_EQ(dialog.find_field()->text(), QString("two words"));
    EXPECT_EQ(dialog.find_field()->selectedText(), QString("two words"));
    QPlainTextEdit second;
    second.setPlainText("other");
    dialog.retarget(&second);
    EXPECT_EQ(dialog.target(), &second);
    EXPECT_EQ(dialog.find_field()->text(), QString("two words"));
}

TEST(FindReplaceDialog, EnterStepsShiftEnterGoesBackAndInTheReplaceFieldItReplaces) {
    Fixture f("cat cat cat");
    f.dialog.show();
    f.dialog.find_field()->setText("cat");
    f.dialog.replace_field()->setText("dog");
    select(f.editor, 4);
    f.dialog.find_field()->setFocus();
    QTest::keyClick(f.dialog.find_field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(selection(f.editor), std::make_pair(4, 7));
    QTest::keyClick(f.dialog.find_field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(selection(f.editor), std::make_pair(0, 3));
    f.dialog.replace_field()->setFocus();
    QTest::keyClick(f.dialog.replace_field(), Qt::Key_Enter);
    EXPECT_EQ(f.editor.toPlainText(), QString("dog cat cat"));
    QTest::keyClick(f.dialog.replace_field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.editor.toPlainText(), QString("dog cat cat"));
    EXPECT_EQ(selection(f.editor), std::make_pair(8, 11));  // wrapped backward
    // Esc hides the dialog; the texts stay for the next opening.
    QTest::keyClick(&f.dialog, Qt::Key_Escape);
    EXPECT_FALSE(f.dialog.isVisible());
    EXPECT_EQ(f.dialog.find_field()->text(), QString("cat"));
}

TEST(FindReplaceDialog, AnActionAfterTheEditorWentAwayClosesTheDialogSilently) {
    kelvara_test::ScopedLocale english{"en_US"};
    kelvara_test::AccessibilityCapture capture;
    auto editor = std::make_unique<QPlainTextEdit>();
    editor->setPlainText("cat");
    FindReplaceDialog dialog(editor.get(), true);
    dialog.show();
    dialog.find_field()->setText("cat");
    editor.reset();
    EXPECT_EQ(dialog.target(), nullptr);
    EXPECT_TRUE(dialog.isVisible());
    dialog.replace_all_button()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(capture.announcements().empty());
    EXPECT_EQ(dialog.status_label()->text(),
              QString("Type something to find, then press Enter or Find next."));
}

}  // namespace
