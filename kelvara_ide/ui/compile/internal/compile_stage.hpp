#pragma once
// The plan and compile stages of the road: the incremental compile engine of
// one braille tab.
//
// Every edit calls `schedule`, which restarts a single-shot debounce timer;
// when it fires, the planning pass parses the whole source again, keys every
// top-level block (engine block hash salted with its applicable overrides),
// fills the slots of unchanged blocks from the block cache at once and sends
// the rest to the compile worker in one batch, the block under the cursor
// first. A long batch signals once its first screenful of blocks is back,
// so that a document just opened shows them before it compiled whole. Results come back one per
// block; when the batch ends, every slot is filled and `ready_to_publish` tells the host to
// assemble a snapshot.
//
// Batches carry serials that only grow. A new pass cancels every earlier
// batch (the worker skips their pending requests) and results or batch ends
// of any serial but the tracked one are dropped, so superseded work never
// reaches the slots or the cache.
//
// A long source (see set_off_thread_from_bytes) is planned on a helper
// thread when the debounce timer fires: parsing, hashing and filling from the cache
// run there while doc() and compiled_blocks() keep showing the last pass,
// and a queued call commits the plan and sends its batch. One pass plans at
// a time; a pass wanted meanwhile follows the commit, and kick_now and flush
// commit the pass under way first.
//
// Threads: the coordinator lives on the GUI thread; the worker may live on
// its own. The IR is immutable and shared: a request holds the parsed block
// by shared pointer and the engine populates a block of its own, so the
// parsed document and the slots are never written by the compile thread and
// may be read at any time.
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/results.hpp"
#include "kelvara_ide/core/block_cache.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/compile/compile_road.hpp"
#include "kelvara_ide/ui/compile/internal/plan_stage.hpp"
#include "kelvara_ide/ui/mapping/mapping.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"

namespace kelvara_ide::ui::compile {

using workers::TreeSubcache;

// Sources of at least this many bytes are planned off the GUI thread by
// default (a few MiB: below it a pass takes a few milliseconds).
inline constexpr std::size_t DEFAULT_OFF_THREAD_BYTES = std::size_t{4} << 20;
// A pass that must parse and hash the whole source (a document just opened,
// a new pipeline) leaves the GUI thread from this size on, whatever the
// threshold above says: a book of a megabyte took most of a frame's budget
// three times over.
inline constexpr std::size_t FULL_PARSE_OFF_THREAD_BYTES = std::size_t{256} << 10;
// An edit the editor told of that takes out and puts in at most this many
// bytes is planned on the GUI thread even in a long source, the way the
// helper would plan it: its pass reparses the edit's stretch and walks the
// slots once, a millisecond or two, where the hand-off to the helper and
// back waited for a core twice on a busy machine (several milliseconds
// each time, most of an edit's way to its braille).
inline constexpr std::size_t DEFAULT_HERE_EDIT_BYTES = std::size_t{4} << 10;
// A source of at least this many top-level blocks plans even such an edit on
// the helper: the walk over a million slots is itself longer than a frame.
inline constexpr std::size_t HERE_EDIT_MAX_BLOCKS = std::size_t{1} << 18;
// Sources of at least this many bytes keep their compiled blocks' inline
// nodes deferred (made again when first read; see CachedBlock::ir): a long
// document's nodes were most of the studio's memory, and the studio reads
// them a block at a time (the IR pane, an override's anchor) or in a walk a
// user asks for. A shorter one keeps them made, as compiled.
inline constexpr std::size_t DEFAULT_DEFER_INLINES_BYTES = std::size_t{4} << 20;
// About a screenful of blocks: in a batch longer than this,
// `visible_blocks_ready` is emitted once this many results of the batch have
// come back (the cursor's block and the first blocks of the document: what
// a document just opened shows).
inline constexpr std::size_t VISIBLE_BLOCKS = 64;

// A compiled block's warnings, read as the list they are; held in one
// pointer's room, since a long document keeps a record per block and most
// have none (the room of an empty list put each record a size class up).
class BlockWarnings {
  public:
    using List = std::vector<kelvara::core::Warning>;
    using const_iterator = List::const_iterator;

