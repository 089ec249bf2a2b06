#include "kelvara_ide/ui/controllers/snapshot_assembler.hpp"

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
#include "kelvara/core/worker_pool.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/release_beside.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/domain/compile_planning.hpp"
#include "kelvara_ide/ui/controllers/phase_clock.hpp"

namespace kelvara_ide::ui::controllers {

namespace ir = kelvara::ir;
namespace kcore = kelvara::core;
using domain::AnchorState;
using domain::Override;

namespace {

// Time stamps of an assembly's phases; debug output is off unless asked for
// (QT_LOGGING_RULES="kelvara_ide.ui.controllers.snapshot_assembler.timing.debug=true").
Q_LOGGING_CATEGORY(assembly_timing_log, "kelvara_ide.ui.controllers.snapshot_assembler.timing",
                   QtInfoMsg)

// The phases of one assembly step, logged under assembly_timing_log.
class AssemblyClock : public PhaseClock {
  public:
    explicit AssemblyClock(const char* what) : PhaseClock(assembly_timing_log(), what) {}
};

// `v` held a stretch of `old_mid` elements after its first `head`; makes
// room for `new_mid` there instead, the elements after the stretch moved
// along in order (moved, not copied). What the stretch holds afterwards is
// for the caller to write.
template <class T>
void resize_stretch(std::vector<T>& v, std::size_t head, std::size_t old_mid, std::size_t new_mid) {
    const std::size_t size = v.size();
    const auto from = static_cast<std::ptrdiff_t>(head + old_mid);
    if (new_mid > old_mid) {
        v.resize(size + (new_mid - old_mid));
        std::move_backward(v.begin() + from, v.begin() + static_cast<std::ptrdiff_t>(size),
                           v.end());
    } else if (new_mid < old_mid) {
        std::move(v.begin() + from, v.end(),
                  v.begin() + static_cast<std::ptrdiff_t>(head + new_mid));
        v.resize(size - (old_mid - new_mid));
    }
}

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
    resize_stretch(order_blocks_, head, m - head - tail, n - head - tail);
    resize_stretch(order_entries_, head, m - head - tail, n - head - tail);
    for (std::size_t i = head; i < n - tail; ++i) {
        const ir::BlockPtr& block = doc.blocks[i];
        order_blocks_[i] = block.get();
        order_entries_[i] = &entry(block);
    }
    return order_entries_;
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
    std::size_t stretch_leaves = 0;
    for (std::size_t top = head; top < n - tail; ++top) stretch_leaves += all[top]->n_leaves();
    resize_stretch(leaves, leaves_head, old_tail_from - leaves_head, stretch_leaves);
    resize_stretch(side.ir_roots, head, m - head - tail, n - head - tail);
    std::size_t at = leaves_head;
    std::int64_t offset = start;
    for (std::size_t top = head; top < n - tail; ++top) {
        const auto& e = *all[top];
        const auto index = static_cast<std::int64_t>(at);
        place_leaves(doc, top, e, offset, leaves, at);
        place_row(doc, top, *all[top], index, side.ir_roots[top]);
        offset += e.next_offset;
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

Q_LOGGING_CATEGORY(assembler_log, "kelvara_ide.ui.controllers.snapshot_assembler")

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

namespace {

[[noreturn]] void throw_position_overflow(std::int64_t position) {
    throw kcore::ValueError("braille display offset " + std::to_string(position) +
                            " does not fit a 32-bit position");
}

// The first cell whose position, `base` plus its offset, passes 32 bits.
[[noreturn]] void throw_first_overflow(const mapping::CellOffsets& offsets, std::int64_t base) {
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::int32_t offset = offsets[i];
        if (offset >= 0 && base + offset > std::numeric_limits<std::int32_t>::max()) {
            throw_position_overflow(base + offset);
        }
    }
    throw_position_overflow(base);
}

}  // namespace

namespace {

// Whether a row holds braille cells alone. In UTF-8 the cell of mask m is
// the three bytes E2, A0 | m >> 6, 80 | m & 3F.
bool braille_row(std::string_view row) {
    if (row.size() % 3 != 0) return false;
    for (std::size_t i = 0; i < row.size(); i += 3) {
        const auto b0 = static_cast<unsigned char>(row[i]);
        const auto b1 = static_cast<unsigned char>(row[i + 1]);
        const auto b2 = static_cast<unsigned char>(row[i + 2]);
        if (b0 != 0xE2 || (b1 & 0xFC) != 0xA0 || (b2 & 0xC0) != 0x80) return false;
    }
    return true;
}

// Appends the dot masks of a row that braille_row accepted.
void pack_braille_row(std::string_view row, std::string& out) {
    for (std::size_t i = 0; i < row.size(); i += 3) {
        const auto b1 = static_cast<unsigned char>(row[i + 1]);
        const auto b2 = static_cast<unsigned char>(row[i + 2]);
        out.push_back(static_cast<char>(((b1 & 0x03) << 6) | (b2 & 0x3F)));
    }
}

// Points `slot` at the cell offsets of `rows`, which it then keeps alive.
// A slot that already points there holds those very rows and is left alone,
// sparing the counts.
template <class Rows>
void share_positions(std::shared_ptr<const mapping::CellOffsets>& slot,
                     const std::shared_ptr<Rows>& rows) {
    if (slot.get() == &rows->positions) return;
    slot = std::shared_ptr<const mapping::CellOffsets>(rows, &rows->positions);
}

}  // namespace

std::size_t AssemblyMemo::BlockRows::row_of(std::int64_t offset) const noexcept {
    std::size_t lo = 0;
    std::size_t hi = n_rows();
    // The last row starting at or before `offset`.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (row_cp(mid) <= offset) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

std::size_t AssemblyMemo::BlockRows::row_end_cp(std::size_t r) const noexcept {
    return r + 1 < n_rows() ? static_cast<std::size_t>(row_cp(r + 1)) - 1
                            : static_cast<std::size_t>(text_cps);
}

void AssemblyMemo::BlockRows::append_row(std::size_t r, std::string& out) const {
    if (piece != nullptr) {
        const auto start = static_cast<std::size_t>(row_cp(r));
        piece->append_utf8(piece_at + start, piece_at + row_end_cp(r), out);
        return;
    }
    const std::size_t start = row_byte(r);
    const std::string_view own = text ? std::string_view(*text) : std::string_view();
    if (packed) {
        const std::size_t end = r + 1 < n_rows() ? row_byte(r + 1) : own.size();
        mapping::append_cells_utf8(own.substr(start, end - start), out);
        return;
    }
    const std::size_t end = r + 1 < n_rows() ? row_byte(r + 1) - 1 : own.size();
    out.append(own.substr(start, end - start));
}

void AssemblyMemo::BlockRows::append_to(mapping::DisplayPieceBuilder& out) const {
    if (piece != nullptr) {
        out.append_range(*piece, piece_at, piece_at + static_cast<std::size_t>(text_cps));
        return;
    }
    const std::string_view own = text ? std::string_view(*text) : std::string_view();
    if (!packed) {
        out.append_utf8(own);
        return;
    }
    for (std::size_t r = 0; r < n_rows(); ++r) {
        if (r > 0) out.append_code_point(U'\n');
        const std::size_t end = r + 1 < n_rows() ? row_byte(r + 1) : own.size();
        out.append_cells(own.substr(row_byte(r), end - row_byte(r)));
    }
}

void AssemblyMemo::BlockRows::read_from(mapping::DisplayPiecePtr from, std::size_t at) {
    piece = std::move(from);
    piece_at = static_cast<std::uint32_t>(at);
    text.reset();
}

void AssemblyMemo::BlockRows::take_back_text() {
    if (piece == nullptr) return;
    std::string own;
    if (packed) {
        // A packed block's rows are braille cells alone: the piece holds
        // their dots as they are, between the line feeds.
        own.reserve(static_cast<std::size_t>(text_cps));
        for (std::size_t r = 0; r < n_rows(); ++r) {
            const std::size_t start = piece_at + static_cast<std::size_t>(row_cp(r));
            own.append(piece->cells, start, piece_at + row_end_cp(r) - start);
        }
    } else {
        piece->append_utf8(piece_at, piece_at + static_cast<std::size_t>(text_cps), own);
    }
    text = std::make_unique<std::string>(std::move(own));
    piece = nullptr;
    piece_at = 0;
}

std::shared_ptr<AssemblyMemo::BlockRows> AssemblyMemo::lay_out_block(
    const mapping::CompactBlockPtr& block, const kelvara::renderer::LayoutOptions& resolved) {
    namespace detail = mapping::detail;
    const mapping::CompactBrailleBlock& cb = *block;
    ir::BrailleDocument alone;
    alone.blocks.push_back(mapping::reconstruct_block(cb));
    const std::vector<detail::RasterPtr> rasters = {cb.raster()};
    const std::vector<std::optional<std::string>> captions = {cb.figure_caption()};
    detail::LaidOut laid = detail::lay_out(alone, resolved, rasters, captions);
    auto out = std::make_shared<BlockRows>();
    out->block = block;
    out->figure = cb.raster() != nullptr;
    std::size_t bytes = 0;
    for (const auto& row : laid.rows) bytes += row.size() + 1;
    // Packed when every row is braille cells alone.
    out->packed =
        !out->figure && std::all_of(laid.rows.begin(), laid.rows.end(),
                                    [](const std::string& row) { return braille_row(row); });
    // Row starts are held in 32 bits, as positions are.
    if (bytes > std::numeric_limits<std::int32_t>::max()) {
        throw_position_overflow(static_cast<std::int64_t>(bytes));
    }
    std::vector<std::uint32_t> row_starts;
    row_starts.reserve(out->packed ? laid.rows.size() : 2 * laid.rows.size());
    std::string text;
    text.reserve(out->packed ? bytes / 3 : bytes);
    std::int64_t cps = 0;
    // Code point offset of each row's start, for the cells' offsets.
    std::vector<std::int64_t> row_cps;
    row_cps.reserve(laid.rows.size());
    for (std::size_t r = 0; r < laid.rows.size(); ++r) {
        if (r > 0) {
            if (!out->packed) text += '\n';
            ++cps;
        }
        row_cps.push_back(cps);
        row_starts.push_back(static_cast<std::uint32_t>(text.size()));
        if (!out->packed) row_starts.push_back(static_cast<std::uint32_t>(cps));
        if (out->packed) {
            pack_braille_row(laid.rows[r], text);
            cps += static_cast<std::int64_t>(laid.rows[r].size() / 3);
        } else {
            text += laid.rows[r];
            cps += mapping::text_length(laid.rows[r]);
        }
    }
    // Below 2^31: the rows' bytes are, and a code point takes one at least.
    out->text_cps = static_cast<std::uint32_t>(cps);
    out->text = std::make_unique<std::string>(std::move(text));
    out->n_row_starts = static_cast<std::uint32_t>(row_starts.size());
    if (!row_starts.empty()) {
        out->row_starts = std::make_unique_for_overwrite<std::uint32_t[]>(row_starts.size());
        std::copy(row_starts.begin(), row_starts.end(), out->row_starts.get());
    }
    mapping::Int32Array offsets;
    if (!laid.cell_row_col.empty()) {
        const auto& cells = laid.cell_row_col.front();
        offsets.assign(cells.size(), -1);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const auto [row, col] = cells[i];
            if (row < 0) continue;
            const auto at = static_cast<std::size_t>(row);
            const std::int64_t offset = (at < row_cps.size() ? row_cps[at] : 0) + col;
            if (offset > std::numeric_limits<std::int32_t>::max()) {
                throw_position_overflow(offset);
            }
            offsets[i] = static_cast<std::int32_t>(offset);
            out->max_position = std::max(out->max_position, offsets[i]);
        }
    }
    out->positions = mapping::CellOffsets(offsets);
    return out;
}

namespace {

// A layout finds a block that moved from where it stood by a lookup among
// the previous layout's blocks once more than this many blocks were found
// neither where they stood nor among the blocks gone.
constexpr std::size_t MAX_UNINDEXED_BLOCKS = 64;

// A list of blocks to lay out this long is shared among helpers: a document
// just opened lays out every block, a second and more of one core for a
// long text, while an edit lays out one or two.
constexpr std::size_t PARALLEL_LAYOUT_MIN_BLOCKS = 512;
// Blocks a helper takes at a time.
constexpr std::size_t LAYOUT_CHUNK = 64;
// At most this many helpers, and never every core.
constexpr unsigned MAX_LAYOUT_HELPERS = 7;

unsigned layout_helper_count(std::size_t blocks) {
    const unsigned cores = kelvara::core::usable_cores();
    const unsigned spare = cores <= 2 ? 0 : std::min(MAX_LAYOUT_HELPERS, cores - 2);
    const std::size_t chunks = (blocks + LAYOUT_CHUNK - 1) / LAYOUT_CHUNK;
    return static_cast<unsigned>(std::min<std::size_t>(spare, chunks > 0 ? chunks - 1 : 0));
}

}  // namespace

void AssemblyMemo::lay_out_blocks(std::span<const mapping::CompactBlockPtr> blocks,
                                  std::span<const std::size_t> at,
                                  const kelvara::renderer::LayoutOptions& resolved,
                                  std::vector<std::shared_ptr<BlockRows>>& rows,
                                  std::size_t& made) {
    made = 0;
    const std::size_t count = at.size();
    const unsigned helpers = count >= PARALLEL_LAYOUT_MIN_BLOCKS ? layout_helper_count(count) : 0;
    if (helpers == 0) {
        for (; made < count; ++made) rows[at[made]] = lay_out_block(blocks[at[made]], resolved);
        return;
    }
    // Each block's failure is kept in its place, so that the first one in
    // list order is the one reported.
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (;;) {
            const std::size_t from = next.fetch_add(LAYOUT_CHUNK);
            if (from >= count) return;
            const std::size_t to = std::min(count, from + LAYOUT_CHUNK);
            for (std::size_t k = from; k < to; ++k) {
                try {
                    rows[at[k]] = lay_out_block(blocks[at[k]], resolved);
                } catch (...) {
                    failures[k] = std::current_exception();
                }
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(helpers);
        try {
            for (unsigned h = 0; h < helpers; ++h) {
                // At the priority of the assembly that waits for them: the
                // publish the window waits for is theirs.
                threads.emplace_back(work);
            }
        } catch (const std::system_error&) {
            // Fewer helpers (or none): this thread does the rest.
        }
        work();
    }
    // Every block was tried: those before the first failure have their rows.
    for (; made < count; ++made) {
        if (failures[made]) std::rethrow_exception(failures[made]);
    }
}

mapping::CompactLayoutPtr AssemblyMemo::layout(std::span<const mapping::CompactBlockPtr> blocks,
                                               const features::BraillePaneLayout& pane_layout) {
    return layout(std::vector<mapping::CompactBlockPtr>(blocks.begin(), blocks.end()), pane_layout,
                  {});
}

mapping::CompactLayoutPtr AssemblyMemo::layout(std::vector<mapping::CompactBlockPtr> blocks,
                                               const features::BraillePaneLayout& pane_layout,
                                               mapping::CompactBrailleLayout reuse) {
    namespace detail = mapping::detail;
    AssemblyClock clock("layout");
    const kelvara::renderer::LayoutOptions options = pane_layout.to_layout_options();
    const bool marker = pane_layout.show_page_break_marker;
    if (!rows_layout_ || !(*rows_layout_ == pane_layout)) {
        by_compact_.clear();
        order_compact_.clear();
        order_rows_.clear();
        rows_layout_ = pane_layout;
    }
    const auto resolved = detail::resolve(options);

    // Each block's rows: from the memo, else laid out alone. Figures are laid
    // out every time, their label follows the interface language. Stale
    // entries are pruned only once they have piled up.
    if (by_compact_.size() > blocks.size() + blocks.size() / 2 + 64) {
        std::unordered_map<const mapping::CompactBrailleBlock*, std::shared_ptr<BlockRows>> kept;
        for (const auto& cb : blocks) {
            if (auto found = by_compact_.find(cb.get()); found != by_compact_.end()) {
                kept.emplace(found->first, std::move(found->second));
            }
        }
        by_compact_ = std::move(kept);
    }
    // Every block's rows, figures' among them (those are not kept after
    // this call), written over the previous call's lists in place: an edit
    // leaves the blocks before it where they stood and moves those after it
    // by the change in block count, so only the stretch between is looked
    // at block by block (a long text's fresh lists of a row per block took
    // page faults on every edit).
    const std::size_t n = blocks.size();
    const std::size_t m = order_compact_.size();
    std::size_t head = 0;
    while (head < n && head < m && order_compact_[head] == blocks[head].get()) ++head;
    std::size_t tail = 0;
    while (tail < n - head && tail < m - head &&
           order_compact_[m - 1 - tail] == blocks[n - 1 - tail].get()) {
        ++tail;
    }
    const std::size_t old_mid = m - head - tail;
    const std::size_t new_mid = n - head - tail;
    // The previous call's stretch, taken out of its lists.
    std::vector<const mapping::CompactBrailleBlock*> old_compact(
        order_compact_.begin() + static_cast<std::ptrdiff_t>(head),
        order_compact_.begin() + static_cast<std::ptrdiff_t>(head + old_mid));
    std::vector<std::shared_ptr<BlockRows>> old_rows(old_mid);
    for (std::size_t k = 0; k < old_mid; ++k) old_rows[k] = std::move(order_rows_[head + k]);
    resize_stretch(order_compact_, head, old_mid, new_mid);
    resize_stretch(order_rows_, head, old_mid, new_mid);
    for (std::size_t i = head; i < head + new_mid; ++i) order_compact_[i] = blocks[i].get();
    auto& order_rows = order_rows_;
    // The previous call's block and rows at its place j.
    const auto old_block = [&](std::size_t j) {
        return j < head        ? order_compact_[j]
               : j >= m - tail ? order_compact_[j + n - m]
                               : old_compact[j - head];
    };
    const auto old_rows_at = [&](std::size_t j) -> std::shared_ptr<BlockRows>& {
        return j < head        ? order_rows[j]
               : j >= m - tail ? order_rows[j + n - m]
                               : old_rows[j - head];
    };
    // Per block, where it stood in the previous call when it is the same
    // block with the same rows there (never a figure), else NOT_BEFORE.
    constexpr std::size_t NOT_BEFORE = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t>& before = before_;
    before.resize(n);
    // The blocks whose rows are to be made, in order; the first place of
    // each such block; the repeats of one of them (place, first place).
    std::vector<std::size_t> missing;
    std::unordered_map<const mapping::CompactBrailleBlock*, std::size_t> first_missing;
    std::vector<std::pair<std::size_t, std::size_t>> repeats;
    // Blocks found neither where they stood nor among the blocks gone: the
    // previous call's places by block, made once more than a few such
    // blocks came (blocks moved between two edits of one pass; an edit's
    // own new blocks are a few, and a few moved ones are laid out again
    // sooner than a long document's places are indexed), and whether a
    // block here copied the rows of that place.
    std::unordered_map<const mapping::CompactBrailleBlock*, std::size_t> previous_at;
    std::size_t unplaced = 0;
    bool indexed = false;
    std::vector<bool> copied;
    // The blocks gone before whose rows came back here.
    std::vector<const mapping::CompactBrailleBlock*> returned;
    // The rows taken at `at` from the start or the end by a block of the
    // stretch before i.
    const auto taken = [&](std::size_t i, std::size_t at) -> const std::shared_ptr<BlockRows>* {
        for (const std::size_t taker : {at, at + n - m}) {
            if (taker >= head && taker < i && before[taker] == at && order_rows[taker] != nullptr) {
                return &order_rows[taker];
            }
        }
        return nullptr;
    };
    // A block without rows: a repeat of a block laid out in this call shares
    // its rows, as it would find them in the memo; a figure is laid out each
    // time.
    const auto lay_out_later = [&](std::size_t i) {
        const auto& cb = blocks[i];
        if (cb->raster() == nullptr) {
            const auto [first, fresh] = first_missing.try_emplace(cb.get(), i);
            if (!fresh) {
                repeats.emplace_back(i, first->second);
                return;
            }
        }
        missing.push_back(i);
    };
    // The blocks standing where they stood keep their rows in place (only a
    // figure's, dropped after each call, are made again).
    for (std::size_t i = 0; i < head; ++i) {
        before[i] = order_rows[i] != nullptr ? i : NOT_BEFORE;
        if (order_rows[i] == nullptr) lay_out_later(i);
    }
    for (std::size_t i = head; i < head + new_mid; ++i) {
        before[i] = NOT_BEFORE;
        const auto& cb = blocks[i];
        std::size_t at = NOT_BEFORE;
        if (i < m && old_block(i) == cb.get()) {
            at = i;
        } else if (n - i <= m && old_block(m - (n - i)) == cb.get()) {
            at = m - (n - i);
        }
        if (at != NOT_BEFORE) {
            // Rows of the previous stretch are moved over; those a block
            // standing at either end keeps are shared.
            if (auto& rows = old_rows_at(at); rows != nullptr) {
                if (at >= head && at < m - tail) {
                    order_rows[i] = std::move(rows);
                } else {
                    order_rows[i] = rows;
                }
                before[i] = at;
                continue;
            }
            // An entry stands for two blocks at most: at `at` counted from
            // the start and from the end. The other may have taken it.
            if (const auto* rows = taken(i, at)) {
                order_rows[i] = *rows;
                before[i] = at;
                continue;
            }
        } else if (auto found = by_compact_.find(cb.get());
                   found != by_compact_.end() && found->second != nullptr) {
            order_rows[i] = found->second;
            returned.push_back(cb.get());
            continue;
        } else if (m > 0 && ++unplaced > MAX_UNINDEXED_BLOCKS) {
            if (!indexed) {
                previous_at.reserve(m);
                for (std::size_t j = 0; j < m; ++j) previous_at.try_emplace(old_block(j), j);
                copied.assign(m, false);
                indexed = true;
            }
            if (auto place = previous_at.find(cb.get()); place != previous_at.end()) {
                const std::size_t j = place->second;
                // Copied, not moved: the block standing at `j` from either
                // end may still take them.
                if (const auto& rows = old_rows_at(j); rows != nullptr) {
                    order_rows[i] = rows;
                    copied[j] = true;
                    continue;
                }
                if (const auto* rows = taken(i, j)) {
                    order_rows[i] = *rows;
                    continue;
                }
            }
        }
        lay_out_later(i);
    }
    for (std::size_t i = head + new_mid; i < n; ++i) {
        before[i] = order_rows[i] != nullptr ? i + m - n : NOT_BEFORE;
        if (order_rows[i] == nullptr) lay_out_later(i);
    }
    clock.mark("found");
    std::size_t laid = 0;
    std::exception_ptr failure;
    try {
        lay_out_blocks(blocks, missing, resolved, order_rows, laid);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The blocks laid out before the failure stay in the memo.
        for (std::size_t k = 0; k < laid; ++k) {
            const std::size_t i = missing[k];
            if (!order_rows[i]->figure) by_compact_.emplace(blocks[i].get(), order_rows[i]);
        }
        // The previous call's list stays this memo's: the rows moved out of
        // its stretch go back, and the figures' rows made at either end go.
        for (std::size_t i = head; i < head + new_mid; ++i) {
            const std::size_t j = before[i];
            if (j != NOT_BEFORE && j >= head && j < m - tail && old_rows[j - head] == nullptr) {
                old_rows[j - head] = std::move(order_rows[i]);
            }
            order_rows[i] = nullptr;
        }
        for (const std::size_t i : missing) {
            if (i < head || i >= head + new_mid) order_rows[i] = nullptr;
        }
        resize_stretch(order_compact_, head, new_mid, old_mid);
        resize_stretch(order_rows_, head, new_mid, old_mid);
        for (std::size_t k = 0; k < old_mid; ++k) {
            order_compact_[head + k] = old_compact[k];
            order_rows_[head + k] = std::move(old_rows[k]);
        }
        std::rethrow_exception(failure);
    }
    for (const auto& [i, first] : repeats) order_rows[i] = order_rows[first];
    for (const auto* cb : returned) by_compact_.erase(cb);
    clock.mark(missing.empty() ? "laid-none" : missing.size() < 16 ? "laid-few" : "laid-many");
    // The previous call's rows that no block here took (the blocks of its
    // stretch that went), for the pieces of its layout that this one does
    // not share; every other one of its places was taken.
    const auto previous_left = [&](std::size_t j) -> std::shared_ptr<BlockRows>* {
        return j >= head && j < m - tail && old_rows[j - head] != nullptr ? &old_rows[j - head]
                                                                          : nullptr;
    };
    const auto& laid_blocks = order_rows_;

    mapping::CompactBrailleLayout out = std::move(reuse);
    out.line_width = resolved.line_width;
    // The spare's pieces go with it; those still shown stay shared.
    out.display_text = {};
    out.relative_positions.resize(n);
    out.position_bases.resize(n);
    const std::int64_t page_height = resolved.page_height.value_or(0);
    const bool paginate = page_height > 0 && (marker || resolved.show_page_numbers);
    // The previous call's layout, when it was joined the same way: a piece
    // of it whose blocks all stand together here again, in the same order,
    // is shared as it is instead of being unpacked cell by cell again. The
    // text is the same.
    mapping::CompactLayoutPtr previous = order_joined_ ? order_layout_.lock() : nullptr;
    if (previous != nullptr &&
        (previous->position_bases.size() != m ||
         order_piece_first_.size() != previous->display_text.pieces().size() ||
         order_piece_blocks_.size() != previous->display_text.pieces().size())) {
        previous = nullptr;
    }
    constexpr std::size_t NO_PIECE = std::numeric_limits<std::size_t>::max();
    // The previous layout's piece that starts with its block `j`, or
    // NO_PIECE.
    const auto piece_from = [this](std::size_t j) {
        const auto it = std::lower_bound(order_piece_first_.begin(), order_piece_first_.end(), j);
        return it != order_piece_first_.end() && *it == j
                   ? static_cast<std::size_t>(it - order_piece_first_.begin())
                   : NO_PIECE;
    };
    std::vector<std::size_t> piece_first;
    std::vector<std::size_t> piece_blocks;
    std::vector<std::int64_t> piece_pos;
    std::vector<std::int64_t> piece_max;
    if (previous != nullptr && order_piece_max_.size() != order_piece_blocks_.size()) {
        previous = nullptr;
    }
    if (!paginate) {
        // The blocks' texts joined; a block's cells keep their offsets and
        // take the start of its first row as their base. The text is cut
        // into pieces of about piece_bytes_ cells at block boundaries.
        std::vector<mapping::DisplayPiecePtr> pieces;
        // Where the next block's text starts (its line feed counted).
        std::int64_t pos = 0;
        const auto place = [&out](std::size_t b, const std::shared_ptr<BlockRows>& laid_block,
                                  std::int64_t base) {
            if (laid_block->max_position >= 0 &&
                base + laid_block->max_position > std::numeric_limits<std::int32_t>::max()) {
                throw_first_overflow(laid_block->positions, base);
            }
            share_positions(out.relative_positions[b], laid_block);
            out.position_bases[b] = base;
        };
        // The piece being made: its text, first block and start, and the
        // rows written into it with where they start.
        mapping::DisplayPieceBuilder text;
        std::size_t text_first = 0;
        std::int64_t text_pos = 0;
        std::int64_t text_max = NO_CELLS;
        std::vector<std::pair<BlockRows*, std::size_t>> in_text;
        const auto flush = [&](std::size_t end) {
            if (text.empty()) return;
            piece_first.push_back(text_first);
            piece_blocks.push_back(end - text_first);
            piece_pos.push_back(text_pos);
            piece_max.push_back(text_max);
            pieces.push_back(text.make());
            for (const auto& [rows, at] : in_text) rows->read_from(pieces.back(), at);
            in_text.clear();
        };
        // Which pieces of the previous layout this one shares.
        std::vector<bool> shared_piece(previous != nullptr ? order_piece_blocks_.size() : 0);
        for (std::size_t b = 0; b < n; ++b) {
            // A piece of the previous text that starts with this block, and
            // whose blocks all follow here as they did there.
            const std::size_t j = before[b];
            const std::size_t p = previous != nullptr && j != NOT_BEFORE ? piece_from(j) : NO_PIECE;
            if (p != NO_PIECE) {
                const std::size_t count = order_piece_blocks_[p];
                bool whole = b + count <= n;
                for (std::size_t k = 1; whole && k < count; ++k) whole = before[b + k] == j + k;
                if (whole) {
                    flush(b);
                    const std::int64_t shift = pos - order_piece_pos_[p];
                    const std::int64_t highest = order_piece_max_[p];
                    if (highest != NO_CELLS &&
                        highest + shift > std::numeric_limits<std::int32_t>::max()) {
                        // Some block's cells overflow: the first one says so.
                        for (std::size_t k = 0; k < count; ++k) {
                            place(b + k, laid_blocks[b + k],
                                  previous->position_bases[j + k] + shift);
                        }
                    }
                    // Within the bound: the blocks' rows themselves need not
                    // be read.
                    for (std::size_t k = 0; k < count; ++k) {
                        share_positions(out.relative_positions[b + k], laid_blocks[b + k]);
                        out.position_bases[b + k] = previous->position_bases[j + k] + shift;
                    }
                    piece_first.push_back(b);
                    piece_blocks.push_back(count);
                    piece_pos.push_back(pos);
                    piece_max.push_back(highest == NO_CELLS ? NO_CELLS : highest + shift);
                    const auto& piece = previous->display_text.pieces()[p];
                    pieces.push_back(piece);
                    shared_piece[p] = true;
                    pos += piece->units.code_points + 1;
                    b += count - 1;
                    continue;
                }
            }
            BlockRows* laid_block = laid_blocks[b].get();
            if (text.empty()) {
                text_first = b;
                text_pos = pos;
                text_max = NO_CELLS;
            }
            place(b, laid_blocks[b], pos);
            if (laid_block->max_position >= 0) {
                text_max = std::max(text_max, pos + laid_block->max_position);
            }
            if (laid_block->n_rows() == 0) continue;
            if (!text.empty()) text.append_code_point(U'\n');
            if (!laid_block->figure) in_text.emplace_back(laid_block, text.size());
            laid_block->append_to(text);
            pos += std::int64_t{laid_block->text_cps} + 1;
            if (text.size() >= piece_bytes_) flush(b + 1);
        }
        flush(n);
        out.display_text = mapping::DisplayText(std::move(pieces));
        // Rows still read from a piece this layout dropped (the blocks an
        // edit replaced, mostly) hold their text again, so that the memo
        // never keeps a piece alive on its own.
        if (previous == nullptr) {
            // Nothing was shared, so every block shown was written afresh:
            // rows still read from any other piece stand nowhere now.
            std::unordered_set<const mapping::DisplayPiece*> made;
            for (const auto& piece : out.display_text.pieces()) made.insert(piece.get());
            const auto take_back = [&](BlockRows& rows) {
                if (rows.piece != nullptr && made.count(rows.piece.get()) == 0) {
                    rows.take_back_text();
                }
            };
            for (auto& [key, held] : by_compact_) take_back(*held);
            for (const auto& held : old_rows) {
                if (held != nullptr) take_back(*held);
            }
        } else {
            for (std::size_t p = 0; p < order_piece_first_.size(); ++p) {
                const std::size_t j = order_piece_first_[p];
                if (shared_piece[p]) continue;
                const auto& dropped = previous->display_text.pieces()[p];
                for (std::size_t k = j; k < j + order_piece_blocks_[p] && k < m; ++k) {
                    if (auto* left = previous_left(k);
                        left != nullptr && (*left)->piece == dropped) {
                        (*left)->take_back_text();
                    }
                }
            }
        }
    } else {
        detail::LaidOut whole;
        for (const auto& laid_block : laid_blocks) {
            const std::size_t first = whole.rows.size();
            whole.block_first_row.push_back(first);
            for (std::size_t r = 0; r < laid_block->n_rows(); ++r) {
                laid_block->append_row(r, whole.rows.emplace_back());
            }
            if (laid_block->figure) whole.figure_row_spans.emplace_back(first, whole.rows.size());
        }
        auto assembled = detail::assemble(whole, resolved, marker);
        // The rows were a second copy of the whole braille: gone before the
        // cells are placed.
        std::vector<std::string>().swap(whole.rows);
        const auto& row_starts = assembled.flat_row_starts;
        for (std::size_t b = 0; b < laid_blocks.size(); ++b) {
            const BlockRows& laid_block = *laid_blocks[b];
            const std::size_t first = whole.block_first_row[b];
            const std::size_t rows = laid_block.n_rows();
            const auto start_of = [&](std::size_t r) {
                return first + r < row_starts.size() ? row_starts[first + r] : 0;
            };
            const std::int64_t base = rows > 0 ? start_of(0) : 0;
            // A page break inside the block moves its later rows apart: their
            // cells are placed row by row.
            const bool unbroken =
                rows == 0 || start_of(rows - 1) - base == laid_block.row_cp(rows - 1);
            if (unbroken) {
                if (laid_block.max_position >= 0 &&
                    base + laid_block.max_position > std::numeric_limits<std::int32_t>::max()) {
                    throw_first_overflow(laid_block.positions, base);
                }
                share_positions(out.relative_positions[b], laid_blocks[b]);
                out.position_bases[b] = base;
                continue;
            }
            // Read in one pass: the offsets are held as steps or runs.
            const mapping::Int32Array offsets = laid_block.positions.values();
            mapping::Int32Array positions(offsets.size(), -1);
            for (std::size_t i = 0; i < offsets.size(); ++i) {
                if (offsets[i] < 0) continue;
                const std::size_t row = laid_block.row_of(offsets[i]);
                const std::int64_t position = start_of(row) + (offsets[i] - laid_block.row_cp(row));
                if (position > std::numeric_limits<std::int32_t>::max()) {
                    throw_position_overflow(position);
                }
                positions[i] = static_cast<std::int32_t>(position);
            }
            out.relative_positions[b] = std::make_shared<const mapping::CellOffsets>(positions);
            out.position_bases[b] = 0;
        }
        // In pieces, whose counts spare the pane counting the whole text
        // before a change.
        out.display_text =
            mapping::DisplayText::split(std::move(assembled.display_text), piece_bytes_);
    }
    clock.mark(paginate ? "pages" : "pieces");
    out.blocks = std::move(blocks);
    // Made writable, published read-only: a spare nobody holds may be
    // reused (SnapshotAssembler).
    auto made = std::make_shared<mapping::CompactBrailleLayout>(std::move(out));
    order_joined_ = !paginate;
    order_layout_ = made;
    // A figure is laid out afresh next time; its rows stay with the layout.
    // Figures' rows are made on every call, so only the blocks laid out here
    // can hold them.
    for (const std::size_t i : missing) {
        auto& rows = order_rows_[i];
        if (rows != nullptr && rows->figure) rows = nullptr;
    }
    order_piece_first_ = std::move(piece_first);
    order_piece_blocks_ = std::move(piece_blocks);
    order_piece_pos_ = std::move(piece_pos);
    order_piece_max_ = std::move(piece_max);
    // The rows no block here took are those of blocks gone (or of repeats
    // shown fewer times): kept for a block that comes back.
    for (std::size_t k = 0; k < old_mid; ++k) {
        auto& rows = old_rows[k];
        if (rows == nullptr || rows->figure || (indexed && copied[head + k])) continue;
        const mapping::CompactBrailleBlock* key = rows->block.get();
        by_compact_.try_emplace(key, std::move(rows));
    }
    return made;
}

// ---------------------------------------------------------------------------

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
        resize_stretch(blocks, ends.head, m - ends.head - ends.tail, n - ends.head - ends.tail);
        for (std::size_t i = ends.head; i < n - ends.tail; ++i) blocks[i] = slots[i]->ir;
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
    if ((ov.kind != "split" && ov.kind != "merge") || !domain::is_applicable(ov) ||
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
    // Copied only at the first record that changes: most edits move no
    // anchor, and then the store's own list is published as it is.
    const domain::SharedOverrides base = parts_.override_store.shared_overrides();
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
        const bool was_applicable = domain::is_applicable(current);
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
                    if (current.block_path != path && domain::is_applicable(current)) {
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
        if (domain::is_applicable(now) &&
            (!was_applicable ||
             (!domain::is_document_scoped(now) && top_block_of(now, block_count) != was_in))) {
            out.revived = true;
        }
    }
    out.merged =
        out.changed ? std::make_shared<const std::vector<Override>>(std::move(merged)) : base;
    lost_memo_.finish();
    return out;
}

void SnapshotAssembler::publish_snapshot() {
    auto& coordinator = parts_.coordinator;
    const auto& doc = coordinator.doc();
    const auto& slots = coordinator.compiled_blocks();
    if (!doc || slots.empty()) {
        parts_.translation_bus.clear();
        return;
    }
    for (const auto& slot : slots) {
        if (!slot) return;
    }
    AssemblyClock clock("publish");
    Reusable reuse = take_spare();
    const bool off_thread = assembles_off_thread(slots);
    if (off_thread) {
        const domain::SharedOverrides overrides = parts_.override_store.shared_overrides();
        if (!overrides || overrides->empty()) {
            // Nothing to re-anchor: the document of the compiled blocks is
            // made on the helper as well (taking a reference to every block
            // of a long document took a frame's time here).
            settle_rounds_ = 0;
            broadcast_off_thread(nullptr, slots, std::nullopt, std::move(reuse), doc);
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
        broadcast_off_thread(std::move(populated), slots, std::move(reanchored), std::move(reuse));
    } else {
        broadcast(std::move(populated), slots, std::move(reanchored), std::move(reuse));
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
    const auto& doc = coordinator.doc();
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
    const auto& doc = coordinator.doc();
    const auto& slots = coordinator.compiled_blocks();
    if (!doc || slots.empty()) return;
    for (const auto& slot : slots) {
        if (!slot) return;
    }
    Reusable reuse = take_spare();
    if (assembles_off_thread(slots)) {
        // Nothing is re-anchored: the helper makes the document as well.
        broadcast_off_thread(nullptr, slots, std::nullopt, std::move(reuse), doc);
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
    // Assigned over `room` element by element: a slot already in place is
    // not counted up and down again.
    out.slots = std::move(room);
    out.slots = slots;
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
    SlotCounts counts;
    counts.compact.resize(n);
    counts.warnings.resize(n);
    std::size_t n_compact = 0;
    std::size_t n_warnings = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i < ends.head || i >= n - ends.tail) {
            const std::size_t j = i < ends.head ? i : i + m - n;
            counts.compact[i] = known.compact[j];
            counts.warnings[i] = known.warnings[j];
        } else {
            counts.compact[i] = static_cast<std::uint32_t>(slots[i]->compact_blocks.size());
            counts.warnings[i] = static_cast<std::uint32_t>(slots[i]->warnings.size());
        }
        n_compact += counts.compact[i];
        n_warnings += counts.warnings[i];
    }
    // Written over the spare's list, element by element: a block already
    // in place is not counted again.
    std::vector<mapping::CompactBlockPtr> compact_blocks = std::move(reuse.layout.blocks);
    if (counted && compact_blocks.size() == sum(known.compact, 0, m)) {
        // Only the stretch between the ends is written; what follows it
        // moves along.
        const std::size_t at = sum(counts.compact, 0, ends.head);
        resize_stretch(compact_blocks, at, sum(known.compact, ends.head, m - ends.tail),
                       sum(counts.compact, ends.head, n - ends.tail));
        std::size_t to = at;
        for (std::size_t i = ends.head; i < n - ends.tail; ++i) {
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
        leaf_basis = SpareBasis{.blocks = m, .head = spare_ends.head, .tail = spare_ends.tail};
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
    parts_.selection_bus.update_state(LeavesPtr(shown, &shown->leaves), shown->layout);
    clock.mark("selection");
    parts_.translation_bus.publish(shown);
    clock.mark("panes");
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
                                  bool preview) {
    // Anything still assembling off the thread is overtaken by this one,
    // and the memo is free only once it is done.
    AssemblyClock clock("broadcast");
    ++generation_;
    pending_.reset();
    wait_for_assembly();
    clock.mark("wait");
    Assembly assembly = gather(std::move(populated), slots, std::move(reanchored), std::move(reuse),
                               preview, std::exchange(spare_sources_room_, {}));
    assembly.beside = !is_small_edit(slots);
    clock.mark("gather");
    auto snapshot = build(assembly, memo_);
    // The spare's sources are read no more: the next build copies its slots
    // over them.
    spare_sources_room_ = std::move(assembly.reuse.warning_sources);
    clock.mark("build");
    deliver(std::move(snapshot), assembly);
    clock.mark("deliver");
}

void SnapshotAssembler::broadcast_off_thread(std::shared_ptr<ir::DocumentIR> populated,
                                             const std::vector<CachedBlockPtr>& slots,
                                             std::optional<Reanchored> reanchored, Reusable reuse,
                                             std::shared_ptr<const ir::DocumentIR> parsed) {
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
    auto assembly = std::make_shared<Assembly>(
        gather(std::move(populated), source != nullptr ? no_slots : slots, std::move(reanchored),
               std::move(reuse), false));
    assembly->parsed = std::move(parsed);
    // One assembly at a time, in order: each waits for the one before it
    // (on the helper, never here), as the memo allows one user per side.
    std::future<void> before = std::move(assembling_);
    assembling_ = std::async(std::launch::async, [this, generation, assembly, source, slots_read,
                                                  before = std::move(before)]() mutable {
        std::string failure;
        if (source != nullptr) {
            // First, before waiting for the assembly ahead: the coordinator
            // may be waiting for this copy.
            try {
                assembly->slots = *source;
            } catch (const std::exception& error) {
                failure = error.what();
            } catch (...) {
                failure = "unknown error";
            }
            slots_read->set_value();
        }
        if (before.valid()) before.wait();
        before = {};
        std::shared_ptr<TranslationSnapshot> snapshot;
        if (failure.empty()) {
            try {
                if (!assembly->populated) {
                    assembly->populated = build_populated_doc(*assembly->parsed, assembly->slots,
                                                              std::move(assembly->reuse.blocks));
                }
                snapshot = build(*assembly, memo_);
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
        out.layout.relative_positions = snap.layout->relative_positions;
        out.layout.position_bases = snap.layout->position_bases;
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
        last_sources_.size() >= off_thread_from_) {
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
        copy_clears_ = clears_;
        auto job = std::make_shared<SpareCopy>();
        spare_copy_ = job;
        // The shown snapshot's slots and counts are taken with it: both
        // change together at every delivery.
        copying_spare_ = std::make_unique<core::SideWork>([this, job, shown = last_snapshot_,
                                                           sources = last_sources_,
                                                           counts = last_counts_]() mutable {
            if (job->dropped) return;
            try {
                job->copy = std::make_shared<Reusable>(
                    copy_containers(*shown, std::move(sources), std::move(counts)));
            } catch (const std::exception&) {
                // Only a head start: the next build fills fresh lists.
            }
            // Let go here, before the copy is taken: a publish that
            // replaces the snapshot meanwhile then strips it for its
            // spare as it would without the copy (and should this be the
            // last reference, the snapshot goes on this thread).
            shown.reset();
            QMetaObject::invokeMethod(
                &idle_context_, [this] { collect_spare_copy(); }, Qt::QueuedConnection);
        });
    });
}

void SnapshotAssembler::collect_spare_copy() {
    if (!copying_spare_) return;
    // Done, dropped or under way on a helper: no copy is made here.
    wait_for_spare_copy();
    copying_spare_.reset();
    std::shared_ptr<Reusable> copy = std::move(spare_copy_->copy);
    spare_copy_.reset();
    // Any containers serve as the spare, even those of a snapshot an edit
    // replaced meanwhile; not those of a document that was cleared. The
    // copy replaces a first look's spare.
    std::optional<Reusable> replaced;
    if (copy != nullptr && copy_clears_ == clears_ && !spare_fits_shown()) {
        replaced = std::exchange(spare_, std::move(*copy));
        copy.reset();
    }
    struct Doomed {
        std::shared_ptr<Reusable> copy;
        std::optional<Reusable> replaced;
    };
    // Whatever is not kept goes beside this thread.
    if (copy != nullptr || replaced) {
        drop_off_thread(std::make_shared<Doomed>(
            Doomed{.copy = std::move(copy), .replaced = std::move(replaced)}));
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

}  // namespace kelvara_ide::ui::controllers
