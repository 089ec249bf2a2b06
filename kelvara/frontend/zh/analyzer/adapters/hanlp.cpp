#include "kelvara/frontend/zh/analyzer/adapters/hanlp.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/models/asset_registry.hpp"
#include "kelvara/core/models/paths.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/frontend/zh/analyzer/spans.hpp"

namespace kelvara::frontend::zh {

namespace {

constexpr std::string_view MODEL_DISPLAY_NAME_KEY = "model.hanlp_mtl_electra_small_zh.display_name";
constexpr std::string_view MTL_DIR_PARENT = "mtl";
constexpr std::string_view MTL_DIR_NAME =
    "close_tok_pos_ner_srl_dep_sdp_con_electra_small_20210111_124159";

constexpr std::array<std::string_view, 3> WORD_KEYS{"tok/fine", "tok/coarse", "tok"};
constexpr std::array<std::string_view, 3> TAG_KEYS{"pos/ctb", "pos/pku", "pos"};

// transformers 4.55 and later break HanLP at inference time; the refusal
// quotes the requirement that excludes them.
constexpr std::uint64_t FIRST_INCOMPATIBLE_MAJOR = 4;
constexpr std::uint64_t FIRST_INCOMPATIBLE_MINOR = 55;
constexpr std::string_view TRANSFORMERS_REQUIREMENT = "<4.55";
constexpr std::string_view TRANSFORMERS_INCOMPATIBLE_REASON =
    "transformers 5.0 removed BertTokenizer.encode_plus, which HanLP still calls at inference "
    "time";

// The first value found under one of `keys`, in order; a key that is
// missing or holds an absent value passes to the next.
const std::vector<std::string>* first_present(const HanLPDocument& doc,
                                              const std::array<std::string_view, 3>& keys) {
    for (std::string_view key : keys) {
        const auto found = doc.entries.find(key);
        if (found != doc.entries.end() && found->second) return &*found->second;
    }
    return nullptr;
}

// A leading run of ASCII digits as a number, saturating on overflow; absent
// when the text does not start with a digit.
std::optional<std::uint64_t> leading_number(std::string_view text, bool whole) {
    std::uint64_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (stop == begin) return std::nullopt;
    if (whole && stop != end) return std::nullopt;
    if (error == std::errc::result_out_of_range) return UINT64_MAX;
    return value;
}

// HanLP reads HANLP_HOME once, as it loads. The variable is written only
// here, under this lock, and only when it does not already hold the folder,
// so repeated loads never write the environment again while other threads
// may be reading it.
void publish_hanlp_home(const std::filesystem::path& hanlp_home) {
    static std::mutex lock;
    const std::string value = hanlp_home.string();
    std::lock_guard guard(lock);
    const char* current = std::getenv("HANLP_HOME");
    if (current != nullptr && value == current) return;
    if (::setenv("HANLP_HOME", value.c_str(), 1) != 0) {
        throw core::OSError("cannot set HANLP_HOME to " + core::repr(value));
    }
}

std::filesystem::path hanlp_install_dir() {
    return core::models::get_model_dir("hanlp") / hanlp_mtl_relative_dir();
}

}  // namespace

HanLPChineseAnalyzer::HanLPChineseAnalyzer(HanLPPipeline pipeline)
    : pipeline_(std::move(pipeline)) {
    if (!pipeline_) throw core::TypeError("HanLPChineseAnalyzer needs a callable pipeline");
}

std::vector<ChineseToken> HanLPChineseAnalyzer::analyze(std::string_view text,
                                                        const core::FrontendContext* ctx) const {
    if (text.empty()) return {};
    const HanLPDocument doc = pipeline_(text);
    std::vector<std::string> words = hanlp_extract_words(doc);
    const std::optional<std::vector<std::string>> tags = hanlp_extract_pos(doc);
    std::vector<EngineWord> pairs;
    pairs.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::optional<std::string> tag;
        if (tags && i < tags->size()) tag = (*tags)[i];
        pairs.push_back(EngineWord{.surface = std::move(words[i]), .pos = std::move(tag)});
    }
    return recover_spans_by_cursor(
        pairs, text, ctx,
        {.code_prefix = "HANLP", .source = "zh.hanlp", .engine = "HanLP", .skip_blank = false});
}

