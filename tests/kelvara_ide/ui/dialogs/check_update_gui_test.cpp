// The update dialog: its first state chosen from the check's answer, one bar
// over the whole download, the restart question and the finished state,
// every close through reject, the signals the flow listens to, a keyboard
// path to every text, spoken transitions and the rebuild on a language switch.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/ui/dialogs/check_update.hpp"
#include "support/accessibility_capture.hpp"
#include "support/prompt_fake.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

using kelvara_ide::ui::dialogs::CheckUpdateDialog;
using kelvara_ide::updates::UpdateManifest;
using State = CheckUpdateDialog::State;

std::unique_ptr<CheckUpdateDialog> make(const UpdateManifest& manifest) {
    return std::unique_ptr<CheckUpdateDialog>(
        CheckUpdateDialog::for_manifest(nullptr, manifest, "0.1.35"));
}

UpdateManifest offering(std::string version) {
    return {.available = true, .latest_version = std::move(version), .signature_verified = true};
}

class CheckUpdateDialogTest : public ::testing::Test {
  protected:
    kelvara_test::ScopedLocale locale{"en_US"};
};

TEST_F(CheckUpdateDialogTest, FirstStateFollowsTheAnswer) {
    struct Case {
        const char* what;
        UpdateManifest manifest;
        State state;
        const char* title;
        const char* body;
    };
    const std::vector<Case> cases = {
        {"failed wins over available",
         {.available = true, .latest_version = "0.2.0", .check_failed = true},
         State::check_failed,
         "Update check failed",
         "Couldn't complete the update check — the network may be down or the server temporarily "
         "unavailable. Please try again later."},
        {"available", offering("0.2.0"), State::available, "Update available",
         "Current version: 0.1.35"},
        {"available without a version",
         {.available = true, .latest_version = ""},
         State::up_to_date,
         "You're up to date",
         "Version 0.1.35 is the latest."},
        {"available, version absent",
         {.available = true},
         State::up_to_date,
         "You're up to date",
         "Version 0.1.35 is the latest."},
        {"default answer",
         {},
         State::up_to_date,
         "You're up to date",
         "Version 0.1.35 is the latest."},
        {"a build that cannot check",
         {.check_unavailable = true},
         State::check_unavailable,
         "Updates are not checked",
         "This build does not check for updates."},
        {"no check wins over a failed one",
         {.check_failed = true, .check_unavailable = true},
         State::check_unavailable,
         "Updates are not checked",
         "This build does not check for updates."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dialog = make(c.manifest);
        EXPECT_EQ(dialog->state(), c.state);
        EXPECT_TRUE(dialog->state_initial());
        EXPECT_FALSE(dialog->downloading());
        EXPECT_EQ(dialog->windowTitle().toStdString(), c.title);
        ASSERT_NE(dialog->body_label(), nullptr);
        EXPECT_EQ(dialog->body_label()->text().toStdString(), c.body);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(*dialog).empty());
    }
    auto available = make(offering("0.2.0"));
    ASSERT_NE(available->latest_version_label(), nullptr);
    EXPECT_EQ(available->latest_version_label()->text(), QString("Latest version: 0.2.0"));
    EXPECT_EQ(available->update_now_button()->text(), QString("&Update now"));
    EXPECT_TRUE(available->update_now_button()->isDefault());
    EXPECT_EQ(available->later_button()->text(), QString("&Later"));
}

TEST_F(CheckUpdateDialogTest, EveryTextIsAStopInTheTabChain) {
    auto dialog = make(offering("0.2.0"));
    for (QLabel* label : {dialog->body_label(), dialog->latest_version_label()}) {
        EXPECT_EQ(label->focusPolicy(), Qt::StrongFocus);
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    }
    dialog->show_restart_required({.data_count = 1, .binary_count = 1});
    EXPECT_EQ(dialog->body_label()->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(dialog->body_label()->wordWrap());
    EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(*dialog).empty());
}

TEST_F(CheckUpdateDialogTest, UpdateNowAsksAndStaysOpenLaterClosesSilently) {
    auto dialog = make(offering("0.2.0"));
    dialog->show();
    QSignalSpy asked(dialog.get(), &CheckUpdateDialog::update_requested);
    QSignalSpy cancelled(dialog.get(), &CheckUpdateDialog::cancel_requested);
    dialog->update_now_button()->click();
    dialog->update_now_button()->click();
    EXPECT_EQ(asked.count(), 2);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->state(), State::available);
    dialog->later_button()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(asked.count(), 2);
    EXPECT_EQ(cancelled.count(), 0);
}

