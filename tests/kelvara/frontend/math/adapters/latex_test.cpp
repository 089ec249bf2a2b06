#include "kelvara/frontend/math/adapters/latex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/chem.hpp"
#include "kelvara/frontend/math/adapters/latex_convert.hpp"
#include "kelvara/frontend/math/entry.hpp"
#include "kelvara/frontend/math/normalizer.hpp"
#include "kelvara/frontend/math/registry.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math::adapters {
namespace {

// A converter double that records what it was given.
struct Recorder {
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    LatexConverter converter() const {
        return [calls = calls](std::string_view latex) {
            calls->emplace_back(latex);
            return std::string(
                "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mi>ok</mi></math>");
        };
    }
};

std::string tag_of(const core::Element& e) { return core::local_name(e.tag); }

TEST(LatexAdapter, PeelsOneLayerOfDelimitersBeforeConverting) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"$x^2$", "x^2"}, {"\\(x\\)", "x"}, {"\\[x\\]", "x"}, {"$$x$$", "$x$"},
        {"$$", ""},       {"$", "$"},       {"  $a$\n", "a"},
    };
    for (const auto& [formula, received] : cases) {
        Recorder rec;
        LatexMathSourceAdapter adapter(rec.converter());
        adapter.to_mathml(formula);
        ASSERT_EQ(rec.calls->size(), 1u) << formula;
        EXPECT_EQ(rec.calls->front(), received) << formula;
    }
}

TEST(LatexAdapter, GivesErrorDocumentsForEmptyUndecodableAndRefusedInput) {
    Recorder rec;
    LatexMathSourceAdapter adapter(rec.converter());
    EXPECT_EQ(adapter.to_mathml("   "), merror_wrap("", "empty input"));
    EXPECT_EQ(adapter.to_mathml("\u3000\t"), merror_wrap("", "empty input"));
    EXPECT_EQ(adapter.to_mathml_bytes("\xff"), merror_wrap("b'\\xff'", "non-utf8 bytes"));
    EXPECT_EQ(adapter.to_mathml("$\\frac{1}{2$"),
              merror_wrap("\\frac{1}{2",
                          "unbalanced braces or delimiters: the '{' opening an "
                          "argument of \\frac is never closed"));
    EXPECT_EQ(adapter.to_mathml("\\ce{H2O"),
              merror_wrap("\\ce{H2O",
                          "unbalanced braces or delimiters: the '{' opening an "
                          "argument of \\ce is never closed"));
    EXPECT_TRUE(rec.calls->empty());
    // Bytes that are UTF-8 read like the same text.
    adapter.to_mathml_bytes("$\xce\xb1$");
    ASSERT_EQ(rec.calls->size(), 1u);
    EXPECT_EQ(rec.calls->front(), "\u03b1");
}

TEST(LatexAdapter, ReportsConverterErrorsWithThePeeledFormula) {
    LatexMathSourceAdapter adapter(
        [](std::string_view) -> std::string { throw LatexConvertError("bad thing"); });
    EXPECT_EQ(adapter.to_mathml("$x^$"), merror_wrap("x^", "latex2mathml error: bad thing"));
    const auto real = load_latex_adapter();
    EXPECT_EQ(real->to_mathml("x^2^3"),
              merror_wrap("x^2^3", "latex2mathml error: double superscript"));
}

TEST(LatexAdapter, LoadedAdapterConvertsWithTheBuiltInConverter) {
    const auto adapter = load_latex_adapter();
    EXPECT_EQ(adapter->source(), "latex");
    EXPECT_EQ(adapter->to_mathml("$x^2$"), convert_latex("x^2"));
    EXPECT_EQ(adapter->to_mathml_bytes("$x^2$"), convert_latex("x^2"));
    // Half-open intervals are ordinary mathematics, not unbalanced input.
    for (std::string_view interval : {"[0,1)", "(a,b]", "x \\in [0, 1)"}) {
        const std::string out = adapter->to_mathml(interval);
        EXPECT_EQ(out, convert_latex(interval)) << interval;
        EXPECT_EQ(out.find("merror"), std::string::npos) << interval;
    }
}

