#include "kelvara_ide/ui/mapping/merge_results.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"

namespace kelvara_ide::ui::mapping {

namespace {

template <class T>
void append(std::vector<T>& into, const std::vector<T>& tail) {
    into.insert(into.end(), tail.begin(), tail.end());
}

std::int64_t separator_length() { return text_length(SOURCE_SEPARATOR); }

}  // namespace

kelvara::ir::BrailleBlock shift_braille_block(const kelvara::ir::BrailleBlock& block,
                                              std::int64_t offset) {
    if (offset == 0) return block;
    kelvara::ir::BrailleBlock out = block;
    for (kelvara::ir::BrailleCell& cell : out.cells) {
        const auto span = cell.source_span();
        if (!span) continue;
        cell = kelvara::ir::BrailleCell::from_mask(
            cell.dot_mask(), cell.role(),
            kelvara::core::Span(span->start() + offset, span->end() + offset), cell.source_text());
    }
    return out;
}

kelvara::pipeline::TranslationResult merge_translation_results(
    std::span<const kelvara::pipeline::TranslationResult> results) {
    if (results.empty()) {
        throw kelvara::core::ValueError("merge_translation_results: empty input");
    }
    if (results.size() == 1) return results.front();
    const kelvara::pipeline::TranslationResult& first = results.front();
    kelvara::pipeline::TranslationResult out;
    auto doc = std::make_shared<kelvara::ir::DocumentIR>();
    // Layout settings belong to the window, so every result carries the
    // same braille metadata: the first one's stands for all.
    if (!first.braille_ir.metadata->empty()) out.braille_ir.metadata = first.braille_ir.metadata;
    std::int64_t offset = 0;
    bool any = false;
    for (const auto& result : results) {
        // A blank tab's empty-paragraph snapshot would carry blocks whose
        // spans lie beyond the joined text.
        if (result.text.empty()) continue;
        if (any) out.text += SOURCE_SEPARATOR;
        out.text += result.text;
        any = true;
        if (result.ir) append(doc->blocks, result.ir->blocks);
        for (const auto& block : result.braille_ir.blocks) {
            out.braille_ir.blocks.push_back(shift_braille_block(block, offset));
        }
        offset += text_length(result.text) + separator_length();
    }
    out.ir = std::move(doc);
    out.warnings = std::make_shared<kelvara::core::WarningCollector>(
        first.warnings ? first.warnings->mode() : kelvara::core::RunMode::normal);
    for (const auto& result : results) {
        if (!result.warnings) continue;
        // Spans stay in the coordinates of their own documents; appended as
        // recorded (emitting again could trip a strict run mode).
        append(out.warnings->warnings(), result.warnings->warnings());
    }
    out.default_renderer = first.default_renderer;
    return out;
}

}  // namespace kelvara_ide::ui::mapping
