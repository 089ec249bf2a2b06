#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/thread_priority.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/i18n/tables.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"
#include "support/qt_log_capture.hpp"

namespace {

namespace ir = kelvara::ir;
namespace core = kelvara::core;
using kelvara::pipeline::Pipeline;
using kelvara_ide::domain::AnchorState;
using kelvara_ide::domain::Override;
using namespace kelvara_ide::ui::workers;

std::shared_ptr<const Pipeline> shared_pipeline() {
    static const auto pipeline = std::make_shared<const Pipeline>(
        kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    return pipeline;
}

ir::BlockPtr paragraph(std::string text, std::optional<std::string> id = std::nullopt) {
    return std::make_shared<ir::Paragraph>(ir::BlockFields{.id = std::move(id), .text = text});
}

CompileRequest request(std::int64_t serial, std::int64_t idx, ir::BlockPtr block,
                       std::optional<std::vector<Override>> overrides = std::nullopt) {
    return CompileRequest{.serial = serial,
                          .block_idx = idx,
                          .block = std::move(block),
                          .source_hash = "key-" + std::to_string(idx),
                          .overrides = overrides ? std::make_shared<const std::vector<Override>>(
                                                       std::move(*overrides))
                                                 : nullptr};
}

Override test_override(std::string kind, std::string id = "ovr-1") {
    Override out;
    out.override_id = std::move(id);
    out.kind = std::move(kind);
    out.block_path = {0, 0};
    return out;
}

std::vector<CompileResult> results_of(const QSignalSpy& spy) {
    std::vector<CompileResult> out;
    for (const auto& args : spy) out.push_back(args.at(0).value<CompileResult>());
    return out;
}

// Registers test-only override kinds and removes them again.
class ScopedKinds {
  public:
    ~ScopedKinds() {
        for (const auto& kind : kinds_) {
            kelvara_ide::domain::unregister_apply(kind);
            kelvara_ide::domain::unregister_reanchor(kind);
        }
    }
    void add(const std::string& kind, kelvara_ide::domain::ApplyFn apply,
             kelvara_ide::domain::ReanchorFn reanchor) {
        kinds_.push_back(kind);
        kelvara_ide::domain::register_apply(kind, std::move(apply));
        kelvara_ide::domain::register_reanchor(kind, std::move(reanchor));
    }

  private:
    std::vector<std::string> kinds_;
};

kelvara_ide::domain::ReanchorFn keep_anchor() {
    return [](const ir::DocumentIR&, const Override& ov) { return ov; };
}

TEST(CompileWorker, EmptyBatchEndsWithSerialZeroAndNoResult) {
    CompileWorker worker(shared_pipeline());
    QSignalSpy compiled(&worker, &CompileWorker::block_compiled);
    QSignalSpy done(&worker, &CompileWorker::batch_done);
    worker.compile_batch({});
    EXPECT_EQ(compiled.count(), 0);
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(0).toLongLong(), 0);
}

TEST(CompileWorker, CompilesEachRequestInOrderAndEchoesItsFields) {
    CompileWorker worker(shared_pipeline());
    QSignalSpy compiled(&worker, &CompileWorker::block_compiled);
    QSignalSpy done(&worker, &CompileWorker::batch_done);
    const auto first = paragraph("你好");
    const auto second = paragraph("世界");
    worker.compile_batch({request(4, 7, first), request(4, 2, second)});
    const auto results = results_of(compiled);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].block_idx, 7);
    EXPECT_EQ(results[1].block_idx, 2);
    for (const auto& r : results) {
        EXPECT_EQ(r.serial, 4);
        EXPECT_FALSE(r.is_fallback);
        EXPECT_FALSE(r.reanchored.has_value());
        ASSERT_NE(r.compiled, nullptr);
        ASSERT_EQ(r.compiled->braille_blocks.size(), 1u);
        EXPECT_FALSE(r.compiled->braille_blocks[0].cells.empty());
    }
    EXPECT_EQ(results[0].source_hash, "key-7");
    // The engine populates a block of its own: the request's stays as it was.
    EXPECT_NE(results[0].compiled->ir.get(), first.get());
    EXPECT_TRUE(first->inlines.empty());
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(0).toLongLong(), 4);
}

TEST(CompileWorker, CancelMarkOnlyRisesAndSkipsRequestsAtOrBelowIt) {
    CompileWorker worker(shared_pipeline());
    worker.cancel_through(5);
    worker.cancel_through(3);
    EXPECT_EQ(worker.cancel_mark(), 5);

    QSignalSpy compiled(&worker, &CompileWorker::block_compiled);
    QSignalSpy done(&worker, &CompileWorker::batch_done);
    worker.compile_batch({request(5, 0, paragraph("甲")), request(4, 1, paragraph("乙"))});
    EXPECT_EQ(compiled.count(), 0);
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(0).toLongLong(), 5);

    worker.compile_batch({request(6, 0, paragraph("丙"))});
    EXPECT_EQ(compiled.count(), 1);
}