    BlockWarnings() noexcept = default;
    BlockWarnings(List list)  // NOLINT(google-explicit-constructor)
        : list_(list.empty() ? nullptr : std::make_unique<List>(std::move(list))) {}
    BlockWarnings(const BlockWarnings& other)
        : list_(other.list_ ? std::make_unique<List>(*other.list_) : nullptr) {}
    BlockWarnings(BlockWarnings&&) noexcept = default;
    BlockWarnings& operator=(const BlockWarnings& other) {
        if (this != &other) *this = BlockWarnings(other);
        return *this;
    }
    BlockWarnings& operator=(BlockWarnings&&) noexcept = default;
    ~BlockWarnings() = default;

    const List& list() const noexcept { return list_ ? *list_ : none(); }
    std::size_t size() const noexcept { return list().size(); }
    bool empty() const noexcept { return list_ == nullptr; }
    const kelvara::core::Warning& operator[](std::size_t i) const noexcept { return list()[i]; }
    const_iterator begin() const noexcept { return list().begin(); }
    const_iterator end() const noexcept { return list().end(); }
    void push_back(kelvara::core::Warning warning) {
        if (!list_) list_ = std::make_unique<List>();
        list_->push_back(std::move(warning));
    }
    friend bool operator==(const BlockWarnings& a, const List& b) { return a.list() == b; }

  private:
    static const List& none() noexcept;
    std::unique_ptr<List> list_;
};

// A compiled block's compact blocks, read as the const list they are. A
// paragraph compiles to one braille block, held here in the list's own room;
// only a list or table of several takes an array of its own (a long text has
// a record per paragraph, and an array of one each was an allocation more).
class CompactBlockList {
  public:
    using value_type = mapping::CompactBlockPtr;
    using const_iterator = const mapping::CompactBlockPtr*;

    CompactBlockList() noexcept = default;
    CompactBlockList(std::initializer_list<mapping::CompactBlockPtr> blocks) {
        reserve(blocks.size());
        for (const auto& block : blocks) push_back(block);
    }
    CompactBlockList(const CompactBlockList& other)
        : one_(other.one_),
          many_(other.many_ ? std::make_unique<std::vector<mapping::CompactBlockPtr>>(*other.many_)
                            : nullptr) {}
    CompactBlockList(CompactBlockList&&) noexcept = default;
    CompactBlockList& operator=(const CompactBlockList& other) {
        if (this != &other) *this = CompactBlockList(other);
        return *this;
    }
    CompactBlockList& operator=(CompactBlockList&&) noexcept = default;
    ~CompactBlockList() = default;

    std::size_t size() const noexcept { return many_ ? many_->size() : (one_ ? 1 : 0); }
    bool empty() const noexcept { return size() == 0; }
    const_iterator begin() const noexcept { return many_ ? many_->data() : &one_; }
    const_iterator end() const noexcept { return begin() + size(); }
    const mapping::CompactBlockPtr& operator[](std::size_t i) const noexcept { return begin()[i]; }
    // Room for `n` blocks; only a list of more than one takes an array.
    void reserve(std::size_t n) {
        if (n > 1 && !many_) to_array();
        if (many_) many_->reserve(n);
    }
    void push_back(mapping::CompactBlockPtr block) {
        // A null first block would read as no block: it goes to an array.
        if (!many_ && !one_ && block) {
            one_ = std::move(block);
            return;
        }
        if (!many_) to_array();
        many_->push_back(std::move(block));
    }

