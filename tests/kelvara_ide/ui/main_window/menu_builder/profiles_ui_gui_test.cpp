// The profile chooser and the Tools profile submenu: the same list and
// labels, the active profile shown in both without starting a switch, and
// the window keeping both in step and announcing each switch.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QSignalSpy>
#include <QStatusBar>
#include <string>
#include <vector>

#include "../window_fixture.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/ui/main_window/menus.hpp"
#include "menus_fixture.hpp"
#include "support/accessibility_capture.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
using kelvara_test::MenusFixture;

TEST(ProfileLabel, TranslatedNamesElseTheRawId) {
    kelvara_test::ScopedLocale english("en_US");
    struct Case {
        const char* id;
        const char* with_mark;
        const char* without_mark;
    };
    for (const Case& c : {
             Case{"cn_current", "Current Chinese braille (&cn_current)",
                  "Current Chinese braille (cn_current)"},
             Case{"cn_ncb", "National common braille (cn_&ncb)",
                  "National common braille (cn_ncb)"},
             Case{"my_profile", "my_profile", "my_profile"},
             Case{"a&b", "a&b", "a&b"},
         }) {
        EXPECT_EQ(mw::profile_label(c.id), QString::fromUtf8(c.with_mark)) << c.id;
        EXPECT_EQ(mw::profile_label(c.id, false), QString::fromUtf8(c.without_mark)) << c.id;
    }
    // Another language changes the names, never the ids.
    kelvara_test::ScopedLocale chinese("zh_CN");
    EXPECT_NE(mw::profile_label("cn_current"), QString("Current Chinese braille (&cn_current)"));
    EXPECT_EQ(mw::profile_label("my_profile"), QString("my_profile"));
}

class ProfileChooserTest : public MenusFixture {
  protected:
    std::vector<QString> combo_items() const {
        std::vector<QString> out;
        for (int i = 0; i < actions.profile_combo->count(); ++i) {
            out.push_back(actions.profile_combo->itemData(i).toString() + "=" +
                          actions.profile_combo->itemText(i));
        }
        return out;
    }
    std::vector<bool> ticks() const {
        std::vector<bool> out;
        for (QAction* action : actions.profile_menu->actions()) out.push_back(action->isChecked());
        return out;
    }
};

TEST_F(ProfileChooserTest, BothSurfacesListTheSameProfilesAndShowTheActiveOne) {
    build("cn_current");
    EXPECT_EQ(combo_items(), (std::vector<QString>{
                                 "cn_current=Current Chinese braille (cn_current)",
                                 "cn_ncb=National common braille (cn_ncb)", "xx_plain=xx_plain"}));
    EXPECT_EQ(actions.profile_combo->currentIndex(), 0);
    EXPECT_EQ(ticks(), (std::vector<bool>{true, false, false}));
    // Filling and selecting ran no handler.
    EXPECT_TRUE(ran.empty()) << ran.front();
}

TEST_F(ProfileChooserTest, AnUnlistedActiveProfileBecomesTheFirstRowAndNothingIsTicked) {
    build("zz_custom");
    ASSERT_EQ(actions.profile_combo->count(), 4);
    EXPECT_EQ(actions.profile_combo->itemData(0).toString(), QString("zz_custom"));
    EXPECT_EQ(actions.profile_combo->currentIndex(), 0);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(ran.empty()) << ran.front();

    // Later, for a tab on such a profile, the chooser is left where it was.
    mw::set_combo_profile_silently(actions.profile_combo, "cn_ncb");
    mw::set_combo_profile_silently(actions.profile_combo, "yy_other");
    EXPECT_EQ(actions.profile_combo->currentData().toString(), QString("cn_ncb"));
    EXPECT_EQ(actions.profile_combo->count(), 4);
    mw::sync_profile_menu_to_pipeline(actions.profile_menu, "yy_other");
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false}));
}

TEST_F(ProfileChooserTest, ShowingAProfileNeverStartsASwitch) {
    build("cn_ncb");
    QSignalSpy combo_spy(actions.profile_combo.data(), &QComboBox::currentIndexChanged);
    mw::set_combo_profile_silently(actions.profile_combo, "cn_current");
    mw::select_current_profile_in_combo(actions.profile_combo, "xx_plain");
    mw::populate_profile_menu(window, actions, handlers, kelvara_test::TEST_PROFILES, "cn_current");
    mw::sync_profile_menu_to_pipeline(actions.profile_menu, "xx_plain");
    EXPECT_EQ(combo_spy.count(), 0);
    EXPECT_TRUE(ran.empty()) << ran.front();
    EXPECT_FALSE(actions.profile_combo->signalsBlocked());
    EXPECT_EQ(actions.profile_combo->currentData().toString(), QString("xx_plain"));
    EXPECT_EQ(ticks(), (std::vector<bool>{false, false, true}));

    // A user's pick in either place reaches its handler with the id.
    actions.profile_combo->setCurrentIndex(1);
    actions.profile_menu->actions().at(0)->trigger();
    EXPECT_EQ(ran, (std::vector<std::string>{"combo:1", "profile:cn_current"}));
}