TEST(CompileWorker, CancelDuringABatchLetsTheRunningBlockFinishAndSkipsTheRest) {
    CompileWorker worker(shared_pipeline());
    QSignalSpy done(&worker, &CompileWorker::batch_done);
    std::vector<std::int64_t> seen;
    QObject::connect(&worker, &CompileWorker::block_compiled, [&](const CompileResult& r) {
        seen.push_back(r.block_idx);
        // A newer pass cancels this batch while it runs.
        worker.cancel_through(9);
    });
    worker.compile_batch({request(9, 0, paragraph("一")), request(9, 1, paragraph("二")),
                          request(9, 2, paragraph("三"))});
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0}));
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(0).toLongLong(), 9);
}

TEST(CompileWorker, OverridesRunThroughTheTransformerAndReportTheirVerdict) {
    ScopedKinds kinds;
    int applied = 0;
    kinds.add(
        "test_mark", [&](ir::DocumentIR&, const Override&) { ++applied; },
        [](const ir::DocumentIR&, const Override& ov) {
            return kelvara_ide::domain::with_anchor(ov, AnchorState::stale, {0, 9});
        });
    CompileWorker worker(shared_pipeline());
    QSignalSpy compiled(&worker, &CompileWorker::block_compiled);
    worker.compile_batch({request(1, 0, paragraph("你好"), std::vector{test_override("test_mark")}),
                          request(1, 1, paragraph("你好"), std::vector<Override>{})});
    const auto results = results_of(compiled);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(applied, 1) << "a stale anchor is still in force";
    ASSERT_TRUE(results[0].reanchored.has_value());
    ASSERT_EQ(results[0].reanchored->size(), 1u);
    EXPECT_EQ(results[0].reanchored->front().anchor_state, AnchorState::stale);
    EXPECT_EQ(results[0].reanchored->front().block_path, (std::vector<std::int64_t>{0, 9}));
    EXPECT_FALSE(results[1].reanchored.has_value()) << "an empty list runs no transformer";
}

TEST(CompileWorker, AFailingBlockBecomesOneEmptyBrailleBlockWithACompileError) {
    ScopedKinds kinds;
    kinds.add(
        "test_boom", [](ir::DocumentIR&, const Override&) { throw core::ValueError("boom"); },
        keep_anchor());
    CompileWorker worker(shared_pipeline());
    QSignalSpy compiled(&worker, &CompileWorker::block_compiled);
    QSignalSpy done(&worker, &CompileWorker::batch_done);
    const auto failing = paragraph("坏块");
    const auto empty_text = paragraph("");
    auto list = std::make_shared<ir::List>(
        ir::BlockFields{.blocks = {std::make_shared<ir::ListItem>(ir::BlockFields{.text = "a"}),
                                   std::make_shared<ir::ListItem>(ir::BlockFields{.text = "b"})}});
    worker.compile_batch({request(2, 0, failing, std::vector{test_override("test_boom")}),
                          request(2, 1, empty_text, std::vector{test_override("test_boom")}),
                          request(2, 2, list, std::vector{test_override("test_boom")}),
                          request(2, 3, paragraph("好块"))});
    const auto results = results_of(compiled);
    ASSERT_EQ(results.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const auto& r = results[i];
        EXPECT_TRUE(r.is_fallback) << i;
        ASSERT_EQ(r.compiled->braille_blocks.size(), 1u) << i;
        EXPECT_TRUE(r.compiled->braille_blocks[0].cells.empty());
        EXPECT_EQ(r.compiled->block_id, "");
        ASSERT_EQ(r.compiled->warnings.size(), 1u);
        const auto& w = r.compiled->warnings[0];
        EXPECT_EQ(w.code, "COMPILE_ERROR");
        EXPECT_EQ(w.level, core::WarningLevel::error);
        EXPECT_EQ(w.source, std::optional<std::string>("compile_worker"));
        EXPECT_EQ(w.message, "ValueError: boom");
        EXPECT_FALSE(w.span.has_value());
    }
    EXPECT_EQ(results[0].compiled->ir.get(), failing.get());
    EXPECT_EQ(results[0].compiled->braille_blocks[0].block_type, "paragraph");
    EXPECT_EQ(results[0].compiled->warnings[0].surface, std::optional<std::string>("坏块"));
    EXPECT_FALSE(results[1].compiled->warnings[0].surface.has_value());
    EXPECT_EQ(results[2].compiled->braille_blocks[0].block_type, "list");
    EXPECT_FALSE(results[3].is_fallback);
    EXPECT_EQ(done.count(), 1);
}

