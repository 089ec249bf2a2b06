// The adapters' tree answers: each built-in adapter's tree says what its
// text says once both are normalized, a formula reaches the math IR with at
// most one XML parse (none for a converter that builds its tree), and a
// plug-in that gives text alone is parsed once.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/latex_convert.hpp"
#include "kelvara/frontend/math/entry.hpp"
#include "kelvara/frontend/math/normalizer.hpp"
#include "kelvara/frontend/math/registry.hpp"
#include "kelvara/frontend/math/utils.hpp"
#include "tests/kelvara/frontend/math/adapters/mtef_builder.hpp"

namespace {

namespace core = kelvara::core;
namespace math = kelvara::frontend::math;
namespace adapters = kelvara::frontend::math::adapters;
using kelvara::test::mtef::V3;
using kelvara::test::mtef::V5;

const std::string M_NS = "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"";

core::MathContext context(std::string source) {
    return core::MathContext(
        "cn_current",
        {.source = std::move(source), .warnings = std::make_shared<core::WarningCollector>()});
}

struct Case {
    std::string source;
    std::string input;
    bool as_bytes = false;
};

std::vector<Case> cases() {
    const std::string v5 = V5().prelude().line().chr('x').end().end().bytes();
    const std::string v3 = V3().prelude(3).chr('y').bytes();
    return {
        // Converted, failing and mixed LaTeX; the chemistry converter's text.
        {"latex", "x^2 + \\frac{a}{b}"},
        {"latex", "$\\sqrt[3]{x}\\,\\text{ \"q\"\tz }$"},
        {"latex", "\\left( x \\right. \\begin{pmatrix}1&2\\\\3&\\end{pmatrix}"},
        {"latex", "\\begin{cases}a\\\\b\\end{cases}\\color{r&d} y \\genfrac(]{1pt}{}{a}{b}"},
        {"latex", "{x"},
        {"latex", "x^^"},
        {"latex", "  "},
        {"latex", "\\ce{H2O}"},
        {"latex", "a + \\ce{2H2 + O2 -> 2H2O} + b^"},
        {"latex", "x\xff", true},
        // Already MathML.
        {"mathml", "<math><mi>x</mi><mo>=</mo><mn>1</mn></math>"},
        {"mathml", "$<math><mi>x"},
        {"mathml", "<math>\xff</math>", true},
        // Office Math.
        {"omml", "<m:oMath " + M_NS + "><m:r><m:t>x</m:t></m:r></m:oMath>"},
        {"omml", "<m:oMath " + M_NS +
                     "><m:f><m:num><m:r><m:t>1</m:t></m:r></m:num><m:den/></m:f></m:oMath>"},
        {"omml", "<m:oMath><m:r>"},
        {"omml", ""},
        {"omml", "\xff\xfe", true},
        // Equation editor streams, as bytes and as hexadecimal.
        {"mtef", v5, true},
        {"mtef", v3, true},
        {"mtef", V5().prelude().hex()},
        {"mtef", "05 0g"},
        {"mtef", "", true},
        // Word EQ fields.
        {"eq_field", "EQ \\f(1,2)"},
        {"eq_field", "EQ \\r(3,x) \\b\\lc\\{(\\a\\al\\co1(a,b))"},
        {"eq_field", "EQ"},
        {"eq_field", "\xff", true},
        // Adapters that answer with text only, through the default tree methods.
        {"plain", "x+1"},
        {"chem", "H2SO4"},
    };
}

core::SourceTree tree_answer(const core::MathSourceAdapter& adapter, const Case& c) {
    return c.as_bytes ? adapter.to_mathml_tree_bytes(c.input) : adapter.to_mathml_tree(c.input);
}

std::string text_answer(const core::MathSourceAdapter& adapter, const Case& c) {
    return c.as_bytes ? adapter.to_mathml_bytes(c.input) : adapter.to_mathml(c.input);
}

TEST(MathTreeAnswers, NormalizeToWhatTheTextNormalizesTo) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.source + ": " + c.input);
        const auto adapter = math::math_source_registry().get(c.source);
        const std::string text = text_answer(*adapter, c);
        const auto from_text = math::normalize(text);
        const auto from_tree = math::normalize(tree_answer(*adapter, c));
        EXPECT_TRUE(core::trees_equal(*from_text, *from_tree)) << text << "\n"
                                                               << core::tostring(*from_tree);
    }
}