  private:
    void to_array() {
        many_ = std::make_unique<std::vector<mapping::CompactBlockPtr>>();
        if (one_) many_->push_back(std::move(one_));
        one_.reset();
    }
    // The one block while there is at most one; null once `many_` holds them.
    mapping::CompactBlockPtr one_;
    std::unique_ptr<std::vector<mapping::CompactBlockPtr>> many_;
};

// One compiled top-level block as the studio keeps it: the engine's result
// with its braille compacted and no cell objects. Immutable once made and
// shared by pointer between the cache, the slots and snapshots; repeats of
// one block (the same key) share one record, IR included, in every slot that
// holds them, so nothing may tell slots apart by a record's objects.
struct CachedBlock {
    // The key it is stored under: the coordinator's override-salted key,
    // packed (a long document's cache holds one per block).
    core::CacheKey source_hash;
    // The populated top-level block, overrides applied. In a long document,
    // a paragraph or heading without overrides holds its inline nodes
    // deferred: the first read makes them again (the pipeline's populate of
    // the parsed block, with the pipeline it compiled with), and they stay
    // made while the record stands.
    kelvara::ir::BlockPtr ir;
    // One compact block per braille block of the compile, in engine order.
    CompactBlockList compact_blocks;
    // This block's warnings (spans local to the block), in engine order.
    BlockWarnings warnings;
    // The trees parsed during the compile, offered to later compiles.
    std::shared_ptr<const TreeSubcache> tree_subcache;

    // The record of one compile, stored under `source_hash` when given, else
    // under the compiled block's own hash. Failures of the leaf walk or of
    // compaction reach the caller.
    // `deferred_ir`, when given, is `compiled.ir` with its nodes deferred,
    // kept in its place.
    static std::shared_ptr<const CachedBlock> from_compiled(
        const kelvara::pipeline::CompiledBlock& compiled,
        std::optional<std::string> source_hash = std::nullopt,
        kelvara::ir::BlockPtr deferred_ir = nullptr);
};

using CachedBlockPtr = std::shared_ptr<const CachedBlock>;
// A slot's anchor verdicts: the block's overrides as the worker re-anchored
// them, or absent; without the document-scoped ones (see
// CompileCoordinator::document_wide). Read as an optional list is; held in
// one pointer's room, since a long document has one per block and most are
// absent or empty.
class ReanchorSlot {
  public:
    using List = std::vector<domain::Override>;

    ReanchorSlot() noexcept = default;
    ReanchorSlot(std::nullopt_t) noexcept {}  // NOLINT(google-explicit-constructor)
    ReanchorSlot(List list)                   // NOLINT(google-explicit-constructor)
        : list_(std::make_unique<List>(std::move(list))) {}
    ReanchorSlot(const ReanchorSlot& other)
        : list_(other.list_ ? std::make_unique<List>(*other.list_) : nullptr) {}
    ReanchorSlot(ReanchorSlot&&) noexcept = default;
    ReanchorSlot& operator=(const ReanchorSlot& other) {
        if (this != &other) list_ = other.list_ ? std::make_unique<List>(*other.list_) : nullptr;
        return *this;
    }
    ReanchorSlot& operator=(ReanchorSlot&&) noexcept = default;
    ~ReanchorSlot() = default;

    bool has_value() const noexcept { return list_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // The list; it must be present.
    const List& operator*() const noexcept { return *list_; }
    const List* operator->() const noexcept { return list_.get(); }

  private:
    std::unique_ptr<List> list_;
};

namespace detail {
// A slot's cache key when it carries overrides (a long text of its own);
// for the common slot, keyed by the bare block hash, nothing but one
// pointer's room: a long document has one per block.
class SlotKey {
  public:
    SlotKey() = default;
    // The empty key is none.
    SlotKey(std::string key)  // NOLINT(google-explicit-constructor): a key is one
        : key_(key.empty() ? nullptr : std::make_unique<std::string>(std::move(key))) {}
    bool empty() const noexcept { return key_ == nullptr; }
    // The key, or the empty text.
    const std::string& str() const noexcept;
    // The key moved out; none is left.
    std::string take();

