#include "kelvara_ide/ui/compile/internal/assemble_stage.hpp"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/worker_pool.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/release_beside.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/core/stretch.hpp"
#include "kelvara_ide/ui/compile/internal/phase_clock.hpp"
#include "kelvara_ide/ui/compile/internal/plan_stage.hpp"

namespace kelvara_ide::ui::compile {

namespace ir = kelvara::ir;
namespace kcore = kelvara::core;
using domain::AnchorState;
using domain::Override;
using kelvara_ide::core::resize_stretch;

namespace {

// Time stamps of an assembly's phases; debug output is off unless asked for
// (QT_LOGGING_RULES="kelvara_ide.ui.compile.assemble.timing.debug=true").
Q_LOGGING_CATEGORY(assembly_timing_log, "kelvara_ide.ui.compile.assemble.timing", QtInfoMsg)

// The phases of one assembly step, logged under assembly_timing_log.
class AssemblyClock : public PhaseClock {
  public:
    explicit AssemblyClock(const char* what) : PhaseClock(assembly_timing_log(), what) {}
};

// A row moved to its place: its leaves by `delta`, and
// under top-level block `top`.
void move_row(mapping::IrTreeNode& row, std::int64_t delta, std::int64_t top) {
    row.leaf_index += delta;
    row.top_index = top;
    for (auto& child : row.children) move_row(child, delta, top);
}

}  // namespace

// ---------------------------------------------------------------------------
// AssemblyMemo

AssemblyMemo::BlockLeaves& AssemblyMemo::entry(const ir::BlockPtr& block) {
    // With the table's link, a node of 64 bytes.
    static_assert(sizeof(BlockEntry) <= 56);
    auto found = by_block_.find(block.get());
    if (found != by_block_.end()) return found->leaves;
    BlockLeaves made;
    // The block's leaves as the block alone gives them: offsets and indices
    // from 0, which the document's running totals move later.
    const ir::DocumentIR alone(ir::DocumentFields{.blocks = {block}});
    std::vector<mapping::LeafBlock> leaves = mapping::collect_leaves(alone);
    // A list or table is not joined: its leaves hold their texts, and the
    // block's extent is worked out from the last one.
    if (leaves.size() == 1) made.text = leaves.front().source_text;
    if (!leaves.empty()) {
        const auto& last = leaves.back();
        const std::int64_t next = last.doc_offset + mapping::text_length(last.source_text) + 1;
        if (next > std::numeric_limits<std::uint32_t>::max()) {
            throw kcore::ValueError("a block's display text of " + std::to_string(next - 1) +
                                    " code points does not fit 32 bits");
        }
        made.next_offset = static_cast<std::uint32_t>(next);
    }
    if (leaves.size() == 1) {
        const auto& only = leaves.front();
        // Held by the memo for every block: made again when asked for.
        made.self_leaf = only.block == block && only.parent == nullptr && only.doc_offset == 0 &&
                         only.braille_block_idx == 0 && only.source_text.same_object(made.text);
    }
    if (!made.self_leaf && !leaves.empty()) {
        made.leaves = std::make_unique<const std::vector<mapping::LeafBlock>>(std::move(leaves));
    }
    const auto placed = by_block_.insert(BlockEntry{.block = block, .leaves = std::move(made)});
    return placed.first->leaves;
}

const std::vector<AssemblyMemo::BlockLeaves*>& AssemblyMemo::entries(const ir::DocumentIR& doc) {
    const std::size_t n = doc.blocks.size();
    const std::size_t m = order_blocks_.size();
    // An edit leaves the blocks before it where they were and moves the ones
    // after it by the change in block count: only the stretch between is
    // looked up, and the lists are written over in place (a long text's
    // fresh lists of a pointer per block each took page faults).
    std::size_t head = 0;
    while (head < n && head < m && order_blocks_[head] == doc.blocks[head].get()) ++head;
    std::size_t tail = 0;
    while (tail < n - head && tail < m - head &&
           order_blocks_[m - 1 - tail] == doc.blocks[n - 1 - tail].get()) {
        ++tail;
    }
    if (head != n || n != m) {
        // The same blocks again keep both ends; any other call bounds them.
        kept_head_ = std::min(kept_head_, head);
        kept_tail_ = std::min(kept_tail_, tail);
    }
    resize_stretch(order_blocks_, head, m - head - tail, n - head - tail);
    resize_stretch(order_entries_, head, m - head - tail, n - head - tail);
    for (std::size_t i = head; i < n - tail; ++i) {
        const ir::BlockPtr& block = doc.blocks[i];
        order_blocks_[i] = block.get();
        order_entries_[i] = &entry(block);
    }
    return order_entries_;
}

TranslationSnapshot::SharedRows AssemblyMemo::number_rows(std::uint64_t serial) noexcept {
    const TranslationSnapshot::SharedRows shared{
        .since = numbered_, .head = kept_head_, .tail = kept_tail_};
    numbered_ = serial;
    kept_head_ = std::numeric_limits<std::size_t>::max();
    kept_tail_ = std::numeric_limits<std::size_t>::max();
    return shared;
}

void AssemblyMemo::forget_blocks_not_in(const ir::DocumentIR& doc) {
    // Pruned only when stale entries have piled up, so that an edit does not
    // rebuild the whole table.
    if (by_block_.size() <= doc.blocks.size() + doc.blocks.size() / 2 + 64) return;
    // The remembered order may name entries about to go.
    order_blocks_.clear();
    order_entries_.clear();
    BlockTable kept;
    kept.reserve(doc.blocks.size());
    for (const auto& block : doc.blocks) {
        // The node itself moves over (a block standing twice is found once).
        auto found = by_block_.find(block.get());
        if (found != by_block_.end()) kept.insert(by_block_.extract(found));
    }
    by_block_ = std::move(kept);
}

std::vector<std::int64_t> AssemblyMemo::block_offsets(const ir::DocumentIR& doc) {
    std::vector<std::int64_t> out;
    out.reserve(doc.blocks.size());
    std::int64_t offset = 0;
    for (const BlockLeaves* e : entries(doc)) {
        out.push_back(e->n_leaves() == 0 ? 0 : offset);
        offset += e->next_offset;
    }
    return out;
}

std::vector<mapping::LeafBlock> AssemblyMemo::leaves(const ir::DocumentIR& doc) {
    forget_blocks_not_in(doc);
    return leaves_of(doc, entries(doc));
}

LeafSide AssemblyMemo::leaf_side(const ir::DocumentIR& doc, LeafSide reuse, bool beside,
                                 std::optional<SpareBasis> basis) {
    forget_blocks_not_in(doc);
    // The entries resolved once, then the two built beside each other
    // (each reads its own fields of the entries; only the rows write, to
    // theirs): a helper that has not started when this thread gets there
    // leaves its part to this thread, so a busy machine costs no waiting.
    AssemblyClock clock("leaf side");
    const std::vector<BlockLeaves*>& all = entries(doc);
    clock.mark("entries");
    LeafSide side;
    if (basis && fits_spare(doc, *basis, reuse)) {
        rewrite_stretch(doc, all, *basis, reuse);
        clock.mark("stretch");
        return reuse;
    }
    if (!beside) {
        side.leaves = leaves_of(doc, all, std::move(reuse.leaves));
        clock.mark("leaves");
        side.ir_roots = rows_of(doc, all, std::move(reuse.ir_roots));
        clock.mark("rows");
        return side;
    }
    kelvara_ide::core::SideWork rows_work(
        [&side, &doc, &all, spare = std::move(reuse.ir_roots)]() mutable {
            side.ir_roots = rows_of(doc, all, std::move(spare));
        });
    side.leaves = leaves_of(doc, all, std::move(reuse.leaves));
    clock.mark("leaves");
    rows_work.join();
    clock.mark("rows");
    return side;
}

bool AssemblyMemo::fits_spare(const ir::DocumentIR& doc, const SpareBasis& basis,
                              const LeafSide& reuse) noexcept {
    const std::size_t n = doc.blocks.size();
    const std::size_t m = basis.blocks;
    if (m == 0 || basis.head + basis.tail > std::min(n, m) || reuse.ir_roots.size() != m) {
        return false;
    }
    // The spare's leaves name its blocks in order, as leaves_of wrote them.
    const auto& leaves = reuse.leaves;
    return leaves.empty() || (leaves.front().top_index >= 0 &&
                              leaves.back().top_index < static_cast<std::int64_t>(m) &&
                              leaves.front().top_index <= leaves.back().top_index);
}

void AssemblyMemo::rewrite_stretch(const ir::DocumentIR& doc, std::span<BlockLeaves* const> all,
                                   const SpareBasis& basis, LeafSide& side) {
    // The spare was made for a document whose first `head` and last `tail`
    // blocks are this one's: their leaves and rows stand in it already, and
    // the tail's move by what the stretch between changed. Only that stretch
    // is derived from the entries, as leaves_of and rows_of derive it.
    const std::size_t n = doc.blocks.size();
    const std::size_t m = basis.blocks;
    const std::size_t head = basis.head;
    const std::size_t tail = basis.tail;
    auto& leaves = side.leaves;
    const auto first_of = [&leaves](std::size_t top) {
        return static_cast<std::size_t>(
            std::lower_bound(
                leaves.begin(), leaves.end(), static_cast<std::int64_t>(top),
                [](const mapping::LeafBlock& leaf, std::int64_t t) { return leaf.top_index < t; }) -
            leaves.begin());
    };
    // Where the text after the first `count` leaves starts: past the last
    // one's line break, as its block's next_offset counts it.
    const auto offset_after = [&leaves](std::size_t count) -> std::int64_t {
        if (count == 0) return 0;
        const auto& last = leaves[count - 1];
        return last.doc_offset + mapping::text_length(last.source_text) + 1;
    };
    const std::size_t leaves_head = first_of(head);
    const std::size_t old_tail_from = first_of(m - tail);
    const std::int64_t start = offset_after(leaves_head);
    const std::int64_t old_tail_offset = offset_after(old_tail_from);
    // The slots of this build and of the spare's, when known: a block whose
    // slot stands where it stood in the spare is the same block, with the
    // same leaves and row.
    const bool placed_known =
        !basis.slots.empty() && basis.slots.size() == n && basis.sources.size() == m;
    const std::size_t kept_tops = head + std::min(m - head - tail, n - head - tail);
    const auto stays = [&](std::size_t top) {
        return placed_known && top < kept_tops && basis.slots[top] == basis.sources[top];
    };
    // Such a block has as many leaves as it has in the spare, counted there
    // in order instead of read from its entry.
    std::size_t stretch_leaves = 0;
    for (std::size_t top = head, k = leaves_head; top < n - tail; ++top) {
        if (!stays(top)) {
            stretch_leaves += all[top]->n_leaves();
            continue;
        }
        const auto t = static_cast<std::int64_t>(top);
        while (k < old_tail_from && leaves[k].top_index < t) ++k;
        while (k < old_tail_from && leaves[k].top_index == t) {
            ++k;
            ++stretch_leaves;
        }
    }
    resize_stretch(leaves, leaves_head, old_tail_from - leaves_head, stretch_leaves);
    resize_stretch(side.ir_roots, head, m - head - tail, n - head - tail);
    std::size_t at = leaves_head;
    std::int64_t offset = start;
    // The spare's own leaves and rows still stand in the stretch up to the
    // shorter of its two lengths. `from` is where the spare's leaves of
    // block `top` start while they are known to be there (none written over
    // them yet): a block whose slot stands where it stood in the spare, and
    // whose leaves start where they started there, has them in place, and
    // its row too (the same first leaf, the same top index). The spare is
    // two publishes old, so that every block between the edit before and
    // this one is such a block: their leaves are moved, not derived again
    // from entries each elsewhere in memory.
    const std::size_t kept_leaves =
        leaves_head + std::min(old_tail_from - leaves_head, stretch_leaves);
    std::size_t from = leaves_head;
    bool from_known = placed_known;
    // How many of the spare's leaves from `from` are block `top`'s, or
    // absent when that is not known from the leaves still standing.
    const auto spare_count = [&](std::size_t top) -> std::optional<std::size_t> {
        std::size_t k = from;
        const auto t = static_cast<std::int64_t>(top);
        while (k < kept_leaves && leaves[k].top_index == t) ++k;
        if (k >= kept_leaves) return std::nullopt;
        return k - from;
    };
    for (std::size_t top = head; top < n - tail;) {
        if (from_known && from == at && stays(top)) {
            // A run of such blocks: their leaves move by one shift, found
            // from the first leaf among them.
            std::size_t end = at;
            std::size_t run_end = top;
            std::optional<std::int64_t> shift;
            while (run_end < n - tail && stays(run_end)) {
                const auto count = spare_count(run_end);
                if (!count) break;
                if (!shift && *count > 0) {
                    const auto& e = *all[run_end];
                    const std::int64_t local = e.self_leaf ? 0 : e.own_leaves().front().doc_offset;
                    shift = offset + local - leaves[from].doc_offset;
                }
                from += *count;
                ++run_end;
            }
            end = from;
            if (run_end == top) {
                from_known = false;
                continue;
            }
            if (shift && *shift != 0) {
                for (std::size_t k = at; k < end; ++k) leaves[k].doc_offset += *shift;
            }
            if (end > at) offset = offset_after(end);
            at = end;
            top = run_end;
            continue;
        }
        const auto& e = *all[top];
        const auto index = static_cast<std::int64_t>(at);
        if (from_known && top < kept_tops) {
            // Read before the leaves written here may cover the spare's.
            const auto count = spare_count(top);
            if (count) {
                from += *count;
            } else {
                from_known = false;
            }
        } else {
            from_known = false;
        }
        place_leaves(doc, top, e, offset, leaves, at);
        place_row(doc, top, *all[top], index, side.ir_roots[top]);
        offset += e.next_offset;
        // Written past where the spare's next leaves start: those are gone.
        if (at > from) from_known = false;
        ++top;
    }
    const std::int64_t offset_shift = offset - old_tail_offset;
    const auto index_shift = static_cast<std::int64_t>(stretch_leaves) -
                             static_cast<std::int64_t>(old_tail_from - leaves_head);
    const auto top_shift = static_cast<std::int64_t>(n) - static_cast<std::int64_t>(m);
    if (offset_shift != 0 || index_shift != 0 || top_shift != 0) {
        const auto top_step = static_cast<std::int32_t>(top_shift);
        for (std::size_t k = at; k < leaves.size(); ++k) {
            auto& leaf = leaves[k];
            leaf.doc_offset += offset_shift;
            leaf.braille_block_idx += index_shift;
            if (leaf.parent == nullptr) leaf.parent_index += top_step;
            leaf.top_index += top_step;
        }
    }
    if (index_shift != 0 || top_shift != 0) {
        // A block without leaves keeps the index the whole-document build
        // gives it: the tail's leaves, in block order, tell which have any.
        std::size_t k = at;
        for (std::size_t top = n - tail; top < n; ++top) {
            const auto t = static_cast<std::int64_t>(top);
            while (k < leaves.size() && leaves[k].top_index < t) ++k;
            const bool has_leaves = k < leaves.size() && leaves[k].top_index == t;
            move_row(side.ir_roots[top], has_leaves ? index_shift : 0, t);
        }
    }
}

mapping::LeafBlock AssemblyMemo::BlockLeaves::leaf(const ir::BlockPtr& block, std::size_t k) const {
    if (!self_leaf) return own_leaves()[k];
    return {.block = block,
            .source_text = text,
            .doc_offset = 0,
            .braille_block_idx = 0,
            .parent = nullptr,
            .parent_index = 0,
            .top_index = 0};
}

void AssemblyMemo::place_leaves(const ir::DocumentIR& doc, std::size_t top, const BlockLeaves& e,
                                std::int64_t offset, std::vector<mapping::LeafBlock>& out,
                                std::size_t& at) {
    const auto index = static_cast<std::int64_t>(at);
    if (e.self_leaf) {
        // Field by field: a pointer already in place is not counted again.
        mapping::LeafBlock& leaf = out[at++];
        if (leaf.block != doc.blocks[top]) leaf.block = doc.blocks[top];
        if (!leaf.source_text.same_object(e.text)) leaf.source_text = e.text;
        leaf.doc_offset = offset;
        leaf.braille_block_idx = index;
        if (leaf.parent != nullptr) leaf.parent = nullptr;
        leaf.parent_index = static_cast<std::int32_t>(top);
        leaf.top_index = static_cast<std::int32_t>(top);
    }
    for (const auto& local : e.own_leaves()) {
        // Field by field: a pointer already in place is not counted again.
        mapping::LeafBlock& leaf = out[at++];
        leaf.block = local.block;
        leaf.source_text = local.source_text;
        leaf.doc_offset = local.doc_offset + offset;
        leaf.braille_block_idx = local.braille_block_idx + index;
        leaf.parent = local.parent;
        leaf.parent_index = local.parent ? local.parent_index : static_cast<std::int32_t>(top);
        leaf.top_index = static_cast<std::int32_t>(top);
    }
}

std::vector<mapping::LeafBlock> AssemblyMemo::leaves_of(const ir::DocumentIR& doc,
                                                        std::span<BlockLeaves* const> all,
                                                        std::vector<mapping::LeafBlock> reuse) {
    std::size_t count = 0;
    for (const BlockLeaves* e : all) count += e->n_leaves();
    std::vector<mapping::LeafBlock> out = std::move(reuse);
    out.resize(count);
    std::size_t at = 0;
    std::int64_t offset = 0;
    for (std::size_t top = 0; top < all.size(); ++top) {
        const auto& e = *all[top];
        place_leaves(doc, top, e, offset, out, at);
        offset += e.next_offset;
    }
    return out;
}

namespace {

Q_LOGGING_CATEGORY(assembler_log, "kelvara_ide.ui.compile.assemble")

// Follow-up compiles in a row that re-anchored overrides may ask for; every
// built-in kind settles in one.
constexpr int MAX_SETTLE_ROUNDS = 4;

}  // namespace

std::vector<mapping::IrTreeNode> AssemblyMemo::ir_roots(
    const ir::DocumentIR& doc, std::span<const mapping::LeafBlock> leaves) {
    (void)leaves;
    return rows_of(doc, entries(doc), {});
}

void AssemblyMemo::place_row(const ir::DocumentIR& doc, std::size_t top, BlockLeaves& e,
                             std::int64_t index, mapping::IrTreeNode& row) {
    const ir::BlockPtr& block = doc.blocks[top];
    if (!e.has_row) {
        const ir::DocumentIR alone(ir::DocumentFields{.blocks = {block}});
        std::vector<mapping::LeafBlock> local;
        for (std::size_t k = 0; k < e.n_leaves(); ++k) local.push_back(e.leaf(block, k));
        auto rows = mapping::build_ir_tree(alone, local);
        mapping::IrTreeNode made;
        if (!rows.empty()) made = std::move(rows.front());
        // The block's own row, nothing built in advance: only whether it
        // has children is kept.
        const auto* payload = std::get_if<ir::BlockPtr>(&made.payload);
        e.plain_row = !rows.empty() && payload != nullptr && *payload == block &&
                      made.leaf_index == 0 && made.children.empty() && made.top_index == 0;
        if (e.plain_row) {
            e.row_has_children = made.has_children;
        } else {
            e.row = std::make_unique<const mapping::IrTreeNode>(std::move(made));
        }
        e.has_row = true;
    }
    if (e.plain_row) {
        // Field by field, as the leaves: the same block is not counted again.
        if (const auto* held = std::get_if<ir::BlockPtr>(&row.payload);
            held == nullptr || *held != block) {
            row.payload = block;
        }
        row.leaf_index = 0;
        row.children.clear();
        row.has_children = e.row_has_children;
        row.top_index = 0;
    } else {
        row = *e.row;
    }
    // A block without leaves keeps the index the whole-document build
    // gives it.
    move_row(row, e.n_leaves() == 0 ? 0 : index, static_cast<std::int64_t>(top));
}

std::vector<mapping::IrTreeNode> AssemblyMemo::rows_of(const ir::DocumentIR& doc,
                                                       std::span<BlockLeaves* const> all,
                                                       std::vector<mapping::IrTreeNode> reuse) {
    std::vector<mapping::IrTreeNode> out = std::move(reuse);
    out.resize(all.size());
    std::int64_t index = 0;
    for (std::size_t top = 0; top < all.size(); ++top) {
        place_row(doc, top, *all[top], index, out[top]);
        index += static_cast<std::int64_t>(all[top]->n_leaves());
    }
    return out;
}

mapping::CompactLayoutPtr AssemblyMemo::layout(std::span<const mapping::CompactBlockPtr> blocks,
                                               const features::BraillePaneLayout& pane_layout) {
    return layout(std::vector<mapping::CompactBlockPtr>(blocks.begin(), blocks.end()), pane_layout,
                  {});
}

mapping::CompactLayoutPtr AssemblyMemo::layout(std::vector<mapping::CompactBlockPtr> blocks,
                                               const features::BraillePaneLayout& pane_layout,
                                               mapping::CompactBrailleLayout reuse) {
    AssemblyClock clock("layout");
    // Rows are laid out for one pane layout: another makes them all again.
    if (!rows_layout_ || !(*rows_layout_ == pane_layout)) {
        layout_memo_.forget_rows();
        rows_layout_ = pane_layout;
    }
    return layout_memo_.layout(std::move(blocks), pane_layout.to_layout_options(),
                               pane_layout.show_page_break_marker, std::move(reuse),
                               [&clock](const char* phase) { clock.mark(phase); });
}

// ---------------------------------------------------------------------------

SnapshotPtr pack_compiled_document(const CompiledDocument& document) {
    std::vector<CachedBlockPtr> slots;
    slots.reserve(document.blocks.size());
    std::vector<mapping::CompactBlockPtr> compact;
    for (const auto& block : document.blocks) {
        slots.push_back(CachedBlock::from_compiled(block));
        compact.insert(compact.end(), slots.back()->compact_blocks.begin(),
                       slots.back()->compact_blocks.end());
    }
    kcore::WarningCollector collector;
    collector.warnings() = document.warnings;
    return assemble_snapshot(
        {.populated_doc = SnapshotAssembler::build_populated_doc(document.parsed, slots),
         .compact_blocks = std::move(compact),
         .warnings = std::move(collector),
         .overrides = {},
         .warning_cases = {},
         .source_text = document.source_text,
         .source_editable = document.source_editable,
         .pane_layout = document.pane_layout,
         .profile_name = document.profile_name,
         .default_renderer = document.default_renderer});
}

SnapshotPtr assemble_snapshot(AssembleSnapshotArgs args) {
    auto& doc = *args.populated_doc;
    if (!doc.metadata->is_object()) *doc.metadata = kcore::Json::object();
    (*doc.metadata)["profile"] = args.profile_name;

    auto snap = std::make_shared<TranslationSnapshot>();
    if (args.memo != nullptr) {
        // The layout reads only the compact blocks and its own part of the
        // memo, so it runs beside the leaves and rows; the result is the same.
        AssemblyMemo& memo = *args.memo;
        auto layout = args.pending_layout.valid()
                          ? std::move(args.pending_layout)
                          : std::async(std::launch::async, [&memo, &args] {
                                return memo.layout(args.compact_blocks, args.pane_layout);
                            });
        try {
            if (args.pending_leaves.valid()) {
                LeafSide side = args.pending_leaves.get();
                snap->leaves = std::move(side.leaves);
                snap->ir_roots = std::move(side.ir_roots);
            } else {
                snap->leaves = memo.leaves(doc);
                snap->ir_roots = memo.ir_roots(doc, snap->leaves);
            }
        } catch (...) {
            layout.wait();
            throw;
        }
        snap->layout = layout.get();
        // The rows are the memo's entries' of `doc`: what they share with the
        // snapshot numbered before is what its calls since left in place.
        static std::atomic<std::uint64_t> serials{0};
        snap->serial = ++serials;
        snap->shared_rows = memo.number_rows(snap->serial);
    } else {
        snap->leaves = mapping::collect_leaves(doc);
        snap->ir_roots = mapping::build_ir_tree(doc, snap->leaves);
        snap->layout = mapping::assemble_compact_layout(
            args.compact_blocks, args.pane_layout.to_layout_options(),
            {.show_page_break_marker = args.pane_layout.show_page_break_marker});
    }
    snap->warnings = std::move(args.warnings.warnings());
    snap->source_text = std::move(args.source_text);
    snap->source_editable = args.source_editable;
    snap->overrides = args.overrides ? std::move(args.overrides) : domain::no_overrides();
    snap->warning_cases = std::move(args.warning_cases);
    snap->default_renderer = std::move(args.default_renderer);
    snap->ir = std::move(args.populated_doc);
    return snap;
}

SnapshotAssembler::SnapshotAssembler(SnapshotAssemblerParts parts) : parts_(std::move(parts)) {}

SnapshotAssembler::~SnapshotAssembler() {
    // The helper reads the memo and posts to idle_context_: both must
    // outlive it. What it posted is dropped with idle_context_.
    ++generation_;
    wait_for_assembly();
    drop_spare_copy_not_begun();
    wait_for_spare_copy();
}

void SnapshotAssembler::release() {
    // The helper may still read the memo.
    ++generation_;
    pending_.reset();
    wait_for_assembly();
    drop_spare_copy_not_begun();
    wait_for_spare_copy();
    struct Held {
        SnapshotPtr snapshot;
        std::optional<Reusable> spare;
        std::vector<CachedBlockPtr> sources;
        AssemblyMemo memo;
    };
    auto held = std::make_shared<Held>(Held{.snapshot = std::move(last_snapshot_),
                                            .spare = std::exchange(spare_, std::nullopt),
                                            .sources = std::exchange(last_sources_, {}),
                                            .memo = std::exchange(memo_, AssemblyMemo{})});
    clear();
    core::release_beside(std::move(held));
}

void SnapshotAssembler::clear() noexcept {
    ++generation_;
    ++clears_;
    pending_.reset();
    // What a copy under way reads goes below: it ends first (one no helper
    // has begun ends at once), and is not taken. An assembly may have been
    // handed one.
    drop_spare_copy_not_begun();
    wait_for_spare_copy();
    wait_for_assembly();
    last_snapshot_.reset();
    spare_.reset();
    last_sources_.clear();
    last_counts_ = {};
    spare_sources_room_.clear();
    spare_counts_room_ = {};
    shown_layout_.reset();
}

void SnapshotAssembler::wait_for_assembly() {
    if (assembling_.valid()) assembling_.wait();
}

void SnapshotAssembler::drop_spare_copy_not_begun() noexcept {
    if (spare_copy_) spare_copy_->dropped = true;
}

void SnapshotAssembler::wait_for_spare_copy() {
    if (!copying_spare_) return;
    try {
        copying_spare_->join();
    } catch (...) {
        // Only a head start: the next build fills fresh lists.
    }
}

namespace {

// How many slots of `now` stand where they stood in `before`: the first
// `head`, and the last `tail` counted from the end (the two never overlap).
struct SameEnds {
    std::size_t head = 0;
    std::size_t tail = 0;
};

SameEnds same_ends(const std::vector<CachedBlockPtr>& now,
                   const std::vector<CachedBlockPtr>& before) {
    const std::size_t n = now.size();
    const std::size_t m = before.size();
    SameEnds out;
    while (out.head < n && out.head < m && now[out.head] == before[out.head]) ++out.head;
    while (out.tail < n - out.head && out.tail < m - out.head &&
           now[n - 1 - out.tail] == before[m - 1 - out.tail]) {
        ++out.tail;
    }
    return out;
}

// Makes `room` (an earlier list of slots) equal `slots`, writing only the
// elements between the ends both share that differ: a slot already in place
// keeps its count, where assigning the whole list counted each of a long
// document's references up and down again (a few milliseconds an edit).
void copy_slots_over(std::vector<CachedBlockPtr>& room, const std::vector<CachedBlockPtr>& slots) {
    const std::size_t n = slots.size();
    const std::size_t m = room.size();
    std::size_t head = 0;
    while (head < n && head < m && room[head] == slots[head]) ++head;
    std::size_t tail = 0;
    while (tail < n - head && tail < m - head && room[m - 1 - tail] == slots[n - 1 - tail]) {
        ++tail;
    }
    resize_stretch(room, head, m - head - tail, n - head - tail);
    for (std::size_t i = head; i < n - tail; ++i) {
        if (room[i] != slots[i]) room[i] = slots[i];
    }
}

std::size_t sum(const std::vector<std::uint32_t>& v, std::size_t from, std::size_t to) {
    std::size_t out = 0;
    for (std::size_t i = from; i < to; ++i) out += v[i];
    return out;
}

}  // namespace

std::shared_ptr<ir::DocumentIR> SnapshotAssembler::build_populated_doc(
    const ir::DocumentIR& doc, const std::vector<CachedBlockPtr>& slots,
    std::vector<ir::BlockPtr> reuse, const std::vector<CachedBlockPtr>* reuse_sources) {
    std::vector<ir::BlockPtr> blocks = std::move(reuse);
    const std::size_t n = slots.size();
    if (reuse_sources != nullptr && !reuse_sources->empty() &&
        reuse_sources->size() == blocks.size()) {
        // Block i of the reused list is the document block of source slot i.
        const SameEnds ends = same_ends(slots, *reuse_sources);
        const std::size_t m = blocks.size();
        const std::size_t old_mid = m - ends.head - ends.tail;
        const std::size_t new_mid = n - ends.head - ends.tail;
        resize_stretch(blocks, ends.head, old_mid, new_mid);
        // The spare is two publishes old: between the ends, a slot that
        // stands where it stood there (every block between the edit before
        // and this one) has its block in place already, up to the shorter of
        // the two stretches. Only the others read their record, each one
        // elsewhere in memory.
        const std::size_t kept_end = ends.head + std::min(old_mid, new_mid);
        const std::vector<CachedBlockPtr>& sources = *reuse_sources;
        for (std::size_t i = ends.head; i < n - ends.tail; ++i) {
            if (i < kept_end && slots[i] == sources[i]) continue;
            blocks[i] = slots[i]->ir;
        }
    } else {
        blocks.resize(n);
        for (std::size_t i = 0; i < n; ++i) blocks[i] = slots[i]->ir;
    }
    return std::make_shared<ir::DocumentIR>(ir::DocumentFields{
        .version = doc.version,
        .metadata = doc.metadata,
        .blocks = std::move(blocks),
    });
}

kcore::Warning SnapshotAssembler::shift_warning_span(const kcore::Warning& warning,
                                                     std::int64_t offset) {
    if (offset == 0 || !warning.span) return warning;
    kcore::Warning moved = warning;
    moved.span = kcore::Span(warning.span->start() + offset, warning.span->end() + offset);
    return moved;
}

namespace {

// The top-level block an override's path names, or -1 for none.
std::int64_t top_block_of(const Override& ov, std::int64_t block_count) {
    if (ov.block_path.empty()) return -1;
    const std::int64_t b = ov.block_path.front();
    return b >= 0 && b < block_count ? b : -1;
}

// Whether the single-node rules judge the override active where its path
// points: the node there has its surface.
bool holds_recorded_node(const ir::DocumentIR& doc, const Override& ov) {
    if (domain::find_reanchor(ov.kind)) return false;
    const auto node = domain::resolve_node(doc, ov.block_path);
    return node && node->surface == ov.surface;
}

// The children of its block an override stands on, first and last, or
// absent when its path names no child: a merge's window, a deleted space
// with the words on either side, any other kind its one node.
std::optional<std::pair<std::int64_t, std::int64_t>> children_spanned(const Override& ov) {
    if (ov.block_path.size() < 2) return std::nullopt;
    const std::int64_t at = ov.block_path[1];
    if (ov.kind == "merge") {
        std::int64_t count = 2;
        if (const auto found = ov.payload.find("count"); found != ov.payload.end()) {
            if (!found->is_number_integer()) return std::nullopt;
            count = domain::integer_from_json(*found).value_or(0);
        }
        if (count < 2) return std::nullopt;
        return std::make_pair(at, at + count - 1);
    }
    if (ov.kind == "delete_space") return std::make_pair(at - 1, at + 1);
    return std::make_pair(at, at);
}

using Range = std::pair<std::int64_t, std::int64_t>;

// The block and children an override in force consumes when it takes words
// apart or joins them (split, merge), or absent for any other.
std::optional<std::pair<std::int64_t, Range>> consumed_by(const Override& ov,
                                                          std::int64_t block_count) {
    if ((ov.kind != "split" && ov.kind != "merge") || !compile::is_applicable(ov) ||
        domain::is_document_scoped(ov)) {
        return std::nullopt;
    }
    const std::int64_t b = top_block_of(ov, block_count);
    if (b < 0) return std::nullopt;
    const auto spanned = children_spanned(ov);
    if (!spanned) return std::nullopt;
    return std::make_pair(b, *spanned);
}

}  // namespace

// What one store list holds for re-anchoring at publish, read once per list
// and block count: a publish then visits only the overrides it may judge
// (those a compiled block answered for, the document-scoped ones, and those
// whose path names no block or whose anchor is lost), not the whole list.
// Every other override keeps its record, and so its place and its standing.
struct SnapshotAssembler::ListIndex {
    domain::SharedOverrides list;
    std::int64_t block_count = 0;
    // List indexes by id (ids are unique in a store; a repeat is kept).
    std::unordered_multimap<std::string_view, std::size_t> by_id;
    // Judged at every publish whatever the compile answered, in list order.
    std::vector<std::size_t> always;
    // By top-level block, the children the list's splits and merges in
    // force consume, with their list indexes in list order.
    std::unordered_map<std::int64_t, std::vector<std::pair<std::size_t, Range>>> consumed;

