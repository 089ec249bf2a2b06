#pragma once
// The tab's compile worker: it runs the engine's per-block compile off the
// GUI thread. Batches of requests come in through `compile_batch` (a queued
// connection once the worker lives on its own thread); one result per
// compiled block and one end-of-batch signal go back.
//
// Threads and identity. A request owns what it compiles: the block is an
// immutable IR object held by shared pointer, and the engine populates a
// block of its own from it, so nothing the window shows is ever written by
// this thread. Results carry the compiled block by shared pointer too, so a
// queued delivery copies no braille.
//
// Priorities. The worker's own thread runs at the priority it was started
// with (the GUI thread's, in the studio) and compiles only short batches
// (an edit's few blocks) itself, so that an edit's braille never queues
// behind other work for a core. A long batch (an open, a profile switch, a
// large edit) goes to a thread of its own, started for it below the main
// thread (see thread_priority.hpp), which compiles it, with lowered helpers
// when it is long enough, and sends its results in request order; long
// batches follow one another on it in the order they came, and it ends when
// none is left. A short batch that comes while a long one compiles is served
// at once, beside it. That thread is stopped and waited for when the
// worker's thread finishes or the worker goes, whichever comes first. A
// worker living on the GUI thread compiles every batch where it is asked
// for, its caller reading the results when the call returns; so does
// `compile_here` on any thread (the coordinator's way with an edit's tiny
// batch).
//
// Shared fields: the cancellation mark is an atomic integer (raised from the
// GUI thread, read before every request); the pipeline is swapped under a
// lock of its own and read once per batch; the set of configuration failures
// already reported has its own lock; the queue of long batches and their
// thread have theirs. No invariant spans two of them.
#include <QObject>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/block_identity.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/pipeline/results.hpp"
#include "kelvara_ide/domain/overrides.hpp"

namespace kelvara_ide::ui::workers {

using TreeSubcache = kelvara::pipeline::TreeSubcache;
using PipelinePtr = std::shared_ptr<const kelvara::pipeline::Pipeline>;

// One block awaiting compilation.
struct CompileRequest {
    std::int64_t serial = 0;
    // Index among the document's top-level blocks; echoed in the result.
    std::int64_t block_idx = 0;
    kelvara::ir::BlockPtr block = nullptr;
    // The caller's cache key, echoed in the result.
    std::string source_hash;
    // The block's overrides, paths rebased to start at 0; null or empty
    // means no override applies. Only read, and shared between the requests
    // of blocks that receive the same list (a document-wide reading reaches
    // every block).
    std::shared_ptr<const std::vector<domain::Override>> overrides = nullptr;
    // Parsed trees offered to the engine; shared by every request of a batch
    // and only read.
    std::shared_ptr<const TreeSubcache> tree_subcache_in = std::make_shared<const TreeSubcache>();
    // Keep the populated block with its inline nodes deferred (made again
    // from `block` with the batch's pipeline when first read; see
    // pipeline::defer_populated_inlines), where no override applies and the
    // block allows it: a long document's host reads them seldom.
    bool defer_inlines = false;
};

// The output of one request.
struct CompileResult {
    std::int64_t serial = 0;
    std::int64_t block_idx = 0;
    std::string source_hash;
    std::shared_ptr<const kelvara::pipeline::CompiledBlock> compiled = nullptr;
    // The compiled `ir` with its inline nodes deferred, when the request
    // asked for it and the block allows it; null otherwise.
    kelvara::ir::BlockPtr deferred_ir = nullptr;
    // The request's overrides as re-anchored against the block before they
    // were applied; absent when no override transformer ran.
    std::optional<std::vector<domain::Override>> reanchored = std::nullopt;
    bool is_fallback = false;
    // What the worker's preparer made of the result on the compile thread
    // (the host's own record, opaque here), or null.
    std::shared_ptr<const void> prepared = nullptr;
};

// Run on the compile thread on every result before it is sent: the host's
// per-result work (the studio's compaction) done off the GUI thread. It
// must be safe on any thread and throw nothing.
using ResultPreparer = std::function<void(CompileResult&)>;

// The requests of one batch, immutable once made and shared: a queued
// delivery to the worker's thread copies a handle, never the requests (a
// long document's batch, copied request by request, held the GUI thread for
// tens of milliseconds while it opened). Read like a vector.
class CompileBatch {
  public:
    using Requests = std::vector<CompileRequest>;
    using const_iterator = Requests::const_iterator;

