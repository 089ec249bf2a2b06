#include "kelvara/frontend/math/normalizer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kelvara/core/xml.hpp"

namespace {

using kelvara::core::Element;
using kelvara::frontend::math::normalize;

struct Case {
    std::string input;
    std::string expected;
};

// Compares trees, so that the expectations read as plain MathML text.
void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto got = normalize(c.input);
        const auto want = kelvara::core::safe_fromstring(c.expected);
        EXPECT_TRUE(kelvara::core::trees_equal(*got, *want))
            << "input:    " << c.input << "\nexpected: " << c.expected
            << "\ngot:      " << kelvara::core::tostring(*got);
    }
}

std::string nested(const std::string& tag, int levels, const std::string& inner) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += "<" + tag + ">";
    out += inner;
    for (int i = 0; i < levels; ++i) out += "</" + tag + ">";
    return out;
}

TEST(Normalize, StructuralPassesOnTheWorkedShapes) {
    expect_cases({
        {"<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mstyle displaystyle=\"true\" "
         "data-bk-span=\"0,5\"><mi>x</mi><mspace width=\"0.278em\"/><mo>&#x2062;</mo><mi>y</mi>"
         "</mstyle></math>",
         "<math><mrow data-bk-span=\"0,5\"><mi>x</mi><mi>y</mi></mrow></math>"},
        {"<math><semantics><mrow><mi>a</mi></mrow><annotation encoding=\"application/x-tex\">a"
         "</annotation></semantics></math>",
         "<math><mi>a</mi></math>"},
        {"<math><mi>f</mi><maction actiontype=\"toggle\" selection=\"2\"><mi>a</mi><mi>b</mi>"
         "</maction></math>",
         "<math><mi>f</mi><mi>a</mi></math>"},
        {"<math><mrow data-bk-span=\"3,4\" class=\"x\"><mi mathvariant=\"bold\" class=\"y\">v</mi>"
         "</mrow><mo>+</mo><mn>1</mn></math>",
         "<math><mi mathvariant=\"bold\" class=\"y\" data-bk-span=\"3,4\">v</mi><mo>+</mo>"
         "<mn>1</mn></math>"},
        {"<math><maction><mphantom><mi>a</mi></mphantom><mi>b</mi></maction></math>",
         "<math><mi>b</mi></math>"},
        // Line breaks stay; other spaces go.
        {"<math><mi>a</mi><mspace linebreak=\"newline\"/><mspace/><mspace linebreak=\"auto\"/>"
         "<mi>b</mi></math>",
         "<math><mi>a</mi><mspace linebreak=\"newline\"/><mi>b</mi></math>"},
        // So does a space an em wide or more (\quad, \qquad), which parts two
        // formulas; the thinner spacing of one expression goes.
        {"<math><mi>a</mi><mspace width=\"0.167em\"/><mspace width=\"1em\"/><mi>b</mi>"
         "<mspace width=\"0.9em\"/><mspace width=\"2.0em\"/><mspace width=\"2pt\"/><mi>c</mi>"
         "</math>",
         "<math><mi>a</mi><mspace width=\"1em\"/><mi>b</mi><mspace width=\"2.0em\"/><mi>c</mi>"
         "</math>"},
        // Invisible operators: one character after trimming, no child element.
        {"<math><mo> &#x2061; </mo><mo>&#x2061;&#x2061;</mo><mo><mi>&#x2063;</mi></mo></math>",
         "<math><mo>&#x2061;&#x2061;</mo><mo><mi>&#x2063;</mi></mo></math>"},
        {"<math><mrow><mo>&#x2061;</mo><mi>x</mi></mrow></math>", "<math><mi>x</mi></math>"},
        // Semantics: annotations only vanish; annotation first then payload; nested.
        {"<math><mi>p</mi><semantics><annotation>t</annotation></semantics></math>",
         "<math><mi>p</mi></math>"},
        {"<math><semantics><annotation>t</annotation><mrow><mi>a</mi><mi>b</mi></mrow>"
         "</semantics></math>",
         "<math><mrow><mi>a</mi><mi>b</mi></mrow></math>"},
        {"<math><semantics data-bk-span=\"1,2\"><semantics><mi>z</mi><annotation-xml/>"
         "</semantics></semantics><mi>q</mi></math>",
         "<math><mi data-bk-span=\"1,2\">z</mi><mi>q</mi></math>"},
        {"<math><maction/><mi>q</mi></math>", "<math><mi>q</mi></math>"},
        // Nearest wrapper wins; the child's own values win over both.
        {"<math><mrow a=\"outer\"><mrow a=\"inner\" b=\"i\"><mi c=\"own\" a=\"mine\">x</mi>"
         "</mrow></mrow></math>",
         "<math><mi c=\"own\" a=\"mine\" b=\"i\">x</mi></math>"},
        {"<math><mrow> <mi>z</mi> </mrow></math>", "<math><mi>z</mi></math>"},
        {"<math><mrow>x<mi>y</mi></mrow></math>", "<math><mrow>x<mi>y</mi></mrow></math>"},
        {"<math><mtext> </mtext></math>", "<math><mtext/></math>"},
    });
}

