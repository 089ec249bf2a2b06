// Language switching with a widget application: the thread check and the
// one event each window gets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <memory>
#include <string>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/i18n/i18n.hpp"

namespace {

using kelvara_ide::i18n::current_locale;
using kelvara_ide::i18n::discover_builtin_translators;
using kelvara_ide::i18n::set_locale;
using kelvara_ide::i18n::tr;
using kelvara_ide::i18n::translator_registry;

// Counts the language changes it hears and what tr answered at the time.
template <class Base>
class Listening : public Base {
  public:
    using Base::Base;
    int changes = 0;
    std::string text_seen;

  protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) {
            ++changes;
            text_seen = tr("menu.file");
        }
        Base::changeEvent(event);
    }
};

class I18nGui : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = translator_registry().snapshot();
        discover_builtin_translators();
        QCoreApplication::sendPostedEvents();
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents();
        translator_registry().restore(saved_);
    }

  private:
    kelvara_ide::i18n::TranslatorRegistry::Snapshot saved_;
};

TEST_F(I18nGui, AWorkerThreadIsRefusedBeforeAnythingChanges) {
    Listening<QWidget> window;
    std::string message;
    std::unique_ptr<QThread> worker(QThread::create([&message] {
        try {
            set_locale("en_US");
        } catch (const kelvara::core::RuntimeError& error) {
            message = error.what();
        }
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    EXPECT_EQ(message,
              "set_locale() must be called from the GUI thread: it enumerates and posts to "
              "QWidgets, which have GUI-thread affinity. Marshal the request to the GUI thread "
              "instead (a queued signal, or QMetaObject.invokeMethod with Qt.QueuedConnection).");
    // Refused before the switch: still Chinese, and no window was told.
    EXPECT_EQ(current_locale(), "zh_CN");
    EXPECT_EQ(tr("menu.file"), "文件(&F)");
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.changes, 0);
}

TEST_F(I18nGui, EachWindowHearsOnceAndOnlyWhenTheLoopRuns) {
    Listening<QWidget> main_window;
    auto* dialog = new Listening<QDialog>(&main_window);  // owned by its parent
    main_window.show();
    dialog->show();
    Listening<QDialog> closed;  // parentless, closed but alive
    closed.show();
    closed.close();

    set_locale("en_US");
    // Posted, not sent: nothing handled yet, but tr already answers in English.
    EXPECT_EQ(main_window.changes, 0);
    EXPECT_EQ(dialog->changes, 0);
    EXPECT_EQ(closed.changes, 0);
    EXPECT_EQ(tr("menu.file"), "&File");

    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(main_window.changes, 1);
    EXPECT_EQ(dialog->changes, 1);  // through its parent only
    EXPECT_EQ(closed.changes, 1);
    EXPECT_EQ(main_window.text_seen, "&File");
    EXPECT_EQ(dialog->text_seen, "&File");
}

TEST_F(I18nGui, ARefusedLocalePostsNothing) {
    Listening<QWidget> window;
    EXPECT_THROW(set_locale("fr_FR"), kelvara::core::ValueError);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.changes, 0);
    EXPECT_EQ(current_locale(), "zh_CN");
}

TEST_F(I18nGui, AWindowDestroyedBeforeItsEventIsSimplySkipped) {
    auto* doomed = new Listening<QWidget>();
    QPointer<QWidget> watch(doomed);
    Listening<QWidget> survivor;
    set_locale("en_US");
    delete doomed;
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(survivor.changes, 1);
}

TEST_F(I18nGui, TwoSwitchesBeforeTheLoopRunsLeaveOneEventPerWindow) {
    Listening<QWidget> window;
    set_locale("en_US");
    set_locale("zh_CN");
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.changes, 1);
    EXPECT_EQ(window.text_seen, "文件(&F)");
}

}  // namespace