TEST(LatexAdapter, BalanceCheckPairsBracesAndFencesOnly) {
    const std::pair<std::string_view, bool> cases[] = {
        {"x^{2}", true},
        {"[0,1)", true},
        {"(a,b]", true},
        {"(a]", true},
        {"f(x", true},
        {"\\left( x \\right]", true},
        {"\\left\\{ x \\right.", true},
        {"\\left[0,1\\right)", true},
        {"\\{ x", true},
        {"x\\", true},
        {"\\\\", true},
        {"\\leftarrow \\rightarrow", true},
        {"", true},
        {"\\frac{1}{2", false},
        {"x}", false},
        {"\\ce{H2O", false},
        {"\\left( x", false},
        {"x \\right)", false},
        {"\\left( {x \\right)}", false},
        {"{\\left( x} \\right)", false},
    };
    for (const auto& [text, balanced] : cases) EXPECT_EQ(groups_balanced(text), balanced) << text;
    EXPECT_EQ(strip_math_delimiters("$x$"), "x");
}

// The reason an unbalanced formula is refused names the construct whose
// brace or fence has no partner, so that two refused formulas read apart.
TEST(LatexAdapter, BalanceFaultNamesTheConstruct) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\\frac{1}{2", "the '{' opening an argument of \\frac is never closed"},
        {"\\frac{1", "the '{' opening an argument of \\frac is never closed"},
        {"\\sqrt[3]{x", "the '{' opening an argument of \\sqrt is never closed"},
        {"\\aqua + \\autorightleftharpoons{",
         "the '{' opening an argument of \\autorightleftharpoons is never closed"},
        {"x^{2", "the '{' opening a superscript is never closed"},
        {"a_{i", "the '{' opening a subscript is never closed"},
        {"x^{2} + {y", "the '{' after 'x^{2} +' is never closed"},
        {"{y", "the '{' at the start is never closed"},
        {"{a} x}", "the '}' after '{a} x' closes no group"},
        {"}", "the '}' at the start closes no group"},
        {"}, we have x", "the '}' before ', we have x' closes no group"},
        {"\\left( x", "\\left( has no \\right"},
        {"\\left\\langle x", "\\left\\langle has no \\right"},
        {"x \\right)", "\\right) has no \\left before it"},
        {"\\end{array} \\right.", "\\right. has no \\left before it"},
        {"\\left( {x \\right)}", "the '{' after '\\left(' is never closed before \\right)"},
        {"{\\left( x} \\right)", "\\left( has no \\right before the '}' that closes its group"},
    };
    for (const auto& [text, fault] : cases) {
        const std::optional<std::string> found = unbalanced_group(text);
        ASSERT_TRUE(found.has_value()) << text;
        EXPECT_EQ(*found, fault) << text;
    }
    for (std::string_view text : {"x^{2}", "\\frac{1}{2}", "\\left( x \\right]", "\\{ x"})
        EXPECT_FALSE(unbalanced_group(text).has_value()) << text;
}

TEST(LatexAdapter, SplitsFormulasAroundChemistry) {
    using Segs = std::vector<CeSegment>;
    const std::pair<std::string_view, std::optional<Segs>> cases[] = {
        {"\\ce{H2O} + x", Segs{{true, "H2O"}, {false, " + x"}}},
        {"x = \\ce{CO2}", Segs{{false, "x = "}, {true, "CO2"}}},
        {"\\ce{A}\\ce{B}", Segs{{true, "A"}, {true, "B"}}},
        {"\\ce {H2O} + y", Segs{{true, "H2O"}, {false, " + y"}}},
        {"\\ce{A ->[{cat}] B} + x", Segs{{true, "A ->[{cat}] B"}, {false, " + x"}}},
        {"\\ce H2O + x", std::nullopt},
        {"\\cesium + \\ce{Na}", Segs{{false, "\\cesium + "}, {true, "Na"}}},
        {"\\ce{} + x", Segs{{true, ""}, {false, " + x"}}},
        {"\\ce{a \\{ b} + x", std::nullopt},
        {"\\ce{a \\} b}", Segs{{true, "a \\"}, {false, " b}"}}},
        {"\\centering x", std::nullopt},
        {"  \\ce{H2O}  ", Segs{{true, "H2O"}}},
        {"x \\ce", std::nullopt},
    };
    for (const auto& [text, segments] : cases) EXPECT_EQ(split_ce_segments(text), segments) << text;
}

