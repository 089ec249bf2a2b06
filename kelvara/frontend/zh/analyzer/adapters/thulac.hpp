#pragma once
// The analyzer behind the name `thulac`: THULAC in segmentation-only mode,
// spans rebuilt by the cursor search. The engine is reached only through an
// injected cut function; the loader checks the model files that ship inside
// the THULAC package before building it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/registry.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"

namespace kelvara::frontend::zh {

// The optional component that provides THULAC, and its probe module.
inline constexpr std::string_view THULAC_EXTRA = "thulac";

// THULAC's list form: one (word, tag) pair per word in text order.
using ThulacCutFn =
    std::function<std::vector<std::pair<std::string, std::string>>(std::string_view text)>;

class ThulacChineseAnalyzer final : public ChineseAnalyzer {
  public:
    explicit ThulacChineseAnalyzer(ThulacCutFn cut_fn);
    std::vector<ChineseToken> analyze(std::string_view text,
                                      const core::FrontendContext* ctx) const override;

  private:
    ThulacCutFn cut_fn_;
};

// The outside world the loader consults, replaceable for tests.
struct ThulacEnvironment {
    // Whether THULAC is installed, asked without loading it.
    std::function<bool()> is_installed;
    // Loads THULAC and gives the location of its package code file; absent
    // when what loads is a bare folder named thulac holding no code. Throws
    // ModuleNotFoundError (module "thulac") when THULAC is not installed.
    std::function<std::optional<std::filesystem::path>()> import_engine;
    // THULAC's constructor with seg_only on (every other option at its
    // default); the result is the segmenter's cut with text off.
    std::function<ThulacCutFn()> build_segmenter;
};

// This machine's environment: this build carries no THULAC binding, so it is
// not installed and import_engine throws ModuleNotFoundError.
ThulacEnvironment default_thulac_environment();

// Refuses (MissingExtraError) the first of cws_model.bin, cws_dat.bin that
// is not a non-empty regular file in `models_dir`.
void ensure_cws_models_present(const std::filesystem::path& models_dir);

// The loader: loads THULAC, refuses a code-less package folder and missing
// model files (MissingExtraError, so `auto` moves on), then builds the
// segmenter; its own failures pass through. Each call builds a new one.
std::shared_ptr<ChineseAnalyzer> load_thulac_analyzer(const ThulacEnvironment& env);
std::shared_ptr<ChineseAnalyzer> load_thulac_analyzer();
// Whether THULAC is installed, asked without loading it.
core::Probe thulac_probe(ThulacEnvironment env);
core::Probe thulac_probe();

}  // namespace kelvara::frontend::zh
