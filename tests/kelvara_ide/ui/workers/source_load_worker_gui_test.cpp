#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/workers/source_load_worker.hpp"
#include "kelvara_ide/ui/workers/thread_reaper.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace input = kelvara_ide::input;
namespace core = kelvara::core;
using namespace kelvara_ide::ui::workers;

constexpr int BOUND_MS = 10000;

// Where and on which thread each adapter's load ran.
struct LoadLog {
    std::mutex lock;
    std::vector<QThread*> threads;
    void note() {
        std::lock_guard guard(lock);
        threads.push_back(QThread::currentThread());
    }
};

// Names itself in the text it returns, so a test sees which adapter ran.
class NamingAdapter : public input::InputAdapter {
  public:
    NamingAdapter(std::string id, std::vector<std::string> suffixes, LoadLog* log)
        : id_(std::move(id)), suffixes_(std::move(suffixes)), log_(log) {}
    std::string adapter_id() const override { return id_; }
    std::vector<std::string> suffixes() const override { return suffixes_; }
    input::SourceDocument load(const fs::path& path) const override {
        if (log_ != nullptr) log_->note();
        return {.text = id_ + ":" + path.filename().string(), .parser_name = "markdown"};
    }

  private:
    std::string id_;
    std::vector<std::string> suffixes_;
    LoadLog* log_;
};

// The fallback the studio registers: the file's bytes as plain text, read by
// the engine's bounded file reader.
class PlainTextAdapter : public input::InputAdapter {
  public:
    std::string adapter_id() const override { return "text"; }
    std::vector<std::string> suffixes() const override { return {".txt"}; }
    input::SourceDocument load(const fs::path& path) const override {
        return {.text = core::read_regular_file(path, 1 << 20), .parser_name = "plain"};
    }
};

// Fails the way a damaged package does, or with something outside any
// exception family, as a plug-in might.
class FailingAdapter : public input::InputAdapter {
  public:
    explicit FailingAdapter(bool foreign) : foreign_(foreign) {}
    std::string adapter_id() const override { return "broken"; }
    std::vector<std::string> suffixes() const override { return {".bad"}; }
    input::SourceDocument load(const fs::path&) const override {
        if (foreign_) throw 42;
        throw core::ValueError("damaged package: word/document.xml is missing");
    }

  private:
    bool foreign_;
};

// Blocks in `load` until the test opens the gate (bounded, so a broken test
// cannot hang the program).
class GatedAdapter : public input::InputAdapter {
  public:
    std::string adapter_id() const override { return "slow"; }
    std::vector<std::string> suffixes() const override { return {".slow"}; }
    input::SourceDocument load(const fs::path& path) const override {
        entered.store(true);
        gate_future.wait_for(std::chrono::milliseconds(BOUND_MS));
        return {.text = "slow:" + path.filename().string(), .parser_name = "plain"};
    }
    void open() { gate.set_value(); }

    mutable std::atomic<bool> entered{false};
    std::promise<void> gate;
    std::shared_future<void> gate_future = gate.get_future().share();
};

// Each test gets an empty process-wide registry and the old one back after.
class SourceLoadWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = input::input_registry().snapshot();
        input::input_registry().clear();
    }
    void TearDown() override { input::input_registry().restore(saved_); }

  private:
    input::InputRegistry::Snapshot saved_;
};

// One worker on its own thread, as the window runs it, with spies on both
// answers; waits until one has come.
struct ThreadedRun {
    explicit ThreadedRun(const fs::path& path)
        : worker(new SourceLoadWorker(path)),
          loaded(worker, &SourceLoadWorker::loaded),
          failed(worker, &SourceLoadWorker::failed) {
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &SourceLoadWorker::run);
        thread.start();
        QDeadlineTimer deadline(BOUND_MS);
        while (loaded.count() + failed.count() == 0 && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // Anything sent after the first answer would be queued by now too.
        QCoreApplication::processEvents();
    }
    ~ThreadedRun() {
        thread.quit();
        thread.wait(BOUND_MS);
        delete worker;
    }
    std::exception_ptr error() const {
        return failed.count() == 1 ? failed.at(0).at(1).value<std::exception_ptr>() : nullptr;
    }

    QThread thread;
    SourceLoadWorker* worker;
    QSignalSpy loaded;
    QSignalSpy failed;
};

