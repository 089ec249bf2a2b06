// The window's update flow over worker doubles: checks by hand and at the
// first show, the dialog each answer opens, one overall progress from the
// per-file reports, every download outcome, the restart question's two
// answers, the Tools restarts, the failed-update notice, and a shutdown that
// never terminates a thread.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/ui/crash_hook.hpp"
#include "kelvara_ide/ui/dialogs/check_update.hpp"
#include "kelvara_ide/ui/main_window/update_flow.hpp"
#include "kelvara_ide/ui/workers/thread_reaper.hpp"
#include "kelvara_ide/updates/pending.hpp"
#include "kelvara_ide/updates/providers.hpp"
#include "kelvara_ide/updates/restart.hpp"
#include "support/fake_window_context.hpp"
#include "support/gate.hpp"
#include "support/prompt_fake.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace fs = std::filesystem;
namespace mw = kelvara_ide::ui::main_window;
namespace workers = kelvara_ide::ui::workers;
namespace up = kelvara_ide::updates;
using kelvara_ide::ui::dialogs::CheckUpdateDialog;
using State = CheckUpdateDialog::State;

up::UpdateFile released(const std::string& path, std::int64_t size, up::UpdateCategory category) {
    return {.path = path,
            .sha256 = std::string(64, 'a'),
            .size = size,
            .url = "https://example.invalid/" + path,
            .category = category,
            .restart_required = false};
}

up::UpdateManifest offering(bool verified = true) {
    return {.available = true,
            .latest_version = "0.2.0",
            .files = {released("kelvara/profiles/zh.json", 100, up::UpdateCategory::data)},
            .signature_verified = verified};
}

std::shared_ptr<const up::UpdateManifest> share(up::UpdateManifest m) {
    return std::make_shared<const up::UpdateManifest>(std::move(m));
}

// Records each start and lets the test report in the worker's place.
struct FakeWorkers {
    int checks = 0;
    mw::UpdateCheckFinished check_done;
    std::shared_ptr<const up::CancelEvent> check_cancel;
    int downloads = 0;
    mw::UpdateDownloadCallbacks download;
    std::shared_ptr<up::CancelEvent> cancel;
    std::unique_ptr<QObject> token = std::make_unique<QObject>();

    mw::UpdateWorkers make() {
        mw::UpdateWorkers w;
        w.start_update_check = [this](QWidget*, QObject*, std::shared_ptr<const up::CancelEvent> c,
                                      mw::UpdateCheckFinished done) {
            check_cancel = std::move(c);
            ++checks;
            check_done = std::move(done);
            return mw::UpdateWorkerHandles{nullptr, token.get()};
        };
        w.start_download = [this](const mw::UpdateDownloadStart& start, QObject*,
                                  mw::UpdateDownloadCallbacks callbacks) {
            ++downloads;
            cancel = start.cancel_event;
            download = std::move(callbacks);
            return mw::UpdateWorkerHandles{nullptr, token.get()};
        };
        w.make_applier = [](const fs::path& dir) {
            return std::make_shared<up::UpdateApplier>(
                up::UpdateApplierOptions{.portable_dir = dir});
        };
        return w;
    }
    void finish(workers::DownloadOutcome outcome) {
        download.on_finished(std::make_shared<const workers::DownloadOutcome>(std::move(outcome)));
    }
};

// What a modal box said.
struct Shown {
    std::string title;
    std::string text;
};

class UpdateFlowTest : public ::testing::Test {
  protected:
    UpdateFlowTest() {
        flow.set_program_folder([this] { return dir.path(); });
        flow.set_quit_handler([this] { ++quits; });
        flow.set_process_id(4242);
        previous_launcher = up::set_process_launcher([this](const up::ProcessStart& start) {
            starts.push_back(start);
            return std::string();
        });
    }
    ~UpdateFlowTest() override {
        up::set_process_launcher(previous_launcher);
        kelvara_ide::core::set_packaged_flag(std::nullopt);
        kelvara_test::flush_deferred_deletes();
    }
    static void record_box(QDialog& dialog, std::vector<Shown>& into) {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            into.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
        }
    }

    kelvara_test::ScopedLocale locale{"en_US"};
    kelvara_test::ScratchDir dir{"kelvara_update_flow"};
    kelvara_test::FakeWindowContext ctx;
    FakeWorkers fake;
    mw::UpdateFlow flow{ctx, fake.make()};
    int quits = 0;
    std::vector<up::ProcessStart> starts;
    up::ProcessLauncher previous_launcher;
};

