// The per-formula context: its initial state and the letter-run reset.
#include "kelvara/backend/math/context.hpp"

#include "kelvara/backend/math/math_fixtures.hpp"

namespace kelvara_test::math {
namespace {

TEST(MathBrailleContext, StartsWithTheInitialValuesAndTheGivenSpan) {
    MathFixture fx(small_math_profile(), Span(3, 9));
    const MathBrailleContext& m = fx.mctx;
    EXPECT_EQ(&m.profile, fx.profile.get());
    EXPECT_EQ(&m.backend, &fx.backend);
    EXPECT_EQ(m.span, Span(3, 9));
    EXPECT_TRUE(m.need_number_sign);
    EXPECT_FALSE(m.chem);
    EXPECT_FALSE(m.chem_per_element);
    EXPECT_FALSE(m.fraction_is_function_arg);
    EXPECT_FALSE(m.letter_run_class.has_value());
    EXPECT_FALSE(m.in_matrix_cell);
}

TEST(MathBrailleContext, WithoutASpanTheCurrentSpanIsAbsent) {
    MathFixture fx;
    EXPECT_FALSE(fx.mctx.span.has_value());
}

TEST(MathBrailleContext, BreakLetterRunEndsTheRunAndTouchesNothingElse) {
    MathFixture fx;
    fx.mctx.letter_run_class = "greek_lower";
    fx.mctx.need_number_sign = false;
    fx.mctx.chem = true;
    fx.mctx.break_letter_run();
    EXPECT_FALSE(fx.mctx.letter_run_class.has_value());
    EXPECT_FALSE(fx.mctx.need_number_sign);
    EXPECT_TRUE(fx.mctx.chem);
    // With no open run it changes nothing.
    fx.mctx.break_letter_run();
    EXPECT_FALSE(fx.mctx.letter_run_class.has_value());
}

}  // namespace
}  // namespace kelvara_test::math
