#pragma once
// The last-resort analyzer: one token per code point. Needs nothing
// installed, so the Chinese frontend always has some division to offer.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/zh/analyzer.hpp"

namespace kelvara::frontend::zh {

class CharChineseAnalyzer final : public ChineseAnalyzer {
  public:
    explicit CharChineseAnalyzer(std::string name_ = "char") : name(std::move(name_)) {}

    // Every code point of `text` (white space, digits and marks included)
    // becomes a token with span [i, i + 1) and no tag; `ctx` is not read.
    std::vector<ChineseToken> analyze(std::string_view text,
                                      const core::FrontendContext* ctx) const override;

    const std::string name;
};

// The registry's loader for "char": a new analyzer with the default name.
std::shared_ptr<ChineseAnalyzer> load_char_analyzer();

}  // namespace kelvara::frontend::zh
