#include <gtest/gtest.h>

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <stdexcept>

#include "kelvara_ide/ui/dialogs/modal.hpp"
#include "kelvara_ide/ui/dialogs/save_file_dialog.hpp"
#include "support/prompt_fake.hpp"

namespace {

using kelvara_ide::ui::dialogs::run_modal;
using kelvara_test::flush_deferred_deletes;
using kelvara_test::ScopedPrompt;

TEST(RunModal, ReturnsTheCodeAndTheDialogAnswersUntilTheEventLoop) {
    for (const int code : {int(QDialog::Accepted), int(QDialog::Rejected), 7}) {
        QWidget window;
        ScopedPrompt prompt([code](QDialog& dialog) {
            dialog.setResult(code);
            return code;
        });
        auto* dialog = new QDialog(&window);
        QPointer<QDialog> watch(dialog);
        EXPECT_EQ(run_modal(dialog), code);
        // Still there to read until control returns to the event loop.
        ASSERT_FALSE(watch.isNull());
        EXPECT_EQ(watch->result(), code);
        flush_deferred_deletes();
        EXPECT_TRUE(watch.isNull()) << code;
        EXPECT_TRUE(window.findChildren<QDialog*>().isEmpty());
    }
}

TEST(RunModal, AnExceptionReachesTheCallerAndTheDialogIsStillDisposed) {
    QWidget window;
    ScopedPrompt prompt([](QDialog&) -> int { throw std::runtime_error("handler failed"); });
    auto* dialog = new QDialog(&window);
    QPointer<QDialog> watch(dialog);
    EXPECT_THROW(run_modal(dialog), std::runtime_error);
    ASSERT_FALSE(watch.isNull());
    flush_deferred_deletes();
    EXPECT_TRUE(watch.isNull());
}

TEST(RunModal, ADialogDestroyedDuringItsRunIsLeftAlone) {
    auto* window = new QWidget();
    ScopedPrompt prompt([window](QDialog&) {
        delete window;  // the window closes and takes its dialog with it
        return int(QDialog::Rejected);
    });
    auto* dialog = new QDialog(window);
    QPointer<QDialog> watch(dialog);
    EXPECT_EQ(run_modal(dialog), QDialog::Rejected);
    EXPECT_TRUE(watch.isNull());
    flush_deferred_deletes();
}

TEST(RunModal, TheStudioServiceRunsTheDialogsOwnEventLoop) {
    namespace dialogs = kelvara_ide::ui::dialogs;
    const auto previous = dialogs::set_prompt_service(nullptr);
    // The studio's own service, in place of this runner's headless one.
    dialogs::set_fallback_prompt_service(nullptr);
    EXPECT_TRUE(dialogs::prompt_service().has_user());
    QWidget window;
    auto* dialog = new QDialog(&window);
    QPointer<QDialog> watch(dialog);
    QTimer::singleShot(0, dialog, [dialog] { dialog->done(5); });
    EXPECT_EQ(run_modal(dialog), 5);
    flush_deferred_deletes();
    EXPECT_TRUE(watch.isNull());
    dialogs::set_fallback_prompt_service(std::make_shared<dialogs::HeadlessPromptService>());
    dialogs::set_prompt_service(previous);
}

// With nobody behind the service, a dialog is rejected at once and the
// flows are told there is no user to ask.
TEST(RunModal, AHeadlessServiceRejectsAtOnceAndHasNoUser) {
    namespace dialogs = kelvara_ide::ui::dialogs;
    const auto previous = dialogs::set_prompt_service(nullptr);
    dialogs::set_fallback_prompt_service(std::make_shared<dialogs::HeadlessPromptService>());
    EXPECT_FALSE(dialogs::prompt_service().has_user());
    EXPECT_TRUE(dialogs::no_user_to_answer());
    QWidget window;
    auto* dialog = new QDialog(&window);
    QTimer::singleShot(0, dialog, [dialog] { dialog->done(5); });
    EXPECT_EQ(run_modal(dialog), QDialog::Rejected);
    flush_deferred_deletes();
    dialogs::set_prompt_service(previous);
}

}  // namespace
