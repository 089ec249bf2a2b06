#pragma once
// The analyzer behind the name "jieba": a thin adapter over a segmenter that
// gives each word with its code-point offsets, so no span recovery is needed.
// The segmenter is a plain function so that the adapter can run over any
// operation of the same contract; load_jieba_analyzer binds the real engine
// (JiebaEngine over the shipped dictionary resource).
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "kelvara/core/registry.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"
#include "kelvara/frontend/zh/jieba_engine.hpp"

namespace kelvara::frontend::zh {

class JiebaChineseAnalyzer final : public ChineseAnalyzer {
  public:
    // The words of a text in order, each with its start and (exclusive) end
    // in code points from the start of that text.
    using TokenizeFn = std::function<std::vector<JiebaToken>(std::string_view)>;

    explicit JiebaChineseAnalyzer(TokenizeFn tokenize_fn_ = nullptr)
        : tokenize_fn(std::move(tokenize_fn_)) {}
    // Over the engine itself: tokenize_fn cuts with it as well, and analyze
    // asks it for the words in a vector this thread keeps from run to run.
    explicit JiebaChineseAnalyzer(std::shared_ptr<const JiebaEngine> engine);

    // One token per word, surface and offsets exactly as the segmenter gave
    // them, no tag; the entry checks them. An empty text never reaches the
    // segmenter. `ctx` is not read and nothing is reported. An offset pair
    // that is not a span (end before start) fails as the Span refuses it;
    // anything the segmenter throws passes through.
    std::vector<ChineseToken> analyze(std::string_view text,
                                      const core::FrontendContext* ctx) const override;
    // The same tokens; over the engine, the text's code points as the cut
    // decoded them are left in `decoded` (cleared for a tokenize_fn).
    std::vector<ChineseToken> analyze_decoding(std::string_view text,
                                               const core::FrontendContext* ctx,
                                               DecodedRun& decoded) const override;
    // Over the engine the tokens are the text's own bytes at the engine's
    // cuts; a tokenize_fn's words are taken as given and checked.
    bool tokens_are_text() const noexcept override;

    const TokenizeFn tokenize_fn;

  private:
    std::shared_ptr<const JiebaEngine> engine_;
};

// The registry's loader: reads the dictionary resource at `resource` and
// returns a new analyzer over it (default: JiebaEngine::default_resource_path()).
// A resource that is not there throws ModuleNotFoundError for the module
// "jieba", which the registry reports as the missing extra "jieba"; a
// resource that is there but unreadable or damaged fails as JiebaEngine::load
// reports it.
std::shared_ptr<ChineseAnalyzer> load_jieba_analyzer();
std::shared_ptr<ChineseAnalyzer> load_jieba_analyzer(const std::filesystem::path& resource);

// Whether the dictionary resource is present, without reading it.
core::Probe jieba_probe();
core::Probe jieba_probe(std::filesystem::path resource);

}  // namespace kelvara::frontend::zh
