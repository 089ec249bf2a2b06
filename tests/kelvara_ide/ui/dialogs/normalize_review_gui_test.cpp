// The normalization review: rows worded with raw context, safe rows ticked,
// adoption handing the ticked proposals over in one call, and the status
// line set, named by what it says while it has the keyboard, and announced.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "kelvara_ide/ui/dialogs/normalize_review.hpp"
#include "support/accessibility_capture.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

using kelvara_ide::domain::NormalizationEdit;
using kelvara_ide::domain::normalize_source;
using kelvara_ide::ui::dialogs::describe_normalization_edit;
using kelvara_ide::ui::dialogs::NormalizeDialog;

NormalizationEdit edit(std::int64_t start, std::int64_t end, std::string old, std::string new_text,
                       std::string category, bool safe = false) {
    return {.start = start,
            .end = end,
            .old = std::move(old),
            .new_text = std::move(new_text),
            .rule_id = "r",
            .category = std::move(category),
            .safe = safe};
}

class NormalizeReviewTest : public ::testing::Test {
  protected:
    kelvara_test::ScopedLocale locale{"en_US"};
    kelvara_test::AccessibilityCapture capture;
    std::vector<std::vector<NormalizationEdit>> calls;
    std::size_t answer = 0;
    kelvara_ide::ui::dialogs::ApplyNormalizationEdits recorder() {
        return [this](const std::vector<NormalizationEdit>& chosen) {
            calls.push_back(chosen);
            return answer;
        };
    }
};

TEST_F(NormalizeReviewTest, RowTextsShowTheChangeAndRawContext) {
    const std::string line = "一二三,四五六七八。";
    EXPECT_EQ(describe_normalization_edit(line, edit(3, 4, ",", "，", "punct")),
              QString::fromUtf8("Half-width \",\" becomes full-width \"，\" (before \"一二三\"; "
                                "after \"四五六七八。\")"));
    EXPECT_EQ(describe_normalization_edit("ab", edit(0, 1, "ａ", "a", "fullwidth")),
              QString::fromUtf8("Full-width \"ａ\" becomes half-width \"a\" (before \"\"; after "
                                "\"b\")"));
    EXPECT_EQ(describe_normalization_edit("x\n{y}\u200B\u200B\u200Bz",
                                          edit(5, 8, "\u200B\u200B\u200B", "", "invisible")),
              QString::fromUtf8("Remove an invisible character (before \"x\n{y}\"; after \"z\")"));
    EXPECT_EQ(describe_normalization_edit("\u3000\u3000\u3000a", edit(0, 3, "", "", "fwspace")),
              QString::fromUtf8("Full-width space becomes a normal space (before \"\"; after "
                                "\"a\")"));
    EXPECT_EQ(describe_normalization_edit("abc", edit(7, 9, "z", "", "other")),
              QString::fromUtf8("Remove space between Han characters (before \"bc\"; after \"\")"));
    // An astral character counts once in the windows.
    EXPECT_EQ(describe_normalization_edit("𠀀a{b},", edit(5, 6, ",", "，", "punct")),
              QString::fromUtf8("Half-width \",\" becomes full-width \"，\" (before \"𠀀a{b}\"; "
                                "after \"\")"));
}

TEST_F(NormalizeReviewTest, SafeRowsStartCheckedAndTheListHasTheFocus) {
    std::vector<NormalizationEdit> edits;
    for (int i = 0; i < 5; ++i) edits.push_back(edit(i, i + 1, "x", "y", "space", i % 2 == 1));
    NormalizeDialog dialog("abcdef", edits, recorder());
    dialog.show();
    EXPECT_EQ(
        dialog.status_label()->text(),
        QStringLiteral("Found 5 fixable spot(s); 2 safe one(s) pre-checked, review the rest"));
    EXPECT_EQ(dialog.status_label()->accessibleName(), QStringLiteral("Normalize status"));
    ASSERT_FALSE(capture.announcements().empty());
    EXPECT_EQ(capture.announcements().back().text, dialog.status_label()->text());
    EXPECT_FALSE(capture.announcements().back().assertive);
    ASSERT_EQ(dialog.list()->count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(dialog.list()->item(i)->checkState(), i % 2 == 1 ? Qt::Checked : Qt::Unchecked);
    }
    EXPECT_EQ(dialog.list()->currentRow(), 0);
    EXPECT_TRUE(dialog.list()->hasFocus() || dialog.focusWidget() == dialog.list());
    // The first edit is named when the focus is there: made current before
    // the focus came, the list was heard without it.
    EXPECT_TRUE(dialog.list()->property("kelvara_speaks_current_on_focus").toBool());
    EXPECT_EQ(dialog.list()->selectedItems().size(), 1);
    EXPECT_EQ(dialog.status_label()->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(dialog).empty());
}