    ListIndex(domain::SharedOverrides overrides, std::int64_t blocks)
        : list(std::move(overrides)), block_count(blocks) {
        const auto& records = *list;
        by_id.reserve(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Override& ov = records[i];
            by_id.emplace(ov.override_id, i);
            if (domain::is_document_scoped(ov) || ov.block_path.empty() ||
                ov.block_path.front() < 0 || ov.block_path.front() >= block_count ||
                ov.anchor_state == AnchorState::lost) {
                always.push_back(i);
            }
            if (const auto taken = consumed_by(ov, block_count)) {
                consumed[taken->first].emplace_back(i, taken->second);
            }
        }
    }
};

namespace {

// Earlier overrides in force that take words apart or join them (split,
// merge), by top-level block, with the children each consumes. A later
// override of the same block whose children overlap one of them finds its
// word gone in every compile, whatever the rest of the document holds: that
// is the list's own doing, so it stays lost where it stands instead of being
// searched for in the whole document, where it would land on another
// paragraph's occurrence of its word (and move again whenever overrides
// there consumed that one). The list's records give most of them; a record
// this publish replaced gives what its new form consumes instead.
class ConsumedPlaces {
  public:
    using ByBlock = std::unordered_map<std::int64_t, std::vector<std::pair<std::size_t, Range>>>;

