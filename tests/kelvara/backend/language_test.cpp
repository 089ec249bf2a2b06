// The language backend registry and the traceability check.
#include "kelvara/backend/language.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "kelvara/core/errors.hpp"
#include "kelvara/ir/inline.hpp"
#include "text_fixtures.hpp"

namespace kb = kelvara::backend;
namespace ir = kelvara::ir;
using namespace kelvara_test::text;

namespace {

TEST(LanguageRegistry, HoldsZhAndJa) {
    auto& registry = kb::language_backend_registry();
    EXPECT_EQ(registry.subsystem(), "language_backend");
    ASSERT_TRUE(registry.protocol());
    EXPECT_EQ(registry.protocol()->name, "LanguageBackend");
    EXPECT_TRUE(registry.has("zh"));
    EXPECT_TRUE(registry.has("ja"));
    EXPECT_FALSE(registry.has("ZH"));
    EXPECT_FALSE(registry.has("zh_CN"));
}

TEST(LanguageRegistry, ZhIsConstructedOnceAndReused) {
    auto& registry = kb::language_backend_registry();
    const auto first = registry.get("zh");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(registry.get("zh"), first);
}

// "ja" is the kana braille backend: built once, and it spells a word's
// reading (here with no kana table: one blank "unknown" cell per mora).
TEST(LanguageRegistry, JaIsTheKanaBackend) {
    auto& registry = kb::language_backend_registry();
    const auto backend = registry.get("ja");
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(registry.get("ja"), backend);
    const auto ctx = make_ctx();
    const auto profile = make_profile(small_fields("ja-JP"));
    const auto cells = backend->translate_word(
        ir::Word("\u304b", kelvara::core::Span(0, 1), std::string("\u30ab")), ctx, *profile);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].role(), std::optional<std::string>("unknown"));
    EXPECT_EQ(cells[0].source_text(), std::optional<std::string>("\u30ab"));
}

TEST(LanguageRegistry, ARegistrationAdvancesTheGenerationAndReplaces) {
    auto& registry = kb::language_backend_registry();
    const auto before = registry.generation();
    {
        auto scope = registry.overriding(
            {.name = "zz", .loader = [] { return kb::language_backend_registry().get("zh"); }});
        EXPECT_GT(registry.generation(), before);
        EXPECT_TRUE(registry.has("zz"));
    }
    EXPECT_FALSE(registry.has("zz"));
}

TEST(LanguageName, UpToTheFirstHyphen) {
    struct Case {
        const char* language;
        const char* name;
    } cases[] = {{"zh-CN", "zh"}, {"zh-Hans-CN", "zh"}, {"zh", "zh"},
                 {"ZH", "ZH"},    {"zh_CN", "zh_CN"},   {"ja-JP", "ja"}};
    for (const Case& c : cases) {
        EXPECT_EQ(kb::language_name(*make_profile(small_fields(c.language))), c.name);
    }
}

TEST(EnforceSourceSpans, FirstSpanlessCellOfASpannedNode) {
    const std::vector<BrailleCell> cells = {BrailleCell({1}, std::string("digit"), Span(0, 1), "1"),
                                            BrailleCell({2}, std::string("digit"), Span(0, 0), ""),
                                            BrailleCell({3}, std::nullopt, std::nullopt, "x"),
                                            BrailleCell({4}, std::string("punct"))};
    const ir::Number node("1x", Span(3, 5));
    try {
        kb::enforce_source_spans(cells, node, "translator 'translate_number'");
        ADD_FAILURE() << "no error";
    } catch (const kelvara::core::BackendContractError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "translator 'translate_number' returned cell 2 (role=None) without a "
                  "source_span for Number '1x', which carries span Span(start=3, end=5); every "
                  "cell emitted for a span-carrying node must be traceable "
                  "(ARCHITECTURE#arch-traceability) \u2014 use the span-carrying factories in "
                  "kelvara.ir.braille instead of the span-less sentinels");
    }
    // Exempt: a node without a span, an empty list, a spanless component.
    EXPECT_EQ(&kb::enforce_source_spans(cells, ir::Number("1x"), "o"), &cells);
    EXPECT_NO_THROW(kb::enforce_source_spans({}, node, "o"));
    EXPECT_NO_THROW(
        kb::enforce_source_spans(cells, ir::DateComponent{.digits = "5", .marker = "月"}, "o"));
    EXPECT_THROW(
        kb::enforce_source_spans(
            cells, ir::DateComponent{.digits = "5", .marker = "月", .marker_span = Span(1, 2)},
            "o"),
        kelvara::core::BackendContractError);
}

}  // namespace
