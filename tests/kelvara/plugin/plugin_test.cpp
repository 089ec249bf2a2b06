// The core surface header alone must offer every name downstream code uses.
#include "kelvara/plugin/plugin.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

namespace core = kelvara::core;

// A downstream plug-in needs nothing but the surface header to implement an
// interface; the profile loader stays out of it.
struct UpperSource final : core::MathSourceAdapter {
    std::string source() const override { return "upper"; }
    std::string to_mathml(std::string_view formula, const core::MathContext* ctx) const override {
        if (ctx != nullptr)
            ctx->warnings->warn("MATH_UPPER", "converted", {.source = "frontend.math"});
        return "<math><mi>" + std::string(formula) + "</mi></math>";
    }
    std::string to_mathml_bytes(std::string_view bytes,
                                const core::MathContext* ctx) const override {
        return to_mathml(bytes, ctx);
    }
};

TEST(CoreSurface, OffersTheCoreTypes) {
    const core::Span span(0, 2);
    EXPECT_EQ(core::merge_spans({span}), span);
    const core::Segment segment{
        .type = core::SegmentKind::latin_text, .surface = "ab", .span = span};
    EXPECT_EQ(segment.span, span);
    EXPECT_EQ(core::normalize_run_mode("LENIENT"), core::RunMode::lenient);

    core::MathContext math("cn_current");
    const UpperSource adapter;
    EXPECT_EQ(adapter.to_mathml("x", &math), "<math><mi>x</mi></math>");
    EXPECT_EQ(adapter.to_mathml("y", nullptr), "<math><mi>y</mi></math>");
    ASSERT_EQ(math.warnings->size(), 1u);
    EXPECT_EQ(math.warnings->warnings().front().level, core::WarningLevel::warn);

    core::FrontendContext frontend("cn_current");
    core::BackendContext backend("cn_current");
    core::GraphicsContext graphics;
    core::MusicContext music("cn_current");
    EXPECT_EQ(frontend.profile, backend.profile);
    EXPECT_EQ(graphics.source, "svg");
    EXPECT_EQ(music.mode, "block");
}

// The surface names the braille profile only by declaration: it must not pull
// in the profile and table loader.
template <class T, class = void>
struct is_complete : std::false_type {};
template <class T>
struct is_complete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};
static_assert(!is_complete<core::config::BrailleProfile>::value);

// Every engine error is one family under KelvaraError.
template <class E>
constexpr bool engine_error = std::is_base_of_v<core::KelvaraError, E>;
static_assert(engine_error<core::BackendContractError> && engine_error<core::ConfigurationError> &&
              engine_error<core::FrontendContractError> &&
              engine_error<core::IncompatibleDependencyError> &&
              engine_error<core::IncompatibleRendererError> &&
              engine_error<core::MissingExtraError> && engine_error<core::ModelNotInstalledError> &&
              engine_error<core::ParseError> && engine_error<core::StrictModeError> &&
              engine_error<core::UnknownAdapterError>);
static_assert(std::is_class_v<core::Warning> && std::is_class_v<core::WarningCollector> &&
              std::is_enum_v<core::WarningLevel> && std::is_enum_v<core::RunMode>);

// The eight interfaces are abstract: an implementation must supply every
// required member.
static_assert(std::is_abstract_v<core::LanguageFrontend> &&
              std::is_abstract_v<core::LanguageBackend> &&
              std::is_abstract_v<core::MathSourceAdapter> &&
              std::is_abstract_v<core::MusicSourceAdapter> &&
              std::is_abstract_v<core::GraphicSourceAdapter> &&
              std::is_abstract_v<core::InlineTextTranslator> &&
              std::is_abstract_v<core::GraphicAssetResolver> && std::is_abstract_v<core::Renderer>);
static_assert(!std::is_abstract_v<UpperSource>);

}  // namespace
