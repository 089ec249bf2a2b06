// The save flow's window chores that need no tab: the window title and dirty
// mark, and the autosave timer's interval.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>
#include <filesystem>

#include "kelvara_ide/ui/main_window/save_flow.hpp"
#include "support/fake_window_context.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;

TEST(SaveFlow, AutosaveTimerFollowsThePreferredInterval) {
    kelvara_test::FakeWindowContext ctx;
    mw::SaveFlow flow(ctx);
    struct Case {
        std::int64_t seconds;
        bool running;
        int interval;
    };
    for (const Case& c :
         {Case{60, true, 60'000}, Case{0, false, 0}, Case{-5, false, 0}, Case{1, true, 1'000}}) {
        kelvara_ide::domain::Preferences prefs;
        prefs.autosave_interval_sec = c.seconds;
        ctx.update_preferences(prefs);
        flow.apply_autosave_pref();
        EXPECT_EQ(ctx.autosave_timer()->isActive(), c.running) << c.seconds;
        if (c.running) {
            EXPECT_EQ(ctx.autosave_timer()->interval(), c.interval);
            EXPECT_FALSE(ctx.autosave_timer()->isSingleShot());
        }
    }
}

TEST(SaveFlow, DirtyChangeSetsTheMarkAndTheTitle) {
    kelvara_test::ScopedLocale locale("en_US");
    kelvara_test::FakeWindowContext ctx;
    mw::SaveFlow flow(ctx);
    flow.on_dirty_changed(true);
    EXPECT_EQ(ctx.dirty_indicator()->text(), QString::fromUtf8("●"));
    EXPECT_EQ(ctx.window().windowTitle(), QString("Kelvara Studio"));
    flow.on_dirty_changed(false);
    EXPECT_TRUE(ctx.dirty_indicator()->text().isEmpty());
}

TEST(SaveFlow, WindowTitleNamesTheFileAndItsMark) {
    kelvara_test::ScopedLocale locale("en_US");
    const std::filesystem::path path = "/docs/notes.md";
    EXPECT_EQ(mw::window_title_for(std::nullopt, true), QString("Kelvara Studio"));
    EXPECT_EQ(mw::window_title_for(path, false), QString::fromUtf8("Kelvara Studio — notes.md"));
    EXPECT_EQ(mw::window_title_for(path, true), QString::fromUtf8("Kelvara Studio — notes.md *"));
}

}  // namespace
