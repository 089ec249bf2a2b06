#include "kelvara_ide/ui/controllers/selection.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

#include "kelvara_ide/core/side_work.hpp"

namespace kelvara_ide::ui::controllers {

namespace {

std::vector<std::int32_t> to_positions(mapping::Int32Array found) {
    return std::vector<std::int32_t>(found.begin(), found.end());
}

// The music row behind a payload, when it names a measure.
const mapping::MusicXmlNode* measure_row(const std::optional<mapping::IrPayload>& payload) {
    if (!payload) return nullptr;
    const auto* node = mapping::payload_inline(*payload);
    if (node == nullptr) return nullptr;
    const auto* music = mapping::as_musicxml_node(*node);
    if (music == nullptr || music->measure_number.empty()) return nullptr;
    return music;
}

SelectionPtr enrich_with(const SelectionPtr& sel, std::span<const mapping::LeafBlock> leaves,
                         const mapping::PlacedLeaves& placements,
                         const mapping::CompactBrailleLayout& layout) {
    if (!sel) return sel;
    if (!sel->cell_positions) {
        if (const auto* music = measure_row(sel->ir_payload)) {
            std::optional<std::string> part;
            if (!music->part_id.empty()) part = music->part_id;
            auto out = std::make_shared<Selection>(*sel);
            out->cell_positions = to_positions(
                mapping::cells_for_measure_compact(layout, part, music->measure_number));
            return out;
        }
    }
    SelectionPtr working = sel;
    if (!working->source_span && working->ir_payload && working->leaf_index) {
        if (auto span =
                mapping::span_for_payload(*working->ir_payload, *working->leaf_index, leaves)) {
            auto out = std::make_shared<Selection>(*working);
            out->source_span = *span;
            working = std::move(out);
        }
    }
    if (!working->cell_positions && working->source_span) {
        auto out = std::make_shared<Selection>(*working);
        out->cell_positions = to_positions(
            mapping::cells_overlapping_compact(*working->source_span, layout, placements));
        working = std::move(out);
    }
    return working;
}

// Overwrites `out` with the leaves' placements, in the room it has.
void place_leaves(std::span<const mapping::LeafBlock> leaves,
                  std::vector<mapping::LeafPlacement>& out) {
    out.clear();
    out.reserve(leaves.size());
    for (const auto& leaf : leaves) {
        out.push_back({.braille_block_idx = leaf.braille_block_idx, .doc_offset = leaf.doc_offset});
    }
}

}  // namespace

std::vector<mapping::LeafPlacement> leaf_placements(std::span<const mapping::LeafBlock> leaves) {
    std::vector<mapping::LeafPlacement> out;
    place_leaves(leaves, out);
    return out;
}

SelectionPtr enrich_selection(const SelectionPtr& sel, std::span<const mapping::LeafBlock> leaves,
                              const mapping::CompactBrailleLayout& layout) {
    // Placements are only needed when cells are derived from a span.
    mapping::PlacedLeaves placements;
    if (sel && !sel->cell_positions) mapping::place_leaves(leaves, layout, placements);
    return enrich_with(sel, leaves, placements, layout);
}

// The placed leaves of one context, made once by whichever thread claims
// them first: a helper, or the GUI thread when a lookup needs them before
// the helper has started. Holds the context, so that it stays alive for a
// helper still at work after the bus moved on. A helper that runs out of
// memory leaves them to the lookup, which makes them on its own thread.
std::optional<SharedLeaves> shared_leaves(std::span<const mapping::LeafBlock> leaves,
                                          const SharedBlocks& shared, std::size_t before) {
    const std::size_t n = leaves.size();
    const auto blocks = static_cast<std::int64_t>(shared.blocks);
    // Ends past the blocks (the same blocks again) share every block.
    const std::size_t head = std::min(shared.head, shared.blocks);
    const std::size_t tail = std::min(shared.tail, shared.blocks - head);
    if (shared.serial == 0 || shared.since == 0 || n == 0 || leaves.front().top_index < 0 ||
        leaves.back().top_index >= blocks || leaves.front().top_index > leaves.back().top_index) {
        return std::nullopt;
    }
    // Leaves stand in document order: their top-level blocks never go back.
    const auto first_of = [&](std::int64_t top) {
        return static_cast<std::size_t>(std::partition_point(leaves.begin(), leaves.end(),
                                                             [top](const mapping::LeafBlock& leaf) {
                                                                 return leaf.top_index < top;
                                                             }) -
                                        leaves.begin());
    };
    SharedLeaves out{.head = first_of(static_cast<std::int64_t>(head)),
                     .tail = n - first_of(blocks - static_cast<std::int64_t>(tail))};
    if (out.head + out.tail > std::min(n, before)) return std::nullopt;
    return out;
}

struct SelectionBus::Placing {
    Placing(LeavesPtr of_leaves, mapping::CompactLayoutPtr over, mapping::PlacedLeaves room,
            std::uint64_t for_serial, std::optional<SharedLeaves> kept)
        : leaves(std::move(of_leaves)),
          layout(std::move(over)),
          placed(std::move(room)),
          serial(for_serial),
          ends(kept) {}