TEST(LatexAdapter, OneChemistryFormulaIsTheChemistryDocument) {
    const auto adapter = load_latex_adapter();
    EXPECT_EQ(adapter->to_mathml("$\\ce{H2O}$"), convert_ce("H2O"));
    EXPECT_EQ(adapter->to_mathml("  \\ce{ H2O }  "), convert_ce(" H2O "));
    // \centering is no chemistry: the whole text goes to the converter.
    Recorder rec;
    LatexMathSourceAdapter recorded(rec.converter());
    recorded.to_mathml("\\centering x");
    ASSERT_EQ(rec.calls->size(), 1u);
    EXPECT_EQ(rec.calls->front(), "\\centering x");
}

TEST(LatexAdapter, JoinsMathsAndChemistrySegmentsInOrder) {
    const auto adapter = load_latex_adapter();
    const std::string out = adapter->to_mathml("$\\ce{H2O} + x$");
    ASSERT_EQ(out.rfind("<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mrow>", 0), 0u);
    const core::ElementPtr root = core::safe_fromstring(out);
    ASSERT_EQ(root->children.size(), 1u);
    const core::Element& wrapper = *root->children[0];
    EXPECT_EQ(tag_of(wrapper), "mrow");
    ASSERT_EQ(wrapper.children.size(), 2u);
    const core::Element& chem = *wrapper.children[0];
    ASSERT_NE(chem.get("data-bk-chem"), nullptr);
    EXPECT_EQ(*chem.get("data-bk-chem"), "1");
    // The chemistry holder holds the children of convert_ce's root.
    const core::ElementPtr ce = core::safe_fromstring(convert_ce("H2O"));
    ASSERT_EQ(chem.children.size(), ce->children.size());
    EXPECT_EQ(tag_of(*chem.children[0]), "msub");
    const core::Element& maths = *wrapper.children[1];
    EXPECT_EQ(maths.get("data-bk-chem"), nullptr);
    // The converter's children for "+ x" (trimmed): its outer mrow.
    ASSERT_EQ(maths.children.size(), 1u);
    const core::Element& row = *maths.children[0];
    ASSERT_EQ(row.children.size(), 2u);
    EXPECT_EQ(tag_of(*row.children[0]), "mo");
    EXPECT_EQ(tag_of(*row.children[1]), "mi");
    EXPECT_EQ(*row.children[1]->text, "x");
    // No namespace prefixes below the root.
    EXPECT_EQ(out.find("ns0"), std::string::npos);
}

TEST(LatexAdapter, ASegmentErrorStaysInsideItsHolder) {
    const auto adapter = load_latex_adapter();
    const core::ElementPtr root = core::safe_fromstring(adapter->to_mathml("x^^ = \\ce{O2}"));
    const core::Element& wrapper = *root->children[0];
    ASSERT_EQ(wrapper.children.size(), 2u);
    const core::Element& maths = *wrapper.children[0];
    ASSERT_EQ(maths.children.size(), 1u);
    const core::Element& error = *maths.children[0];
    EXPECT_EQ(tag_of(error), "merror");
    EXPECT_EQ(*error.get("data-reason"), "latex2mathml error: missing superscript");
    EXPECT_EQ(*error.children[0]->text, "x^^ =");
    EXPECT_NE(wrapper.children[1]->get("data-bk-chem"), nullptr);

    // Output that is not XML is replaced by an error naming the parser's
    // message, over the untrimmed segment.
    LatexMathSourceAdapter broken([](std::string_view) { return std::string("<math"); });
    const core::ElementPtr joined = core::safe_fromstring(broken.to_mathml("\\ce{H2} + y "));
    const core::Element& holder = *joined->children[0]->children[1];
    const core::Element& not_xml = *holder.children[0];
    EXPECT_EQ(tag_of(not_xml), "merror");
    EXPECT_EQ(std::string(*not_xml.get("data-reason")).rfind("latex2mathml output not XML: ", 0),
              0u);
    EXPECT_EQ(*not_xml.children[0]->text, " + y");
}

// The shapes the normalizer's passes look for come out of the converter: the
// degree ring after a number, digit groups split by a comma.
TEST(LatexAdapter, ConvertedFormulasReachTheNormalizerInItsShapes) {
    const auto adapter = load_latex_adapter();
    EXPECT_EQ(core::tostring(*normalize(adapter->to_mathml("$144^\\circ$"))),
              "<math display=\"inline\"><mn>144</mn><mo>°</mo></math>");
    EXPECT_EQ(core::tostring(*normalize(adapter->to_mathml("$1,000$"))),
              "<math display=\"inline\"><mrow><mn>1</mn><mo data-bk-tight=\"1\">,</mo><mn>000</mn>"
              "</mrow></math>");
    const core::ElementPtr table =
        normalize(adapter->to_mathml("\\begin{cases}1&x>0\\\\0&x\\le0\\end{cases}"));
    // The brace and the table are siblings in one row, as the backend's
    // equation-system rule expects.
    ASSERT_EQ(table->children.size(), 1u);
    const core::Element& row = *table->children[0];
    EXPECT_EQ(tag_of(row), "mrow");
    ASSERT_EQ(row.children.size(), 2u);
    EXPECT_EQ(*row.children[0]->text, "{");
    EXPECT_EQ(tag_of(*row.children[1]), "mtable");
}

