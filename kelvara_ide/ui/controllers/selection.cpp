#include "kelvara_ide/ui/controllers/selection.hpp"

#include <QTimer>
#include <utility>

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
                         std::span<const mapping::LeafPlacement> placements,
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
    std::vector<mapping::LeafPlacement> placements;
    if (sel && !sel->cell_positions) placements = leaf_placements(leaves);
    return enrich_with(sel, leaves, placements, layout);
}

SelectionBus::SelectionBus(QObject* parent) : QObject(parent) {}

void SelectionBus::update_state(LeavesPtr leaves, mapping::CompactLayoutPtr layout) {
    leaves_ = std::move(leaves);
    layout_ = std::move(layout);
    placements_current_ = false;
    // Made once the publish has returned, so that the first lookup after it
    // (a click in another pane) finds them ready without the publish itself
    // waiting for them.
    if (!placing_queued_ && leaves_) {
        placing_queued_ = true;
        QTimer::singleShot(0, this, [this] {
            placing_queued_ = false;
            ensure_placements();
        });
    }
}

void SelectionBus::ensure_placements() {
    if (placements_current_ || !layout_) return;
    std::span<const mapping::LeafBlock> leaves;
    if (leaves_) leaves = *leaves_;
    place_leaves(leaves, placements_);
    placements_current_ = true;
}

void SelectionBus::emit_enriched(SelectionPtr sel) {
    if (!layout_) return;
    ensure_placements();
    std::span<const mapping::LeafBlock> leaves;
    if (leaves_) leaves = *leaves_;
    auto done = enrich_with(sel, leaves, placements_, *layout_);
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
    // The room goes too: a closed tab keeps no list of its leaves.
    placements_ = {};
    placements_current_ = false;
}

}  // namespace kelvara_ide::ui::controllers