TEST(Normalize, TheRootIsNeverRewritten) {
    expect_cases({
        {"<mrow><mi>x</mi></mrow>", "<mrow><mi>x</mi></mrow>"},
        {"<mstyle displaystyle=\"true\"><mi>x</mi></mstyle>",
         "<mstyle displaystyle=\"true\"><mi>x</mi></mstyle>"},
        {"<semantics><mi>x</mi><annotation>x</annotation></semantics>",
         "<semantics><mi>x</mi><annotation>x</annotation></semantics>"},
        {"<math data-bk-degraded=\"lost\" display=\"block\"><mi>x</mi></math>",
         "<math data-bk-degraded=\"lost\" display=\"block\"><mi>x</mi></math>"},
    });
}

TEST(Normalize, UnreadableInputBecomesAParseErrorTree) {
    for (const std::string input :
         {"", "<math><mi>x</mi>", "<math>&nbsp;</math>",
          "<!DOCTYPE math [<!ENTITY a \"b\">]><math>&a;</math>", "<math><!ENTITY</math>"}) {
        const auto root = normalize(input);
        ASSERT_EQ(root->tag, "math") << input;
        ASSERT_EQ(root->children.size(), 1u) << input;
        const Element& merror = *root->children[0];
        EXPECT_EQ(merror.tag, "merror");
        ASSERT_NE(merror.get("data-reason"), nullptr);
        EXPECT_TRUE(merror.get("data-reason")->starts_with("parse error: ")) << input;
        ASSERT_EQ(merror.children.size(), 1u);
        EXPECT_EQ(merror.children[0]->tag, "mtext");
        // Blank text goes, so the empty input leaves no text at all.
        EXPECT_EQ(merror.children[0]->text.value_or(""), input);
        if (input.find("<!ENTITY") != std::string::npos) {
            EXPECT_EQ(*merror.get("data-reason"),
                      "parse error: XML entity declarations are not allowed (possible "
                      "billion-laughs expansion bomb)");
        }
    }
}

TEST(Normalize, DepthLimitIsOneHundredFiftyLevels) {
    // Root plus 148 square roots plus the leaf: level 150 is accepted.
    const auto deep_enough = normalize("<math>" + nested("msqrt", 148, "<mi>x</mi>") + "</math>");
    EXPECT_EQ(deep_enough->children.at(0)->tag, "msqrt");
    EXPECT_FALSE(kelvara::core::tree_depth_exceeds(*deep_enough, 150));
    EXPECT_TRUE(kelvara::core::tree_depth_exceeds(*deep_enough, 149));

    const auto too_deep =
        normalize("<math data-bk-degraded=\"x\">" + nested("msqrt", 149, "<mi>x</mi>") + "</math>");
    const auto want = kelvara::core::safe_fromstring(
        "<math><merror data-reason=\"formula nested deeper than 150 levels\"><mtext/></merror>"
        "</math>");
    EXPECT_TRUE(kelvara::core::trees_equal(*too_deep, *want)) << kelvara::core::tostring(*too_deep);
}