TEST_F(CheckUpdateDialogTest, OneBarOverThePlanAndAFileLine) {
    auto dialog = make(offering("0.2.0"));
    // Outside the downloading state a report changes nothing.
    dialog->update_progress(
        {.file_index = 0, .total_files = 1, .overall_done = 5, .overall_total = 10});
    EXPECT_EQ(dialog->progress_bar(), nullptr);

    dialog->show_downloading();
    EXPECT_EQ(dialog->state(), State::downloading);
    EXPECT_TRUE(dialog->downloading());
    EXPECT_FALSE(dialog->state_initial());
    EXPECT_EQ(dialog->windowTitle(), QString("Downloading update"));
    QProgressBar* bar = dialog->progress_bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(bar->accessibleName(), QString("Download progress"));
    EXPECT_EQ(dialog->current_file_label()->text(), QString("Downloading  (0/0)"));
    EXPECT_EQ(dialog->cancel_button()->text(), QString("&Cancel"));
    EXPECT_FALSE(dialog->cancel_button()->isDefault());
    EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(*dialog).empty());

    dialog->update_progress({.file_index = 0,
                             .total_files = 3,
                             .file_name = "kelvara/profiles/zh.json",
                             .overall_done = 0,
                             .overall_total = 0});
    EXPECT_EQ(bar->maximum(), 0);
    const QString first("Downloading kelvara/profiles/zh.json (1/3)");
    EXPECT_EQ(dialog->current_file_label()->text(), first);
    EXPECT_EQ(dialog->current_file_label()->accessibleDescription(), first);

    dialog->update_progress({.file_index = 1,
                             .total_files = 3,
                             .file_name = "lib/libkelvara.so",
                             .overall_done = 1200,
                             .overall_total = 5000});
    EXPECT_EQ(bar->maximum(), 5000);
    EXPECT_EQ(bar->value(), 1200);
    EXPECT_EQ(dialog->current_file_label()->text(), QString("Downloading lib/libkelvara.so (2/3)"));
    dialog->update_progress({.file_index = 2,
                             .total_files = 3,
                             .file_name = "c",
                             .overall_done = 4999,
                             .overall_total = 5000});
    EXPECT_EQ(bar->maximum(), 5000);
    EXPECT_EQ(bar->value(), 4999);

    dialog->show_data_applied(2);
    dialog->update_progress(
        {.file_index = 0, .total_files = 1, .overall_done = 1, .overall_total = 1});
    EXPECT_EQ(dialog->progress_bar(), nullptr);
    EXPECT_EQ(dialog->state(), State::data_applied);
}

