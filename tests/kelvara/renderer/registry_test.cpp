#include "kelvara/renderer/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/renderer/renderer.hpp"
#include "support/error_message.hpp"

namespace kr = kelvara::renderer;
namespace core = kelvara::core;

namespace {

class FakeRenderer final : public core::Renderer {
  public:
    FakeRenderer(std::string name, std::string consumes)
        : name_(std::move(name)), consumes_(std::move(consumes)) {}
    std::string name() const override { return name_; }
    std::string consumes() const override { return consumes_; }
    core::RenderOutput render(const Input&) const override { return core::RenderedText{"fake"}; }

  private:
    std::string name_;
    std::string consumes_;
};

// Every test runs on the process-wide registry and puts the built-ins back.
class RendererRegistryTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const std::string& name : kr::renderer_registry().names())
            kr::renderer_registry().unregister(name);
        kr::register_builtin(kr::renderer_registry());
    }
};

TEST_F(RendererRegistryTest, BuiltinsAreListedAndFiltered) {
    EXPECT_EQ(kr::renderer_registry().names(),
              (std::vector<std::string>{"bmp", "brf", "cells", "layout", "pdf", "png",
                                        "tactile_preview", "unicode"}));
    EXPECT_EQ(kr::braille_renderer_names(),
              (std::vector<std::string>{"brf", "cells", "layout", "unicode"}));
    EXPECT_EQ(kr::renderer_registry().subsystem(), "renderer");
}

TEST_F(RendererRegistryTest, EachBuiltinIsNamedAsRegisteredAndDeclaresItsDomain) {
    for (const std::string& name : kr::renderer_registry().names()) {
        const auto renderer = kr::renderer_registry().get(name);
        EXPECT_EQ(renderer->name(), name);
        const bool raster =
            name == "bmp" || name == "png" || name == "pdf" || name == "tactile_preview";
        EXPECT_EQ(renderer->consumes(), raster ? "tactile_raster" : "braille") << name;
    }
    // The raster encoders refuse an IR that holds no raster.
    EXPECT_THROW((void)kr::renderer_registry()
                     .get("tactile_preview")
                     ->render(static_cast<const kelvara::ir::TactileRaster*>(nullptr)),
                 core::TypeError);
}

TEST_F(RendererRegistryTest, GetKeepsOneInstanceAndReRegistrationReplacesIt) {
    auto& registry = kr::renderer_registry();
    const auto first = registry.get("unicode");
    EXPECT_EQ(registry.get("unicode").get(), first.get());
    std::atomic<int> loads{0};
    registry.register_adapter("unicode", [&loads] {
        ++loads;
        return std::make_shared<FakeRenderer>("unicode", "braille");
    });
    const auto replaced = registry.get("unicode");
    EXPECT_NE(replaced.get(), first.get());
    EXPECT_EQ(registry.get("unicode").get(), replaced.get());
    EXPECT_EQ(loads.load(), 1);
}

TEST_F(RendererRegistryTest, UnknownNameQuotesTheLabelAndEveryName) {
    EXPECT_EQ(
        kelvara_test::message_of<core::UnknownAdapterError>(
            [] { (void)kr::renderer_registry().get("html"); }),
        "no adapter named 'html' registered for subsystem 'renderer'; available: ['bmp', 'brf', "
        "'cells', 'layout', 'pdf', 'png', 'tactile_preview', 'unicode']");
}

TEST_F(RendererRegistryTest, ListingSkipsEngineFailuresAndOtherDomains) {
    auto& registry = kr::renderer_registry();
    registry.register_adapter("plain",
                              [] { return std::make_shared<FakeRenderer>("plain", "braille"); });
    registry.register_adapter("html",
                              [] { return std::make_shared<FakeRenderer>("html", "html"); });
    registry.register_adapter(
        "raster2", [] { return std::make_shared<FakeRenderer>("raster2", "tactile_raster"); });
    registry.register_adapter("needs_extra", []() -> std::shared_ptr<core::Renderer> {
        throw core::MissingExtraError("needs_extra", "tactile");
    });
    EXPECT_EQ(kr::braille_renderer_names(),
              (std::vector<std::string>{"brf", "cells", "layout", "plain", "unicode"}));
}

TEST_F(RendererRegistryTest, ListingLetsOtherFailuresThrough) {
    kr::renderer_registry().register_adapter("broken", []() -> std::shared_ptr<core::Renderer> {
        throw std::runtime_error("loader bug");
    });
    EXPECT_THROW((void)kr::braille_renderer_names(), std::runtime_error);
    kr::renderer_registry().register_adapter(
        "null", []() -> std::shared_ptr<core::Renderer> { return nullptr; });
    kr::renderer_registry().unregister("broken");
    EXPECT_THROW((void)kr::braille_renderer_names(), core::TypeError);
}

}  // namespace
