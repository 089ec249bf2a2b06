// The update surface of a build without an update channel: restarts ask
// about unsaved tabs first, the apply entry stays hidden, the automatic
// check is asked for at most once and only when allowed.
#include <gtest/gtest.h>

#include <QAction>
#include <QMessageBox>
#include <chrono>

#include "kelvara_ide/ui/main_window/update_flow.hpp"
#include "kelvara_ide/updates/pending.hpp"
#include "support/fake_window_context.hpp"
#include "support/prompt_fake.hpp"
#include "support/scratch_dir.hpp"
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

TEST(UpdateFlow, AGivenUpUpdateIsReportedOnceWithTheFixedWarning) {
    kelvara_test::ScopedLocale locale("en_US");
    kelvara_test::ScratchDir dir("kelvara_update_marker");
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // a development run's program folder
    kelvara_test::FakeWindowContext ctx;
    mw::UpdateFlow flow(ctx);
    std::vector<std::pair<QString, QString>> shown;
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        shown.emplace_back(dialog.windowTitle(), static_cast<QMessageBox&>(dialog).text());
        return static_cast<int>(QMessageBox::Ok);
    });
    flow.maybe_warn_failed_update();  // no marker: nothing
    EXPECT_TRUE(shown.empty());

    kelvara_ide::updates::write_failed_marker(dir.path(), "could not launch the updater");
    flow.maybe_warn_failed_update();
    flow.maybe_warn_failed_update();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].first.toStdString(), "Check for updates");
    EXPECT_EQ(shown[0].second.toStdString(),
              "The last update couldn't be completed; Kelvara Studio started normally. Please "
              "check for updates again, or reinstall from the website.");
    EXPECT_FALSE(std::filesystem::exists(kelvara_ide::updates::failed_marker_path(dir.path())));
    std::filesystem::current_path(before);
}

}  // namespace