TEST(Normalize, HostileInputEndsQuickly) {
    const auto start = std::chrono::steady_clock::now();
    // 100,000 nested elements, a 1 MB flat formula and 1 MB of garbage.
    const auto deep = normalize(nested("mrow", 100000, ""));
    EXPECT_EQ(*deep->children.at(0)->get("data-reason"), "formula nested deeper than 150 levels");

    std::string wide = "<math>";
    while (wide.size() < 1000000) wide += "<mn>1</mn><mo>,</mo><mn>000</mn>";
    wide += "</math>";
    const auto flat = normalize(wide);
    EXPECT_EQ(*flat->children.at(1)->get("data-bk-tight"), "1");

    const auto garbage = normalize(std::string(1000000, '<'));
    EXPECT_EQ(garbage->children.at(0)->tag, "merror");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Normalize, OperatorAndNumberMarks) {
    const std::string warn = " data-bk-warn=\"repeated-operator\"";
    expect_cases({
        {"<math><mi>a</mi><mo>=</mo><mo>=</mo><mo>=</mo><mi>b</mi></math>",
         "<math><mi>a</mi><mo>=</mo><mo" + warn + ">=</mo><mo" + warn + ">=</mo><mi>b</mi></math>"},
        {"<math><mi>a</mi><mo>=</mo><mi>b</mi><mo>=</mo><mi>c</mi></math>",
         "<math><mi>a</mi><mo>=</mo><mi>b</mi><mo>=</mo><mi>c</mi></math>"},
        {"<math><mo>&#x2212;</mo><mo>&#x2212;</mo><mo>&#xd7;</mo><mo>&#xd7;</mo>"
         "<mo>==</mo><mo>==</mo></math>",
         "<math><mo>&#x2212;</mo><mo>&#x2212;</mo><mo>&#xd7;</mo><mo>&#xd7;</mo>"
         "<mo>==</mo><mo>==</mo></math>"},
        {"<math><mo>=</mo><mspace width=\"0.278em\"/><mo> = </mo></math>",
         "<math><mo>=</mo><mo" + warn + "> = </mo></math>"},
        {"<math><mo>+</mo><mrow><mo>+</mo></mrow></math>",
         "<math><mo>+</mo><mo" + warn + ">+</mo></math>"},
        {"<math><mo>=</mo><mrow><mo>=</mo><mi>x</mi></mrow></math>",
         "<math><mo>=</mo><mrow><mo>=</mo><mi>x</mi></mrow></math>"},
        {"<math><mo>-</mo><mo data-bk-warn=\"chem\">-</mo><mo>-</mo></math>",
         "<math><mo>-</mo><mo data-bk-warn=\"chem\">-</mo><mo" + warn + ">-</mo></math>"},
        {"<math><mn>1</mn><mo>,</mo><mn>000</mn><mo>,</mo><mn>000</mn></math>",
         "<math><mn>1</mn><mo data-bk-tight=\"1\">,</mo><mn>000</mn><mo data-bk-tight=\"1\">,</mo>"
         "<mn>000</mn></math>"},
        {"<math><mn>12345</mn><mo>,</mo><mn>678</mn><mo>,</mo><mn>5</mn></math>",
         "<math><mn>12345</mn><mo data-bk-tight=\"1\">,</mo><mn>678</mn><mo>,</mo><mn>5</mn>"
         "</math>"},
        {"<math><mo>(</mo><mn>1</mn><mo>,</mo><mn>2</mn><mo>)</mo></math>",
         "<math><mo>(</mo><mn>1</mn><mo>,</mo><mn>2</mn><mo>)</mo></math>"},
        {"<math><mo>,</mo><mn>000</mn></math>", "<math><mo>,</mo><mn>000</mn></math>"},
        {"<math><mn>1</mn><mo>,</mo><mn>0001</mn><mo>,</mo><mn>&#xff11;&#xff12;&#xff13;</mn>"
         "</math>",
         "<math><mn>1</mn><mo>,</mo><mn>0001</mn><mo>,</mo><mn>&#xff11;&#xff12;&#xff13;</mn>"
         "</math>"},
        {"<math><mn>1.5</mn><mo>,</mo><mn>000</mn><mo>,</mo><mn>000</mn></math>",
         "<math><mn>1.5</mn><mo>,</mo><mn>000</mn><mo data-bk-tight=\"1\">,</mo><mn>000</mn>"
         "</math>"},
        {"<math><mn>1</mn><mo data-bk-tight=\"no\">,</mo><mn>234</mn></math>",
         "<math><mn>1</mn><mo data-bk-tight=\"1\">,</mo><mn>234</mn></math>"},
    });
}