TEST_F(ProfileChooserTest, RebuildingTheSubmenuLeavesOneEntryPerProfile) {
    build("cn_ncb");
    mw::populate_profile_menu(window, actions, handlers, kelvara_test::TEST_PROFILES, "cn_ncb");
    mw::populate_profile_menu(window, actions, handlers, {"cn_current", "cn_ncb"}, "cn_ncb");
    ASSERT_EQ(actions.profile_menu->actions().size(), 2);
    ASSERT_EQ(actions.profile_actions.size(), 2U);
    EXPECT_EQ(actions.profile_action_group->actions().size(), 2);
    EXPECT_EQ(ticks(), (std::vector<bool>{false, true}));
    // The new entries work.
    actions.profile_actions[0].second->trigger();
    EXPECT_EQ(ran, std::vector<std::string>{"profile:cn_current"});
}

TEST_F(ProfileChooserTest, TheTickedEntryStaysTickedWhenPickedAgainAfterASync) {
    build("cn_current");
    mw::sync_profile_menu_to_pipeline(actions.profile_menu, "cn_ncb");
    QAction* ncb = actions.profile_actions[1].second;
    ncb->trigger();
    EXPECT_TRUE(ncb->isChecked());
    EXPECT_EQ(ticks(), (std::vector<bool>{false, true, false}));
}

// ---- the window's round trip --------------------------------------------------------------

class ProfileSwitchTest : public kelvara_test::WindowTest {
  protected:
    static QAction* entry(mw::MainWindow& w, const std::string& id) {
        return mw::keyed_action(w.window_actions().profile_actions, id);
    }
};

TEST_F(ProfileSwitchTest, ASubmenuPickSwitchesMovesTheChooserAndIsAnnounced) {
    kelvara_ide::domain::Preferences prefs;
    prefs.default_profile = "cn_ncb";
    mw::MainWindow& w = make_window(prefs);
    w.show();
    const mw::WindowActions& a = w.window_actions();
    ASSERT_NE(entry(w, "cn_current"), nullptr);
    kelvara_test::AccessibilityCapture capture;

    entry(w, "cn_current")->trigger();
    EXPECT_EQ(w.pipeline()->profile(), "cn_current");
    EXPECT_EQ(a.profile_combo->currentData().toString(), QString("cn_current"));
    EXPECT_TRUE(entry(w, "cn_current")->isChecked());
    EXPECT_FALSE(entry(w, "cn_ncb")->isChecked());
    const auto spoken = capture.announcements();
    ASSERT_EQ(spoken.size(), 1U);
    EXPECT_EQ(spoken[0].text, QString("Profile switched: cn_current"));
    EXPECT_FALSE(spoken[0].assertive);

    // The chooser the other way round.
    capture.clear();
    a.profile_combo->setCurrentIndex(a.profile_combo->findData(QString("cn_ncb")));
    EXPECT_EQ(w.pipeline()->profile(), "cn_ncb");
    EXPECT_TRUE(entry(w, "cn_ncb")->isChecked());
    ASSERT_EQ(capture.announcements().size(), 1U);
    EXPECT_EQ(capture.announcements()[0].text, QString("Profile switched: cn_ncb"));

    // Picking the active profile again starts nothing and says nothing.
    capture.clear();
    entry(w, "cn_ncb")->trigger();
    EXPECT_TRUE(capture.announcements().empty());
    EXPECT_TRUE(entry(w, "cn_ncb")->isChecked());
}

TEST_F(ProfileSwitchTest, BothSurfacesFollowTheActiveTab) {
    kelvara_ide::domain::Preferences prefs;
    prefs.default_profile = "cn_ncb";
    mw::MainWindow& w = make_window(prefs);
    mw::DocumentSession* first = w.tabs().session_at(0);
    w.new_tab(std::string("cn_current"));
    const mw::WindowActions& a = w.window_actions();
    EXPECT_EQ(a.profile_combo->currentData().toString(), QString("cn_current"));
    EXPECT_TRUE(entry(w, "cn_current")->isChecked());
    w.tabs().activate(*first);
    EXPECT_EQ(a.profile_combo->currentData().toString(), QString("cn_ncb"));
    EXPECT_TRUE(entry(w, "cn_ncb")->isChecked());
    EXPECT_FALSE(entry(w, "cn_current")->isChecked());
}

}  // namespace
