// The update surface of a build without an update channel: restarts ask
// about unsaved tabs first, the apply entry stays hidden, the automatic
// check is asked for at most once and only when allowed.
#include <gtest/gtest.h>

#include <QAction>
#include <QMessageBox>
#include <chrono>

#include "kelvara_ide/ui/main_window/update_flow.hpp"
#include "support/fake_window_context.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;

TEST(UpdateFlow, RestartAsksAboutUnsavedTabsBeforeSayingItCannotRelaunch) {
    kelvara_test::ScopedLocale locale("en_US");
    kelvara_test::FakeWindowContext ctx;
    mw::UpdateFlow flow(ctx);
    QString title;
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        title = dialog.windowTitle();
        return static_cast<int>(QMessageBox::Ok);
    });
    ctx.answer_confirm_close = false;
    flow.restart();
    EXPECT_EQ(ctx.confirm_close_calls, 1);
    EXPECT_TRUE(prompt.fake().asked.empty());
    ctx.answer_confirm_close = true;
    flow.restart();
    EXPECT_EQ(ctx.confirm_close_calls, 2);
    ASSERT_EQ(prompt.fake().asked.size(), 1U);
    EXPECT_EQ(title, QString("Restart Kelvara Studio"));
}

TEST(UpdateFlow, ApplyEntryStaysHiddenAndAutomaticCheckStartsOnceWhenAllowed) {
    kelvara_test::FakeWindowContext ctx;
    mw::UpdateFlow flow(ctx);
    ctx.restart_apply_action()->setVisible(true);
    flow.refresh_restart_apply_visibility();
    EXPECT_FALSE(ctx.restart_apply_action()->isVisible());

    kelvara_ide::domain::Preferences prefs;
    prefs.auto_check_updates = false;
    ctx.update_preferences(prefs);
    flow.maybe_start_auto_update_check();
    EXPECT_FALSE(flow.auto_check_started());
    prefs.auto_check_updates = true;
    ctx.update_preferences(prefs);
    flow.maybe_start_auto_update_check();
    EXPECT_TRUE(flow.auto_check_started());
}

TEST(UpdateFlow, NothingIsShownOnceShuttingDown) {
    kelvara_test::FakeWindowContext ctx;
    mw::UpdateFlow flow(ctx);
    kelvara_test::ScopedPrompt prompt([](QDialog&) { return static_cast<int>(QMessageBox::Ok); });
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    flow.check_updates();
    EXPECT_EQ(prompt.fake().asked.size(), 1U);
    ASSERT_EQ(ctx.saved_preferences.size(), 1U);
    EXPECT_GE(ctx.saved_preferences[0].last_check_at, before);
    flow.shutdown();
    EXPECT_TRUE(flow.shutting_down());
    flow.check_updates();
    EXPECT_EQ(prompt.fake().asked.size(), 1U);
    EXPECT_EQ(ctx.saved_preferences.size(), 1U);
}

}  // namespace
