#include "kelvara_ide/ui/compile/internal/compile_stage.hpp"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QScopeGuard>
#include <QString>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include "kelvara/core/text.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara/pipeline/block_identity.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/release_beside.hpp"
#include "kelvara_ide/ui/compile/internal/phase_clock.hpp"
#include "kelvara_ide/ui/compile/internal/plan_stage.hpp"

namespace kelvara_ide::ui::compile {

namespace {

Q_LOGGING_CATEGORY(coordinator_log, "kelvara_ide.ui.compile.plan")
// Time stamps of a planning pass's phases, off unless asked for
// (QT_LOGGING_RULES="kelvara_ide.ui.compile.plan.timing.debug=true").
Q_LOGGING_CATEGORY(planning_timing_log, "kelvara_ide.ui.compile.plan.timing", QtInfoMsg)

namespace ir = kelvara::ir;
namespace pipeline = kelvara::pipeline;

// The plan of a document without overrides: no block has any.
const std::shared_ptr<const compile::OverridePlan>& empty_plan() {
    static const auto plan = std::make_shared<const compile::OverridePlan>();
    return plan;
}

// The local part of a tag written "{uri}name".
std::string_view local_name(std::string_view tag) {
    const auto brace = tag.rfind('}');
    return brace == std::string_view::npos ? tag : tag.substr(brace + 1);
}

// The one empty tree pool that every record without parsed trees points to:
// prose blocks have none, and a pool of their own each cost an allocation
// per block of a long text.
const std::shared_ptr<const TreeSubcache>& no_trees() {
    static const auto empty = std::make_shared<const TreeSubcache>();
    return empty;
}

// A record for a result whose compaction failed: one empty compact block per
// braille block the engine made (so leaves and blocks still pair up) and a
// warning saying why. It is never cached, so the next pass tries again.
CachedBlockPtr degraded_record(const pipeline::CompiledBlock& compiled,
                               const std::string& source_hash, const std::exception& error) {
    auto record = std::make_shared<CachedBlock>();
    record->source_hash = core::CacheKey(source_hash);
    record->ir = compiled.ir;
    for (const auto& braille : compiled.braille_blocks) {
        ir::BrailleBlock empty;
        empty.block_type = braille.block_type;
        empty.id = braille.id;
        empty.heading_level = braille.heading_level;
        record->compact_blocks.push_back(mapping::compact_block(empty));
    }
    std::vector<kelvara::core::Warning> warnings = compiled.warnings;
    warnings.push_back(kelvara::core::Warning{
        .code = std::string(workers::COMPILE_ERROR),
        .message = workers::error_class_name(error) + ": " + error.what(),
        .level = kelvara::core::WarningLevel::error,
        .source = std::string(workers::COMPILE_WORKER_SOURCE),
    });
    record->warnings = std::move(warnings);
    record->tree_subcache = no_trees();
    return record;
}

// How many blocks ahead the planning pass starts its cache lookups.
constexpr std::size_t PREFETCH_AHEAD = 8;
// How many kept blocks ahead a renewal fetches their places: a renewal is
// little more than that read, so it runs further ahead than a lookup.
constexpr std::size_t RENEW_AHEAD = 32;

// Where an edit left the blocks of the last parse: the first `kept` in
// place, `fresh` new ones after them, then every block from `later` on to
// the end of the last parse, moved by as many places. Absent for any other
// carrying.
struct CarriedStretch {
    std::size_t kept = 0;
    std::size_t fresh = 0;
    std::size_t later = 0;
};

std::optional<CarriedStretch> carried_stretch(const std::vector<std::int64_t>& carried_from,
                                              std::size_t previous_count) {
    CarriedStretch out;
    const std::size_t n = carried_from.size();
    std::size_t idx = 0;
    while (idx < n && carried_from[idx] == static_cast<std::int64_t>(idx)) ++idx;
    out.kept = idx;
    while (idx < n && carried_from[idx] < 0) ++idx;
    out.fresh = idx - out.kept;
    out.later = idx < n ? static_cast<std::size_t>(carried_from[idx]) : previous_count;
    if (out.kept > previous_count || out.later < out.kept || out.later > previous_count) {
        return std::nullopt;
    }
    for (std::size_t k = 0; idx + k < n; ++k) {
        if (carried_from[idx + k] != static_cast<std::int64_t>(out.later + k)) return std::nullopt;
    }
    if (out.later + (n - idx) != previous_count) return std::nullopt;
    return out;
}

// Edits a per-block list of the last pass into this pass's at the stretch:
// the places of the blocks the edit replaced give way to `fresh` default
// values, those on either side only move. What the replaced places held is
// handed to `drop`.
template <class T, class Drop>
void splice_stretch(std::vector<T>& list, const CarriedStretch& stretch, Drop&& drop) {
    const auto at = list.begin() + static_cast<std::ptrdiff_t>(stretch.kept);
    const std::size_t removed = stretch.later - stretch.kept;
    for (std::size_t k = 0; k < removed; ++k) drop(at[static_cast<std::ptrdiff_t>(k)]);
    const std::size_t overwritten = std::min(removed, stretch.fresh);
    for (std::size_t k = 0; k < overwritten; ++k) at[static_cast<std::ptrdiff_t>(k)] = T{};
    if (stretch.fresh <= removed) {
        list.erase(at + static_cast<std::ptrdiff_t>(overwritten),
                   at + static_cast<std::ptrdiff_t>(removed));
    } else {
        std::vector<T> more(stretch.fresh - removed);
        list.insert(at + static_cast<std::ptrdiff_t>(removed),
                    std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// SlotKey

const std::string& detail::SlotKey::str() const noexcept {
    static const std::string none;
    return key_ ? *key_ : none;
}

std::string detail::SlotKey::take() {
    if (!key_) return {};
    std::string out = std::move(*key_);
    key_.reset();
    return out;
}

detail::PackedHash::PackedHash(std::string_view text) {
    if (core::pack_block_hash(text, bytes_)) return;
    bytes_ = {};
    other_ = std::make_unique<std::string>(text);
}

std::string_view detail::PackedHash::view(std::array<char, 64>& room) const noexcept {
    if (other_) return *other_;
    core::write_block_hash(bytes_, room);
    return std::string_view(room.data(), room.size());
}

std::string detail::PackedHash::str() const {
    std::array<char, 64> room;
    return std::string(view(room));
}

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

const BlockWarnings::List& BlockWarnings::none() noexcept {
    static const List empty;
    return empty;
}

CachedBlockPtr CachedBlock::from_compiled(const pipeline::CompiledBlock& compiled,
                                          std::optional<std::string> source_hash,
                                          ir::BlockPtr deferred_ir) {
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
    record->source_hash = core::CacheKey(source_hash ? *source_hash : compiled.source_hash);
    // The leaves above read the compiled block, whose nodes stand; the
    // record keeps the deferred form when there is one.
    record->ir = deferred_ir ? std::move(deferred_ir) : compiled.ir;
    if (compiled.warnings.empty()) {
        record->warnings = compiled.warnings;
    } else {
        // Spans counted in the leaf a warning was raised in, as the list,
        // quote or table gives them, are moved onto the block's own text,
        // and one raised about a whole block onto that block's text.
        std::vector<kelvara::core::Warning> warnings = compiled.warnings;
        mapping::place_block_warnings(warnings, leaves);
        record->warnings = std::move(warnings);
    }
    record->tree_subcache = compiled.tree_subcache.empty()
                                ? no_trees()
                                : std::make_shared<const TreeSubcache>(compiled.tree_subcache);
    return record;
}

// ---------------------------------------------------------------------------
// CompileCoordinator

namespace {
// How long one turn of the event loop handles results before it lets input,
// timers and painting have theirs: a fraction of a frame.
constexpr auto DRAIN_BUDGET = std::chrono::microseconds(8000);
}  // namespace

struct CompileCoordinator::Inbox {
    std::mutex lock;
    std::deque<Delivery> entries;
    // A queued drain is on its way to the coordinator.
    bool posted = false;
    // Null once the coordinator goes: nothing is posted to it any more.
    CompileCoordinator* owner = nullptr;

    // On the emitting thread. A delivery on the coordinator's own thread (a
    // worker living there, compile_here) is handled before this returns, as
    // a direct connection would, behind what was waiting; any other waits
    // for the one queued drain.
    void deliver(Delivery delivery) {
        CompileCoordinator* here = nullptr;
        {
            const std::lock_guard guard(lock);
            if (owner == nullptr) return;
            entries.push_back(std::move(delivery));
            if (QThread::currentThread() == owner->thread()) {
                here = owner;
            } else {
                post_drain();
            }
        }
        if (here != nullptr) here->drain_inbox(false);
    }

    // Under `lock`, with an owner.
    void post_drain() {
        if (posted) return;
        posted = true;
        QMetaObject::invokeMethod(
            owner, [coordinator = owner] { coordinator->drain_inbox(true); }, Qt::QueuedConnection);
    }
};

CompileCoordinator::CompileCoordinator(workers::CompileWorker* worker, int debounce_ms,
                                       InputsProvider inputs_provider, QObject* parent)
    : QObject(parent), worker_(worker), inputs_(std::move(inputs_provider)), timer_(this) {
    timer_.setSingleShot(true);
    // A coarse timer fires up to 5% early or late: the braille after a pause
    // in typing came up to 15 ms later than the debounce promises.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(debounce_ms);
    connect(&timer_, &QTimer::timeout, this, &CompileCoordinator::on_timeout);
    inbox_ = std::make_shared<Inbox>();
    inbox_->owner = this;
    if (worker != nullptr) {
        // Direct: the worker's threads only queue what they send, and one
        // queued call hands a burst of it to this thread.
        compiled_connection_ = connect(
            worker, &workers::CompileWorker::block_compiled, this,
            [inbox = inbox_](const workers::CompileResult& result) {
                inbox->deliver(Delivery{.result = result});
            },
            Qt::DirectConnection);
        batch_done_connection_ = connect(
            worker, &workers::CompileWorker::batch_done, this,
            [inbox = inbox_](qint64 serial) {
                inbox->deliver(Delivery{.result = std::nullopt, .batch_end = serial});
            },
            Qt::DirectConnection);
        connect(this, &CompileCoordinator::request_batch, worker,
                &workers::CompileWorker::compile_batch);
        // Results are compacted on the compile thread: at open, compacting
        // every block on the GUI thread held back the first braille.
        worker->set_preparer([](workers::CompileResult& result) {
            if (result.is_fallback || !result.compiled || !result.compiled->cacheable) return;
            try {
                // The record too: a block equal to one compiled before takes
                // the cached record, and its own goes when the slot is done,
                // on the GUI thread. A text of many repeated blocks freed
                // most of a second of records there while it opened, and its
                // source pane filled that much later.
                result.prepared = core::released_beside(CachedBlock::from_compiled(
                    *result.compiled, result.source_hash, std::move(result.deferred_ir)));
                // The engine's result (cells, warnings, trees) travels on
                // with the record, but its last reference, dropped on the GUI
                // thread after the slot, frees it on a helper: freed there, a
                // long batch's results cost the GUI thread frames.
                result.compiled = core::released_beside(std::move(result.compiled));
            } catch (...) {
                // Compacted again on the GUI thread, which reports the failure.
                result.prepared.reset();
            }
        });
    }
}

CompileCoordinator::~CompileCoordinator() {
    {
        const std::lock_guard guard(inbox_->lock);
        inbox_->owner = nullptr;
        inbox_->entries.clear();
    }
    abandon_planning();
    end_release();
    wait_for_slot_readers();
}

void CompileCoordinator::hold_slots_until(std::shared_future<void> done) {
    // The readers done meanwhile are forgotten, so the list stays short.
    std::erase_if(slot_readers_, [](const std::shared_future<void>& reader) {
        return reader.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    slot_readers_.push_back(std::move(done));
}

void CompileCoordinator::wait_for_slot_readers() {
    for (const auto& reader : slot_readers_) reader.wait();
    slot_readers_.clear();
}

void CompileCoordinator::schedule(const domain::SourceChange* change) {
    if (change != nullptr) edits_.record(*change);
    ++serial_;
    dirty_ = true;
    timer_.start();
}

void CompileCoordinator::kick_now(bool may_leave_thread) {
    // Asked for whatever the source went through: the next pass compares.
    edits_.lose();
    ++serial_;
    dirty_ = true;
    timer_.stop();
    // The pass under way is committed first: this one builds on it.
    finish_planning_now();
    kick(may_leave_thread);
}

void CompileCoordinator::flush() {
    if (!dirty_) return;
    timer_.stop();
    finish_planning_now();
    kick();
}

void CompileCoordinator::set_pipeline(PipelinePtr pipeline) {
    // A pass planned under the old pipeline is of no use any more.
    abandon_planning();
    if (worker_) worker_->set_pipeline(std::move(pipeline));
    cache_.clear();
}

void CompileCoordinator::reset() {
    // The document goes or is replaced: what it was edited by says nothing
    // of the text that follows.
    edits_.lose();
    timer_.stop();
    abandon_planning();
    wait_for_slot_readers();
    if (worker_) worker_->cancel_through(serial_);
    doc_.reset();
    later_move_.reset();
    compiled_blocks_ = {};
    slot_handles_ = {};
    slot_keys_ = std::vector<detail::SlotKey>();
    tree_slots_.clear();
    tree_pool_.reset();
    tree_pool_sources_.clear();
    block_reanchor_ = {};
    spare_handles_ = {};
    spare_reanchor_ = {};
    spare_slots_ = {};
    spare_keys_ = std::vector<detail::SlotKey>();
    document_wide_.clear();
    document_wide_spare_.clear();
    in_flight_serial_.reset();
    visible_pending_ = 0;
    dirty_ = false;
    finish_compile_if_active();
}

void CompileCoordinator::reset_for_new_document() {
    reset();
    cache_.clear();
    last_parse_ = {};
}

void CompileCoordinator::release() {
    reset();
    // A long document's blocks and compiled records: freed beside the
    // closing thread, not on it.
    cache_.clear_beside();
    core::release_beside(std::make_shared<const LastParse>(std::exchange(last_parse_, {})));
    if (released_) return;
    released_ = true;
    // Each on its own: one that is already gone does not stop the other.
    QObject::disconnect(compiled_connection_);
    QObject::disconnect(batch_done_connection_);
}

void CompileCoordinator::on_timeout() {
    // The timer's slot is the one caller without a frame to report to: a
    // failing pass is logged and the next edit tries again.
    kicked_by_timer_ = true;
    const auto after = qScopeGuard([this] { kicked_by_timer_ = false; });
    try {
        kick(true);
    } catch (const std::exception& error) {
        qCCritical(coordinator_log).noquote()
            << QStringLiteral("compile planning failed: %1").arg(QString::fromUtf8(error.what()));
    } catch (...) {
        qCCritical(coordinator_log) << "compile planning failed";
    }
}

// What one planning pass works with, from its parse to its batch.
struct CompileCoordinator::Pass {
    // Taken out for this pass: should the pass fail, the next one parses in
    // full rather than build on half-used state.
    LastParse previous_parse;
    std::vector<Cache::Handle> previous_handles;
    std::vector<detail::SlotKey> previous_keys;
    CompileInputs inputs;
    // Where `inputs.source_text` differs from the previous parse's text, when
    // the editor told.
    std::optional<compile::KnownEdit> known_edit;
    std::string fingerprint;
    std::string hash_basis;
    std::optional<compile::IncrementalParse> incremental;
    std::shared_ptr<const ir::DocumentIR> doc;
    std::vector<detail::PackedHash> hashes;
    // How many hashes the last parse had (its list may become this pass's).
    std::size_t previous_hash_count = 0;
    bool same_basis = false;
    bool well_formed = false;
    bool spanned = false;
    std::vector<std::int64_t> carried_from;
    std::shared_ptr<const TreeSubcache> prior_tree_subcache;
    // The previous slots, kept until the pass ends (their records are read
    // ahead of the lookups, and freed beside this thread).
    std::vector<CachedBlockPtr> previous_slots;
    // The slots commit replaced (those of `previous_slots` when planned on
    // the helper; none else), freed with them.
    std::vector<CachedBlockPtr> published_slots;
    // The previous slots that held parsed trees, in order.
    std::vector<std::size_t> previous_tree_slots;
    // Each block's overrides, planned once for the pass (or taken from the
    // last pass when the list and the block count are the same); empty when
    // the document has none.
    std::shared_ptr<const compile::OverridePlan> override_plan = empty_plan();
    // The plan the previous keys were made with.
    std::shared_ptr<const compile::OverridePlan> previous_keys_plan;
    // The lists its requests carry, kept from pass to pass with the plan.
    std::shared_ptr<RequestLists> request_lists;
    // Built by the pass, then handed to the worker whole.
    workers::CompileBatch::Requests requests;
    // The serial the pass plans under (the coordinator's may move on while
    // a pass plans on the helper).
    std::int64_t serial = 0;
    // Planned on the helper: the coordinator's published state (doc(),
    // compiled_blocks()) stays readable meanwhile, so nothing it holds is
    // moved or changed before the commit.
    bool off_thread = false;
    // What commit makes the coordinator's: the slots, their verdicts.
    std::vector<CachedBlockPtr> slots;
    std::vector<ReanchorSlot> reanchor;
    // Where the edit left the last parse's blocks (same hash basis, one
    // stretch replaced), or absent.
    std::optional<CarriedStretch> stretch;
    // Set when the pass, planned on the helper after an edit, keeps the
    // last pass's per-block lists and edits them at the stretch: the
    // handles and keys in place as it plans, the shown slots at the commit.
    // Then `slots` and `reanchor` stay empty, and `slot_changes` holds the
    // slots that are not the last pass's record carried along (a fresh
    // block's, one looked up again or compiling), in block order. Copying a
    // long document's slots took a reference on every record each edit.
    bool in_place = false;
    std::vector<std::pair<std::size_t, CachedBlockPtr>> slot_changes;
    // Set when the reparse left the block list of `doc` to the commit (see
    // complete_list): the document this pass made, not read as const.
    // Meanwhile block() reads the blocks through the replaced document.
    ir::DocumentIR* unfinished = nullptr;
    // The source's code point marks, for the next pass.
    compile::CodePointMarks marks;
    // The labels the source defines, when a reparse read or carried them.
    std::shared_ptr<const kelvara::input::MarkdownLabelSet> labels;

    // Block `idx` of this pass's parse, or its count. A block after the edit
    // read before the commit is the replaced document's, its spans not yet
    // moved (its hash does not depend on them).
    const ir::BlockPtr& block(std::size_t idx) const {
        if (unfinished == nullptr) return doc->blocks[idx];
        const auto& answer = *incremental;
        if (idx < answer.kept) return previous_parse.doc->blocks[idx];
        idx -= answer.kept;
        if (idx < answer.blocks.size()) return answer.blocks[idx];
        return previous_parse.doc->blocks[answer.later + idx - answer.blocks.size()];
    }
    std::size_t block_count() const {
        if (unfinished == nullptr) return doc->blocks.size();
        const auto& answer = *incremental;
        return answer.kept + answer.blocks.size() + previous_parse.doc->blocks.size() -
               answer.later;
    }
    // The requests ask for the blocks' inline nodes deferred (a long source).
    bool defer_inlines = false;
    // Started by a pause in typing, after a pass over the same document with
    // the same pipeline: an edit, not an open, a profile switch or a command.
    bool after_typing = false;
};

namespace {

// The marks of the text before an edit carried to the text after it, or
// counted afresh when the edit is not known to fit both.
compile::CodePointMarks carried_marks(compile::CodePointMarks marks, std::string_view before,
                                      std::string_view after,
                                      const std::optional<compile::KnownEdit>& known) {
    const bool fits = known && known->prefix <= known->old_end && known->old_end <= before.size() &&
                      known->prefix <= known->new_end && known->new_end <= after.size() &&
                      before.size() - known->old_end == after.size() - known->new_end;
    if (!fits || marks.empty()) {
        marks.build(after);
        return marks;
    }
    // Counted as lead bytes, which is what a code point count is, wherever
    // the stretch is cut.
    const auto inserted = static_cast<std::int64_t>(kelvara::core::valid_cp_length(
        after.substr(known->prefix, known->new_end - known->prefix)));
    const auto removed = static_cast<std::int64_t>(kelvara::core::valid_cp_length(
        before.substr(known->prefix, known->old_end - known->prefix)));
    marks.carry(*known, inserted - removed, after);
    return marks;
}

// Whether the blocks of `list` seem held by nothing but the list, judged by
// a few spread over it (the last one among them). A list taken over at the
// commit moves such blocks in place; any other is cloned there, on the GUI
// thread, and a long document's blocks shown in the panes are all held
// twice. Only a guess: either way the list comes out the same.
bool blocks_look_unshared(const std::vector<ir::BlockPtr>& list) {
    constexpr std::size_t PROBES = 8;
    const std::size_t n = list.size();
    for (std::size_t k = 1; k <= PROBES && n > 0; ++k) {
        const auto& block = list[n - 1 - (n - 1) * (k - 1) / PROBES];
        if (block && block.use_count() > 1) return false;
    }
    return true;
}

// Later blocks fewer than this move at the commit: the move of a short
// document takes less than its own turn of the event loop.
constexpr std::size_t LATER_MOVE_AFTER_SHOW_BLOCKS = 4096;

}  // namespace

const std::shared_ptr<const ir::DocumentIR>& CompileCoordinator::doc() const {
    move_later_blocks();
    return doc_;
}

void CompileCoordinator::move_later_blocks() const {
    move_later_blocks_up_to(std::numeric_limits<std::size_t>::max());
}

bool CompileCoordinator::move_later_blocks_up_to(std::size_t most) const {
    if (!later_move_) return true;
    if (!doc_ || doc_.get() != later_move_->doc) {
        later_move_.reset();
        return true;
    }
    auto& self = const_cast<CompileCoordinator&>(*this);
    // The last release may still hold some of them.
    self.end_release();
    // Every document is made as a non-const object. A block only the list
    // holds moves in place; any other is copied (kelvara::input).
    auto& blocks = const_cast<std::vector<ir::BlockPtr>&>(doc_->blocks);
    LaterMove& move = *later_move_;
    const std::size_t end = blocks.size() - std::min(move.from, blocks.size()) > most
                                ? move.from + most
                                : blocks.size();
    constexpr std::size_t AHEAD = 32;
    try {
        for (std::size_t k = move.from; k < end; ++k) {
            if (k + AHEAD < end) {
                if (const ir::Block* ahead = blocks[k + AHEAD].get()) {
                    __builtin_prefetch(&ahead->span, 1);
                    // The move first reads how many hold the block: a block
                    // made by make_shared keeps that count just before it,
                    // where most of a long document's moves waited for
                    // memory. Only an address for the hint, never read.
                    __builtin_prefetch(reinterpret_cast<const void*>(
                        reinterpret_cast<std::uintptr_t>(ahead) - sizeof(long)));
                }
            }
            kelvara::input::shift_block_spans_owned(blocks[k], move.delta, 1);
        }
    } catch (...) {
        // Spans half moved: the next pass parses the whole source.
        later_move_.reset();
        self.last_parse_ = {};
        throw;
    }
    move.from = end;
    if (end < blocks.size()) return false;
    later_move_.reset();
    return true;
}

void CompileCoordinator::move_later_blocks_when_idle() {
    if (!later_move_ || later_move_queued_) return;
    later_move_queued_ = true;
    QTimer::singleShot(0, this, [this] {
        later_move_queued_ = false;
        try {
            // A turn at a time, so that the window keeps its frames.
            if (!move_later_blocks_up_to(idle_move_blocks_)) move_later_blocks_when_idle();
        } catch (const std::exception& error) {
            qCWarning(coordinator_log).noquote()
                << QStringLiteral("moving the later blocks failed: %1")
                       .arg(QString::fromUtf8(error.what()));
        } catch (...) {
            qCWarning(coordinator_log) << "moving the later blocks failed";
        }
    });
}

bool CompileCoordinator::reparses_stretch(const CompileInputs& inputs, const LastParse& previous) {
    return (inputs.parser_name == "markdown" || inputs.parser_name == "plain") && previous.doc &&
           previous.well_formed && previous.pipeline == inputs.pipeline.get() &&
           previous.format == inputs.parser_name;
}

void CompileCoordinator::kick(bool may_leave_thread) {
    if (planning_) {
        // The pass under way goes first; this one follows its commit.
        replan_ = true;
        return;
    }
    // The helper that frees beside waits while this thread plans the pass
    // (and compiles a tiny batch itself): freed meanwhile, the records of
    // an open just done slowed the first edit after it threefold.
    const core::ReleasePause pause;
    // The reparse reads the spans of the blocks it builds on.
    move_later_blocks();
    dirty_ = false;
    // A pass planned here takes the slots apart.
    wait_for_slot_readers();
    auto pass = std::make_shared<Pass>();
    begin_pass(*pass);
    const std::size_t from = reparses_stretch(pass->inputs, pass->previous_parse)
                                 ? off_thread_from_bytes_
                                 : std::min(off_thread_from_bytes_, FULL_PARSE_OFF_THREAD_BYTES);
    if (may_leave_thread && pass->inputs.source_text.size() >= from) {
        if (plans_edit_here(*pass)) {
            plan_beside_here(std::move(pass));
        } else {
            plan_off_thread(std::move(pass));
        }
        return;
    }
    plan(*pass);
    commit(*pass);
}

bool CompileCoordinator::plans_edit_here(const Pass& pass) const {
    if (!pass.known_edit || !reparses_stretch(pass.inputs, pass.previous_parse) ||
        pass.previous_parse.doc->blocks.size() >= HERE_EDIT_MAX_BLOCKS) {
        return false;
    }
    const compile::KnownEdit& edit = *pass.known_edit;
    return edit.old_end - edit.prefix <= here_edit_bytes_ &&
           edit.new_end - edit.prefix <= here_edit_bytes_;
}

void CompileCoordinator::plan_beside_here(std::shared_ptr<Pass> pass) {
    // The helper's way, with nobody beside: the shown slots and document
    // stay as they are until the commit, as they do for a pass planned
    // there, so that the edit touches only its stretch of them.
    pass->off_thread = true;
    in_flight_serial_.reset();
    visible_pending_ = 0;
    plan(*pass);
    commit(*pass);
    // The replaced document's records, a long document's worth.
    core::release_beside(std::move(pass));
}

void CompileCoordinator::begin_pass(Pass& pass) {
    pass.serial = serial_;
    pass.previous_parse = std::exchange(last_parse_, LastParse{});
    pass.previous_handles = std::exchange(slot_handles_, {});
    pass.previous_keys = std::exchange(slot_keys_, {});
    pass.inputs = inputs_();
    // Taken with the text: later changes count from it.
    pass.known_edit = edits_.take();
    pass.after_typing = kicked_by_timer_ && pass.previous_parse.doc != nullptr &&
                        pass.previous_parse.pipeline == pass.inputs.pipeline.get();
    pass.defer_inlines = pass.inputs.source_text.size() >= defer_inlines_from_bytes_;
}

void CompileCoordinator::plan(Pass& pass) {
    PhaseClock clock(planning_timing_log(), pass.off_thread ? "plan beside" : "plan");
    parse_source(pass);
    clock.mark("parse");
    hash_blocks(pass);
    clock.mark("hash");
    pass.prior_tree_subcache = pool_previous_trees();
    clock.mark("trees");
    open_slots(pass);
    clock.mark("slots");
    fill_slots_from_cache(pass);
    clock.mark("fill");
    // Made here, beside the GUI thread for a long source, not while the
    // results of an open come in one by one; only while the cache holds few
    // keys (a document just opened, a new pipeline), so that no rehash holds
    // the cache's lock while results of a batch still in flight are stored.
    if (cache_.size() <= static_cast<std::size_t>(Cache::DEFAULT_MAX_ENTRIES)) {
        cache_.reserve(cache_.size() + pass.requests.size());
    }
    clock.mark("room");
}

void CompileCoordinator::commit(Pass& pass) {
    PhaseClock clock(planning_timing_log(), "commit");
    wait_for_slot_readers();
    // Made when this pass began (kick); the pass builds on moved blocks.
    move_later_blocks();
    doc_ = pass.doc;
    if (pass.unfinished != nullptr) complete_list(pass);
    clock.mark("move");
    if (pass.in_place) {
        // The shown slots are edited at the stretch; what they let go of is
        // freed with the rest of the pass.
        auto& published = pass.published_slots;
        splice_stretch(compiled_blocks_, *pass.stretch,
                       [&](CachedBlockPtr& replaced) { published.push_back(std::move(replaced)); });
        for (auto& [idx, record] : pass.slot_changes) {
            if (compiled_blocks_[idx]) published.push_back(std::move(compiled_blocks_[idx]));
            compiled_blocks_[idx] = std::move(record);
        }
        pass.slot_changes.clear();
        // A pass leaves no verdicts: the results of its batch bring them.
        const std::size_t n = compiled_blocks_.size();
        block_reanchor_.clear();
        block_reanchor_.resize(n);
    } else if (pass.off_thread) {
        // The helper planned from a copy; the published slots go with it, as
        // a list of their own (appended to the copy, both stood in a third
        // list of twice the length while the helper freed them).
        pass.published_slots = std::exchange(compiled_blocks_, std::move(pass.slots));
        block_reanchor_ = std::move(pass.reanchor);
    } else {
        pass.published_slots = std::exchange(compiled_blocks_, std::move(pass.slots));
        // The lists replaced are written over by the next pass planned here:
        // fresh lists of a long document's length took a page fault every
        // few hundred blocks of an edit's pass. (A source long enough to
        // plan on the helper keeps no second pair.)
        spare_reanchor_ = std::exchange(block_reanchor_, std::move(pass.reanchor));
        spare_handles_ = std::move(pass.previous_handles);
    }
    // The ids are kept aside rather than freed: the next pass's results
    // bring back most of them.
    if (document_wide_spare_.size() > 2 * document_wide_.size() + 1024) {
        document_wide_spare_.clear();
    }
    document_wide_spare_.merge(document_wide_);
    document_wide_.clear();
    remember_parse(pass);
    if (worker_) worker_->cancel_through(pass.serial - 1);
    release_replaced_off_thread(pass);
    clock.mark("swap");
    send_batch(pass);
    clock.mark("send");
}

void CompileCoordinator::complete_list(Pass& pass) {
    ir::DocumentIR& doc = *std::exchange(pass.unfinished, nullptr);
    const std::size_t from = pass.incremental->moved_from;
    // A lone request before the later blocks neither compiles one of them
    // nor orders the batch by the cursor (a walk over every span).
    const bool later_unread =
        pass.requests.size() <= 1 &&
        std::none_of(pass.requests.begin(), pass.requests.end(), [from](const auto& request) {
            return static_cast<std::size_t>(request.block_idx) >= from;
        });
    // A request holds the block it compiles: let go during the move and
    // taken again after it, so that the block still moves in place.
    for (auto& request : pass.requests) {
        if (static_cast<std::size_t>(request.block_idx) >= from) request.block.reset();
    }
    // The last release may still hold some of the blocks.
    end_release();
    // The replaced document is shown no more. When nothing else holds it,
    // its list becomes this one, edited at the stretch, and each later block
    // only that list holds moves in place; otherwise every later block is
    // copied. Every document is made as a non-const object.
    auto& previous = const_cast<std::vector<ir::BlockPtr>&>(pass.previous_parse.doc->blocks);
    const bool take_over = pass.previous_parse.doc.use_count() == 1;
    auto& answer = *pass.incremental;
    const std::size_t later_blocks =
        answer.later < previous.size() ? previous.size() - answer.later : 0;
    if (take_over && later_unread && answer.moved_by != 0 &&
        later_blocks >= LATER_MOVE_AFTER_SHOW_BLOCKS) {
        const std::int64_t delta = answer.moved_by;
        // Spliced in the list taken over with no shift: the later blocks
        // move after the show.
        answer.moved_by = 0;
        compile::complete_reparse(answer, previous, take_over);
        later_move_ = LaterMove{.doc = &doc, .from = from, .delta = delta};
    } else {
        compile::complete_reparse(answer, previous, take_over);
    }
    doc.blocks = std::move(pass.incremental->blocks);
    for (auto& request : pass.requests) {
        const auto at = static_cast<std::size_t>(request.block_idx);
        if (at >= from && at < doc.blocks.size()) request.block = doc.blocks[at];
    }
}

void CompileCoordinator::plan_off_thread(std::shared_ptr<Pass> pass) {
    pass->off_thread = true;
    planning_ = true;
    const std::uint64_t token = ++plan_token_;
    // Results of the batch before are for a document this pass replaces.
    in_flight_serial_.reset();
    visible_pending_ = 0;
    planning_pass_ = pass;
    planned_ = std::async(std::launch::async, [this, pass, token] {
        plan(*pass);
        QMetaObject::invokeMethod(
            this, [this, token] { finish_planning(token); }, Qt::QueuedConnection);
    });
}

void CompileCoordinator::finish_planning(std::uint64_t token) {
    if (!planning_ || token != plan_token_) return;
    planning_ = false;
    std::shared_ptr<Pass> pass = std::move(planning_pass_);
    std::future<void> planned = std::move(planned_);
    try {
        planned.get();
    } catch (const std::exception& error) {
        // As on the GUI thread: the next pass parses in full.
        qCCritical(coordinator_log).noquote()
            << QStringLiteral("compile planning failed: %1").arg(QString::fromUtf8(error.what()));
        pass.reset();
    } catch (...) {
        qCCritical(coordinator_log) << "compile planning failed";
        pass.reset();
    }
    if (pass) {
        try {
            commit(*pass);
        } catch (const std::exception& error) {
            qCCritical(coordinator_log).noquote() << QStringLiteral("compile planning failed: %1")
                                                         .arg(QString::fromUtf8(error.what()));
        }
        // What the pass still holds (the replaced document's records) is a
        // long document's worth: freed beside this thread.
        core::release_beside(std::move(pass));
    }
    if (std::exchange(replan_, false)) {
        dirty_ = true;
        on_timeout();
    }
}

void CompileCoordinator::finish_planning_now() {
    if (!planning_) return;
    if (planned_.valid()) planned_.wait();
    // The caller runs the pass wanted meanwhile itself; the queued
    // completion then finds nothing to do.
    replan_ = false;
    finish_planning(plan_token_);
}

void CompileCoordinator::abandon_planning() {
    if (!planning_) return;
    if (planned_.valid()) planned_.wait();
    planning_ = false;
    replan_ = false;
    ++plan_token_;
    planned_ = {};
    // Its previous parse was taken out: the next pass parses in full.
    planning_pass_.reset();
}

void CompileCoordinator::parse_source(Pass& pass) {
    CompileInputs& inp = pass.inputs;
    const LastParse& previous_parse = pass.previous_parse;
    pass.fingerprint = inp.pipeline->fingerprint();
    pass.hash_basis = inp.pipeline->profile();
    pass.hash_basis += '\x1f';
    pass.hash_basis += pass.fingerprint;
    // An edit reparses only its stretch of a Markdown or plain source: the
    // result equals a full parse, which runs whenever that cannot be shown.
    const bool markdown = inp.parser_name == "markdown";
    if (reparses_stretch(inp, previous_parse)) {
        kelvara::input::DEFAULT_INPUT_LIMITS.check_text_length(inp.source_text.str());
        // The blocks after the edit move by its length. When nobody but this
        // coordinator holds the previous document (doc() hands it out, and a
        // caller may keep it), those that no other owner holds either are
        // moved in place instead of copied. The last release may still hold
        // some of them: it is waited for first.
        end_release();
        const long own_references = doc_ == previous_parse.doc ? 2 : 1;
        const bool sole = previous_parse.doc.use_count() == own_references;
        // Off the GUI thread the previous document is still shown (doc()),
        // so its list is neither taken nor copied here: the commit makes the
        // new one from it, once the shown document is let go.
        const bool owned = !pass.off_thread && sole;
        // Left for the commit only when it can move the later blocks in
        // place; shared ones are copied here, beside the GUI thread.
        const bool leave =
            pass.off_thread && sole && blocks_look_unshared(previous_parse.doc->blocks);
        // Owned, the previous list itself becomes the answer's: the blocks
        // before the edit are not each counted into a list made afresh. The
        // previous document is read no more (the commit replaces it), and
        // every document is made as a non-const object.
        std::vector<ir::BlockPtr>* list =
            owned ? &const_cast<std::vector<ir::BlockPtr>&>(previous_parse.doc->blocks) : nullptr;
        const compile::CodePointMarks* marks = &previous_parse.marks;
        pass.incremental =
            markdown ? compile::reparse_markdown(previous_parse.text, previous_parse.doc->blocks,
                                                 inp.source_text, owned, false,
                                                 previous_parse.spanned, list, pass.known_edit,
                                                 leave, marks, previous_parse.labels)
                     : compile::reparse_plain(previous_parse.text, previous_parse.doc->blocks,
                                              inp.source_text, owned, false, previous_parse.spanned,
                                              list, pass.known_edit, leave, marks);
        if (pass.incremental) {
            pass.labels = pass.incremental->labels;
            pass.marks = carried_marks(std::move(pass.previous_parse.marks), previous_parse.text,
                                       inp.source_text.str(), pass.known_edit);
        }
    }
    // Nothing reads the text before the edit from here on. Let go at once,
    // not at the commit: while this pass plans on the helper, the editor's
    // next change then writes into that text's buffer instead of a fresh
    // copy of a long source.
    pass.previous_parse.text = {};
    if (pass.incremental && pass.incremental->list_left) {
        // The blocks stay in the answer and the replaced document until the
        // commit makes the list.
        auto doc = std::make_shared<ir::DocumentIR>(ir::DocumentFields{
            .version = previous_parse.doc->version,
            .metadata = previous_parse.doc->metadata,
        });
        pass.unfinished = doc.get();
        pass.doc = std::move(doc);
    } else if (pass.incremental) {
        pass.doc = std::make_shared<ir::DocumentIR>(ir::DocumentFields{
            .version = previous_parse.doc->version,
            .metadata = previous_parse.doc->metadata,
            .blocks = std::move(pass.incremental->blocks),
        });
    } else {
        // Not const: an edit's reparse may take over its block list.
        pass.doc = std::make_shared<ir::DocumentIR>(inp.pipeline->parse_text(
            inp.source_text.str(), pipeline::ParseTextOptions{.format = inp.parser_name}));
    }
}

void CompileCoordinator::hash_blocks(Pass& pass) {
    const std::string& profile = pass.inputs.pipeline->profile();
    // Block hashes do not depend on where a block stands: a block carried
    // over from the last parse keeps its hash.
    pass.same_basis = pass.previous_parse.hash_basis == pass.hash_basis;
    auto& previous_hashes = pass.previous_parse.hashes;
    pass.previous_hash_count = previous_hashes.size();
    const auto fresh_hash = [&](std::size_t idx) {
        return detail::PackedHash(
            pipeline::block_hash(*pass.block(idx), profile, pass.fingerprint));
    };
    std::optional<CarriedStretch> stretch;
    if (pass.same_basis && pass.unfinished != nullptr &&
        previous_hashes.size() == pass.previous_parse.doc->blocks.size()) {
        // Told by the reparse: its places need no reading.
        stretch = CarriedStretch{.kept = pass.incremental->kept,
                                 .fresh = pass.incremental->blocks.size(),
                                 .later = pass.incremental->later};
    } else if (pass.same_basis && pass.incremental) {
        stretch = carried_stretch(pass.incremental->carried_from, previous_hashes.size());
    }
    const std::size_t n = pass.block_count();
    pass.stretch = stretch;
    if (stretch && n <= previous_hashes.capacity()) {
        // An edit's stretch is hashed into the last parse's list itself:
        // a second list of a long document's hashes stood beside it while
        // the pass planned. Only the blocks between the kept ones and the
        // moved ones change.
        std::vector<detail::PackedHash> hashes = std::move(previous_hashes);
        const std::size_t removed = stretch->later - stretch->kept;
        const auto at = hashes.begin() + static_cast<std::ptrdiff_t>(stretch->kept);
        if (stretch->fresh <= removed) {
            hashes.erase(at + static_cast<std::ptrdiff_t>(stretch->fresh),
                         at + static_cast<std::ptrdiff_t>(removed));
        } else {
            // Room for the new ones (within the list's capacity): the moved
            // ones go further back, the places left are written below.
            const std::size_t before = hashes.size();
            for (std::size_t k = removed; k < stretch->fresh; ++k) {
                hashes.emplace_back(std::string_view());
            }
            const auto first = hashes.begin();
            std::move_backward(first + static_cast<std::ptrdiff_t>(stretch->later),
                               first + static_cast<std::ptrdiff_t>(before), hashes.end());
        }
        for (std::size_t k = 0; k < stretch->fresh; ++k) {
            hashes[stretch->kept + k] = fresh_hash(stretch->kept + k);
        }
        pass.hashes = std::move(hashes);
    } else {
        pass.hashes.clear();
        // With room for a few more blocks, so that the next edit's pass can
        // hash into this list even when it adds some.
        pass.hashes.reserve(n + n / 64 + 4);
        for (std::size_t idx = 0; idx < n; ++idx) {
            const std::int64_t from = pass.incremental ? pass.incremental->carried_from[idx] : -1;
            if (pass.same_basis && from >= 0 &&
                static_cast<std::size_t>(from) < previous_hashes.size()) {
                // Each previous block is carried at most once, and the
                // previous hashes are replaced below: take it rather than
                // copy it.
                pass.hashes.push_back(std::move(previous_hashes[static_cast<std::size_t>(from)]));
            } else {
                pass.hashes.push_back(fresh_hash(idx));
            }
        }
    }
    // A carried parse was checked where it changed; a full one is checked
    // whole, once.
    pass.well_formed =
        pass.incremental ? true : kelvara::core::is_valid_utf8(pass.inputs.source_text.str());
    // The next edit's pass places itself by these.
    if (!pass.incremental && pass.well_formed) pass.marks.build(pass.inputs.source_text.str());
    // Likewise the spans: an incremental parse gives none without one.
    pass.spanned = pass.incremental ||
                   std::all_of(pass.doc->blocks.begin(), pass.doc->blocks.end(),
                               [](const ir::BlockPtr& block) { return block && block->span; });
    if (pass.incremental) pass.carried_from = std::move(pass.incremental->carried_from);
    cache_.set_max_entries(static_cast<std::int64_t>(n) + Cache::DEFAULT_MAX_ENTRIES);
}

std::shared_ptr<const TreeSubcache> CompileCoordinator::pool_previous_trees() {
    // The previous slots' parsed trees, later slots winning on equal keys.
    // Only the slots known to hold trees are visited, in slot order: a long
    // document with a few formulas does not walk every slot.
    std::sort(tree_slots_.begin(), tree_slots_.end());
    tree_slots_.erase(std::unique(tree_slots_.begin(), tree_slots_.end()), tree_slots_.end());
    std::vector<std::shared_ptr<const TreeSubcache>> sources;
    sources.reserve(tree_slots_.size());
    for (const std::size_t at : tree_slots_) {
        if (at >= compiled_blocks_.size()) continue;
        const auto& slot = compiled_blocks_[at];
        if (!slot || !slot->tree_subcache || slot->tree_subcache->empty()) continue;
        sources.push_back(slot->tree_subcache);
    }
    // The same trees in the same order make the same pool: the last one is
    // offered again instead of merged anew (the sources are held, so an
    // address cannot come back naming other trees).
    const bool same_sources =
        tree_pool_ && sources.size() == tree_pool_sources_.size() &&
        std::equal(sources.begin(), sources.end(), tree_pool_sources_.begin(),
                   [](const auto& a, const auto& b) { return a.get() == b.get(); });
    if (!same_sources) {
        auto pool = std::make_shared<TreeSubcache>();
        for (const auto& source : sources) {
            for (const auto& [key, tree] : *source) pool->insert_or_assign(key, tree);
        }
        tree_pool_ = std::move(pool);
        tree_pool_sources_ = std::move(sources);
    }
    return tree_pool_;
}

void CompileCoordinator::open_slots(Pass& pass) {
    const std::size_t n = pass.block_count();
    const std::size_t previous_count = compiled_blocks_.size();
    // The shown slots stay as they are until the commit; the handles and
    // keys are this pass's own, edited where the blocks changed.
    pass.in_place = pass.off_thread && pass.stretch && pass.same_basis &&
                    previous_count == pass.previous_hash_count &&
                    pass.previous_handles.size() == previous_count &&
                    pass.previous_keys.size() == previous_count;
    if (pass.in_place) {
        slot_handles_ = std::exchange(pass.previous_handles, {});
        slot_keys_ = std::exchange(pass.previous_keys, {});
        splice_stretch(slot_handles_, *pass.stretch, [](Cache::Handle&) {});
        splice_stretch(slot_keys_, *pass.stretch, [](detail::SlotKey&) {});
    } else {
        if (pass.off_thread) {
            pass.previous_slots = compiled_blocks_;
            pass.slots = std::vector<CachedBlockPtr>(n);
        } else {
            pass.previous_slots = std::move(compiled_blocks_);
            pass.slots = std::exchange(spare_slots_, {});
            pass.slots.assign(n, nullptr);
            slot_handles_ = std::exchange(spare_handles_, {});
            slot_keys_ = std::exchange(spare_keys_, {});
        }
        slot_handles_.assign(n, Cache::Handle{});
        slot_keys_.clear();
        slot_keys_.resize(n);
    }
    pass.previous_tree_slots = std::exchange(tree_slots_, {});
    std::sort(pass.previous_tree_slots.begin(), pass.previous_tree_slots.end());
    if (pass.in_place) {
        // The commit empties the verdicts in place.
    } else if (pass.off_thread) {
        pass.reanchor = std::vector<ReanchorSlot>(n);
    } else {
        pass.reanchor = std::exchange(spare_reanchor_, {});
        pass.reanchor.assign(n, ReanchorSlot{});
    }
    pass.previous_keys_plan = std::move(keys_plan_);
    // Most documents have no overrides: then no block has any to apply.
    const auto& list = pass.inputs.overrides;
    if (list && !list->empty()) {
        // The plan refers to the records of the list it was made from, which
        // it keeps alive beside it.
        if (list != planned_list_ || !plan_ || plan_->block_count() != n) {
            plan_ = std::make_shared<const compile::OverridePlan>(*list, n, &salt_memo_);
            planned_list_ = list;
        }
        pass.override_plan = plan_;
    } else {
        plan_.reset();
        planned_list_.reset();
    }
    keys_plan_ = pass.override_plan;
    if (!request_lists_ || request_lists_->plan != pass.override_plan) {
        request_lists_ = std::make_shared<RequestLists>(
            RequestLists{.plan = pass.override_plan, .document_wide = nullptr});
    }
    pass.request_lists = request_lists_;
}

void CompileCoordinator::prefetch_ahead(const Pass& pass, std::size_t idx) const {
    const auto& carried_from = pass.carried_from;
    const auto& previous_slots = pass.in_place ? compiled_blocks_ : pass.previous_slots;
    // The lookups a few blocks ahead are started now: each one's entry and
    // record lie elsewhere in memory.
    if (const std::size_t ahead = idx + PREFETCH_AHEAD; ahead < carried_from.size()) {
        const std::int64_t later = carried_from[ahead];
        if (pass.in_place && later >= 0 &&
            static_cast<std::size_t>(later) < previous_slots.size()) {
            cache_.prefetch(slot_handles_[ahead]);
            if (const auto* record = previous_slots[static_cast<std::size_t>(later)].get()) {
                __builtin_prefetch(record);
            }
        } else if (later >= 0 && static_cast<std::size_t>(later) < pass.previous_handles.size()) {
            cache_.prefetch(pass.previous_handles[static_cast<std::size_t>(later)]);
            if (static_cast<std::size_t>(later) < previous_slots.size()) {
                if (const auto* record = previous_slots[static_cast<std::size_t>(later)].get()) {
                    __builtin_prefetch(record);
                }
            }
        }
    }
    // Nearer, the record fetched above is read for its trees.
    if (const std::size_t near = idx + PREFETCH_AHEAD / 2; near < carried_from.size()) {
        const std::int64_t later = carried_from[near];
        if (later >= 0 && static_cast<std::size_t>(later) < previous_slots.size()) {
            const auto& record = previous_slots[static_cast<std::size_t>(later)];
            if (record && record->tree_subcache) {
                __builtin_prefetch(record->tree_subcache.get());
            }
        }
    }
}

std::shared_ptr<const std::vector<domain::Override>> CompileCoordinator::overrides_for(
    Pass& pass, std::size_t idx) {
    const auto& plan = *pass.override_plan;
    RequestLists& lists = *pass.request_lists;
    if (plan.has_own_applicable(idx)) {
        return std::make_shared<const std::vector<domain::Override>>(plan.applicable(idx));
    }
    if (!lists.document_wide) {
        lists.document_wide =
            std::make_shared<const std::vector<domain::Override>>(plan.applicable(idx));
    }
    return lists.document_wide;
}

void CompileCoordinator::fill_slots_from_cache(Pass& pass) {
    const std::size_t n = pass.block_count();
    // When the plan changed, a block's last key still holds where the
    // document-wide digest is the same and the block's own overrides are:
    // told once for the digest and per block from the plans, without
    // reading the keys.
    const compile::OverridePlan* previous_plan = pass.previous_keys_plan.get();
    const bool same_document =
        previous_plan != nullptr && pass.override_plan->same_document_token(*previous_plan);
    const bool same_plan = pass.previous_keys_plan == pass.override_plan;
    // Kept in place, the last pass's handles and keys already stand at the
    // blocks' new places, and its records are the shown slots.
    const bool in_place = pass.in_place;
    const std::vector<CachedBlockPtr>& previous_slots =
        in_place ? compiled_blocks_ : pass.previous_slots;
    const std::size_t previous_handle_count =
        in_place ? compiled_blocks_.size() : pass.previous_handles.size();
    // Where block `idx` was carried unchanged from the last pass under the
    // same key (its hash kept, and either no overrides before or now, or
    // the same plan in the same place, or a plan giving it the same
    // document-wide digest and the same own overrides), so that the last
    // pass's slot and handle stand for it; else absent. The first edit
    // after an open plans anew (the open re-anchored the list), and then
    // every block of a document with document-wide overrides was looked up
    // one by one.
    // Told once for the pass, not asked of the plan block by block: a plan
    // of no blocks (a document without overrides, as most are) gives none
    // of them any.
    const bool plan_has_overrides = pass.override_plan->block_count() != 0;
    const auto carried_slot = [&](std::size_t idx) -> std::optional<std::size_t> {
        if (!pass.same_basis || idx >= pass.carried_from.size()) return std::nullopt;
        const std::int64_t from = pass.carried_from[idx];
        if (from < 0) return std::nullopt;
        const auto at = static_cast<std::size_t>(from);
        if (at >= previous_handle_count || at >= pass.previous_hash_count ||
            at >= previous_slots.size() || !previous_slots[at]) {
            return std::nullopt;
        }
        const bool had_key =
            in_place ? !slot_keys_[idx].empty()
                     : at < pass.previous_keys.size() && !pass.previous_keys[at].empty();
        if (!plan_has_overrides || !pass.override_plan->has_applicable(idx)) {
            if (had_key) return std::nullopt;
        } else if (!had_key || !((same_plan && at == idx) ||
                                 (same_document &&
                                  pass.override_plan->same_own_parts(idx, *previous_plan, at)))) {
            return std::nullopt;
        }
        return at;
    };
    for (std::size_t idx = 0; idx < n;) {
        // A stretch of carried blocks (all of a document but the edited
        // blocks) renews its cache entries in one go, in document order as
        // block by block would, and keeps the records it holds: an edit
        // then costs little per block that it left alone.
        std::size_t run = 0;
        while (idx + run < n && carried_slot(idx + run)) ++run;
        if (run > 0) {
            const std::size_t first = idx;
            const auto at_of = [&](std::size_t i) {
                return static_cast<std::size_t>(pass.carried_from[first + i]);
            };
            const auto handle_of = [&](std::size_t i) -> const Cache::Handle& {
                return in_place ? slot_handles_[first + i] : pass.previous_handles[at_of(i)];
            };
            const std::size_t renewed = cache_.renew_while(
                run,
                [&](std::size_t i) -> const Cache::Handle& {
                    if (i + RENEW_AHEAD < run) cache_.prefetch(handle_of(i + RENEW_AHEAD));
                    return handle_of(i);
                },
                [&](std::size_t i) { return previous_slots[at_of(i)].get(); });
            const auto& trees = pass.previous_tree_slots;
            if (in_place && trees.empty()) {
                // Record, handle and key already stand there: the renewed
                // blocks are passed over, not visited one by one.
                idx += renewed;
            } else {
                for (std::size_t i = 0; i < renewed; ++i, ++idx) {
                    const std::size_t at = at_of(i);
                    if (!trees.empty() && std::binary_search(trees.begin(), trees.end(), at)) {
                        tree_slots_.push_back(idx);
                    }
                    // In place, record, handle and key already stand there.
                    if (in_place) continue;
                    // Each previous block is carried at most once: its
                    // record and key are taken, not shared anew.
                    pass.slots[idx] = std::move(pass.previous_slots[at]);
                    slot_handles_[idx] = pass.previous_handles[at];
                    if (at < pass.previous_keys.size() && !pass.previous_keys[at].empty()) {
                        slot_keys_[idx] = std::move(pass.previous_keys[at]);
                    }
                }
            }
            if (renewed == run) continue;
            // A block whose entry has left or changed is looked up anew.
        }
        fill_slot(pass, idx, same_document);
        ++idx;
    }
}

void CompileCoordinator::fill_slot(Pass& pass, std::size_t idx, bool same_document) {
    const compile::OverridePlan* previous_plan = pass.previous_keys_plan.get();
    const ir::BlockPtr& block = pass.block(idx);
    // Only the active overrides whose anchor is not lost reach the block
    // and its key; their list is only made for a block that compiles.
    const auto& plan = *pass.override_plan;
    const bool with_overrides = plan.has_applicable(idx);
    std::array<char, 64> hash_room;
    const std::string_view compiler_hash = pass.hashes[idx].view(hash_room);
    // Without applicable overrides the key is the hash itself; with them
    // it is made only when the last pass's key does not fit.
    std::string salted;
    // A block carried from the last pass under the same key is found
    // through the handle that pass kept: the same lookup, without
    // hashing the key.
    Cache::Handle handle;
    CachedBlockPtr cached;
    const std::int64_t from = idx < pass.carried_from.size() ? pass.carried_from[idx] : -1;
    prefetch_ahead(pass, idx);
    // Kept in place, the last pass's handle and key of a carried block stand
    // in its slot: taken out, the slot is as a fresh list's until filled.
    Cache::Handle kept_handle;
    detail::SlotKey kept_key;
    if (pass.in_place && from >= 0) {
        kept_handle = std::exchange(slot_handles_[idx], Cache::Handle{});
        kept_key = std::exchange(slot_keys_[idx], detail::SlotKey{});
    }
    const std::size_t previous_handle_count =
        pass.in_place ? compiled_blocks_.size() : pass.previous_handles.size();
    if (pass.same_basis && from >= 0 && static_cast<std::size_t>(from) < previous_handle_count &&
        static_cast<std::size_t>(from) < pass.previous_hash_count) {
        const auto at = static_cast<std::size_t>(from);
        detail::SlotKey* before = pass.in_place                    ? &kept_key
                                  : at < pass.previous_keys.size() ? &pass.previous_keys[at]
                                                                   : nullptr;
        // The same plan made the last key of a block that stays in its
        // place from the same hash: the key is the same.
        const bool same_place_and_plan = at == idx && pass.previous_keys_plan == pass.override_plan;
        const bool same_key =
            with_overrides ? before != nullptr && !before->empty() &&
                                 (same_place_and_plan ||
                                  (same_document && plan.same_own_parts(idx, *previous_plan, at)) ||
                                  plan.key_matches(before->str(), compiler_hash, idx))
                           : before == nullptr || before->empty();
        if (same_key) {
            handle = pass.in_place ? kept_handle : pass.previous_handles[at];
            cached = cache_.get(handle);
            if (cached && with_overrides) salted = before->take();
        }
    }
    if (with_overrides && salted.empty()) salted = plan.cache_key(compiler_hash, idx);
    const std::string_view cache_key = with_overrides ? std::string_view(salted) : compiler_hash;
    if (!cached) cached = cache_.get(cache_key, handle);
    if (!cached) {
        pass.requests.push_back(workers::CompileRequest{
            .serial = pass.serial,
            .block_idx = static_cast<std::int64_t>(idx),
            .block = block,
            .source_hash = std::string(cache_key),
            .overrides = with_overrides ? overrides_for(pass, idx) : nullptr,
            .tree_subcache_in = pass.prior_tree_subcache,
            .defer_inlines = pass.defer_inlines && !with_overrides,
        });
        if (pass.in_place) pass.slot_changes.emplace_back(idx, nullptr);
        return;
    }
    // Repeats of one block share its record: every consumer places a
    // block by its slot, never by its object.
    if (cached->tree_subcache && !cached->tree_subcache->empty()) tree_slots_.push_back(idx);
    if (pass.in_place) {
        pass.slot_changes.emplace_back(idx, std::move(cached));
    } else {
        pass.slots[idx] = std::move(cached);
    }
    slot_handles_[idx] = handle;
    if (with_overrides) slot_keys_[idx] = std::move(salted);
}

void CompileCoordinator::remember_parse(Pass& pass) {
    last_parse_ = LastParse{.text = std::move(pass.inputs.source_text),
                            .format = std::move(pass.inputs.parser_name),
                            .pipeline = pass.inputs.pipeline.get(),
                            .pipeline_keepalive = pass.inputs.pipeline,
                            .doc = pass.doc,
                            .well_formed = pass.well_formed,
                            .spanned = pass.spanned,
                            .hash_basis = std::move(pass.hash_basis),
                            .hashes = std::move(pass.hashes),
                            .marks = std::move(pass.marks),
                            .labels = std::move(pass.labels)};
}

void CompileCoordinator::release_replaced_off_thread(Pass& pass) {
    // Freed beside this thread: the replaced parse holds every block the
    // edit moved, and nothing reads either any more.
    end_release();
    // Shared, so that the work is a function object that can be copied.
    struct Replaced {
        LastParse parse;
        std::vector<CachedBlockPtr> slots;
        std::vector<CachedBlockPtr> published;
        std::vector<detail::SlotKey> keys;
    };
    auto replaced =
        std::make_shared<Replaced>(Replaced{.parse = std::move(pass.previous_parse),
                                            .slots = std::move(pass.previous_slots),
                                            .published = std::move(pass.published_slots),
                                            .keys = std::move(pass.previous_keys)});
    releasing_ = std::make_unique<core::SideWork>([replaced] {
        replaced->slots = {};
        replaced->published = {};
        replaced->parse = {};
        // With overrides every block's key is a long text of its own.
        replaced->keys = std::vector<detail::SlotKey>();
    });
}

void CompileCoordinator::end_release() {
    if (!releasing_) return;
    // Only frees: nothing to report.
    try {
        releasing_->join();
    } catch (...) {
    }
    releasing_.reset();
}

void CompileCoordinator::send_batch(Pass& pass) {
    workers::CompileBatch::Requests& requests = pass.requests;
    if (requests.empty()) {
        in_flight_serial_.reset();
        Q_EMIT ready_to_publish();
        finish_compile_if_active();
        prepare_next_pass_when_idle();
        return;
    }
    // The cursor's block goes first; a lone request has no order to change
    // (which spares a walk over every block's span).
    const auto cursor_block = requests.size() > 1
                                  ? compile::block_at_cursor(*pass.doc, pass.inputs.cursor_offset)
                                  : std::nullopt;
    if (cursor_block) {
        const auto cursor = static_cast<std::int64_t>(*cursor_block);
        const auto by_block = [](const workers::CompileRequest& a,
                                 const workers::CompileRequest& b) {
            return a.block_idx < b.block_idx;
        };
        if (std::is_sorted(requests.begin(), requests.end(), by_block)) {
            // The requests are made in block order: the cursor's are moved
            // to the front, the rest keep their order. A sort of a long
            // document's batch took a frame's time here.
            const auto first = std::lower_bound(
                requests.begin(), requests.end(), cursor,
                [](const workers::CompileRequest& r, std::int64_t at) { return r.block_idx < at; });
            auto last = first;
            while (last != requests.end() && last->block_idx == cursor) ++last;
            std::rotate(requests.begin(), first, last);
        } else {
            std::stable_sort(
                requests.begin(), requests.end(),
                [cursor](const workers::CompileRequest& a, const workers::CompileRequest& b) {
                    const bool a_other = a.block_idx != cursor;
                    const bool b_other = b.block_idx != cursor;
                    if (a_other != b_other) return !a_other;
                    return a.block_idx < b.block_idx;
                });
        }
    }
    visible_pending_ = requests.size() > VISIBLE_BLOCKS ? VISIBLE_BLOCKS : 0;
    // Tracked before the emission: a worker on this thread answers inside it.
    in_flight_serial_ = pass.serial;
    if (!compile_active_) {
        compile_active_ = true;
        Q_EMIT compile_started();
    }
    // Moved into the batch, not copied, and shared from there on: the queued
    // delivery copies a handle. A long batch's last handle, wherever it is
    // dropped, frees the requests on a helper: freed one by one on the GUI
    // thread, a document's worth cost it frames.
    auto shared = std::make_shared<const workers::CompileBatch::Requests>(std::move(requests));
    if (shared->size() > VISIBLE_BLOCKS) shared = core::released_beside(std::move(shared));
    workers::CompileBatch batch(std::move(shared));
    // An edit's paragraph is compiled here, in well under a millisecond: sent
    // to the worker's thread and back, it waited for a core twice on a busy
    // machine, and the braille came several milliseconds later each time.
    // (A worker on this thread answers inside the emission anyway.) Any
    // other pass (an open, a command) still ends after the call that
    // started it, as its callers expect.
    if (pass.after_typing && worker_ && worker_->thread() != QThread::currentThread() &&
        workers::is_tiny_batch(batch)) {
        worker_->compile_here(batch);
        return;
    }
    Q_EMIT request_batch(batch);
}

namespace {

// How many keys with undone overrides the coordinator keeps before it
// forgets those of blocks no longer shown.
constexpr std::size_t MAX_UNAPPLIED_KEYS = 256;
// Past this many blocks a whole-document reading is not judged block by
// block (see unstood()).
constexpr std::size_t MAX_WIDE_JUDGED_BLOCKS = 20000;

}  // namespace

const std::vector<std::string>* CompileCoordinator::unapplied(const CachedBlock& record) const {
    if (unapplied_by_key_.empty()) return nullptr;
    const auto found = unapplied_by_key_.find(record.source_hash.bytes());
    return found == unapplied_by_key_.end() ? nullptr : &found->second;
}

const std::vector<std::string>* CompileCoordinator::unstood(const CachedBlock& record) const {
    if (unstood_by_key_.empty()) return nullptr;
    const auto found = unstood_by_key_.find(record.source_hash.bytes());
    return found == unstood_by_key_.end() ? nullptr : found->second.get();
}

namespace {

// Keeps, once `keys` holds more than `limit` entries, only those of the
// blocks shown and of `key`: every edit of a block makes a new key.
template <class Map>
void keep_shown_keys(Map& keys, std::size_t limit, const std::vector<CachedBlockPtr>& shown,
                     const std::string& key) {
    if (keys.size() <= limit) return;
    Map kept;
    for (const auto& slot : shown) {
        if (!slot) continue;
        auto found = keys.find(slot->source_hash.bytes());
        if (found != keys.end()) kept.insert(keys.extract(found));
    }
    if (auto found = keys.find(key); found != keys.end()) kept.insert(keys.extract(found));
    keys = std::move(kept);
}

}  // namespace

ReanchorSlot CompileCoordinator::kept_verdicts(const workers::CompileResult& result) {
    if (!result.reanchored) return std::nullopt;
    // A document-wide override comes back from every block as it went in:
    // no block judges it, the whole document does at publish. Its id is
    // enough for that, and a book would otherwise hold one record per block
    // for each such reading.
    std::vector<domain::Override> kept;
    for (const auto& verdict : *result.reanchored) {
        if (domain::is_document_scoped(verdict)) {
            if (!document_wide_.contains(verdict.override_id)) {
                if (auto kept = document_wide_spare_.extract(verdict.override_id)) {
                    document_wide_.insert(std::move(kept));
                } else {
                    document_wide_.insert(verdict.override_id);
                }
            }
        } else {
            kept.push_back(verdict);
        }
    }
    return kept;
}

void CompileCoordinator::on_block_compiled(const workers::CompileResult& result) {
    if (released_ || !in_flight_serial_ || result.serial != *in_flight_serial_) return;
    if (!slot_readers_.empty()) wait_for_slot_readers();
    if (!result.compiled) return;
    CachedBlockPtr cached;
    bool cacheable = !result.is_fallback && result.compiled->cacheable;
    Cache::Handle handle;
    // A block equal to one compiled earlier in this batch (the same key: the
    // same text, structure, configuration and overrides) takes at once the
    // record the next pass would give it, the cached one: repeats share one
    // record from the first publish on, and a slot keeps it from pass to
    // pass.
    bool known_record = false;
    try {
        if (cacheable && result.compiled->ir) {
            Cache::Handle at;
            if (auto known = cache_.peek(result.source_hash, at); known && known->ir) {
                cached = std::move(known);
                handle = at;
                known_record = true;
            }
        }
        if (!cached && result.prepared) {
            cached = std::static_pointer_cast<const CachedBlock>(result.prepared);
        }
        if (!cached) {
            cached = CachedBlock::from_compiled(*result.compiled, result.source_hash,
                                                result.deferred_ir);
        }
    } catch (const std::exception& error) {
        qCCritical(coordinator_log).noquote()
            << QStringLiteral("compacting block_idx=%1 failed: %2")
                   .arg(result.block_idx)
                   .arg(QString::fromUtf8(error.what()));
        cached = degraded_record(*result.compiled, result.source_hash, error);
        cacheable = false;
    }
    if (cacheable && !known_record) cache_.put(cached, handle);
    if (result.reanchored && cached) {
        std::vector<std::string> undone;
        std::vector<std::string> unstood;
        for (const auto& verdict : *result.reanchored) {
            if (verdict.applied) continue;
            (domain::is_document_scoped(verdict) ? unstood : undone).push_back(verdict.override_id);
        }
        const std::string key(cached->source_hash.bytes());
        if (undone.empty()) {
            unapplied_by_key_.erase(key);
        } else {
            unapplied_by_key_[key] = std::move(undone);
        }
        // Past a few hundred, only the keys of the blocks shown now are kept.
        keep_shown_keys(unapplied_by_key_, MAX_UNAPPLIED_KEYS, compiled_blocks_, key);
        if (compiled_blocks_.size() > MAX_WIDE_JUDGED_BLOCKS) {
            // A key for nearly every block would cost more than the answer is
            // worth: such a document keeps its whole-document readings in
            // force.
            unstood_by_key_.clear();
            last_unstood_.reset();
        } else if (unstood.empty()) {
            unstood_by_key_.erase(key);
        } else {
            if (!last_unstood_ || *last_unstood_ != unstood) {
                last_unstood_ =
                    std::make_shared<const std::vector<std::string>>(std::move(unstood));
            }
            unstood_by_key_[key] = last_unstood_;
        }
        // Every shown block may have a key here: the limit grows with them.
        keep_shown_keys(unstood_by_key_, MAX_UNAPPLIED_KEYS + compiled_blocks_.size(),
                        compiled_blocks_, key);
    }
    if (result.block_idx >= 0 &&
        static_cast<std::uint64_t>(result.block_idx) < compiled_blocks_.size()) {
        const auto idx = static_cast<std::size_t>(result.block_idx);
        compiled_blocks_[idx] = cached;
        // The next pass finds it by handle like the blocks it found in the
        // cache: under the block's bare hash, or under a key that starts with
        // it and carries the block's overrides.
        std::array<char, 64> hash_room;
        const std::string_view bare = idx < last_parse_.hashes.size()
                                          ? last_parse_.hashes[idx].view(hash_room)
                                          : std::string_view();
        if (cacheable && idx < slot_handles_.size() && idx < last_parse_.hashes.size() &&
            result.source_hash.starts_with(bare)) {
            slot_handles_[idx] = handle;
            if (result.source_hash.size() > bare.size() && idx < slot_keys_.size()) {
                slot_keys_[idx] = result.source_hash;
            }
        }
        if (cached->tree_subcache && !cached->tree_subcache->empty()) tree_slots_.push_back(idx);
    }
    if (result.block_idx >= 0 &&
        static_cast<std::uint64_t>(result.block_idx) < block_reanchor_.size()) {
        block_reanchor_[static_cast<std::size_t>(result.block_idx)] = kept_verdicts(result);
    }
    if (visible_pending_ > 0 && --visible_pending_ == 0) {
        // The host's slot runs inside this emission; a failure there must
        // not leave through the worker's signal.
        try {
            Q_EMIT visible_blocks_ready();
        } catch (const std::exception& error) {
            qCCritical(coordinator_log).noquote()
                << QStringLiteral("publishing the first blocks failed: %1")
                       .arg(QString::fromUtf8(error.what()));
        }
    }
}

void CompileCoordinator::drain_inbox(bool bounded) {
    {
        const std::lock_guard guard(inbox_->lock);
        inbox_->posted = false;
        if (pending_.empty()) {
            std::swap(pending_, inbox_->entries);
        } else {
            std::move(inbox_->entries.begin(), inbox_->entries.end(), std::back_inserter(pending_));
            inbox_->entries.clear();
        }
    }
    handle_pending(bounded);
}

void CompileCoordinator::handle_pending(bool bounded) {
    const auto start = std::chrono::steady_clock::now();
    while (!pending_.empty()) {
        // Taken off first: a handler may compile on this thread, whose
        // results are handled inside it, behind these.
        Delivery next = std::move(pending_.front());
        pending_.pop_front();
        // A publish gets a turn of the event loop of its own, so the panes
        // show it before more results are taken.
        bool published = false;
        if (next.result) {
            const std::size_t visible_before = visible_pending_;
            on_block_compiled(*next.result);
            published = visible_before > 0 && visible_pending_ == 0;
        } else {
            const bool tracked = in_flight_serial_ && *in_flight_serial_ == next.batch_end;
            on_batch_done(next.batch_end);
            published = tracked;
        }
        if (bounded && (published || std::chrono::steady_clock::now() - start >= DRAIN_BUDGET)) {
            break;
        }
    }
    if (pending_.empty()) return;
    const std::lock_guard guard(inbox_->lock);
    if (inbox_->owner != nullptr) inbox_->post_drain();
}

void CompileCoordinator::on_batch_done(qint64 serial) {
    if (released_) return;
    if (!in_flight_serial_ || *in_flight_serial_ != serial) return;
    in_flight_serial_.reset();
    visible_pending_ = 0;
    // The host's publish slot runs inside this emission; a failure there must
    // not leave through the worker's signal.
    try {
        Q_EMIT ready_to_publish();
    } catch (const std::exception& error) {
        qCCritical(coordinator_log).noquote() << QStringLiteral("publishing a compile failed: %1")
                                                     .arg(QString::fromUtf8(error.what()));
    }
    finish_compile_if_active();
    prepare_next_pass_when_idle();
}

void CompileCoordinator::prepare_next_pass_when_idle() {
    if (prepare_queued_ || released_) return;
    prepare_queued_ = true;
    QTimer::singleShot(0, this, [this] {
        prepare_queued_ = false;
        // Only a head start: after a failure the pass does the work, and
        // reports what fails there.
        try {
            prepare_next_pass();
        } catch (const std::exception& error) {
            plan_.reset();
            planned_list_.reset();
            qCWarning(coordinator_log).noquote()
                << QStringLiteral("planning ahead failed: %1").arg(QString::fromUtf8(error.what()));
        } catch (...) {
            plan_.reset();
            planned_list_.reset();
            qCWarning(coordinator_log) << "planning ahead failed";
        }
    });
}

void CompileCoordinator::prepare_next_pass() {
    // A pass already under way or armed makes its own.
    if (released_ || in_flight_serial_ || !doc_ || !inputs_) return;
    const std::size_t n = doc_->blocks.size();
    if (n != compiled_blocks_.size()) return;
    for (const auto& slot : compiled_blocks_) {
        if (!slot) return;
    }
    pool_previous_trees();
    // The lists the next pass writes, when it will plan on this thread and
    // none was set aside (a document just opened planned on the helper):
    // made in the pass, their fresh pages took most of a first edit's time
    // to open its slots.
    if (last_parse_.text.size() < off_thread_from_bytes_) {
        if (spare_handles_.size() < n) spare_handles_.assign(n, Cache::Handle{});
        if (spare_reanchor_.size() < n) spare_reanchor_.assign(n, ReanchorSlot{});
        if (spare_slots_.size() < n) spare_slots_.assign(n, nullptr);
        if (spare_keys_.size() < n) spare_keys_.resize(n);
    }
    const auto list = overrides_ ? overrides_() : inputs_().overrides;
    if (list && !list->empty() && (list != planned_list_ || !plan_ || plan_->block_count() != n)) {
        plan_ = std::make_shared<const compile::OverridePlan>(*list, n, &salt_memo_);
        planned_list_ = list;
    }
}

void CompileCoordinator::finish_compile_if_active() {
    if (!compile_active_) return;
    compile_active_ = false;
    Q_EMIT compile_finished();
}

}  // namespace kelvara_ide::ui::compile
