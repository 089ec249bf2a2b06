#pragma once
// The built-in handler of the override kind "pinyin": it forces the reading
// of one word, of every same word of the document, or (through the window's
// flow) of the word in the personal dictionary. Before the editor opens it
// works out the reading to pre-fill, up to CANDIDATE_CAP candidate readings
// (the curated ones first, then the engine's own reading data, most likely
// first) and the scope to preselect; the editor's answer becomes a fresh
// override, or nothing on cancel or an empty reading.
//
// Stateless: every opening starts again from its context, and the reading
// data is asked afresh each time. GUI thread only.
#include <QObject>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/ui/features/llm_assist.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

// One list of readings per character of a surface, most likely first;
// absent when no reading data is at hand.
using ReadingLookup =
    std::function<std::optional<std::vector<std::vector<std::string>>>(std::string_view surface)>;

// The engine's shipped reading data.
ReadingLookup engine_reading_lookup();

class PinyinOverrideHandler : public core::OverrideHandler {
  public:
    // The reading-data stage stops once the list holds this many.
    static constexpr std::size_t CANDIDATE_CAP = 8;
    // Code points of source text on each side of the word for the assistant.
    static constexpr std::size_t SOURCE_CONTEXT_WINDOW = 24;
    // The warning code the assistant is asked about without a warning.
    static constexpr std::string_view FALLBACK_ASSIST_CODE = "LOW_CONFIDENCE_PINYIN";

    std::string kind() const override { return "pinyin"; }
    std::string label_key() const override { return "override.kind.pinyin.label"; }
    // True for any Word; the warning is not consulted.
    bool can_handle(const core::OverridePayload& payload,
                    const std::optional<kelvara::core::Warning>& warning) const override;
    core::OverridePtr open_editor(QObject* parent, const core::OverrideContext& ctx) override;

    // The existing override's reading (even empty), else the Word's reading.
    static std::string current_pinyin(const core::OverrideContext& ctx);
    // The extras' "pinyin_candidates", then the warning's candidates, then
    // the reading data's combinations (first readings first, the last
    // character varying fastest) until CANDIDATE_CAP; empty and repeated
    // readings are left out.
    static std::vector<std::string> gather_candidates(
        const core::OverrideContext& ctx, const ReadingLookup& lookup = engine_reading_lookup());
    // "document" when the existing override is document-wide, else "node".
    static std::string current_scope(const core::OverrideContext& ctx);
    // The source text before and after the context's span in the parent
    // window's current braille document; two empty texts when any piece is
    // missing or the span does not fit the text.
    static std::pair<std::string, std::string> source_context(
        QObject* parent, const core::OverrideContext& ctx,
        std::size_t window = SOURCE_CONTEXT_WINDOW);
    // The `window` code points of `text` before `span` and after it; two
    // empty texts unless the span lies inside the text.
    static std::pair<std::string, std::string> context_around(std::string_view text,
                                                              const kelvara::core::Span& span,
                                                              std::size_t window);
    // The assistant for this word, or null when none is offered.
    static std::unique_ptr<features::LLMAssist> build_pinyin_assist(
        QObject* parent, const core::OverrideContext& ctx, const std::string& current);
};

// Registers one PinyinOverrideHandler in the process-wide registry.
void register_pinyin_handler();

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
