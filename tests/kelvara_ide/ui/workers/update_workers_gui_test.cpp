// The update check and download workers: every run ends with one result on
// the GUI thread, signals arrive in order, threads and workers are disposed
// of, and cancellation (of a check stuck on a silent server, before a file,
// after the last file) is never reported as a failure. Downloads run against
// a real applier on a scratch program folder and a server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/digest.hpp"
#include "kelvara_ide/ui/workers/check_worker.hpp"
#include "kelvara_ide/ui/workers/download_worker.hpp"
#include "kelvara_ide/updates/applier.hpp"
#include "kelvara_ide/updates/ed25519.hpp"
#include "kelvara_ide/updates/providers.hpp"
#include "kelvara_ide/updates/remote.hpp"
#include "support/local_http_server.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = kelvara_ide::updates;
using namespace kelvara_ide::ui::workers;
using kelvara_test::PlannedHttpReply;
using kelvara_test::SeenHttpRequest;

constexpr int WAIT_MS = 10000;

// Puts the registry aside for one test and brings it back afterwards.
class RegistryScope {
  public:
    RegistryScope() : saved_(up::update_provider_registry().snapshot()) {
        up::update_provider_registry().clear();
    }
    ~RegistryScope() { up::update_provider_registry().restore(saved_); }

  private:
    up::UpdateProviderRegistry::Snapshot saved_;
};

class Fixed final : public up::UpdateProvider {
  public:
    explicit Fixed(up::UpdateManifest answer) : answer_(std::move(answer)) {}
    std::string name() const override { return "fixed"; }
    up::UpdateManifest check() override { return answer_; }

  private:
    up::UpdateManifest answer_;
};

class Throwing final : public up::UpdateProvider {
  public:
    std::string name() const override { return "broken"; }
    up::UpdateManifest check() override { throw kelvara::core::ValueError("boom"); }
};

const up::UpdateManifest FAILED{.available = false, .check_failed = true};

// Runs one check to its end; the answer, and whether the thread went away.
struct CheckRun {
    UpdateManifestPtr answer;
    bool thread_gone = false;
};

CheckRun run_check(std::shared_ptr<const up::CancelEvent> cancel = nullptr,
                   bool with_callback = true) {
    QObject receiver;
    CheckRun run;
    const auto started = start_update_check(
        {.receiver = &receiver,
         .on_finished = with_callback ? std::function<void(UpdateManifestPtr)>(
                                            [&](UpdateManifestPtr m) { run.answer = std::move(m); })
                                      : std::function<void(UpdateManifestPtr)>(),
         .cancel = std::move(cancel)});
    QPointer<QThread> thread(started.thread);
    QPointer<UpdateCheckWorker> worker(started.worker);
    run.thread_gone = QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return thread.isNull() && worker.isNull();
        },
        WAIT_MS);
    return run;
}

TEST(UpdateCheckWorker, ReportsOnceAndDisposesOfItsThread) {
    RegistryScope scope;
    {
        QLoggingCategory::setFilterRules(
            QStringLiteral("kelvara_ide.ui.workers.check_worker.debug=true"));
        kelvara_test::QtLogCapture log("kelvara_ide.ui.workers.check_worker");
        const CheckRun run = run_check();
        QLoggingCategory::setFilterRules(QString());
        ASSERT_TRUE(run.answer);
        EXPECT_EQ(*run.answer, FAILED);
        EXPECT_TRUE(run.thread_gone);
        EXPECT_EQ(
            log.lines(),
            (std::vector<std::string>{"no update provider registered; reporting failed check"}));
    }
    {
        up::update_provider_registry().register_item(std::make_shared<Throwing>(),
                                                     {.as_default = true});
        kelvara_test::QtLogCapture log("kelvara_ide.ui.workers.check_worker", true);
        const CheckRun run = run_check();
        ASSERT_TRUE(run.answer);
        EXPECT_EQ(*run.answer, FAILED);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("update provider 'broken' raised in check()", 0), 0u);
    }
    {
        const up::UpdateManifest own{.available = true, .latest_version = "9"};
        up::update_provider_registry().register_item(std::make_shared<Fixed>(own),
                                                     {.as_default = true});
        const CheckRun run = run_check();
        ASSERT_TRUE(run.answer);
        EXPECT_EQ(*run.answer, own);
        // Without a callback the run still ends and cleans up.
        EXPECT_TRUE(run_check(nullptr, false).thread_gone);
    }
    EXPECT_THROW(start_update_check({.on_finished = [](UpdateManifestPtr) {}}),
                 kelvara::core::ValueError);
}