// Space on an edit said nothing of its tick: the new tick is spoken with the
// edit's row text.
TEST_F(NormalizeReviewTest, SpaceOnAnEditSpeaksItsNewTick) {
    NormalizeDialog dialog("abcdef", {edit(0, 1, "a", "b", "space")}, recorder());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.list()->setFocus(Qt::OtherFocusReason);
    capture.clear();
    QTest::keyClick(dialog.list(), Qt::Key_Space);
    ASSERT_EQ(dialog.list()->item(0)->checkState(), Qt::Checked);
    ASSERT_EQ(capture.announcements().size(), 1U);
    EXPECT_EQ(capture.announcements().back().text, dialog.list()->item(0)->text() + " checked");
}

TEST_F(NormalizeReviewTest, NothingToNormalizeLeavesOnlyClose) {
    NormalizeDialog dialog("abc", {}, recorder());
    dialog.show();
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Nothing to normalize"));
    EXPECT_FALSE(dialog.select_all_button()->isEnabled());
    EXPECT_FALSE(dialog.select_none_button()->isEnabled());
    EXPECT_FALSE(dialog.apply_button()->isEnabled());
    EXPECT_EQ(dialog.focusWidget(), dialog.close_button());
    EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(dialog).empty());
}

TEST_F(NormalizeReviewTest, AdoptionHandsTheCheckedRowsOverInOneCall) {
    const std::string text = "汉,字\u200B\u200B ＡＢ";
    const std::vector<NormalizationEdit> edits = normalize_source(text);
    ASSERT_EQ(edits.size(), 3U);
    NormalizeDialog dialog(text, edits, recorder());
    dialog.show();
    dialog.select_none_button()->click();
    capture.clear();
    dialog.apply_button()->click();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("No items checked"));
    EXPECT_EQ(capture.announcements().size(), 1U);
    EXPECT_EQ(dialog.list()->count(), 3);
    dialog.select_all_button()->click();
    dialog.list()->item(1)->setCheckState(Qt::Unchecked);
    answer = 0;
    dialog.apply_button()->click();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0], (std::vector<NormalizationEdit>{edits[0], edits[2]}));
    EXPECT_EQ(dialog.list()->count(), 0);
    EXPECT_FALSE(dialog.apply_button()->isEnabled());
    EXPECT_EQ(dialog.status_label()->text(),
              QStringLiteral("Normalized 0 spot(s) (undo with Ctrl+Z in the source pane)"));
    EXPECT_EQ(dialog.focusWidget(), dialog.close_button());
}

// A screen reader arriving at the status line by Tab says its name and role,
// never its description: while the line has the keyboard its name carries
// what it says, and follows it; elsewhere it stays short.
TEST_F(NormalizeReviewTest, TheStatusLineIsNamedByWhatItSaysWhileItHasTheKeyboard) {
    NormalizeDialog dialog("ab", {edit(0, 1, "a", "b", "space")}, recorder());
    QLabel* line = dialog.status_label();
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    line->setFocus(Qt::TabFocusReason);
    if (!QTest::qWaitFor([&] { return line->hasFocus(); }, 2000)) {
        GTEST_SKIP() << "no keyboard focus on this platform";
    }
    EXPECT_EQ(line->accessibleName(), "Normalize status: " + line->text());
    EXPECT_TRUE(line->accessibleDescription().isEmpty());
    dialog.select_none_button()->click();
    dialog.apply_button()->click();
    ASSERT_EQ(line->text(), QStringLiteral("No items checked"));
    EXPECT_EQ(line->accessibleName(), QStringLiteral("Normalize status: No items checked"));
    dialog.list()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !line->hasFocus(); }, 2000));
    EXPECT_EQ(line->accessibleName(), QStringLiteral("Normalize status"));
}

TEST_F(NormalizeReviewTest, SelectAllAndNoneChangeOnlyTheCheckMarks) {
    NormalizeDialog dialog("ab", {edit(0, 1, "a", "b", "space")}, recorder());
    const QString before = dialog.status_label()->text();
    capture.clear();
    dialog.select_all_button()->click();
    EXPECT_EQ(dialog.list()->item(0)->checkState(), Qt::Checked);
    dialog.select_none_button()->click();
    EXPECT_EQ(dialog.list()->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(dialog.status_label()->text(), before);
    EXPECT_TRUE(capture.announcements().empty());
}

TEST_F(NormalizeReviewTest, AJoinerDeletionIsNotTickedInAdvance) {
    const std::string text = "क\u200Dष a\u200Bb";
    const std::vector<NormalizationEdit> edits = normalize_source(text);
    ASSERT_EQ(edits.size(), 2U);
    NormalizeDialog dialog(text, edits, recorder());
    EXPECT_EQ(dialog.list()->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(dialog.list()->item(1)->checkState(), Qt::Checked);
}

}  // namespace
