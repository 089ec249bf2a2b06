#include "kelvara_ide/ui/controllers/compile_coordinator.hpp"

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

#include "kelvara/core/text.hpp"
#include "kelvara/pipeline/helpers.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/compile_planning.hpp"

namespace kelvara_ide::ui::controllers {

namespace {

Q_LOGGING_CATEGORY(coordinator_log, "kelvara_ide.ui.controllers.compile_coordinator")

namespace ir = kelvara::ir;
namespace pipeline = kelvara::pipeline;

// The local part of a tag written "{uri}name".
std::string_view local_name(std::string_view tag) {
    const auto brace = tag.rfind('}');
    return brace == std::string_view::npos ? tag : tag.substr(brace + 1);
}

// A record for a result whose compaction failed: one empty compact block per
// braille block the engine made (so leaves and blocks still pair up) and a
// warning saying why. It is never cached, so the next pass tries again.
CachedBlockPtr degraded_record(const pipeline::CompiledBlock& compiled,
                               const std::string& source_hash, const std::exception& error) {
    auto record = std::make_shared<CachedBlock>();
    record->source_hash = source_hash;
    record->ir = compiled.ir;
    for (const auto& braille : compiled.braille_blocks) {
        ir::BrailleBlock empty;
        empty.block_type = braille.block_type;
        empty.id = braille.id;
        empty.heading_level = braille.heading_level;
        record->compact_blocks.push_back(mapping::compact_block(empty));
    }
    record->warnings = compiled.warnings;
    record->warnings.push_back(kelvara::core::Warning{
        .code = std::string(workers::COMPILE_ERROR),
        .message = workers::error_class_name(error) + ": " + error.what(),
        .level = kelvara::core::WarningLevel::error,
        .source = std::string(workers::COMPILE_WORKER_SOURCE),
    });
    record->tree_subcache = std::make_shared<const TreeSubcache>();
    return record;
}

}  // namespace

// ---------------------------------------------------------------------------
// CachedBlock

std::optional<std::string> detail::svg_direct_child_text(const kelvara::core::Element& svg,
                                                         std::string_view tag) {
    for (const auto& child : svg.children) {
        if (!child || !child->is_element()) continue;
        if (local_name(child->tag) != tag) continue;
        if (!child->text) continue;
        const auto stripped = kelvara::core::strip_white_space(*child->text);
        if (!stripped.empty()) return std::string(stripped);
    }
    return std::nullopt;
}

std::optional<std::string> detail::graphic_caption(const ir::Block& block) {
    if (!ir::is_block_kind_of(block.kind(), ir::BlockKind::embedded)) return std::nullopt;
    const auto& tree = static_cast<const ir::EmbeddedBlock&>(block).tree;
    if (!tree) return std::nullopt;
    if (auto title = svg_direct_child_text(*tree, "title")) return title;
    return svg_direct_child_text(*tree, "desc");
}

CachedBlockPtr CachedBlock::from_compiled(const pipeline::CompiledBlock& compiled,
                                          std::optional<std::string> source_hash) {
    std::vector<mapping::LeafBlock> leaves;
    if (compiled.ir) {
        const ir::DocumentIR one(ir::DocumentFields{.blocks = {compiled.ir}});
        leaves = mapping::collect_leaves(one);
    }
    std::shared_ptr<const ir::TactileRaster> raster;
    std::optional<std::string> caption;
    if (compiled.raster) {
        raster = std::make_shared<const ir::TactileRaster>(*compiled.raster);
        if (compiled.ir) caption = detail::graphic_caption(*compiled.ir);
    }
    auto record = std::make_shared<CachedBlock>();
    record->compact_blocks.reserve(compiled.braille_blocks.size());
    for (std::size_t i = 0; i < compiled.braille_blocks.size(); ++i) {
        std::optional<std::string_view> source;
        if (i < leaves.size()) source = leaves[i].source_text;
        mapping::CompactBlockOptions options;
        if (i == 0) {
            options.raster = raster;
            options.figure_caption = caption;
        }
        record->compact_blocks.push_back(
            mapping::compact_block(compiled.braille_blocks[i], source, options));
    }
    record->source_hash = source_hash ? std::move(*source_hash) : compiled.source_hash;
    record->ir = compiled.ir;
    record->warnings = compiled.warnings;
    record->tree_subcache = std::make_shared<const TreeSubcache>(compiled.tree_subcache);
    return record;
}

CachedBlockPtr CachedBlock::with_ir(ir::BlockPtr other_ir) const {
    auto copy = std::make_shared<CachedBlock>(*this);
    copy->ir = std::move(other_ir);
    return copy;
}

// ---------------------------------------------------------------------------
// CompileCoordinator

CompileCoordinator::CompileCoordinator(workers::CompileWorker* worker, int debounce_ms,
                                       InputsProvider inputs_provider, QObject* parent)
    : QObject(parent), worker_(worker), inputs_(std::move(inputs_provider)), timer_(this) {
    timer_.setSingleShot(true);
    timer_.setInterval(debounce_ms);
    connect(&timer_, &QTimer::timeout, this, &CompileCoordinator::on_timeout);
    if (worker != nullptr) {
        compiled_connection_ = connect(worker, &workers::CompileWorker::block_compiled, this,
                                       &CompileCoordinator::on_block_compiled);
        batch_done_connection_ = connect(worker, &workers::CompileWorker::batch_done, this,
                                         &CompileCoordinator::on_batch_done);
        connect(this, &CompileCoordinator::request_batch, worker,
                &workers::CompileWorker::compile_batch);
    }
}

void CompileCoordinator::schedule() {
    ++serial_;
    dirty_ = true;
    timer_.start();
}

void CompileCoordinator::kick_now() {
    ++serial_;
    dirty_ = true;
    timer_.stop();
    kick();
}

void CompileCoordinator::flush() {
    if (!dirty_) return;
    timer_.stop();
    kick();
}

void CompileCoordinator::set_pipeline(PipelinePtr pipeline) {
    if (worker_) worker_->set_pipeline(std::move(pipeline));
    cache_.clear();
}

void CompileCoordinator::reset() {
    timer_.stop();
    if (worker_) worker_->cancel_through(serial_);
    doc_.reset();
    compiled_blocks_ = {};
    block_reanchor_ = {};
    in_flight_serial_.reset();
    dirty_ = false;
    finish_compile_if_active();
}

void CompileCoordinator::reset_for_new_document() {
    reset();
    cache_.clear();
}

void CompileCoordinator::release() {
    reset();
    cache_.clear();
    if (released_) return;
    released_ = true;
    // Each on its own: one that is already gone does not stop the other.
    QObject::disconnect(compiled_connection_);
    QObject::disconnect(batch_done_connection_);
}

void CompileCoordinator::on_timeout() {
    // The timer's slot is the one caller without a frame to report to: a
    // failing pass is logged and the next edit tries again.
    try {
        kick();
    } catch (const std::exception& error) {
        qCCritical(coordinator_log).noquote()
            << QStringLiteral("compile planning failed: %1").arg(QString::fromUtf8(error.what()));
    } catch (...) {
        qCCritical(coordinator_log) << "compile planning failed";
    }
}

void CompileCoordinator::kick() {
    dirty_ = false;
    CompileInputs inp = inputs_();
    auto doc = std::make_shared<const ir::DocumentIR>(inp.pipeline->parse_text(
        inp.source_text, pipeline::ParseTextOptions{.format = inp.parser_name}));
    doc_ = doc;
    const std::string fingerprint = inp.pipeline->fingerprint();
    const std::string& profile = inp.pipeline->profile();
    const std::size_t n = doc->blocks.size();
    cache_.set_max_entries(static_cast<std::int64_t>(n) + Cache::DEFAULT_MAX_ENTRIES);

    // The previous slots' parsed trees, later slots winning on equal keys.
    std::shared_ptr<const TreeSubcache> prior_tree_subcache;
    {
        auto pool = std::make_shared<TreeSubcache>();
        for (const auto& slot : compiled_blocks_) {
            if (!slot || !slot->tree_subcache || slot->tree_subcache->empty()) continue;
            for (const auto& [key, tree] : *slot->tree_subcache) pool->insert_or_assign(key, tree);
        }
        prior_tree_subcache = std::move(pool);
    }

    compiled_blocks_ = std::vector<CachedBlockPtr>(n);
    block_reanchor_ = std::vector<ReanchorSlot>(n);
    const auto cursor_block = domain::block_at_cursor(*doc, inp.cursor_offset);
    const auto per_block_overrides = domain::overrides_by_block(inp.overrides, n);

    std::unordered_set<const ir::Block*> seen_cached_ir;
    workers::CompileBatch requests;
    for (std::size_t idx = 0; idx < n; ++idx) {
        const ir::BlockPtr& block = doc->blocks[idx];
        auto applicable = domain::applicable_overrides(per_block_overrides[idx]);
        const std::string compiler_hash = pipeline::block_hash(*block, profile, fingerprint);
        std::string cache_key = domain::planned_cache_key(compiler_hash, applicable);
        CachedBlockPtr cached = cache_.get(cache_key);
        if (!cached) {
            requests.push_back(workers::CompileRequest{
                .serial = serial_,
                .block_idx = static_cast<std::int64_t>(idx),
                .block = block,
                .source_hash = std::move(cache_key),
                .overrides = std::move(applicable),
                .tree_subcache_in = prior_tree_subcache,
            });
            continue;
        }
        // Two slots never share one IR object: consumers key per-block data
        // by the identity of a slot's block.
        if (cached->ir && seen_cached_ir.contains(cached->ir.get())) {
            cached = cached->with_ir(domain::deep_copy_block(*cached->ir));
        }
        seen_cached_ir.insert(cached->ir.get());
        compiled_blocks_[idx] = std::move(cached);
    }

    if (worker_) worker_->cancel_through(serial_ - 1);

    if (requests.empty()) {
        in_flight_serial_.reset();
        Q_EMIT ready_to_publish();
        finish_compile_if_active();
        return;
    }
    if (cursor_block) {
        const auto cursor = static_cast<std::int64_t>(*cursor_block);
        std::stable_sort(
            requests.begin(), requests.end(),
            [cursor](const workers::CompileRequest& a, const workers::CompileRequest& b) {
                const bool a_other = a.block_idx != cursor;
                const bool b_other = b.block_idx != cursor;
                if (a_other != b_other) return !a_other;
                return a.block_idx < b.block_idx;
            });
    }
    // Tracked before the emission: a worker on this thread answers inside it.
    in_flight_serial_ = serial_;
    if (!compile_active_) {
        compile_active_ = true;
        Q_EMIT compile_started();
    }
    Q_EMIT request_batch(requests);
}

void CompileCoordinator::on_block_compiled(const workers::CompileResult& result) {
    if (released_ || !in_flight_serial_ || result.serial != *in_flight_serial_) return;
    if (!result.compiled) return;
    CachedBlockPtr cached;
    bool cacheable = !result.is_fallback && result.compiled->cacheable;
    try {
        cached = CachedBlock::from_compiled(*result.compiled, result.source_hash);
    } catch (const std::exception& error) {
        qCCritical(coordinator_log).noquote()
            << QStringLiteral("compacting block_idx=%1 failed: %2")
                   .arg(result.block_idx)
                   .arg(QString::fromUtf8(error.what()));
        cached = degraded_record(*result.compiled, result.source_hash, error);
        cacheable = false;
    }
    if (cacheable) cache_.put(cached);
    if (result.block_idx >= 0 &&
        static_cast<std::uint64_t>(result.block_idx) < compiled_blocks_.size()) {
        compiled_blocks_[static_cast<std::size_t>(result.block_idx)] = cached;
    }
    if (result.block_idx >= 0 &&
        static_cast<std::uint64_t>(result.block_idx) < block_reanchor_.size()) {
        block_reanchor_[static_cast<std::size_t>(result.block_idx)] = result.reanchored;
    }
}

void CompileCoordinator::on_batch_done(qint64 serial) {
    if (released_) return;
    if (!in_flight_serial_ || *in_flight_serial_ != serial) return;
    in_flight_serial_.reset();
    // The host's publish slot runs inside this emission; a failure there must
    // not leave through the worker's signal.
    try {
        Q_EMIT ready_to_publish();
    } catch (const std::exception& error) {
        qCCritical(coordinator_log).noquote() << QStringLiteral("publishing a compile failed: %1")
                                                     .arg(QString::fromUtf8(error.what()));
    }
    finish_compile_if_active();
}

void CompileCoordinator::finish_compile_if_active() {
    if (!compile_active_) return;
    compile_active_ = false;
    Q_EMIT compile_finished();
}

}  // namespace kelvara_ide::ui::controllers
