#pragma once
// The analyzer behind the name `hanlp`: a HanLP multi-task pipeline (words
// with part-of-speech tags). The engine is reached only through an injected
// pipeline; the loader checks the dependency versions and the model folder
// before any engine could start, and never downloads anything.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/registry.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"

namespace kelvara::frontend::zh {

// The optional component that provides HanLP, and its probe module.
inline constexpr std::string_view HANLP_EXTRA = "hanlp";
// The model asset's name and the model id of ModelNotInstalledError.
inline constexpr std::string_view HANLP_MODEL_ID = "hanlp_mtl_electra_small_zh";

// What the pipeline returns for one text, read only by key ("tok/fine",
// "pos/ctb", ...). A key may be present with an absent value.
struct HanLPDocument {
    // The document's type name, as the unrecognised-shape message shows it.
    std::string type_name = "Document";
    std::map<std::string, std::optional<std::vector<std::string>>, std::less<>> entries;
};

using HanLPPipeline = std::function<HanLPDocument(std::string_view text)>;

class HanLPChineseAnalyzer final : public ChineseAnalyzer {
  public:
    explicit HanLPChineseAnalyzer(HanLPPipeline pipeline);
    std::vector<ChineseToken> analyze(std::string_view text,
                                      const core::FrontendContext* ctx) const override;

  private:
    HanLPPipeline pipeline_;
};

// The word sequence under "tok/fine", "tok/coarse" or "tok" (first present
// and not absent); ValueError "unrecognized HanLP doc shape: <type name>".
std::vector<std::string> hanlp_extract_words(const HanLPDocument& doc);
// The tags under "pos/ctb", "pos/pku" or "pos"; absent when none.
std::optional<std::vector<std::string>> hanlp_extract_pos(const HanLPDocument& doc);

// The outside world the loader consults, replaceable for tests.
struct HanLPEnvironment {
    // Installed version of a package ("hanlp", "transformers"), read from its
    // installation record without loading it; absent when not installed.
    std::function<std::optional<std::string>(std::string_view package)> installed_version;
    // The HanLP model folder (get_model_dir("hanlp")).
    std::function<std::filesystem::path()> model_home;
    // Loads HanLP, which reads HANLP_HOME as it loads. Throws
    // ModuleNotFoundError (module "hanlp") when HanLP is not installed.
    std::function<void()> import_engine;
    // HanLP's load of the multi-task catalogue entry
    // CLOSE_TOK_POS_NER_SRL_DEP_SDP_CON_ELECTRA_SMALL_ZH.
    std::function<HanLPPipeline()> build_pipeline;
};

// This machine's environment: this build carries no HanLP binding, so
// neither HanLP nor transformers is installed and import_engine throws
// ModuleNotFoundError.
HanLPEnvironment default_hanlp_environment();

// With HanLP installed, refuses a transformers version that does not meet
// "<4.55" (IncompatibleDependencyError). A version whose first part is not
// a number gets no verdict.
void check_transformers_compatibility(const HanLPEnvironment& env);
// ModelNotInstalledError unless the install folder under `hanlp_home` exists
// and holds at least one entry (what the entries hold is not examined).
void ensure_hanlp_model_installed(const std::filesystem::path& hanlp_home);
// The install folder relative to the HanLP model folder.
std::filesystem::path hanlp_mtl_relative_dir();

// The loader over a given environment, and over this machine's: checks the
// transformers version, finds the model folder, publishes it as HANLP_HOME,
// loads HanLP, checks the model folder, then builds the pipeline (a failure
// other than a programming error becomes ModelNotInstalledError, with the
// engine's error as its cause). Each call builds a new pipeline.
std::shared_ptr<ChineseAnalyzer> load_hanlp_analyzer(const HanLPEnvironment& env);
std::shared_ptr<ChineseAnalyzer> load_hanlp_analyzer();
// Whether HanLP is installed, asked without loading it.
core::Probe hanlp_probe(HanLPEnvironment env);
core::Probe hanlp_probe();

// Registers the model asset "hanlp_mtl_electra_small_zh" with the asset
// table, creating no folder; a repeat replaces it. Whoever registers the
// `hanlp` adapter calls this once, so the model manager can list the model
// without loading the analyzer.
void register_hanlp_model_asset();

}  // namespace kelvara::frontend::zh