    CompileBatch() = default;
    CompileBatch(std::initializer_list<CompileRequest> requests)
        : requests_(std::make_shared<const Requests>(requests)) {}
    // Takes the requests over without copying one; `requests` may be a
    // handle that frees them elsewhere when the last copy goes.
    explicit CompileBatch(std::shared_ptr<const Requests> requests)
        : requests_(std::move(requests)) {}

    // The one vector every copy of this batch reads.
    const Requests& requests() const noexcept { return requests_ ? *requests_ : no_requests(); }
    std::size_t size() const noexcept { return requests().size(); }
    bool empty() const noexcept { return requests().empty(); }
    const_iterator begin() const noexcept { return requests().begin(); }
    const_iterator end() const noexcept { return requests().end(); }
    const CompileRequest& front() const { return requests().front(); }
    const CompileRequest& back() const { return requests().back(); }
    const CompileRequest& operator[](std::size_t at) const { return requests()[at]; }

  private:
    static const Requests& no_requests() noexcept {
        static const Requests none;
        return none;
    }
    std::shared_ptr<const Requests> requests_;
};

// Batches of at most this many requests (as many blocks as an edit's
// snapshot is assembled for on the GUI thread alone), spanning at most this
// many code points of source, compile on the worker's own thread; any other
// behind the main thread: one long block holds a core as long as many.
inline constexpr std::size_t SMALL_BATCH_REQUESTS = 8;
inline constexpr std::int64_t SMALL_BATCH_CODE_POINTS = 16384;

// True for a batch the worker compiles on its own thread.
bool is_small_batch(const CompileBatch& requests) noexcept;

// Batches of at most this many requests of prose (no table, formula, score
// or graphic anywhere in them), spanning at most this many code points, are
// compiled by the caller itself, in well under a millisecond: an edit's one
// paragraph, handed to the worker's thread and back, waited twice for a core
// on a loaded machine, several milliseconds each time.
inline constexpr std::size_t TINY_BATCH_REQUESTS = 2;
inline constexpr std::int64_t TINY_BATCH_CODE_POINTS = 1024;

// True for a batch its caller compiles where it stands (compile_here).
bool is_tiny_batch(const CompileBatch& requests) noexcept;

// Warning codes of a failed block compile.
inline constexpr std::string_view ENGINE_NOT_INSTALLED = "ENGINE_NOT_INSTALLED";
inline constexpr std::string_view COMPILE_ERROR = "COMPILE_ERROR";
inline constexpr std::string_view COMPILE_WORKER_SOURCE = "compile_worker";

// The stable name of an error's kind as messages and failure keys give it
// ("MissingExtraError", "ValueError", ...); "Error" for anything outside the
// engine's family.
std::string error_class_name(const std::exception& error);

// True for an adapter that is configured but cannot be loaded here.
bool is_config_failure(const std::exception& error);

// The degraded block of a request whose compile failed with `error`: one
// empty braille block of the block's type, the request's block as IR, and
// unless silenced one error-level warning naming the failure.
kelvara::pipeline::CompiledBlock fallback_compiled(const CompileRequest& request,
                                                   const std::exception& error,
                                                   bool silence_warning = false);

class CompileWorker : public QObject {
    Q_OBJECT

