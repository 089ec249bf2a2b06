#include "kelvara/frontend/zh/analyzer/adapters/auto.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/zh/analyzer/registry.hpp"

namespace kelvara::frontend::zh {

namespace {

// The failures that mean "not available here, try the next one": the shared
// candidate-unavailable group, then the operating-system family (ours and
// the standard library's, which std::filesystem and iostreams throw).
bool is_unavailable(const std::exception& error) noexcept {
    if (core::is_candidate_unavailable(error)) return true;
    return dynamic_cast<const core::OSError*>(&error) != nullptr ||
           dynamic_cast<const std::system_error*>(&error) != nullptr;
}

}  // namespace

AutoChineseAnalyzer::AutoChineseAnalyzer() : AutoChineseAnalyzer(Fields{}) {}

AutoChineseAnalyzer::AutoChineseAnalyzer(Fields fields)
    : name_(std::move(fields.name)),
      preferred_(std::move(fields.preferred)),
      registry_(fields.registry) {}

std::shared_ptr<ChineseAnalyzer> AutoChineseAnalyzer::load_delegate() const {
    if (auto chosen = delegate_.shared()) return chosen;
    core::Registry<ChineseAnalyzer>& registry =
        registry_ != nullptr ? *registry_ : analyzer_registry();
    std::exception_ptr last_failure;
    for (const auto& candidate : preferred_) {
        if (candidate == name_) continue;
        // An engine whose probe finds it absent is passed over without running
        // its loader: a loader may leave traces (a model folder in the working
        // folder) although it is bound to fail.
        if (registry.has(candidate) && !registry.available(candidate)) continue;
        try {
            return delegate_.publish(registry.get(candidate));
        } catch (const std::exception& error) {
            // Anything else (programming errors included) stops the walk.
            if (!is_unavailable(error)) throw;
            last_failure = std::current_exception();
        }
    }
    if (last_failure) std::rethrow_exception(last_failure);
    throw core::UnknownAdapterError("auto Chinese analyzer has no candidates");
}

std::vector<ChineseToken> AutoChineseAnalyzer::analyze(std::string_view text,
                                                       const core::FrontendContext* ctx) const {
    // Once chosen, the delegate is read without touching its reference count.
    if (const ChineseAnalyzer* chosen = delegate_.get()) return chosen->analyze(text, ctx);
    return load_delegate()->analyze(text, ctx);
}

std::vector<ChineseToken> AutoChineseAnalyzer::analyze_decoding(std::string_view text,
                                                                const core::FrontendContext* ctx,
                                                                DecodedRun& decoded) const {
    if (const ChineseAnalyzer* chosen = delegate_.get())
        return chosen->analyze_decoding(text, ctx, decoded);
    return load_delegate()->analyze_decoding(text, ctx, decoded);
}

bool AutoChineseAnalyzer::tokens_are_text() const noexcept {
    const ChineseAnalyzer* chosen = delegate_.get();
    return chosen != nullptr && chosen->tokens_are_text();
}

std::shared_ptr<ChineseAnalyzer> load_auto_analyzer() {
    return std::make_shared<AutoChineseAnalyzer>();
}

}  // namespace kelvara::frontend::zh