TEST(CompileWorker, AConfigurationFailureIsReportedOncePerPipeline) {
    ScopedKinds kinds;
    kinds.add(
        "test_missing",
        [](ir::DocumentIR&, const Override&) {
            throw core::MissingExtraError("jieba", "segmentation");
        },
        keep_anchor());
    CompileWorker worker(shared_pipeline());
    QSignalSpy compiled(&worker, &CompileWorker::block_compiled);
    const auto overrides = std::vector{test_override("test_missing")};
    worker.compile_batch({request(1, 0, paragraph("甲", "b0"), overrides),
                          request(1, 1, paragraph("乙"), overrides)});
    worker.compile_batch({request(2, 0, paragraph("丙"), overrides)});
    worker.set_pipeline(shared_pipeline());
    worker.compile_batch({request(3, 0, paragraph("丁"), overrides)});
    const auto results = results_of(compiled);
    ASSERT_EQ(results.size(), 4u);
    ASSERT_EQ(results[0].compiled->warnings.size(), 1u);
    EXPECT_EQ(results[0].compiled->warnings[0].code, "ENGINE_NOT_INSTALLED");
    EXPECT_FALSE(results[0].compiled->warnings[0].surface.has_value());
    EXPECT_EQ(results[0].compiled->warnings[0].message.rfind("MissingExtraError: ", 0), 0u);
    EXPECT_EQ(results[0].compiled->block_id, "b0");
    EXPECT_TRUE(results[1].is_fallback);
    EXPECT_TRUE(results[1].compiled->warnings.empty());
    EXPECT_TRUE(results[2].compiled->warnings.empty()) << "a later batch repeats silently";
    ASSERT_EQ(results[3].compiled->warnings.size(), 1u) << "a new pipeline reports again";
    EXPECT_EQ(results[3].compiled->warnings[0].code, "ENGINE_NOT_INSTALLED");
}

TEST(CompileWorker, LogsEachFailureWithTheBlockIndexAndTheChainOfCauses) {
    ScopedKinds kinds;
    kinds.add(
        "test_chain",
        [](ir::DocumentIR&, const Override&) {
            try {
                throw core::KeyError("'rule'");
            } catch (const core::KeyError&) {
                core::throw_with_cause(core::ValueError("bad table"));
            }
        },
        keep_anchor());
    kelvara_test::QtLogCapture log("kelvara_ide.ui.workers.compile_worker");
    CompileWorker worker(shared_pipeline());
    QSignalSpy compiled(&worker, &CompileWorker::block_compiled);
    worker.compile_batch(
        {request(1, 3, paragraph("表"), std::vector{test_override("test_chain")})});
    ASSERT_EQ(compiled.count(), 1);
    const auto result = compiled.at(0).at(0).value<CompileResult>();
    ASSERT_EQ(result.compiled->warnings.size(), 1u);
    EXPECT_EQ(result.compiled->warnings[0].message, "ValueError: bad table");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "translate_block failed for block_idx=3\n"
              "ValueError: bad table\n"
              "caused by KeyError: 'rule'");
}

TEST(CompileWorker, BothTablesDescribeItsTwoWarningCodes) {
    const auto zh = kelvara_ide::i18n::make_zh_CN_translator();
    const auto en = kelvara_ide::i18n::make_en_US_translator();
    const struct {
        std::string_view code;
        const char* en;
        const char* zh;
    } cases[] = {
        {COMPILE_ERROR,
         "This block failed to compile and was skipped; see the technical details for the reason",
         "这段内容编译失败，已跳过；具体原因见详情里的技术信息"},
        {ENGINE_NOT_INSTALLED,
         "The selected segmentation or pinyin engine is not installed, so nothing could be "
         "translated; pick an installed engine in Settings",
         "所选的分词或拼音引擎没有装上，整篇都翻译不出来；请到「设置」里换一个已安装的引擎"},
    };
    for (const auto& c : cases) {
        const std::string key = "warning.code." + std::string(c.code);
        EXPECT_EQ(en->get(key), std::optional<std::string>(c.en)) << key;
        EXPECT_EQ(zh->get(key), std::optional<std::string>(c.zh)) << key;
    }
}

// ---------------------------------------------------------------------------
// The worker on a thread of its own, fed the way a tab feeds it: a
// coordinator's batch signal, queued across threads, with direct cancel and
// pipeline calls from this (the GUI) thread.

constexpr int BOUND_MS = 30000;

// Opens once; a blocked compile waits at most BOUND_MS, so a broken test
// cannot hang the program.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> open_future = opened.get_future().share();
    std::atomic<int> entered{0};

    void pass() {
        entered.fetch_add(1);
        open_future.wait_for(std::chrono::milliseconds(BOUND_MS));
    }
    void open() { opened.set_value(); }
};

