#pragma once
// The analyzer behind the name "auto": on first use it walks a preference
// list through the analyzer registry and keeps the first candidate that
// loads. A candidate that is not available here (not registered, engine or
// model missing, incompatible dependency, or an operating-system failure
// while its loader reads files) is passed over silently; any other failure
// stops the walk and reaches the caller.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/registry.hpp"
#include "kelvara/core/set_once.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"

namespace kelvara::frontend::zh {

class AutoChineseAnalyzer final : public ChineseAnalyzer {
  public:
    struct Fields {
        // The adapter's own name; a candidate of that name is skipped.
        std::string name = "auto";
        // Candidate names, most preferred first.
        std::vector<std::string> preferred = {"thulac", "hanlp", "jieba", "char"};
        // Where candidates are looked up; null: the process-wide analyzer
        // registry.
        core::Registry<ChineseAnalyzer>* registry = nullptr;
    };

    AutoChineseAnalyzer();
    explicit AutoChineseAnalyzer(Fields fields);

    // The chosen candidate's analyze on the same arguments, unchanged.
    std::vector<ChineseToken> analyze(std::string_view text,
                                      const core::FrontendContext* ctx) const override;
    // The chosen candidate's analyze_decoding, unchanged.
    std::vector<ChineseToken> analyze_decoding(std::string_view text,
                                               const core::FrontendContext* ctx,
                                               DecodedRun& decoded) const override;
    // What the chosen candidate says of its tokens; false before one is chosen.
    bool tokens_are_text() const noexcept override;

    // The chosen candidate, chosen on first need and then kept for the life
    // of this instance (published once; concurrent first calls may both
    // walk, and both get the first choice published). After a failed
    // walk nothing is kept and the next call walks again. With every
    // candidate unavailable the last candidate's failure is rethrown as it
    // was; with no candidate to try at all, UnknownAdapterError
    // "auto Chinese analyzer has no candidates".
    std::shared_ptr<ChineseAnalyzer> load_delegate() const;

    const std::string& name() const noexcept { return name_; }
    const std::vector<std::string>& preferred() const noexcept { return preferred_; }

  private:
    std::string name_;
    std::vector<std::string> preferred_;
    core::Registry<ChineseAnalyzer>* registry_;
    mutable core::SetOnce<ChineseAnalyzer> delegate_;
};

// The registry's loader for "auto": a new instance with every default.
std::shared_ptr<ChineseAnalyzer> load_auto_analyzer();

}  // namespace kelvara::frontend::zh
