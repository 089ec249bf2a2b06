#pragma once
// The assemble stage of the road: where a finished compile becomes what the
// panes show. The assembler joins the coordinator's compiled slots, the
// document's overrides and its warning cases into one immutable
// TranslationSnapshot and publishes it, after handing it to the selection.
//
// `publish_snapshot` follows a compile: it adopts the worker's anchor
// verdicts and re-anchors the remaining overrides against the compiled
// document, rebases every block's warning spans into document display
// offsets, syncs the warning cases and publishes; when an override came back
// into force it asks the coordinator for one follow-up compile.
// `republish` re-assembles without re-anchoring or compiling (a case verb, a
// pane layout change).
//
// The re-anchored overrides reach the override store only together with a
// snapshot that was built: a failure while assembling leaves the store as it
// was, so the store never describes a document nobody was shown.
//
// A plain class on the GUI thread; every collaborator is borrowed from the
// road that owns it. For a long document (see
// set_off_thread_from) a compile's snapshot is assembled on a helper thread
// and handed back with a queued call: the GUI thread only gathers the inputs
// and, later, swaps the finished snapshot in; only an edit of a few blocks
// is assembled on the GUI thread at once. Assemblies run one at a time
// in the order they were asked for, and one overtaken by a later publish,
// republish or clear is dropped unseen.
#include <QObject>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara_ide/core/shared_text.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/override_store.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"
#include "kelvara_ide/ui/compile/compile_road.hpp"
#include "kelvara_ide/ui/compile/internal/compile_stage.hpp"
#include "kelvara_ide/ui/compile/internal/plan_stage.hpp"
#include "kelvara_ide/ui/features/layout_state.hpp"
#include "kelvara_ide/ui/mapping/layout_memo.hpp"
#include "kelvara_ide/ui/mapping/mapping.hpp"

namespace kelvara_ide::ui::compile {

// The collaborators, all required, borrowed for the assembler's lifetime.
struct SnapshotAssemblerParts {
    CompileCoordinator& coordinator;
    OverrideStoreInterface& override_store;
    CaseStoreInterface& case_store;
    const domain::DocumentModel& document_model;
    // Called with each whole snapshot before `publish`.
    SnapshotShown before_publish;
    // Broadcasts a snapshot (the empty one too).
    std::function<void(SnapshotPtr)> publish;
    PaneLayoutGetter get_pane_layout;
    PipelineGetter get_pipeline;
};

// What the leaf side of AssemblyMemo derives for a snapshot.
struct LeafSide {
    std::vector<mapping::LeafBlock> leaves;
    std::vector<mapping::IrTreeNode> ir_roots;
};

// How the containers a build writes over were made: for a document of
// `blocks` top-level blocks whose first `head` and last `tail` (the two never
// overlap) are the blocks of the one built now, at the same place counted
// from either end.
struct SpareBasis {
    std::size_t blocks = 0;
    std::size_t head = 0;
    std::size_t tail = 0;
    // The slots built now and those the spare was built from, when known
    // (both or neither): between the ends, a run of blocks whose slots stand
    // where they stood there has its leaves and rows in the spare already,
    // and only the run's display offsets move.
    std::span<const CachedBlockPtr> slots;
    std::span<const CachedBlockPtr> sources;
};

using mapping::DISPLAY_PIECE_BYTES;

// What earlier broadcasts derived per top-level block and per compact block
// (its leaves, its IR tree row, its laid-out rows), reused while the block
// objects stay the same: blocks are immutable, so the same object gives the
// same output, and an edit re-derives only the blocks it changed. Each call
// equals its whole-document counterpart (collect_leaves, build_ir_tree,
// assemble_compact_layout) and forgets the blocks it was not given. The
// leaf side (leaves, block_offsets, ir_roots) and the layout side (a
// mapping::LayoutMemo) keep separate tables, so one thread may run layout() while another runs the
// leaf side; no two threads may run the same side at once.
//
// A call may be handed the containers of an earlier result nobody holds any
// more (`reuse`): they are overwritten in place, keeping their storage, and
// an element that already equals its new value is written without counting
// its shared pointers up and down again. The result is the same either way.
class AssemblyMemo {
  public:
    std::vector<mapping::LeafBlock> leaves(const kelvara::ir::DocumentIR& doc);
    // Per top-level block, the display offset of its first leaf (0 for a
    // block without leaves): what the leaves give, without building them.
    std::vector<std::int64_t> block_offsets(const kelvara::ir::DocumentIR& doc);
    // `leaves` are those leaves() gave for the same document.
    std::vector<mapping::IrTreeNode> ir_roots(const kelvara::ir::DocumentIR& doc,
                                              std::span<const mapping::LeafBlock> leaves);
    mapping::CompactLayoutPtr layout(std::span<const mapping::CompactBlockPtr> compact_blocks,
                                     const features::BraillePaneLayout& pane_layout);
    // The same, the blocks handed over to become the layout's own.
    mapping::CompactLayoutPtr layout(std::vector<mapping::CompactBlockPtr> compact_blocks,
                                     const features::BraillePaneLayout& pane_layout,
                                     mapping::CompactBrailleLayout reuse);
    // leaves() and ir_roots() at once, both worked out from entries resolved
    // once (a leaf-side call like the others).
    // With `beside` false the rows are made on this thread after the
    // leaves, not offered to a helper.
    // With `basis` telling what document `reuse` was made for, only the
    // leaves and rows of the blocks between its ends are made; those after
    // them are moved by what that stretch changed.
    LeafSide leaf_side(const kelvara::ir::DocumentIR& doc, LeafSide reuse = {}, bool beside = true,
                       std::optional<SpareBasis> basis = std::nullopt);
    // About how many bytes of rows one display piece holds (at least one
    // block's): an edit makes the piece of its block again and shares every
    // other with the layout before.
    void set_display_piece_bytes(std::size_t bytes) noexcept {
        layout_memo_.set_display_piece_bytes(bytes);
    }
    // Numbers the snapshot whose leaf side was made last: the rows it shares
    // with the one numbered before, which an edit left where they were
    // (SharedRows). Counted anew from here.
    TranslationSnapshot::SharedRows number_rows(std::uint64_t serial) noexcept;

