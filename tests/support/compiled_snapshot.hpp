#pragma once
// A translation snapshot of a Markdown text compiled block by block by the
// real engine and packed as the snapshot assembler packs one: the common
// fixture of the studio's controller and pane tests.
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/ui/controllers/compile_coordinator.hpp"
#include "kelvara_ide/ui/controllers/snapshot_assembler.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"

namespace kelvara_test {

// One pipeline for the whole test program (the current Chinese profile).
inline const kelvara::pipeline::Pipeline& studio_pipeline() {
    static const kelvara::pipeline::Pipeline instance(
        kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    return instance;
}

// Paragraphs separated by blank lines, as Markdown writes them.
inline std::string markdown_paragraphs(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += "\n\n";
        out += text;
    }
    return out;
}

inline kelvara_ide::ui::controllers::SnapshotPtr compiled_snapshot(
    const std::string& markdown, std::vector<kelvara::core::Warning> warnings = {}) {
    namespace controllers = kelvara_ide::ui::controllers;
    const auto& pipeline = studio_pipeline();
    const auto parsed = pipeline.parse_text(markdown, {.format = "markdown"});
    std::vector<controllers::CachedBlockPtr> slots;
    for (const auto& block : parsed.blocks) {
        slots.push_back(controllers::CachedBlock::from_compiled(pipeline.translate_block(block)));
    }
    std::vector<kelvara_ide::ui::mapping::CompactBlockPtr> compact;
    for (const auto& slot : slots) {
        compact.insert(compact.end(), slot->compact_blocks.begin(), slot->compact_blocks.end());
    }
    kelvara::core::WarningCollector collector;
    collector.warnings() = std::move(warnings);
    return controllers::assemble_snapshot(
        {.populated_doc = controllers::SnapshotAssembler::build_populated_doc(parsed, slots),
         .compact_blocks = compact,
         .warnings = std::move(collector),
         .overrides = {},
         .warning_cases = {},
         .source_text = markdown,
         .source_editable = true,
         .pane_layout = {},
         .profile_name = pipeline.profile_name(),
         .default_renderer = "unicode"});
}

}  // namespace kelvara_test