TEST_F(UpdateFlowTest, AManualCheckAlwaysEndsInTheDialogAndStampsTheTime) {
    struct Case {
        const char* what;
        std::shared_ptr<const up::UpdateManifest> answer;
        State state;
    };
    const std::vector<Case> cases = {
        {"failed", share({.check_failed = true}), State::check_failed},
        {"not a manifest", nullptr, State::check_failed},
        {"up to date", share({}), State::up_to_date},
        {"available", share(offering()), State::available},
        {"available without version", share({.available = true}), State::up_to_date},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<State> seen;
        kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
            if (auto* d = qobject_cast<CheckUpdateDialog*>(&dialog)) seen = d->state();
            return static_cast<int>(QDialog::Rejected);
        });
        const auto before = ctx.saved_preferences.size();
        flow.check_updates();
        EXPECT_TRUE(flow.check_running());
        fake.check_done(c.answer);
        EXPECT_FALSE(flow.check_running());
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, c.state);
        ASSERT_EQ(ctx.saved_preferences.size(), before + 1);
        EXPECT_GT(ctx.saved_preferences.back().last_check_at, 0);
        // Forgotten as it closed: the next check starts afresh.
        EXPECT_EQ(flow.active_update_dialog(), nullptr);
    }
    EXPECT_EQ(fake.checks, static_cast<int>(cases.size()));
}

TEST_F(UpdateFlowTest, ABuildThatCannotCheckSaysSoAndRecordsNoCheck) {
    std::optional<State> seen;
    std::string body;
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        if (auto* d = qobject_cast<CheckUpdateDialog*>(&dialog)) {
            seen = d->state();
            body = d->body_label()->text().toStdString();
        }
        return static_cast<int>(QDialog::Rejected);
    });
    const auto answer =
        std::make_shared<const up::UpdateManifest>(up::NoopUpdateProvider().check());
    flow.check_updates();
    fake.check_done(answer);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, State::check_unavailable);
    EXPECT_EQ(body, "This build does not check for updates.");
    EXPECT_TRUE(ctx.saved_preferences.empty());

    // The automatic check of such a build shows nothing and records nothing.
    mw::UpdateFlow other(ctx, fake.make());
    other.maybe_start_auto_update_check();
    fake.check_done(answer);
    EXPECT_EQ(other.active_update_dialog(), nullptr);
    EXPECT_TRUE(ctx.saved_preferences.empty());
}

TEST_F(UpdateFlowTest, ASecondCheckWhileOneRunsOnlySaysSo) {
    flow.check_updates();
    flow.check_updates();
    EXPECT_EQ(fake.checks, 1);
    ASSERT_EQ(ctx.reported.size(), 1U);
    EXPECT_EQ(ctx.reported[0].message.toStdString(),
              "An update check or download is already in progress — please wait…");
    EXPECT_FALSE(ctx.reported[0].assertive);
}

