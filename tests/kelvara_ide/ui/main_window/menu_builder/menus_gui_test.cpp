// The menu bar: six menus in order, every entry in its place with its label,
// key, status tip and handler, the layout entries following the layout
// state, and the keys lifted to window level.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "menus_fixture.hpp"

namespace {

using kelvara_test::MenusFixture;
namespace mw = kelvara_ide::ui::main_window;
namespace features = kelvara_ide::ui::features;

// A standard key, and the fixed keys it takes where the platform binds none.
struct StandardOr {
    QKeySequence::StandardKey standard;
    const char* fallback;
};

// What an entry's keys are: none, the platform's standard sequence, that
// with a fallback, or fixed texts ("; " between several).
using Keys = std::variant<std::monostate, QKeySequence::StandardKey, StandardOr, const char*>;

QList<QKeySequence> expected_keys(const Keys& keys) {
    if (const auto* standard = std::get_if<QKeySequence::StandardKey>(&keys)) {
        return QKeySequence::keyBindings(*standard);
    }
    if (const auto* either = std::get_if<StandardOr>(&keys)) {
        const QList<QKeySequence> bound = QKeySequence::keyBindings(either->standard);
        if (!bound.isEmpty()) return bound;
        return QKeySequence::listFromString(either->fallback, QKeySequence::PortableText);
    }
    if (const auto* text = std::get_if<const char*>(&keys)) {
        return QKeySequence::listFromString(*text, QKeySequence::PortableText);
    }
    return {};
}

// One row of a menu as the user sees it, top to bottom. A null action with
// no text is a separator; a submenu row names its menu.
struct Row {
    QAction* action;
    const char* text;
    Keys keys;
    const char* tip;
    const char* runs;
};

constexpr Row SEPARATOR{nullptr, nullptr, {}, nullptr, nullptr};

class MenuBarTest : public MenusFixture {
  protected:
    void SetUp() override { build(); }

    // Checks `menu` row by row; an entry that names a handler is triggered
    // and must run exactly that one.
    void expect_rows(QMenu* menu, const std::vector<Row>& rows) {
        ASSERT_NE(menu, nullptr);
        const QList<QAction*> shown = menu->actions();
        ASSERT_EQ(shown.size(), static_cast<qsizetype>(rows.size())) << menu->title().toStdString();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            QAction* entry = shown[static_cast<qsizetype>(i)];
            if (row.text == nullptr) {
                EXPECT_TRUE(entry->isSeparator()) << "row " << i;
                continue;
            }
            SCOPED_TRACE(row.text);
            EXPECT_EQ(entry, row.action);
            EXPECT_EQ(entry->text(), QString::fromUtf8(row.text));
            EXPECT_EQ(entry->shortcuts(), expected_keys(row.keys));
            EXPECT_EQ(entry->statusTip(), row.tip ? QString::fromUtf8(row.tip) : QString());
            // Hidden (restart and apply, until an update waits) means disabled.
            EXPECT_EQ(entry->isEnabled(), entry->isVisible());
            if (row.runs != nullptr) {
                ran.clear();
                entry->trigger();
                EXPECT_EQ(ran, std::vector<std::string>{row.runs});
            }
        }
    }
};

TEST_F(MenuBarTest, TheBarHoldsSixMenusInOrderEachStoredUnderItsName) {
    const QList<QAction*> top = window.menuBar()->actions();
    const std::vector<std::pair<QMenu*, const char*>> expected = {
        {actions.file_menu, "&File"},   {actions.edit_menu, "&Edit"},
        {actions.view_menu, "&View"},   {actions.navigate_menu, "&Navigate"},
        {actions.tools_menu, "&Tools"}, {actions.help_menu, "&Help"}};
    ASSERT_EQ(top.size(), 6);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NE(expected[i].first, nullptr);
        EXPECT_EQ(top[static_cast<qsizetype>(i)]->menu(), expected[i].first);
        EXPECT_EQ(expected[i].first->title(), QString(expected[i].second));
    }
}

