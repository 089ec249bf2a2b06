// File -> Open Recent: the stored order, hidden missing files that come
// back, network paths listed unchecked, the clear entry, the placeholder,
// opening from inside the menu's own click, and a language switch.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../window_fixture.hpp"
#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/main_window/menus.hpp"
#include "menus_fixture.hpp"
#include "support/prompt_fake.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
using kelvara_test::MenusFixture;

class RecentMenuTest : public MenusFixture {
  protected:
    void SetUp() override { build(); }

    // The submenu as text rows: "---" for a separator, "(off)" after a
    // disabled entry.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (QAction* action : actions.recent_menu->actions()) {
            if (action->isSeparator()) {
                out.push_back("---");
                continue;
            }
            out.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
        }
        return out;
    }
    void refresh(const std::vector<std::string>& recent) {
        kelvara_ide::domain::Preferences prefs;
        prefs.recent_files = recent;
        mw::refresh_recent_menu(actions, prefs, handlers);
    }
    std::string file(const std::string& name) {
        const auto path = scratch.path() / name;
        kelvara_test::write_bytes(path, "x");
        return path.string();
    }

    kelvara_test::ScratchDir scratch{"kelvara_recent"};
};

TEST_F(RecentMenuTest, NothingToShowGivesTheDisabledPlaceholderAlone) {
    const std::string gone = (scratch.path() / "gone.md").string();
    for (const std::vector<std::string>& recent :
         {std::vector<std::string>{}, std::vector<std::string>{gone}}) {
        refresh(recent);
        EXPECT_EQ(rows(), std::vector<std::string>{"(empty) (off)"});
    }
}

TEST_F(RecentMenuTest, ShownPathsKeepTheStoredOrderThenASeparatorAndClear) {
    const std::string a = file("a.md");
    const std::string b = file("b.md");
    const std::string gone = (scratch.path() / "gone.md").string();
    const std::string folder = scratch.path().string();
    const std::vector<std::string> network = {"\\\\host-that-does-not-answer\\share\\c.md",
                                              "  //host-that-does-not-answer/share/d.md"};
    refresh({b, gone, network[0], a, folder, network[1]});
    EXPECT_EQ(rows(), (std::vector<std::string>{b, network[0], a, folder, network[1], "---",
                                                "Clear recent files"}));
    // Text and status tip: the path as stored.
    EXPECT_EQ(actions.recent_menu->actions().at(0)->statusTip(), QString::fromStdString(b));

    // Each entry opens its own path; the clear entry clears.
    const QList<QAction*> entries = actions.recent_menu->actions();
    ran.clear();
    entries.at(3)->trigger();
    entries.at(0)->trigger();
    entries.at(1)->trigger();
    entries.back()->trigger();
    EXPECT_EQ(ran, (std::vector<std::string>{"open_recent:" + folder, "open_recent:" + b,
                                             "open_recent:" + network[0], "clear_recents"}));
}

TEST_F(RecentMenuTest, AMissingFileComesBackOnceItExistsAgain) {
    const std::string later = (scratch.path() / "later.md").string();
    const std::string first = file("first.md");
    refresh({later, first});
    EXPECT_EQ(rows(), (std::vector<std::string>{first, "---", "Clear recent files"}));
    kelvara_test::write_bytes(later, "back");
    refresh({later, first});
    EXPECT_EQ(rows(), (std::vector<std::string>{later, first, "---", "Clear recent files"}));
}

TEST_F(RecentMenuTest, ADriveLetterPathIsCheckedLikeALocalOne) {
    // On this system such a path names nothing, so it is hidden rather than
    // listed unchecked like a share.
    refresh({"Z:\\not\\mapped\\here.md"});
    EXPECT_EQ(rows(), std::vector<std::string>{"(empty) (off)"});
}

TEST_F(RecentMenuTest, AnAmpersandInAPathIsShownNotTakenAsAShortcutMark) {
    const std::string path = file("R&D notes.md");
    refresh({path});
    QAction* entry = actions.recent_menu->actions().at(0);
    EXPECT_EQ(entry->statusTip(), QString::fromStdString(path));
    // A menu shows "&&" as one "&".
    QString shown = entry->text();
    shown.replace("&&", "&");
    EXPECT_EQ(shown, QString::fromStdString(path));
    entry->trigger();
    EXPECT_EQ(ran.back(), "open_recent:" + path);
}