TEST_F(UpdateFlowTest, TheAutomaticCheckRunsOnceAndSpeaksOnlyOfAnUpdate) {
    kelvara_ide::domain::Preferences prefs;
    prefs.auto_check_updates = false;
    ctx.update_preferences(prefs);
    flow.maybe_start_auto_update_check();
    EXPECT_FALSE(flow.auto_check_started());
    EXPECT_EQ(fake.checks, 0);
    prefs.auto_check_updates = true;
    ctx.update_preferences(prefs);
    ctx.saved_preferences.clear();

    flow.maybe_start_auto_update_check();
    flow.maybe_start_auto_update_check();
    EXPECT_TRUE(flow.auto_check_started());
    EXPECT_EQ(fake.checks, 1);
    kelvara_test::ScopedPrompt prompt([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    fake.check_done(nullptr);  // not a manifest: ignored, no time
    EXPECT_TRUE(ctx.saved_preferences.empty());

    // A fresh window's flow: an up-to-date or failed answer is silent but stamped.
    for (auto answer : {share({}), share({.check_failed = true})}) {
        mw::UpdateFlow other(ctx, fake.make());
        other.maybe_start_auto_update_check();
        fake.check_done(answer);
        EXPECT_EQ(other.active_update_dialog(), nullptr);
    }
    EXPECT_EQ(ctx.saved_preferences.size(), 2U);
    // The stamp of a check nobody asked for lands at any moment of work: it
    // is written without holding the GUI thread for the disk.
    EXPECT_EQ(ctx.saved_beside, 2);
    EXPECT_TRUE(prompt.fake().asked.empty());

    // An update: a dialog without modality, which a manual check raises.
    mw::UpdateFlow third(ctx, fake.make());
    third.maybe_start_auto_update_check();
    fake.check_done(share(offering()));
    ASSERT_NE(third.active_update_dialog(), nullptr);
    EXPECT_TRUE(third.active_update_dialog()->isVisible());
    EXPECT_EQ(third.active_update_dialog()->state(), State::available);
    EXPECT_TRUE(prompt.fake().asked.empty());
    const int checks = fake.checks;
    third.check_updates();
    EXPECT_EQ(fake.checks, checks);
    third.active_update_dialog()->reject();
    EXPECT_EQ(third.active_update_dialog(), nullptr);
}

TEST_F(UpdateFlowTest, NothingIsShownOrStampedOnceShuttingDown) {
    kelvara_test::ScopedPrompt prompt([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    flow.check_updates();
    flow.shutdown();
    EXPECT_TRUE(flow.shutting_down());
    ASSERT_TRUE(fake.check_cancel);
    EXPECT_TRUE(fake.check_cancel->is_set());  // a slow server is given up on
    fake.check_done(share(offering()));
    EXPECT_TRUE(prompt.fake().asked.empty());
    EXPECT_TRUE(ctx.saved_preferences.empty());
}

TEST_F(UpdateFlowTest, AnUnverifiedManifestStartsNoDownload) {
    mw::UpdateFlow auto_flow(ctx, fake.make());
    auto_flow.set_program_folder([this] { return dir.path(); });
    auto_flow.maybe_start_auto_update_check();
    fake.check_done(share(offering(false)));
    CheckUpdateDialog* dialog = auto_flow.active_update_dialog();
    ASSERT_NE(dialog, nullptr);
    kelvara_test::QtLogCapture log("kelvara_ide.ui.main_window.update_flow");
    dialog->update_now_button()->click();
    EXPECT_EQ(fake.downloads, 0);
    EXPECT_EQ(dialog->state(), State::available);
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{"refusing update download: manifest is not signature-verified"}));
    dialog->reject();
}

TEST_F(UpdateFlowTest, OverallProgressSumsThePlanAndClampsEachFile) {
    // Before any plan the file's own bytes count.
    EXPECT_EQ(flow.overall_done(0, 70), 70);
    flow.on_download_planned({.to_download = {released("a", 100, up::UpdateCategory::data),
                                              released("b", 0, up::UpdateCategory::data),
                                              released("c", 50, up::UpdateCategory::data)}});
    EXPECT_EQ(flow.download_offsets(), (std::vector<std::int64_t>{0, 100, 100, 150}));
    EXPECT_EQ(flow.download_total_bytes(), 150);
    struct Case {
        std::int64_t index, done, overall;
    };
    for (const Case& c : std::vector<Case>{{0, 40, 40},
                                           {0, 130, 100},  // more than declared
                                           {1, 999, 100},  // declared empty
                                           {2, 25, 125},
                                           {5, 25, 125},     // past the end: the last file
                                           {-1, 10, 10}}) {  // before the start: the first
        EXPECT_EQ(flow.overall_done(c.index, c.done), c.overall) << c.index << " " << c.done;
    }
    flow.on_download_planned({});
    EXPECT_EQ(flow.download_offsets(), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(flow.overall_done(3, 9), 9);
}

// Runs a manual check that offers an update, presses Update now inside the
// modal dialog and then lets `inside` play the worker's part.
class DownloadTest : public UpdateFlowTest {
  protected:
    void run(const std::function<void(CheckUpdateDialog&)>& inside) {
        kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
            if (auto* d = qobject_cast<CheckUpdateDialog*>(&dialog)) {
                QObject::connect(d, &QDialog::finished, [this] { closed = true; });
                d->update_now_button()->click();
                EXPECT_EQ(d->state(), State::downloading);
                inside(*d);
                final_state = d->state();
                open_at_end = !closed;
                // A real modal run returns only once the dialog has closed.
                if (!closed) d->done(QDialog::Rejected);
                return d->result();
            }
            record_box(dialog, boxes);
            return static_cast<int>(QMessageBox::Ok);
        });
        closed = false;
        flow.check_updates();
        fake.check_done(share(offering()));
    }

    std::vector<Shown> boxes;
    State final_state = State::available;
    bool closed = false;
    bool open_at_end = false;
};

TEST_F(DownloadTest, ProgressReachesTheDialogAsOneBar) {
    run([&](CheckUpdateDialog& d) {
        EXPECT_EQ(fake.downloads, 1);
        EXPECT_EQ(flow.active_update_version(), "0.2.0");
        fake.download.on_bytes(5, 10);  // before any file: dropped
        EXPECT_EQ(d.progress_bar()->maximum(), 0);
        fake.download.on_planned(
            {.to_download = {released("a.json", 100, up::UpdateCategory::data),
                             released("b.so", 300, up::UpdateCategory::binary)}});
        fake.download.on_file_started(0, 2, "a.json");
        EXPECT_EQ(d.current_file_label()->text(), QString("Downloading a.json (1/2)"));
        fake.download.on_bytes(60, 100);
        EXPECT_EQ(d.progress_bar()->maximum(), 400);
        EXPECT_EQ(d.progress_bar()->value(), 60);
        fake.download.on_file_started(1, 2, "b.so");
        EXPECT_EQ(d.progress_bar()->value(), 100);
        fake.download.on_bytes(150, 300);
        EXPECT_EQ(d.progress_bar()->value(), 250);
        EXPECT_EQ(d.current_file_label()->text(), QString("Downloading b.so (2/2)"));
        fake.finish({.plan_empty = true});
    });
    EXPECT_EQ(final_state, State::data_applied);
}

TEST_F(DownloadTest, CancelSetsTheEventAndTheLateOutcomeSaysNothing) {
    run([&](CheckUpdateDialog& d) {
        ASSERT_TRUE(fake.cancel);
        d.cancel_button()->click();
        EXPECT_TRUE(fake.cancel->is_set());
        EXPECT_EQ(flow.active_update_dialog(), nullptr);
        fake.finish({.cancelled = true});
        EXPECT_FALSE(flow.download_running());
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(closed);
}

TEST_F(DownloadTest, EveryOutcomeHasItsEnding) {
    struct Case {
        const char* what;
        workers::DownloadOutcome outcome;
        bool open;
        State state;
        std::vector<std::string> warnings;
        bool pending;
        bool cache_kept;
    };
    const up::UpdateFile lib = released("lib/libkelvara.so", 3, up::UpdateCategory::binary);
    const std::string title = "Check for updates";
    const std::vector<Case> cases = {
        {"download error",
         {.error = "connection reset"},
         false,
         State::downloading,
         {"Update download failed: connection reset"},
         false,
         true},
        {"empty plan", {.plan_empty = true}, true, State::data_applied, {}, false, true},
        {"all in place",
         {.apply_result = up::ApplyResult{.applied = {"a.json", "b.json"}}},
         true,
         State::data_applied,
         {},
         false,
         false},
        {"restart needed",
         {.apply_result =
              up::ApplyResult{
                  .applied = {"a.json"}, .pending_binary = {lib}, .pending_delete = {"old.so"}}},
         true,
         State::restart_required,
         {},
         true,
         true},
        {"errors and restart",
         {.apply_result = up::ApplyResult{.pending_binary = {lib},
                                          .errors = {{"a.json", "Permission denied"}}}},
         true,
         State::restart_required,
         {"1 file(s) could not be updated (first error: a.json: Permission denied). The "
          "downloaded data is kept — click Update now to retry; if it keeps failing, close "
          "programs that may be locking these files."},
         true,
         true},
        {"errors only",
         {.apply_result = up::ApplyResult{.errors = {{"a.json", "busy"}, {"b.json", "busy"}}}},
         false,
         State::downloading,
         {"2 file(s) could not be updated (first error: a.json: busy). The downloaded data is "
          "kept — click Update now to retry; if it keeps failing, close programs that may be "
          "locking these files."},
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        closed = false;
        const fs::path cached = dir.path() / ".updates" / "cache" / "x.bin";
        fs::create_directories(cached.parent_path());
        std::ofstream(cached) << "x";
        run([&](CheckUpdateDialog&) { fake.finish(c.outcome); });
        EXPECT_EQ(open_at_end, c.open);
        EXPECT_EQ(final_state, c.state);
        std::vector<std::string> warnings;
        for (const Shown& s : boxes) {
            EXPECT_EQ(s.title, title);
            warnings.push_back(s.text);
        }
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(flow.pending_apply_result().has_value(), c.pending);
        EXPECT_EQ(fs::exists(cached), c.cache_kept);
        if (!c.cache_kept) {
            EXPECT_FALSE(fs::exists(dir.path() / ".updates"));
        }
        EXPECT_FALSE(flow.download_running());
    }
}

TEST_F(DownloadTest, AnOutcomeAfterTheWindowClosedChangesNothing) {
    run([&](CheckUpdateDialog&) {
        flow.shutdown();
        EXPECT_TRUE(fake.cancel->is_set());
        fake.finish({.apply_result = up::ApplyResult{
                         .pending_binary = {released("lib.so", 1, up::UpdateCategory::binary)}}});
        EXPECT_FALSE(flow.pending_apply_result().has_value());
    });
    EXPECT_EQ(final_state, State::downloading);
}

class RestartTest : public DownloadTest {
  protected:
    // Downloads to the restart question, then presses `button` there.
    void answer(bool now) {
        run([&](CheckUpdateDialog& d) {
            fake.finish({.apply_result = up::ApplyResult{
                             .applied = {"a.json"},
                             .pending_binary = {released("lib/libkelvara.so", 3,
                                                         up::UpdateCategory::binary)},
                             .pending_delete = {"lib/old.so"}}});
            ASSERT_EQ(d.state(), State::restart_required);
            (now ? d.restart_now_button() : d.restart_later_button())->click();
        });
    }
    std::optional<up::PendingUpdate> queue() const {
        return up::read_pending(up::pending_path(dir.path()));
    }
};

TEST_F(RestartTest, LaterQueuesClosesAndShowsTheApplyEntry) {
    answer(false);
    ASSERT_TRUE(queue().has_value());
    EXPECT_EQ(queue()->version, "0.2.0");
    EXPECT_EQ(queue()->swap.size(), 1U);
    EXPECT_EQ(queue()->swap[0].dest, "lib/libkelvara.so");
    EXPECT_EQ(queue()->delete_paths, (std::vector<std::string>{"lib/old.so"}));
    EXPECT_EQ(queue()->attempts, 0);
    EXPECT_FALSE(open_at_end);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ctx.confirm_close_calls, 0);
    flow.refresh_restart_apply_visibility();
    EXPECT_TRUE(ctx.restart_apply_action()->isVisible());
}

TEST_F(RestartTest, NowInADevelopmentRunQueuesAndSaysItWaitsForTheNextStart) {
    answer(true);
    ASSERT_TRUE(queue().has_value());
    EXPECT_EQ(ctx.confirm_close_calls, 1);
    EXPECT_TRUE(starts.empty());
    EXPECT_FALSE(open_at_end);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].title, "Check for updates");
    EXPECT_EQ(boxes[0].text,
              "The update has been downloaded and queued; it will be applied automatically next "
              "time you start Kelvara Studio.");
    EXPECT_EQ(quits, 0);
}

TEST_F(RestartTest, NowWithACancelledPromptKeepsTheQueueAndTheDialog) {
    ctx.answer_confirm_close = false;
    answer(true);
    EXPECT_TRUE(queue().has_value());
    EXPECT_TRUE(open_at_end);
    EXPECT_EQ(final_state, State::restart_required);
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(RestartTest, NowInThePackagedBuildStartsTheUpdaterAndQuits) {
    kelvara_ide::core::set_packaged_flag(true);
    fs::create_directories(up::updater_path(dir.path()).parent_path());
    std::ofstream(up::updater_path(dir.path())) << "#!/bin/sh\n";
    answer(true);
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(starts[0].arguments,
              (std::vector<std::string>{"apply", "--pending", up::pending_path(dir.path()).string(),
                                        "--wait-pid", "4242", "--then-launch"}));
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(RestartTest, AQueueThatCannotBeWrittenIsReportedAndStartsNothing) {
    // A file where the .updates folder belongs: the queue cannot be written.
    std::ofstream(dir.path() / ".updates") << "in the way";
    std::vector<std::exception_ptr> reported;
    const auto previous = kelvara_ide::ui::set_last_resort_handler(
        [&](std::exception_ptr e) { reported.push_back(std::move(e)); });
    mw::UpdateFlow restart_flow(ctx, fake.make());
    restart_flow.set_program_folder([this] { return dir.path(); });
    restart_flow.set_quit_handler([this] { ++quits; });
    restart_flow.restart_to_apply(
        up::ApplyResult{.pending_binary = {released("lib.so", 1, up::UpdateCategory::binary)}},
        true);
    kelvara_ide::ui::set_last_resort_handler(previous);
    EXPECT_EQ(reported.size(), 1U);
    EXPECT_EQ(ctx.confirm_close_calls, 0);
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(quits, 0);
}

TEST_F(RestartTest, RestartNowWithoutAResultDoesNothing) {
    flow.restart_to_apply(std::nullopt, true);
    EXPECT_FALSE(queue().has_value());
    EXPECT_EQ(ctx.confirm_close_calls, 0);
}

TEST_F(UpdateFlowTest, ToolsRestartsAskFirstAndApplyOnlyAValidQueue) {
    std::vector<Shown> boxes;
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        record_box(dialog, boxes);
        return static_cast<int>(QMessageBox::Ok);
    });
    ctx.answer_confirm_close = false;
    flow.restart();
    EXPECT_EQ(ctx.confirm_close_calls, 1);
    EXPECT_TRUE(boxes.empty());
    ctx.answer_confirm_close = true;
    flow.restart();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].title, "Restart Kelvara Studio");
    EXPECT_EQ(boxes[0].text, "Restart isn't supported in dev mode (packaged build only).");

    // No queue, or a malformed one: nothing at all, and the entry hidden.
    ctx.restart_apply_action()->setVisible(true);
    flow.refresh_restart_apply_visibility();
    EXPECT_FALSE(ctx.restart_apply_action()->isVisible());
    fs::create_directories(up::pending_path(dir.path()).parent_path());
    std::ofstream(up::pending_path(dir.path())) << "{broken";
    flow.restart_apply();
    EXPECT_EQ(ctx.confirm_close_calls, 2);
    flow.refresh_restart_apply_visibility();
    EXPECT_FALSE(ctx.restart_apply_action()->isVisible());

    kelvara_ide::core::set_packaged_flag(true);
    flow.restart();
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_TRUE(starts[0].arguments.empty());
    EXPECT_EQ(quits, 1);

    up::write_pending(up::pending_path(dir.path()),
                      {.version = "0.2.0", .created_at = "then", .attempts = 1});
    fs::create_directories(up::updater_path(dir.path()).parent_path());
    std::ofstream(up::updater_path(dir.path())) << "#!/bin/sh\n";
    flow.restart_apply();
    ASSERT_EQ(starts.size(), 2U);
    EXPECT_EQ(starts[1].arguments[0], "apply");
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(up::read_pending(up::pending_path(dir.path()))->attempts, 1);
}