  private:
    std::unique_ptr<std::string> key_;
};
// A block hash as the engine writes it (64 lowercase hex digits, SHA-256)
// in the room of its 32 bytes; any other text is held as it is, out of
// line. A long document keeps one per block, and a hash's own copy of its
// text took as much again on the heap.
class PackedHash {
  public:
    explicit PackedHash(std::string_view text);
    // The text, written into `room` when it is held packed.
    std::string_view view(std::array<char, 64>& room) const noexcept;
    std::string str() const;

  private:
    std::array<std::uint8_t, 32> bytes_{};
    // The text when it is not a packed hash; null when it is.
    std::unique_ptr<std::string> other_;
};
// The caption of a tactile figure block: the first non-blank direct "title"
// child text of its SVG tree, else that of "desc"; absent without either.
std::optional<std::string> graphic_caption(const kelvara::ir::Block& block);
// The stripped text of the first direct child element with this local name
// whose own text is not blank; absent when none has.
std::optional<std::string> svg_direct_child_text(const kelvara::core::Element& svg,
                                                 std::string_view tag);
}  // namespace detail

class CompileCoordinator : public QObject {
    Q_OBJECT

  public:
    using Cache = core::BlockCache<CachedBlock>;

    // Connects the timer to the planning pass, the worker's two signals to
    // the result slots and the batch signal to the worker's compile_batch,
    // all with automatic connections (direct on one thread, queued across).
    CompileCoordinator(workers::CompileWorker* worker, int debounce_ms,
                       InputsProvider inputs_provider, QObject* parent = nullptr);
    ~CompileCoordinator() override;

