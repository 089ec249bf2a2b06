// The window's menu bar, toolbar and Recent submenu: entries run their
// handlers, the chooser and the submenu follow the active profile without
// echoing a change, and the toolbar and the live layout stay in step.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolBar>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/main_window/menus.hpp"
#include "support/scratch_dir.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
namespace features = kelvara_ide::ui::features;

const std::vector<std::string> PROFILES = {"cn_current", "cn_ncb"};

class MenusTest : public ::testing::Test {
  protected:
    MenusTest() {
        handlers.close_tab = [this] { ++closes; };
        handlers.profile_chosen = [this](const std::string& id) { chosen.push_back(id); };
        handlers.profile_combo_changed = [this](int index) { combo_changes.push_back(index); };
        handlers.open_recent = [this](const std::filesystem::path& p) { opened.push_back(p); };
        handlers.clear_recents = [this] { ++clears; };
        handlers.focus_pane = [this](std::size_t i) { focused.push_back(i); };
        handlers.merge_tabs = [] { throw std::runtime_error("a failing handler"); };
        mw::build_menu(window, actions, handlers, PROFILES);
        mw::build_toolbar(window, actions, handlers, layout, PROFILES, "cn_ncb");
        mw::build_focus_shortcuts(window, actions, handlers);
    }

    kelvara_test::ScopedLocale locale{"en_US"};
    QMainWindow window;
    features::LayoutState layout;
    mw::WindowActions actions;
    mw::MenuHandlers handlers;
    int closes = 0;
    int clears = 0;
    std::vector<std::string> chosen;
    std::vector<int> combo_changes;
    std::vector<std::filesystem::path> opened;
    std::vector<std::size_t> focused;
};

TEST_F(MenusTest, EntriesRunTheirHandlersAndAFailingHandlerStaysInside) {
    actions.close_file_action->trigger();
    EXPECT_EQ(closes, 1);
    EXPECT_NO_THROW(actions.merge_tabs_action->trigger());
    for (std::size_t i = 0; i < mw::FOCUS_SHORTCUT_COUNT; ++i) {
        ASSERT_NE(actions.focus_actions[i], nullptr);
        EXPECT_EQ(actions.focus_actions[i]->shortcut(),
                  QKeySequence(Qt::CTRL | static_cast<int>(Qt::Key_1 + i)));
        EXPECT_TRUE(window.actions().contains(actions.focus_actions[i].data()));
        actions.focus_actions[i]->trigger();
    }
    EXPECT_EQ(focused, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST_F(MenusTest, ChooserAndSubmenuFollowTheProfileSilently) {
    ASSERT_EQ(actions.profile_combo->count(), 2);
    // The chooser shows the labels without the menu's mnemonic marks.
    EXPECT_EQ(actions.profile_combo->itemText(1), QString("National common braille (cn_ncb)"));
    EXPECT_EQ(actions.profile_menu->actions().at(1)->text(),
              QString("National common braille (cn_&ncb)"));
    EXPECT_EQ(actions.profile_combo->currentData().toString(), QString("cn_ncb"));
    EXPECT_TRUE(combo_changes.empty());
    QSignalSpy spy(actions.profile_combo.data(), &QComboBox::currentIndexChanged);
    mw::set_combo_profile_silently(actions.profile_combo, "cn_current");
    EXPECT_EQ(actions.profile_combo->currentData().toString(), QString("cn_current"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(actions.profile_combo->signalsBlocked());
    mw::set_combo_profile_silently(actions.profile_combo, "no_such_profile");
    EXPECT_EQ(actions.profile_combo->currentData().toString(), QString("cn_current"));

    mw::sync_profile_menu_to_pipeline(actions.profile_menu, "cn_ncb");
    std::vector<bool> checked;
    for (QAction* action : actions.profile_menu->actions()) checked.push_back(action->isChecked());
    EXPECT_EQ(checked, (std::vector<bool>{false, true}));
    actions.profile_menu->actions().at(0)->trigger();
    EXPECT_EQ(chosen, std::vector<std::string>{"cn_current"});
    // A user's pick in the chooser is reported with its index.
    actions.profile_combo->setCurrentIndex(1);
    EXPECT_EQ(combo_changes, std::vector<int>{1});
}

TEST_F(MenusTest, ToolbarAndLayoutStateStayInStepWithoutEchoes) {
    QSignalSpy changed(&layout, &features::LayoutState::changed);
    actions.line_width_spin->setValue(32);
    EXPECT_EQ(layout.line_width(), 32);
    EXPECT_EQ(changed.count(), 1);
    layout.set_page_height(25);
    EXPECT_EQ(actions.page_height_spin->value(), 25);
    EXPECT_EQ(changed.count(), 2);
    actions.show_page_numbers_check->setChecked(true);
    EXPECT_TRUE(layout.show_page_numbers());
    const int bottom_left = actions.page_number_position_combo->findData("bottom-left");
    ASSERT_GE(bottom_left, 0);
    actions.page_number_position_combo->setCurrentIndex(bottom_left);
    EXPECT_EQ(layout.page_number_position(), "bottom-left");
    layout.set_page_number_position("top-left");
    EXPECT_EQ(actions.page_number_position_combo->currentData().toString(), QString("top-left"));
    EXPECT_EQ(changed.count(), 5);
}

TEST_F(MenusTest, RecentListsOnlyReachableFilesThenTheClearEntry) {
    kelvara_test::ScratchDir scratch("kelvara_menus");
    const auto present = scratch.path() / "present.md";
    kelvara_test::write_bytes(present, "x");
    kelvara_ide::domain::Preferences prefs;
    prefs.recent_files = {present.string(), (scratch.path() / "gone.md").string()};
    mw::refresh_recent_menu(actions, prefs, handlers);
    std::vector<QString> texts;
    for (QAction* action : actions.recent_menu->actions()) {
        if (!action->isSeparator()) texts.push_back(action->text());
    }
    ASSERT_EQ(texts, (std::vector<QString>{QString::fromStdString(present.string()),
                                           QString("Clear recent files")}));
    actions.recent_menu->actions().front()->trigger();
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{present});
    actions.recent_menu->actions().back()->trigger();
    EXPECT_EQ(clears, 1);

    prefs.recent_files.clear();
    mw::refresh_recent_menu(actions, prefs, handlers);
    QAction* first = actions.recent_menu->actions().front();
    EXPECT_EQ(first->text(), QString("(empty)"));
    EXPECT_FALSE(first->isEnabled());
}

TEST_F(MenusTest, RetranslationRelabelsTitlesActionsAndToolbar) {
    {
        kelvara_test::ScopedLocale chinese("zh_CN");
        mw::retranslate_ui(window, actions);
        EXPECT_EQ(actions.file_menu->title(), kelvara_ide::i18n::qtr("menu.file"));
        EXPECT_EQ(actions.close_file_action->text(), kelvara_ide::i18n::qtr("menu.file.close"));
        EXPECT_EQ(actions.toolbar->windowTitle(), kelvara_ide::i18n::qtr("toolbar.title"));
        EXPECT_NE(actions.file_menu->title(), QString("&File"));
    }
    mw::retranslate_ui(window, actions);
    EXPECT_EQ(actions.file_menu->title(), QString("&File"));
    EXPECT_EQ(actions.close_file_action->statusTip(),
              QString::fromUtf8("Ctrl+W — close the current tab"));
    EXPECT_EQ(actions.line_width_spin->accessibleName(), QString("Width"));
}

}  // namespace
