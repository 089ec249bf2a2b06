#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/dialogs/merge_tabs.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "support/accessibility_capture.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"
namespace {

namespace mw = kelvara_ide::ui::main_window;
using kelvara_ide::ui::dialogs::MergeTabsDialog;
using kelvara_ide::ui::dialogs::MergeTabsDialogOptions;
using mw::DocumentSession;

std::vector<QString> rows(const MergeTabsDialog& dialog) {
    std::vector<QString> out;
    for (int i = 0; i < dialog.source_list()->count(); ++i) {
        out.push_back(dialog.source_list()->item(i)->text());
    }
    return out;
}

struct Four {
    DocumentSession a{"cn_current"}, b{"cn_current"}, c{"cn_current"}, d{"cn_ncb"};
    std::vector<DocumentSession*> all() { return {&a, &b, &c, &d}; }
    // Tab A merging D, whose profile differs, with each tab's own profile told.
    MergeTabsDialogOptions mismatched() {
        return {.sessions = {&a, &d},
                .active = &a,
                .titles = {"A", "D"},
                .profile_of = [](const DocumentSession& session) {
                    return session.controller().pipeline()->profile();
                }};
    }
};

TEST(MergeTabsDialog, SessionsAndTitlesMustPair) {
    Four tabs;
    try {
        MergeTabsDialog dialog({.sessions = tabs.all(), .titles = {"A", "B"}});
        FAIL() << "a length mismatch was accepted";
    } catch (const kelvara::core::ValueError& error) {
        EXPECT_STREQ(error.what(), "MergeTabsDialog: sessions / titles length mismatch");
    }
}

TEST(MergeTabsDialog, TheActiveTabLeadsAndEveryOtherIsTicked) {
    Four tabs;
    MergeTabsDialog dialog(
        {.sessions = {&tabs.a, &tabs.b, &tabs.c}, .active = &tabs.b, .titles = {"A", "B", "C"}});
    EXPECT_EQ(dialog.target_session(), &tabs.b);
    EXPECT_EQ(dialog.target_combo()->currentIndex(), 1);
    EXPECT_EQ(rows(dialog), (std::vector<QString>{"A", "C"}));
    EXPECT_EQ(dialog.source_list()->currentRow(), 0);
    EXPECT_TRUE(dialog.ok_button()->isEnabled());
    EXPECT_TRUE(dialog.close_sources_check()->isChecked());

    // Another target rebuilds the list in tab order, every row ticked again.
    dialog.source_list()->item(0)->setCheckState(Qt::Unchecked);
    dialog.target_combo()->setCurrentIndex(2);
    EXPECT_EQ(dialog.target_session(), &tabs.c);
    EXPECT_EQ(rows(dialog), (std::vector<QString>{"A", "B"}));
    EXPECT_EQ(dialog.source_list()->item(0)->checkState(), Qt::Checked);

    // Unticking everything closes the gate.
    dialog.source_list()->item(0)->setCheckState(Qt::Unchecked);
    dialog.source_list()->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(dialog.ok_button()->isEnabled());
}

// Tab into the source list said the list and its count and nothing of the
// row Space then ticks; the row is set the way that has the list name it
// (and its tick) when the focus comes, for every target's list.
TEST(MergeTabsDialog, TheSourceListNamesItsCurrentRowWhenTheFocusComes) {
    Four tabs;
    MergeTabsDialog dialog(
        {.sessions = {&tabs.a, &tabs.b, &tabs.c}, .active = &tabs.a, .titles = {"A", "B", "C"}});
    const auto names_on_focus = [&dialog] {
        return dialog.source_list()->property("kelvara_speaks_current_on_focus").toBool();
    };
    EXPECT_TRUE(names_on_focus());
    EXPECT_EQ(dialog.source_list()->currentRow(), 0);
    EXPECT_EQ(dialog.source_list()->selectedItems().size(), 1);
    dialog.target_combo()->setCurrentIndex(1);
    EXPECT_TRUE(names_on_focus());
    EXPECT_EQ(dialog.source_list()->currentItem()->text(), QStringLiteral("A"));
}

// Space on a row said nothing of its tick (the toolkit reports no change of
// a row's checked state): the new tick is spoken, named by the row.
TEST(MergeTabsDialog, SpaceOnASourceRowSpeaksItsNewTick) {
    kelvara_test::ScopedLocale english("en_US");
    Four tabs;
    MergeTabsDialog dialog(
        {.sessions = {&tabs.a, &tabs.b, &tabs.c}, .active = &tabs.a, .titles = {"A", "B", "C"}});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.source_list()->setFocus(Qt::OtherFocusReason);
    kelvara_test::AccessibilityCapture capture;
    QTest::keyClick(dialog.source_list(), Qt::Key_Space);
    EXPECT_EQ(dialog.source_list()->item(0)->checkState(), Qt::Unchecked);
    ASSERT_EQ(capture.announcements().size(), 1U);
    EXPECT_EQ(capture.announcements().back().text, QStringLiteral("B not checked"));
}

TEST(MergeTabsDialog, NoActiveOrOneSessionStillGivesATarget) {
    Four tabs;
    MergeTabsDialog none({.sessions = {&tabs.a, &tabs.b}, .active = nullptr, .titles = {"A", "B"}});
    EXPECT_EQ(none.target_session(), &tabs.a);
    MergeTabsDialog one({.sessions = {&tabs.a}, .active = &tabs.a, .titles = {"A"}});
    EXPECT_EQ(one.source_list()->count(), 0);
    EXPECT_FALSE(one.ok_button()->isEnabled());
}

TEST(MergeTabsDialog, AcceptedSourcesFollowTheListOrderAndTicks) {
    Four tabs;
    MergeTabsDialog dialog(
        {.sessions = tabs.all(), .active = &tabs.a, .titles = {"A", "B", "C", "D"}});
    // Rows B, C, D: D to the top, C unticked.
    dialog.source_list()->setCurrentRow(2);
    dialog.up_button()->click();
    dialog.up_button()->click();
    dialog.up_button()->click();  // already first: nothing
    EXPECT_EQ(rows(dialog), (std::vector<QString>{"D", "B", "C"}));
    EXPECT_EQ(dialog.source_list()->currentRow(), 0);
    dialog.source_list()->item(2)->setCheckState(Qt::Unchecked);
    dialog.close_sources_check()->setChecked(false);
    dialog.ok_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.source_sessions(), (std::vector<DocumentSession*>{&tabs.d, &tabs.b}));
    EXPECT_FALSE(dialog.close_sources());
}