  private:
    struct BlockLeaves {
        // Offsets and indices count from the block's first leaf. Null when
        // the block is its own one leaf (`self_leaf`, the common paragraph),
        // whose record is made from the block and `text` when asked for, or
        // has none: a pointer, not a list, so that a paragraph's entry and
        // its table node take 64 bytes.
        std::unique_ptr<const std::vector<mapping::LeafBlock>> leaves;
        // The one leaf's own text (shared, not copied) when the block has
        // one leaf; empty for a block of several (no joined copy is kept).
        kelvara_ide::core::SharedText text;
        // The block's row once made; null when it is the plain row of the
        // block itself (`plain_row`: no rows built in advance, leaf 0), which
        // is made again from the block and `row_has_children`.
        std::unique_ptr<const mapping::IrTreeNode> row;
        // Display offset just past the block's last line break, in 32 bits
        // beside the flags below (entry() refuses a block beyond that).
        std::uint32_t next_offset = 0;
        bool self_leaf = false;
        bool has_row = false;
        bool plain_row = false;
        bool row_has_children = false;

        std::size_t n_leaves() const noexcept { return self_leaf ? 1 : own_leaves().size(); }
        // The leaves held (none for a self leaf).
        std::span<const mapping::LeafBlock> own_leaves() const noexcept {
            return leaves ? std::span<const mapping::LeafBlock>(*leaves)
                          : std::span<const mapping::LeafBlock>();
        }
        // Leaf k of the block alone (k < n_leaves()).
        mapping::LeafBlock leaf(const kelvara::ir::BlockPtr& block, std::size_t k) const;
    };
    // The memo entry of one top-level block, made when missing.
    BlockLeaves& entry(const kelvara::ir::BlockPtr& block);
    // The entries of every top-level block of `doc`, in order. A block
    // standing where it stood in the previous call (counted from either end)
    // is found without a table lookup.
    const std::vector<BlockLeaves*>& entries(const kelvara::ir::DocumentIR& doc);
    static std::vector<mapping::LeafBlock> leaves_of(const kelvara::ir::DocumentIR& doc,
                                                     std::span<BlockLeaves* const> all,
                                                     std::vector<mapping::LeafBlock> reuse = {});
    // Writes the leaves of top-level block `top` (entry `e`, its text from
    // `offset`) from out[at] on, `at` moved past them.
    static void place_leaves(const kelvara::ir::DocumentIR& doc, std::size_t top,
                             const BlockLeaves& e, std::int64_t offset,
                             std::vector<mapping::LeafBlock>& out, std::size_t& at);
    // Writes the row of top-level block `top` (entry `e`, its first leaf at
    // `index`) over `row`, making the entry's row when it has none yet.
    static void place_row(const kelvara::ir::DocumentIR& doc, std::size_t top, BlockLeaves& e,
                          std::int64_t index, mapping::IrTreeNode& row);
    // Whether `reuse` may be what leaf_side with `basis` writes over.
    static bool fits_spare(const kelvara::ir::DocumentIR& doc, const SpareBasis& basis,
                           const LeafSide& reuse) noexcept;
    // The leaf side of `doc` written over `side`, made for `basis`'s
    // document: the stretch between its ends from the entries, the rest moved.
    static void rewrite_stretch(const kelvara::ir::DocumentIR& doc,
                                std::span<BlockLeaves* const> all, const SpareBasis& basis,
                                LeafSide& side);
    // Makes the rows of entries that have none yet.
    static std::vector<mapping::IrTreeNode> rows_of(const kelvara::ir::DocumentIR& doc,
                                                    std::span<BlockLeaves* const> all,
                                                    std::vector<mapping::IrTreeNode> reuse = {});
    // Drops the entries of blocks `doc` no longer holds.
    void forget_blocks_not_in(const kelvara::ir::DocumentIR& doc);