// The road of one Markdown formula: the entry finds the adapter under
// "latex", and the normalized tree reaches the backend.
TEST(LatexAdapter, FormulasTravelThroughTheMathEntry) {
    const auto scope =
        math_source_registry().overriding({.name = "latex", .loader = load_latex_adapter});
    auto ctx = [] {
        return core::MathContext(
            "cn_current",
            {.source = "latex", .warnings = std::make_shared<core::WarningCollector>()});
    };
    const auto square = ctx();
    EXPECT_EQ(core::tostring(*parse_math_tree("$x^2$", square)),
              "<math display=\"inline\"><msup><mi>x</mi><mn>2</mn></msup></math>");
    EXPECT_EQ(square.warnings->size(), 0u);
    const auto interval = ctx();
    const core::ElementPtr tree = parse_math_tree("$[0,1)$", interval);
    EXPECT_EQ(core::tostring(*tree).find("merror"), std::string::npos);
    EXPECT_EQ(interval.warnings->size(), 0u);
    const auto open = ctx();
    const core::ElementPtr refused = parse_math_tree("$\\frac{1}{2$", open);
    ASSERT_EQ(refused->children.size(), 1u);
    EXPECT_EQ(tag_of(*refused->children[0]), "merror");
    EXPECT_EQ(*refused->children[0]->get("data-reason"),
              "unbalanced braces or delimiters: the '{' opening an argument of \\frac is never "
              "closed");
}

// One adapter instance serves every compile thread.
TEST(LatexAdapter, ThreadsShareOneAdapter) {
    const auto adapter = load_latex_adapter();
    const std::vector<std::string> formulas = {"$\\frac{a}{b}$",
                                               "\\ce{H2O} + x",
                                               "\\begin{pmatrix}1&2\\\\3&4\\end{pmatrix}",
                                               "\\newcommand\\R{\\mathbb R}\\R^n",
                                               "[0,1)",
                                               "\\frac{1}{2"};
    std::vector<std::string> expected;
    for (const auto& f : formulas) expected.push_back(adapter->to_mathml(f));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (std::size_t i = 0; i < formulas.size(); ++i)
                    if (adapter->to_mathml(formulas[i]) != expected[i]) ++mismatches[t];
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(LatexAdapter, HostileInputGivesAnErrorDocumentQuickly) {
    const auto adapter = load_latex_adapter();
    const auto start = std::chrono::steady_clock::now();
    const std::string megabyte(1 << 20, 'x');
    const std::string out = adapter->to_mathml(megabyte);
    EXPECT_NE(out.find("data-reason=\"latex2mathml error: formula longer than 65536 bytes\""),
              std::string::npos);
    const std::string braces = std::string(100000, '{') + std::string(100000, '}');
    EXPECT_NE(adapter->to_mathml(braces).find("<merror"), std::string::npos);
    std::string deep = std::string(5000, '{') + std::string(5000, '}');
    EXPECT_NE(
        adapter->to_mathml(deep).find("latex2mathml error: formula nested deeper than 100 levels"),
        std::string::npos);
    // Many unclosed \ce{ arguments cost one pass, not one scan each.
    std::string unclosed = "{";
    while (unclosed.size() < 60000) unclosed += "\\ce{\\{";
    unclosed += std::string(unclosed.size() / 6 + 1, '}');
    EXPECT_NO_THROW(adapter->to_mathml(unclosed));
    // Thousands of segments are refused as a whole; 64 still convert.
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "\\ce{H}x";
    EXPECT_EQ(adapter->to_mathml(many),
              merror_wrap(many,
                          "latex2mathml error: formula cut into more than 64 maths and "
                          "\\ce segments"));
    std::string enough;
    for (int i = 0; i < 32; ++i) enough += "\\ce{H}x";
    EXPECT_EQ(adapter->to_mathml(enough).find("<merror"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kelvara::frontend::math::adapters