TEST_F(RecentMenuTest, ARebuildFromInsideAnEntrysOwnClickIsSafe) {
    const std::string a = file("a.md");
    const std::string b = file("b.md");
    handlers.open_recent = [&](const std::filesystem::path& path) {
        ran.push_back("open_recent:" + path.string());
        refresh({path.string(), a});  // the opened file moves to the front
    };
    refresh({a, b});
    actions.recent_menu->actions().at(1)->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rows(), (std::vector<std::string>{b, a, "---", "Clear recent files"}));
    EXPECT_EQ(ran, std::vector<std::string>{"open_recent:" + b});
}

TEST_F(RecentMenuTest, ThePlaceholderAndTheClearEntryFollowTheLanguage) {
    const std::string a = file("a.md");
    kelvara_test::ScopedLocale chinese("zh_CN");
    refresh({});
    EXPECT_EQ(rows(),
              std::vector<std::string>{kelvara_ide::i18n::tr("menu.file.recent.empty") + " (off)"});
    EXPECT_NE(kelvara_ide::i18n::tr("menu.file.recent.empty"), "(empty)");
    refresh({a});
    EXPECT_EQ(rows().back(), kelvara_ide::i18n::tr("menu.file.recent.clear"));
}

// ---- through the window ----------------------------------------------------------------------

class RecentWindowTest : public kelvara_test::WindowWithInputsTest {
  protected:
    // Any box that comes up (a failed open) is dismissed, never waited on.
    kelvara_test::ScopedPrompt dismiss_{
        [](QDialog&) { return static_cast<int>(QDialog::Rejected); }};
};

TEST_F(RecentWindowTest, OpeningAnEntryMovesItFirstAndClearingEmptiesTheSavedList) {
    const auto one = scratch_.path() / "one.md";
    const auto two = scratch_.path() / "two.md";
    kelvara_test::write_bytes(one, "# One\n");
    kelvara_test::write_bytes(two, "# Two\n");
    kelvara_ide::domain::Preferences prefs;
    prefs.recent_files = {one.string(), two.string()};
    mw::MainWindow& w = make_window(prefs);
    QMenu* recent = w.window_actions().recent_menu;
    ASSERT_EQ(recent->actions().size(), 4);

    // The open ends after its compile, which the event loop delivers.
    bool opened = false;
    const auto connection =
        QObject::connect(&w, &mw::MainWindow::open_finished, [&opened] { opened = true; });
    recent->actions().at(1)->trigger();  // two.md, from inside the menu's click
    ASSERT_TRUE(kelvara_test::spin_until([&opened] { return opened; }));
    QObject::disconnect(connection);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dismiss_.fake().asked.empty());
    ASSERT_GE(recent->actions().size(), 2);
    EXPECT_EQ(recent->actions().at(0)->statusTip(), QString::fromStdString(two.string()));
    EXPECT_EQ(recent->actions().at(1)->statusTip(), QString::fromStdString(one.string()));

    recent->actions().back()->trigger();  // Clear recent files
    ASSERT_EQ(recent->actions().size(), 1);
    EXPECT_EQ(recent->actions().at(0)->text(), QString("(empty)"));
    EXPECT_FALSE(recent->actions().at(0)->isEnabled());
    EXPECT_TRUE(kelvara_ide::domain::load_preferences(prefs_path()).recent_files.empty());
}

TEST_F(RecentWindowTest, EachAddedFileGoesFirstAndTheListKeepsTheNewestTen) {
    mw::MainWindow& w = make_window();
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i) {
        const auto path = scratch_.path() / ('f' + std::to_string(i) + ".md");
        kelvara_test::write_bytes(path, "x");
        paths.push_back(path.string());
        w.update_preferences(w.preferences().with_recent_file(path));
    }
    // Adding one already listed moves it to the front instead of repeating it.
    w.update_preferences(w.preferences().with_recent_file(paths[5]));
    std::vector<std::string> shown;
    for (QAction* action : w.window_actions().recent_menu->actions()) {
        if (!action->isSeparator()) shown.push_back(action->statusTip().toStdString());
    }
    ASSERT_EQ(shown.size(), kelvara_ide::domain::MAX_RECENT_FILES + 1);  // and the clear entry
    EXPECT_EQ(shown[0], paths[5]);
    EXPECT_EQ(shown[1], paths[11]);
    // f11 ... f2 were kept (f5 moved up), f1 and f0 dropped.
    EXPECT_EQ(shown[9], paths[2]);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), paths[1]), 0);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), paths[5]), 1);
}

}  // namespace
