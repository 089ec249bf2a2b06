// One formula, several dialects: whatever a formula was written in, the
// backend must see one shape. These go through the whole entry (adapter and
// normalizer) with the built-in registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/entry.hpp"

namespace {

namespace core = kelvara::core;
namespace math = kelvara::frontend::math;

core::ElementPtr parse(std::string_view formula, std::string source) {
    const core::MathContext ctx(
        "cn_current",
        {.source = std::move(source), .warnings = std::make_shared<core::WarningCollector>()});
    return math::parse_math_tree(formula, ctx);
}

// The formula's content: the root's children, written out. The root's own
// attributes (a LaTeX formula says display="inline") are not the formula.
std::string content(const core::ElementPtr& tree) {
    EXPECT_EQ(tree->tag, "math");
    std::string out;
    for (const auto& child : tree->children) out += core::tostring(*child);
    return out;
}

struct Pair {
    const char* latex;
    const char* mathml;
};

class LatexAndMathml : public ::testing::TestWithParam<Pair> {};

TEST_P(LatexAndMathml, NormalizeToTheSameTree) {
    const auto& [latex, mathml] = GetParam();
    const auto from_latex = parse(latex, "latex");
    const auto from_mathml = parse(mathml, "mathml");
    ASSERT_TRUE(from_latex && from_mathml);
    EXPECT_EQ(content(from_latex), content(from_mathml));
    EXPECT_EQ(content(from_latex).find("merror"), std::string::npos) << content(from_latex);
}

INSTANTIATE_TEST_SUITE_P(
    Formulas, LatexAndMathml,
    ::testing::Values(
        Pair{"$x^2$", "<math><msup><mi>x</mi><mn>2</mn></msup></math>"},
        Pair{"\\frac{a+b}{2}",
             "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mfrac><mrow><mi>a</mi>"
             "<mo>+</mo><mi>b</mi></mrow><mn>2</mn></mfrac></math>"},
        Pair{"\\sqrt{x}", "<math><msqrt><mi>x</mi></msqrt></math>"},
        Pair{"\\sqrt[3]{8}", "<math><mroot><mn>8</mn><mn>3</mn></mroot></math>"},
        Pair{"x_1", "<math><msub><mi>x</mi><mn>1</mn></msub></math>"},
        // A script after a bracketed group has the group for its base, as
        // pandoc writes it, inner pairs of brackets passed over.
        Pair{"\\frac{(a+1)^5}{y}",
             "<math><mfrac><mrow><msup><mrow><mo>(</mo><mi>a</mi><mo>+</mo><mn>1</mn><mo>)</mo>"
             "</mrow><mn>5</mn></msup></mrow><mi>y</mi></mfrac></math>"},
        // So does a script after the closing bar of an absolute value.
        Pair{"\\frac{v}{|v|^3}",
             "<math><mfrac><mi>v</mi><msup><mrow><mo>|</mo><mi>v</mi><mo>|</mo></mrow><mn>3</mn>"
             "</msup></mfrac></math>"},
        Pair{"x[(a)b]_2",
             "<math><mrow><mi>x</mi><msub><mrow><mo>[</mo><mo>(</mo><mi>a</mi><mo>)</mo><mi>b</mi>"
             "<mo>]</mo></mrow><mn>2</mn></msub></mrow></math>"},
        // A presentational wrapper in the MathML goes away in normalization.
        Pair{"a=b", "<math><mstyle><mrow><mi>a</mi><mo>=</mo><mi>b</mi></mrow></mstyle></math>"},
        Pair{"f := x", "<math><mrow><mi>f</mi><mo>:=</mo><mi>x</mi></mrow></math>"},
        Pair{"f \\coloneqq x", "<math><mrow><mi>f</mi><mo>:=</mo><mi>x</mi></mrow></math>"}));

TEST(OtherDialects, ChemistryAndEqFieldsGiveTheirTrees) {
    struct Case {
        const char* formula;
        const char* source;
        const char* must_hold;
    };
    for (const Case& c : std::vector<Case>{
             {"H2SO4", "chem", "<msub><mi>H</mi><mn>2</mn></msub>"},
             {"\\ce{2H2 + O2 -> 2H2O}", "latex", "<mo>=</mo><mn>2</mn><msub><mi>H</mi>"},
             // The yields arrow is written "=", as Chinese chemistry writes it.
             {"2H2 + O2 -> 2H2O", "chem", "<msub><mi>O</mi><mn>2</mn></msub><mo>=</mo>"},
             {"EQ \\f(1,2)", "eq_field", "<mfrac><mn>1</mn><mn>2</mn></mfrac>"},
         }) {
        SCOPED_TRACE(c.formula);
        const auto tree = parse(c.formula, c.source);
        ASSERT_TRUE(tree);
        const std::string text = core::tostring(*tree);
        EXPECT_EQ(text.find("merror"), std::string::npos) << text;
        EXPECT_NE(text.find(c.must_hold), std::string::npos) << text;
    }
}

}  // namespace