    // The document of the latest pass, or null. Blocks an edit moved whose
    // spans still wait (see doc_unmoved) are moved first.
    const std::shared_ptr<const kelvara::ir::DocumentIR>& doc() const;
    // The same document as it stands: its list, version and metadata are
    // doc()'s, but after an edit of a long document the blocks past it may
    // hold their spans from before the edit until the coordinator is next
    // idle. For readers of anything but those spans (the snapshot is made
    // from the compiled slots, whose records are position-free).
    const std::shared_ptr<const kelvara::ir::DocumentIR>& doc_unmoved() const noexcept {
        return doc_;
    }
    // Moves the spans of the blocks past the last edit, if they still wait;
    // the same at the event loop's next turn (after the snapshot is shown).
    void move_later_blocks() const;
    void move_later_blocks_when_idle();
    // How many blocks the idle move takes a turn (tests make it short).
    void set_idle_move_blocks(std::size_t blocks) noexcept {
        idle_move_blocks_ = std::max<std::size_t>(1, blocks);
    }
    // One slot per top-level block of doc(); null while the block compiles.
    const std::vector<CachedBlockPtr>& compiled_blocks() const noexcept { return compiled_blocks_; }
    const std::vector<ReanchorSlot>& block_reanchor() const noexcept { return block_reanchor_; }
    // The ids of the document-scoped overrides the blocks of the latest pass
    // carried: the whole document judges them at publish, no block does.
    const std::unordered_set<std::string>& document_wide() const noexcept { return document_wide_; }
    // The ids of the overrides the compile of `record`'s key applied whose
    // effect a later override of the same compile undid (verdicts with
    // `applied` false); null when there are none. Kept by key, so that a
    // block taken from the cache, whose compile is not run again and brings
    // no verdict, still tells them.
    const std::vector<std::string>* unapplied(const CachedBlock& record) const;
    bool has_unapplied() const noexcept { return !unapplied_by_key_.empty(); }
    // The ids of the document-scoped readings whose effect stands on no word
    // of `record`'s block (found none there, or each word lost it); null when
    // every one stands there or the compile told nothing. Only one that every
    // block shown names took no effect at all. Blocks with the same answer
    // share one list; a document of more than 20,000 blocks keeps none.
    const std::vector<std::string>* unstood(const CachedBlock& record) const;
    bool has_unstood() const noexcept { return !unstood_by_key_.empty(); }
    workers::CompileWorker* worker() const noexcept { return worker_.data(); }
    Cache& cache() noexcept { return cache_; }
    const Cache& cache() const noexcept { return cache_; }
    std::int64_t serial() const noexcept { return serial_; }
    // A batch is tracked.
    bool is_compiling() const noexcept { return in_flight_serial_.has_value(); }
    // A debounced pass is armed or planning, or a batch is tracked.
    bool is_busy() const noexcept { return dirty_ || planning_ || in_flight_serial_.has_value(); }
    // A pass is being planned on the helper thread.
    bool is_planning() const noexcept { return planning_; }
    // That pass's planning beside has ended, or ends within `limit` (this
    // thread's events are not looked at meanwhile); its completion may still
    // wait for them.
    bool planned_beside(std::chrono::milliseconds limit = {}) const {
        return planned_.valid() && planned_.wait_for(limit) == std::future_status::ready;
    }
    // From how many source bytes on a timer's pass plans off the GUI thread
    // (0: always); a pass that parses in full from FULL_PARSE_OFF_THREAD_BYTES
    // on when that is lower.
    void set_off_thread_from_bytes(std::size_t bytes) noexcept { off_thread_from_bytes_ = bytes; }
    // Up to how many bytes taken out and put in a told edit of a long source
    // is planned here rather than on the helper (0: none is;
    // DEFAULT_HERE_EDIT_BYTES by default).
    void set_here_edit_bytes(std::size_t bytes) noexcept { here_edit_bytes_ = bytes; }
    // From how many source bytes on the blocks compiled next keep their
    // inline nodes deferred (see CachedBlock::ir).
    void set_defer_inlines_from_bytes(std::size_t bytes) noexcept {
        defer_inlines_from_bytes_ = bytes;
    }
    bool is_released() const noexcept { return released_; }
    // Where the planning ahead after a publish reads the override list;
    // without one it takes the whole inputs (a copy of the source).
    void set_overrides_provider(OverridesProvider provider) { overrides_ = std::move(provider); }
    int debounce_ms() const noexcept { return timer_.interval(); }

    // Raises the serial, marks a pass wanted and restarts the timer; the
    // change that the document model took, when one is given, tells the
    // next pass where the source changed.
    void schedule(const domain::SourceChange* change = nullptr);
    // The source changed in a way no change tells: the next pass compares.
    void forget_edits() noexcept { edits_.lose(); }
    // Raises the serial and runs the pass now (the timer is stopped); with
    // `may_leave_thread`, a long source is planned on the helper as a timed
    // pass is.
    void kick_now(bool may_leave_thread = false);
    // Runs a wanted pass now; nothing when none is wanted.
    void flush();
    // Hands the pipeline to the worker and empties the cache.
    void set_pipeline(PipelinePtr pipeline);
    // Drops the document and the slots and cancels every pending request;
    // the cache stays.
    void reset();
    // reset, then the cache is emptied.
    void reset_for_new_document();
    // For tab close: reset, empty the cache and, once, stop listening to the
    // worker. No compile follows.
    void release();
    // Another thread reads compiled_blocks() until `done` is ready: nothing
    // here changes the slots before then (the next change waits for it). A
    // later call adds its reader to the earlier ones.
    void hold_slots_until(std::shared_future<void> done);

  Q_SIGNALS:
    void compile_started();
    void compile_finished();
    void ready_to_publish();
    // A long batch has delivered its first VISIBLE_BLOCKS results: enough
    // for a first look before the whole document has compiled. Once per
    // batch, never for a short one.
    void visible_blocks_ready();
    // The batch of one pass; connected to the worker's compile_batch. The
    // tiny batch (workers::is_tiny_batch) of a pass after a pause in typing,
    // for a worker on another thread, is not sent: the pass compiles it
    // itself (see send_batch).
    void request_batch(const kelvara_ide::ui::workers::CompileBatch& requests);

