// The math backend's entry points: the missing-tree and depth fallbacks, the
// pass-through of surface and span, and that the received tree is never
// changed.
#include "kelvara/backend/math/entry.hpp"

#include <chrono>

#include "kelvara/backend/math/math_fixtures.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/ir/inline.hpp"
#include "support/case_file.hpp"
#include "support/test_support.hpp"

namespace kelvara_test::math {
namespace {

namespace m = kelvara::backend::math;
using kelvara::core::WarningLevel;

// A chain of `depth` nested elements, the root included: math, then mrows,
// the innermost holding `<foo/>` when asked.
kelvara::core::ElementPtr chain(int depth) {
    auto root = kelvara::core::make_element("math");
    kelvara::core::Element* at = root.get();
    for (int i = 1; i < depth; ++i) {
        auto next = kelvara::core::make_element(i + 1 == depth ? "foo" : "mrow");
        auto* raw = next.get();
        at->append(std::move(next));
        at = raw;
    }
    return root;
}

TEST(MathEntry, AMissingTreeGivesOnePlaceholderPerCharacter) {
    auto ctx = text::make_ctx();
    const auto p = small_math_profile();
    const auto cells = m::translate_tree(nullptr, ctx, *p, {.surface = "x+1", .span = Span(5, 10)});
    EXPECT_EQ(trace_text(cells), "unknown@5,6:x unknown@6,7:+ unknown@7,8:1");
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& w = ctx.warnings->warnings()[0];
    EXPECT_EQ(w.code, "MATH_NO_IR");
    EXPECT_EQ(w.level, WarningLevel::error);
    EXPECT_EQ(w.message,
              "math node lacks a parsed MathML tree; emitting raw surface as unknown cells");
    EXPECT_EQ(w.surface, "x+1");
    EXPECT_EQ(w.span, Span(5, 10));
    EXPECT_EQ(w.source, "backend.math");
}

TEST(MathEntry, AMissingTreeWithAnEmptySurfaceGivesTheWarningAndNoCells) {
    auto ctx = text::make_ctx();
    const auto p = small_math_profile();
    EXPECT_TRUE(m::translate_tree(nullptr, ctx, *p).empty());
    EXPECT_EQ(codes(*ctx.warnings), "MATH_NO_IR");
    EXPECT_EQ(ctx.warnings->warnings()[0].surface, "");
}

TEST(MathEntry, TheDepthLimitIs150Levels) {
    const auto p = small_math_profile();
    {
        auto ctx = text::make_ctx();
        const kelvara::ir::serde::XmlTree tree = chain(150);
        const auto cells =
            m::translate_tree(tree, ctx, *p, {.surface = "deep", .span = Span(0, 4)});
        // Translated normally: the innermost unknown tag is reached.
        EXPECT_EQ(trace_text(cells), "unknown@0,4:foo");
        EXPECT_EQ(codes(*ctx.warnings), "MATH_UNSUPPORTED_ELEMENT");
    }
    {
        auto ctx = text::make_ctx();
        const kelvara::ir::serde::XmlTree tree = chain(151);
        const auto cells =
            m::translate_tree(tree, ctx, *p, {.surface = "deep", .span = Span(0, 4)});
        EXPECT_EQ(trace_text(cells), "unknown@0,4:deep");
        ASSERT_EQ(ctx.warnings->size(), 1u);
        const auto& w = ctx.warnings->warnings()[0];
        EXPECT_EQ(w.code, "MATH_ERROR");
        EXPECT_EQ(w.level, WarningLevel::error);
        EXPECT_EQ(w.message, "formula nested deeper than 150 levels; not rendered");
        EXPECT_EQ(w.surface, "deep");
        EXPECT_EQ(w.span, Span(0, 4));
    }
    {
        auto ctx = text::make_ctx();
        const kelvara::ir::serde::XmlTree tree = chain(200);
        const auto cells = m::translate_tree(tree, ctx, *p);
        EXPECT_EQ(trace_text(cells), "unknown:?");
        EXPECT_EQ(ctx.warnings->warnings()[0].surface, std::nullopt);
    }
}

TEST(MathEntry, HostileTreesEndQuickly) {
    const auto p = small_math_profile();
    const auto started = std::chrono::steady_clock::now();
    {
        // 100,000 nested rows: refused by the iterative probe.
        auto ctx = text::make_ctx();
        const kelvara::ir::serde::XmlTree tree = chain(100000);
        EXPECT_EQ(m::translate_tree(tree, ctx, *p).size(), 1u);
    }
    {
        // A flat formula of about a megabyte: 100,000 single letters in one
        // row, all of which the letter-word pass merges into one identifier.
        auto root = kelvara::core::make_element("math");
        for (int i = 0; i < 100000; ++i) {
            auto mi = kelvara::core::make_element("mi");
            mi->text = std::string(1, static_cast<char>('a' + i % 26));
            mi->tail = std::string(5, ' ');
            root->append(std::move(mi));
        }
        auto ctx = text::make_ctx();
        const kelvara::ir::serde::XmlTree tree = std::move(root);
        m::translate_tree(tree, ctx, *p);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Far above linear work in a sanitizer build, far below quadratic.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 30);
}

TEST(MathEntry, TranslatePassesSurfaceAndSpanThrough) {
    const auto p = small_math_profile();
    {
        auto ctx = text::make_ctx();
        const kelvara::ir::MathInline node("a?", Span(2, 4), "latex", xml("<math><foo/></math>"));
        EXPECT_EQ(trace_text(m::translate(node, ctx, *p)), "unknown@2,4:foo");
    }
    {
        auto ctx = text::make_ctx();
        const kelvara::ir::MathInline node("a?", std::nullopt, "latex",
                                           xml("<math><foo/><bar data-bk-span='1,2'/></math>"));
        EXPECT_EQ(trace_text(m::translate(node, ctx, *p)), "unknown:foo unknown@1,2:bar");
        EXPECT_FALSE(ctx.warnings->warnings()[0].span.has_value());
    }
    {
        auto ctx = text::make_ctx();
        const kelvara::ir::MathInline node("x+1", Span(7, 10), "latex", nullptr);
        EXPECT_EQ(trace_text(m::translate(node, ctx, *p)),
                  "unknown@7,8:x unknown@8,9:+ unknown@9,10:1");
    }
}

TEST(MathEntry, TheReceivedTreeIsNeverChanged) {
    const auto p = small_math_profile();
    auto ctx = text::make_ctx();
    const char* text =
        "<math><mi>c</mi><mi>o</mi><mi>s</mi><mrow><mi>a</mi><mi>b</mi></mrow></math>";
    const kelvara::ir::serde::XmlTree tree = xml(text);
    m::translate_tree(tree, ctx, *p);
    EXPECT_TRUE(kelvara::core::trees_equal(*tree, *xml(text)));
}

TEST(MathEntry, StrictModeLeavesOnTheFirstWarning) {
    const auto p = small_math_profile();
    auto ctx = text::make_ctx("strict");
    EXPECT_THROW(m::translate_tree(nullptr, ctx, *p, {.surface = "x"}),
                 kelvara::core::StrictModeError);
}

TEST(MathEntry, TwoFormulasShareNoState) {
    // The first formula leaves an error placeholder behind; the second starts
    // afresh, its own span and no carried latch or mode.
    const auto p = small_math_profile();
    auto ctx = text::make_ctx();
    m::translate_tree(xml("<math data-bk-chem='1'><merror>x</merror></math>"), ctx, *p,
                      {.span = Span(0, 1)});
    const auto second =
        m::translate_tree(xml("<math><foo/></math>"), ctx, *p, {.span = Span(3, 4)});
    EXPECT_EQ(trace_text(second), "unknown@3,4:foo");
}

// tests/data/backend/math/formulas.txt: whole formulas in each profile.
TEST(MathEntry, FormulasOfTheCaseFile) {
    const auto cases = kelvara_test::read_line_cases(
        kelvara_test::data_dir() / "backend" / "math" / "formulas.txt",
        {.separator = " |", .min_fields = 2, .max_fields = 3});
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const std::string expected = c.fields.size() > 2 ? c.fields[2] : std::string();
        for (const std::string& name : kelvara_test::split_fields(c.fields[0], ",")) {
            const auto profile = cfg::load_profile(name);
            auto ctx = text::make_ctx();
            const kelvara::ir::serde::XmlTree tree = xml(c.fields[1]);
            const auto cells = m::translate_tree(tree, ctx, *profile, {.span = Span(0, 1)});
            EXPECT_EQ(dots_text(cells), expected) << name << " line " << c.line << ": " << c.text;
        }
    }
}

}  // namespace
}  // namespace kelvara_test::math