TEST(SourceSuffix, IsTheLastExtensionInLowerCase) {
    const struct {
        const char* path;
        const char* suffix;
    } cases[] = {
        {"/docs/a.md", ".md"},
        {"/docs/NOTES.MD", ".md"},
        {"/docs/Score.MusicXML", ".musicxml"},
        {"/docs/archive.tar.GZ", ".gz"},
        {"/docs/README", ""},
        {"/docs/.hidden", ""},
        {"/docs/trailing.", ""},
        {"/docs.d/plain", ""},
        {"/docs/Über.ÄBC", ".äbc"},
    };
    for (const auto& c : cases) EXPECT_EQ(source_suffix(c.path), c.suffix) << c.path;
}

TEST_F(SourceLoadWorkerTest, PicksTheAdapterBySuffixAndLoadsOnItsOwnThread) {
    LoadLog log;
    input::input_registry().register_adapter(std::make_shared<PlainTextAdapter>());
    input::input_registry().register_adapter(
        std::make_shared<NamingAdapter>("md", std::vector<std::string>{".md"}, &log));
    kelvara_test::ScratchDir dir("source_load");
    const struct {
        const char* name;
        const char* content;
        const char* text;
    } cases[] = {
        // Capitals resolve to the same adapter as lower case.
        {"lower.md", "# a\n", "md:lower.md"},
        {"UPPER.MD", "# b\n", "md:UPPER.MD"},
        // Unclaimed or missing extensions go to the plain-text fallback,
        // which reads the file itself.
        {"notes.xyz", "你好\n世界\n", "你好\n世界\n"},
        {"README", "plain text", "plain text"},
    };
    for (const auto& c : cases) {
        const fs::path path = dir.path() / c.name;
        kelvara_test::write_bytes(path, c.content);
        ThreadedRun run(path);
        ASSERT_EQ(run.loaded.count(), 1) << c.name;
        EXPECT_EQ(run.failed.count(), 0) << c.name;
        EXPECT_EQ(run.loaded.at(0).at(0).value<fs::path>(), path);
        const auto document =
            run.loaded.at(0).at(1).value<std::shared_ptr<input::SourceDocument>>();
        ASSERT_NE(document, nullptr) << c.name;
        EXPECT_EQ(document->text, c.text) << c.name;
    }
    ASSERT_EQ(log.threads.size(), 2u);
    for (QThread* thread : log.threads) {
        EXPECT_NE(thread, QCoreApplication::instance()->thread())
            << "the load ran on the GUI thread";
    }
}

TEST_F(SourceLoadWorkerTest, AFailingLoadIsDeliveredOnceWithTheAdaptersOwnError) {
    input::input_registry().register_adapter(std::make_shared<PlainTextAdapter>());
    input::input_registry().register_adapter(std::make_shared<FailingAdapter>(false));
    const fs::path path = "/nowhere/report.BAD";
    ThreadedRun run(path);
    EXPECT_EQ(run.loaded.count(), 0);
    ASSERT_EQ(run.failed.count(), 1);
    EXPECT_EQ(run.failed.at(0).at(0).value<fs::path>(), path);
    try {
        std::rethrow_exception(run.error());
    } catch (const core::ValueError& error) {
        EXPECT_STREQ(error.what(), "damaged package: word/document.xml is missing");
    }
}

TEST_F(SourceLoadWorkerTest, EveryKindOfFailureIsDeliveredNotRaised) {
    kelvara_test::ScratchDir dir("source_load");
    // A missing file through the fallback reader.
    {
        input::input_registry().register_adapter(std::make_shared<PlainTextAdapter>());
        ThreadedRun run(dir.path() / "absent.txt");
        EXPECT_EQ(run.loaded.count(), 0);
        ASSERT_EQ(run.failed.count(), 1);
        EXPECT_THROW(std::rethrow_exception(run.error()), core::FileNotFoundError);
    }
    // Something outside every exception family, as a plug-in might throw.
    {
        input::input_registry().register_adapter(std::make_shared<FailingAdapter>(true));
        ThreadedRun run(dir.path() / "x.bad");
        ASSERT_EQ(run.failed.count(), 1);
        EXPECT_THROW(std::rethrow_exception(run.error()), int);
    }
    // No adapter at all, not even a fallback.
    {
        input::input_registry().clear();
        ThreadedRun run(dir.path() / "x.md");
        EXPECT_EQ(run.loaded.count(), 0);
        ASSERT_EQ(run.failed.count(), 1);
        try {
            std::rethrow_exception(run.error());
        } catch (const kelvara_ide::core::LookupError& error) {
            EXPECT_STREQ(error.what(), "no input adapter registered");
        }
    }
}

}  // namespace