    void run() {
        if (claimed.exchange(true)) return;
        bool made = true;
        try {
            place();
        } catch (const std::bad_alloc&) {
            made = false;
        }
        {
            const std::lock_guard lock(mutex);
            done = true;
            failed = !made;
            placed_for = made ? serial : 0;
            // Placed: the context goes, so that the snapshot it belongs to
            // is held by no job (the assembler reuses one nobody holds).
            if (made) {
                leaves.reset();
                layout.reset();
            }
        }
        finished.notify_all();
    }

    const mapping::PlacedLeaves& take() {
        run();
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return done; });
        if (failed) {
            // Over lists the failure left in any state: every leaf.
            ends.reset();
            place();
            failed = false;
            placed_for = serial;
        }
        return placed;
    }

    // Lets go of the context, so that no job holds the snapshot it belongs
    // to when the next publish replaces it (its publisher reuses a snapshot
    // only when nobody else holds it): a job not begun never runs, one under
    // way is waited for. The lists may then be refilled by another job.
    void abandon() {
        const bool begun = claimed.exchange(true);
        std::unique_lock lock(mutex);
        if (begun) finished.wait(lock, [this] { return done; });
        done = true;
        leaves.reset();
        layout.reset();
    }

    void place() {
        std::span<const mapping::LeafBlock> of;
        if (leaves) of = *leaves;
        if (ends) {
            mapping::place_leaves_between(of, *layout, ends->head, ends->tail, placed);
        } else {
            mapping::place_leaves(of, *layout, placed);
        }
    }

    LeavesPtr leaves;
    mapping::CompactLayoutPtr layout;
    mapping::PlacedLeaves placed;
    // The snapshot the leaves are of (0: not told), and the leaves at its
    // ends that `placed` holds already, from the snapshot placed before.
    std::uint64_t serial = 0;
    std::optional<SharedLeaves> ends;
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool failed = false;
    // The snapshot `placed` holds the placement of, once placed (0: none).
    std::uint64_t placed_for = 0;
};

SelectionBus::SelectionBus(QObject* parent) : QObject(parent) {}

void SelectionBus::update_state(LeavesPtr leaves, mapping::CompactLayoutPtr layout,
                                SharedBlocks shared) {
    leaves_ = std::move(leaves);
    layout_ = std::move(layout);
    mapping::PlacedLeaves room;
    std::uint64_t placed_for = 0;
    if (placing_) {
        placing_->abandon();
        room = std::move(placing_->placed);
        placed_for = placing_->placed_for;
    }
    placing_.reset();
    if (!layout_) return;
    // The lists hold the snapshot this one builds on: an edit places only
    // the leaves between the ends it left alone (a long document's million
    // leaves each read a block of the layout elsewhere in memory).
    std::optional<SharedLeaves> ends;
    if (leaves_ && placed_for != 0 && shared.since == placed_for) {
        ends = shared_leaves(*leaves_, shared, room.leaves.size());
    }
    // Started now, beside the GUI thread, so that the first lookup after the
    // publish (a click in another pane) finds them ready and the publish
    // itself waits for nothing.
    auto job = std::make_shared<Placing>(leaves_, layout_, std::move(room), shared.serial, ends);
    placing_ = job;
    kelvara_ide::core::run_beside([job] { job->run(); });
}

const mapping::PlacedLeaves& SelectionBus::placed() { return placing_->take(); }

void SelectionBus::emit_enriched(SelectionPtr sel) {
    if (!layout_ || !placing_) return;
    std::span<const mapping::LeafBlock> leaves;
    if (leaves_) leaves = *leaves_;
    auto done = enrich_with(sel, leaves, placed(), *layout_);
    Q_EMIT selection_changed(done);
}

void SelectionBus::emit_from_ir(mapping::IrPayload ir_payload, std::int64_t leaf_index) {
    if (!layout_) return;
    auto sel = std::make_shared<Selection>();
    sel->ir_payload = std::move(ir_payload);
    sel->leaf_index = leaf_index;
    emit_enriched(std::move(sel));
}

void SelectionBus::emit_from_source_span(const kelvara::core::Span& span) {
    if (!layout_) return;
    auto sel = std::make_shared<Selection>();
    sel->source_span = span;
    emit_enriched(std::move(sel));
}

void SelectionBus::clear() { Q_EMIT selection_changed(std::make_shared<const Selection>()); }

void SelectionBus::release() {
    leaves_.reset();
    layout_.reset();
    // The lists go too: a closed tab keeps no list of its leaves.
    if (placing_) placing_->abandon();
    placing_.reset();
}

}  // namespace kelvara_ide::ui::controllers
