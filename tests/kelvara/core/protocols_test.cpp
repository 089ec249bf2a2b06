#include "kelvara/core/protocols.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/context.hpp"
#include "kelvara/core/registry.hpp"
#include "kelvara/ir/braille.hpp"

namespace kelvara::core {
namespace {

// ---- source adapters: the context may be left out -------------------------

// Records which context it was handed, so a test can see what the interface
// passes when the caller names none.
struct EchoMath final : MathSourceAdapter {
    std::string source() const override { return "plain"; }
    std::string to_mathml(std::string_view formula, const MathContext* ctx) const override {
        return std::string(ctx == nullptr ? "no context:" : "context:") + std::string(formula);
    }
};

struct EchoMusic final : MusicSourceAdapter {
    std::string source() const override { return "abc"; }
    std::string to_musicxml(std::string_view src, const MusicContext* ctx) const override {
        return std::string(ctx == nullptr ? "no context:" : "context:") + std::string(src);
    }
};

struct EchoGraphic final : GraphicSourceAdapter {
    std::string source() const override { return "svg"; }
    std::string to_svg(std::string_view src, const GraphicsContext* ctx) const override {
        return std::string(ctx == nullptr ? "no context:" : "context:") + std::string(src);
    }
};

TEST(SourceAdapters, ALeftOutContextArrivesAsNull) {
    const EchoMath math_impl;
    const MathSourceAdapter& math = math_impl;
    EXPECT_EQ(math.to_mathml("x"), "no context:x");
    MathContext math_ctx("cn_current");
    EXPECT_EQ(math.to_mathml("x", &math_ctx), "context:x");

    const EchoMusic music_impl;
    const MusicSourceAdapter& music = music_impl;
    EXPECT_EQ(music.to_musicxml("C D"), "no context:C D");
    MusicContext music_ctx("cn_current");
    EXPECT_EQ(music.to_musicxml("C D", &music_ctx), "context:C D");

    const EchoGraphic graphic_impl;
    const GraphicSourceAdapter& graphic = graphic_impl;
    EXPECT_EQ(graphic.to_svg("<svg/>"), "no context:<svg/>");
    GraphicsContext graphics_ctx;
    EXPECT_EQ(graphic.to_svg("<svg/>", &graphics_ctx), "context:<svg/>");
}

// ---- optional declarations ------------------------------------------------

struct BareFrontend : LanguageFrontend {
    std::vector<std::string> prose_types() const override { return {"hanzi_text"}; }
    std::vector<Segment> segment(const ir::Block&, const FrontendContext*) const override {
        return {};
    }
    std::vector<std::shared_ptr<const ir::InlineNode>> process(
        std::string_view, std::int64_t, const FrontendContext&) const override {
        return {};
    }
};

struct ListingFrontend final : BareFrontend {
    std::optional<std::map<std::string, AdapterLister>> adapters() const override {
        return std::map<std::string, AdapterLister>{
            {"analyzer", [] {
                 return std::vector<std::string>{"char", "jieba"};
             }}};
    }
    std::optional<std::string> display_name() const override { return "Chinese"; }
};

TEST(LanguageFrontend, OptionalDeclarationsDefaultToUndeclared) {
    const BareFrontend bare;
    EXPECT_EQ(bare.adapters(), std::nullopt);
    EXPECT_EQ(bare.display_name(), std::nullopt);

    const ListingFrontend listing;
    const LanguageFrontend& frontend = listing;
    ASSERT_TRUE(frontend.adapters().has_value());
    EXPECT_EQ(frontend.adapters()->at("analyzer")(), (std::vector<std::string>{"char", "jieba"}));
    EXPECT_EQ(frontend.display_name(), "Chinese");
}

struct BrailleOnly final : Renderer {
    std::string name() const override { return "unicode"; }
    std::any render(const Input&) const override { return std::string(); }
};

struct TactileOnly final : Renderer {
    std::string name() const override { return "png"; }
    std::any render(const Input&) const override { return std::string(); }
    std::string consumes() const override { return "tactile_raster"; }
};

TEST(Renderer, WithoutADeclarationConsumesBraille) {
    EXPECT_EQ(BrailleOnly().consumes(), "braille");
    EXPECT_EQ(TactileOnly().consumes(), "tactile_raster");
}

TEST(Renderer, LoadsThroughTheRendererRegistry) {
    Registry<Renderer> registry("renderer", protocol_of<Renderer>());
    registry.register_adapter("unicode", [] { return std::make_shared<BrailleOnly>(); });
    registry.register_adapter("png", [] { return std::make_shared<TactileOnly>(); });
    EXPECT_EQ(registry.get("png")->name(), "png");
    EXPECT_EQ(registry.protocol()->name, "Renderer");
}

// ---- the two injected callables ------------------------------------------

TEST(InlineTextTranslator, APlainFunctionOffersNoDomainBinding) {
    auto translator = InlineTextTranslator::from_function([](std::string_view text) {
        return std::vector<ir::BrailleCell>(text.size(), ir::BrailleCell({1, 2}));
    });
    EXPECT_EQ((*translator)("abc").size(), 3u);
    EXPECT_EQ(translator->bind_domain("math_text", Span(0, 3)), nullptr);
}

TEST(GraphicAssetResolver, APlainFunctionIsItsOwnIdentity) {
    auto resolver = GraphicAssetResolver::from_function(
        [](std::string_view name) -> std::optional<std::string> {
            if (name == "media/image1.png") return std::string("bytes");
            return std::nullopt;
        });
    EXPECT_EQ((*resolver)("media/image1.png"), "bytes");
    EXPECT_EQ((*resolver)("media/other.png"), std::nullopt) << "unknown names read as paths later";
    EXPECT_EQ(resolver->cache_identity(), std::nullopt);
}

}  // namespace
}  // namespace kelvara::core
