#include "kelvara_ide/ui/controllers/snapshot_assembler.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>

#include "kelvara/core/json.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/compile_planning.hpp"

namespace kelvara_ide::ui::controllers {

namespace ir = kelvara::ir;
namespace kcore = kelvara::core;
using domain::AnchorState;
using domain::Override;

SnapshotPtr assemble_snapshot(AssembleSnapshotArgs args) {
    auto& doc = *args.populated_doc;
    if (!doc.metadata->is_object()) *doc.metadata = kcore::Json::object();
    (*doc.metadata)["profile"] = args.profile_name;

    auto snap = std::make_shared<TranslationSnapshot>();
    snap->leaves = mapping::collect_leaves(doc);
    snap->ir_roots = mapping::build_ir_tree(doc, snap->leaves);
    snap->layout = mapping::assemble_compact_layout(
        args.compact_blocks, args.pane_layout.to_layout_options(),
        {.show_page_break_marker = args.pane_layout.show_page_break_marker});
    snap->warnings = std::move(args.warnings.warnings());
    snap->doc_text = mapping::build_doc_text(snap->leaves);
    snap->source_text = std::move(args.source_text);
    snap->source_editable = args.source_editable;
    snap->overrides = std::move(args.overrides);
    snap->warning_cases = std::move(args.warning_cases);
    snap->default_renderer = std::move(args.default_renderer);
    snap->ir = std::move(args.populated_doc);
    return snap;
}

SnapshotAssembler::SnapshotAssembler(SnapshotAssemblerParts parts) : parts_(std::move(parts)) {}

std::shared_ptr<ir::DocumentIR> SnapshotAssembler::build_populated_doc(
    const ir::DocumentIR& doc, const std::vector<CachedBlockPtr>& slots) {
    std::vector<ir::BlockPtr> blocks;
    blocks.reserve(slots.size());
    for (const auto& slot : slots) blocks.push_back(slot->ir);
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

SnapshotAssembler::Reanchored SnapshotAssembler::reanchor_overrides(
    const ir::DocumentIR& populated) const {
    // The worker's verdicts, by id: the lowest block wins, except that a
    // verdict that is not lost beats a lost one.
    std::unordered_map<std::string, Override> verdicts;
    const auto& reanchor_slots = parts_.coordinator.block_reanchor();
    for (std::size_t block_idx = 0; block_idx < reanchor_slots.size(); ++block_idx) {
        const auto& entry = reanchor_slots[block_idx];
        if (!entry || entry->empty()) continue;
        for (const auto& raw : *entry) {
            Override verdict = raw;
            if (!verdict.block_path.empty()) {
                verdict.block_path.front() = static_cast<std::int64_t>(block_idx);
            }
            auto found = verdicts.find(verdict.override_id);
            if (found == verdicts.end()) {
                verdicts.emplace(verdict.override_id, std::move(verdict));
            } else if (found->second.anchor_state == AnchorState::lost &&
                       verdict.anchor_state != AnchorState::lost) {
                found->second = std::move(verdict);
            }
        }
    }

    const auto block_count = static_cast<std::int64_t>(populated.blocks.size());
    Reanchored out;
    for (const auto& stored : parts_.override_store.overrides()) {
        const bool was_applicable = domain::is_applicable(stored);
        Override current = stored;
        if (auto found = verdicts.find(stored.override_id); found != verdicts.end()) {
            // Only the anchor fields come from the verdict: a status change
            // made while the batch compiled stays.
            current =
                domain::with_anchor(stored, found->second.anchor_state, found->second.block_path);
            if (current.anchor_state == AnchorState::lost) {
                current = domain::reanchor(populated, current);
            }
        } else if (current.block_path.empty() || current.block_path.front() < 0 ||
                   current.block_path.front() >= block_count ||
                   current.anchor_state == AnchorState::lost) {
            current = domain::reanchor(populated, current);
        }
        if (domain::is_applicable(current) && !was_applicable) out.revived = true;
        out.merged.push_back(std::move(current));
    }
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
    auto populated = build_populated_doc(*doc, slots);
    auto reanchored = reanchor_overrides(*populated);
    const bool revived = reanchored.revived;
    broadcast(std::move(populated), slots, std::move(reanchored.merged));
    if (revived) coordinator.schedule();
}

void SnapshotAssembler::republish() {
    const auto& coordinator = parts_.coordinator;
    const auto& doc = coordinator.doc();
    const auto& slots = coordinator.compiled_blocks();
    if (!doc || slots.empty()) return;
    for (const auto& slot : slots) {
        if (!slot) return;
    }
    broadcast(build_populated_doc(*doc, slots), slots, std::nullopt);
}

void SnapshotAssembler::broadcast(std::shared_ptr<ir::DocumentIR> populated,
                                  const std::vector<CachedBlockPtr>& slots,
                                  std::optional<std::vector<Override>> reanchored) {
    // Display offset of each top-level block: that of its first leaf.
    std::unordered_map<const ir::Block*, std::int64_t> block_offsets;
    for (const auto& leaf : mapping::collect_leaves(*populated)) {
        const ir::Block* top = leaf.parent ? leaf.parent.get() : leaf.block.get();
        block_offsets.emplace(top, leaf.doc_offset);
    }

    std::vector<mapping::CompactBlockPtr> compact_blocks;
    kcore::WarningCollector collector;
    for (const auto& slot : slots) {
        compact_blocks.insert(compact_blocks.end(), slot->compact_blocks.begin(),
                              slot->compact_blocks.end());
        std::int64_t offset = 0;
        if (auto found = block_offsets.find(slot->ir.get()); found != block_offsets.end()) {
            offset = found->second;
        }
        for (const auto& warning : slot->warnings) {
            collector.warnings().push_back(shift_warning_span(warning, offset));
        }
    }

    parts_.case_store.sync_warning_cases(collector.warnings());
    const PipelinePtr pipeline = parts_.get_pipeline();
    std::vector<Override> overrides = reanchored ? *reanchored : parts_.override_store.overrides();
    auto snapshot = assemble_snapshot({
        .populated_doc = std::move(populated),
        .compact_blocks = std::move(compact_blocks),
        .warnings = std::move(collector),
        .overrides = std::move(overrides),
        .warning_cases = parts_.case_store.warning_cases(),
        .source_text = parts_.document_model.source_text(),
        .source_editable = parts_.document_model.source_editable(),
        .pane_layout = parts_.get_pane_layout(),
        .profile_name = pipeline->profile_name(),
        .default_renderer = pipeline->default_renderer(),
    });
    // The store takes the re-anchored list only now that a snapshot showing
    // it exists.
    if (reanchored) parts_.override_store.replace(std::move(*reanchored));
    last_snapshot_ = snapshot;
    parts_.selection_bus.update_state(LeavesPtr(snapshot, &snapshot->leaves), snapshot->layout);
    parts_.translation_bus.publish(snapshot);
}

}  // namespace kelvara_ide::ui::controllers