  private Q_SLOTS:
    void on_timeout();
    void on_block_compiled(const kelvara_ide::ui::workers::CompileResult& result);
    void on_batch_done(qint64 serial);

  private:
    struct Pass;
    // Where the worker's results and batch ends wait for the GUI thread, in
    // the order they were sent (see drain_inbox).
    struct Inbox;
    // Takes what the worker sent into `pending_` and handles it in order,
    // for a few milliseconds at most when `bounded`; what is left waits for
    // the next turn of the event loop, which one queued call brings.
    void drain_inbox(bool bounded);
    void handle_pending(bool bounded);
    // The planning pass, step by step. A failure reaches whoever triggered it.
    // Only the timer's pass may plan on the helper: kick_now and flush plan
    // here, and their callers read the result at once.
    void kick(bool may_leave_thread = false);
    // Takes the last pass's state and the inputs (GUI thread).
    void begin_pass(Pass& pass);
    // Parses, hashes and fills from the cache; touches none of what the
    // accessors show, so it may run on the helper.
    void plan(Pass& pass);
    // Makes the plan the coordinator's and sends its batch (GUI thread).
    void commit(Pass& pass);
    void plan_off_thread(std::shared_ptr<Pass> pass);
    // A pass that would leave the thread, planned and committed here as the
    // helper would plan it (see DEFAULT_HERE_EDIT_BYTES).
    void plan_beside_here(std::shared_ptr<Pass> pass);
    // Whether the pass is a told edit of at most here_edit_bytes_ bytes
    // that reparses its stretch of fewer than HERE_EDIT_MAX_BLOCKS blocks.
    bool plans_edit_here(const Pass& pass) const;
    // The queued end of an off-thread plan; a stale token is ignored.
    void finish_planning(std::uint64_t token);
    // Waits for the plan under way and commits it here.
    void finish_planning_now();
    // Waits for the plan under way and drops it.
    void abandon_planning();
    // Parses the source (only the edited stretch of a Markdown source when
    // the last parse allows) into the pass's document, which doc() shows.
    void parse_source(Pass& pass);
    // Every block's hash, carried blocks keeping theirs.
    void hash_blocks(Pass& pass);
    // The parsed trees of the previous slots, merged into one pool.
    std::shared_ptr<const TreeSubcache> pool_previous_trees();
    // Moves the previous slots into the pass and opens one empty slot per block.
    void open_slots(Pass& pass);
    // Fills the slots the cache can fill; every other block becomes a request.
    void fill_slots_from_cache(Pass& pass);
    // Fills the slot of block `idx` from the cache by handle or key, or
    // makes it a request.
    void fill_slot(Pass& pass, std::size_t idx, bool same_document);
    // The overrides a request of block `idx` carries (it has applicable ones).
    static std::shared_ptr<const std::vector<domain::Override>> overrides_for(Pass& pass,
                                                                              std::size_t idx);
    // The verdicts of a result as its slot keeps them; notes the
    // document-scoped ones in document_wide_.
    ReanchorSlot kept_verdicts(const workers::CompileResult& result);
    // Starts the memory reads of the lookups a few blocks after `idx`.
    void prefetch_ahead(const Pass& pass, std::size_t idx) const;
    // Keeps what this pass parsed for the next one to build on.
    void remember_parse(Pass& pass);
    // Frees the replaced parse and slots on a helper thread.
    void release_replaced_off_thread(Pass& pass);
    // Publishes at once when every slot is filled, else sends the requests,
    // the cursor's block first.
    void send_batch(Pass& pass);
    // Makes the block list the reparse left to the commit, from the
    // replaced document's own list when nothing else holds it (GUI thread,
    // once the document it replaces is no longer shown).
    void complete_list(Pass& pass);
    void finish_compile_if_active();
    // Once the event loop is idle after a publish: the plan of the override
    // list the publish left in the store, and the pool of the slots' trees,
    // made ahead for the next pass, which takes them when its list and
    // slots are still those (a publish that moved anchors hands back a new
    // list, and planning it took a frame's share of the next edit).
    void prepare_next_pass_when_idle();
    void prepare_next_pass();

