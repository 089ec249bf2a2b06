// Renderer selection of the result records: defaulting, the empty name, the
// domain check before any render, and page indexing.
#include "kelvara/pipeline/results.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/pipeline/proofread.hpp"

namespace {

using namespace kelvara;
using pipeline::RendererRegistry;

struct NamedRenderer final : core::Renderer {
    NamedRenderer(std::string name, std::string consumes)
        : name_(std::move(name)), consumes_(std::move(consumes)) {}
    std::string name() const override { return name_; }
    core::RenderOutput render(const Input& input) const override {
        if (const auto* raster = std::get_if<const ir::TactileRaster*>(&input)) {
            return core::RenderedText{
                name_ + ":" + std::to_string(reinterpret_cast<std::uintptr_t>(*raster) != 0)};
        }
        return core::RenderedText{name_};
    }
    std::string consumes() const override { return consumes_; }
    std::string name_;
    std::string consumes_;
};

// A renderer that declares no domain of its own.
struct UndeclaredRenderer final : core::Renderer {
    std::string name() const override { return "plain"; }
    core::RenderOutput render(const Input&) const override { return core::RenderedText{"plain"}; }
};

RendererRegistry& test_registry() {
    static RendererRegistry registry("renderer");
    static const bool filled = [] {
        registry.register_adapter(
            "unicode", [] { return std::make_shared<NamedRenderer>("unicode", "braille"); });
        registry.register_adapter("brf",
                                  [] { return std::make_shared<NamedRenderer>("brf", "braille"); });
        registry.register_adapter(
            "bmp", [] { return std::make_shared<NamedRenderer>("bmp", "tactile_raster"); });
        registry.register_adapter("plain", [] { return std::make_shared<UndeclaredRenderer>(); });
        return true;
    }();
    (void)filled;
    return registry;
}

ir::TactileRaster small_raster() {
    return ir::TactileRaster::blank(2, 2,
                                    {.dpi = nlohmann::ordered_json(20),
                                     .page_width_mm = nlohmann::ordered_json(2.5),
                                     .page_height_mm = nlohmann::ordered_json(2.5)});
}

std::string text_of(const core::RenderOutput& out) {
    return std::get<core::RenderedText>(out).text;
}

template <class F>
std::string incompatible_message(F call) {
    try {
        call();
    } catch (const core::IncompatibleRendererError& error) {
        return error.what();
    }
    return "no error";
}

TEST(TranslationResultRender, DefaultsAndNames) {
    pipeline::TranslationResult result{
        .text = "", .ir = std::make_shared<ir::DocumentIR>(), .braille_ir = {}};
    EXPECT_EQ(text_of(result.render(test_registry())), "unicode");
    result.default_renderer = "brf";
    EXPECT_EQ(text_of(result.render(test_registry())), "brf");
    EXPECT_EQ(text_of(result.render(test_registry(), std::string("plain"))), "plain");
    EXPECT_THROW(result.render(test_registry(), std::string("")), core::UnknownAdapterError);
    EXPECT_EQ(incompatible_message([&] { result.render(test_registry(), std::string("bmp")); }),
              "renderer 'bmp' consumes 'tactile_raster' IR, but this result provides 'braille' IR. "
              "Pick a renderer that consumes 'braille'.");
}

TEST(GraphicAndPageResults, RefuseBrailleRenderersFirst) {
    pipeline::GraphicResult graphic{.raster = small_raster()};
    EXPECT_EQ(graphic.default_renderer, "bmp");
    EXPECT_EQ(
        incompatible_message([&] { graphic.render(test_registry(), std::string("unicode")); }),
        "renderer 'unicode' consumes 'braille' IR, but this result provides 'tactile_raster' "
        "IR. Pick a renderer that consumes 'tactile_raster'.");
    EXPECT_THROW(graphic.render(test_registry(), std::string("plain")),
                 core::IncompatibleRendererError);

    pipeline::TactilePageResult none;
    EXPECT_EQ(none.page_count(), 0u);
    EXPECT_THROW(none.render(test_registry()), core::IndexError);
    EXPECT_TRUE(none.render_all(test_registry()).empty());
    EXPECT_THROW(none.render_all(test_registry(), std::string("missing")),
                 core::UnknownAdapterError);

    pipeline::TactilePageResult one{.pages = {small_raster()}};
    EXPECT_NO_THROW(one.render(test_registry(), std::nullopt, -1));
    EXPECT_THROW(one.render(test_registry(), std::nullopt, 1), core::IndexError);
    EXPECT_THROW(one.render(test_registry(), std::string("unicode"), 99),
                 core::IncompatibleRendererError);
}

TEST(TranslationResult, ProofreadJsonKeysInOrder) {
    pipeline::TranslationResult result{
        .text = "t", .ir = std::make_shared<ir::DocumentIR>(), .braille_ir = {}};
    const auto json = proofread_json(result);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "ir", "braille_ir", "warnings"}));
    EXPECT_TRUE(json["warnings"].empty());
}

TEST(CompiledBlock, OwnTimestampAndFreshDefaults) {
    pipeline::CompiledBlock a{
        .block_id = "a", .source_hash = "h", .ir = nullptr, .braille_blocks = {}};
    // b is made once the clock has moved on from a's time.
    while (std::chrono::system_clock::now() <= a.compiled_at) std::this_thread::yield();
    pipeline::CompiledBlock b{
        .block_id = "b", .source_hash = "h", .ir = nullptr, .braille_blocks = {}};
    EXPECT_LT(a.compiled_at, b.compiled_at);
    a.warnings.push_back(core::Warning{.code = "X", .message = "m"});
    EXPECT_TRUE(b.warnings.empty());
    EXPECT_TRUE(a.cacheable);
}

}  // namespace
