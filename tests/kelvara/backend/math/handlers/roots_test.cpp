// Square roots and roots with an index. In the small profile (see
// leaf_fixtures.hpp) the root opens with 146, the radical indicator is 345
// and the root closes with 12456; the small-letter sign is 56 and the number
// sign 3456.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/backend/math/handlers/leaf_fixtures.hpp"

namespace {

using namespace kelvara_test::math_leaves;

TEST(MathRootsTest, SquareRootsAndIndexedRoots) {
    expect_dots_cases(
        *leaf_profile(),
        {
            // no children: the three markers alone
            {"<math><msqrt/></math>", "146-345-12456"},
            // several children form the radicand together
            {"<math><msqrt><mi>a</mi><mo>+</mo><mn>1</mn></msqrt></math>",
             "146-345-56-1-0-235-0-3456-1-12456"},
            // the index is written first, after the open marker
            {"<math><mroot><mi>a</mi><mi>b</mi></mroot></math>", "146-56-12-345-56-1-12456"},
            // one child: a square root
            {"<math><mroot><mi>a</mi></mroot></math>", "146-345-56-1-12456"},
            {"<math><mroot/></math>", "146-345-12456"},
            // an empty index writes no cells
            {"<math><mroot><mi>a</mi><mrow/></mroot></math>", "146-345-56-1-12456"},
            // children after the second are left out
            {"<math><mroot><mi>a</mi><mn>3</mn><mi>b</mi></mroot></math>",
             "146-3456-14-345-56-1-12456"},
            // cube root of 8: both digit runs take the number sign
            {"<math><mroot><mn>8</mn><mn>3</mn></mroot></math>", "146-3456-14-345-3456-125-12456"},
            // a letter after the root writes its sign again, a number its sign
            {"<math><mi>a</mi><msqrt><mi>b</mi></msqrt><mi>c</mi><mn>1</mn></math>",
             "56-1-146-345-56-12-12456-56-14-3456-1"},
            {"<math><mn>1</mn><msqrt><mn>2</mn></msqrt><mn>3</mn></math>",
             "3456-1-146-345-3456-12-12456-3456-14"},
            // roots inside roots
            {"<math><msqrt><msqrt><mi>a</mi></msqrt></msqrt></math>",
             "146-345-146-345-56-1-12456-12456"},
        });
}

TEST(MathRootsTest, AMissingIndicatorLeavesTheIndexBesideTheRadicand) {
    cfg::BrailleProfileFields fields = leaf_fields();
    fields.math_structures.insert_or_assign("sqrt.indicator", cfg::Cells{});
    const auto profile = kelvara_test::text::make_profile(std::move(fields));
    expect_dots_cases(
        *profile,
        {
            {"<math><mroot><mi>a</mi><mn>3</mn></mroot></math>", "146-3456-14-56-1-12456"},
            // the letter run still ends where the indicator would stand
            {"<math><mroot><mi>a</mi><mi>b</mi></mroot></math>", "146-56-12-56-1-12456"},
        });
}

TEST(MathRootsTest, MarkersCarryTheRootsSpanAndRoles) {
    const auto profile = leaf_profile();
    const MathRun run = run_math(
        *profile, "<math><mroot data-bk-span=\"2,5\"><mi>a</mi><mn>3</mn></mroot><mi>b</mi></math>",
        {.span = Span(0, 9)});
    EXPECT_EQ(trace_text(run.cells),
              "math_sqrt_open@2,5:None number_sign@2,5: math_digit@2,5:3 "
              "math_sqrt_indicator@2,5:None math_identifier@2,5:a math_identifier@2,5:a "
              "math_sqrt_close@2,5:None math_identifier@0,9:b math_identifier@0,9:b");
}

TEST(MathRootsTest, ShippedProfiles) { run_case_file("roots.txt"); }

}  // namespace
