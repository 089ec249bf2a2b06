#pragma once
// The per-run context each stage receives: what it may inspect (the braille
// profile's name, the run mode, the options) and where it writes its
// diagnostics. All contexts of one run share one WarningCollector; the
// frontend and backend contexts bind it to their run mode when built, and a
// context with another mode over the same collector is refused.
//
// Contexts are plain mutable records. The optional fields go in a `Fields`
// struct: FrontendContext ctx("cn_current", {.mode = "strict"});
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::core {

// The names of the two options that carry injected callables: the members
// of Options below, as listings and messages name them.
inline constexpr std::string_view GRAPHIC_ASSET_RESOLVER_KEY = "graphic_asset_resolver";
inline constexpr std::string_view INLINE_TEXT_TRANSLATOR_KEY = "inline_text_translator";

// The settings stages read to pick their behaviour, and the callables the
// pipeline hands in. One typed member per option, named as the option is
// named elsewhere; every member starts absent, and absent means the reading
// stage's own default. A copy is a separate set of options holding the same
// values (the same callables).
struct KELVARA_API Options {
    // Frontend options, filled per compilation by the pipeline's frontend
    // driver: the analyzer of each language and the pinyin resolver ("auto"
    // when absent).
    std::optional<std::string> zh_analyzer = std::nullopt;
    std::optional<std::string> ja_analyzer = std::nullopt;
    std::optional<std::string> pinyin_resolver = std::nullopt;
    // The user's personal dictionary: surface to reading, and surface to the
    // pieces it is divided into. An empty map counts as none.
    std::optional<std::map<std::string, std::string>> user_pinyin_dict = std::nullopt;
    std::optional<std::map<std::string, std::vector<std::string>>> user_seg_dict = std::nullopt;

    // The injected callables (null: none, and the stage falls back to its own
    // behaviour). Objects rather than plain std::function, because each may
    // offer an optional declaration (bind_domain, cache_identity); compared by
    // identity.
    std::shared_ptr<const GraphicAssetResolver> graphic_asset_resolver = nullptr;
    std::shared_ptr<const InlineTextTranslator> inline_text_translator = nullptr;

    // Running-English state that the text backend sets around each inline
    // node of one sequence and clears when the sequence ends.
    bool english_run_active = false;
    bool english_run_after_digit = false;

    friend bool operator==(const Options&, const Options&) = default;
};

// A run mode as callers hand it in: a RunMode or its string value.
using RunModeInput = std::variant<RunMode, std::string>;

// Segmentation, normalization and the language frontends.
class KELVARA_API FrontendContext {
  public:
    struct Fields {
        RunModeInput mode = RunMode::normal;
        // Null: a new collector of the context's own.
        std::shared_ptr<WarningCollector> warnings = nullptr;
        Options options = {};
    };
    // Each set field replaces the parent's.
    struct Overrides {
        std::optional<std::string> profile = std::nullopt;
        std::optional<RunModeInput> mode = std::nullopt;
        std::shared_ptr<WarningCollector> warnings = nullptr;
        std::optional<Options> options = std::nullopt;
    };

    // Normalizes the mode (ValueError for an unknown one) and binds the
    // collector to it (ValueError when it is bound to another mode).
    explicit FrontendContext(std::string profile);
    FrontendContext(std::string profile, Fields fields);

    // A derived context over the very same collector with a copy of the
    // options; a different mode needs a collector of its own too.
    FrontendContext child() const;
    FrontendContext child(Overrides overrides) const;

    // The braille profile's name; the language is read from that profile.
    std::string profile;
    RunMode mode = RunMode::normal;
    std::shared_ptr<WarningCollector> warnings;
    Options options;

    friend KELVARA_API bool operator==(const FrontendContext& a, const FrontendContext& b);
};

// What the math and music contexts share: one fragment of a domain notation
// and the text around it. Never binds its collector; without one it makes a
// collector of its own.
class KELVARA_API FragmentContext {
  public:
    std::string mode;
    std::string source;
    std::string profile;
    std::optional<std::pair<std::string, std::string>> surrounding_text;
    std::shared_ptr<WarningCollector> warnings;
    Options options;

  protected:
    // `Fields` is the derived context's own, which differ only in defaults.
    template <class Fields>
    FragmentContext(std::string profile_name, Fields fields)
        : mode(std::move(fields.mode)),
          source(std::move(fields.source)),
          profile(std::move(profile_name)),
          surrounding_text(std::move(fields.surrounding_text)),
          warnings(fields.warnings ? std::move(fields.warnings)
                                   : std::make_shared<WarningCollector>()),
          options(std::move(fields.options)) {}
    // Protected so that a derived context is never sliced into a bare one.
    FragmentContext(const FragmentContext&) = default;
    FragmentContext(FragmentContext&&) = default;
    FragmentContext& operator=(const FragmentContext&) = default;
    FragmentContext& operator=(FragmentContext&&) = default;
    ~FragmentContext() = default;

    // Field by field; a collector is the same object or an equal one.
    bool same_fields(const FragmentContext& other) const;
};

// One formula, for the math source adapters.
class KELVARA_API MathContext final : public FragmentContext {
  public:
    struct Fields {
        // "inline" or "display" (not a run mode; not checked).
        std::string mode = "inline";
        // Selects the math source adapter of that name.
        std::string source = "plain";
        // The text around the fragment, for adapters that want it.
        std::optional<std::pair<std::string, std::string>> surrounding_text = std::nullopt;
        std::shared_ptr<WarningCollector> warnings = nullptr;
        Options options = {};
    };

    explicit MathContext(std::string profile);
    MathContext(std::string profile, Fields fields);

    friend bool operator==(const MathContext& a, const MathContext& b) { return a.same_fields(b); }
};

// One music fragment, for the music source adapters.
class KELVARA_API MusicContext final : public FragmentContext {
  public:
    struct Fields {
        // "inline", "block" or "score" (not checked).
        std::string mode = "block";
        std::string source = "plain";
        std::optional<std::pair<std::string, std::string>> surrounding_text = std::nullopt;
        std::shared_ptr<WarningCollector> warnings = nullptr;
        Options options = {};
    };

    explicit MusicContext(std::string profile);
    MusicContext(std::string profile, Fields fields);

    friend bool operator==(const MusicContext& a, const MusicContext& b) {
        return a.same_fields(b);
    }
};

// One figure, for the graphic source adapters. No profile: a figure becomes a
// raster, and the tactile profile applies only when it is rasterized.
class KELVARA_API GraphicsContext {
  public:
    struct Fields {
        std::string source = "svg";
        std::shared_ptr<WarningCollector> warnings = nullptr;
        // The graphic asset resolver travels here.
        Options options = {};
    };

    GraphicsContext();
    explicit GraphicsContext(Fields fields);

    // The resolver in the options, or null when there is none (the image
    // adapter then reads asset names as paths).
    std::shared_ptr<const GraphicAssetResolver> asset_resolver() const;

    std::string source;
    std::shared_ptr<WarningCollector> warnings;
    Options options;

    friend KELVARA_API bool operator==(const GraphicsContext& a, const GraphicsContext& b);
};

// The backends that turn the document IR into braille.
class KELVARA_API BackendContext {
  public:
    struct Fields {
        RunModeInput mode = RunMode::normal;
        // The type of the block being translated.
        std::string block_type = "paragraph";
        std::shared_ptr<WarningCollector> warnings = nullptr;
        // The inline-text translator travels here.
        Options options = {};
    };

    // Normalizes the mode and binds the collector, as FrontendContext does.
    explicit BackendContext(std::string profile);
    BackendContext(std::string profile, Fields fields);

    // The translator in the options, or null. Given a domain, a translator
    // that offers `bind_domain` comes back bound to that domain and `span`;
    // any other comes back as it is.
    std::shared_ptr<const InlineTextTranslator> inline_text_translator(
        std::optional<std::string_view> domain = std::nullopt,
        std::optional<Span> span = std::nullopt) const;

    std::string profile;
    RunMode mode = RunMode::normal;
    std::string block_type;
    std::shared_ptr<WarningCollector> warnings;
    Options options;

    friend KELVARA_API bool operator==(const BackendContext& a, const BackendContext& b);
};

}  // namespace kelvara::core