    // The entries stand in the table's nodes (whose addresses stay while
    // they are in the table): a long text has one per paragraph, and an
    // entry of its own took an allocation and a pointer more each. Found by
    // the block's address, which the node does not hold a second time beside
    // the block.
    struct BlockEntry {
        kelvara::ir::BlockPtr block;
        // Written by the leaf side; the block alone places the entry.
        mutable BlockLeaves leaves;
    };
    struct BlockEntryHash {
        using is_transparent = void;
        std::size_t operator()(const kelvara::ir::Block* block) const noexcept {
            return std::hash<const kelvara::ir::Block*>{}(block);
        }
        std::size_t operator()(const BlockEntry& e) const noexcept {
            return (*this)(e.block.get());
        }
    };
    struct BlockEntryEqual {
        using is_transparent = void;
        static const kelvara::ir::Block* address(const kelvara::ir::Block* block) noexcept {
            return block;
        }
        static const kelvara::ir::Block* address(const BlockEntry& e) noexcept {
            return e.block.get();
        }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept {
            return address(a) == address(b);
        }
    };
    using BlockTable = std::unordered_set<BlockEntry, BlockEntryHash, BlockEntryEqual>;
    BlockTable by_block_;
    // The previous call's blocks and entries, in order (cleared whenever an
    // entry they name may have gone). Leaf side and layout side each have
    // their own.
    std::vector<const kelvara::ir::Block*> order_blocks_;
    // The blocks at either end that every leaf-side call since the last
    // number_rows left in place, each call's blocks compared with the
    // call's before (the most: no call changed any), and the serial given
    // then.
    std::size_t kept_head_ = std::numeric_limits<std::size_t>::max();
    std::size_t kept_tail_ = std::numeric_limits<std::size_t>::max();
    std::uint64_t numbered_ = 0;
    std::vector<BlockLeaves*> order_entries_;
    // The pane layout the layout memo's rows were made in.
    std::optional<features::BraillePaneLayout> rows_layout_;
    mapping::LayoutMemo layout_memo_;
};

// The inputs of assemble_snapshot, all required.
struct AssembleSnapshotArgs {
    // Its "profile" metadata entry is set to `profile_name`.
    std::shared_ptr<kelvara::ir::DocumentIR> populated_doc;
    std::vector<mapping::CompactBlockPtr> compact_blocks;
    kelvara::core::WarningCollector warnings;
    // Null counts as none.
    domain::SharedOverrides overrides;
    std::map<std::string, domain::WarningCase> warning_cases;
    // Shared with the document model: a snapshot never copies the source.
    domain::SharedText source_text;
    bool source_editable;
    features::BraillePaneLayout pane_layout;
    std::string profile_name;
    std::string default_renderer;
    // Derives leaves, rows and layout incrementally when given; the snapshot
    // is the same either way.
    AssemblyMemo* memo = nullptr;
    // With `memo`: the layout of `compact_blocks` already under way (started
    // by the caller with the same memo and pane layout), used instead of a
    // new one.
    std::future<mapping::CompactLayoutPtr> pending_layout = {};
    // With `memo`: the leaf side for `populated_doc` already under way, the
    // same way.
    std::future<LeafSide> pending_leaves = {};
};

// Packs plain data into a snapshot: leaves, IR tree roots, display text and
// the compact layout are derived here.
SnapshotPtr assemble_snapshot(AssembleSnapshotArgs args);

// Documents with at least this many top-level blocks are assembled off the
// GUI thread by default: below it the whole assembly is a few milliseconds.
inline constexpr std::size_t DEFAULT_OFF_THREAD_BLOCKS = 16384;
// A shorter document is assembled off the GUI thread as well when at least
// this share of the off-thread length (1/16th: 1024 blocks by default) is
// new to the panes (its first whole snapshot, a new pane layout, a document
// replaced): each such block is laid out afresh, and a thousand of them
// took longer than a frame.
inline constexpr std::size_t FRESH_BLOCKS_DIVISOR = 16;
// A publish after an edit that changed at most this many blocks of the
// snapshot shown assembles on the GUI thread alone, however long the
// document (see SnapshotAssembler::Assembly::beside).
inline constexpr std::size_t SMALL_EDIT_BLOCKS = 8;
// A document of at least this many top-level blocks assembles even a small
// edit on a helper: walking a million slots, leaves and compact blocks once
// more, however little of them an edit writes, held the GUI thread for
// longer than a frame.
inline constexpr std::size_t SMALL_EDIT_HERE_BLOCKS = std::size_t{1} << 18;
// Documents of fewer top-level blocks than this have the containers of
// their first whole snapshot copied while idle (see copy_spare_when_idle).
// A longer one's copy held hundreds of megabytes more while it settled, so
// it is made only once the document is edited (copy_spare_for_edit).
inline constexpr std::size_t SPARE_COPY_BLOCKS = std::size_t{1} << 18;

class SnapshotAssembler {
  public:
    explicit SnapshotAssembler(SnapshotAssemblerParts parts);
    // Waits for an assembly under way; its snapshot is never delivered.
    ~SnapshotAssembler();
    SnapshotAssembler(const SnapshotAssembler&) = delete;
    SnapshotAssembler& operator=(const SnapshotAssembler&) = delete;

