// Working the menus from the keyboard alone: each menu opens from its
// access key, an entry runs from its letter or from the arrows and Enter,
// the profile submenu switches the profile, and the focus keys work from
// any pane without a menu ever opened.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <set>
#include <string>

#include "../window_fixture.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/main_window/menus.hpp"
#include "support/accessibility_capture.hpp"
#include "support/prompt_fake.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;

// The letter after the single "&" of a label; 0 when there is none.
QChar mnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return text[i + 1].toUpper();
    }
    return QChar();
}

class KeyboardWalkTest : public kelvara_test::WindowTest {
  protected:
    mw::MainWindow& shown_window() {
        mw::MainWindow& w = make_window();
        w.show();
        QApplication::setActiveWindow(&w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }

    // Opens a top-level menu with Alt and its letter; the open popup.
    static QWidget* open_with_alt(mw::MainWindow& w, QChar letter) {
        // Keys go where the focus is, as typed keys do.
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target != nullptr ? target : &w, static_cast<Qt::Key>(letter.unicode()),
                        Qt::AltModifier);
        kelvara_test::spin_until([] { return QApplication::activePopupWidget() != nullptr; }, 2000);
        return QApplication::activePopupWidget();
    }

    // Escape until no menu is open and the menu bar has left its keyboard
    // mode, as a user would.
    void close_popups() {
        while (QWidget* popup = QApplication::activePopupWidget()) {
            QTest::keyClick(popup, Qt::Key_Escape);
            QCoreApplication::processEvents();
        }
        QMenuBar* bar = window().menuBar();
        if (bar->activeAction() != nullptr) QTest::keyClick(bar, Qt::Key_Escape);
        QCoreApplication::processEvents();
    }

    kelvara_test::ScopedPrompt dismiss_{
        [](QDialog&) { return static_cast<int>(QDialog::Rejected); }};
};

TEST_F(KeyboardWalkTest, TopLevelMenusHaveDistinctAccessKeysInBothLanguages) {
    for (const char* locale : {"en_US", "zh_CN"}) {
        kelvara_test::ScopedLocale in(locale);
        std::set<QChar> letters;
        for (const char* key :
             {"menu.file", "menu.edit", "menu.view", "menu.navigate", "menu.tools", "menu.help"}) {
            const QChar letter = mnemonic(kelvara_ide::i18n::qtr(key));
            EXPECT_FALSE(letter.isNull()) << locale << " " << key;
            EXPECT_TRUE(letters.insert(letter).second) << locale << " " << key;
        }
    }
}

// One window per menu: each opening starts from a window nobody has typed
// into yet.
class MenuAccessKeyTest
    : public KeyboardWalkTest,
      public ::testing::WithParamInterface<QPointer<QMenu> mw::WindowActions::*> {};

TEST_P(MenuAccessKeyTest, TheMenuOpensFromItsAccessKey) {
    mw::MainWindow& w = shown_window();
    QMenu* menu = w.window_actions().*GetParam();
    ASSERT_NE(menu, nullptr);
    SCOPED_TRACE(menu->title().toStdString());
    EXPECT_EQ(open_with_alt(w, mnemonic(menu->title())), menu);
    close_popups();
}

INSTANTIATE_TEST_SUITE_P(
    EveryMenu, MenuAccessKeyTest,
    ::testing::Values(&mw::WindowActions::file_menu, &mw::WindowActions::edit_menu,
                      &mw::WindowActions::view_menu, &mw::WindowActions::navigate_menu,
                      &mw::WindowActions::tools_menu, &mw::WindowActions::help_menu));

TEST_F(KeyboardWalkTest, AnEntryRunsFromItsLetter) {
    mw::MainWindow& w = shown_window();
    ASSERT_EQ(w.tabs().count(), 1);
    // File, then N: New.
    QWidget* file = open_with_alt(w, 'F');
    ASSERT_EQ(file, w.window_actions().file_menu.data());
    QTest::keyClick(file, Qt::Key_N);
    close_popups();
    EXPECT_EQ(w.tabs().count(), 2);
}