TEST(UpdateCheckWorker, ACancelledCheckEndsWithoutWaitingForTheServer) {
    RegistryScope scope;
    kelvara_test::LocalHttpServer server(
        [](const SeenHttpRequest&) {
            return PlannedHttpReply{.body = "{}",
                                    .stall_after_headers = std::chrono::milliseconds(20000)};
        },
        2, std::chrono::seconds(30));
    up::update_provider_registry().register_item(
        std::make_shared<up::RemoteManifestProvider>(up::RemoteManifestProviderOptions{
            .current_version = "0.1",
            .public_key = up::derive_public_key(std::string(32, '\x01')),
            .channel_url = server.base_url() + "/channels/stable.json",
            .timeout = 25.0,
            .total_timeout = 25.0}),
        {.as_default = true});
    auto cancel = std::make_shared<up::CancelEvent>();
    QObject receiver;
    UpdateManifestPtr answer;
    start_update_check({.receiver = &receiver,
                        .on_finished = [&](UpdateManifestPtr m) { answer = std::move(m); },
                        .cancel = cancel});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.request_count() == 1; }, WAIT_MS));
    const auto start = std::chrono::steady_clock::now();
    cancel->set();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer != nullptr; }, WAIT_MS));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(*answer, FAILED);
    server.stop();
}

// ---- downloads --------------------------------------------------------------------------------

struct Recorder {
    std::vector<std::string> events;
    DownloadOutcomePtr outcome;
    UpdatePlanPtr plan;
};

up::UpdateFile released(const std::string& path, const std::string& bytes,
                        up::UpdateCategory category, const std::string& url) {
    return up::UpdateFile{.path = path,
                          .sha256 = kelvara::core::sha256_hex(bytes),
                          .size = static_cast<std::int64_t>(bytes.size()),
                          .url = url,
                          .category = category,
                          .restart_required = category == up::UpdateCategory::binary};
}

Recorder run_download(
    std::shared_ptr<const up::UpdateApplier> applier, up::UpdateManifest manifest,
    std::shared_ptr<up::CancelEvent> cancel = std::make_shared<up::CancelEvent>()) {
    QObject receiver;
    Recorder r;
    const auto started = start_download(
        {.applier = std::move(applier),
         .manifest = std::make_shared<const up::UpdateManifest>(std::move(manifest)),
         .cancel_event = cancel,
         .receiver = &receiver,
         .on_planned =
             [&](UpdatePlanPtr plan) {
                 r.plan = plan;
                 r.events.push_back("planned");
             },
         .on_file_started =
             [&](int index, int count, const QString& path) {
                 r.events.push_back("file " + std::to_string(index) + "/" + std::to_string(count) +
                                    " " + path.toStdString());
             },
         .on_bytes =
             [&](qint64 done, qint64 total) {
                 r.events.push_back("bytes " + std::to_string(done) + "/" + std::to_string(total));
             },
         .on_finished =
             [&](DownloadOutcomePtr outcome) {
                 r.outcome = outcome;
                 r.events.push_back("finished");
             }});
    QPointer<QThread> thread(started.thread);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return r.outcome != nullptr && thread.isNull();
        },
        WAIT_MS));
    return r;
}

class DownloadWorkerTest : public ::testing::Test {
  protected:
    DownloadWorkerTest()
        : dir_("update_worker"),
          server_(
              [this](const SeenHttpRequest& request) {
                  if (request.target == "/data") return PlannedHttpReply{.body = data_};
                  if (request.target == "/lib") return PlannedHttpReply{.body = lib_};
                  return PlannedHttpReply{404, "Not Found"};
              },
              12) {}

    std::shared_ptr<const up::UpdateApplier> applier(up::CacheDownloader downloader = {}) {
        return std::make_shared<const up::UpdateApplier>(
            up::UpdateApplierOptions{.portable_dir = dir_.path(), .downloader = downloader});
    }
    up::UpdateFile data_file() {
        return released("kelvara/resources/a.json", data_, up::UpdateCategory::data,
                        server_.base_url() + "/data");
    }
    up::UpdateFile lib_file() {
        return released("libkelvara.so", lib_, up::UpdateCategory::binary,
                        server_.base_url() + "/lib");
    }

    const std::string data_ = "{\"new\": true}";
    const std::string lib_ = "ELF new library";
    kelvara_test::ScratchDir dir_;
    kelvara_test::LocalHttpServer server_;
};

