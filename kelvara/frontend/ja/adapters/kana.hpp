#pragma once
// The analyzer that needs no morphological engine, so Japanese text always
// translates: a maximal kana run is one token read as written (は stays は),
// every other character a token of its own without a reading. No part of
// speech, hence no automatic word spaces.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/ja/tokens.hpp"

namespace kelvara::frontend::ja {

class KanaJapaneseAnalyzer final : public JapaneseAnalyzer {
  public:
    explicit KanaJapaneseAnalyzer(std::string name = "kana") : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    // Tokens cover `text` without gaps, spans in code points from its start.
    // `ctx` is not read. Keeps no state: safe on any number of threads.
    std::vector<JapaneseToken> analyze(std::string_view text,
                                       const core::FrontendContext* ctx = nullptr) const override;

  private:
    std::string name_;
};

// The registry's loader for "kana"; never fails.
std::shared_ptr<JapaneseAnalyzer> load_kana_analyzer();

}  // namespace kelvara::frontend::ja