    // From how many top-level blocks on publish_snapshot and republish
    // assemble on a helper thread (0 or 1: always); from a 16th of it on
    // when that many blocks are new to the panes (see FRESH_BLOCKS_DIVISOR).
    // A publish after a small edit (SMALL_EDIT_BLOCKS) stays on this thread.
    void set_off_thread_from(std::size_t blocks) noexcept { off_thread_from_ = blocks; }
    // Documents of fewer blocks than this have their first whole snapshot's
    // containers copied while idle (SPARE_COPY_BLOCKS by default).
    void set_spare_copy_below(std::size_t blocks) noexcept { spare_copy_below_ = blocks; }
    // Documents of fewer blocks than this assemble a small edit on this
    // thread (SMALL_EDIT_HERE_BLOCKS by default).
    void set_small_edit_here_below(std::size_t blocks) noexcept { small_edit_here_below_ = blocks; }
    // A snapshot is being assembled off the GUI thread and not yet shown.
    bool is_assembling() const noexcept { return pending_.has_value(); }
    // Returns once no assembly runs on the helper thread; its snapshot, when
    // still current, is delivered by the event loop afterwards.
    void wait_for_assembly();
    // Whether containers are set aside for the next build to write over
    // (the snapshot before the last, or a copy of the last one made while
    // the studio was idle after an open).
    bool holds_spare() const noexcept { return spare_.has_value(); }
    // Returns once no spare is being copied on the helper; the copy, when
    // still wanted, is taken by the event loop afterwards.
    void wait_for_spare_copy();
    // The source was edited: a document too long for the copy made while
    // idle (set_spare_copy_below) whose whole snapshot shown left no spare
    // fit for it (its first edit after the open) has that snapshot's
    // containers copied on a helper now, while the edit waits out the
    // debounce and compiles. Its assembly, which goes to the helper, waits
    // there for the copy and writes only the edited stretch over it, as
    // every later edit writes over the snapshot before; without it the
    // first edit filled every list afresh, several times the later edits'
    // wait. Nothing when a copy is under way or queued, or while an
    // assembly is (its delivery leaves a spare).
    void copy_spare_for_edit();