TEST_F(CheckUpdateDialogTest, ATotalBeyondTheBarsRangeIsScaled) {
    auto dialog = make(offering("0.2.0"));
    dialog->show_downloading();
    const std::int64_t total = std::int64_t{1} << 33;
    dialog->update_progress({.file_index = 0,
                             .total_files = 1,
                             .file_name = "big",
                             .overall_done = total / 2,
                             .overall_total = total});
    QProgressBar* bar = dialog->progress_bar();
    EXPECT_GT(dialog->bar_divisor(), 1);
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_NEAR(static_cast<double>(bar->value()) / bar->maximum(), 0.5, 1e-6);
    dialog->update_progress({.file_index = 0,
                             .total_files = 1,
                             .file_name = "big",
                             .overall_done = total,
                             .overall_total = total});
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(CheckUpdateDialogTest, EscapeWhileDownloadingCancelsOnceAndCloses) {
    auto dialog = make(offering("0.2.0"));
    dialog->show();
    dialog->show_downloading();
    QSignalSpy cancelled(dialog.get(), &CheckUpdateDialog::cancel_requested);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    // The bar stays for late reports; a later reject asks again.
    ASSERT_NE(dialog->progress_bar(), nullptr);
    dialog->reject();
    EXPECT_EQ(cancelled.count(), 2);
}

TEST_F(CheckUpdateDialogTest, CancelButtonGoesThroughReject) {
    auto dialog = make(offering("0.2.0"));
    dialog->show();
    dialog->show_downloading();
    QSignalSpy cancelled(dialog.get(), &CheckUpdateDialog::cancel_requested);
    dialog->cancel_button()->click();
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(CheckUpdateDialogTest, TheRestartQuestion) {
    auto dialog = make(offering("0.2.0"));
    dialog->show();
    dialog->show_downloading();
    dialog->show_restart_required({.data_count = 7, .binary_count = 2});
    QCoreApplication::processEvents();  // the new buttons are shown from the event loop
    EXPECT_EQ(dialog->state(), State::restart_required);
    EXPECT_FALSE(dialog->downloading());
    EXPECT_EQ(dialog->windowTitle(), QString("Update downloaded"));
    const std::string body = dialog->body_label()->text().toStdString();
    EXPECT_EQ(body,
              "The update has been downloaded. 2 program file(s) need a restart of Kelvara Studio "
              "to take effect. Restart now?");
    EXPECT_EQ(body.find('7'), std::string::npos);
    EXPECT_TRUE(dialog->restart_now_button()->isDefault());
    EXPECT_EQ(dialog->restart_later_button()->text(), QString("Restart &later"));

    QSignalSpy now(dialog.get(), &CheckUpdateDialog::restart_now_requested);
    QSignalSpy later(dialog.get(), &CheckUpdateDialog::restart_later_requested);
    QSignalSpy cancelled(dialog.get(), &CheckUpdateDialog::cancel_requested);
    dialog->restart_now_button()->click();
    EXPECT_EQ(now.count(), 1);
    EXPECT_TRUE(dialog->isVisible());
    // Enter on the default button is the same choice.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_EQ(now.count(), 2);
    EXPECT_TRUE(dialog->isVisible());
    dialog->restart_later_button()->click();
    EXPECT_EQ(later.count(), 1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(cancelled.count(), 0);
}

TEST_F(CheckUpdateDialogTest, EscapeAtTheRestartQuestionChoosesNeither) {
    auto dialog = make(offering("0.2.0"));
    dialog->show();
    dialog->show_restart_required({.data_count = 0, .binary_count = 1});
    QSignalSpy now(dialog.get(), &CheckUpdateDialog::restart_now_requested);
    QSignalSpy later(dialog.get(), &CheckUpdateDialog::restart_later_requested);
    QSignalSpy cancelled(dialog.get(), &CheckUpdateDialog::cancel_requested);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(now.count() + later.count() + cancelled.count(), 0);
}

TEST_F(CheckUpdateDialogTest, DataAppliedCountsEvenZero) {
    auto dialog = make(offering("0.2.0"));
    dialog->show_downloading();
    dialog->show_data_applied(0);
    EXPECT_EQ(dialog->windowTitle(), QString("Update complete"));
    EXPECT_EQ(dialog->body_label()->text(),
              QString("Updated 0 file(s); changes take effect next time you open them."));
    ASSERT_NE(dialog->done_close_button(), nullptr);
    EXPECT_TRUE(dialog->done_close_button()->isDefault());
    EXPECT_EQ(dialog->done_close_button()->text(), QString("&Close"));
    dialog->show();
    dialog->done_close_button()->click();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(CheckUpdateDialogTest, EachTransitionIsSpokenOnce) {
    kelvara_test::AccessibilityCapture capture;
    auto dialog = make(offering("0.2.0"));
    dialog->show();
    dialog->show_downloading();
    dialog->update_progress({.file_index = 0,
                             .total_files = 2,
                             .file_name = "a",
                             .overall_done = 1,
                             .overall_total = 10});
    dialog->update_progress({.file_index = 1,
                             .total_files = 2,
                             .file_name = "b",
                             .overall_done = 6,
                             .overall_total = 10});
    dialog->show_restart_required({.data_count = 1, .binary_count = 1});
    std::vector<std::string> spoken;
    for (const auto& event : capture.announcements()) {
        spoken.push_back(event.text.toStdString());
        EXPECT_FALSE(event.assertive);
    }
    EXPECT_EQ(spoken, (std::vector<std::string>{
                          "Downloading update",
                          "Update downloaded. The update has been downloaded. 1 program file(s) "
                          "need a restart of Kelvara Studio to take effect. Restart now?"}));
}

TEST_F(CheckUpdateDialogTest, ALanguageSwitchRebuildsOnlyTheFirstState) {
    auto first = make({.check_failed = true});
    auto later = make(offering("0.2.0"));
    later->show_downloading();
    {
        kelvara_test::ScopedLocale zh("zh_CN");
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(first.get(), &change);
        QCoreApplication::sendEvent(later.get(), &change);
        EXPECT_EQ(first->windowTitle(), QString::fromUtf8("检查更新失败"));
        EXPECT_EQ(first->close_button()->text(), QString::fromUtf8("关闭(&C)"));
        EXPECT_EQ(first->state(), State::check_failed);
        EXPECT_EQ(later->windowTitle(), QString("Downloading update"));
        EXPECT_EQ(later->cancel_button()->text(), QString("&Cancel"));
    }
    kelvara_test::flush_deferred_deletes();
    EXPECT_EQ(first->findChildren<QLabel*>().size(), 1);
}

}  // namespace
