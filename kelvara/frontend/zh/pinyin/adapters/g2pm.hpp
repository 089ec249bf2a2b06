#pragma once
// The resolver behind the name `g2pm`: the g2pM polyphone model. The engine is
// reached only through injected functions; this machine has no g2pM, so the
// default environment reports the module as missing and the `auto` resolver
// moves on to the next candidate.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/registry.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"

namespace kelvara::frontend::zh {

inline constexpr std::string_view G2PM_EXTRA = "g2pm";
// The engine's own component name, which the probe looks for.
inline constexpr std::string_view G2PM_MODULE = "g2pM";
inline constexpr std::string_view G2PM_SOURCE = "pinyin.g2pm";

// A sentence to one numeric-tone syllable per character.
using G2pmConverter = std::function<std::vector<std::string>(std::string_view sentence)>;

class G2pmPinyinResolver final : public PinyinResolver {
  public:
    // ValueError for an empty converter.
    explicit G2pmPinyinResolver(G2pmConverter converter, std::string name = "g2pm");
    const std::string& name() const noexcept { return name_; }

    std::vector<ChineseToken> resolve(std::span<const ChineseToken> tokens,
                                      const core::FrontendContext* ctx) const override;

  private:
    std::string name_;
    G2pmConverter converter_;
};

// The two switches of a model call; the converter always turns both on.
struct G2pmCallOptions {
    bool tone = false;
    bool char_split = false;
};

// The model object: called on a sentence, it returns the syllables
// (ü spelled "u:").
using G2pmModel =
    std::function<std::vector<std::string>(std::string_view sentence, const G2pmCallOptions&)>;

// The outside world the loader reaches, replaceable for tests.
struct G2pmEnvironment {
    // Loads the engine. ModuleNotFoundError when it is not installed.
    std::function<void()> import_engine;
    // Builds the model with no arguments; may throw anything.
    std::function<G2pmModel()> build_model;
};

// This machine's environment: g2pM is not installed.
G2pmEnvironment default_g2pm_environment();

// The converter over `model`: tone and char_split on, every "u:" as "ü".
G2pmConverter g2pm_converter(G2pmModel model);

// The loader. A missing engine propagates (the registry names the extra); a
// model that cannot be built is MissingExtraError("g2pm", "g2pm", hint)
// with the engine's failure as its cause; a programming error passes as is.
std::shared_ptr<PinyinResolver> load_g2pm_resolver(const G2pmEnvironment& env);
std::shared_ptr<PinyinResolver> load_g2pm_resolver();

core::Probe g2pm_probe();

}  // namespace kelvara::frontend::zh