template <class Predicate>
bool wait_until(Predicate done) {
    QDeadlineTimer deadline(BOUND_MS);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

class ThreadedWorker {
  public:
    explicit ThreadedWorker(std::shared_ptr<const Pipeline> pipeline)
        : worker_(new CompileWorker(std::move(pipeline))) {
        worker_->moveToThread(&thread_);
        // Where the worker emits, that is, where it compiles.
        QObject::connect(
            worker_, &CompileWorker::block_compiled, worker_,
            [this](const CompileResult& r) {
                std::lock_guard lock(lock_);
                emitted_on_.push_back(QThread::currentThread());
                emitted_at_nice_[{r.serial, r.block_idx}] =
                    kelvara_ide::core::current_thread_nice();
            },
            Qt::DirectConnection);
        // What reaches the GUI thread, in arrival order.
        QObject::connect(worker_, &CompileWorker::block_compiled, &receiver_,
                         [this](const CompileResult& r) { results.push_back(r); });
        QObject::connect(worker_, &CompileWorker::batch_done, &receiver_,
                         [this](qint64 serial) { done.push_back(serial); });
        thread_.start();
    }
    ~ThreadedWorker() { shut_down(); }

    // Stops the worker's thread (idempotent); true when it ended in time.
    bool shut_down() {
        if (worker_ == nullptr) return true;
        thread_.quit();
        if (!quit_told_) {
            quit_told_ = true;
            quit_asked_.set_value();
        }
        const bool ended = thread_.wait(BOUND_MS);
        EXPECT_TRUE(ended);
        if (ended) {
            delete worker_;
            worker_ = nullptr;
        }
        return ended;
    }

    // Blocks another thread until shut_down has asked the worker's thread to
    // end; whether it did within the bound.
    bool wait_quit_asked() const {
        return quit_asked_future_.wait_for(std::chrono::milliseconds(BOUND_MS)) ==
               std::future_status::ready;
    }

    CompileWorker& worker() { return *worker_; }
    // A queued call, as a batch from the GUI thread reaches a worker on its
    // own thread.
    void send(const CompileBatch& batch) {
        QMetaObject::invokeMethod(
            worker_, [worker = worker_, batch] { worker->compile_batch(batch); },
            Qt::QueuedConnection);
    }
    bool wait_for_batches(std::size_t count) {
        return wait_until([&] { return done.size() >= count; });
    }
    // Every emission happened on the worker's thread, none on this one.
    void expect_compiled_on_worker_thread() {
        std::lock_guard lock(lock_);
        EXPECT_FALSE(emitted_on_.empty());
        for (QThread* on : emitted_on_) EXPECT_EQ(on, &thread_);
    }

    // The threads the results were emitted on, in order.
    std::vector<QThread*> emitted_on() {
        std::lock_guard lock(lock_);
        return emitted_on_;
    }

    // The nice value of the thread that handed back result (serial, block).
    std::optional<int> emitted_at_nice(std::int64_t serial, std::int64_t block_idx) {
        std::lock_guard lock(lock_);
        const auto found = emitted_at_nice_.find({serial, block_idx});
        if (found == emitted_at_nice_.end()) return std::nullopt;
        return found->second;
    }

    std::vector<CompileResult> results;
    std::vector<std::int64_t> done;

  private:
    std::map<std::pair<std::int64_t, std::int64_t>, int> emitted_at_nice_;
    QThread thread_;
    CompileWorker* worker_;
    QObject receiver_;
    std::mutex lock_;
    std::vector<QThread*> emitted_on_;
    std::promise<void> quit_asked_;
    std::shared_future<void> quit_asked_future_ = quit_asked_.get_future().share();
    bool quit_told_ = false;
};

std::vector<std::pair<std::int64_t, std::int64_t>> serial_and_index(
    const std::vector<CompileResult>& results) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& r : results) out.emplace_back(r.serial, r.block_idx);
    return out;
}

TEST(CompileWorkerThread, ANewerSerialCancelsTheRestOfTheRunningBatch) {
    Gate gate;
    ScopedKinds kinds;
    kinds.add(
        "test_gate", [&](ir::DocumentIR&, const Override&) { gate.pass(); }, keep_anchor());
    ThreadedWorker tab(shared_pipeline());
    tab.send({request(7, 0, paragraph("一"), std::vector{test_override("test_gate")}),
              request(7, 3, paragraph("二")), request(7, 5, paragraph("三"))});
    ASSERT_TRUE(wait_until([&] { return gate.entered.load() == 1; }));
    // An edit: the coordinator cancels batch 7 and sends batch 8 while
    // block 0 of batch 7 is still compiling.
    tab.worker().cancel_through(7);
    tab.send({request(8, 0, paragraph("一")), request(8, 3, paragraph("二")),
              request(8, 5, paragraph("三"))});
    gate.open();
    ASSERT_TRUE(tab.wait_for_batches(2));
    EXPECT_EQ(tab.done, (std::vector<std::int64_t>{7, 8}));
    using Pair = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(serial_and_index(tab.results), (std::vector<Pair>{{7, 0}, {8, 0}, {8, 3}, {8, 5}}))
        << "the running block finishes and emits, the rest of batch 7 is skipped";
    for (const auto& r : tab.results) EXPECT_FALSE(r.is_fallback);
    tab.expect_compiled_on_worker_thread();
}

