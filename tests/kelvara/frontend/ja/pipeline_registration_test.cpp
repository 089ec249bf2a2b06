// The pipeline's "ja" registrations run this frontend: the language frontend,
// the boundary pass, the analyzer listing and the configuration fingerprint's
// registry generations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/config/profile.hpp"
#include "kelvara/frontend/ja/registry.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/boundary_registry.hpp"
#include "kelvara/pipeline/fingerprint.hpp"
#include "kelvara/pipeline/frontend_driver.hpp"
#include "kelvara/pipeline/language_frontends.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

using namespace kelvara;
using core::Span;

TEST(JaRegistration, FrontendSegmentsAndAnalyzesWithTheNamedAnalyzer) {
    const auto frontend = pipeline::language_frontend_registry().get("ja");
    EXPECT_EQ(frontend->prose_types(),
              (std::vector<core::SegmentKind>{core::SegmentKind::ja_text}));

    const ir::Paragraph block(ir::BlockFields{.text = "私はABC"});
    const auto segments = frontend->segment(block, nullptr);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (core::Segment{core::SegmentKind::ja_text, "私は", Span(0, 2)}));
    EXPECT_EQ(segments[1], (core::Segment{core::SegmentKind::latin_text, "ABC", Span(2, 5)}));

    // Used to fail with MissingExtraError for every run.
    core::FrontendContext ctx("test");
    ctx.options.ja_analyzer = "kana";
    const auto nodes = frontend->process("はコーヒー", 7, ctx);
    ASSERT_EQ(nodes.size(), 1u);
    const auto& word = static_cast<const ir::Word&>(*nodes[0]);
    EXPECT_EQ(word.surface, "はコーヒー");
    EXPECT_EQ(word.reading, "はコーヒー");
    EXPECT_EQ(word.span, Span(7, 12));
}

TEST(JaRegistration, AnalyzerListingIsTheRegistrysNames) {
    EXPECT_EQ(pipeline::list_language_adapters("ja", "analyzer"),
              (std::vector<std::string>{"auto", "fugashi", "janome", "kana", "sudachi"}));
    EXPECT_EQ(pipeline::list_language_adapters("ja", "analyzer"),
              frontend::ja::analyzer_registry().names());
}

TEST(JaRegistration, BoundaryPassInsertsTheConnector) {
    const core::config::BrailleProfile profile(
        core::config::BrailleProfileFields{.name = "test", .language = "ja-JP"});
    const std::vector<ir::InlinePtr> nodes = {
        std::make_shared<const ir::Number>("3", Span(0, 1)),
        std::make_shared<const ir::Word>("雨", Span(1, 2), "アメ")};
    // Used to pass the nodes through unchanged.
    const auto out = pipeline::apply_boundary(nodes, "ja", profile);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1]->kind(), ir::InlineKind::connector);
    EXPECT_EQ(out[1]->surface, "");
    EXPECT_EQ(out[1]->span, Span(1, 1));
}

TEST(JaRegistration, LeafSpansRunFromTheStartOfTheLeaf) {
    pipeline::FrontendDriver driver;
    driver.profile = "test";
    driver.profile_obj = std::make_shared<core::config::BrailleProfile>(
        core::config::BrailleProfileFields{.name = "test", .language = "ja-JP"});
    driver.analyzer = "kana";
    driver.resolver = "auto";
    core::FrontendContext ctx("test", {.options = driver.frontend_options()});
    const auto nodes = driver.run_frontend("私は3あめ", ctx);
    std::vector<std::pair<ir::InlineKind, std::optional<Span>>> got;
    for (const auto& node : nodes) got.emplace_back(node->kind(), node->span);
    const std::vector<std::pair<ir::InlineKind, std::optional<Span>>> expected = {
        {ir::InlineKind::word, Span(0, 1)},   {ir::InlineKind::word, Span(1, 2)},
        {ir::InlineKind::number, Span(2, 3)}, {ir::InlineKind::connector, Span(3, 3)},
        {ir::InlineKind::word, Span(3, 5)},
    };
    EXPECT_EQ(got, expected);
}

TEST(JaRegistration, FingerprintFollowsTheAnalyzerRegistrysGeneration) {
    auto& registry = frontend::ja::analyzer_registry();
    const auto before = pipeline::registries_generation();
    EXPECT_EQ(before[4], registry.generation());
    registry.clear_cache();
    const auto after = pipeline::registries_generation();
    EXPECT_EQ(after[4], before[4] + 1);
    EXPECT_NE(after, before);
}

}  // namespace