TEST(Normalize, DegreeRing) {
    expect_cases({
        {"<math><msup data-bk-span=\"2,9\" class=\"c\"><mn data-bk-span=\"2,5\">144</mn>"
         "<mo data-bk-span=\"6,9\" stretchy=\"false\">&#x2218;</mo></msup></math>",
         "<math><mn data-bk-span=\"2,5\">144</mn><mo data-bk-span=\"6,9\">\u00b0</mo></math>"},
        {"<math><msup data-bk-span=\"2,9\" class=\"c\"><mn>144</mn>"
         "<mo stretchy=\"false\">&#x2218;</mo></msup></math>",
         "<math><mn data-bk-span=\"2,9\">144</mn><mo data-bk-span=\"2,9\">\u00b0</mo></math>"},
        {"<math><msup><mi>A</mi><mo>&#x2218;</mo></msup></math>",
         "<math><msup><mi>A</mi><mo>&#x2218;</mo></msup></math>"},
        // The braced exponent has collapsed first.
        {"<math><msup><mn>90</mn><mrow><mo>&#x2218;</mo></mrow></msup></math>",
         "<math><mn>90</mn><mo>\u00b0</mo></math>"},
        {"<math><msup><mn>1</mn><mo>&#x2218;</mo><mi>x</mi></msup><msup><mn>1</mn>"
         "<mi>&#x2218;</mi></msup></math>",
         "<math><msup><mn>1</mn><mo>&#x2218;</mo><mi>x</mi></msup><msup><mn>1</mn>"
         "<mi>&#x2218;</mi></msup></math>"},
        {"<math><mn>1</mn><mo>,</mo><msup><mn>000</mn><mo>&#x2218;</mo></msup></math>",
         "<math><mn>1</mn><mo>,</mo><mn>000</mn><mo>\u00b0</mo></math>"},
        {"<math><mrow><msup><mn>5</mn><mo>&#x2218;</mo></msup>C<mi>x</mi></mrow></math>",
         "<math><mrow><mn>5</mn><mo>\u00b0</mo>C<mi>x</mi></mrow></math>"},
    });
}

}  // namespace

