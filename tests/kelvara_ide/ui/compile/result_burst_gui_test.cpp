// A long batch's results come from the worker's threads in a burst: they
// reach the slots and the published snapshots in the order they were sent,
// each once, however few turns of the event loop carry them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QSignalSpy>
#include <QThread>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/pipeline/block_identity.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/ui/compile/compile_road.hpp"
#include "kelvara_ide/ui/compile/internal/compile_stage.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"
#include "support/compiled_snapshot.hpp"

namespace {

using kelvara_ide::domain::Override;
using namespace kelvara_ide::ui::compile;
using kelvara_ide::ui::workers::CompileBatch;
using kelvara_ide::ui::workers::CompileRequest;
using kelvara_ide::ui::workers::CompileResult;
using kelvara_ide::ui::workers::CompileWorker;
using kelvara_test::markdown_paragraphs;

constexpr int BOUND_MS = 60000;

PipelinePtr pipeline() {
    static const auto shared = std::make_shared<const kelvara::pipeline::Pipeline>(
        kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    return shared;
}

std::vector<std::string> numbered(std::size_t n, const std::string& stem) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(stem + std::to_string(i) + "段。");
    return out;
}

CompileResult result_for(const CompileRequest& request) {
    return CompileResult{
        .serial = request.serial,
        .block_idx = request.block_idx,
        .source_hash = request.source_hash,
        .compiled = std::make_shared<const kelvara::pipeline::CompiledBlock>(
            pipeline()->translate_block(request.block)),
    };
}

// Counts the queued calls that reach an object.
class QueuedCalls : public QObject {
  public:
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++count;
        return QObject::eventFilter(watched, event);
    }
};

// A coordinator whose batches the test answers itself, from a thread of its
// own, as the worker's long-batch thread does.
struct Rig {
    std::string text;
    std::int64_t cursor = 0;
    CompileWorker worker{pipeline()};
    CompileCoordinator coord{&worker, DEFAULT_DEBOUNCE_MS, [this] {
                                 return CompileInputs{text, cursor, {}, "markdown", pipeline()};
                             }};
    QSignalSpy batches{&coord, &CompileCoordinator::request_batch};
    QSignalSpy ready{&coord, &CompileCoordinator::ready_to_publish};
    QSignalSpy visible{&coord, &CompileCoordinator::visible_blocks_ready};

    Rig() {
        QObject::disconnect(&coord, &CompileCoordinator::request_batch, &worker,
                            &CompileWorker::compile_batch);
    }
    CompileBatch last_batch() const {
        return batches.at(batches.count() - 1).at(0).value<CompileBatch>();
    }
    // Sends `results` and the end of batch `serial` from another thread and
    // returns once all of it is sent (none of it handled yet: this thread's
    // loop has not turned).
    void send_from_thread(const std::vector<CompileResult>& results, std::int64_t serial) {
        std::thread sender([&] {
            for (const auto& result : results) Q_EMIT worker.block_compiled(result);
            Q_EMIT worker.batch_done(serial);
        });
        sender.join();
    }
};

// The position of paragraph `idx` in markdown_paragraphs(texts), in code points.
std::int64_t offset_of(const std::vector<std::string>& texts, std::size_t idx) {
    std::int64_t at = 0;
    for (std::size_t i = 0; i < idx; ++i) {
        at += static_cast<std::int64_t>(kelvara::core::cp_length(texts[i])) + 2;
    }
    return at;
}

TEST(ResultBurst, ABurstFromAnotherThreadFillsTheSlotsInTheOrderSent) {
    struct Case {
        std::size_t blocks;
        std::size_t cursor_block;
    };
    for (const Case c : {Case{VISIBLE_BLOCKS + 1, 0}, Case{300, 150}, Case{1000, 999}}) {
        SCOPED_TRACE(c.blocks);
        Rig rig;
        const auto texts = numbered(c.blocks, "第");
        rig.text = markdown_paragraphs(texts);
        rig.cursor = offset_of(texts, c.cursor_block);
        rig.coord.kick_now();
        ASSERT_EQ(rig.batches.count(), 1);
        const CompileBatch batch = rig.last_batch();
        ASSERT_EQ(batch.size(), c.blocks);
        ASSERT_EQ(batch.front().block_idx, static_cast<std::int64_t>(c.cursor_block));
        std::vector<CompileResult> results;
        for (const auto& request : batch) results.push_back(result_for(request));

        // The slots filled when the first screenful is announced: exactly
        // the blocks sent first.
        std::vector<std::int64_t> filled_at_preview;
        QObject::connect(&rig.coord, &CompileCoordinator::visible_blocks_ready, [&] {
            const auto& slots = rig.coord.compiled_blocks();
            for (std::size_t i = 0; i < slots.size(); ++i) {
                if (slots[i]) filled_at_preview.push_back(static_cast<std::int64_t>(i));
            }
        });
        QueuedCalls calls;
        rig.coord.installEventFilter(&calls);
        rig.send_from_thread(results, batch.front().serial);
        EXPECT_EQ(rig.ready.count(), 0) << "handled on this thread only";
        EXPECT_EQ(rig.coord.compiled_blocks().size(), c.blocks);
        EXPECT_EQ(rig.coord.compiled_blocks()[c.cursor_block], nullptr);
        ASSERT_TRUE(rig.ready.wait(BOUND_MS));

        std::vector<std::int64_t> sent_first;
        for (std::size_t i = 0; i < VISIBLE_BLOCKS; ++i) sent_first.push_back(batch[i].block_idx);
        std::sort(sent_first.begin(), sent_first.end());
        EXPECT_EQ(rig.visible.count(), 1);
        EXPECT_EQ(filled_at_preview, sent_first);
        EXPECT_EQ(rig.ready.count(), 1);
        EXPECT_FALSE(rig.coord.is_compiling());
        EXPECT_LT(calls.count, static_cast<int>(results.size()))
            << "a burst reaches this thread in fewer calls than results";
        const auto& slots = rig.coord.compiled_blocks();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            ASSERT_NE(slots[i], nullptr) << i;
            EXPECT_EQ(kelvara::pipeline::block_surface(*slots[i]->ir), texts[i]) << i;
        }
    }
}