    // The most recently published snapshot; null before the first and after
    // clear().
    const SnapshotPtr& last_snapshot() const noexcept { return last_snapshot_; }
    // Drops the cached snapshot (and any assembly under way); broadcasts
    // nothing. A copy of the spare under way, which reads the slots and
    // counts of the snapshot shown in place, is waited for first (an
    // assembly too, when it was handed one).
    void clear() noexcept;
    // As clear(), for good (the tab closes): what the assembler held, its
    // memo too, is freed on the release helper instead of the caller.
    void release();
    // The path after a compile (called on ready_to_publish).
    void publish_snapshot();
    // A first look at a document nothing was shown of yet (called on
    // visible_blocks_ready): the run of filled slots from the first block on,
    // as a snapshot of those blocks alone. It re-anchors nothing and leaves
    // both stores alone; the whole document's snapshot follows when the
    // compile ends. Nothing when a snapshot is shown or the first slot is
    // still empty.
    void publish_preview();
    // Re-assembles and broadcasts; never re-anchors, writes no store and
    // never compiles.
    void republish();

    // The compiled document: the live document's version and metadata (a
    // copy) and every slot's block in slot order. Every slot must be filled.
    // `reuse`: an earlier block list to overwrite in place (see AssemblyMemo).
    // `reuse_sources`, when given, are the slots `reuse` was made from: the
    // blocks of the slots that stand where they stood there, counted from
    // either end, are in place already and their slots are not read.
    static std::shared_ptr<kelvara::ir::DocumentIR> build_populated_doc(
        const kelvara::ir::DocumentIR& doc, const std::vector<CachedBlockPtr>& slots,
        std::vector<kelvara::ir::BlockPtr> reuse = {},
        const std::vector<CachedBlockPtr>* reuse_sources = nullptr);
    // The warning with its span moved by `offset`; the same record when the
    // offset is 0 or it has no span.
    static kelvara::core::Warning shift_warning_span(const kelvara::core::Warning& warning,
                                                     std::int64_t offset);

    // Adopts the worker's verdicts and re-anchors the rest against `populated`;
    // the merged list (store order) and whether any override came back into
    // force or moved within its block (either way its block compiles again).
    // Writes nothing.
    struct Reanchored {
        // The store's own list when no record changed.
        domain::SharedOverrides merged;
        bool revived = false;
        // Whether any record differs from the store's; an unchanged list is
        // not handed back to the store.
        bool changed = false;
    };
    Reanchored reanchor_overrides(
        const std::shared_ptr<const kelvara::ir::DocumentIR>& populated) const;

