#include "kelvara/frontend/zh/analyzer/adapters/thulac.hpp"

#include <array>
#include <system_error>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/frontend/zh/analyzer/spans.hpp"

namespace kelvara::frontend::zh {

namespace {

// The segmentation model's files, tested in this order.
constexpr std::array<std::string_view, 2> CWS_MODEL_FILES{"cws_model.bin", "cws_dat.bin"};

constexpr std::string_view NAMESPACE_PACKAGE_HINT =
    "a directory named 'thulac' is importable but contains no code (a namespace package) — "
    "usually the data directory an older install left behind. Delete it, or reinstall the "
    "extra to restore the package.";

[[noreturn]] void thulac_not_installed() {
    throw core::ModuleNotFoundError("No module named " + core::repr("thulac"), "thulac");
}

}  // namespace

ThulacChineseAnalyzer::ThulacChineseAnalyzer(ThulacCutFn cut_fn) : cut_fn_(std::move(cut_fn)) {
    if (!cut_fn_) throw core::TypeError("ThulacChineseAnalyzer needs a callable cut_fn");
}

std::vector<ChineseToken> ThulacChineseAnalyzer::analyze(std::string_view text,
                                                         const core::FrontendContext* ctx) const {
    if (text.empty()) return {};
    auto entries = cut_fn_(text);
    std::vector<EngineWord> words;
    words.reserve(entries.size());
    // The tag is empty in segmentation-only mode and never read.
    for (auto& entry : entries) words.push_back(EngineWord{.surface = std::move(entry.first)});
    // THULAC marks line ends with blank entries; skip_blank drops them
    // before they could match at the cursor as zero-width tokens.
    return recover_spans_by_cursor(
        words, text, ctx,
        {.code_prefix = "THULAC", .source = "zh.thulac", .engine = "THULAC", .skip_blank = true});
}

ThulacEnvironment default_thulac_environment() {
    return ThulacEnvironment{
        .is_installed = [] { return false; },
        .import_engine = []() -> std::optional<std::filesystem::path> { thulac_not_installed(); },
        .build_segmenter = []() -> ThulacCutFn { thulac_not_installed(); },
    };
}

void ensure_cws_models_present(const std::filesystem::path& models_dir) {
    for (std::string_view name : CWS_MODEL_FILES) {
        const std::filesystem::path path = models_dir / name;
        std::error_code error;
        bool usable = std::filesystem::is_regular_file(path, error);
        if (usable) {
            const auto size = std::filesystem::file_size(path, error);
            usable = !error && size > 0;
        }
        if (!usable) {
            throw core::MissingExtraError(
                "thulac", "thulac",
                "THULAC segmentation model " + std::string(name) +
                    " is missing or empty (expected at " + path.string() +
                    "); it ships with the thulac package, so reinstalling restores it.");
        }
    }
}

std::shared_ptr<ChineseAnalyzer> load_thulac_analyzer(const ThulacEnvironment& env) {
    const std::optional<std::filesystem::path> code_file = env.import_engine();
    if (!code_file) {
        throw core::MissingExtraError("thulac", "thulac", std::string(NAMESPACE_PACKAGE_HINT));
    }
    ensure_cws_models_present(code_file->parent_path() / "models");
    return std::make_shared<ThulacChineseAnalyzer>(env.build_segmenter());
}

std::shared_ptr<ChineseAnalyzer> load_thulac_analyzer() {
    return load_thulac_analyzer(default_thulac_environment());
}

core::Probe thulac_probe(ThulacEnvironment env) {
    return [env = std::move(env)] { return env.is_installed(); };
}

core::Probe thulac_probe() { return thulac_probe(default_thulac_environment()); }

}  // namespace kelvara::frontend::zh
