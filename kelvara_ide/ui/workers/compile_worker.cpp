#include "kelvara_ide/ui/workers/compile_worker.hpp"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/worker_pool.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara_ide/core/thread_priority.hpp"

namespace kelvara_ide::ui::workers {

namespace {

Q_LOGGING_CATEGORY(compile_worker_log, "kelvara_ide.ui.workers.compile_worker")

namespace core = kelvara::core;
namespace pipeline = kelvara::pipeline;

template <class Kind>
bool is_a(const std::exception& error) {
    return dynamic_cast<const Kind*>(&error) != nullptr;
}

std::string failure_message(const std::exception& error) {
    return error_class_name(error) + ": " + error.what();
}

// The error and the causes it was raised with, outermost first, one a line:
// what the log shows in place of a stack trace.
QString error_trace(const std::exception& error) {
    QStringList lines{QString::fromStdString(failure_message(error))};
    std::exception_ptr cause = core::cause_of(error);
    // Bounded, so that a cycle of causes cannot hold the worker.
    for (int depth = 0; cause && depth < 32; ++depth) {
        try {
            std::rethrow_exception(cause);
        } catch (const std::exception& inner) {
            lines << QStringLiteral("caused by ") + QString::fromStdString(failure_message(inner));
            cause = core::cause_of(inner);
        } catch (...) {
            lines << QStringLiteral("caused by an exception of unknown kind");
            cause = nullptr;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// The one error of a non-standard kind a compile may raise, so that a
// foreign exception still gets a fallback block and a stable key.
class ForeignError : public std::exception {
  public:
    const char* what() const noexcept override { return "unknown exception"; }
};

}  // namespace

std::string error_class_name(const std::exception& error) {
    // Most derived kinds first: several kinds share bases.
    if (is_a<core::MissingExtraError>(error)) return "MissingExtraError";
    if (is_a<core::IncompatibleDependencyError>(error)) return "IncompatibleDependencyError";
    if (is_a<core::IncompatibleRendererError>(error)) return "IncompatibleRendererError";
    if (is_a<core::ModelNotInstalledError>(error)) return "ModelNotInstalledError";
    if (is_a<core::StrictModeError>(error)) return "StrictModeError";
    if (is_a<core::ConfigurationError>(error)) return "ConfigurationError";
    if (is_a<core::UnknownAdapterError>(error)) return "UnknownAdapterError";
    if (is_a<core::ParseError>(error)) return "ParseError";
    if (is_a<core::BackendContractError>(error)) return "BackendContractError";
    if (is_a<core::FrontendContractError>(error)) return "FrontendContractError";
    if (is_a<core::XmlParseError>(error)) return "XmlParseError";
    if (is_a<core::ModuleNotFoundError>(error)) return "ModuleNotFoundError";
    if (is_a<core::ImportError>(error)) return "ImportError";
    if (is_a<core::FileNotFoundError>(error)) return "FileNotFoundError";
    if (is_a<core::PermissionError>(error)) return "PermissionError";
    if (is_a<core::OSError>(error)) return "OSError";
    if (is_a<core::AttributeError>(error)) return "AttributeError";
    if (is_a<core::NameError>(error)) return "NameError";
    if (is_a<core::AssertionFailure>(error)) return "AssertionFailure";
    if (is_a<core::ProgrammingError>(error)) return "ProgrammingError";
    if (is_a<core::ValueError>(error)) return "ValueError";
    if (is_a<core::TypeError>(error)) return "TypeError";
    if (is_a<core::KeyError>(error)) return "KeyError";
    if (is_a<core::IndexError>(error)) return "IndexError";
    if (is_a<core::NotImplementedError>(error)) return "NotImplementedError";
    if (is_a<core::EndOfDataError>(error)) return "EndOfDataError";
    if (is_a<core::DataCorruptError>(error)) return "DataCorruptError";
    if (is_a<core::RuntimeError>(error)) return "RuntimeError";
    if (is_a<core::KelvaraError>(error)) return "KelvaraError";
    if (is_a<std::bad_alloc>(error)) return "MemoryError";
    return "Error";
}

bool is_config_failure(const std::exception& error) {
    return is_a<core::MissingExtraError>(error) || is_a<core::IncompatibleDependencyError>(error) ||
           is_a<core::ImportError>(error);
}

pipeline::CompiledBlock fallback_compiled(const CompileRequest& request,
                                          const std::exception& error, bool silence_warning) {
    std::vector<core::Warning> warnings;
    if (!silence_warning) {
        core::Warning warning{.code = {},
                              .message = failure_message(error),
                              .level = core::WarningLevel::error,
                              .source = std::string(COMPILE_WORKER_SOURCE)};
        if (is_config_failure(error)) {
            warning.code = std::string(ENGINE_NOT_INSTALLED);
        } else {
            warning.code = std::string(COMPILE_ERROR);
            if (request.block && request.block->text && !request.block->text->empty()) {
                warning.surface = *request.block->text;
            }
        }
        warnings.push_back(std::move(warning));
    }
    kelvara::ir::BrailleBlock empty;
    if (request.block) empty.block_type = std::string(request.block->tag());
    pipeline::CompiledBlock out{
        .block_id = request.block ? request.block->id.value_or(std::string()) : std::string(),
        .source_hash = request.source_hash,
        .ir = request.block,
        .braille_blocks = {std::move(empty)},
        .warnings = std::move(warnings),
    };
    return out;
}

CompileWorker::CompileWorker(PipelinePtr pipeline, QObject* parent)
    : QObject(parent), pipeline_(std::move(pipeline)) {
    qRegisterMetaType<CompileBatch>();
    qRegisterMetaType<CompileResult>();
}

CompileWorker::~CompileWorker() { stop_long_batches(); }

void CompileWorker::set_pipeline(PipelinePtr pipeline) {
    {
        std::lock_guard lock(pipeline_lock_);
        pipeline_ = std::move(pipeline);
    }
    std::lock_guard lock(reported_lock_);
    reported_config_failures_.clear();
}

void CompileWorker::set_preparer(ResultPreparer preparer) {
    std::lock_guard lock(pipeline_lock_);
    preparer_ = std::move(preparer);
}

CompileResult CompileWorker::compile_prepared(const PipelinePtr& pipe,
                                              const CompileRequest& request,
                                              const ResultPreparer& prepare) {
    CompileResult result = compile_one(pipe, request);
    if (prepare) prepare(result);
    return result;
}

PipelinePtr CompileWorker::pipeline() const {
    std::lock_guard lock(pipeline_lock_);
    return pipeline_;
}

void CompileWorker::cancel_through(std::int64_t serial) {
    std::int64_t current = cancel_through_.load();
    while (serial > current && !cancel_through_.compare_exchange_weak(current, serial)) {
    }
}

bool CompileWorker::skipped(const CompileRequest& request) const noexcept {
    return request.serial <= cancel_through_.load() || stopping_.load();
}

bool CompileWorker::is_compiling_long_batch() const {
    std::lock_guard lock(long_lock_);
    return long_running_;
}

bool CompileWorker::seen_config_failure(const std::string& key) {
    std::lock_guard lock(reported_lock_);
    return !reported_config_failures_.insert(key).second;
}

CompileResult CompileWorker::compile_one(const PipelinePtr& pipe, const CompileRequest& request) {
    std::optional<std::vector<domain::Override>> verdict;
    pipeline::TranslateBlockOptions options;
    if (request.overrides && !request.overrides->empty()) {
        const std::vector<domain::Override>& overrides = *request.overrides;
        options.ir_transformer = [&overrides, &verdict](kelvara::ir::DocumentIR& document) {
            // The whole document judges the document-scoped ones at
            // publish; this block alone cannot (a list of it would never
            // take a document-wide reading).
            auto applied = domain::apply_overrides(document, overrides,
                                                   {.document_scope_judged_by_caller = true});
            verdict = std::move(applied.overrides);
        };
    }
    if (request.tree_subcache_in && !request.tree_subcache_in->empty()) {
        options.tree_subcache = request.tree_subcache_in.get();
    }
    auto fallback = [&](const std::exception& error) {
        qCCritical(compile_worker_log).noquote()
            << QStringLiteral("translate_block failed for block_idx=%1").arg(request.block_idx) +
                   QLatin1Char('\n') + error_trace(error);
        bool repeat = false;
        if (is_config_failure(error)) repeat = seen_config_failure(failure_message(error));
        return CompileResult{
            .serial = request.serial,
            .block_idx = request.block_idx,
            .source_hash = request.source_hash,
            .compiled = std::make_shared<const pipeline::CompiledBlock>(
                fallback_compiled(request, error, repeat)),
            .reanchored = std::move(verdict),
            .is_fallback = true,
        };
    };
    try {
        if (pipe == nullptr) throw core::RuntimeError("the compile worker has no pipeline");
        auto compiled = std::make_shared<const pipeline::CompiledBlock>(
            pipe->translate_block(request.block, options));
        kelvara::ir::BlockPtr deferred;
        // Only a compile that nothing but the block and the pipeline decided
        // is made again so: no override edited it and it read no parsed tree
        // (a tree taken from the offered ones is listed among its own).
        if (request.defer_inlines && !options.ir_transformer && compiled->cacheable &&
            compiled->tree_subcache.empty()) {
            deferred = pipeline::defer_populated_inlines(pipe, request.block, compiled->ir);
        }
        return CompileResult{
            .serial = request.serial,
            .block_idx = request.block_idx,
            .source_hash = request.source_hash,
            .compiled = std::move(compiled),
            .deferred_ir = std::move(deferred),
            .reanchored = std::move(verdict),
            .is_fallback = false,
        };
    } catch (const std::exception& error) {
        return fallback(error);
    } catch (...) {
        return fallback(ForeignError());
    }
}

namespace {

// A batch this long is shared among helper threads; a shorter one compiles
// on one thread.
constexpr std::size_t PARALLEL_MIN_REQUESTS = 16;
// At most this many helpers, and never every core: the GUI thread and the
// rest of the machine keep theirs.
constexpr unsigned MAX_HELPERS = 8;

unsigned helper_count() {
    const unsigned cores = kelvara::core::usable_cores();
    return cores <= 2 ? 1 : std::min(MAX_HELPERS, cores - 1);
}

// A worker without a thread of its own compiles every batch where it is
// asked for: its caller reads the results once the call returns.
bool on_main_thread() {
    const auto* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

}  // namespace

bool is_small_batch(const CompileBatch& requests) noexcept {
    if (requests.size() > SMALL_BATCH_REQUESTS) return false;
    std::int64_t code_points = 0;
    for (const auto& request : requests) {
        // A block without a span (made in code, not parsed) counts its text's bytes.
        if (!request.block) continue;
        if (request.block->span) {
            code_points += request.block->span->length();
        } else if (request.block->text) {
            code_points += static_cast<std::int64_t>(request.block->text->size());
        }
    }
    return code_points <= SMALL_BATCH_CODE_POINTS;
}

namespace {

// Prose all through: the kinds whose compile is a matter of their text.
bool is_prose(const kelvara::ir::Block& block) noexcept {
    using kelvara::ir::BlockKind;
    switch (block.kind()) {
        case BlockKind::heading:
        case BlockKind::paragraph:
        case BlockKind::list:
        case BlockKind::list_item:
        case BlockKind::quote:
        case BlockKind::footnote:
        case BlockKind::code_block:
        case BlockKind::image_alt:
            break;
        default:
            return false;
    }
    return std::all_of(
        block.blocks.begin(), block.blocks.end(),
        [](const kelvara::ir::BlockPtr& child) { return child && is_prose(*child); });
}

}  // namespace

bool is_tiny_batch(const CompileBatch& requests) noexcept {
    if (requests.empty() || requests.size() > TINY_BATCH_REQUESTS) return false;
    std::int64_t code_points = 0;
    for (const auto& request : requests) {
        // Only a parsed block's length is known without a pass over its text.
        if (!request.block || !request.block->span) return false;
        code_points += request.block->span->length();
        if (code_points > TINY_BATCH_CODE_POINTS || !is_prose(*request.block)) return false;
    }
    return true;
}

void CompileWorker::compile_batch(const CompileBatch& requests) {
    if (!is_small_batch(requests) && !on_main_thread()) {
        queue_long_batch(requests);
        return;
    }
    run_batch(requests);
}

void CompileWorker::queue_long_batch(const CompileBatch& requests) {
    if (!hooked_to_thread_) {
        hooked_to_thread_ = true;
        // Run on the finishing thread itself, so that whoever waits for it
        // (with a bound) also waits for the long batches' thread.
        connect(
            QThread::currentThread(), &QThread::finished, this, [this] { stop_long_batches(); },
            Qt::DirectConnection);
    }
    {
        std::lock_guard lock(long_lock_);
        if (!stopping_.load()) {
            bool queued = false;
            try {
                long_batches_.push_back(requests);
                queued = true;
                if (long_running_) return;
                // The thread before has left its loop and only ends.
                if (long_thread_.joinable()) long_thread_.join();
                long_thread_ = std::thread([this] { run_long_batches(); });
                long_running_ = true;
                return;
            } catch (const std::exception& error) {
                // Out of threads or memory: nothing escapes the slot.
                if (queued) long_batches_.pop_back();
                qCCritical(compile_worker_log).noquote()
                    << QStringLiteral("no thread for a long compile batch, compiled here: %1")
                           .arg(QString::fromUtf8(error.what()));
            }
        }
    }
    // A stopped worker only ends the batch (every request is skipped).
    run_batch(requests);
}

void CompileWorker::run_long_batches() {
    // Behind the GUI thread (see thread_priority.hpp); the helpers it
    // starts inherit that.
    kelvara_ide::core::lower_current_thread_priority();
    for (;;) {
        CompileBatch batch;
        {
            std::lock_guard lock(long_lock_);
            if (long_batches_.empty() || stopping_.load()) {
                long_batches_.clear();
                long_running_ = false;
                return;
            }
            batch = std::move(long_batches_.front());
            long_batches_.pop_front();
        }
        try {
            run_batch(batch);
        } catch (...) {
            // run_batch reports what it can; nothing leaves the thread.
            qCCritical(compile_worker_log) << "a long compile batch failed";
        }
    }
}

void CompileWorker::stop_long_batches() {
    stopping_.store(true);
    std::thread ending;
    {
        std::lock_guard lock(long_lock_);
        long_batches_.clear();
        ending = std::move(long_thread_);
    }
    if (long_batches_stopping_) long_batches_stopping_();
    // The batch under way skips its remaining requests: this waits for the
    // blocks in progress at most.
    if (ending.joinable()) ending.join();
}

void CompileWorker::run_batch(const CompileBatch& requests) {
    if (requests.empty()) {
        Q_EMIT batch_done(0);
        return;
    }
    // Held for the whole batch: a pipeline swapped meanwhile serves the next.
    const PipelinePtr pipe = pipeline();
    ResultPreparer prepare;
    {
        std::lock_guard lock(pipeline_lock_);
        prepare = preparer_;
    }
    const std::int64_t batch_serial = requests.front().serial;
    try {
        if (requests.size() >= PARALLEL_MIN_REQUESTS && helper_count() > 1) {
            compile_in_parallel(pipe, requests, prepare);
        } else {
            for (const auto& request : requests) {
                if (skipped(request)) continue;
                Q_EMIT block_compiled(compile_prepared(pipe, request, prepare));
            }
        }
    } catch (const std::exception& error) {
        // Only running out of resources gets here (each block's own failure
        // became its fallback); the batch still ends, so that whoever waits
        // for it is not left waiting, and nothing escapes the slot.
        qCCritical(compile_worker_log).noquote()
            << QStringLiteral("compile batch %1 stopped early: ").arg(batch_serial) +
                   QString::fromStdString(failure_message(error));
    }
    Q_EMIT batch_done(batch_serial);
}

void CompileWorker::compile_in_parallel(const PipelinePtr& pipe, const CompileBatch& requests,
                                        const ResultPreparer& prepare) {
    // Helpers take the requests in order and compile them side by side (one
    // pipeline serves several threads at once); this thread hands the
    // results on in request order as they become ready, so the blocks asked
    // for first (the visible ones) still arrive first, and the order of the
    // results is the same as on one thread.
    const std::size_t n = requests.size();
    struct Shared {
        std::mutex lock;
        std::condition_variable ready;
        std::vector<std::optional<CompileResult>> results;
        std::vector<char> done;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
    } shared;
    shared.results.resize(n);
    shared.done.assign(n, 0);
    const auto help = [&] {
        // Behind the GUI thread (see thread_priority.hpp); a helper
        // started by a lowered thread already is.
        kelvara_ide::core::lower_current_thread_priority();
        for (;;) {
            const std::size_t at = shared.next.fetch_add(1);
            if (at >= n) return;
            std::optional<CompileResult> result;
            const CompileRequest& request = requests[at];
            if (!shared.stop.load() && !skipped(request)) {
                try {
                    result = compile_prepared(pipe, request, prepare);
                } catch (...) {
                    // compile_one turns every failure into a fallback; what
                    // escapes that is a lack of memory: the block is skipped.
                    result.reset();
                }
            }
            {
                const std::lock_guard guard(shared.lock);
                shared.results[at] = std::move(result);
                shared.done[at] = 1;
            }
            shared.ready.notify_all();
        }
    };
    std::vector<std::thread> helpers;
    const unsigned count = helper_count();
    helpers.reserve(count);
    // Joined however this function is left.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::atomic<bool>& stop;
        ~Joiner() {
            stop.store(true);
            for (auto& thread : threads) thread.join();
        }
    } joiner{helpers, shared.stop};
    for (unsigned i = 0; i < count; ++i) helpers.emplace_back(help);
    for (std::size_t at = 0; at < n; ++at) {
        std::optional<CompileResult> result;
        {
            std::unique_lock guard(shared.lock);
            shared.ready.wait(guard, [&] { return shared.done[at] != 0; });
            result = std::move(shared.results[at]);
        }
        // A batch cancelled meanwhile sends nothing more.
        if (!result || skipped(requests[at])) continue;
        Q_EMIT block_compiled(*result);
    }
}

}  // namespace kelvara_ide::ui::workers
