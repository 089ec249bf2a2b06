#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"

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
                          .overrides = std::move(overrides)};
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

TEST(CompileWorker, RunsOnItsOwnThreadAndAnswersThroughQueuedSignals) {
    QThread thread;
    auto* worker = new CompileWorker(shared_pipeline());
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();

    QObject sender;
    QSignalSpy compiled(worker, &CompileWorker::block_compiled);
    QSignalSpy done(worker, &CompileWorker::batch_done);
    std::vector<Qt::HANDLE> threads;
    QObject::connect(worker, &CompileWorker::block_compiled, &sender,
                     [&](const CompileResult&) { threads.push_back(QThread::currentThreadId()); });
    QMetaObject::invokeMethod(
        worker,
        [worker] {
            worker->compile_batch(
                {request(1, 0, paragraph("线程")), request(1, 1, paragraph("测试"))});
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(done.wait(30000));
    EXPECT_EQ(compiled.count(), 2);
    for (const auto id : threads) EXPECT_EQ(id, QThread::currentThreadId());
    thread.quit();
    thread.wait();
}

}  // namespace