TEST(MathTreeAnswers, WriteBackAsTheAdaptersText) {
    // A built tree written with the adapters' options is the text they
    // give, and a failure is the merror document of its surface and reason.
    for (const Case& c : cases()) {
        if (c.source == "plain" || c.source == "chem") continue;
        SCOPED_TRACE(c.source + ": " + c.input);
        const auto adapter = math::math_source_registry().get(c.source);
        const core::SourceTree answer = tree_answer(*adapter, c);
        const std::string text = text_answer(*adapter, c);
        const auto* tree = std::get_if<core::ElementPtr>(&answer);
        if (tree != nullptr && (c.source == "mathml" || c.input == "\\ce{H2O}")) {
            // Text given as it stands (the formula, the chemistry converter's
            // document), and its tree parsed from it.
            EXPECT_TRUE(core::trees_equal(**tree, *core::safe_fromstring(text)));
        } else if (tree != nullptr && c.source == "latex" &&
                   c.input.find("\\ce") == std::string::npos) {
            // The LaTeX converter keeps its own spelling.
            EXPECT_EQ(core::tostring(**tree, adapters::latex_write_options()), text);
        } else {
            EXPECT_EQ(math::mathml_text(answer), text);
        }
    }
}

TEST(MathTreeAnswers, AFormulaIsParsedAtMostOnce) {
    struct Count {
        Case formula;
        std::uint64_t parses;
    };
    const Count counts[] = {
        {{"latex", "x^2 + \\frac{a}{b}"}, 0},
        {{"latex", "{x"}, 0},
        {{"latex", "\\ce{H2O}"}, 1},
        {{"latex", "a + \\ce{H2O}"}, 1},
        {{"mathml", "<math><mi>x</mi></math>"}, 1},
        {{"mathml", "<math><mi>x"}, 1},
        {{"omml", "<m:oMath " + M_NS + "><m:r><m:t>x</m:t></m:r></m:oMath>"}, 1},
        {{"mtef", V5().prelude().line().chr('x').end().end().hex()}, 0},
        {{"mtef", "05 0g"}, 0},
        {{"eq_field", "EQ \\f(1,2)"}, 0},
        {{"plain", "x+1"}, 1},
    };
    for (const Count& c : counts) {
        SCOPED_TRACE(c.formula.source + ": " + c.formula.input);
        const auto ctx = context(c.formula.source);
        const std::uint64_t before = core::xml_parses_on_this_thread();
        const auto tree = math::parse_math_tree(c.formula.input, ctx);
        ASSERT_TRUE(tree);
        EXPECT_EQ(core::xml_parses_on_this_thread() - before, c.parses);
    }
}

// A plug-in that gives text alone.
struct TextOnly final : core::MathSourceAdapter {
    std::string text;
    mutable int calls = 0;
    explicit TextOnly(std::string text_) : text(std::move(text_)) {}
    std::string source() const override { return "text-only"; }
    std::string to_mathml(std::string_view, const core::MathContext*) const override {
        ++calls;
        return text;
    }
    std::string to_mathml_bytes(std::string_view, const core::MathContext*) const override {
        ++calls;
        return text;
    }
};

TEST(MathTreeAnswers, TextOnlyPluginsAreParsedOnceByTheTreeMethods) {
    TextOnly good("<math><mi>x</mi></math>");
    std::uint64_t before = core::xml_parses_on_this_thread();
    core::SourceTree answer = good.to_mathml_tree("x");
    EXPECT_EQ(core::xml_parses_on_this_thread() - before, 1U);
    EXPECT_EQ(good.calls, 1);
    ASSERT_TRUE(std::holds_alternative<core::ElementPtr>(answer));
    EXPECT_EQ(std::get<core::ElementPtr>(answer)->children.at(0)->tag, "mi");

    TextOnly bad("<math><mi>");
    before = core::xml_parses_on_this_thread();
    answer = bad.to_mathml_tree_bytes("x");
    EXPECT_EQ(bad.calls, 1);
    ASSERT_TRUE(std::holds_alternative<core::SourceFailure>(answer));
    const auto& failure = std::get<core::SourceFailure>(answer);
    EXPECT_EQ(failure.surface, "<math><mi>");
    EXPECT_TRUE(failure.reason.starts_with("parse error: ")) << failure.reason;
    // The failure tree is built, not parsed.
    const auto tree = math::normalize(std::move(answer));
    EXPECT_EQ(core::xml_parses_on_this_thread() - before, 1U);
    EXPECT_TRUE(core::trees_equal(*tree, *math::normalize(std::string_view("<math><mi>"))));
}

TEST(MathTreeAnswers, TreesTextCouldNotCarryAreRefused) {
    auto root = core::make_element("math");
    root->append(core::make_element("mi"))->text = std::string("a\x01");
    EXPECT_THROW((void)math::normalize(core::SourceTree(root)), core::ValueError);
    EXPECT_THROW((void)math::normalize(core::SourceTree(core::ElementPtr())), core::ValueError);
    EXPECT_THROW((void)math::mathml_text(core::SourceTree(root)), core::ValueError);
}

}  // namespace