  public:
    explicit CompileWorker(PipelinePtr pipeline, QObject* parent = nullptr);
    // Stops the long batches under way and waits for their thread.
    ~CompileWorker() override;
    CompileWorker(const CompileWorker&) = delete;
    CompileWorker& operator=(const CompileWorker&) = delete;

    // Safe from any thread: the next batch compiles with `pipeline`; failures
    // already reported are forgotten.
    void set_pipeline(PipelinePtr pipeline);
    // Safe from any thread: raises the mark to `serial`, never lowers it.
    void cancel_through(std::int64_t serial);
    std::int64_t cancel_mark() const noexcept { return cancel_through_.load(); }
    PipelinePtr pipeline() const;
    // Safe from any thread: the next batch prepares its results with
    // `preparer` (none: results go as they come).
    void set_preparer(ResultPreparer preparer);
    // Safe from any thread: a long batch is queued or compiling behind the
    // main thread.
    bool is_compiling_long_batch() const;

    // Safe from any thread: compiles `requests` on the calling thread, their
    // results and the end of the batch signalled from it (to a receiver on
    // that thread, before this returns), whatever batches the worker's own
    // thread compiles meanwhile.
    void compile_here(const CompileBatch& requests) { run_batch(requests); }

    // Called as the long batches are told to stop, before their thread is
    // waited for, so that a test can let a block under way return then.
    // Set before the worker compiles anything.
    void on_long_batches_stopping(std::function<void()> hook) {
        long_batches_stopping_ = std::move(hook);
    }

  public Q_SLOTS:
    void compile_batch(const kelvara_ide::ui::workers::CompileBatch& requests);

  Q_SIGNALS:
    void block_compiled(const kelvara_ide::ui::workers::CompileResult& result);
    void batch_done(qint64 serial);

  private:
    // One batch from start to end on the calling thread: the requests, then
    // batch_done.
    void run_batch(const CompileBatch& requests);
    // Hands a long batch to the lowered thread, starting it when none runs.
    void queue_long_batch(const CompileBatch& requests);
    // The lowered thread: long batches in the order they came, until none
    // is left or the worker stops.
    void run_long_batches();
    // Drops the queued long batches, lets the one under way end early and
    // waits for their thread; a long batch after that only ends, compiling
    // nothing. Never called on that thread.
    void stop_long_batches();
    // A request the batch no longer compiles: cancelled, or the worker stops.
    bool skipped(const CompileRequest& request) const noexcept;
    CompileResult compile_one(const PipelinePtr& pipeline, const CompileRequest& request);
    // A long batch: compiled by helper threads side by side, the results
    // sent in request order.
    void compile_in_parallel(const PipelinePtr& pipeline, const CompileBatch& requests,
                             const ResultPreparer& prepare);
    // compile_one, then the preparer.
    CompileResult compile_prepared(const PipelinePtr& pipeline, const CompileRequest& request,
                                   const ResultPreparer& prepare);
    // True when `key` was already reported; records it either way.
    bool seen_config_failure(const std::string& key);

    mutable std::mutex pipeline_lock_;
    PipelinePtr pipeline_;
    ResultPreparer preparer_;
    std::atomic<std::int64_t> cancel_through_{0};
    std::mutex reported_lock_;
    std::set<std::string> reported_config_failures_;
    mutable std::mutex long_lock_;
    std::deque<CompileBatch> long_batches_;
    // The lowered thread; `long_running_` while it takes batches from the
    // queue (once false it only ends, and is joined before the next starts).
    std::thread long_thread_;
    bool long_running_ = false;
    // Once set, no long batch compiles any more.
    std::atomic<bool> stopping_{false};
    // The worker's thread stops the lowered one as it finishes.
    bool hooked_to_thread_ = false;
    std::function<void()> long_batches_stopping_;
};

}  // namespace kelvara_ide::ui::workers

Q_DECLARE_METATYPE(kelvara_ide::ui::workers::CompileBatch)
Q_DECLARE_METATYPE(kelvara_ide::ui::workers::CompileResult)