TEST(CompileWorkerThread, FailingBlocksBecomeFallbacksAndEachBatchEndsOnce) {
    ScopedKinds kinds;
    kinds.add(
        "test_value", [](ir::DocumentIR&, const Override&) { throw core::ValueError("no rule"); },
        keep_anchor());
    kinds.add(
        "test_extra",
        [](ir::DocumentIR&, const Override&) {
            throw core::MissingExtraError("thulac", "zh-thulac");
        },
        keep_anchor());
    ThreadedWorker tab(shared_pipeline());
    const auto value = std::vector{test_override("test_value")};
    const auto extra = std::vector{test_override("test_extra")};
    tab.send({request(1, 0, paragraph("坏"), value), request(1, 1, paragraph("缺"), extra),
              request(1, 2, paragraph("好"))});
    tab.send({request(2, 0, paragraph("又缺"), extra)});
    tab.send({});
    tab.send({request(4, 0, paragraph("坏"), value)});
    ASSERT_TRUE(tab.wait_for_batches(4));
    // Settle: nothing more may arrive after the last batch's end.
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.done, (std::vector<std::int64_t>{1, 2, 0, 4}));
    ASSERT_EQ(tab.results.size(), 5u);

    const auto codes = [](const CompileResult& r) {
        std::vector<std::string> out;
        for (const auto& w : r.compiled->warnings) out.push_back(w.code);
        return out;
    };
    using Codes = std::vector<std::string>;
    const struct {
        bool fallback;
        Codes codes;
    } expected[] = {
        {true, {"COMPILE_ERROR"}},
        {true, {"ENGINE_NOT_INSTALLED"}},
        {false, {}},
        // The same configuration failure in a later batch stays silent.
        {true, {}},
        // Ordinary errors are reported every time.
        {true, {"COMPILE_ERROR"}},
    };
    for (std::size_t i = 0; i < tab.results.size(); ++i) {
        const auto& r = tab.results[i];
        EXPECT_EQ(r.is_fallback, expected[i].fallback) << i;
        EXPECT_EQ(codes(r), expected[i].codes) << i;
        if (r.is_fallback) {
            ASSERT_EQ(r.compiled->braille_blocks.size(), 1u) << i;
            EXPECT_TRUE(r.compiled->braille_blocks[0].cells.empty()) << i;
        }
    }
    EXPECT_EQ(tab.results[0].compiled->warnings[0].message, "ValueError: no rule");
    EXPECT_EQ(tab.results[0].compiled->warnings[0].surface, std::optional<std::string>("坏"));
    EXPECT_EQ(
        tab.results[1].compiled->warnings[0].message,
        "MissingExtraError: " + std::string(core::MissingExtraError("thulac", "zh-thulac").what()));
    tab.expect_compiled_on_worker_thread();
}

TEST(CompileWorkerThread, APipelineSwappedMidBatchServesOnlyTheNextBatch) {
    const auto chinese = shared_pipeline();
    const auto japanese = std::make_shared<const Pipeline>(
        kelvara::pipeline::PipelineOptions{.profile = "ja_current"});
    const std::string text = "ABC 123";
    const auto cells_by = [&](const Pipeline& pipeline) {
        return pipeline.translate_block(paragraph(text), {}).braille_blocks.at(0).cells;
    };
    const auto chinese_cells = cells_by(*chinese);
    const auto japanese_cells = cells_by(*japanese);
    ASSERT_NE(chinese_cells, japanese_cells) << "the two profiles must tell apart";

    Gate gate;
    ScopedKinds kinds;
    kinds.add(
        "test_gate", [&](ir::DocumentIR&, const Override&) { gate.pass(); }, keep_anchor());
    ThreadedWorker tab(chinese);
    tab.send({request(1, 0, paragraph(text), std::vector{test_override("test_gate")}),
              request(1, 1, paragraph(text))});
    ASSERT_TRUE(wait_until([&] { return gate.entered.load() == 1; }));
    tab.worker().set_pipeline(japanese);
    gate.open();
    tab.send({request(2, 0, paragraph(text))});
    ASSERT_TRUE(tab.wait_for_batches(2));
    ASSERT_EQ(tab.results.size(), 3u);
    EXPECT_EQ(tab.results[0].compiled->braille_blocks.at(0).cells, chinese_cells);
    EXPECT_EQ(tab.results[1].compiled->braille_blocks.at(0).cells, chinese_cells);
    EXPECT_EQ(tab.results[2].compiled->braille_blocks.at(0).cells, japanese_cells);
}

// ---------------------------------------------------------------------------
// Short batches (an edit's blocks) on the worker's thread at its priority,
// long ones behind the main thread, side by side.

// Requests of one batch whose compile notes the nice value of the thread it
// runs on; the gated one waits for the test's gate first.
class Probe {
  public:
    explicit Probe(ScopedKinds& kinds) {
        kinds.add(
            "test_probe",
            [this](ir::DocumentIR&, const Override& ov) {
                {
                    std::lock_guard lock(lock_);
                    compiled_at_nice_[ov.override_id] = kelvara_ide::core::current_thread_nice();
                }
                if (ov.override_id == gated_) gate.pass();
            },
            keep_anchor());
    }

