#include "kelvara_ide/ui/controllers/translation_bus.hpp"

#include <utility>

namespace kelvara_ide::ui::controllers {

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

TranslationBus::TranslationBus(QObject* parent) : QObject(parent) {}

void TranslationBus::publish(SnapshotPtr snap) { Q_EMIT translation_changed(snap); }

void TranslationBus::clear() { publish(std::make_shared<const TranslationSnapshot>()); }

}  // namespace kelvara_ide::ui::controllers
