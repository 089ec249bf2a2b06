#pragma once
// A main window built over scratch settings, identity and dictionary files,
// with the built-in panes registered and the interface in English, and a
// probe into the window's private state for the tests of one program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QMetaMethod>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/focus_flow.hpp"
#include "kelvara_ide/ui/main_window/save_flow.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/update_flow.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "open_wait.hpp"
#include "support/scratch_dir.hpp"
#include "support/studio_scopes.hpp"

namespace kelvara_ide::ui::main_window {

// The receivers of one of an object's signals, which QObject keeps to the
// object itself.
struct SignalPeek : QObject {
    static int receivers_of(const QObject& object, const QMetaMethod& signal) {
        const QByteArray name = QByteArray::number(QSIGNAL_CODE) + signal.methodSignature();
        return (object.*(&SignalPeek::receivers))(name.constData());
    }
};

struct MainWindowProbe {
    using Controller = controllers::ProjectController;

    static bool in_blocking_wait(const MainWindow& w) { return w.blocking_waits_.active(); }
    static QEventLoop* active_wait_loop(const MainWindow& w) {
        return w.blocking_waits_.innermost();
    }
    static bool& merging(MainWindow& w) { return w.merging_; }
    // The stale-claim timers of the open braille tabs, each held by its
    // document's controller (null once that is gone).
    static std::vector<QPointer<QTimer>> stale_claim_timers(const MainWindow& w) {
        std::vector<QPointer<QTimer>> timers;
        for (DocumentSession* session : w.tabs().braille_sessions()) {
            timers.emplace_back(session->controller().stale_claim_timer());
        }
        return timers;
    }
    static bool all_running(const std::vector<QPointer<QTimer>>& timers) {
        if (timers.empty()) return false;
        for (const QPointer<QTimer>& timer : timers) {
            if (timer.isNull() || !timer->isActive()) return false;
        }
        return true;
    }
    static bool any_running(const std::vector<QPointer<QTimer>>& timers) {
        for (const QPointer<QTimer>& timer : timers) {
            if (!timer.isNull() && timer->isActive()) return true;
        }
        return false;
    }
    static F6EventFilter* f6_filter(const MainWindow& w) { return w.f6_filter_.get(); }
    static bool load_state_clear(const MainWindow& w) { return w.source_loads_.empty(); }
    static std::size_t loads_in_flight(const MainWindow& w) { return w.source_loads_.size(); }
    static void set_load_timeout(MainWindow& w, int ms) { w.load_timeout_ms_ = ms; }
    // Runs the pending events, one pass at a time, until no read is in
    // flight: an open has then handed its document to the tab and started
    // the compile, which is mostly still running.
    static bool wait_for_reads(MainWindow& w, int timeout_ms = 15000) {
        return QTest::qWaitFor([&w] { return w.source_loads_.empty(); }, timeout_ms);
    }
    // Starts a read for no tab and runs the event loop until it ends; the
    // document, or the error it ended with (a dropped read throws
    // std::runtime_error).
    static input::SourceDocument load(MainWindow& w, const std::filesystem::path& path) {
        bool ended = false;
        std::optional<SourceLoadResult> outcome;
        w.start_source_load(path, nullptr, [&](std::optional<SourceLoadResult> result) {
            outcome = std::move(result);
            ended = true;
        });
        // Bounded only so that a read that never ends fails the test.
        if (!QTest::qWaitFor([&ended] { return ended; }, 600000))
            throw std::runtime_error("the read did not end");
        if (!outcome) throw std::runtime_error("the read was dropped");
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->document);
    }
    static void wait_for_active_compile(MainWindow& w, int ms) {
        active_braille_session(w).wait_for_running_compile(ms);
    }
    // Runs the event loop until the active tab has no pass armed, planned,
    // running or being assembled; whether it got there within the bound.
    static bool wait_until_idle(MainWindow& w, int timeout_ms = 15000) {
        return QTest::qWaitFor([&w] { return !w.controller().is_busy(); }, timeout_ms);
    }
    static void request_close(MainWindow& w, int index) { w.on_tab_close_requested(index); }
    static UpdateFlow& update_flow(MainWindow& w) { return *w.update_flow_; }
    // The autosave timer's tick and the settling of its writes.
    static void autosave_tick(MainWindow& w) {
        w.maybe_autosave();
        w.save_flow_->finish_writes();
    }
    // The tick alone: its writes left under way.
    static void autosave_tick_queued(MainWindow& w) { w.maybe_autosave(); }
    static SaveFlow& save_flow(MainWindow& w) { return *w.save_flow_; }
    static bool confirm_discard(MainWindow& w) { return w.confirm_discard_if_dirty(); }
    // One tick of every braille tab's stale-claim timer, as its hour ends.
    static void stale_claim_tick(MainWindow& w) {
        for (const QPointer<QTimer>& timer : stale_claim_timers(w)) {
            ASSERT_FALSE(timer.isNull());
            ASSERT_TRUE(QMetaObject::invokeMethod(timer.data(), "timeout", Qt::DirectConnection));
        }
    }
    static const domain::Identity& identity(const MainWindow& w) { return w.identity_; }

