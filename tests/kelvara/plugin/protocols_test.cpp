#include "kelvara/plugin/protocols.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/registry.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/plugin/context.hpp"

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
    std::string to_mathml_bytes(std::string_view bytes, const MathContext* ctx) const override {
        return std::string(ctx == nullptr ? "bytes, no context:" : "bytes, context:") +
               std::string(bytes);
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
    EXPECT_EQ(math.to_mathml_bytes("x"), "bytes, no context:x");
    EXPECT_EQ(math.to_mathml_bytes("x", &math_ctx), "bytes, context:x");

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
    std::vector<SegmentKind> prose_types() const override { return {SegmentKind::hanzi_text}; }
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
    RenderOutput render(const Input&) const override { return RenderedText{}; }
};

struct TactileOnly final : Renderer {
    std::string name() const override { return "png"; }
    RenderOutput render(const Input&) const override { return RenderedBytes{}; }
    std::string consumes() const override { return "tactile_raster"; }
};

// Renders a flat sequence in each of the four output forms, so a test can
// see that a caller tells them apart by type alone.
struct SequenceRenderer final : Renderer {
    explicit SequenceRenderer(std::string format) : format(std::move(format)) {}
    std::string name() const override { return format; }
    RenderOutput render(const Input& input) const override {
        const auto* const* sequence = std::get_if<const ir::BrailleSequence*>(&input);
        if (sequence == nullptr) throw TypeError(format + " renders braille sequences only");
        const auto& cells = (*sequence)->cells;
        if (format == "cells") return RenderedCells{cells};
        std::string text;
        for (const auto& cell : cells) text += to_utf8(char32_t{0x2800} + cell.dot_mask());
        if (format == "unicode") return RenderedText{text};
        if (format == "brf") return RenderedBytes{std::string(cells.size(), 'A')};
        return RenderedJson{Json{{"unicode", text}}};
    }
    std::string format;
};

struct OutputCase {
    const char* format;
    std::size_t alternative;
};

class RendererOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(RendererOutput, EachFormatComesAsItsOwnAlternative) {
    const ir::BrailleSequence sequence{.cells = {ir::BrailleCell({1}), ir::BrailleCell({1, 2})}};
    const SequenceRenderer renderer(GetParam().format);
    const RenderOutput out = renderer.render(&sequence);
    ASSERT_EQ(out.index(), GetParam().alternative) << GetParam().format;
    // What each caller reads out of its alternative.
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, RenderedText>) {
                EXPECT_EQ(value.text, "\xE2\xA0\x81\xE2\xA0\x83");
            } else if constexpr (std::is_same_v<T, RenderedBytes>) {
                EXPECT_EQ(value.bytes, "AA");
            } else if constexpr (std::is_same_v<T, RenderedCells>) {
                EXPECT_EQ(value.cells, sequence.cells);
            } else {
                ASSERT_TRUE(value.value->is_object());
                EXPECT_EQ(value.value->at("unicode"), "\xE2\xA0\x81\xE2\xA0\x83");
            }
        },
        out);
}

INSTANTIATE_TEST_SUITE_P(Table, RendererOutput,
                         ::testing::Values(OutputCase{"unicode", 0}, OutputCase{"brf", 1},
                                           OutputCase{"cells", 2}, OutputCase{"json", 3}));

// Text and bytes are both strings underneath; a bare string must name which
// it is instead of converting to some alternative on its own.
static_assert(!std::is_convertible_v<std::string, RenderOutput>);
static_assert(!std::is_convertible_v<const char*, RenderOutput>);

TEST(Renderer, AnInputOfAnotherDomainIsRefusedByTheRenderer) {
    const SequenceRenderer renderer("unicode");
    const ir::BrailleDocument document{};
    EXPECT_THROW(renderer.render(&document), TypeError);
}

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