TEST(MergeTabsDialog, CancellingKeepsTheDefaults) {
    Four tabs;
    MergeTabsDialog dialog(
        {.sessions = {&tabs.a, &tabs.b}, .active = &tabs.a, .titles = {"A", "A"}});
    dialog.close_sources_check()->setChecked(false);
    dialog.reject();
    EXPECT_TRUE(dialog.source_sessions().empty());
    EXPECT_TRUE(dialog.close_sources());
}

TEST(MergeTabsDialog, AProfileMismatchIsShownWhileBothProfilesAreInvolved) {
    kelvara_test::ScopedLocale english("en_US");
    Four tabs;
    MergeTabsDialog dialog(tabs.mismatched());
    EXPECT_FALSE(dialog.profile_warning()->isHidden());
    EXPECT_TRUE(dialog.profile_warning()->text().contains("\"cn_current\""));
    dialog.source_list()->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(dialog.profile_warning()->isHidden());
    dialog.source_list()->item(0)->setCheckState(Qt::Checked);
    EXPECT_FALSE(dialog.profile_warning()->isHidden());
}

// Space ticking a row back into a profile mismatch says the tick, then the
// mismatch notice it brings up: the notice came first, and what Space did
// was heard late or lost under it.
TEST(MergeTabsDialog, ATickIsSaidBeforeTheMismatchNoticeItBringsUp) {
    kelvara_test::ScopedLocale english("en_US");
    Four tabs;
    MergeTabsDialog dialog(tabs.mismatched());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.source_list()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(dialog.source_list(), Qt::Key_Space);
    ASSERT_EQ(dialog.source_list()->item(0)->checkState(), Qt::Unchecked);
    kelvara_test::AccessibilityCapture capture;
    QTest::keyClick(dialog.source_list(), Qt::Key_Space);
    ASSERT_EQ(dialog.source_list()->item(0)->checkState(), Qt::Checked);
    const std::vector<kelvara_test::SeenEvent> said = capture.announcements();
    ASSERT_EQ(said.size(), 2U);
    EXPECT_EQ(said[0].text, QStringLiteral("D checked"));
    EXPECT_EQ(said[1].text, dialog.profile_warning()->text());
}

TEST(MergeTabsDialog, EveryControlHasANameForScreenReaders) {
    kelvara_test::ScopedLocale english("en_US");
    Four tabs;
    MergeTabsDialog dialog(
        {.sessions = tabs.all(), .active = &tabs.a, .titles = {"A", "B", "C", "D"}});
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(dialog), std::vector<std::string>{});
}

}  // namespace