TEST_F(KeyboardWalkTest, AnEntryRunsFromTheArrowsAndEnter) {
    mw::MainWindow& w = shown_window();
    const mw::WindowActions& a = w.window_actions();
    // Navigate, down to Next heading, Enter.
    QWidget* navigate = open_with_alt(w, 'N');
    ASSERT_EQ(navigate, a.navigate_menu.data());
    for (int i = 0; i < 4 && a.navigate_menu->activeAction() != a.next_heading_action; ++i) {
        QTest::keyClick(navigate, Qt::Key_Down);
    }
    ASSERT_EQ(a.navigate_menu->activeAction(), a.next_heading_action.data());
    QTest::keyClick(navigate, Qt::Key_Return);
    close_popups();
    // A step past the last heading (here: a document without any) is told so.
    EXPECT_EQ(w.statusBar()->currentMessage(), QString("No more headings"));
}

TEST_F(KeyboardWalkTest, TheProfileSubmenuSwitchesTheProfileFromTheKeyboard) {
    kelvara_ide::domain::Preferences prefs;
    prefs.default_profile = "cn_ncb";
    make_window(prefs);
    mw::MainWindow& w = window();
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const mw::WindowActions& a = w.window_actions();

    QWidget* tools = open_with_alt(w, 'T');
    ASSERT_EQ(tools, a.tools_menu.data());
    // Move to the profile submenu and open it with Right.
    for (int i = 0; i < 12 && a.tools_menu->activeAction() != a.profile_menu->menuAction(); ++i) {
        QTest::keyClick(tools, Qt::Key_Down);
    }
    ASSERT_EQ(a.tools_menu->activeAction(), a.profile_menu->menuAction());
    QTest::keyClick(tools, Qt::Key_Right);
    ASSERT_TRUE(kelvara_test::spin_until(
        [&] { return QApplication::activePopupWidget() == a.profile_menu.data(); }, 2000));
    // "Current Chinese braille (&cn_current)": C.
    QTest::keyClick(a.profile_menu, Qt::Key_C);
    close_popups();
    EXPECT_EQ(w.pipeline()->profile(), "cn_current");
    EXPECT_EQ(a.profile_combo->currentData().toString(), QString("cn_current"));
    EXPECT_TRUE(mw::keyed_action(a.profile_actions, "cn_current")->isChecked());
}

// F6 takes the focus to the toolbar's chooser; the arrows then switch the
// profile, and the switch is spoken.
TEST_F(KeyboardWalkTest, F6ReachesTheChooserWhoseArrowsSwitchAndAnnounce) {
    kelvara_ide::domain::Preferences prefs;
    prefs.default_profile = "cn_current";
    make_window(prefs);
    mw::MainWindow& w = window();
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QWidget* source = w.active_doc()->panes().at("source");
    source->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(
        kelvara_test::spin_until([&] { return QApplication::focusWidget() == source; }, 2000));
    QComboBox* combo = w.window_actions().profile_combo;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    ASSERT_EQ(QApplication::focusWidget(), combo);

    kelvara_test::AccessibilityCapture capture;
    const int next = combo->currentIndex() + 1;
    ASSERT_LT(next, combo->count());
    const std::string expected = combo->itemData(next).toString().toStdString();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(w.pipeline()->profile(), expected);
    EXPECT_TRUE(mw::keyed_action(w.window_actions().profile_actions, expected)->isChecked());
    const auto spoken = capture.announcements();
    ASSERT_EQ(spoken.size(), 1U);
    EXPECT_EQ(spoken[0].text, QString::fromStdString("Profile switched: " + expected));
}

TEST_F(KeyboardWalkTest, FocusKeysWorkFromAnyPaneWithoutOpeningAMenu) {
    mw::MainWindow& w = shown_window();
    const std::vector<std::string> ids = w.active_focus_pane_ids();
    ASSERT_GE(ids.size(), 3U);
    QWidget* braille = w.active_doc()->panes().at(ids[2]);
    braille->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(kelvara_test::spin_until(
        [&] {
            return braille->isAncestorOf(QApplication::focusWidget()) ||
                   QApplication::focusWidget() == braille;
        },
        2000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_1, Qt::ControlModifier);
    QWidget* source = w.active_doc()->panes().at(ids[0]);
    EXPECT_TRUE(kelvara_test::spin_until(
        [&] {
            QWidget* focused = QApplication::focusWidget();
            return focused == source || (focused != nullptr && source->isAncestorOf(focused));
        },
        2000));
}

}  // namespace