    ConsumedPlaces(const ByBlock& listed, std::size_t list_size)
        : listed_(listed), replaced_(list_size, false) {}

    // The override at list index `at` now reads `now`.
    void replace(std::size_t at, const Override& now, std::int64_t block_count) {
        replaced_[at] = true;
        if (const auto taken = consumed_by(now, block_count)) {
            replacements_[taken->first].emplace_back(at, taken->second);
        }
    }
    // Whether an override before list index `at` took a child of `ov`.
    bool taken(std::size_t at, const Override& ov, std::int64_t block_count) const {
        if (domain::is_document_scoped(ov)) return false;
        const std::int64_t b = top_block_of(ov, block_count);
        if (b < 0) return false;
        const auto spanned = children_spanned(ov);
        if (!spanned) return false;
        const auto overlaps = [&](const Range& range) {
            return range.first <= spanned->second && spanned->first <= range.second;
        };
        if (const auto found = listed_.find(b); found != listed_.end()) {
            for (const auto& [j, range] : found->second) {
                if (j >= at) break;
                if (!replaced_[j] && overlaps(range)) return true;
            }
        }
        if (const auto found = replacements_.find(b); found != replacements_.end()) {
            for (const auto& [j, range] : found->second) {
                if (j < at && overlaps(range)) return true;
            }
        }
        return false;
    }