namespace {

TEST(Normalize, PlaceHoldersOfEmptyGroups) {
    expect_cases({
        // a zero-width limit goes with its script; an empty row as well
        {"<math><msubsup><mo>∫</mo><mi>D</mi><mo>&#x200B;</mo></msubsup><mi>f</mi></math>",
         "<math><msub><mo>∫</mo><mi>D</mi></msub><mi>f</mi></math>"},
        {"<math><munderover><mo>∑</mo><mrow/><mi>n</mi></munderover></math>",
         "<math><mover><mo>∑</mo><mi>n</mi></mover></math>"},
        {"<math><msup><mi>x</mi><mrow/></msup><mi>y</mi></math>",
         "<math><mi>x</mi><mi>y</mi></math>"},
        // an empty base stays a base, whether an empty token or a zero-width one
        {"<math><msup><mi></mi><mi>n</mi></msup></math>",
         "<math><msup><mrow/><mi>n</mi></msup></math>"},
        {"<math><msup><mo>&#x200B;</mo><mi>n</mi></msup></math>",
         "<math><msup><mrow/><mi>n</mi></msup></math>"},
        // in a row a zero-width token is nothing, an empty one stays
        {"<math><mi>a</mi><mo>&#x200B;</mo><mi>b</mi></math>", "<math><mi>a</mi><mi>b</mi></math>"},
        {"<math><mi>a</mi><mtext></mtext><mi>b</mi></math>",
         "<math><mi>a</mi><mtext></mtext><mi>b</mi></math>"},
        // the zero-width space among other text is left alone
        {"<math><msup><mi>x</mi><mi>&#x200B;n</mi></msup></math>",
         "<math><msup><mi>x</mi><mi>&#x200B;n</mi></msup></math>"},
    });
}

TEST(Normalize, PrimesMarkTheTermBeforeThem) {
    expect_cases({
        {"<math><mi>b</mi><mi>′</mi></math>", "<math><msup><mi>b</mi><mo>′</mo></msup></math>"},
        {"<math><mi>y</mi><msub><mi>″</mi><mi>k</mi></msub></math>",
         "<math><msubsup><mi>y</mi><mi>k</mi><mo>″</mo></msubsup></math>"},
        {"<math><msub><mi>ψ</mi><mn>0</mn></msub><mo>′</mo></math>",
         "<math><msubsup><mi>ψ</mi><mn>0</mn><mo>′</mo></msubsup></math>"},
        {"<math><mo>∑</mo><mo>′</mo></math>", "<math><msup><mo>∑</mo><mo>′</mo></msup></math>"},
        // after another operator, or opening the formula, a prime stays a sign
        {"<math><mi>x</mi><mo>=</mo><mo>′</mo></math>",
         "<math><mi>x</mi><mo>=</mo><mo>′</mo></math>"},
        {"<math><mo>′</mo><mi>x</mi></math>", "<math><mo>′</mo><mi>x</mi></math>"},
        // a subscript after a subscript is left as it stands
        {"<math><msub><mi>y</mi><mi>i</mi></msub><msub><mo>′</mo><mi>k</mi></msub></math>",
         "<math><msub><mi>y</mi><mi>i</mi></msub><msub><mo>′</mo><mi>k</mi></msub></math>"},
        // f''^{2}: pandoc's prime carrying the 2, and the LaTeX reader's one
        // superscript row, are both the primed term squared
        {"<math><mi>f</mi><msup><mi>″</mi><mn>2</mn></msup></math>",
         "<math><msup><msup><mi>f</mi><mo>″</mo></msup><mn>2</mn></msup></math>"},
        {"<math><msup><mi>f</mi><mrow><mo>″</mo><mrow><mn>2</mn></mrow></mrow></msup></math>",
         "<math><msup><msup><mi>f</mi><mo>″</mo></msup><mn>2</mn></msup></math>"},
        // with a subscript as well: the prime where x_i' has it, after the
        // subscript, and the rest raised over that
        {"<math><msubsup><mi>x</mi><mi>i</mi><mrow><mo>′</mo><mn>2</mn></mrow></msubsup></math>",
         "<math><msup><msubsup><mi>x</mi><mi>i</mi><mo>′</mo></msubsup><mn>2</mn></msup></math>"},
        // a superscript of primes alone is the primed term already
        {"<math><msup><mi>f</mi><mo>″</mo></msup></math>",
         "<math><msup><mi>f</mi><mo>″</mo></msup></math>"},
        // a prime with a superscript opening the formula marks nothing
        {"<math><msup><mi>″</mi><mn>2</mn></msup></math>",
         "<math><msup><mi>″</mi><mn>2</mn></msup></math>"},
    });
}

// A text of one Latin letter in bold is the bold letter, as \mathbf and a
// bold run in Office Math give it; a bold word, and a letter with the
// blanks of text around it, stay text.
TEST(Normalize, BoldTextOfOneLetterIsTheBoldLetter) {
    expect_cases({
        {"<math><mtext mathvariant=\"bold\">r</mtext><mo>+</mo><mi>x</mi></math>",
         "<math><mi mathvariant=\"bold\">r</mi><mo>+</mo><mi>x</mi></math>"},
        {"<math><msub><mtext mathvariant=\"bold\">u</mtext><mi>i</mi></msub></math>",
         "<math><msub><mi mathvariant=\"bold\">u</mi><mi>i</mi></msub></math>"},
        // pandoc's MathML spells it as the bold letter
        {"<math><mtext mathvariant=\"bold\">\U0001D42B</mtext></math>",
         "<math><mi mathvariant=\"bold\">\U0001D42B</mi></math>"},
        {"<math><mtext mathvariant=\"bold\">max</mtext></math>",
         "<math><mtext mathvariant=\"bold\">max</mtext></math>"},
        {"<math><mtext mathvariant=\"bold\"> r </mtext></math>",
         "<math><mtext mathvariant=\"bold\"> r </mtext></math>"},
        {"<math><mtext>r</mtext></math>", "<math><mtext>r</mtext></math>"},
    });
}

// Words of upright letters an underscore joins are one name of the
// formula's text, from the LaTeX reader's letters and from the Office Math
// reader's rows of them alike; a lone letter beside the underscore, or a
// digit, leaves the tokens as they stand.
TEST(Normalize, UprightWordsJoinedByUnderscoresAreOneName) {
    const std::string m = "<mi mathvariant=\"normal\">";
    expect_cases({
        {"<math>" + m + "m</mi>" + m + "a</mi>" + m + "x</mi><mo>_</mo>" + m + "i</mi>" + m +
             "t</mi></math>",
         "<math><mtext>max_it</mtext></math>"},
        {"<math><mrow>" + m + "a</mi>" + m + "b</mi></mrow><mo>_</mo><mrow>" + m + "c</mi>" + m +
             "d</mi></mrow><mo>=</mo><mn>1</mn></math>",
         "<math><mtext>ab_cd</mtext><mo>=</mo><mn>1</mn></math>"},
        {"<math>" + m + "a</mi>" + m + "b</mi><mo>_</mo>" + m + "c</mi></math>",
         "<math>" + m + "a</mi>" + m + "b</mi><mo>_</mo>" + m + "c</mi></math>"},
        {"<math><mi>a</mi><mi>b</mi><mo>_</mo><mi>c</mi><mi>d</mi></math>",
         "<math><mi>a</mi><mi>b</mi><mo>_</mo><mi>c</mi><mi>d</mi></math>"},
    });
}

// A comma, semicolon or colon set alone as text, blanks around it or not,
// is that mark of the formula; a text holding more than the mark, or
// another sign alone, stays text.
TEST(Normalize, LoneSeparatorTextsAreTheFormulasMarks) {
    expect_cases({
        {"<math><mi>a</mi><mtext mathvariant=\"normal\"> , </mtext><mi>b</mi></math>",
         "<math><mi>a</mi><mo>,</mo><mi>b</mi></math>"},
        {"<math><mi>x</mi><mtext>;</mtext><mi>y</mi></math>",
         "<math><mi>x</mi><mo>;</mo><mi>y</mi></math>"},
        {"<math><mi>f</mi><mtext>:</mtext><mi>X</mi></math>",
         "<math><mi>f</mi><mo>:</mo><mi>X</mi></math>"},
        {"<math><mi>a</mi><mtext>, so</mtext><mi>b</mi></math>",
         "<math><mi>a</mi><mtext>, so</mtext><mi>b</mi></math>"},
        {"<math><mi>a</mi><mtext> - </mtext><mi>b</mi></math>",
         "<math><mi>a</mi><mtext> - </mtext><mi>b</mi></math>"},
    });
}

// pandoc writes the slash of a typed fraction and the literal underscore as
// identifiers, joins the last of three typed stops to the number after them,
// and draws \underline with the low line; each becomes what the LaTeX reader
// writes.
TEST(Normalize, PandocSpellingsOfSlashesStopsAndUnderlines) {
    expect_cases({
        {"<math><msup><mi>x</mi><mrow><mn>1</mn><mi>/</mi><mn>2</mn></mrow></msup></math>",
         "<math><msup><mi>x</mi><mrow><mn>1</mn><mo>/</mo><mn>2</mn></mrow></msup></math>"},
        // the literal underscore (\_) is an operator too
        {"<math><mi>a</mi><mi>_</mi><mi>b</mi></math>",
         "<math><mi>a</mi><mo>_</mo><mi>b</mi></math>"},
        {"<math><mn>0</mn><mi>.</mi><mi>.</mi><mn>.127</mn></math>",
         "<math><mn>0</mn><mo>…</mo><mn>127</mn></math>"},
        {"<math><mn>0</mn><mo>.</mo><mo>.</mo><mo>.</mo><mn>127</mn></math>",
         "<math><mn>0</mn><mo>…</mo><mn>127</mn></math>"},
        {"<math><mi>a</mi><mo>...</mo><mi>b</mi></math>",
         "<math><mi>a</mi><mo>…</mo><mi>b</mi></math>"},
        // two stops, four stops and a decimal point are no ellipsis
        {"<math><mi>a</mi><mo>.</mo><mo>.</mo><mi>b</mi></math>",
         "<math><mi>a</mi><mo>.</mo><mo>.</mo><mi>b</mi></math>"},
        {"<math><mi>a</mi><mo>..</mo><mo>..</mo><mi>b</mi></math>",
         "<math><mi>a</mi><mo>..</mo><mo>..</mo><mi>b</mi></math>"},
        {"<math><mi>a</mi><mo>.</mo><mo>.</mo><mo>.</mo><mo>.</mo><mi>b</mi></math>",
         "<math><mi>a</mi><mo>.</mo><mo>.</mo><mo>.</mo><mo>.</mo><mi>b</mi></math>"},
        {"<math><mn>0</mn><mi>.</mi><mn>.5</mn></math>",
         "<math><mn>0</mn><mi>.</mi><mn>.5</mn></math>"},
        {"<math><munder><mi>x</mi><mo accent=\"true\">_</mo></munder></math>",
         "<math><munder accentunder=\"false\"><mi>x</mi><mo>¯</mo></munder></math>"},
    });
}

TEST(Normalize, StackedLimitsOfAnOperator) {
    expect_cases({
        {"<math><munder><mover><mo>→</mo><mi>n</mi></mover><mi>T</mi></munder></math>",
         "<math><munderover><mo>→</mo><mi>T</mi><mi>n</mi></munderover></math>"},
        {"<math><mover><munder><mo>→</mo><mi>T</mi></munder><mi>n</mi></mover></math>",
         "<math><munderover><mo>→</mo><mi>T</mi><mi>n</mi></munderover></math>"},
        // a brace with its label, an accent, a term: not joined
        {"<math><mover><munder><mi>x</mi><mo>⏟</mo></munder><mi>n</mi></mover></math>",
         "<math><mover><munder><mi>x</mi><mo>⏟</mo></munder><mi>n</mi></mover></math>"},
        {"<math><munder><mover accent=\"true\"><mo>→</mo><mo>^</mo></mover><mi>T</mi></munder>"
         "</math>",
         "<math><munder><mover accent=\"true\"><mo>→</mo><mo>^</mo></mover><mi>T</mi></munder>"
         "</math>"},
    });
}

TEST(Normalize, CombiningAccentsTakeTheSpacingMark) {
    expect_cases({
        {"<math><mover><mi>x</mi><mo accent=\"true\">&#x0302;</mo></mover></math>",
         "<math><mover accent=\"true\"><mi>x</mi><mo>^</mo></mover></math>"},
        {"<math><mover><mi>u</mi><mo>&#x0303;</mo></mover></math>",
         "<math><mover accent=\"false\"><mi>u</mi><mo>~</mo></mover></math>"},
        // an attribute the source set is kept; a mark without a form stays
        {"<math><mover accent=\"false\"><mi>x</mi><mo>&#x0302;</mo></mover></math>",
         "<math><mover accent=\"false\"><mi>x</mi><mo>^</mo></mover></math>"},
        {"<math><mover><mi>x</mi><mo>&#x0361;</mo></mover></math>",
         "<math><mover><mi>x</mi><mo>&#x0361;</mo></mover></math>"},
    });
}

// The spellings one writer gives a symbol that the LaTeX reader writes
// otherwise become the LaTeX reader's; the same characters in other tokens,
// or spelled apart, stay as they came.
TEST(Normalize, OneSpellingForASymbolWrittenTwoWays) {
    expect_cases({
        {"<math><msub><mo>limsup</mo><mi>n</mi></msub><mi>x</mi></math>",
         "<math><msub><mo>lim sup</mo><mi>n</mi></msub><mi>x</mi></math>"},
        {"<math><mi mathvariant=\"normal\">liminf</mi><mi>x</mi></math>",
         "<math><mi mathvariant=\"normal\">lim inf</mi><mi>x</mi></math>"},
        {"<math><mi>a</mi><mo>&#x2219;</mo><mi>b</mi></math>",
         "<math><mi>a</mi><mo>&#x2022;</mo><mi>b</mi></math>"},
        {"<math><mi>a</mi><mo>*</mo><mi>b</mi></math>",
         "<math><mi>a</mi><mo>&#x2217;</mo><mi>b</mi></math>"},
        {"<math><mo form=\"prefix\">&#x2225;</mo><mi>x</mi><mo form=\"postfix\">&#x2225;</mo>"
         "</math>",
         "<math><mo form=\"prefix\">&#x2016;</mo><mi>x</mi><mo form=\"postfix\">&#x2016;</mo>"
         "</math>"},
        {"<math><mo fence=\"true\">&#x2225;</mo><mi>v</mi><mo fence=\"true\">&#x2225;</mo></math>",
         "<math><mo fence=\"true\">&#x2016;</mo><mi>v</mi><mo fence=\"true\">&#x2016;</mo>"
         "</math>"},
        // the parallel sign between two lines, words and letters spelled apart
        {"<math><mi>a</mi><mo>&#x2225;</mo><mi>b</mi><mo form=\"infix\">&#x2225;</mo><mi>c</mi>"
         "</math>",
         "<math><mi>a</mi><mo>&#x2225;</mo><mi>b</mi><mo form=\"infix\">&#x2225;</mo><mi>c</mi>"
         "</math>"},
        {"<math><mtext>limsup</mtext><mtext>*</mtext><mi>&#x2219;</mi></math>",
         "<math><mtext>limsup</mtext><mtext>*</mtext><mi>&#x2219;</mi></math>"},
        {"<math><mi>l</mi><mi>i</mi><mi>m</mi><mi>s</mi><mi>u</mi><mi>p</mi></math>",
         "<math><mi>l</mi><mi>i</mi><mi>m</mi><mi>s</mi><mi>u</mi><mi>p</mi></math>"},
        {"<math><mo>lim</mo><mi>sup</mi><mo>**</mo></math>",
         "<math><mo>lim</mo><mi>sup</mi><mo>**</mo></math>"},
    });
}

}  // namespace
