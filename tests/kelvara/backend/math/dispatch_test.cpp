// The element dispatcher: handler lookup, the span and chemistry overrides,
// and their restoration when a handler fails.
#include "kelvara/backend/math/dispatch.hpp"

#include <algorithm>
#include <set>

#include "kelvara/backend/math/handlers/handlers.hpp"
#include "kelvara/backend/math/math_fixtures.hpp"
#include "kelvara/core/errors.hpp"

namespace kelvara_test::math {
namespace {

namespace m = kelvara::backend::math;
namespace h = kelvara::backend::math::handlers;

TEST(MathDispatch, ASpanAttributeNarrowsTheSpanForItsSubtreeOnly) {
    MathFixture fx(small_math_profile(), Span(0, 10));
    const auto tree = xml("<math><foo data-bk-span='3,5'/><bar/></math>");
    m::emit_element(fx.cells, fx.mctx, *tree);
    EXPECT_EQ(trace_text(fx.cells), "unknown@3,5:foo unknown@0,10:bar");
    EXPECT_EQ(fx.mctx.span, Span(0, 10));
    const auto& w = fx.backend.warnings->warnings();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].span, Span(3, 5));
    EXPECT_EQ(w[1].span, Span(0, 10));
}

TEST(MathDispatch, AnOverrideReplacesTheEnclosingSpanEvenWhenWider) {
    MathFixture fx(small_math_profile(), Span(4, 6));
    const auto tree = xml("<mrow data-bk-span='0,20'><foo/></mrow>");
    m::emit_element(fx.cells, fx.mctx, *tree);
    EXPECT_EQ(trace_text(fx.cells), "unknown@0,20:foo");
}

TEST(MathDispatch, ASpanValueThatDoesNotParseChangesNothing) {
    for (const char* value : {"a,b", "7,3", "-1,2", "1"}) {
        MathFixture fx(small_math_profile(), Span(0, 10));
        const auto tree = xml(std::string("<foo data-bk-span='") + value + "'/>");
        m::emit_element(fx.cells, fx.mctx, *tree);
        EXPECT_EQ(trace_text(fx.cells), "unknown@0,10:foo") << value;
    }
}

TEST(MathDispatch, ChemistrySwitchHoldsForTheSubtreeAndEndsTheLetterRunBothWays) {
    MathFixture fx;
    fx.mctx.letter_run_class = "latin_lower";
    const auto tree = xml("<mrow data-bk-chem=''/>");
    m::emit_element(fx.cells, fx.mctx, *tree);
    EXPECT_FALSE(fx.mctx.chem);
    EXPECT_FALSE(fx.mctx.letter_run_class.has_value());
}

// A typed slash is a fraction outside chemistry mode only, so the fraction
// bar tells whether the switch took effect.
TEST(MathDispatch, AnEmptyChemValueSwitchesChemistryOnForTheSubtree) {
    auto has_bar = [](const char* text) {
        MathFixture fx;
        const auto tree = xml(text);
        m::emit_element(fx.cells, fx.mctx, *tree);
        EXPECT_FALSE(fx.mctx.chem) << text;
        return std::any_of(fx.cells.begin(), fx.cells.end(),
                           [](const BrailleCell& c) { return c.role() == "math_fraction_bar"; });
    };
    EXPECT_TRUE(has_bar("<mrow><mi>a</mi><mo>/</mo><mi>b</mi></mrow>"));
    EXPECT_FALSE(has_bar("<mrow data-bk-chem=''><mi>a</mi><mo>/</mo><mi>b</mi></mrow>"));
    EXPECT_FALSE(
        has_bar("<math data-bk-chem=''><mrow><mi>a</mi><mo>/</mo><mi>b</mi></mrow></math>"));
}

TEST(MathDispatch, SpanAndChemistryAreRestoredWhenAHandlerFails) {
    MathFixture fx(small_math_profile(), Span(0, 10), "strict");
    fx.mctx.letter_run_class = "greek_lower";
    const auto tree = xml("<foo data-bk-span='2,3' data-bk-chem='1'/>");
    EXPECT_THROW(m::emit_element(fx.cells, fx.mctx, *tree), kelvara::core::StrictModeError);
    EXPECT_EQ(fx.mctx.span, Span(0, 10));
    EXPECT_FALSE(fx.mctx.chem);
    EXPECT_FALSE(fx.mctx.letter_run_class.has_value());
    EXPECT_TRUE(fx.cells.empty());
}

TEST(MathDispatch, ANestedChemSubtreeLeavesChemistryOnAfterIt) {
    MathFixture fx;
    fx.mctx.chem = true;
    const auto tree = xml("<foo data-bk-chem='1'/>");
    m::emit_element(fx.cells, fx.mctx, *tree);
    EXPECT_TRUE(fx.mctx.chem);
}

TEST(MathDispatch, OutOfPlaceAndUnknownTagsTakeTheFallback) {
    for (const char* text :
         {"<mtd><mi>x</mi></mtd>", "<mtr/>", "<mglyph/>",
          "<m:mi xmlns:m='http://www.w3.org/1998/Math/MathML'>x</m:mi>", "<MI>x</MI>"}) {
        MathFixture fx;
        const auto tree = xml(text);
        m::emit_element(fx.cells, fx.mctx, *tree);
        ASSERT_EQ(fx.cells.size(), 1u) << text;
        EXPECT_EQ(fx.cells[0].role(), "unknown") << text;
        EXPECT_EQ(fx.cells[0].source_text(), tree->tag) << text;
        EXPECT_EQ(codes(*fx.backend.warnings), "MATH_UNSUPPORTED_ELEMENT") << text;
    }
}

// The rows of each family, and that no tag belongs to two of them.
TEST(MathDispatch, FamiliesContributeDisjointRows) {
    using Add = void (*)(m::HandlerTable&);
    const std::vector<std::pair<const char*, Add>> families = {
        {"containers", h::add_container_handlers}, {"leaves", h::add_leaf_handlers},
        {"fractions", h::add_fraction_handlers},   {"roots", h::add_root_handlers},
        {"matrices", h::add_matrix_handlers},      {"scripts", h::add_script_handlers},
        {"fallback", h::add_fallback_handlers},
    };
    std::set<std::string> seen;
    std::size_t total = 0;
    for (const auto& [name, add] : families) {
        m::HandlerTable partial;
        add(partial);
        for (const auto& [tag, handler] : partial) {
            EXPECT_TRUE(seen.insert(tag).second) << tag << " in " << name;
            EXPECT_TRUE(static_cast<bool>(handler)) << tag;
        }
        total += partial.size();
    }
    EXPECT_EQ(h::dispatch_table().size(), total);
    m::HandlerTable containers;
    h::add_container_handlers(containers);
    EXPECT_EQ(containers.size(), 3u);
    EXPECT_TRUE(containers.contains("math"));
    EXPECT_TRUE(containers.contains("mrow"));
    EXPECT_TRUE(containers.contains("menclose"));
    m::HandlerTable fallback;
    h::add_fallback_handlers(fallback);
    EXPECT_EQ(fallback.size(), 3u);
    for (const char* tag : {"mtr", "mtd", "merror"}) EXPECT_TRUE(fallback.contains(tag)) << tag;
    // Tags that stay outside the table on purpose.
    for (const char* tag : {"none", "mprescripts", "mstyle", "semantics"})
        EXPECT_FALSE(h::dispatch_table().contains(tag)) << tag;
}

}  // namespace
}  // namespace kelvara_test::math