    // Waits for the readers hold_slots_until named (GUI thread).
    void wait_for_slot_readers();
    std::vector<std::shared_future<void>> slot_readers_;
    QPointer<workers::CompileWorker> worker_;
    InputsProvider inputs_;
    OverridesProvider overrides_;
    Cache cache_;
    std::int64_t serial_ = 0;
    std::optional<std::int64_t> in_flight_serial_;
    // Results of the tracked batch still to come before visible_blocks_ready
    // (0: not to be emitted).
    std::size_t visible_pending_ = 0;
    bool compile_active_ = false;
    bool dirty_ = false;
    std::shared_ptr<const kelvara::ir::DocumentIR> doc_;
    // Blocks of doc_ from `from` on whose spans are still to move by
    // `delta`: an edit's commit takes the replaced list over and leaves the
    // move (a write per later block, most of a long document) for after its
    // snapshot is shown. Nothing on the way to that snapshot reads them.
    struct LaterMove {
        const kelvara::ir::DocumentIR* doc = nullptr;
        std::size_t from = 0;
        std::int64_t delta = 0;
    };
    mutable std::optional<LaterMove> later_move_;
    bool later_move_queued_ = false;
    // About a millisecond's writes a turn of the event loop.
    std::size_t idle_move_blocks_ = 16384;
    // Moves at most `most` of the waiting blocks; true when none waits.
    bool move_later_blocks_up_to(std::size_t most) const;
    std::vector<CachedBlockPtr> compiled_blocks_;
    std::vector<ReanchorSlot> block_reanchor_;
    std::unordered_set<std::string> document_wide_;
    // See unapplied(): only the few keys whose compile undid an override.
    std::map<std::string, std::vector<std::string>, std::less<>> unapplied_by_key_;
    // See unstood(): most blocks of a document name every such reading.
    std::map<std::string, std::shared_ptr<const std::vector<std::string>>, std::less<>>
        unstood_by_key_;
    std::shared_ptr<const std::vector<std::string>> last_unstood_;
    // Ids of document-wide overrides from passes before, reused by the next.
    std::unordered_set<std::string> document_wide_spare_;
    // The last pass's plan and the list it was made from.
    std::shared_ptr<const compile::OverridePlan> plan_;
    // The plan the keys in slot_keys_ were made with (held, so that no other
    // plan can come to stand at its address).
    std::shared_ptr<const compile::OverridePlan> keys_plan_;
    // The override list that requests of the blocks receiving only the
    // document-wide overrides carry, made once per plan (a block with
    // overrides of its own gets a list of its own in each pass that
    // compiles it: kept, a full compile's lists would all be freed at the
    // next edit).
    struct RequestLists {
        std::shared_ptr<const compile::OverridePlan> plan;
        std::shared_ptr<const std::vector<domain::Override>> document_wide;
    };
    std::shared_ptr<RequestLists> request_lists_;
    std::shared_ptr<const std::vector<domain::Override>> planned_list_;
    // The overrides' salts of the last pass, kept for the next one.
    compile::SaltMemo salt_memo_;
    // Per slot of the latest pass, where its key sits in the cache (unset
    // for a slot whose record could not be cached).
    std::vector<Cache::Handle> slot_handles_;
    // The handles and verdicts of the pass before, nobody's any more, and
    // lists made while idle after a publish: the next pass planned on this
    // thread writes its lists over them.
    std::vector<Cache::Handle> spare_handles_;
    std::vector<ReanchorSlot> spare_reanchor_;
    std::vector<CachedBlockPtr> spare_slots_;
    std::vector<detail::SlotKey> spare_keys_;
    // Per slot, the key with overrides its handle names (empty: the bare
    // hash), so that the next pass can tell the same key without a lookup.
    std::vector<detail::SlotKey> slot_keys_;
    // The slots that hold parsed trees to offer the next pass (unordered,
    // maybe repeated), so a pass visits only those.
    std::vector<std::size_t> tree_slots_;
    // The pool of trees offered to the last pass and the slots' trees it
    // was merged from, in slot order.
    std::shared_ptr<const TreeSubcache> tree_pool_;
    std::vector<std::shared_ptr<const TreeSubcache>> tree_pool_sources_;
    bool released_ = false;
    bool prepare_queued_ = false;
    // What the latest pass parsed, for the next pass to build on.
    struct LastParse {
        domain::SharedText text;
        std::string format;
        const kelvara::pipeline::Pipeline* pipeline = nullptr;
        // Keeps the address above from naming another pipeline later.
        PipelinePtr pipeline_keepalive;
        std::shared_ptr<const kelvara::ir::DocumentIR> doc;
        // `text` is well-formed UTF-8.
        bool well_formed = false;
        // Every top-level block of `doc` has a span (the next reparse need
        // not read each one to know).
        bool spanned = false;
        // Profile and fingerprint the hashes were made under.
        std::string hash_basis;
        std::vector<detail::PackedHash> hashes;
        // The code points of `text` counted at marks (empty when not kept).
        compile::CodePointMarks marks;
        // The labels `text` defines, once a reparse has read them (Markdown).
        std::shared_ptr<const kelvara::input::MarkdownLabelSet> labels;
    };
    LastParse last_parse_;
    // Where the source changed since the last pass took it.
    compile::EditTrail edits_;
    // Whether a pass of `inputs` after `previous` reparses only the edited
    // stretch (else it parses and hashes the whole source).
    static bool reparses_stretch(const CompileInputs& inputs, const LastParse& previous);
    // What a pass replaced (the previous parse, its slots), freed on a helper
    // thread: dropping a document's worth of blocks took a frame's time.
    // The last release, ended before the next and on destruction. Ending it
    // runs it here when no helper has begun it: a thread made for it could
    // wait long for a core on a busy machine while the next edit waited for
    // it, and the frees themselves take a fraction of a millisecond.
    std::unique_ptr<core::SideWork> releasing_;
    void end_release();
    // Set while the debounce timer's pass begins.
    bool kicked_by_timer_ = false;
    std::size_t off_thread_from_bytes_ = DEFAULT_OFF_THREAD_BYTES;
    std::size_t here_edit_bytes_ = DEFAULT_HERE_EDIT_BYTES;
    std::size_t defer_inlines_from_bytes_ = DEFAULT_DEFER_INLINES_BYTES;
    // An off-thread plan: under way, its pass and task, and the token its
    // queued completion must match; a pass wanted meanwhile.
    bool planning_ = false;
    bool replan_ = false;
    std::uint64_t plan_token_ = 0;
    std::shared_ptr<Pass> planning_pass_;
    std::future<void> planned_;
    QTimer timer_;
    QMetaObject::Connection compiled_connection_;
    QMetaObject::Connection batch_done_connection_;
    // Shared with the connections to the worker, which fill it on the
    // worker's threads; a long batch's results used to reach this thread as
    // one event each, and the event loop spent whole frames on a burst of
    // them without a turn for input or painting.
    std::shared_ptr<Inbox> inbox_;
    // Taken from the inbox and not yet handled (GUI thread only).
    struct Delivery {
        std::optional<workers::CompileResult> result;
        // The serial of a batch end when `result` is absent.
        qint64 batch_end = 0;
    };
    std::deque<Delivery> pending_;
};

}  // namespace kelvara_ide::ui::compile