TEST_F(MenuBarTest, FileMenuRowsKeysAndTips) {
    const auto& a = actions;
    expect_rows(
        a.file_menu,
        {
            {a.new_action, "&New", QKeySequence::New, "Ctrl+N — new braille document", "new"},
            {a.insert_inline_figure_action,
             "Insert in&line figure…",
             {},
             "Insert an inline figure (a ```graphic fence) into the current braille document and "
             "open its editor",
             "insert_inline_figure"},
            {a.convert_image_to_figure_action,
             "Convert &image to tactile graphic…",
             {},
             "Convert the image at the caret (an ![alt](media/…) placeholder left by a Word "
             "import) into a tactile graphic and open its editor",
             "convert_image_to_figure"},
            {a.export_tactile_pages_action,
             "Export tactile &pages…",
             {},
             "Export this braille document (with inline figures) as embossable tactile pages "
             "(braille as dots, figures on the page)",
             "export_tactile_pages"},
            {a.open_action, "&Open…", QKeySequence::Open, nullptr, "open"},
            {a.recent_menu->menuAction(), "Open &Recent", {}, nullptr, nullptr},
            SEPARATOR,
            {a.save_action, "&Save", QKeySequence::Save, "Ctrl+S — save the current file", "save"},
            {a.save_as_action, "Save &As…", StandardOr{QKeySequence::SaveAs, "Ctrl+Shift+S"},
             "Ctrl+Shift+S — save as", "save_as"},
            {a.close_file_action, "&Close tab", "Ctrl+W", "Ctrl+W — close the current tab",
             "close_tab"},
            {a.merge_tabs_action, "&Merge tabs…", "Ctrl+Shift+M",
             "Ctrl+Shift+M — fold multiple tabs into one document", "merge_tabs"},
            SEPARATOR,
            {a.export_action, "&Export…", "Ctrl+Shift+E",
             "Ctrl+Shift+E — Export as BRF / Unicode braille / proofread JSON", "export"},
            SEPARATOR,
            {a.next_tab_action, "Next tab", "Ctrl+Tab; Ctrl+PgDown",
             "Ctrl+Tab/Ctrl+PgDown — switch to the next tab", "next_tab"},
            {a.prev_tab_action, "Previous tab", "Ctrl+Shift+Tab; Ctrl+PgUp",
             "Ctrl+Shift+Tab/Ctrl+PgUp — switch to the previous tab", "prev_tab"},
            SEPARATOR,
            {a.quit_action, "&Quit", QKeySequence::Quit, nullptr, "quit"},
        });
    // The submenu belongs to the window and starts empty.
    EXPECT_EQ(a.recent_menu->parent(), &window);
    EXPECT_TRUE(a.recent_menu->actions().isEmpty());
}

TEST_F(MenuBarTest, EditMenuRowsAndTheClipboardOperationNames) {
    const auto& a = actions;
    expect_rows(a.edit_menu,
                {
                    {a.undo_action, "&Undo", QKeySequence::Undo, nullptr, "undo"},
                    {a.redo_action, "&Redo", QKeySequence::Redo, nullptr, "redo"},
                    SEPARATOR,
                    {a.cut_action, "Cu&t", QKeySequence::Cut, nullptr, "clipboard:cut"},
                    {a.copy_action, "&Copy", QKeySequence::Copy, nullptr, "clipboard:copy"},
                    {a.paste_action, "&Paste", QKeySequence::Paste, nullptr, "clipboard:paste"},
                    SEPARATOR,
                    {a.select_all_action, "Select &All", QKeySequence::SelectAll, nullptr,
                     "clipboard:selectAll"},
                    SEPARATOR,
                    {a.find_action, "&Find…", QKeySequence::Find,
                     "Ctrl+F — find within the focused editor", "find"},
                    {a.replace_action, "R&eplace…", StandardOr{QKeySequence::Replace, "Ctrl+H"},
                     "Ctrl+H — find and replace within the focused editor", "replace"},
                });
}