TEST_F(UpdateFlowTest, AGivenUpUpdateIsReportedOnceWithTheFixedWarning) {
    std::vector<Shown> shown;
    kelvara_test::ScopedPrompt prompt([&](QDialog& dialog) {
        record_box(dialog, shown);
        return static_cast<int>(QMessageBox::Ok);
    });
    flow.maybe_warn_failed_update();  // no marker: nothing
    EXPECT_TRUE(shown.empty());
    up::write_failed_marker(dir.path(), "could not launch the updater");
    flow.maybe_warn_failed_update();
    flow.maybe_warn_failed_update();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].title, "Check for updates");
    EXPECT_EQ(shown[0].text,
              "The last update couldn't be completed; Kelvara Studio started normally. Please "
              "check for updates again, or reinstall from the website.");
    EXPECT_FALSE(fs::exists(up::failed_marker_path(dir.path())));
}

// A worker stuck inside its work when the window closes: the flow waits its
// bounded time and hands the thread on; it is never terminated and ends on
// its own once released.
TEST(UpdateFlowShutdown, AThreadStillBusyIsHandedToTheReaperNotTerminated) {
    kelvara_test::FakeWindowContext ctx;
    kelvara_test::OneWayGate release;
    std::atomic<bool> ran_to_end{false};
    QThread* thread = QThread::create([&] {
        release.wait();
        ran_to_end = true;
    });
    auto* worker = new QObject;
    mw::UpdateWorkers seam;
    seam.start_update_check = [&](QWidget*, QObject*, std::shared_ptr<const up::CancelEvent>,
                                  mw::UpdateCheckFinished) {
        thread->start();
        return mw::UpdateWorkerHandles{thread, worker};
    };
    mw::UpdateFlow flow(ctx, seam);
    flow.check_updates();
    const int before = kelvara_ide::ui::workers::thread_reaper().pending_count();
    const auto started = std::chrono::steady_clock::now();
    flow.shutdown();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(mw::UpdateFlow::QUIT_WAIT_MS));
    EXPECT_LT(waited, std::chrono::milliseconds(mw::UpdateFlow::QUIT_WAIT_MS +
                                                mw::UpdateFlow::EXTRA_WAIT_MS + 2000));
    EXPECT_TRUE(thread->isRunning());
    EXPECT_EQ(kelvara_ide::ui::workers::thread_reaper().pending_count(), before + 1);
    release.open();
    ASSERT_TRUE(thread->wait(5000));
    EXPECT_TRUE(ran_to_end);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The result of a check arrives before its thread has ended (the thread's
// quit is queued behind it): shutdown must still join that thread, or a
// window destroyed just then destroys a running thread with it.
TEST(UpdateFlowShutdown, AThreadWhoseResultArrivedIsStillJoined) {
    kelvara_test::FakeWindowContext ctx;
    kelvara_ide::domain::Preferences prefs;
    prefs.auto_check_updates = true;
    ctx.update_preferences(prefs);
    auto* thread = new QThread;  // an idle event loop, as a check's thread is
    auto* worker = new QObject;
    mw::UpdateCheckFinished deliver;
    mw::UpdateWorkers seam;
    seam.start_update_check = [&](QWidget*, QObject*, std::shared_ptr<const up::CancelEvent>,
                                  mw::UpdateCheckFinished done) {
        deliver = std::move(done);
        thread->start();
        return mw::UpdateWorkerHandles{thread, worker};
    };
    mw::UpdateFlow flow(ctx, seam);
    flow.maybe_start_auto_update_check();
    ASSERT_TRUE(deliver);
    ASSERT_TRUE(thread->isRunning());
    deliver(nullptr);
    EXPECT_TRUE(thread->isRunning());
    flow.shutdown();
    EXPECT_TRUE(thread->isFinished());
    delete worker;
    delete thread;
}

TEST(UpdateFlowShutdown, WithNothingRunningItOnlyMarksTheFlow) {
    kelvara_test::FakeWindowContext ctx;
    mw::UpdateFlow flow(ctx, mw::UpdateWorkers{});
    const auto started = std::chrono::steady_clock::now();
    flow.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_TRUE(flow.shutting_down());
    EXPECT_EQ(flow.active_update_dialog(), nullptr);
}

}  // namespace