  private:
    struct ListIndex;
    // The index of the store's list for a document of `block_count` blocks,
    // made again only when either changes.
    const ListIndex& list_index(const domain::SharedOverrides& list,
                                std::int64_t block_count) const;
    // Per slot of a snapshot, how many compact blocks and warnings it gave:
    // a build over that snapshot's containers reads them here for the slots
    // that stayed, not from each slot's record (a long document's records
    // each stand elsewhere in memory). Both empty when not known.
    struct SlotCounts {
        // 32 bits: a long document holds a few of these lists.
        std::vector<std::uint32_t> compact;
        std::vector<std::uint32_t> warnings;
    };
    // The containers of a snapshot nobody holds any more, to build the next
    // one over: an edit changes few of their elements.
    struct Reusable {
        std::vector<kelvara::ir::BlockPtr> blocks;
        LeafSide leaf_side;
        mapping::CompactBrailleLayout layout;
        std::vector<kelvara::core::Warning> warnings;
        // The slots `warnings` was built from, in order (empty when unknown).
        std::vector<CachedBlockPtr> warning_sources;
        // Their counts, when known.
        SlotCounts counts;
    };
    // Whether a publish or republish of `slots` assembles on the helper:
    // the document is long, or many of its blocks are new to the panes.
    bool assembles_off_thread(const std::vector<CachedBlockPtr>& slots) const;
    // How many blocks of `slots` the last snapshot shown did not hold at the
    // same place (counted from either end); absent when the pane layout
    // changed since.
    std::optional<std::size_t> fresh_blocks(const std::vector<CachedBlockPtr>& slots) const;
    // Whether a publish of `slots` follows an edit of at most
    // SMALL_EDIT_BLOCKS blocks of the snapshot shown.
    bool is_small_edit(const std::vector<CachedBlockPtr>& slots) const;
    // Whether `spare` was built for slots of which at least half stand in
    // `slots`' places, with what a build needs to write only an edit's
    // stretch over it (its sources, their counts, its rows and blocks).
    static bool spare_fits_edit(const Reusable& spare,
                                const std::vector<CachedBlockPtr>& slots) noexcept;
    // Whether a publish of `slots` over `spare` follows a small edit
    // assembled on this thread whatever the document's length: at most
    // SMALL_EDIT_BLOCKS blocks (and fewer than the share that sends a short
    // document to the helper) new to the panes, and a spare that fits, in a
    // document of fewer than small_edit_here_below_ blocks.
    bool small_edit_here(const std::vector<CachedBlockPtr>& slots, const Reusable& spare) const;
    // Takes the spare containers (none when there are none).
    Reusable take_spare();
    // The containers of `snap`, which nobody else holds, moved out for the
    // next build; what is left (its display text among it) is not reused.
    static Reusable strip(TranslationSnapshot& snap, std::vector<CachedBlockPtr> sources,
                          SlotCounts counts = {});

