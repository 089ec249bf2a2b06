// The window's waits: a compile on a given tab, the active compile, how a
// window close ends them, and the off-thread file read an open starts.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/main_window/compile_status.hpp"
#include "kelvara_ide/ui/workers/source_load_worker.hpp"
#include "kelvara_ide/ui/workers/thread_reaper.hpp"
#include "support/gate.hpp"
#include "support/prompt_fake.hpp"
#include "window_fixture.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
namespace input = kelvara_ide::input;
using kelvara_test::WindowTest;
using Probe = mw::MainWindowProbe;

// ---- compile waits ----------------------------------------------------------------------

TEST_F(WindowTest, WaitOnAnIdleTabReturnsAtOnceWithoutALoop) {
    mw::MainWindow& w = make_window();
    ASSERT_FALSE(session_at(0).controller().is_busy());
    const auto loops_before = w.findChildren<QEventLoop*>().size();
    QElapsedTimer clock;
    clock.start();
    session_at(0).wait_for_compile();
    mw::active_braille_session(w).wait_for_running_compile();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(w.findChildren<QEventLoop*>().size(), loops_before);
    EXPECT_FALSE(w.in_blocking_wait());
}

TEST_F(WindowTest, WaitAfterAnEditLastsUntilTheFollowingCompileHasRun) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& first = session_at(0);
    type_into(first, "Hello world.");
    // The debounce is armed and no batch has started yet.
    ASSERT_TRUE(first.controller().is_busy());
    ASSERT_FALSE(first.controller().is_compiling());
    bool waited_inside = false;
    QTimer::singleShot(0, &w, [&] { waited_inside = w.in_blocking_wait(); });
    first.wait_for_compile(15000);
    EXPECT_TRUE(waited_inside);
    EXPECT_FALSE(first.controller().is_busy());
    EXPECT_NE(first.controller().doc(), nullptr);
    EXPECT_FALSE(w.in_blocking_wait());
    EXPECT_EQ(Probe::active_wait_loop(w), nullptr);
}

TEST_F(WindowTest, WaitGivesUpAtItsLimitAndPutsTheWaitFieldsBack) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& first = session_at(0);
    type_into(first, "text that compiles later");
    QElapsedTimer clock;
    clock.start();
    // The debounce (300 ms) outlasts the limit.
    first.wait_for_compile(40);
    EXPECT_GE(clock.elapsed(), 35);
    EXPECT_LT(clock.elapsed(), 1000);
    // Ended by the limit, not by the compile that follows.
    EXPECT_TRUE(first.controller().is_busy());
    EXPECT_FALSE(w.in_blocking_wait());
    EXPECT_EQ(Probe::active_wait_loop(w), nullptr);
}

TEST_F(WindowTest, ActiveCompileWaitReturnsWhenTheBatchEnds) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& first = session_at(0);
    type_into(first, "Some words to compile.");
    first.controller().flush();
    ASSERT_TRUE(first.controller().is_compiling());
    mw::active_braille_session(w).wait_for_running_compile(15000);
    EXPECT_FALSE(first.controller().is_compiling());
    EXPECT_FALSE(w.in_blocking_wait());
}

TEST_F(WindowTest, AnInnerWaitRestoresTheOuterWaitsLoop) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& a = session_at(0);
    mw::DocumentSession& b = *w.new_tab();
    type_into(a, "outer");
    type_into(b, "inner");
    QEventLoop* outer = nullptr;
    QEventLoop* inner = nullptr;
    QEventLoop* after_inner = nullptr;
    bool waiting_after_inner = false;
    QTimer::singleShot(0, &w, [&] {
        outer = Probe::active_wait_loop(w);
        QTimer::singleShot(0, &w, [&] { inner = Probe::active_wait_loop(w); });
        b.wait_for_compile(30);
        after_inner = Probe::active_wait_loop(w);
        waiting_after_inner = w.in_blocking_wait();
    });
    a.wait_for_compile(15000);
    ASSERT_NE(outer, nullptr);
    EXPECT_NE(inner, nullptr);
    EXPECT_NE(inner, outer);
    EXPECT_EQ(after_inner, outer);
    EXPECT_TRUE(waiting_after_inner);
    EXPECT_FALSE(w.in_blocking_wait());
}