TEST(ResultBurst, OfTwoResultsForOneBlockTheLaterSentHoldsTheSlot) {
    Rig rig;
    const auto texts = numbered(200, "第");
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    const CompileBatch batch = rig.last_batch();
    std::vector<CompileResult> results;
    for (const auto& request : batch) results.push_back(result_for(request));
    // Block 7 first gets the braille of block 8 (a result of the same
    // serial, as a worker could send it), then its own, sent later.
    CompileResult stray = results[8];
    stray.block_idx = 7;
    stray.source_hash = "stray";
    results.insert(results.begin() + 3, stray);
    rig.send_from_thread(results, batch.front().serial);
    ASSERT_TRUE(rig.ready.wait(BOUND_MS));
    const auto& slots = rig.coord.compiled_blocks();
    ASSERT_NE(slots[7], nullptr);
    EXPECT_EQ(kelvara::pipeline::block_surface(*slots[7]->ir), texts[7]);
    EXPECT_EQ(rig.ready.count(), 1);
}

TEST(ResultBurst, ABurstStillWaitingWhenTheDocumentGoesFillsNothing) {
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release);
        Rig rig;
        rig.text = markdown_paragraphs(numbered(200, "第"));
        rig.coord.kick_now();
        const CompileBatch batch = rig.last_batch();
        std::vector<CompileResult> results;
        for (const auto& request : batch) results.push_back(result_for(request));
        rig.send_from_thread(results, batch.front().serial);
        if (release) {
            rig.coord.release();
        } else {
            rig.coord.reset();
        }
        // What was sent is handled (and dropped) by the calls already on
        // their way; one more queued call comes after them.
        QSignalSpy after(&rig.coord, &QObject::objectNameChanged);
        QMetaObject::invokeMethod(
            &rig.coord, [&] { rig.coord.setObjectName("after"); }, Qt::QueuedConnection);
        ASSERT_TRUE(after.wait(BOUND_MS));
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.ready.count(), 0);
        EXPECT_EQ(rig.visible.count(), 0);
        EXPECT_TRUE(rig.coord.compiled_blocks().empty());
        EXPECT_EQ(rig.coord.cache().size(), 0u);
    }
}

// One tab's road with its worker on a thread of its own, as in the studio.
struct Road {
    QThread thread;
    CompileWorker* worker = new CompileWorker(pipeline());
    kelvara_ide::domain::DocumentModel model;
    class NoOverrides : public OverrideStoreInterface {
      public:
        std::vector<Override> overrides() const override { return {}; }
        void replace(std::vector<Override>) override {}
    } overrides;
    class NoCases : public CaseStoreInterface {
      public:
        void sync_warning_cases(const std::vector<kelvara::core::Warning>&) override {}
        std::map<std::string, kelvara_ide::domain::WarningCase> warning_cases() const override {
            return {};
        }
    } cases;
    std::vector<SnapshotPtr> published;
    std::unique_ptr<CompileRoad> road;

    Road() {
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
        road = std::make_unique<CompileRoad>(RoadParts{
            .worker = worker,
            .debounce_ms = 0,
            .inputs =
                [this] {
                    return CompileInputs{model.shared_source(), model.cursor_offset(),
                                         overrides.shared_overrides(), "markdown", pipeline()};
                },
            .overrides = {},
            .override_store = overrides,
            .case_store = cases,
            .document_model = model,
            .before_publish = [](const SnapshotPtr&) {},
            .get_pane_layout = [] { return kelvara_ide::ui::features::BraillePaneLayout{}; },
            .get_pipeline = [] { return pipeline(); },
        });
        QObject::connect(road.get(), &CompileRoad::snapshot_published,
                         [this](const SnapshotPtr& snap) { published.push_back(snap); });
    }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;
    ~Road() {
        road->release();
        road.reset();
        thread.quit();
        thread.wait();
    }
};

TEST(ResultBurst, ALongDocumentReachesThePanesAsItsFirstBlocksThenWhole) {
    Road tab;
    const auto texts = numbered(2000, "长文第");
    const std::string text = markdown_paragraphs(texts);
    tab.model.set_source(text, 0);
    tab.road->compile_now();
    QDeadlineTimer deadline(BOUND_MS);
    while ((tab.road->is_busy() || !tab.road->slots_complete()) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_TRUE(tab.road->slots_complete());
    ASSERT_EQ(tab.published.size(), 2u) << "the first screenful, then the whole";
    const SnapshotPtr& first = tab.published.front();
    const SnapshotPtr& whole = tab.published.back();
    ASSERT_TRUE(first && whole && !first->is_empty() && !whole->is_empty());
    ASSERT_GE(first->ir->blocks.size(), VISIBLE_BLOCKS);
    ASSERT_LT(first->ir->blocks.size(), texts.size());
    for (std::size_t i = 0; i < first->ir->blocks.size(); ++i) {
        EXPECT_EQ(first->leaves[i].source_text.str(), texts[i]) << i;
    }
    const auto expected = kelvara_test::compiled_snapshot(text);
    EXPECT_EQ(whole->ir->blocks.size(), texts.size());
    EXPECT_TRUE(whole->layout->display_text == expected->layout->display_text)
        << "the braille of the blocks compiled one by one";
    EXPECT_TRUE(whole->doc_text() == expected->doc_text());
}

}  // namespace
