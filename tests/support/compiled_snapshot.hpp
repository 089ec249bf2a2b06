#pragma once
// A translation snapshot of a Markdown text compiled block by block by the
// real engine and packed as the snapshot assembler packs one: the common
// fixture of the studio's controller and pane tests.
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/ui/compile/compile_road.hpp"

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

inline kelvara_ide::ui::compile::SnapshotPtr compiled_snapshot(
    const std::string& markdown, std::vector<kelvara::core::Warning> warnings = {}) {
    const auto& pipeline = studio_pipeline();
    const auto parsed = pipeline.parse_text(markdown, {.format = "markdown"});
    std::vector<kelvara::pipeline::CompiledBlock> blocks;
    for (const auto& block : parsed.blocks) blocks.push_back(pipeline.translate_block(block));
    // A named layout: GCC 12 at -O3 takes a temporary one's strings for unset.
    const kelvara_ide::ui::features::BraillePaneLayout layout;
    return kelvara_ide::ui::compile::pack_compiled_document(
        {.parsed = parsed,
         .blocks = blocks,
         .warnings = std::move(warnings),
         .source_text = markdown,
         .source_editable = true,
         .pane_layout = layout,
         .profile_name = pipeline.profile_name(),
         .default_renderer = "unicode"});
}

}  // namespace kelvara_test