TEST_F(WindowTest, WindowCloseDuringAWaitEndsTheWaitAndKeepsTheWindow) {
    mw::MainWindow& w = make_window();
    w.show();
    mw::DocumentSession& first = session_at(0);
    const auto claim_timers = Probe::stale_claim_timers(w);
    type_into(first, "busy");
    bool close_accepted = true;
    QTimer::singleShot(0, &w, [&] { close_accepted = w.close(); });
    QElapsedTimer clock;
    clock.start();
    first.wait_for_compile(10000);
    // Ended by the close (the debounce alone would keep it 300 ms), though
    // the poll may have seen the compile end first on a fast machine.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(close_accepted);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.autosave_timer()->isActive() || w.preferences().autosave_interval_sec <= 0);
    EXPECT_TRUE(Probe::all_running(claim_timers));
    // The wait is over: a second close goes through (after the question
    // about the typed text, which no prompt was shown for before).
    kelvara_test::ScopedPrompt discard(
        [](QDialog&) { return static_cast<int>(QMessageBox::Discard); });
    EXPECT_TRUE(w.close());
    EXPECT_EQ(discard.fake().asked.size(), 1U);
    EXPECT_FALSE(Probe::any_running(claim_timers));
}

// A when_compiled wait on one tab: how it ended, and the tab's state then.
struct WaitOutcome {
    bool answered = false;
    bool open = false;
    bool busy_then = true;
};

std::function<void(bool)> record_into(WaitOutcome& outcome, mw::DocumentSession& session) {
    return [&outcome, &session](bool open) {
        outcome.answered = true;
        outcome.open = open;
        outcome.busy_then = open && session.controller().is_busy();
    };
}

TEST_F(WindowTest, AWaitOnOneTabIsAnsweredByThatTabsCompileOnly) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& a = session_at(0);
    mw::DocumentSession& b = *w.new_tab();
    w.tabs().activate(a);

    // An idle tab answers at once.
    WaitOutcome on_a;
    a.when_compiled(record_into(on_a, a));
    EXPECT_TRUE(on_a.answered);
    EXPECT_TRUE(on_a.open);

    // b has a compile to run (its edit's debounce is armed); a's batch
    // starting and ending says nothing about it.
    type_into(b, "behind");
    WaitOutcome on_b;
    b.when_compiled(record_into(on_b, b));
    EXPECT_FALSE(on_b.answered);
    EXPECT_EQ(b.compile_status().pending_waits(), 1);
    EXPECT_EQ(a.compile_status().pending_waits(), 0);
    Q_EMIT a.controller().compile_started();
    Q_EMIT a.controller().compile_finished();
    EXPECT_FALSE(on_b.answered);

    // b's own compile answers it, once b has nothing left to do.
    ASSERT_TRUE(kelvara_test::spin_until([&] { return on_b.answered; }));
    EXPECT_TRUE(on_b.open);
    EXPECT_FALSE(on_b.busy_then);
    EXPECT_EQ(b.compile_status().pending_waits(), 0);
}

TEST_F(WindowTest, ClosingATabEndsItsPendingWaitsClosedAndLeavesTheOthers) {
    mw::MainWindow& w = make_window();
    mw::DocumentSession& a = session_at(0);
    mw::DocumentSession& b = *w.new_tab();
    // Both behind a third tab: their waits last until each is idle.
    w.new_tab();
    type_into(a, "stays");
    type_into(b, "goes");
    WaitOutcome on_a;
    WaitOutcome on_b;
    a.when_compiled(record_into(on_a, a));
    b.when_compiled(record_into(on_b, b));
    ASSERT_FALSE(on_a.answered);
    ASSERT_FALSE(on_b.answered);

    kelvara_test::ScopedPrompt discard(
        [](QDialog&) { return static_cast<int>(QMessageBox::Discard); });
    Probe::request_close(w, w.tabs().index_of(b));
    ASSERT_EQ(w.tabs().count(), 2);
    // Told at the next event pass, not inside the close; a wait asked of
    // the closed tab (before it is released) ends at once, closed.
    EXPECT_FALSE(on_b.answered);
    WaitOutcome late;
    b.when_compiled(record_into(late, b));
    EXPECT_TRUE(late.answered);
    EXPECT_FALSE(late.open);
    ASSERT_TRUE(kelvara_test::spin_until([&] { return on_b.answered && on_a.answered; }));
    EXPECT_FALSE(on_b.open);
    EXPECT_TRUE(on_a.open);
    EXPECT_FALSE(on_a.busy_then);
}

// ---- off-thread loading -------------------------------------------------------------------

// Claims ".slowtest" and ".failtest": the first waits until released, the
// second throws its own error.
class TestAdapter : public input::InputAdapter {
  public:
    std::string adapter_id() const override { return "window_test"; }
    std::vector<std::string> suffixes() const override { return {".slowtest", ".failtest"}; }
    input::SourceDocument load(const std::filesystem::path& path) const override {
        if (path.extension() == ".failtest") throw std::invalid_argument("cannot read this one");
        release->wait();
        return input::SourceDocument{.text = "loaded " + path.filename().string(),
                                     .parser_name = "markdown"};
    }
    std::shared_ptr<kelvara_test::OneWayGate> release =
        std::make_shared<kelvara_test::OneWayGate>();
};

class WindowLoadTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        saved_inputs_ = input::input_registry().snapshot();
        input::input_registry().register_adapter(adapter_);
    }
    void TearDown() override {
        adapter_->release->open();
        // Let an adopted load thread end before the registry goes back.
        kelvara_ide::ui::workers::thread_reaper().drain(5000);
        input::input_registry().restore(saved_inputs_);
        WindowTest::TearDown();
    }
    std::shared_ptr<TestAdapter> adapter_ = std::make_shared<TestAdapter>();
    input::InputRegistry::Snapshot saved_inputs_;
};

TEST_F(WindowLoadTest, LoadedDocumentComesBackAndTheLoadStateIsCleared) {
    mw::MainWindow& w = make_window();
    adapter_->release->open();
    const auto path = scratch_.path() / "a.slowtest";
    const input::SourceDocument doc = Probe::load(w, path);
    EXPECT_EQ(doc.text, "loaded a.slowtest");
    EXPECT_TRUE(Probe::load_state_clear(w));
    EXPECT_FALSE(w.in_blocking_wait());
}

TEST_F(WindowLoadTest, TheAdaptersOwnErrorReachesTheCaller) {
    mw::MainWindow& w = make_window();
    try {
        Probe::load(w, scratch_.path() / "b.failtest");
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "cannot read this one");
    }
    EXPECT_TRUE(Probe::load_state_clear(w));
    EXPECT_FALSE(w.in_blocking_wait());
}

TEST_F(WindowLoadTest, ASlowLoadTimesOutAndItsThreadGoesToTheReaper) {
    mw::MainWindow& w = make_window();
    Probe::set_load_timeout(w, 1000);
    const auto path = scratch_.path() / "c.slowtest";
    const int pending_before = kelvara_ide::ui::workers::thread_reaper().pending_count();
    try {
        Probe::load(w, path);
        FAIL() << "no time-out";
    } catch (const kelvara_ide::ui::workers::SourceLoadTimeoutError& error) {
        EXPECT_EQ(std::string(error.what()), "loading " + path.string() + " exceeded 1s");
    }
    EXPECT_EQ(kelvara_ide::ui::workers::thread_reaper().pending_count(), pending_before + 1);
    EXPECT_TRUE(Probe::load_state_clear(w));
    // The late answer reaches nobody; a later load works.
    adapter_->release->open();
    kelvara_test::spin_until([&] {
        return kelvara_ide::ui::workers::thread_reaper().pending_count() == pending_before;
    });
    EXPECT_EQ(Probe::load(w, scratch_.path() / "d.slowtest").text, "loaded d.slowtest");
}

// Counts the window's open_finished signals by path.
struct OpenEnds {
    explicit OpenEnds(mw::MainWindow& w) {
        connection = QObject::connect(&w, &mw::MainWindow::open_finished,
                                      [this](const QString& path) { paths.push_back(path); });
    }
    ~OpenEnds() { QObject::disconnect(connection); }
    OpenEnds(const OpenEnds&) = delete;
    OpenEnds& operator=(const OpenEnds&) = delete;
    std::size_t count(const std::filesystem::path& path) const {
        return static_cast<std::size_t>(
            std::count(paths.begin(), paths.end(), QString::fromStdString(path.string())));
    }
    std::vector<QString> paths;
    QMetaObject::Connection connection;
};

TEST_F(WindowLoadTest, OpenReturnsBeforeTheReadAndGoesOnWhenItArrives) {
    mw::MainWindow& w = make_window();
    OpenEnds ends(w);
    const auto first = scratch_.path() / "f.slowtest";
    const auto second = scratch_.path() / "g.slowtest";
    w.open_file(first, {.push_recent = false});
    // The blank tab is being read into, so the second file gets a tab of
    // its own instead of landing in the same one.
    w.open_file(second, {.push_recent = false});
    EXPECT_EQ(Probe::loads_in_flight(w), 2U);
    EXPECT_FALSE(w.in_blocking_wait());
    EXPECT_TRUE(ends.paths.empty());
    EXPECT_EQ(w.opens_in_progress(), 2U);
    ASSERT_EQ(w.tabs().count(), 2);

    adapter_->release->open();
    ASSERT_TRUE(kelvara_test::spin_until([&] { return ends.paths.size() == 2; }));
    EXPECT_EQ(ends.count(first), 1U);
    EXPECT_EQ(ends.count(second), 1U);
    EXPECT_EQ(w.opens_in_progress(), 0U);
    EXPECT_TRUE(Probe::load_state_clear(w));
    ASSERT_EQ(w.tabs().count(), 2);
    EXPECT_EQ(session_at(0).controller().source_text(), "loaded f.slowtest");
    EXPECT_EQ(session_at(1).controller().source_text(), "loaded g.slowtest");
    EXPECT_EQ(session_at(0).controller().current_path(), std::optional(first));
    EXPECT_EQ(session_at(1).controller().current_path(), std::optional(second));
}