TEST_F(MenuBarTest, ViewNavigateToolsAndHelpRows) {
    const auto& a = actions;
    expect_rows(
        a.view_menu,
        {
            {a.focus_source_action(), "Focus source", "Ctrl+1", "Ctrl+1 — focus source", "focus:0"},
            {a.focus_ir_action(), "Focus IR", "Ctrl+2", "Ctrl+2 — focus IR", "focus:1"},
            {a.focus_braille_action(), "Focus braille", "Ctrl+3", "Ctrl+3 — focus braille",
             "focus:2"},
            {a.focus_warnings_action(), "Focus diagnostics", "Ctrl+4", "Ctrl+4 — focus diagnostics",
             "focus:3"},
            {a.focus_overrides_action(), "Focus overrides", "Ctrl+5", "Ctrl+5 — focus overrides",
             "focus:4"},
        });
    expect_rows(a.navigate_menu,
                {
                    {a.prev_heading_action, "Previous heading", "Ctrl+Shift+Up",
                     "Ctrl+Shift+Up — jump to the previous heading", "prev_heading"},
                    {a.next_heading_action, "Next heading", "Ctrl+Shift+Down",
                     "Ctrl+Shift+Down — jump to the next heading", "next_heading"},
                    {a.goto_heading_action, "Go to heading…", "Ctrl+Shift+O",
                     "Ctrl+Shift+O — jump via the heading list", "goto_heading"},
                });
    expect_rows(
        a.tools_menu,
        {
            {a.profile_menu->menuAction(),
             "Braille &profile",
             {},
             "Switch the braille translation profile (screen-reader friendly entry; the toolbar "
             "dropdown is mouse-only)",
             nullptr},
            SEPARATOR,
            {a.braille_layout_menu->menuAction(), "&Braille layout", {}, nullptr, nullptr},
            {a.command_palette_action, "&Command Palette…", "Ctrl+Shift+P",
             "Ctrl+Shift+P — search and run any command", "command_palette"},
            SEPARATOR,
            {a.model_manager_action, "&Model Manager…", {}, nullptr, "model_manager"},
            {a.manage_user_dict_action, "Manage My &Dictionary…", {}, nullptr, "manage_user_dict"},
            {a.settings_action, "&Settings…", "Ctrl+,", "Ctrl+, — open the settings dialog",
             "settings"},
            SEPARATOR,
            {a.restart_action, "Restart Kelvara Studio", {}, nullptr, "restart"},
            {a.restart_apply_action, "Restart and apply update", {}, nullptr, "restart_apply"},
        });
    expect_rows(
        a.braille_layout_menu,
        {
            {a.line_width_action, "Line width…", {}, nullptr, "line_width?"},
            {a.page_height_action, "Page height…", {}, nullptr, "page_height?"},
            {a.paragraph_indent_action, "Paragraph indent…", {}, nullptr, "paragraph_indent?"},
            {a.toggle_page_numbers_action, "Show page numbers", {}, nullptr, nullptr},
            {a.toggle_page_break_marker_action,
             "Braille pane: page-break marker",
             {},
             nullptr,
             nullptr},
            {a.page_number_position_menu->menuAction(),
             "Page number &position",
             {},
             nullptr,
             nullptr},
        });
    expect_rows(a.help_menu,
                {{a.check_updates_action, "Check for &updates", {}, nullptr, "check_updates"}});
}

// Entries in no menu and checkable entries run their handler too.
TEST_F(MenuBarTest, RegionAndToggleEntriesRunTheirHandlers) {
    const auto& a = actions;
    // A toggle passes the state it flips to.
    const auto flipped = [](QAction* toggle, const std::string& name) {
        return name + (toggle->isChecked() ? ":off" : ":on");
    };
    const std::vector<std::pair<QAction*, std::vector<std::string>>> cases = {
        {a.focus_next_region_action, {"next_region"}},
        {a.focus_prev_region_action, {"prev_region"}},
        {a.toggle_page_numbers_action, {flipped(a.toggle_page_numbers_action, "page_numbers")}},
        {a.toggle_page_break_marker_action, {flipped(a.toggle_page_break_marker_action, "marker")}},
    };
    for (const auto& [action, expected] : cases) {
        ASSERT_NE(action, nullptr);
        ran.clear();
        action->trigger();
        EXPECT_EQ(ran, expected) << action->text().toStdString();
    }
}

TEST_F(MenuBarTest, AFailingHandlerStaysInsideItsEntry) {
    handlers.merge_tabs = [] { throw std::runtime_error("a failing handler"); };
    QMainWindow other;
    mw::WindowActions built;
    mw::build_menu(other, built, handlers, *layout, kelvara_test::TEST_PROFILES, "cn_ncb");
    EXPECT_NO_THROW(built.merge_tabs_action->trigger());
}