    static std::string text_of(std::int64_t idx) { return "第" + std::to_string(idx) + "段"; }

    // `count` requests of batch `serial`, the first one gated when asked.
    CompileBatch batch(std::int64_t serial, std::int64_t count, bool gated) {
        std::vector<CompileRequest> out;
        for (std::int64_t idx = 0; idx < count; ++idx) {
            const std::string id = name(serial, idx);
            if (gated && idx == 0) gated_ = id;
            out.push_back(request(serial, idx, paragraph(text_of(idx)),
                                  std::vector{test_override("test_probe", id)}));
        }
        return CompileBatch(std::make_shared<const CompileBatch::Requests>(std::move(out)));
    }

    std::optional<int> compiled_at_nice(std::int64_t serial, std::int64_t idx) {
        std::lock_guard lock(lock_);
        const auto found = compiled_at_nice_.find(name(serial, idx));
        if (found == compiled_at_nice_.end()) return std::nullopt;
        return found->second;
    }

    Gate gate;

  private:
    static std::string name(std::int64_t serial, std::int64_t idx) {
        return "probe-" + std::to_string(serial) + "-" + std::to_string(idx);
    }
    std::string gated_;
    std::mutex lock_;
    std::map<std::string, int> compiled_at_nice_;
};

// The cells a fresh compile of block `idx`'s text gives.
std::vector<std::vector<ir::BrailleCell>> fresh_cells(std::int64_t idx) {
    std::vector<std::vector<ir::BrailleCell>> out;
    for (const auto& block :
         shared_pipeline()->translate_block(paragraph(Probe::text_of(idx)), {}).braille_blocks) {
        out.push_back(block.cells);
    }
    return out;
}

// A parsed paragraph spanning `length` code points of its source.
ir::BlockPtr spanned(std::int64_t length) {
    return std::make_shared<ir::Paragraph>(
        ir::BlockFields{.text = "段", .span = core::Span(100, 100 + length)});
}

// One request for each block, in order.
CompileBatch batch_of(std::vector<ir::BlockPtr> blocks) {
    std::vector<CompileRequest> out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        out.push_back(request(1, static_cast<std::int64_t>(i), std::move(blocks[i])));
    }
    return CompileBatch(std::make_shared<const CompileBatch::Requests>(std::move(out)));
}

TEST(CompileWorker, ABatchIsShortForAFewBlocksOfAnEditsSize) {
    const std::int64_t half = SMALL_BATCH_CODE_POINTS / 2;
    const struct {
        const char* name;
        std::vector<ir::BlockPtr> blocks;
        bool small;
    } cases[] = {
        {"no request", {}, true},
        {"one block", {spanned(10)}, true},
        {"as many blocks as an edit's",
         std::vector<ir::BlockPtr>(SMALL_BATCH_REQUESTS, spanned(10)), true},
        {"one block more", std::vector<ir::BlockPtr>(SMALL_BATCH_REQUESTS + 1, spanned(10)), false},
        {"two blocks up to the bound", {spanned(half), spanned(half)}, true},
        {"two blocks past it", {spanned(half), spanned(half + 1)}, false},
        {"one long block", {spanned(SMALL_BATCH_CODE_POINTS + 1)}, false},
        // Without a span, the text's bytes count.
        {"a long unparsed block",
         {paragraph(std::string(SMALL_BATCH_CODE_POINTS + 1, 'a'))},
         false},
        {"a short unparsed block", {paragraph("abc")}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_small_batch(batch_of(c.blocks)), c.small) << c.name;
    }
}

