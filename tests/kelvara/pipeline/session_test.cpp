// Compilation sessions: replayed configuration diagnostics, pinned pools and
// resolvers, the epoch-drift report, and the inline-text translator that
// attributes nested diagnostics to their host.
#include "kelvara/pipeline/session.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/zh/pinyin/registry.hpp"
#include "kelvara/pipeline/pipeline.hpp"

namespace {

using namespace kelvara;
using pipeline::CompilationSession;
using pipeline::Pipeline;

pipeline::LooseDict one_bad_entry() {
    return {{nlohmann::ordered_json("重庆"), nlohmann::ordered_json(3)}};
}

TEST(Session, ReplaysConfigurationWarningsUnderTheRunMode) {
    const Pipeline normal({.profile = "cn_current", .user_pinyin_dict = one_bad_entry()});
    auto session = CompilationSession::begin(normal);
    ASSERT_EQ(session->warnings->size(), 1u);
    EXPECT_EQ(session->warnings->warnings()[0].code, "USER_PINYIN_DICT_BAD_ENTRY");
    EXPECT_EQ(session->warnings->warnings()[0].level, core::WarningLevel::warn);
    const Pipeline strict({.profile = "cn_current",
                           .mode = core::RunMode::strict,
                           .user_pinyin_dict = one_bad_entry()});
    EXPECT_THROW(CompilationSession::begin(strict), core::StrictModeError);
}

TEST(Session, PoolsContextsAndResolver) {
    Pipeline p({.profile = "cn_current"});
    auto plain = CompilationSession::begin(p);
    EXPECT_EQ(plain->tree_in, nullptr);
    EXPECT_TRUE(plain->tree_out.empty());
    EXPECT_EQ(plain->fingerprint, p.fingerprint());
    EXPECT_EQ(plain->driver.fingerprint, p.fingerprint());

    pipeline::TreeSubcache pool{
        {pipeline::tree_cache_key("math", "latex", "x", "", ""), core::make_element("math")}};
    auto pooled = CompilationSession::begin(p, "paragraph", &pool);
    EXPECT_EQ(pooled->tree_in, &pool);

    const auto translator = plain->backend_ctx.options.inline_text_translator;
    ASSERT_NE(translator, nullptr);
    const auto* impl = dynamic_cast<const pipeline::InlineTextTranslatorImpl*>(translator.get());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->host_warnings(), plain->warnings);
    EXPECT_EQ(impl->domain(), std::nullopt);
    const auto bound = translator->bind_domain("music_words", core::Span(1, 2));
    const auto rebound = bound->bind_domain("math_text", std::nullopt);
    const auto* rebound_impl =
        dynamic_cast<const pipeline::InlineTextTranslatorImpl*>(rebound.get());
    EXPECT_EQ(rebound_impl->domain(), "math_text");
    EXPECT_EQ(rebound_impl->host_span(), std::nullopt);
    EXPECT_EQ(dynamic_cast<const pipeline::InlineTextTranslatorImpl*>(bound.get())->host_span(),
              core::Span(1, 2));

    const auto resolver = core::GraphicAssetResolver::from_function(
        [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    p.set_asset_resolver(resolver);
    auto next = CompilationSession::begin(p);
    EXPECT_EQ(next->driver.asset_resolver, resolver);
    EXPECT_EQ(next->frontend_ctx.options.graphic_asset_resolver, resolver);
}

TEST(Session, EpochDriftIsReportedEachTimeItIsFound) {
    const Pipeline p({.profile = "cn_current"});
    auto quiet = CompilationSession::begin(p);
    EXPECT_FALSE(quiet->report_epoch_drift());
    EXPECT_TRUE(quiet->warnings->empty());

    auto& registry = frontend::zh::resolver_registry();
    auto scope = registry.overriding();
    auto session = CompilationSession::begin(p);
    registry.clear_cache();
    EXPECT_TRUE(session->report_epoch_drift());
    ASSERT_EQ(session->warnings->size(), 1u);
    const auto& w = session->warnings->warnings()[0];
    EXPECT_EQ(w.code, "COMPILE_EPOCH_CHANGED");
    EXPECT_EQ(w.level, core::WarningLevel::warn);
    EXPECT_EQ(w.source, "pipeline");
    EXPECT_EQ(w.message,
              "an adapter was registered or unregistered while this compile was running; its "
              "braille may mix the old and new implementations. Recompile once the registration "
              "settles.");
}

// A warning of the nested run: an unknown analyzer name is no warning, but a
// character nothing translates is.
const std::string kWarned = "\xF0\x9F\x80\x80";

TEST(InlineText, NestedWarningsAreReanchoredOnTheHost) {
    const Pipeline p({.profile = "cn_current"});
    auto probe = std::make_shared<core::WarningCollector>();
    (void)p.translate_inline_text(kWarned, {.host_warnings = probe});
    if (probe->empty()) GTEST_SKIP() << "no nested warning for the probe character";

    struct Case {
        std::string text;
        std::string embedded;
    };
    const std::string sixty_minus_one(59, 'a');
    const std::vector<Case> cases = {
        {kWarned + sixty_minus_one, kWarned + sixty_minus_one},
        {kWarned + sixty_minus_one + "b", kWarned + std::string(56, 'a') + "..."},
    };
    for (const auto& c : cases) {
        auto host = std::make_shared<core::WarningCollector>();
        (void)p.translate_inline_text(
            c.text,
            {.host_warnings = host, .domain = "music_words", .host_span = core::Span(3, 9)});
        ASSERT_FALSE(host->empty());
        const auto& w = host->warnings()[0];
        EXPECT_EQ(w.span, core::Span(3, 9));
        ASSERT_TRUE(w.anchor.has_value());
        EXPECT_EQ(w.anchor->get("embedded_text"), c.embedded);
        EXPECT_EQ(w.anchor->get("domain"), "music_words");
    }
    auto plain_host = std::make_shared<core::WarningCollector>();
    (void)p.translate_inline_text(kWarned, {.host_warnings = plain_host});
    EXPECT_EQ(plain_host->warnings()[0].span, std::nullopt);
    EXPECT_FALSE(plain_host->warnings()[0].anchor->contains("domain"));

    auto strict_host = std::make_shared<core::WarningCollector>(core::RunMode::strict);
    EXPECT_THROW(p.translate_inline_text(kWarned, {.host_warnings = strict_host}),
                 core::StrictModeError);
}

}  // namespace