TEST_F(MenuBarTest, ActionsBelongToTheWindowAndSitInExactlyOneMenu) {
    const auto& a = actions;
    const std::vector<QMenu*> menus = {
        a.file_menu,     a.edit_menu,           a.view_menu,
        a.navigate_menu, a.tools_menu,          a.help_menu,
        a.profile_menu,  a.braille_layout_menu, a.page_number_position_menu};
    const auto menus_holding = [&](QAction* action) {
        int count = 0;
        for (QMenu* menu : menus) count += menu->actions().count(action);
        return count;
    };
    for (QAction* action :
         {a.new_action.data(), a.open_action.data(), a.quit_action.data(), a.undo_action.data(),
          a.replace_action.data(), a.focus_actions[2].data(), a.goto_heading_action.data(),
          a.settings_action.data(), a.restart_apply_action.data(), a.check_updates_action.data(),
          a.toggle_page_numbers_action.data()}) {
        SCOPED_TRACE(action->text().toStdString());
        EXPECT_EQ(action->parent(), &window);
        EXPECT_EQ(menus_holding(action), 1);
    }
    // The region actions sit in no menu and are not lifted to the window.
    for (QAction* region : {a.focus_next_region_action.data(), a.focus_prev_region_action.data()}) {
        EXPECT_EQ(menus_holding(region), 0);
        EXPECT_FALSE(window.actions().contains(region));
    }
    // File and Edit entries are plain.
    for (QMenu* menu : {a.file_menu.data(), a.edit_menu.data()}) {
        for (QAction* action : menu->actions()) EXPECT_FALSE(action->isCheckable());
    }
}

TEST_F(MenuBarTest, ShortcutContextsAndTheKeysLiftedToTheWindow) {
    const auto& a = actions;
    struct Case {
        QAction* action;
        Qt::ShortcutContext context;
    };
    for (const Case& c : {
             Case{a.focus_actions[0], Qt::ApplicationShortcut},
             Case{a.focus_actions[4], Qt::ApplicationShortcut},
             Case{a.prev_heading_action, Qt::ApplicationShortcut},
             Case{a.next_heading_action, Qt::ApplicationShortcut},
             Case{a.goto_heading_action, Qt::ApplicationShortcut},
             Case{a.focus_next_region_action, Qt::WidgetShortcut},
             Case{a.focus_prev_region_action, Qt::WidgetShortcut},
             Case{a.command_palette_action, Qt::WindowShortcut},
             Case{a.settings_action, Qt::WindowShortcut},
             Case{a.close_file_action, Qt::WindowShortcut},
         }) {
        EXPECT_EQ(c.action->shortcutContext(), c.context) << c.action->text().toStdString();
    }
    EXPECT_EQ(a.focus_next_region_action->shortcut(), QKeySequence("F6"));
    EXPECT_EQ(a.focus_prev_region_action->shortcut(), QKeySequence("Shift+F6"));
    EXPECT_EQ(a.focus_next_region_action->text(), QString("Next region"));
    EXPECT_EQ(a.focus_prev_region_action->statusTip(),
              QString::fromUtf8("Shift+F6 — same (Word-style two-stop toggle)"));

    const QList<QAction*> lifted = window.actions();
    const QList<QAction*> expected = {
        a.focus_actions[0], a.focus_actions[1],    a.focus_actions[2],    a.focus_actions[3],
        a.focus_actions[4], a.next_heading_action, a.prev_heading_action, a.goto_heading_action};
    EXPECT_EQ(lifted, expected);
}

TEST_F(MenuBarTest, RestartAndApplyStartsHiddenAndTheToolsMenuAsksAsItOpens) {
    EXPECT_FALSE(actions.restart_apply_action->isVisible());
    ran.clear();
    Q_EMIT actions.tools_menu->aboutToShow();
    EXPECT_EQ(ran, std::vector<std::string>{"refresh_restart_apply"});
}

TEST_F(MenuBarTest, ProfileSubmenuListsEveryProfileWithOneTicked) {
    ASSERT_EQ(actions.profile_actions.size(), kelvara_test::TEST_PROFILES.size());
    const std::vector<QString> labels = {"Current Chinese braille (&cn_current)",
                                         "National common braille (cn_&ncb)", "xx_plain"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const auto& [id, action] = actions.profile_actions[i];
        EXPECT_EQ(id, kelvara_test::TEST_PROFILES[i]);
        EXPECT_EQ(action->text(), labels[i]);
        EXPECT_EQ(action->isChecked(), id == "cn_ncb");
        EXPECT_EQ(action->actionGroup(), actions.profile_action_group.data());
        EXPECT_EQ(actions.profile_menu->actions().at(static_cast<qsizetype>(i)), action.data());
    }
    EXPECT_TRUE(actions.profile_action_group->isExclusive());
}

