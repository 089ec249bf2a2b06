#include "kelvara_ide/ui/compile/compile_road.hpp"

#include <algorithm>
#include <utility>

#include "kelvara_ide/ui/compile/internal/assemble_stage.hpp"
#include "kelvara_ide/ui/compile/internal/compile_stage.hpp"

namespace kelvara_ide::ui::compile {

std::string TranslationSnapshot::doc_text() const { return mapping::build_doc_text(leaves); }

std::size_t TranslationSnapshot::doc_text_size() const noexcept {
    std::size_t bytes = leaves.empty() ? 0 : leaves.size() - 1;
    for (const auto& leaf : leaves) bytes += leaf.source_text.size();
    return bytes;
}

std::optional<kelvara::pipeline::TranslationResult> TranslationSnapshot::result() const {
    if (!ir || !layout) return std::nullopt;
    std::vector<std::string> block_sources;
    block_sources.reserve(leaves.size());
    for (const auto& leaf : leaves) block_sources.push_back(leaf.source_text);
    auto braille =
        mapping::reconstruct_braille_document(*layout, block_sources, {.metadata = ir->metadata});
    // Appended directly: the warnings were collected under the document's
    // own run mode and pass no mode rule a second time.
    auto collector =
        std::make_shared<kelvara::core::WarningCollector>(kelvara::core::RunMode::normal);
    collector->warnings() = warnings;
    return kelvara::pipeline::TranslationResult{
        .text = source_text,
        // The result type holds a writable document; this one is the
        // snapshot's and stays read-only by contract.
        .ir = std::const_pointer_cast<kelvara::ir::DocumentIR>(ir),
        .braille_ir = std::move(braille),
        .warnings = std::move(collector),
        .default_renderer = default_renderer,
    };
}

CompileRoad::CompileRoad(RoadParts parts, QObject* parent) : QObject(parent) {
    coordinator_ =
        new CompileCoordinator(parts.worker, parts.debounce_ms, std::move(parts.inputs), this);
    if (parts.overrides) coordinator_->set_overrides_provider(std::move(parts.overrides));
    assembler_ = std::make_unique<SnapshotAssembler>(SnapshotAssemblerParts{
        .coordinator = *coordinator_,
        .override_store = parts.override_store,
        .case_store = parts.case_store,
        .document_model = parts.document_model,
        .before_publish = std::move(parts.before_publish),
        .publish =
            [this](SnapshotPtr snapshot) {
                Q_EMIT snapshot_published(snapshot);
                // The snapshot is shown: the blocks past its edit move now.
                coordinator_->move_later_blocks_when_idle();
            },
        .get_pane_layout = std::move(parts.get_pane_layout),
        .get_pipeline = std::move(parts.get_pipeline),
    });
    connect(coordinator_, &CompileCoordinator::compile_started, this,
            &CompileRoad::compile_started);
    connect(coordinator_, &CompileCoordinator::compile_finished, this,
            &CompileRoad::compile_finished);
    connect(coordinator_, &CompileCoordinator::ready_to_publish, this, [this] { publish(); });
    // A long document shows its first screenful before it has compiled
    // whole.
    connect(coordinator_, &CompileCoordinator::visible_blocks_ready, this,
            [this] { assembler_->publish_preview(); });
}

CompileRoad::~CompileRoad() {
    // The assembler borrows the coordinator; it goes first.
    assembler_.reset();
    delete coordinator_;
    coordinator_ = nullptr;
}

void CompileRoad::apply_edit() {
    assembler_->copy_spare_for_edit();
    coordinator_->forget_edits();
    coordinator_->schedule();
}

void CompileRoad::apply_edit(const domain::SourceChange& change) {
    // Before the edit is planned: the copy is of the snapshot shown.
    assembler_->copy_spare_for_edit();
    coordinator_->schedule(&change);
}

void CompileRoad::compile_now(bool may_leave_thread) { coordinator_->kick_now(may_leave_thread); }

void CompileRoad::flush() { coordinator_->flush(); }

void CompileRoad::set_pipeline(PipelinePtr pipeline) {
    coordinator_->set_pipeline(std::move(pipeline));
}

void CompileRoad::reset(bool new_document) {
    if (new_document) {
        coordinator_->reset_for_new_document();
    } else {
        coordinator_->reset();
    }
}

void CompileRoad::close() {
    coordinator_->reset();
    assembler_->release();
}

void CompileRoad::release() {
    coordinator_->release();
    assembler_->release();
}

void CompileRoad::publish() { assembler_->publish_snapshot(); }

void CompileRoad::republish() { assembler_->republish(); }

const std::shared_ptr<const kelvara::ir::DocumentIR>& CompileRoad::parsed_doc() const {
    return coordinator_->doc();
}

bool CompileRoad::has_parsed_doc() const noexcept { return coordinator_->doc_unmoved() != nullptr; }

bool CompileRoad::slots_complete() const {
    if (!coordinator_->doc_unmoved()) return false;
    const auto& slots = coordinator_->compiled_blocks();
    return std::all_of(slots.begin(), slots.end(),
                       [](const auto& slot) { return slot != nullptr; });
}

CompiledCounts CompileRoad::compiled_counts() const {
    CompiledCounts out;
    const auto& parsed = coordinator_->doc_unmoved();
    out.sources = parsed ? static_cast<std::int64_t>(parsed->blocks.size()) : 0;
    for (const auto& slot : coordinator_->compiled_blocks()) {
        if (!slot) continue;
        out.braille += static_cast<std::int64_t>(slot->compact_blocks.size());
        out.warnings += static_cast<std::int64_t>(slot->warnings.size());
    }
    return out;
}

bool CompileRoad::is_compiling() const noexcept { return coordinator_->is_compiling(); }

bool CompileRoad::is_busy() const noexcept {
    return coordinator_->is_busy() || assembler_->is_assembling();
}

bool CompileRoad::is_planning() const noexcept { return coordinator_->is_planning(); }

const SnapshotPtr& CompileRoad::last_snapshot() const noexcept {
    return assembler_->last_snapshot();
}

std::size_t CompileRoad::cached_blocks() const noexcept { return coordinator_->cache().size(); }

}  // namespace kelvara_ide::ui::compile