TEST(CompileWorker, OnlyAnEditsFewShortBlocksOfProseAreTiny) {
    const auto with_span = [](ir::BlockPtr block, std::int64_t length) {
        std::const_pointer_cast<ir::Block>(block)->span = core::Span(0, length);
        return block;
    };
    // An item of text, holding `nested` lists.
    const auto list_of = [](std::vector<ir::BlockPtr> nested) {
        auto item = std::make_shared<ir::ListItem>(
            ir::BlockFields{.blocks = std::move(nested), .text = "项"});
        return std::make_shared<ir::List>(ir::BlockFields{.blocks = {std::move(item)}});
    };
    const auto graphic = [] {
        return std::make_shared<ir::GraphicBlock>(ir::BlockFields{.text = "<svg/>"},
                                                  ir::EmbeddedFields{});
    };
    const auto math = [] {
        return std::make_shared<ir::MathBlock>(ir::BlockFields{.text = "x"},
                                               ir::EmbeddedFields{.source = "x"});
    };
    const auto table = [] {
        auto cell = std::make_shared<ir::TableCell>(ir::BlockFields{.text = "甲"});
        auto row = std::make_shared<ir::TableRow>(ir::BlockFields{.blocks = {cell}});
        return std::make_shared<ir::Table>(ir::BlockFields{.blocks = {row}});
    };
    const std::int64_t half = TINY_BATCH_CODE_POINTS / 2;
    const struct {
        const char* name;
        std::vector<ir::BlockPtr> blocks;
        bool tiny;
    } cases[] = {
        {"no request", {}, false},
        {"one paragraph", {spanned(60)}, true},
        {"an edit's blocks", std::vector<ir::BlockPtr>(TINY_BATCH_REQUESTS, spanned(60)), true},
        {"one block more", std::vector<ir::BlockPtr>(TINY_BATCH_REQUESTS + 1, spanned(60)), false},
        {"two blocks up to the bound", {spanned(half), spanned(half)}, true},
        {"two blocks past it", {spanned(half), spanned(half + 1)}, false},
        {"one long paragraph", {spanned(TINY_BATCH_CODE_POINTS + 1)}, false},
        // Only a parsed block's length is known without reading its text.
        {"a block without a span", {paragraph("abc")}, false},
        {"a list", {with_span(list_of({}), 10)}, true},
        {"a list within a list", {with_span(list_of({list_of({})}), 10)}, true},
        {"a graphic", {with_span(graphic(), 10)}, false},
        {"a formula", {with_span(math(), 10)}, false},
        {"a table", {with_span(table(), 10)}, false},
        {"prose beside a formula", {spanned(10), with_span(math(), 10)}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_tiny_batch(batch_of(c.blocks)), c.tiny) << c.name;
    }
}

TEST(CompileWorkerThread, ABatchCompiledHereIsAnsweredOnTheCallersThreadBeforeTheCallReturns) {
    ThreadedWorker threaded(shared_pipeline());
    threaded.worker().compile_here(
        CompileBatch{request(4, 0, paragraph("中文")), request(4, 1, paragraph("盲文"))});
    // Nothing waited for: the results are here already.
    ASSERT_EQ(threaded.results.size(), 2U);
    EXPECT_EQ(serial_and_index(threaded.results),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 0}, {4, 1}}));
    for (const auto& result : threaded.results) {
        ASSERT_NE(result.compiled, nullptr);
        EXPECT_FALSE(result.is_fallback);
    }
    EXPECT_EQ(threaded.done, (std::vector<std::int64_t>{4}));
    const auto on = threaded.emitted_on();
    ASSERT_EQ(on.size(), 2U);
    for (QThread* thread : on) EXPECT_EQ(thread, QThread::currentThread());
    // The worker's own thread still serves what is sent to it.
    threaded.send(CompileBatch{request(5, 0, paragraph("点字"))});
    ASSERT_TRUE(threaded.wait_for_batches(2));
    EXPECT_EQ(threaded.done.back(), 5);
}

struct OverlapCase {
    const char* name;
    // The first batch, gated at its first request until the second batch
    // has been sent (and, when it is short and nothing waits for the first,
    // has ended).
    std::int64_t first_size;
    // Raised to the first batch's serial before the second is sent.
    bool cancel_first;
    std::int64_t second_size;
    // How many of the first batch's results arrive (the rest are skipped).
    std::int64_t first_results;
};

bool is_short(std::int64_t size) { return static_cast<std::size_t>(size) <= SMALL_BATCH_REQUESTS; }