class LayoutEntriesTest : public MenusFixture {
  protected:
    features::BraillePaneLayout initial_layout() const override {
        features::BraillePaneLayout layout;
        layout.show_page_numbers = true;
        layout.show_page_break_marker = true;
        layout.page_number_position = "bottom-left";
        return layout;
    }
    void SetUp() override { build(); }
};

TEST_F(LayoutEntriesTest, ChecksStartFromTheLayoutStateAndEachCornerPassesItsValue) {
    EXPECT_TRUE(actions.toggle_page_numbers_action->isChecked());
    EXPECT_TRUE(actions.toggle_page_break_marker_action->isChecked());
    EXPECT_EQ(corner_checks(), (std::vector<bool>{false, false, false, true}));
    const std::vector<std::pair<std::string, QString>> corners = {{"top-right", "Top right"},
                                                                  {"top-left", "Top left"},
                                                                  {"bottom-right", "Bottom right"},
                                                                  {"bottom-left", "Bottom left"}};
    ASSERT_EQ(actions.page_number_position_actions.size(), corners.size());
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const auto& [id, action] = actions.page_number_position_actions[i];
        EXPECT_EQ(id, corners[i].first);
        EXPECT_EQ(action->text(), corners[i].second);
        EXPECT_EQ(action->data().toString().toStdString(), corners[i].first);
        ran.clear();
        action->trigger();
        EXPECT_EQ(ran, std::vector<std::string>{"corner:" + corners[i].first});
        // Exactly one corner is ticked at any time.
        int ticked = 0;
        for (const bool on : corner_checks()) ticked += on ? 1 : 0;
        EXPECT_EQ(ticked, 1);
    }
    // A toggle passes its new state.
    ran.clear();
    actions.toggle_page_numbers_action->trigger();
    EXPECT_EQ(ran, std::vector<std::string>{"page_numbers:off"});
}

// In every menu, each access key (the letter after "&") opens one entry
// only, in both interface languages; the submenus and the bar included.
TEST(MenuAccessKeys, UniqueWithinEachMenuInEveryLanguage) {
    for (const char* language : {"en_US", "zh_CN"}) {
        SCOPED_TRACE(language);
        kelvara_test::ScopedLocale locale{language};
        QMainWindow window;
        features::LayoutState layout({});
        mw::WindowActions actions;
        mw::MenuHandlers handlers;
        mw::build_menu(window, actions, handlers, layout, kelvara_test::TEST_PROFILES, "cn_ncb");
        const auto check = [](const QString& where, const QList<QAction*>& entries) {
            std::map<QString, QString> seen;
            for (const QAction* entry : entries) {
                if (entry->isSeparator()) continue;
                const QKeySequence key = QKeySequence::mnemonic(entry->text());
                if (key.isEmpty()) continue;
                const QString letter = key.toString(QKeySequence::PortableText).toLower();
                const auto [at, fresh] = seen.emplace(letter, entry->text());
                EXPECT_TRUE(fresh)
                    << where.toStdString() << ": " << letter.toStdString() << " opens both "
                    << at->second.toStdString() << " and " << entry->text().toStdString();
            }
        };
        QMenuBar* bar = window.menuBar();
        check("menu bar", bar->actions());
        std::vector<QMenu*> menus;
        for (QAction* top : bar->actions()) {
            if (top->menu() != nullptr) menus.push_back(top->menu());
        }
        ASSERT_FALSE(menus.empty());
        for (std::size_t i = 0; i < menus.size(); ++i) {
            check(menus[i]->title(), menus[i]->actions());
            for (QAction* entry : menus[i]->actions()) {
                if (entry->menu() != nullptr) menus.push_back(entry->menu());
            }
        }
    }
}

// The tab keys typed into the window reach the tab commands.
TEST_F(MenuBarTest, TabKeysTypedIntoTheWindowSwitchTabs) {
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) GTEST_SKIP() << "no window activation here";
    ran.clear();
    QTest::keyClick(&window, Qt::Key_PageDown, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_PageUp, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(ran, (std::vector<std::string>{"next_tab", "prev_tab", "next_tab"}));
}

}  // namespace