    // Each takes one connection away and says whether there was one, so two
    // calls tell "connected once" from "connected twice" or "not at all".
    static bool drop_compile_started(MainWindow& w, Controller& c) {
        return QObject::disconnect(&c, &Controller::compile_started, &w,
                                   &MainWindow::on_compile_started);
    }
    static bool drop_compile_finished(MainWindow& w, Controller& c) {
        return QObject::disconnect(&c, &Controller::compile_finished, &w,
                                   &MainWindow::on_compile_finished);
    }
    static bool drop_dirty_changed(MainWindow& w, Controller& c) {
        return QObject::disconnect(&c, &DocumentSignals::dirty_changed, &w,
                                   &MainWindow::on_dirty_changed);
    }
    static bool drop_path_changed(MainWindow& w, Controller& c) {
        return QObject::disconnect(&c, &DocumentSignals::path_changed, &w,
                                   &MainWindow::on_path_changed);
    }
    // How many connections the source pane's edits leave by: its tab wires
    // them once, to its own controller, and nothing else listens.
    static int source_edit_links(const panes::builtin::SourcePane& pane) {
        return SignalPeek::receivers_of(
            pane, QMetaMethod::fromSignal(&panes::builtin::SourcePane::text_edited));
    }
    static bool drop_title_dirty(MainWindow& w, DocumentSession& s) {
        return QObject::disconnect(s.document_signals(), &DocumentSignals::dirty_changed, &w,
                                   &MainWindow::on_tab_title_signal);
    }
};

}  // namespace kelvara_ide::ui::main_window

namespace kelvara_test {

namespace mw = kelvara_ide::ui::main_window;

// Runs the event loop until `done` holds or `timeout_ms` has passed.
inline bool spin_until(const std::function<bool()>& done, int timeout_ms = 15000) {
    return QTest::qWaitFor(done, timeout_ms);
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_panes_ = kelvara_ide::ui::panes::pane_registry().snapshot();
        kelvara_ide::ui::panes::pane_registry().clear();
        kelvara_ide::ui::panes::discover_builtin_panes({.log = [](const std::string&) {}});
    }
    void TearDown() override {
        window_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        kelvara_ide::ui::panes::pane_registry().restore(saved_panes_);
    }

    std::filesystem::path prefs_path() const { return scratch_.path() / "prefs.json"; }

    // A window over the scratch files; `prefs` is written first when given.
    mw::MainWindow& make_window(const std::optional<kelvara_ide::domain::Preferences>& prefs = {}) {
        if (prefs) kelvara_ide::domain::save_preferences(*prefs, prefs_path());
        window_ = std::make_unique<mw::MainWindow>(
            nullptr, mw::MainWindowOptions{.preferences_path = prefs_path(),
                                           .identity_path = scratch_.path() / "identity.json",
                                           .user_dict_path = scratch_.path() / "dict.json"});
        return *window_;
    }

    mw::MainWindow& window() { return *window_; }
    mw::DocumentSession& session_at(int index) { return *window_->tabs().session_at(index); }
    // Makes the tab's document dirty with a typed edit.
    static void type_into(mw::DocumentSession& session, const std::string& text) {
        session.controller().set_source_text(text, 0);
    }

    ScopedLocale locale_{"en_US"};
    ScratchDir scratch_{"kelvara_window"};
    kelvara_ide::ui::panes::PaneEntryMap saved_panes_;
    std::unique_ptr<mw::MainWindow> window_;
};

// A window test with the studio's own input adapters registered, so a file
// opens through the reader it would meet in use.
class WindowWithInputsTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        saved_inputs_ = kelvara_ide::input::input_registry().snapshot();
        kelvara_ide::input::input_registry().clear();
        kelvara_ide::input::discover_builtin_input_adapters({.log = [](const std::string&) {}});
    }
    void TearDown() override {
        WindowTest::TearDown();
        kelvara_ide::input::input_registry().restore(saved_inputs_);
    }

    kelvara_ide::input::InputRegistry::Snapshot saved_inputs_;
};

}  // namespace kelvara_test