  private:
    const ByBlock& listed_;
    std::vector<bool> replaced_;
    ByBlock replacements_;
};

}  // namespace

const SnapshotAssembler::ListIndex& SnapshotAssembler::list_index(
    const domain::SharedOverrides& list, std::int64_t block_count) const {
    if (!list_index_ || list_index_->list != list || list_index_->block_count != block_count) {
        list_index_ = std::make_shared<const ListIndex>(list, block_count);
    }
    return *list_index_;
}

SnapshotAssembler::Reanchored SnapshotAssembler::reanchor_overrides(
    const std::shared_ptr<const ir::DocumentIR>& populated) const {
    // The worker's verdicts, by id: the lowest block wins, except that a
    // verdict that is not lost beats a lost one.
    struct Verdict {
        const Override* record;
        std::int64_t block;
    };
    // Copied only at the first record that changes: most edits move no
    // anchor, and then the store's own list is published as it is.
    const domain::SharedOverrides base = parts_.override_store.shared_overrides();
    if (!base || base->empty()) {
        // Without a record there is nothing to judge: the verdicts would
        // name ids the list no longer holds. A long document's blocks are
        // not walked for them.
        lost_memo_.forget();
        return Reanchored{.merged = base ? base : domain::no_overrides()};
    }
    std::unordered_map<std::string_view, Verdict> verdicts;
    const auto& reanchor_slots = parts_.coordinator.block_reanchor();
    const auto& document_wide = parts_.coordinator.document_wide();
    for (std::size_t block_idx = 0; block_idx < reanchor_slots.size(); ++block_idx) {
        const auto& entry = reanchor_slots[block_idx];
        if (!entry || entry->empty()) continue;
        for (const auto& raw : *entry) {
            const Verdict verdict{&raw, static_cast<std::int64_t>(block_idx)};
            auto [found, inserted] = verdicts.try_emplace(raw.override_id, verdict);
            if (!inserted && found->second.record->anchor_state == AnchorState::lost &&
                raw.anchor_state != AnchorState::lost) {
                found->second = verdict;
            }
        }
    }

    const ir::DocumentIR& doc = *populated;
    const auto block_count = static_cast<std::int64_t>(doc.blocks.size());
    Reanchored out;
    const ListIndex& index = list_index(base, block_count);
    // The overrides this publish may judge, in list order; every other one
    // has no verdict, is not document-wide and names a block where its
    // anchor is not lost, and so stays as it is.
    std::vector<std::size_t> visit = index.always;
    const auto add_id = [&](std::string_view id) {
        const auto [first, last] = index.by_id.equal_range(id);
        for (auto it = first; it != last; ++it) visit.push_back(it->second);
    };
    for (const auto& [id, verdict] : verdicts) add_id(id);
    for (const auto& id : document_wide) add_id(id);
    std::sort(visit.begin(), visit.end());
    visit.erase(std::unique(visit.begin(), visit.end()), visit.end());

    std::vector<Override> merged;
    ConsumedPlaces consumed(index.consumed, base->size());
    const auto writable = [&](std::size_t i) -> Override& {
        if (!out.changed) {
            merged = *base;
            out.changed = true;
        }
        return merged[i];
    };
    lost_memo_.start(populated);
    // Lost, and judged against the whole document unless an earlier
    // override of its block took its word.
    const auto judge_lost = [&](std::size_t i, const Override& ov) {
        if (consumed.taken(i, ov, block_count)) {
            return domain::with_anchor(ov, AnchorState::lost, ov.block_path);
        }
        return lost_memo_.reanchor(doc, ov);
    };
    for (const std::size_t i : visit) {
        // Nothing before it in the list changes a record after it.
        const Override& current = (*base)[i];
        const bool was_applicable = compile::is_applicable(current);
        const std::int64_t was_in = top_block_of(current, block_count);
        const auto found = verdicts.find(current.override_id);
        std::optional<Override> judged;
        bool replaced = false;
        if (found == verdicts.end() && document_wide.contains(current.override_id)) {
            // Document-wide: judged against the whole document only. One
            // still standing on its word where it was found last time is
            // what the single-node rules answer first, and stays as it is.
            if (!(current.anchor_state == AnchorState::active &&
                  holds_recorded_node(doc, current))) {
                judged = lost_memo_.reanchor(doc, current);
            }
        } else if (found != verdicts.end()) {
            const Override& verdict = *found->second.record;
            if (verdict.anchor_state == AnchorState::lost) {
                // Lost in its block: judged against the whole document from
                // where it stood. A lost verdict keeps the path it was given,
                // which for a document-scoped override is only its old place
                // moved into whichever block found no such surface.
                judged = judge_lost(i, current);
                // Found again in the very block that lost it: only overrides
                // after it in the list made that place (a restored split
                // behind the space deletion that leans on it), so the block
                // compiled without its change. Shown in force it would claim
                // what the braille does not carry.
                if (judged->anchor_state != AnchorState::lost &&
                    !domain::is_document_scoped(current) &&
                    top_block_of(*judged, block_count) == found->second.block) {
                    judged = domain::with_anchor(current, AnchorState::lost, current.block_path);
                }
            } else {
                // Only the anchor fields come from the verdict: a status
                // change made while the batch compiled stays.
                auto path = verdict.block_path;
                if (!path.empty()) path.front() = found->second.block;
                if (current.anchor_state != verdict.anchor_state || current.block_path != path) {
                    // A new path gives its block a new key: the block
                    // compiles again at once and judges the anchor where it
                    // now stands, instead of whenever it next misses the
                    // cache, so the stored anchors do not depend on which
                    // blocks a later pass happens to compile.
                    if (current.block_path != path && compile::is_applicable(current)) {
                        out.revived = true;
                    }
                    Override& target = writable(i);
                    target.anchor_state = verdict.anchor_state;
                    target.block_path = std::move(path);
                    replaced = true;
                }
            }
        } else if (current.block_path.empty() || current.block_path.front() < 0 ||
                   current.block_path.front() >= block_count ||
                   current.anchor_state == AnchorState::lost) {
            judged = judge_lost(i, current);
        }
        if (judged && !(*judged == current)) {
            writable(i) = std::move(*judged);
            replaced = true;
        }
        const Override& now = replaced ? merged[i] : current;
        if (replaced) consumed.replace(i, now, block_count);
        // Applicable now but compiled in no block, or in another one than it
        // now names (a copy placed by its surface, a word moved to another
        // block): its block compiles again with it.
        if (compile::is_applicable(now) &&
            (!was_applicable ||
             (!domain::is_document_scoped(now) && top_block_of(now, block_count) != was_in))) {
            out.revived = true;
        }
    }
    // Whether an override took effect is told by the records of the blocks
    // shown, a block taken from the cache included (its compile is not run
    // again, and so brings no verdict).
    std::unordered_set<std::string_view> undone;
    if (parts_.coordinator.has_unapplied()) {
        for (const auto& slot : parts_.coordinator.compiled_blocks()) {
            const auto* ids = slot ? parts_.coordinator.unapplied(*slot) : nullptr;
            if (ids != nullptr) undone.insert(ids->begin(), ids->end());
        }
    }
    // A document-wide reading took no effect only when every block shown
    // says it stands on none of its words; a block that says nothing (not
    // compiled yet, or every such reading stands there) keeps them all in
    // force.
    std::unordered_map<std::string_view, std::size_t> unstood;
    if (parts_.coordinator.has_unstood()) {
        std::unordered_map<const std::vector<std::string>*, std::size_t> lists;
        const auto& slots = parts_.coordinator.compiled_blocks();
        for (const auto& slot : slots) {
            const auto* ids = slot ? parts_.coordinator.unstood(*slot) : nullptr;
            if (ids == nullptr) {
                lists.clear();
                break;
            }
            ++lists[ids];
        }
        for (const auto& [ids, blocks] : lists) {
            for (const auto& id : *ids) unstood[id] += blocks;
        }
        std::erase_if(unstood, [&](const auto& entry) { return entry.second != slots.size(); });
    }
    for (std::size_t i = 0; i < base->size(); ++i) {
        const Override& now = out.changed ? merged[i] : (*base)[i];
        const bool applied = domain::is_document_scoped(now) ? !unstood.contains(now.override_id)
                                                             : !undone.contains(now.override_id);
        if (now.applied != applied) writable(i).applied = applied;
    }
    out.merged =
        out.changed ? std::make_shared<const std::vector<Override>>(std::move(merged)) : base;
    lost_memo_.finish();
    return out;
}

void SnapshotAssembler::publish_snapshot() {
    auto& coordinator = parts_.coordinator;
    const auto& doc = coordinator.doc_unmoved();
    const auto& slots = coordinator.compiled_blocks();
    if (!doc || slots.empty()) {
        parts_.publish(std::make_shared<const TranslationSnapshot>());
        return;
    }
    for (const auto& slot : slots) {
        if (!slot) return;
    }
    AssemblyClock clock("publish");
    const bool long_or_fresh = assembles_off_thread(slots);
    // A copy of the spare still under way (an edit's, copy_spare_for_edit)
    // goes with an assembly that is built on the helper whatever the spare:
    // that helper waits for it, not this thread.
    std::shared_ptr<HandedCopy> copy =
        long_or_fresh && slots.size() >= small_edit_here_below_ ? hand_off_spare_copy() : nullptr;
    Reusable reuse = take_spare();
    // An edit of a few blocks is assembled here even in a long document when
    // the spare was made from the slots shown: its build writes only the
    // edited stretch over it and takes a millisecond or two, where the
    // hand-off to a helper and back (a thread started, every slot copied,
    // the delivery queued) took longer than that on a quiet machine and
    // waited for a core twice on a busy one. Without such a spare (the first
    // edit after an open) every element is written afresh: a frame's work.
    // Not in a document of a million blocks, whose walk over every slot is
    // itself longer than a frame (SMALL_EDIT_HERE_BLOCKS).
    const bool small_here = long_or_fresh && !copy && small_edit_here(slots, reuse);
    const bool off_thread = long_or_fresh && !small_here;
    if (off_thread) {
        const domain::SharedOverrides overrides = parts_.override_store.shared_overrides();
        if (!overrides || overrides->empty()) {
            // Nothing to re-anchor: the document of the compiled blocks is
            // made on the helper as well (taking a reference to every block
            // of a long document took a frame's time here).
            settle_rounds_ = 0;
            broadcast_off_thread(nullptr, slots, std::nullopt, std::move(reuse), doc,
                                 std::move(copy));
            return;
        }
    }
    auto populated =
        build_populated_doc(*doc, slots, std::move(reuse.blocks), &reuse.warning_sources);
    clock.mark("populate");
    auto reanchored = reanchor_overrides(populated);
    clock.mark("reanchor");
    const bool revived = reanchored.revived;
    if (off_thread) {
        broadcast_off_thread(std::move(populated), slots, std::move(reanchored), std::move(reuse),
                             nullptr, std::move(copy));
    } else {
        // A small edit found here is not looked for again.
        broadcast(std::move(populated), slots, std::move(reanchored), std::move(reuse), false,
                  small_here ? std::optional<bool>(true) : std::nullopt);
    }
    clock.mark(off_thread ? "handed-off" : "broadcast");
    if (!revived) {
        settle_rounds_ = 0;
    } else if (settle_rounds_ < MAX_SETTLE_ROUNDS) {
        ++settle_rounds_;
        coordinator.schedule();
    }
}

void SnapshotAssembler::publish_preview() {
    if (last_snapshot_) return;
    const auto& coordinator = parts_.coordinator;
    const auto& doc = coordinator.doc_unmoved();
    const auto& slots = coordinator.compiled_blocks();
    if (!doc) return;
    std::size_t filled = 0;
    while (filled < slots.size() && slots[filled]) ++filled;
    if (filled == 0 || filled == slots.size()) return;
    const ir::DocumentIR head(ir::DocumentFields{
        .version = doc->version,
        .metadata = doc->metadata,
        .blocks = std::vector<ir::BlockPtr>(
            doc->blocks.begin(), doc->blocks.begin() + static_cast<std::ptrdiff_t>(filled)),
    });
    const std::vector<CachedBlockPtr> head_slots(
        slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(filled));
    broadcast(build_populated_doc(head, head_slots), head_slots, std::nullopt, Reusable{}, true);
}

void SnapshotAssembler::republish() {
    const auto& coordinator = parts_.coordinator;
    const auto& doc = coordinator.doc_unmoved();
    const auto& slots = coordinator.compiled_blocks();
    if (!doc || slots.empty()) return;
    for (const auto& slot : slots) {
        if (!slot) return;
    }
    const bool off_thread = assembles_off_thread(slots);
    std::shared_ptr<HandedCopy> copy = off_thread ? hand_off_spare_copy() : nullptr;
    Reusable reuse = take_spare();
    if (off_thread) {
        // Nothing is re-anchored: the helper makes the document as well.
        broadcast_off_thread(nullptr, slots, std::nullopt, std::move(reuse), doc, std::move(copy));
        return;
    }
    auto populated =
        build_populated_doc(*doc, slots, std::move(reuse.blocks), &reuse.warning_sources);
    broadcast(std::move(populated), slots, std::nullopt, std::move(reuse));
}

namespace {

template <class T>
std::future<T> ready(T value) {
    std::promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

}  // namespace

bool SnapshotAssembler::assembles_off_thread(const std::vector<CachedBlockPtr>& slots) const {
    if (slots.size() >= off_thread_from_) return true;
    const std::size_t fresh_from = off_thread_from_ / FRESH_BLOCKS_DIVISOR;
    if (slots.size() < fresh_from) return false;
    const auto fresh = fresh_blocks(slots);
    return !fresh || *fresh >= fresh_from;
}

bool SnapshotAssembler::small_edit_here(const std::vector<CachedBlockPtr>& slots,
                                        const Reusable& spare) const {
    if (slots.size() >= small_edit_here_below_ || !spare_fits_edit(spare, slots)) return false;
    const auto fresh = fresh_blocks(slots);
    // Fewer blocks new to the panes than would send a short document to the
    // helper, however long this one.
    return fresh && *fresh <= SMALL_EDIT_BLOCKS && *fresh < off_thread_from_ / FRESH_BLOCKS_DIVISOR;
}

bool SnapshotAssembler::spare_fits_edit(const Reusable& spare,
                                        const std::vector<CachedBlockPtr>& slots) noexcept {
    const std::size_t m = spare.warning_sources.size();
    return m > 0 && 2 * m >= slots.size() && spare.counts.compact.size() == m &&
           spare.counts.warnings.size() == m && spare.leaf_side.ir_roots.size() == m &&
           spare.blocks.size() == m;
}

bool SnapshotAssembler::is_small_edit(const std::vector<CachedBlockPtr>& slots) const {
    if (last_sources_.empty()) return false;
    const auto fresh = fresh_blocks(slots);
    return fresh && *fresh <= SMALL_EDIT_BLOCKS;
}

std::optional<std::size_t> SnapshotAssembler::fresh_blocks(
    const std::vector<CachedBlockPtr>& slots) const {
    // Laid out in another pane layout, every block's rows are made again.
    if (!shown_layout_ || !(*shown_layout_ == parts_.get_pane_layout())) return std::nullopt;
    // The blocks the last snapshot shown held at the same place, counted
    // from either end as an edit leaves them, have their leaves and rows in
    // the memo already; every other block is derived afresh.
    const std::vector<CachedBlockPtr>& shown = last_sources_;
    const std::size_t n = slots.size();
    const std::size_t m = shown.size();
    std::size_t head = 0;
    while (head < n && head < m && slots[head] == shown[head]) ++head;
    std::size_t tail = 0;
    while (tail < n - head && tail < m - head && slots[n - 1 - tail] == shown[m - 1 - tail]) {
        ++tail;
    }
    return n - head - tail;
}

SnapshotAssembler::Reusable SnapshotAssembler::take_spare() {
    // A copy a helper is making is waited for (it takes about as long as
    // the fresh lists it spares); one no helper has begun is dropped.
    drop_spare_copy_not_begun();
    collect_spare_copy();
    Reusable out;
    if (spare_) out = std::move(*spare_);
    spare_.reset();
    return out;
}

SnapshotAssembler::Reusable SnapshotAssembler::strip(TranslationSnapshot& snap,
                                                     std::vector<CachedBlockPtr> sources,
                                                     SlotCounts counts) {
    // The snapshot, its document and its layout were made writable and only
    // handed out read-only: with the last reference here, their containers
    // may be taken.
    Reusable out;
    out.warning_sources = std::move(sources);
    out.counts = std::move(counts);
    out.leaf_side.leaves = std::move(snap.leaves);
    out.leaf_side.ir_roots = std::move(snap.ir_roots);
    // The display text is not kept: it is written afresh either way, and
    // kept it would double the document's text until the next publish.
    out.warnings = std::move(snap.warnings);
    if (snap.ir && snap.ir.use_count() == 1) {
        out.blocks = std::move(const_cast<ir::DocumentIR&>(*snap.ir).blocks);
    }
    if (snap.layout && snap.layout.use_count() == 1) {
        out.layout = std::move(const_cast<mapping::CompactBrailleLayout&>(*snap.layout));
        // A layout is built with display pieces of its own or shared with
        // the one shown: these are not reused.
        out.layout.display_text = {};
    }
    return out;
}

SnapshotAssembler::Assembly SnapshotAssembler::gather(std::shared_ptr<ir::DocumentIR> populated,
                                                      const std::vector<CachedBlockPtr>& slots,
                                                      std::optional<Reanchored> reanchored,
                                                      Reusable reuse, bool preview,
                                                      std::vector<CachedBlockPtr> room) const {
    Assembly out;
    out.populated = std::move(populated);
    // Written over `room`: a slot already in place is not counted up and
    // down again.
    out.slots = std::move(room);
    copy_slots_over(out.slots, slots);
    out.preview = preview;
    out.pane_layout = parts_.get_pane_layout();
    const PipelinePtr pipeline = parts_.get_pipeline();
    out.profile_name = pipeline->profile_name();
    out.default_renderer = pipeline->default_renderer();
    // The snapshot shares the re-anchored list; the store takes it back
    // only when some record changed (most edits move no anchor).
    out.overrides = reanchored ? reanchored->merged : parts_.override_store.shared_overrides();
    out.reanchored = std::move(reanchored);
    out.reuse = std::move(reuse);
    out.source_text = parts_.document_model.shared_source();
    out.source_editable = parts_.document_model.source_editable();
    return out;
}

std::shared_ptr<TranslationSnapshot> SnapshotAssembler::build(Assembly& assembly,
                                                              AssemblyMemo& memo) {
    AssemblyClock clock(assembly.preview ? "build preview" : "build");
    const auto& slots = assembly.slots;
    auto& reuse = assembly.reuse;
    // The document's blocks went to the populated document already; the
    // leaves tell how much the spare holds.
    const std::size_t spare_leaves = reuse.leaf_side.leaves.size();
    clock.mark(spare_leaves == 0                 ? "no-spare"
               : 2 * spare_leaves < slots.size() ? "small-spare"
                                                 : "spare");
    // Whether the layout and the leaf side are offered to helpers.
    clock.mark(assembly.beside ? "beside" : "alone");

    // The spare's sources: where a slot stands as it stood there (counted
    // from either end), its counts are the spare's and its compact blocks
    // stand in the spare's list already, shifted by the edit.
    const auto& sources = reuse.warning_sources;
    const SlotCounts& known = reuse.counts;
    const std::size_t n = slots.size();
    const std::size_t m = sources.size();
    const bool counted = m > 0 && known.compact.size() == m && known.warnings.size() == m;
    const SameEnds ends = counted ? same_ends(slots, sources) : SameEnds{};
    // Over the lists an earlier build left, when there are any: fresh ones
    // took new pages on every edit of a long document.
    SlotCounts counts = std::move(assembly.counts_room);
    counts.compact.resize(n);
    counts.warnings.resize(n);
    // The ends are copied as runs and only the stretch between them reads
    // its slots: element by element, a long document's ends took a
    // millisecond of each edit.
    const auto copy_ends = [&](const std::vector<std::uint32_t>& from,
                               std::vector<std::uint32_t>& to) {
        const auto head = static_cast<std::ptrdiff_t>(ends.head);
        const auto tail = static_cast<std::ptrdiff_t>(ends.tail);
        std::copy(from.begin(), from.begin() + head, to.begin());
        std::copy(from.end() - tail, from.end(), to.end() - tail);
    };
    copy_ends(known.compact, counts.compact);
    copy_ends(known.warnings, counts.warnings);
    // Between the ends, a slot standing where it stood in the spare's list
    // (the spare is two publishes old: every block between the edit before
    // and this one stays in place) takes the spare's counts; only the others
    // are read, each a record of its own in memory.
    const std::size_t spare_mid_end = counted ? m - ends.tail : 0;
    const auto in_spare = [&](std::size_t i) {
        return i < spare_mid_end && slots[i] == sources[i];
    };
    for (std::size_t i = ends.head; i < n - ends.tail; ++i) {
        if (in_spare(i)) {
            counts.compact[i] = known.compact[i];
            counts.warnings[i] = known.warnings[i];
            continue;
        }
        counts.compact[i] = static_cast<std::uint32_t>(slots[i]->compact_blocks.size());
        counts.warnings[i] = static_cast<std::uint32_t>(slots[i]->warnings.size());
    }
    const std::size_t n_compact = sum(counts.compact, 0, n);
    const std::size_t n_warnings = sum(counts.warnings, 0, n);
    // Written over the spare's list, element by element: a block already
    // in place is not counted again.
    std::vector<mapping::CompactBlockPtr> compact_blocks = std::move(reuse.layout.blocks);
    if (counted && compact_blocks.size() == sum(known.compact, 0, m)) {
        // Only the stretch between the ends is written; what follows it
        // moves along.
        const std::size_t at = sum(counts.compact, 0, ends.head);
        const std::size_t old_mid = sum(known.compact, ends.head, m - ends.tail);
        const std::size_t new_mid = sum(counts.compact, ends.head, n - ends.tail);
        resize_stretch(compact_blocks, at, old_mid, new_mid);
        // The spare's own blocks still stand in the stretch up to the shorter
        // of its two lengths: a slot in place whose blocks start where they
        // started there has them in place already.
        const std::size_t kept_end = at + std::min(old_mid, new_mid);
        std::size_t to = at;
        std::size_t from = at;
        for (std::size_t i = ends.head; i < n - ends.tail; ++i) {
            const std::size_t count = counts.compact[i];
            const bool in_place = in_spare(i) && from == to && to + count <= kept_end;
            if (i < spare_mid_end) from += known.compact[i];
            if (in_place) {
                to += count;
                continue;
            }
            for (const auto& cb : slots[i]->compact_blocks) compact_blocks[to++] = cb;
        }
    } else {
        compact_blocks.resize(n_compact);
        std::size_t to = 0;
        for (const auto& slot : slots) {
            for (const auto& cb : slot->compact_blocks) compact_blocks[to++] = cb;
        }
    }
    clock.mark("compact");
    // The layout reads only the compact blocks (handed over to it) and its
    // side of the memo: it may run beside everything below. The work is
    // joined (its destructor waits) before what it writes to goes.
    const features::BraillePaneLayout& pane_layout = assembly.pane_layout;
    mapping::CompactLayoutPtr laid_out;
    LeafSide leaf_side;
    const bool beside = assembly.beside;
    auto lay_out = [&memo, &laid_out, &pane_layout, blocks = std::move(compact_blocks),
                    spare = std::move(reuse.layout)]() mutable {
        laid_out = memo.layout(std::move(blocks), pane_layout, std::move(spare));
    };
    std::optional<kelvara_ide::core::SideWork> layout_work;
    if (beside) layout_work.emplace(std::move(lay_out));
    // Display offset of each top-level block: that of its first leaf (0 for
    // a block without leaves). Slot i holds top-level block i. Worked out
    // once the layout is under way: a long document's takes a while, and
    // the layout does not need it. Only the warnings' spans are moved by
    // them: a document without warnings walks its blocks once less.
    const std::vector<std::int64_t> block_offsets =
        n_warnings > 0 ? memo.block_offsets(*assembly.populated) : std::vector<std::int64_t>();
    clock.mark("offsets");
    // The leaves, rows and display text likewise: they read only the
    // document's blocks (never its metadata, written below) and the memo's
    // leaf side, whose block offsets are done.
    // The spare's leaves and rows are those of its sources' document: where
    // a slot stands as it stood there, its block's stand there already.
    std::optional<SpareBasis> leaf_basis;
    if (m > 0 && reuse.leaf_side.ir_roots.size() == m) {
        const SameEnds spare_ends = counted ? ends : same_ends(slots, sources);
        // Both lists stay as they are until the leaf side is joined below.
        leaf_basis = SpareBasis{.blocks = m,
                                .head = spare_ends.head,
                                .tail = spare_ends.tail,
                                .slots = slots,
                                .sources = sources};
    }
    auto make_leaf_side = [&memo, &leaf_side, doc = assembly.populated,
                           spare = std::move(reuse.leaf_side), beside, leaf_basis]() mutable {
        leaf_side = memo.leaf_side(*doc, std::move(spare), beside, leaf_basis);
    };
    std::optional<kelvara_ide::core::SideWork> leaf_work;
    if (beside) leaf_work.emplace(std::move(make_leaf_side));
    kcore::WarningCollector collector;
    auto& warnings = collector.warnings();
    warnings = std::move(reuse.warnings);
    warnings.resize(n_warnings);
    if (n_warnings > 0) {
        // Where the spare's list came from the same record at the same place,
        // its warnings are that record's already, spans aside.
        std::size_t at = 0;
        std::size_t source_at = 0;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const std::int64_t offset = i < block_offsets.size() ? block_offsets[i] : 0;
            const bool in_place = i < sources.size() && sources[i] == slots[i] && source_at == at;
            if (i < sources.size() && sources[i]) {
                source_at += counted ? known.warnings[i] : sources[i]->warnings.size();
            }
            // Most blocks have none: their records are not read.
            if (counts.warnings[i] == 0) continue;
            for (const auto& warning : slots[i]->warnings) {
                // Assigned over the spare's record (its strings keep their
                // storage), then moved in place as shift_warning_span does.
                auto& placed = warnings[at++];
                if (in_place) {
                    placed.span = warning.span;
                } else {
                    placed = warning;
                }
                auto& span = placed.span;
                if (offset != 0 && span)
                    span = kcore::Span(span->start() + offset, span->end() + offset);
            }
        }
    }
    assembly.counts = std::move(counts);
    clock.mark("warnings");
    // Either work done here if no helper has taken it yet.
    if (leaf_work) {
        leaf_work->join();
    } else {
        make_leaf_side();
    }
    clock.mark("leaves");
    if (layout_work) {
        layout_work->join();
    } else {
        lay_out();
    }
    clock.mark("layout");
    auto snapshot = assemble_snapshot({
        .populated_doc = std::move(assembly.populated),
        .compact_blocks = {},
        .warnings = std::move(collector),
        .overrides = assembly.overrides,
        .warning_cases = {},
        .source_text = std::move(assembly.source_text),
        .source_editable = assembly.source_editable,
        .pane_layout = pane_layout,
        .profile_name = assembly.profile_name,
        .default_renderer = assembly.default_renderer,
        .memo = &memo,
        .pending_layout = ready(std::move(laid_out)),
        .pending_leaves = ready(std::move(leaf_side)),
    });
    clock.mark("snapshot");
    // Made here and handed out by nobody yet: deliver completes it.
    return std::const_pointer_cast<TranslationSnapshot>(std::move(snapshot));
}

void SnapshotAssembler::deliver(std::shared_ptr<TranslationSnapshot> snapshot, Assembly& assembly) {
    AssemblyClock clock("deliver");
    if (!assembly.preview) parts_.case_store.sync_warning_cases(snapshot->warnings);
    snapshot->warning_cases = parts_.case_store.warning_cases();
    if (const auto& path = parts_.document_model.current_path()) {
        snapshot->source_name = path->stem().string();
    }
    // The store takes the re-anchored list only now that a snapshot showing
    // it exists.
    if (assembly.reanchored && assembly.reanchored->changed) {
        parts_.override_store.replace_shared(assembly.overrides);
    }
    clock.mark("cases");
    SnapshotPtr shown = std::move(snapshot);
    SnapshotPtr previous = std::exchange(last_snapshot_, shown);
    parts_.before_publish(shown);
    clock.mark("selection");
    parts_.publish(shown);
    clock.mark("panes");
    // A copy under way reads these in place (every publish collected or
    // handed off the one before it: this returns at once).
    wait_for_spare_copy();
    std::vector<CachedBlockPtr> previous_sources =
        std::exchange(last_sources_, std::move(assembly.slots));
    SlotCounts previous_counts = std::exchange(last_counts_, std::move(assembly.counts));
    shown_layout_ = assembly.pane_layout;
    release_off_thread(std::move(previous), std::move(previous_sources),
                       std::move(previous_counts));
    // The list this snapshot shows is the store's now.
    if (!assembly.preview) index_overrides_when_idle(assembly.overrides);
    if (!assembly.preview) copy_spare_when_idle();
    clock.mark("release");
}

void SnapshotAssembler::broadcast(std::shared_ptr<ir::DocumentIR> populated,
                                  const std::vector<CachedBlockPtr>& slots,
                                  std::optional<Reanchored> reanchored, Reusable reuse,
                                  bool preview, std::optional<bool> small_edit) {
    // Anything still assembling off the thread is overtaken by this one,
    // and the memo is free only once it is done.
    AssemblyClock clock("broadcast");
    ++generation_;
    pending_.reset();
    wait_for_assembly();
    clock.mark("wait");
    Assembly assembly = gather(std::move(populated), slots, std::move(reanchored), std::move(reuse),
                               preview, std::exchange(spare_sources_room_, {}));
    assembly.beside = !small_edit.value_or(is_small_edit(slots));
    assembly.counts_room = std::exchange(spare_counts_room_, {});
    clock.mark("gather");
    auto snapshot = build(assembly, memo_);
    // The spare's sources and counts are read no more: the next build copies
    // its slots and writes its counts over them.
    spare_sources_room_ = std::move(assembly.reuse.warning_sources);
    spare_counts_room_ = std::move(assembly.reuse.counts);
    clock.mark("build");
    deliver(std::move(snapshot), assembly);
    clock.mark("deliver");
}

void SnapshotAssembler::broadcast_off_thread(std::shared_ptr<ir::DocumentIR> populated,
                                             const std::vector<CachedBlockPtr>& slots,
                                             std::optional<Reanchored> reanchored, Reusable reuse,
                                             std::shared_ptr<const ir::DocumentIR> parsed,
                                             std::shared_ptr<HandedCopy> copy) {
    const std::uint64_t generation = ++generation_;
    pending_ = generation;
    // The coordinator's own slots are copied on the helper (a long
    // document's hundred thousand references took a frame here); the
    // coordinator leaves them as they are until the copy is made.
    const std::vector<CachedBlockPtr>* source =
        &slots == &parts_.coordinator.compiled_blocks() ? &slots : nullptr;
    std::shared_ptr<std::promise<void>> slots_read;
    if (source != nullptr) {
        slots_read = std::make_shared<std::promise<void>>();
        parts_.coordinator.hold_slots_until(slots_read->get_future().share());
    }
    static const std::vector<CachedBlockPtr> no_slots;
    std::vector<CachedBlockPtr> room = std::exchange(spare_sources_room_, {});
    auto assembly = std::make_shared<Assembly>(
        gather(std::move(populated), source != nullptr ? no_slots : slots, std::move(reanchored),
               std::move(reuse), false,
               source != nullptr ? std::vector<CachedBlockPtr>() : std::move(room)));
    // The coordinator's slots are written over the room on the helper.
    if (source != nullptr) assembly->slots = std::move(room);
    assembly->counts_room = std::exchange(spare_counts_room_, {});
    assembly->parsed = std::move(parsed);
    // One assembly at a time, in order: each waits for the one before it
    // (on the helper, never here), as the memo allows one user per side.
    std::future<void> before = std::move(assembling_);
    assembling_ = std::async(std::launch::async, [this, generation, assembly, source, slots_read,
                                                  before = std::move(before),
                                                  copy = std::move(copy)]() mutable {
        std::string failure;
        AssemblyClock clock("assemble beside");
        if (source != nullptr) {
            // First, before waiting for the assembly ahead: the coordinator
            // may be waiting for this copy. Over the spare copy's list of
            // the shown slots when that copy is made already.
            if (copy && copy->job->made && assembly->slots.empty()) {
                assembly->slots = std::move(copy->job->room);
            }
            try {
                copy_slots_over(assembly->slots, *source);
            } catch (const std::exception& error) {
                failure = error.what();
            } catch (...) {
                failure = "unknown error";
            }
            slots_read->set_value();
        }
        clock.mark("slots");
        if (before.valid()) before.wait();
        before = {};
        clock.mark("wait");
        if (copy) {
            // The spare copied since the edit, made here when no helper has
            // begun it: it holds the snapshot shown, which the spare taken
            // (none, or a first look's) does not.
            try {
                copy->work->join();
            } catch (...) {
                // Only a head start: the build goes over the spare taken.
            }
            struct Left {
                Reusable reuse;
                std::vector<CachedBlockPtr> room;
            };
            auto left =
                std::make_shared<Left>(Left{.reuse = {}, .room = std::move(copy->job->room)});
            if (copy->job->copy) {
                left->reuse = std::exchange(assembly->reuse, std::move(*copy->job->copy));
            }
            // What the build does not take goes beside it.
            copy.reset();
            core::release_beside(std::move(left));
            clock.mark("spare copy");
        }
        std::shared_ptr<TranslationSnapshot> snapshot;
        if (failure.empty()) {
            try {
                if (!assembly->populated) {
                    // Over the spare's blocks where its slots stand in place,
                    // as on the GUI thread.
                    assembly->populated = build_populated_doc(*assembly->parsed, assembly->slots,
                                                              std::move(assembly->reuse.blocks),
                                                              &assembly->reuse.warning_sources);
                }
                clock.mark("populate");
                snapshot = build(*assembly, memo_);
                clock.mark("build");
            } catch (const std::exception& error) {
                failure = error.what();
            } catch (...) {
                failure = "unknown error";
            }
        }
        QMetaObject::invokeMethod(
            &idle_context_,
            // The assembly moves on with the call: the finished task keeps
            // nothing of a document's worth of records alive.
            [this, generation, assembly = std::move(assembly), snapshot = std::move(snapshot),
             failure = std::move(failure)]() mutable {
                if (generation != generation_) {
                    // Overtaken: what only it holds goes beside this thread.
                    drop_off_thread(std::move(snapshot));
                    drop_off_thread(std::move(assembly));
                    return;
                }
                pending_.reset();
                if (!snapshot) {
                    qCCritical(assembler_log).noquote()
                        << QStringLiteral("assembling a snapshot failed: %1")
                               .arg(QString::fromUtf8(failure));
                    return;
                }
                try {
                    deliver(std::move(snapshot), *assembly);
                    // The spare's sources and counts are read no more: the
                    // next build writes its slots and counts over them.
                    spare_sources_room_ = std::move(assembly->reuse.warning_sources);
                    spare_counts_room_ = std::move(assembly->reuse.counts);
                } catch (const std::exception& error) {
                    qCCritical(assembler_log).noquote()
                        << QStringLiteral("publishing a snapshot failed: %1")
                               .arg(QString::fromUtf8(error.what()));
                }
                drop_off_thread(std::move(assembly));
            },
            Qt::QueuedConnection);
    });
}

void SnapshotAssembler::index_overrides_when_idle(domain::SharedOverrides list) {
    if (index_queued_ || !list || list->empty() || (list_index_ && list_index_->list == list)) {
        return;
    }
    index_queued_ = true;
    QTimer::singleShot(0, &idle_context_, [this, list = std::move(list)] {
        index_queued_ = false;
        // The next publish re-anchors against a document of the last
        // snapshot's length unless the edit adds or takes out blocks.
        if (!last_snapshot_ || !last_snapshot_->ir) return;
        try {
            list_index(list, static_cast<std::int64_t>(last_snapshot_->ir->blocks.size()));
        } catch (const std::exception&) {
            // Only a head start: the next publish indexes the list itself.
            list_index_.reset();
        }
    });
}

SnapshotAssembler::Reusable SnapshotAssembler::copy_containers(const TranslationSnapshot& snap,
                                                               std::vector<CachedBlockPtr> sources,
                                                               SlotCounts counts) {
    Reusable out;
    if (snap.ir) out.blocks = snap.ir->blocks;
    out.leaf_side.leaves = snap.leaves;
    out.leaf_side.ir_roots = snap.ir_roots;
    out.warnings = snap.warnings;
    if (snap.layout) {
        out.layout.line_width = snap.layout->line_width;
        out.layout.blocks = snap.layout->blocks;
        out.layout.places = snap.layout->places;
    }
    // With the slots the snapshot was built from, the next build (the first
    // edit after an open) finds the slots that stayed in place and writes
    // only the edited stretch, as over a replaced snapshot's containers;
    // without them it copies every compact block and warning over the
    // copies, as it does without a spare.
    if (snap.ir && sources.size() == snap.ir->blocks.size()) {
        out.warning_sources = std::move(sources);
        out.counts = std::move(counts);
    }
    return out;
}

bool SnapshotAssembler::spare_fits_shown() const noexcept {
    // A spare of fewer than half the blocks shown is a first look's (the
    // head of a document just opened): most of the next build's elements
    // would be fresh.
    return spare_ && last_snapshot_ && last_snapshot_->ir &&
           2 * spare_->blocks.size() >= last_snapshot_->ir->blocks.size();
}

void SnapshotAssembler::copy_spare_when_idle() {
    if (spare_copy_queued_ || copying_spare_ || !last_snapshot_ || spare_fits_shown() ||
        last_sources_.size() >= spare_copy_below_) {
        return;
    }
    spare_copy_queued_ = true;
    QTimer::singleShot(0, &idle_context_, [this] {
        spare_copy_queued_ = false;
        // A publish meanwhile may have left a spare; one under way on the
        // helper starts the copy itself once it is shown.
        if (copying_spare_ || !last_snapshot_ || spare_fits_shown() || is_assembling()) {
            return;
        }
        start_spare_copy();
    });
}

void SnapshotAssembler::copy_spare_for_edit() {
    if (spare_copy_queued_ || copying_spare_ || !last_snapshot_ || !last_snapshot_->ir ||
        spare_fits_shown() || is_assembling() || last_sources_.size() < spare_copy_below_) {
        return;
    }
    // Not of a first look (the head of a document still compiling): the
    // whole document's snapshot follows.
    const auto& doc = parts_.coordinator.doc_unmoved();
    if (!doc || doc->blocks.size() != last_snapshot_->ir->blocks.size()) return;
    start_spare_copy();
}

void SnapshotAssembler::start_spare_copy() {
    copy_clears_ = clears_;
    auto job = std::make_shared<SpareCopy>();
    spare_copy_ = job;
    copying_spare_ =
        std::make_unique<core::SideWork>([this, job, shown = last_snapshot_]() mutable {
            if (job->dropped) return;
            try {
                job->copy = std::make_shared<Reusable>(
                    copy_containers(*shown, last_sources_, last_counts_));
                job->room = last_sources_;
            } catch (const std::exception&) {
                // Only a head start: the next build fills fresh lists.
            }
            job->made = true;
            // Let go here, before the copy is taken: a publish that replaces
            // the snapshot meanwhile then strips it for its spare as it would
            // without the copy (and should this be the last reference, the
            // snapshot goes on this thread).
            shown.reset();
            QMetaObject::invokeMethod(
                &idle_context_,
                [this, made = std::weak_ptr<SpareCopy>(job)] {
                    // Not when an assembly took the copy with it.
                    if (spare_copy_ && spare_copy_ == made.lock()) collect_spare_copy();
                },
                Qt::QueuedConnection);
        });
}

std::shared_ptr<SnapshotAssembler::HandedCopy> SnapshotAssembler::hand_off_spare_copy() {
    if (!copying_spare_ || copy_clears_ != clears_) return nullptr;
    auto out = std::make_shared<HandedCopy>();
    out->work = std::move(copying_spare_);
    out->job = std::exchange(spare_copy_, nullptr);
    return out;
}

void SnapshotAssembler::collect_spare_copy() {
    if (!copying_spare_) return;
    // Done, dropped or under way on a helper: no copy is made here.
    wait_for_spare_copy();
    copying_spare_.reset();
    std::shared_ptr<Reusable> copy = std::move(spare_copy_->copy);
    std::vector<CachedBlockPtr> room = std::move(spare_copy_->room);
    spare_copy_.reset();
    // Any containers serve as the spare, even those of a snapshot an edit
    // replaced meanwhile; not those of a document that was cleared. The
    // copy replaces a first look's spare.
    std::optional<Reusable> replaced;
    if (copy != nullptr && copy_clears_ == clears_ && !spare_fits_shown()) {
        replaced = std::exchange(spare_, std::move(*copy));
        copy.reset();
        if (spare_sources_room_.empty()) std::swap(spare_sources_room_, room);
    }
    struct Doomed {
        std::shared_ptr<Reusable> copy;
        std::optional<Reusable> replaced;
        std::vector<CachedBlockPtr> room;
    };
    // Whatever is not kept goes beside this thread.
    if (copy != nullptr || replaced || !room.empty()) {
        drop_off_thread(std::make_shared<Doomed>(Doomed{
            .copy = std::move(copy), .replaced = std::move(replaced), .room = std::move(room)}));
    }
}

void SnapshotAssembler::release_off_thread(SnapshotPtr previous,
                                           std::vector<CachedBlockPtr> previous_sources,
                                           SlotCounts previous_counts) {
    // The panes dropped theirs during the publish; when this is the last
    // reference, the snapshot is kept as the spare the next one is built
    // over, and the spare before it (when the next build did not take it)
    // is freed beside the GUI thread instead of on it.
    if (!previous || previous.use_count() > 1) return;
    struct Doomed {
        SnapshotPtr rest;
        std::optional<Reusable> spare;
    };
    auto& replaced = const_cast<TranslationSnapshot&>(*previous);
    // Its source text is let go here, not with the rest on the helper: the
    // editor copies the text for its next key into the buffer of this one
    // once nobody else reads it, and behind a long document's release the
    // helper came too late for that (a third copy of the text was made).
    // Only while another holder keeps the text: then nothing is freed here.
    if (replaced.source_text.pointer().use_count() > 1) replaced.source_text = {};
    auto doomed = std::make_shared<Doomed>();
    doomed->spare = std::exchange(
        spare_, strip(replaced, std::move(previous_sources), std::move(previous_counts)));
    doomed->rest = std::move(previous);
    drop_off_thread(std::move(doomed));
}

void SnapshotAssembler::drop_off_thread(std::shared_ptr<const void> doomed) {
    // A snapshot never changes, so nothing else can be touching what it
    // alone holds.
    // Queued to the process's releasing thread: a thread made for each
    // release could wait long for a core on a busy machine, and the next
    // publish waited for it.
    if (!doomed) return;
    core::release_beside(std::move(doomed));
}

}  // namespace kelvara_ide::ui::compile
