#pragma once
// "auto": on its first analyze call, picks the first of janome, fugashi and
// sudachi that loads from the analyzer registry (an absent engine, an unknown
// name, a missing model or an incompatible engine version moves on; any other
// failure stops the pick and reaches the caller), else the registry's "kana".
// The choice is the registry's shared instance and stays for the life of this
// object; clearing the registry's cache builds a new auto analyzer that picks
// again. A failed pick remembers nothing.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/ja/tokens.hpp"

namespace kelvara::frontend::ja {

class AutoJapaneseAnalyzer final : public JapaneseAnalyzer {
  public:
    explicit AutoJapaneseAnalyzer(std::string name = "auto") : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    std::vector<JapaneseToken> analyze(std::string_view text,
                                       const core::FrontendContext* ctx = nullptr) const override;
    // The chosen analyzer, or null before the first successful pick.
    std::shared_ptr<JapaneseAnalyzer> delegate() const {
        return delegate_.load(std::memory_order_acquire);
    }

  private:
    std::string name_;
    // Set once picked; two threads racing on the first call may both pick,
    // and get the same cached instance unless the registry changed between.
    mutable std::atomic<std::shared_ptr<JapaneseAnalyzer>> delegate_{nullptr};
};

// The registry's loader for "auto": a new analyzer without a choice; asks the
// registry for nothing.
std::shared_ptr<JapaneseAnalyzer> load_auto_analyzer();

}  // namespace kelvara::frontend::ja