TEST_F(WindowLoadTest, TextWrittenInTheBlankTabDuringTheReadStaysAndTheFileGetsATabOfItsOwn) {
    mw::MainWindow& w = make_window();
    OpenEnds ends(w);
    const auto path = scratch_.path() / "k.slowtest";
    w.open_file(path, {.push_recent = false});
    ASSERT_EQ(w.tabs().count(), 1);
    ASSERT_EQ(Probe::loads_in_flight(w), 1U);
    type_into(session_at(0), "written meanwhile");

    adapter_->release->open();
    ASSERT_TRUE(kelvara_test::spin_until([&] { return ends.paths.size() == 1; }));
    ASSERT_EQ(w.tabs().count(), 2);
    EXPECT_EQ(session_at(0).controller().source_text(), "written meanwhile");
    EXPECT_EQ(session_at(0).controller().current_path(), std::nullopt);
    EXPECT_EQ(session_at(1).controller().source_text(), "loaded k.slowtest");
    EXPECT_EQ(session_at(1).controller().current_path(), std::optional(path));
}

TEST_F(WindowLoadTest, ClosingTheTabDuringTheReadEndsTheOpenOnceAndDropsTheResult) {
    mw::MainWindow& w = make_window();
    // Not blank, so the open makes a tab of its own.
    type_into(session_at(0), "kept");
    OpenEnds ends(w);
    const auto path = scratch_.path() / "h.slowtest";
    const int pending_before = kelvara_ide::ui::workers::thread_reaper().pending_count();
    w.open_file(path, {.push_recent = false});
    ASSERT_EQ(w.tabs().count(), 2);
    ASSERT_EQ(Probe::loads_in_flight(w), 1U);

    Probe::request_close(w, 1);
    // Ended by the close itself, not by the read's end.
    EXPECT_EQ(ends.count(path), 1U);
    EXPECT_EQ(w.opens_in_progress(), 0U);
    EXPECT_TRUE(Probe::load_state_clear(w));
    EXPECT_EQ(w.tabs().count(), 1);
    EXPECT_EQ(kelvara_ide::ui::workers::thread_reaper().pending_count(), pending_before + 1);

    // The closed tab is released; the late result then reaches nobody.
    QCoreApplication::processEvents();
    adapter_->release->open();
    ASSERT_TRUE(kelvara_test::spin_until([&] {
        return kelvara_ide::ui::workers::thread_reaper().pending_count() == pending_before;
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(ends.paths.size(), 1U);
    ASSERT_EQ(w.tabs().count(), 1);
    EXPECT_EQ(session_at(0).controller().source_text(), "kept");
    EXPECT_EQ(session_at(0).controller().current_path(), std::nullopt);
}

TEST_F(WindowLoadTest, WindowCloseDuringAReadClosesTheWindowAndEndsTheOpenOnce) {
    mw::MainWindow& w = make_window();
    w.show();
    OpenEnds ends(w);
    const auto path = scratch_.path() / "e.slowtest";
    w.open_file(path, {.push_recent = false});
    ASSERT_EQ(Probe::loads_in_flight(w), 1U);
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(ends.count(path), 1U);
    EXPECT_TRUE(Probe::load_state_clear(w));
    adapter_->release->open();
    kelvara_ide::ui::workers::thread_reaper().drain(5000);
    QCoreApplication::processEvents();
    EXPECT_EQ(ends.paths.size(), 1U);
}

TEST_F(WindowLoadTest, AFailedReadThroughOpenRemovesTheTabMadeForIt) {
    mw::MainWindow& w = make_window();
    type_into(session_at(0), "kept");
    kelvara_test::ScopedPrompt answer([](QDialog&) { return static_cast<int>(QMessageBox::Ok); });
    OpenEnds ends(w);
    const auto path = scratch_.path() / "i.failtest";
    w.open_file(path, {.push_recent = false});
    ASSERT_TRUE(kelvara_test::spin_until([&] { return ends.paths.size() == 1; }));
    EXPECT_EQ(ends.count(path), 1U);
    EXPECT_EQ(w.tabs().count(), 1);
    EXPECT_EQ(session_at(0).controller().source_text(), "kept");
    EXPECT_TRUE(Probe::load_state_clear(w));
}

}  // namespace