    // Everything one assembly reads, gathered on the GUI thread: it holds
    // its own references, so the assembly may run anywhere.
    struct Assembly {
        // Null until made from `parsed` and the slots (on the helper, for a
        // long document with nothing to re-anchor).
        std::shared_ptr<kelvara::ir::DocumentIR> populated;
        std::shared_ptr<const kelvara::ir::DocumentIR> parsed;
        std::vector<CachedBlockPtr> slots;
        // Set by build for `slots`.
        SlotCounts counts;
        // Lists nobody reads any more, which build writes `counts` over.
        SlotCounts counts_room;
        std::optional<Reanchored> reanchored;
        Reusable reuse;
        bool preview = false;
        features::BraillePaneLayout pane_layout;
        domain::SharedOverrides overrides;
        domain::SharedText source_text;
        bool source_editable = false;
        std::string profile_name;
        std::string default_renderer;
        // Whether build offers its layout and leaf side to helper threads.
        // Not for a small edit on the GUI thread: the work is a millisecond
        // or two, and on a busy machine each wait for a helper (its wake-up,
        // or one put off its core midway) cost the GUI thread a scheduler
        // slice of several milliseconds, more than the work it spared.
        bool beside = true;
    };
    // `room`: a list of slots nobody reads any more, which the copy of
    // `slots` is written over (a slot already in place is not counted again).
    Assembly gather(std::shared_ptr<kelvara::ir::DocumentIR> populated,
                    const std::vector<CachedBlockPtr>& slots, std::optional<Reanchored> reanchored,
                    Reusable reuse, bool preview, std::vector<CachedBlockPtr> room = {}) const;
    // Rebases the warnings and assembles the snapshot (its warning cases
    // left empty for deliver). Touches only `memo` and the assembly.
    static std::shared_ptr<TranslationSnapshot> build(Assembly& assembly, AssemblyMemo& memo);
    // Syncs the cases, then (when given) writes the re-anchored overrides,
    // caches and broadcasts. A preview syncs no warning cases (its warnings
    // are a part's).
    void deliver(std::shared_ptr<TranslationSnapshot> snapshot, Assembly& assembly);
    // gather, build and deliver at once. `small_edit`: whether the publish
    // follows a small edit (is_small_edit), when the caller knows already.
    void broadcast(std::shared_ptr<kelvara::ir::DocumentIR> populated,
                   const std::vector<CachedBlockPtr>& slots, std::optional<Reanchored> reanchored,
                   Reusable reuse, bool preview = false,
                   std::optional<bool> small_edit = std::nullopt);
    // A copy of the spare handed to the helper's assembly, which waits for
    // it (or makes it, when no helper has begun it) and builds over it.
    struct HandedCopy;
    // The same with build on the helper thread, delivered by a queued call
    // unless something newer was asked for meanwhile.
    // A null `populated` is made there from `parsed` and the slots; a
    // `copy`, when given, replaces `reuse` there once it is made.
    void broadcast_off_thread(std::shared_ptr<kelvara::ir::DocumentIR> populated,
                              const std::vector<CachedBlockPtr>& slots,
                              std::optional<Reanchored> reanchored, Reusable reuse,
                              std::shared_ptr<const kelvara::ir::DocumentIR> parsed = nullptr,
                              std::shared_ptr<HandedCopy> copy = nullptr);
    // The copy under way, for an assembly that goes to the helper whatever
    // the spare: that helper waits for it instead of this thread. Null when
    // there is none, or it was asked for before a clear.
    std::shared_ptr<HandedCopy> hand_off_spare_copy();

    // A replaced snapshot that nobody else holds gives its containers to
    // the spare; the rest of it and the spare before are dropped on a
    // helper thread.
    void release_off_thread(SnapshotPtr previous, std::vector<CachedBlockPtr> previous_sources,
                            SlotCounts previous_counts);
    // Drops what a snapshot alone holds on a helper thread.
    void drop_off_thread(std::shared_ptr<const void> doomed);
    // Once the event loop is idle after a publish that left no spare fit for
    // it (the first whole snapshot of a document just opened, whose spare is
    // at most the first look's), the containers of the snapshot shown are
    // copied on a helper and become the spare. Without it the first edit
    // fills fresh lists, counting up every block's shared pointers, where
    // each later edit writes over the lists of the snapshot before and finds
    // nearly every element in place: the first edit took about twice as long
    // to assemble as the later ones. A long document's too, below
    // SPARE_COPY_BLOCKS: its small edits are assembled on this thread over a
    // spare that fits (small_edit_here), and without one its first edit went
    // whole to the helper and back, about three times the later edits' wait;
    // after that edit it holds as much again anyway (the replaced snapshot's
    // containers).
    void copy_spare_when_idle();
    // Starts the copy of the snapshot shown on a helper. It reads that
    // snapshot's slots and counts (last_sources_, last_counts_) in place:
    // copied here, a long document's took a frame of this thread. Nothing
    // writes them before the copy has ended: every publish waits for it or
    // hands it to its assembly before its delivery, and clear waits.
    void start_spare_copy();
    // Whether the spare holds at least half as many blocks as the snapshot
    // shown.
    bool spare_fits_shown() const noexcept;
    // A copy no helper has begun is not made at all.
    void drop_spare_copy_not_begun() noexcept;
    // Waits for the copy under way, if any, and makes its result the spare
    // unless one fit for the snapshot shown came meanwhile or a clear was
    // asked for after it began. What is not kept is dropped beside this
    // thread.
    void collect_spare_copy();
    // The spare's containers holding what `snap`'s hold (the display text
    // left out, as strip leaves it out); `sources` and `counts`, when given,
    // are the slots `snap` was built from and their counts.
    static Reusable copy_containers(const TranslationSnapshot& snap,
                                    std::vector<CachedBlockPtr> sources = {},
                                    SlotCounts counts = {});
    // Once the event loop is idle after a publish, the index of the list it
    // left in the store, made ahead for the next publish: a publish that moved anchors
    // hands the store a new list, and indexing it took a share of the next
    // edit's frame.
    void index_overrides_when_idle(domain::SharedOverrides list);

