#include "kelvara/frontend/ja/adapters/auto.hpp"

#include <array>
#include <exception>

#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/ja/registry.hpp"

namespace kelvara::frontend::ja {

namespace {

// Engines in order of preference; "kana" is the last resort.
constexpr std::array<const char*, 3> PREFERENCE = {"janome", "fugashi", "sudachi"};

std::shared_ptr<JapaneseAnalyzer> pick() {
    auto& registry = analyzer_registry();
    for (const char* candidate : PREFERENCE) {
        try {
            return registry.get(candidate);
        } catch (const std::exception& error) {
            if (!core::is_candidate_unavailable(error)) throw;
        }
    }
    return registry.get("kana");
}

}  // namespace

std::vector<JapaneseToken> AutoJapaneseAnalyzer::analyze(std::string_view text,
                                                         const core::FrontendContext* ctx) const {
    std::shared_ptr<JapaneseAnalyzer> chosen = delegate_.load(std::memory_order_acquire);
    if (!chosen) {
        chosen = pick();
        delegate_.store(chosen, std::memory_order_release);
    }
    return chosen->analyze(text, ctx);
}

std::shared_ptr<JapaneseAnalyzer> load_auto_analyzer() {
    return std::make_shared<AutoJapaneseAnalyzer>();
}

}  // namespace kelvara::frontend::ja