std::vector<std::string> hanlp_extract_words(const HanLPDocument& doc) {
    if (const auto* words = first_present(doc, WORD_KEYS)) return *words;
    throw core::ValueError("unrecognized HanLP doc shape: " + doc.type_name);
}

std::optional<std::vector<std::string>> hanlp_extract_pos(const HanLPDocument& doc) {
    if (const auto* tags = first_present(doc, TAG_KEYS)) return *tags;
    return std::nullopt;
}

HanLPEnvironment default_hanlp_environment() {
    return HanLPEnvironment{
        .installed_version = [](std::string_view) -> std::optional<std::string> {
            return std::nullopt;
        },
        .model_home = [] { return core::models::get_model_dir("hanlp"); },
        .import_engine =
            [] {
                throw core::ModuleNotFoundError("No module named " + core::repr("hanlp"), "hanlp");
            },
        .build_pipeline = []() -> HanLPPipeline {
            throw core::ModuleNotFoundError("No module named " + core::repr("hanlp"), "hanlp");
        },
    };
}

void check_transformers_compatibility(const HanLPEnvironment& env) {
    // Without HanLP there is nothing to be incompatible with; the loader then
    // reports the missing engine itself.
    if (!env.installed_version("hanlp")) return;
    const std::optional<std::string> installed = env.installed_version("transformers");
    if (!installed) return;
    const std::string_view version(*installed);
    const std::size_t dot = version.find('.');
    const auto major = leading_number(version.substr(0, dot), true);
    if (!major) return;
    std::uint64_t minor = 0;
    if (dot != std::string_view::npos) {
        // "4.55rc1" and "4.55.0.dev0" are releases of 4.55 for this test.
        minor = leading_number(version.substr(dot + 1), false).value_or(0);
    }
    const bool compatible =
        *major < FIRST_INCOMPATIBLE_MAJOR ||
        (*major == FIRST_INCOMPATIBLE_MAJOR && minor < FIRST_INCOMPATIBLE_MINOR);
    if (compatible) return;
    throw core::IncompatibleDependencyError(
        "hanlp", {.dependency = "transformers",
                  .installed = *installed,
                  .requirement = std::string(TRANSFORMERS_REQUIREMENT),
                  .reason = std::string(TRANSFORMERS_INCOMPATIBLE_REASON)});
}

std::filesystem::path hanlp_mtl_relative_dir() {
    return std::filesystem::path(MTL_DIR_PARENT) / MTL_DIR_NAME;
}

void ensure_hanlp_model_installed(const std::filesystem::path& hanlp_home) {
    const std::filesystem::path install_dir = hanlp_home / hanlp_mtl_relative_dir();
    std::error_code error;
    bool present = std::filesystem::is_directory(install_dir, error);
    if (present) {
        const std::filesystem::directory_iterator entries(install_dir, error);
        present = !error && entries != std::filesystem::directory_iterator();
    }
    if (!present) throw core::ModelNotInstalledError(std::string(HANLP_MODEL_ID), install_dir);
}

std::shared_ptr<ChineseAnalyzer> load_hanlp_analyzer(const HanLPEnvironment& env) {
    check_transformers_compatibility(env);
    const std::filesystem::path hanlp_home = env.model_home();
    publish_hanlp_home(hanlp_home);
    env.import_engine();
    ensure_hanlp_model_installed(hanlp_home);
    HanLPPipeline pipeline;
    try {
        pipeline = env.build_pipeline();
    } catch (const std::exception& error) {
        if (core::is_programming_error(error)) throw;
        core::throw_with_cause(core::ModelNotInstalledError(std::string(HANLP_MODEL_ID),
                                                            hanlp_home / hanlp_mtl_relative_dir()));
    }
    return std::make_shared<HanLPChineseAnalyzer>(std::move(pipeline));
}

std::shared_ptr<ChineseAnalyzer> load_hanlp_analyzer() {
    return load_hanlp_analyzer(default_hanlp_environment());
}

core::Probe hanlp_probe(HanLPEnvironment env) {
    return [env = std::move(env)] { return env.installed_version("hanlp").has_value(); };
}

core::Probe hanlp_probe() { return hanlp_probe(default_hanlp_environment()); }

void register_hanlp_model_asset() {
    core::models::register_asset(core::models::ModelAsset(
        std::string(HANLP_MODEL_ID), std::string(MODEL_DISPLAY_NAME_KEY), &hanlp_install_dir));
}

}  // namespace kelvara::frontend::zh
