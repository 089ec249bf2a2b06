#pragma once
// The resolver behind the name `g2pw`: the g2pW polyphone model, whose model
// files must already sit in the models folder (models/g2pw/ with its marker
// file "version"); it is never downloaded. The only resolver that can give
// per-character confidences, and so the only source of LOW_CONFIDENCE_PINYIN.
// This machine has no g2pW: the default environment reports the module as
// missing, and the engine is reached only through injected functions.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/registry.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"

namespace kelvara::frontend::zh {

inline constexpr std::string_view G2PW_EXTRA = "g2pw";
inline constexpr std::string_view G2PW_MODULE = "g2pw";
inline constexpr std::string_view G2PW_SOURCE = "pinyin.g2pw";
inline constexpr std::string_view G2PW_MODEL_ID = "g2pw_polyphone_v2";
// The folder name under the models root.
inline constexpr std::string_view G2PW_MODEL_DIR_NAME = "g2pw";
inline constexpr double LOW_CONFIDENCE_THRESHOLD = 0.75;

// What the engine answers for a batch of sentences: per sentence, one entry
// per character (absent where it has no reading), and, from predictors that
// give them, one confidence per character of each sentence.
struct G2pwPrediction {
    std::vector<std::vector<std::optional<std::string>>> syllables;
    std::optional<std::vector<std::vector<double>>> confidences = std::nullopt;
};

using G2pwPredictor = std::function<G2pwPrediction(std::span<const std::string> sentences)>;

class G2pwPinyinResolver final : public PinyinResolver {
  public:
    struct Fields {
        std::string name = "g2pw";
        double low_confidence_threshold = LOW_CONFIDENCE_THRESHOLD;
    };

    // ValueError for an empty predictor.
    explicit G2pwPinyinResolver(G2pwPredictor predictor);
    G2pwPinyinResolver(G2pwPredictor predictor, Fields fields);

    const std::string& name() const noexcept { return fields_.name; }
    double low_confidence_threshold() const noexcept { return fields_.low_confidence_threshold; }

    // One predictor call (a batch of one sentence) per non-empty call.
    std::vector<ChineseToken> resolve(std::span<const ChineseToken> tokens,
                                      const core::FrontendContext* ctx) const override;

  private:
    G2pwPredictor predictor_;
    Fields fields_;
};

// The first sentence of a prediction: its syllables (absent entries as empty
// text) and its confidences, if any. An empty batch gives no syllables.
struct G2pwSentence {
    std::vector<std::string> syllables;
    std::optional<std::vector<double>> confidences;
};
G2pwSentence first_sentence(const G2pwPrediction& prediction);

// Returns when `model_dir`/version is a regular file; otherwise
// ModelNotInstalledError('g2pw_polyphone_v2', model_dir).
void ensure_g2pw_model_installed(const std::filesystem::path& model_dir);

// The engine's converter as the loader sees it.
class G2pwConverterHandle {
  public:
    virtual ~G2pwConverterHandle() = default;
    virtual void set_num_workers(int workers) = 0;
    virtual G2pwPrediction predict(std::span<const std::string> sentences) = 0;
};

// The outside world the loader reaches, replaceable for tests.
struct G2pwEnvironment {
    // Loads the engine. ModuleNotFoundError when it is not installed.
    std::function<void()> import_engine;
    // Builds the converter over a model folder (as text) in a style.
    std::function<std::shared_ptr<G2pwConverterHandle>(const std::string& model_dir,
                                                       const std::string& style)>
        build_converter;
};

// This machine's environment: g2pW is not installed.
G2pwEnvironment default_g2pw_environment();

// The loader: engine, then the models folder (get_model_dir "g2pw", whose
// ConfigurationError propagates), then the marker file, then the converter
// (style "pinyin", num_workers 0). A converter that cannot be built is
// ModelNotInstalledError with the engine's failure as its cause; a
// programming error passes as is.
std::shared_ptr<PinyinResolver> load_g2pw_resolver(const G2pwEnvironment& env);
std::shared_ptr<PinyinResolver> load_g2pw_resolver();

core::Probe g2pw_probe();

}  // namespace kelvara::frontend::zh