TEST_F(DownloadWorkerTest, PlansDownloadsSwapsAndReportsInOrder) {
    const up::UpdateManifest manifest{.available = true,
                                      .latest_version = "0.2",
                                      .files = {data_file(), lib_file()},
                                      .signature_verified = true};
    const Recorder r = run_download(applier(), manifest);
    const auto d = std::to_string(data_.size());
    const auto l = std::to_string(lib_.size());
    EXPECT_EQ(r.events, (std::vector<std::string>{"planned", "file 0/2 kelvara/resources/a.json",
                                                  "bytes 0/" + d, "bytes " + d + "/" + d,
                                                  "file 1/2 libkelvara.so", "bytes 0/" + l,
                                                  "bytes " + l + "/" + l, "finished"}));
    ASSERT_TRUE(r.outcome && r.outcome->apply_result);
    EXPECT_FALSE(r.outcome->plan_empty || r.outcome->cancelled || r.outcome->error);
    EXPECT_EQ(r.outcome->apply_result->applied,
              (std::vector<std::string>{"kelvara/resources/a.json"}));
    EXPECT_EQ(r.outcome->apply_result->pending_binary, (std::vector<up::UpdateFile>{lib_file()}));
    EXPECT_TRUE(r.outcome->apply_result->ok());

    // Again: the data file is in place and the library waits in the cache,
    // reported once at its full size without a request.
    const std::size_t requests = server_.request_count();
    const Recorder again = run_download(applier(), manifest);
    EXPECT_EQ(again.events, (std::vector<std::string>{"planned", "file 0/1 libkelvara.so",
                                                      "bytes " + l + "/" + l, "finished"}));
    EXPECT_EQ(server_.request_count(), requests);
}

TEST_F(DownloadWorkerTest, OutcomesOtherThanASwap) {
    {
        const Recorder r = run_download(
            applier(), up::UpdateManifest{.available = true, .signature_verified = true});
        EXPECT_EQ(r.events, (std::vector<std::string>{"finished"}));
        EXPECT_TRUE(r.outcome->plan_empty);
        EXPECT_FALSE(fs::exists(dir_.path() / ".updates"));  // no lock taken
    }
    {
        const Recorder r =
            run_download(applier(), up::UpdateManifest{.available = true, .files = {data_file()}});
        EXPECT_EQ(r.events, (std::vector<std::string>{"finished"}));
        EXPECT_EQ(r.outcome->error, "refusing update: manifest is not signature-verified");
    }
    {
        kelvara_test::write_bytes(dir_.path() / "old.txt", "x");
        const Recorder r = run_download(applier(), up::UpdateManifest{.available = true,
                                                                      .delete_paths = {"old.txt"},
                                                                      .signature_verified = true});
        EXPECT_EQ(r.events, (std::vector<std::string>{"planned", "finished"}));
        ASSERT_TRUE(r.outcome->apply_result);
        EXPECT_EQ(r.outcome->apply_result->pending_delete, (std::vector<std::string>{"old.txt"}));
    }
    {
        up::UpdateFile wrong = data_file();
        wrong.sha256 = kelvara::core::sha256_hex("something else");
        kelvara_test::QtLogCapture log("kelvara_ide.ui.workers.download_worker", true);
        const Recorder r = run_download(
            applier(), up::UpdateManifest{.files = {wrong}, .signature_verified = true});
        const std::string message = "sha256 mismatch for " + wrong.url + ": got " +
                                    kelvara::core::sha256_hex(data_) + ", expected " + wrong.sha256;
        EXPECT_EQ(r.outcome->error, message);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"update download failed: " + message}));
        EXPECT_EQ(r.events.back(), "finished");
    }
}

TEST_F(DownloadWorkerTest, CancellationIsNeverAFailure) {
    const up::UpdateManifest manifest{.files = {data_file(), lib_file()},
                                      .signature_verified = true};
    {
        auto cancel = std::make_shared<up::CancelEvent>();
        cancel->set();
        const Recorder r = run_download(applier(), manifest, cancel);
        EXPECT_EQ(r.events, (std::vector<std::string>{"planned", "finished"}));
        EXPECT_TRUE(r.outcome->cancelled);
        EXPECT_FALSE(r.outcome->error);
    }
    {
        // Set as the last file arrives: nothing is swapped.
        auto cancel = std::make_shared<up::CancelEvent>();
        int fetched = 0;
        const Recorder r =
            run_download(applier([&](const up::UpdateFile&, const fs::path&,
                                     const up::ProgressCallback&, const up::CancelEvent*) {
                             if (++fetched == 2) cancel->set();
                         }),
                         manifest, cancel);
        EXPECT_EQ(fetched, 2);
        EXPECT_TRUE(r.outcome->cancelled);
        EXPECT_FALSE(fs::exists(dir_.path() / "kelvara/resources/a.json"));
    }
}

}  // namespace