    SnapshotAssemblerParts parts_;
    // What re-anchoring against the whole document found lost last time; a
    // saving only, the verdicts are the same without it.
    mutable compile::LostAnchorMemo lost_memo_;
    mutable std::shared_ptr<const ListIndex> list_index_;
    SnapshotPtr last_snapshot_;
    // Follow-up compiles asked for in a row by overrides that came back into
    // force or moved; bounded, so that an override that kept alternating
    // between two places could never keep the worker busy for good.
    int settle_rounds_ = 0;
    // The containers of the snapshot before the last, taken when nobody
    // else held it (never a copy: the first edit of a document has none).
    // Only the containers: the rest of that snapshot (its source text, its
    // display text, its document) would otherwise stay beside the last
    // snapshot's until the next publish.
    std::optional<Reusable> spare_;
    // The slots the warnings of the last snapshot were built from (the
    // spare's are its `warning_sources`): a warning list rebuilt over the
    // spare's need not copy the warnings of a slot that still holds the same
    // record at the same place.
    std::vector<CachedBlockPtr> last_sources_;
    SlotCounts last_counts_;
    // The spare's sources once its build has read them, written over by the
    // next build on this thread instead of a fresh copy of the slots.
    std::vector<CachedBlockPtr> spare_sources_room_;
    // The spare's counts once its build has read them, the same way.
    SlotCounts spare_counts_room_;
    // The pane layout the last snapshot was laid out in.
    std::optional<features::BraillePaneLayout> shown_layout_;
    AssemblyMemo memo_;
    // Context of the idle calls and of the helper's deliveries: destroyed
    // with the assembler, it cancels a call still queued.
    QObject idle_context_;
    bool index_queued_ = false;
    std::size_t off_thread_from_ = DEFAULT_OFF_THREAD_BLOCKS;
    std::size_t spare_copy_below_ = SPARE_COPY_BLOCKS;
    std::size_t small_edit_here_below_ = SMALL_EDIT_HERE_BLOCKS;
    // Raised by every publish, republish and clear: an off-thread assembly
    // is delivered only while the generation it was asked under is current.
    std::uint64_t generation_ = 0;
    // The generation of the off-thread assembly not yet delivered.
    std::optional<std::uint64_t> pending_;
    // The helper's last assembly (each waits for the one before it).
    std::future<void> assembling_;
    // The spare being copied on a helper, and whether a copy is queued to
    // start once the event loop is idle. A build on this thread that needs
    // the spare before any helper has begun the copy drops it and fills
    // fresh lists (which take as long as the copy) instead of waiting for a
    // helper to get a core on a busy machine; an assembly on the helper
    // takes the copy with it.
    struct SpareCopy {
        std::atomic<bool> dropped{false};
        std::shared_ptr<Reusable> copy;
        // The shown slots once more, for the next build to write its own
        // over (spare_sources_room_): an edit's build then writes only the
        // slots it changed, where into an empty list it counted every
        // slot's reference afresh (a frame's time for a million blocks).
        std::vector<CachedBlockPtr> room;
        // Set once `copy` and `room` are written.
        std::atomic<bool> made{false};
    };
    struct HandedCopy {
        std::unique_ptr<core::SideWork> work;
        std::shared_ptr<SpareCopy> job;
    };
    std::shared_ptr<SpareCopy> spare_copy_;
    std::unique_ptr<core::SideWork> copying_spare_;
    bool spare_copy_queued_ = false;
    // Raised by every clear: a copy begun before it (at `copy_clears_`) is
    // not taken.
    std::uint64_t clears_ = 0;
    std::uint64_t copy_clears_ = 0;
};

}  // namespace kelvara_ide::ui::compile
