#include "kelvara/plugin/context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/ir/braille.hpp"
#include "support/error_message.hpp"

namespace kelvara::core {
namespace {

using kelvara_test::message_of;

// A translator that offers domain binding, as the pipeline's does.
struct AttributingTranslator final : InlineTextTranslator {
    explicit AttributingTranslator(std::string d = {}, std::optional<Span> s = std::nullopt)
        : domain(std::move(d)), span(s) {}
    std::vector<ir::BrailleCell> operator()(std::string_view text) const override {
        return std::vector<ir::BrailleCell>(text.size(), ir::BrailleCell({1}));
    }
    std::shared_ptr<const InlineTextTranslator> bind_domain(std::string_view d,
                                                            std::optional<Span> s) const override {
        return std::make_shared<const AttributingTranslator>(std::string(d), s);
    }
    std::string domain;
    std::optional<Span> span;
};

// ---- frontend and backend: mode and collector binding ----------------------

TEST(FrontendContext, DefaultsToNormalWithItsOwnCollectorAndOptions) {
    FrontendContext a("cn_current");
    FrontendContext b("cn_current");
    EXPECT_EQ(a.profile, "cn_current");
    EXPECT_EQ(a.mode, RunMode::normal);
    ASSERT_TRUE(a.warnings);
    EXPECT_TRUE(a.warnings->is_bound());
    EXPECT_EQ(a.warnings->mode(), RunMode::normal);
    EXPECT_EQ(a.options, Options{});
    EXPECT_NE(a.warnings, b.warnings);
    a.options.zh_analyzer = "jieba";
    EXPECT_EQ(b.options, Options{});
}

TEST(BackendContext, StoresTheModeMemberAndBindsItsCollector) {
    BackendContext context("cn_current", {.mode = "Strict"});
    EXPECT_EQ(context.mode, RunMode::strict);
    EXPECT_EQ(context.warnings->mode(), RunMode::strict);
    EXPECT_TRUE(context.warnings->is_bound());
    EXPECT_EQ(context.block_type, "paragraph");
    EXPECT_THROW(context.warnings->warn("X", "m"), StrictModeError);
}

TEST(BackendContext, RefusesAnUnknownModeWithoutTouchingTheCollector) {
    auto collector = std::make_shared<WarningCollector>(RunMode::lenient);
    EXPECT_EQ(message_of<ValueError>(
                  [&] { BackendContext("p", {.mode = "loud", .warnings = collector}); }),
              "'loud' is not a valid RunMode");
    EXPECT_FALSE(collector->is_bound());
    EXPECT_EQ(collector->mode(), RunMode::lenient);
}

struct SharingCase {
    const char* what;
    RunMode first;
    RunMode second;
    bool second_accepted;
};

class SharedCollector : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SharedCollector, TheFirstContextsModeBindsTheRun) {
    const auto& c = GetParam();
    auto collector = std::make_shared<WarningCollector>(RunMode::lenient);
    FrontendContext frontend("p", {.mode = c.first, .warnings = collector});
    EXPECT_EQ(collector->mode(), c.first) << "the context's mode wins over the collector's";
    if (c.second_accepted) {
        BackendContext backend("p", {.mode = c.second, .warnings = collector});
        EXPECT_EQ(backend.warnings, collector);
    } else {
        EXPECT_THROW(BackendContext("p", {.mode = c.second, .warnings = collector}), ValueError);
        EXPECT_EQ(collector->mode(), c.first);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SharedCollector,
    ::testing::Values(SharingCase{"normal twice", RunMode::normal, RunMode::normal, true},
                      SharingCase{"normal then strict", RunMode::normal, RunMode::strict, false},
                      SharingCase{"lenient then lenient", RunMode::lenient, RunMode::lenient, true},
                      SharingCase{"strict then normal", RunMode::strict, RunMode::normal, false}));

TEST(FrontendContextChild, SharesTheCollectorAndCopiesTheOptions) {
    auto resolver = GraphicAssetResolver::from_function(
        [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    FrontendContext parent(
        "cn_current",
        {.options = {
             .zh_analyzer = "jieba",
             .user_seg_dict = {{{"\xE4\xB8\xAD\xE6\x96\x87", {"\xE4\xB8\xAD", "\xE6\x96\x87"}}}},
             .graphic_asset_resolver = resolver}});
    FrontendContext child = parent.child();
    EXPECT_EQ(child.profile, parent.profile);
    EXPECT_EQ(child.mode, parent.mode);
    EXPECT_EQ(child.warnings, parent.warnings);
    EXPECT_EQ(child.options, parent.options);
    EXPECT_EQ(child.options.graphic_asset_resolver, resolver) << "the same callable, not a copy";
    EXPECT_EQ(child, parent);
    child.options.pinyin_resolver = "dict";
    child.options.user_seg_dict->clear();
    EXPECT_FALSE(parent.options.pinyin_resolver.has_value());
    EXPECT_EQ(parent.options.user_seg_dict->size(), 1u);
    EXPECT_NE(child, parent);
}

TEST(FrontendContextChild, OverridesOnlyTheNamedFields) {
    FrontendContext parent("cn_current", {.mode = RunMode::lenient});
    FrontendContext renamed = parent.child({.profile = "cn_ncb"});
    EXPECT_EQ(renamed.profile, "cn_ncb");
    EXPECT_EQ(renamed.mode, RunMode::lenient);
    EXPECT_EQ(renamed.warnings, parent.warnings);

    EXPECT_EQ(message_of<ValueError>([&] { parent.child({.mode = RunMode::strict}); }),
              "WarningCollector already bound to run mode 'lenient'; cannot rebind to 'strict'. A "
              "single collector must not be shared across contexts with different run modes "
              "\xE2\x80\x94 give each mode its own collector, or construct both contexts with the "
              "same mode.");

    auto fresh = std::make_shared<WarningCollector>();
    FrontendContext strict = parent.child({.mode = "strict", .warnings = fresh});
    EXPECT_EQ(strict.mode, RunMode::strict);
    EXPECT_EQ(fresh->mode(), RunMode::strict);
    EXPECT_EQ(parent.warnings->mode(), RunMode::lenient);
}

// ---- source-adapter contexts --------------------------------------------

TEST(MathContext, NeverBindsOrChecksItsMode) {
    auto collector = std::make_shared<WarningCollector>();
    FrontendContext run("p", {.mode = RunMode::strict, .warnings = collector});
    MathContext math("p", {.mode = "sideways", .warnings = collector});
    EXPECT_EQ(math.mode, "sideways");
    EXPECT_EQ(math.source, "plain");
    EXPECT_EQ(collector->mode(), RunMode::strict);

    MathContext bare("p");
    EXPECT_EQ(bare.mode, "inline");
    EXPECT_FALSE(bare.surrounding_text.has_value());
    ASSERT_TRUE(bare.warnings);
    EXPECT_FALSE(bare.warnings->is_bound());
}

TEST(MusicContext, DefaultsToABlockOfPlainSource) {
    MusicContext music("p");
    EXPECT_EQ(music.mode, "block");
    EXPECT_EQ(music.source, "plain");
    EXPECT_EQ(music.profile, "p");
    EXPECT_NE(music.warnings, MusicContext("p").warnings);
    MusicContext abc("p", {.mode = "score",
                           .source = "abc",
                           .surrounding_text = std::pair<std::string, std::string>{"a", "b"}});
    EXPECT_EQ(abc.surrounding_text->first, "a");
    EXPECT_NE(abc, music);
}

TEST(GraphicsContext, ResolverComesFromTheOptions) {
    GraphicsContext context;
    EXPECT_EQ(context.source, "svg");
    EXPECT_EQ(context.asset_resolver(), nullptr);

    auto resolver = GraphicAssetResolver::from_function(
        [](std::string_view name) -> std::optional<std::string> {
            if (name == "media/image1.png") return std::string("\x89PNG", 4);
            return std::nullopt;
        });
    context.options.graphic_asset_resolver = resolver;
    ASSERT_EQ(context.asset_resolver(), resolver);
    EXPECT_EQ((*context.asset_resolver())("media/image1.png")->size(), 4u);
    EXPECT_EQ((*context.asset_resolver())("other.png"), std::nullopt);
    EXPECT_EQ(resolver->cache_identity(), std::nullopt);

    context.options.graphic_asset_resolver = nullptr;
    EXPECT_EQ(context.asset_resolver(), nullptr);
}

// Each option holds only its own type, so a wrong value under a callable's
// name is refused when the code is compiled, not found at run time.
static_assert(!std::is_assignable_v<decltype(Options::graphic_asset_resolver)&, std::string>);
static_assert(!std::is_assignable_v<decltype(Options::inline_text_translator)&,
                                    std::shared_ptr<const GraphicAssetResolver>>);
static_assert(!std::is_assignable_v<decltype(Options::zh_analyzer)&, int>);

// ---- the inline-text translator -----------------------------------------

TEST(BackendContextTranslator, AbsentIsNullWhateverTheArguments) {
    BackendContext context("p");
    EXPECT_EQ(context.inline_text_translator(), nullptr);
    EXPECT_EQ(context.inline_text_translator("music_words", Span(1, 2)), nullptr);
}

TEST(BackendContextTranslator, BindsADomainWhenTheTranslatorOffersIt) {
    auto translator = std::make_shared<const AttributingTranslator>();
    BackendContext context("p", {.options = {.inline_text_translator = translator}});
    EXPECT_EQ(context.inline_text_translator(), translator) << "no domain: unchanged";

    auto bound = std::dynamic_pointer_cast<const AttributingTranslator>(
        context.inline_text_translator("music_lyrics", Span(4, 9)));
    ASSERT_TRUE(bound);
    EXPECT_NE(bound, translator);
    EXPECT_EQ(bound->domain, "music_lyrics");
    EXPECT_EQ(bound->span, Span(4, 9));
    EXPECT_EQ((*bound)("ab").size(), 2u);
}

TEST(BackendContextTranslator, APlainFunctionComesBackItself) {
    auto plain = InlineTextTranslator::from_function(
        [](std::string_view text) { return std::vector<ir::BrailleCell>(text.size()); });
    BackendContext context("p", {.options = {.inline_text_translator = plain}});
    EXPECT_EQ(context.inline_text_translator("math_text", std::nullopt), plain);
    EXPECT_EQ((*plain)("abc").size(), 3u);
}

TEST(BackendContext, EnglishRunFlagsStartOffAndEnterEquality) {
    BackendContext context("p");
    EXPECT_FALSE(context.options.english_run_active);
    EXPECT_FALSE(context.options.english_run_after_digit);
    BackendContext other("p");
    other.options.english_run_active = true;
    EXPECT_NE(context, other);
}

}  // namespace
}  // namespace kelvara::core
