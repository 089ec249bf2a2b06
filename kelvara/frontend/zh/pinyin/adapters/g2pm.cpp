#include "kelvara/frontend/zh/pinyin/adapters/g2pm.hpp"

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/zh/pinyin/align.hpp"

namespace kelvara::frontend::zh {

G2pmPinyinResolver::G2pmPinyinResolver(G2pmConverter converter, std::string name)
    : name_(std::move(name)), converter_(std::move(converter)) {
    if (!converter_) throw core::ValueError("G2pmPinyinResolver needs a converter");
}

std::vector<ChineseToken> G2pmPinyinResolver::resolve(std::span<const ChineseToken> tokens,
                                                      const core::FrontendContext* ctx) const {
    if (tokens.empty()) return {};
    std::string sentence;
    for (const auto& token : tokens) sentence += token.surface;
    const std::vector<std::string> syllables = converter_(sentence);
    return resolve_by_char_alignment(tokens, syllables, ctx,
                                     {.source = G2PM_SOURCE, .engine = "g2pM"});
}

G2pmEnvironment default_g2pm_environment() {
    return G2pmEnvironment{
        .import_engine =
            [] {
                throw core::ModuleNotFoundError("No module named 'g2pM'", std::string(G2PM_MODULE));
            },
        .build_model = []() -> G2pmModel {
            throw core::ModuleNotFoundError("No module named 'g2pM'", std::string(G2PM_MODULE));
        },
    };
}

G2pmConverter g2pm_converter(G2pmModel model) {
    return [model = std::move(model)](std::string_view sentence) {
        std::vector<std::string> syllables = model(sentence, {.tone = true, .char_split = true});
        // The engine spells ü as "u:"; the braille backend reads "ü".
        for (auto& syllable : syllables) {
            for (auto at = syllable.find("u:"); at != std::string::npos;
                 at = syllable.find("u:", at)) {
                syllable.replace(at, 2, "\u00fc");
            }
        }
        return syllables;
    };
}

std::shared_ptr<PinyinResolver> load_g2pm_resolver(const G2pmEnvironment& env) {
    env.import_engine();
    G2pmModel model;
    try {
        model = env.build_model();
    } catch (const std::exception& error) {
        if (core::is_programming_error(error)) throw;
        core::throw_with_cause(core::MissingExtraError(
            "g2pm", std::string(G2PM_EXTRA),
            "the g2pM model could not be loaded (damaged model data, an incompatible version of "
            "the numeric library the engine uses, or a packaged build that lacks the engine's "
            "data file); reinstall it with: " +
                core::install_extra_command(std::string(G2PM_EXTRA))));
    }
    if (!model) throw core::TypeError("the g2pM engine built no model");
    return std::make_shared<G2pmPinyinResolver>(g2pm_converter(std::move(model)));
}

std::shared_ptr<PinyinResolver> load_g2pm_resolver() {
    return load_g2pm_resolver(default_g2pm_environment());
}

core::Probe g2pm_probe() { return core::module_probe({std::string(G2PM_MODULE)}); }

}  // namespace kelvara::frontend::zh
