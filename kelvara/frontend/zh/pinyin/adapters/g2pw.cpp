#include "kelvara/frontend/zh/pinyin/adapters/g2pw.hpp"

#include <system_error>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/models/paths.hpp"
#include "kelvara/frontend/zh/pinyin/align.hpp"

namespace kelvara::frontend::zh {

G2pwPinyinResolver::G2pwPinyinResolver(G2pwPredictor predictor)
    : G2pwPinyinResolver(std::move(predictor), Fields{}) {}

G2pwPinyinResolver::G2pwPinyinResolver(G2pwPredictor predictor, Fields fields)
    : predictor_(std::move(predictor)), fields_(std::move(fields)) {
    if (!predictor_) throw core::ValueError("G2pwPinyinResolver needs a predictor");
}

G2pwSentence first_sentence(const G2pwPrediction& prediction) {
    G2pwSentence out;
    if (!prediction.syllables.empty()) {
        const auto& entries = prediction.syllables.front();
        out.syllables.reserve(entries.size());
        for (const auto& entry : entries) out.syllables.push_back(entry.value_or(std::string()));
    }
    if (prediction.confidences) {
        out.confidences = prediction.confidences->empty() ? std::vector<double>{}
                                                          : prediction.confidences->front();
    }
    return out;
}

std::vector<ChineseToken> G2pwPinyinResolver::resolve(std::span<const ChineseToken> tokens,
                                                      const core::FrontendContext* ctx) const {
    if (tokens.empty()) return {};
    std::string sentence;
    for (const auto& token : tokens) sentence += token.surface;
    const std::string batch[] = {std::move(sentence)};
    const G2pwSentence result = first_sentence(predictor_(batch));
    AlignmentOptions options{.source = G2PW_SOURCE,
                             .engine = "g2pW",
                             .low_confidence_threshold = fields_.low_confidence_threshold};
    if (result.confidences) options.confidences = std::span<const double>(*result.confidences);
    return resolve_by_char_alignment(tokens, result.syllables, ctx, options);
}

void ensure_g2pw_model_installed(const std::filesystem::path& model_dir) {
    std::error_code error;
    if (std::filesystem::is_regular_file(model_dir / "version", error)) return;
    throw core::ModelNotInstalledError(std::string(G2PW_MODEL_ID), model_dir);
}

G2pwEnvironment default_g2pw_environment() {
    return G2pwEnvironment{
        .import_engine =
            [] {
                throw core::ModuleNotFoundError("No module named 'g2pw'", std::string(G2PW_MODULE));
            },
        .build_converter = [](const std::string&,
                              const std::string&) -> std::shared_ptr<G2pwConverterHandle> {
            throw core::ModuleNotFoundError("No module named 'g2pw'", std::string(G2PW_MODULE));
        },
    };
}

std::shared_ptr<PinyinResolver> load_g2pw_resolver(const G2pwEnvironment& env) {
    env.import_engine();
    const std::filesystem::path model_dir = core::models::get_model_dir(G2PW_MODEL_DIR_NAME);
    ensure_g2pw_model_installed(model_dir);
    std::shared_ptr<G2pwConverterHandle> converter;
    try {
        converter = env.build_converter(model_dir.string(), "pinyin");
    } catch (const std::exception& error) {
        if (core::is_programming_error(error)) throw;
        core::throw_with_cause(core::ModelNotInstalledError(std::string(G2PW_MODEL_ID), model_dir));
    }
    if (!converter) throw core::TypeError("the g2pW engine built no converter");
    converter->set_num_workers(0);
    return std::make_shared<G2pwPinyinResolver>(
        [converter](std::span<const std::string> sentences) {
            return converter->predict(sentences);
        });
}

std::shared_ptr<PinyinResolver> load_g2pw_resolver() {
    return load_g2pw_resolver(default_g2pw_environment());
}

core::Probe g2pw_probe() { return core::module_probe({std::string(G2PW_MODULE)}); }

}  // namespace kelvara::frontend::zh