TEST(CompileWorkerThread, ShortAndLongBatchesSideBySideEachResultOnceInOrder) {
    constexpr std::int64_t SHORT = 3;
    constexpr std::int64_t LONG = static_cast<std::int64_t>(SMALL_BATCH_REQUESTS) + 4;
    // Long enough for the helpers.
    constexpr std::int64_t LONGER = 24;
    const OverlapCase cases[] = {
        {"a short batch while a long one compiles", LONG, false, SHORT, LONG},
        {"a short batch while a long one compiles on helpers", LONGER, false, SHORT, LONGER},
        {"a long batch after a short one", SHORT, false, LONGER, SHORT},
        {"a long batch after a long one", LONG, false, LONGER, LONG},
        // An edit typed while a document opens: the rest of the open is
        // dropped; on one thread its running block still arrives.
        {"the long batch cancelled by a short one", LONG, true, SHORT, 1},
        {"the long batch on helpers cancelled by a short one", LONGER, true, SHORT, 0},
        {"the short batch cancelled by a long one", SHORT, true, LONGER, 1},
        {"the long batch cancelled by a long one", LONGER, true, LONG, 0},
    };
    const int main_nice = kelvara_ide::core::main_thread_nice();
    std::map<std::int64_t, std::vector<std::vector<ir::BrailleCell>>> fresh;
    for (std::int64_t idx = 0; idx < LONGER; ++idx) fresh[idx] = fresh_cells(idx);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedKinds kinds;
        Probe probe(kinds);
        ThreadedWorker tab(shared_pipeline());
        tab.send(probe.batch(1, c.first_size, true));
        ASSERT_TRUE(wait_until([&] { return probe.gate.entered.load() == 1; }));
        if (c.cancel_first) tab.worker().cancel_through(1);
        tab.send(probe.batch(2, c.second_size, false));
        if (is_short(c.second_size) && !is_short(c.first_size)) {
            // Served beside the long batch, not behind it.
            ASSERT_TRUE(tab.wait_for_batches(1));
            EXPECT_EQ(tab.done, (std::vector<std::int64_t>{2}));
        }
        probe.gate.open();
        ASSERT_TRUE(tab.wait_for_batches(2));
        QCoreApplication::processEvents();
        EXPECT_EQ(tab.done.size(), 2u);
        // The long batches' thread ends once none is left.
        EXPECT_TRUE(wait_until([&] { return !tab.worker().is_compiling_long_batch(); }));

        // Per batch: the expected blocks, each once, in request order.
        std::map<std::int64_t, std::vector<std::int64_t>> got;
        for (const auto& r : tab.results) {
            got[r.serial].push_back(r.block_idx);
            ASSERT_TRUE(r.compiled) << r.serial << "/" << r.block_idx;
            EXPECT_FALSE(r.is_fallback);
            std::vector<std::vector<ir::BrailleCell>> cells;
            for (const auto& block : r.compiled->braille_blocks) cells.push_back(block.cells);
            EXPECT_EQ(cells, fresh[r.block_idx]) << r.serial << "/" << r.block_idx;
        }
        const auto first_n = [](std::int64_t n) {
            std::vector<std::int64_t> out;
            for (std::int64_t i = 0; i < n; ++i) out.push_back(i);
            return out;
        };
        EXPECT_EQ(got[1], first_n(c.first_results));
        EXPECT_EQ(got[2], first_n(c.second_size));

        // Short batches compile and hand back at the main thread's
        // priority, long ones below it.
        const auto check_priority = [&](std::int64_t serial, std::int64_t size,
                                        std::int64_t results) {
            for (std::int64_t idx = 0; idx < results; ++idx) {
                const auto compiled = probe.compiled_at_nice(serial, idx);
                const auto emitted = tab.emitted_at_nice(serial, idx);
                ASSERT_TRUE(compiled && emitted) << serial << "/" << idx;
                if (is_short(size)) {
                    EXPECT_EQ(*compiled, main_nice) << serial << "/" << idx;
                    EXPECT_EQ(*emitted, main_nice) << serial << "/" << idx;
                } else if (main_nice < 19) {
                    EXPECT_GT(*compiled, main_nice) << serial << "/" << idx;
                    EXPECT_GT(*emitted, main_nice) << serial << "/" << idx;
                }
            }
        };
        check_priority(1, c.first_size, c.first_results);
        check_priority(2, c.second_size, c.second_size);
    }
}

TEST(CompileWorkerThread, ShutdownWithAShortAndALongBatchRunningEndsBoth) {
    ScopedKinds kinds;
    Probe probe(kinds);
    Gate short_gate;
    std::atomic<int> stops{0};
    ThreadedWorker tab(shared_pipeline());
    // The long block returns once the finishing thread has told the long
    // batch to stop.
    tab.worker().on_long_batches_stopping([&] {
        if (stops.fetch_add(1) == 0) probe.gate.open();
    });
    // The long batch waits at its first block on its own thread ...
    tab.send(probe.batch(1, 24, true));
    ASSERT_TRUE(wait_until([&] { return probe.gate.entered.load() == 1; }));
    ASSERT_TRUE(tab.worker().is_compiling_long_batch());
    // ... while a short one holds the worker's thread in its compile.
    kinds.add(
        "test_gate", [&](ir::DocumentIR&, const Override&) { short_gate.pass(); }, keep_anchor());
    tab.send({request(2, 0, paragraph(Probe::text_of(0)), std::vector{test_override("test_gate")}),
              request(2, 1, paragraph(Probe::text_of(1)))});
    ASSERT_TRUE(wait_until([&] { return short_gate.entered.load() == 1; }));
    // Let go once the stop has been asked for: the short batch first, so
    // that its thread is finishing (and stopping the long batch) by the time
    // the long one's block returns.
    std::thread opener([&] {
        EXPECT_TRUE(tab.wait_quit_asked());
        short_gate.open();
    });
    EXPECT_TRUE(tab.shut_down()) << "the thread and the long batch's thread end";
    opener.join();
    EXPECT_GE(stops.load(), 1);
    QCoreApplication::processEvents();
    // The short batch under way ends whole; of the long one at most a first
    // stretch arrives, each block once and in order.
    std::map<std::int64_t, std::vector<std::int64_t>> got;
    for (const auto& r : tab.results) got[r.serial].push_back(r.block_idx);
    EXPECT_EQ(got[2], (std::vector<std::int64_t>{0, 1}));
    for (std::size_t i = 0; i < got[1].size(); ++i) {
        EXPECT_EQ(got[1][i], static_cast<std::int64_t>(i));
    }
    EXPECT_LT(got[1].size(), 24u) << "the long batch was stopped, not compiled whole";
}

}  // namespace
