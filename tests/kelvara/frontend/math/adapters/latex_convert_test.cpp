#include "kelvara/frontend/math/adapters/latex_convert.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "kelvara/core/xml.hpp"

namespace kelvara::frontend::math::adapters {
namespace {

constexpr std::string_view HEAD =
    "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" display=\"inline\"><mrow>";
constexpr std::string_view FOOT = "</mrow></math>";

// The content of the document's outer mrow.
std::string body(std::string_view latex) {
    std::string out = convert_latex(latex);
    EXPECT_EQ(out.substr(0, HEAD.size()), HEAD) << latex;
    EXPECT_EQ(out.substr(out.size() - FOOT.size()), FOOT) << latex;
    return out.substr(HEAD.size(), out.size() - HEAD.size() - FOOT.size());
}

struct Case {
    std::string_view latex;
    std::string_view mathml;
};

TEST(LatexConvert, SplitsTokensIntoIdentifiersNumbersAndOperators) {
    const Case cases[] = {
        {"x", "<mi>x</mi>"},
        {"x+1", "<mi>x</mi><mo>+</mo><mn>1</mn>"},
        {"a-b", "<mi>a</mi><mo>−</mo><mi>b</mi>"},
        {"12.5x", "<mn>12.5</mn><mi>x</mi>"},
        {"1,000", "<mn>1</mn><mo>,</mo><mn>000</mn>"},
        {"3.", "<mn>3</mn><mo>.</mo>"},
        {"a<b", "<mi>a</mi><mo>&lt;</mo><mi>b</mi>"},
        {"\\alpha\\Omega", "<mi>α</mi><mi>Ω</mi>"},
        {"\\infty", "<mi>∞</mi>"},
        {"a \\pm b \\times c", "<mi>a</mi><mo>±</mo><mi>b</mi><mo>×</mo><mi>c</mi>"},
        {"x \\le y \\ne z", "<mi>x</mi><mo>≤</mo><mi>y</mi><mo>≠</mo><mi>z</mi>"},
        {"A \\Rightarrow B", "<mi>A</mi><mo>⇒</mo><mi>B</mi>"},
        {"\\sin x", "<mi>sin</mi><mi>x</mi>"},
        {"\\foo", "<mi>\\foo</mi>"},
        {"\\{a\\}", "<mo>{</mo><mi>a</mi><mo>}</mo>"},
        {"", ""},
        {"$x$", "<mi>x</mi>"},
    };
    for (const Case& c : cases) EXPECT_EQ(body(c.latex), c.mathml) << c.latex;
}

TEST(LatexConvert, BuildsFractionsRootsAndScripts) {
    const Case cases[] = {
        {"\\frac{a}{b}", "<mfrac><mrow><mi>a</mi></mrow><mrow><mi>b</mi></mrow></mfrac>"},
        {"\\frac12", "<mfrac><mn>1</mn><mn>2</mn></mfrac>"},
        {"\\dfrac a b", "<mfrac><mi>a</mi><mi>b</mi></mfrac>"},
        {"\\binom{n}{k}",
         "<mrow><mo>(</mo><mfrac linethickness=\"0\"><mrow><mi>n</mi></mrow><mrow><mi>k</mi>"
         "</mrow></mfrac><mo>)</mo></mrow>"},
        {"\\sqrt{x}", "<msqrt><mrow><mi>x</mi></mrow></msqrt>"},
        {"\\sqrt[3]{x}", "<mroot><mrow><mi>x</mi></mrow><mrow><mn>3</mn></mrow></mroot>"},
        {"x^2", "<msup><mi>x</mi><mn>2</mn></msup>"},
        {"x^23", "<msup><mi>x</mi><mn>2</mn></msup><mn>3</mn>"},
        {"x_i^2", "<msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup>"},
        {"x^2_i", "<msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup>"},
        {"x^{-1}", "<msup><mi>x</mi><mrow><mo>−</mo><mn>1</mn></mrow></msup>"},
        {"f'", "<msup><mi>f</mi><mo>′</mo></msup>"},
        {"f''", "<msup><mi>f</mi><mo>″</mo></msup>"},
        {"144^\\circ", "<msup><mn>144</mn><mo>∘</mo></msup>"},
        {"{}^{14}C", "<msup><mrow></mrow><mrow><mn>14</mn></mrow></msup><mi>C</mi>"},
        {"\\genfrac{(}{)}{0pt}{}{n}{k}",
         "<mrow><mo>(</mo><mfrac linethickness=\"0\"><mrow><mi>n</mi></mrow><mrow><mi>k</mi>"
         "</mrow></mfrac><mo>)</mo></mrow>"},
        {"\\framebox[2cm][l]{x}", "<menclose notation=\"box\"><mrow><mi>x</mi></mrow></menclose>"},
        {"\\smash[b]{y}", "<mrow><mi>y</mi></mrow>"},
        {"{a \\over b}",
         "<mrow><mfrac><mrow><mi>a</mi></mrow><mrow><mi>b</mi></mrow></mfrac></mrow>"},
        // The rule-less stacks of plain TeX: bare, in brackets, in braces.
        {"{a \\atop b}",
         "<mrow><mfrac linethickness=\"0\"><mrow><mi>a</mi></mrow><mrow><mi>b</mi></mrow>"
         "</mfrac></mrow>"},
        {"{a \\brack b}",
         "<mrow><mrow><mo>[</mo><mfrac linethickness=\"0\"><mrow><mi>a</mi></mrow><mrow><mi>b"
         "</mi></mrow></mfrac><mo>]</mo></mrow></mrow>"},
        {"n \\brace k",
         "<mrow><mo>{</mo><mfrac linethickness=\"0\"><mrow><mi>n</mi></mrow><mrow><mi>k</mi>"
         "</mrow></mfrac><mo>}</mo></mrow>"},
        {"\\genfrac{[}{]}{0.0pt}{}{n}{k}",
         "<mrow><mo>[</mo><mfrac linethickness=\"0\"><mrow><mi>n</mi></mrow><mrow><mi>k</mi>"
         "</mrow></mfrac><mo>]</mo></mrow>"},
        {"\\genfrac{}{}{0pt}{}{n}{k}",
         "<mfrac linethickness=\"0\"><mrow><mi>n</mi></mrow><mrow><mi>k</mi></mrow></mfrac>"},
    };
    for (const Case& c : cases) EXPECT_EQ(body(c.latex), c.mathml) << c.latex;
}

TEST(LatexConvert, PutsLimitsUnderAndOverBigOperators) {
    const Case cases[] = {
        {"\\sum_{i=1}^n",
         "<munderover><mo movablelimits=\"true\">∑</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn>"
         "</mrow><mi>n</mi></munderover>"},
        {"\\lim_{x\\to0}",
         "<munder><mo movablelimits=\"true\">lim</mo><mrow><mi>x</mi><mo>→</mo><mn>0</mn>"
         "</mrow></munder>"},
        {"\\varliminf_n", "<munder><mo movablelimits=\"true\">lim inf</mo><mi>n</mi></munder>"},
        {"\\int_0^1", "<msubsup><mo>∫</mo><mn>0</mn><mn>1</mn></msubsup>"},
        {"\\int\\limits_0^1", "<munderover><mo>∫</mo><mn>0</mn><mn>1</mn></munderover>"},
        {"\\sum\\nolimits_i", "<msub><mo movablelimits=\"true\">∑</mo><mi>i</mi></msub>"},
        {"\\underbrace{x}_{n}",
         "<munder><munder><mrow><mi>x</mi></mrow><mo>⏟</mo></munder><mrow><mi>n</mi></mrow>"
         "</munder>"},
    };
    for (const Case& c : cases) EXPECT_EQ(body(c.latex), c.mathml) << c.latex;
}

TEST(LatexConvert, WritesFontsTextAndAccents) {
    const Case cases[] = {
        {"\\mathbf{x}", "<mrow><mi mathvariant=\"bold\">x</mi></mrow>"},
        {"\\mathbb R", "<mi mathvariant=\"double-struck\">R</mi>"},
        {"\\mathrm{d}x", "<mrow><mi mathvariant=\"normal\">d</mi></mrow><mi>x</mi>"},
        {"{\\bf v}", "<mrow><mi mathvariant=\"bold\">v</mi></mrow>"},
        {"\\text{if } x", "<mtext>if\u00A0</mtext><mi>x</mi>"},
        {"\\text{a  b\\%}", "<mtext>a\u00A0b%</mtext>"},
        {"\\textbf{N}", "<mtext mathvariant=\"bold\">N</mtext>"},
        // a formula inside the text is math again; a lone "$" is text
        {"\\text{if $x>0$ only}",
         "<mrow><mtext>if\u00A0</mtext><mrow><mi>x</mi><mo>&gt;</mo><mn>0</mn></mrow>"
         "<mtext>\u00A0only</mtext></mrow>"},
        {"\\text{a $ b}", "<mtext>a\u00A0b</mtext>"},
        {"\\operatorname{sgn} x", "<mi>sgn</mi><mi>x</mi>"},
        // a letter given by its command is part of the name, as TeX prints it
        {"\\operatorname{\\Gamma}", "<mi>Γ</mi>"},
        {"\\operatorname{T\\alpha\\,n}", "<mi>Tαn</mi>"},
        {"\\mathsfit{w}", "<mrow><mi mathvariant=\"sans-serif-italic\">w</mi></mrow>"},
        // a spacing class of TeX's changes nothing of what is written
        {"a\\mathbin{v}b", "<mi>a</mi><mrow><mi>v</mi></mrow><mi>b</mi>"},
        {"x\\mathrel{R}y", "<mi>x</mi><mrow><mi>R</mi></mrow><mi>y</mi>"},
        {"\\mathopen{]}a\\mathclose{[}",
         "<mrow><mo>]</mo></mrow><mi>a</mi><mrow><mo>[</mo></mrow>"},
        // \\pod: the parentheses of \\pmod without its word
        {"\\pod d", "<mrow><mo>(</mo><mi>d</mi><mo>)</mo></mrow>"},
        {"\\operatorname*{arg\\,max}_x", "<munder><mo>argmax</mo><mi>x</mi></munder>"},
        {"\\hat{x}", "<mover accent=\"true\"><mrow><mi>x</mi></mrow><mo>^</mo></mover>"},
        {"\\bar x", "<mover accent=\"false\"><mi>x</mi><mo>¯</mo></mover>"},
        {"\\vec v", "<mover accent=\"true\"><mi>v</mi><mo>→</mo></mover>"},
        {"\\dot x", "<mover accent=\"false\"><mi>x</mi><mo>˙</mo></mover>"},
        {"\\check x", "<mover><mi>x</mi><mo>ˇ</mo></mover>"},
        // the bar under a base is the overline's bar, not a low line (a
        // subscript)
        {"\\overline x", "<mover accent=\"false\"><mi>x</mi><mo>¯</mo></mover>"},
        {"\\underline x", "<munder accentunder=\"false\"><mi>x</mi><mo>¯</mo></munder>"},
    };
    for (const Case& c : cases) EXPECT_EQ(body(c.latex), c.mathml) << c.latex;
}

TEST(LatexConvert, FencesTablesSpacesAndNegations) {
    const std::string open = "<mo stretchy=\"true\" fence=\"true\" form=\"prefix\">";
    const std::string close = "<mo stretchy=\"true\" fence=\"true\" form=\"postfix\">";
    EXPECT_EQ(body("\\left( x \\right]"),
              "<mrow>" + open + "(</mo><mi>x</mi>" + close + "]</mo></mrow>");
    EXPECT_EQ(body("\\left\\{ x \\right."),
              "<mrow>" + open + "{</mo><mi>x</mi>" + close + "</mo></mrow>");
    EXPECT_EQ(body("\\left| a \\middle| b \\right|"),
              "<mrow>" + open + "|</mo><mi>a</mi><mo stretchy=\"true\">|</mo><mi>b</mi>" + close +
                  "|</mo></mrow>");
    EXPECT_EQ(body("\\begin{pmatrix}a&b\\\\c&d\\end{pmatrix}"),
              "<mrow>" + open +
                  "(</mo><mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr><mtr><mtd>"
                  "<mi>c</mi></mtd><mtd><mi>d</mi></mtd></mtr></mtable>" +
                  close + ")</mo></mrow>");
    EXPECT_EQ(body("\\begin{cases}1&x>0\\\\0&\\text{else}\\\\\\end{cases}"),
              "<mrow>" + open +
                  "{</mo><mtable columnalign=\"left\"><mtr><mtd><mn>1</mn></mtd><mtd><mi>x</mi>"
                  "<mo>&gt;</mo><mn>0</mn></mtd></mtr><mtr><mtd><mn>0</mn></mtd><mtd><mtext>else"
                  "</mtext></mtd></mtr></mtable></mrow>");
    EXPECT_EQ(body("\\begin{aligned}a&=b\\end{aligned}"),
              "<mtable columnalign=\"right left\"><mtr><mtd><mi>a</mi></mtd><mtd><mo>=</mo>"
              "<mi>b</mi></mtd></mtr></mtable>");
    // The row space after \\ is a length in brackets; a row that opens with
    // a bracket that holds none (the interval [b, c) of a derivation) keeps it.
    EXPECT_EQ(body("\\begin{matrix}a\\\\ [b,c)\\end{matrix}"),
              "<mtable><mtr><mtd><mi>a</mi></mtd></mtr><mtr><mtd><mo>[</mo><mi>b</mi><mo>,</mo>"
              "<mi>c</mi><mo>)</mo></mtd></mtr></mtable>");
    for (const std::string_view space : {"[2pt]", " [0.5ex]", "[-1mm]", "[\\jot]", "[2\\jot]"}) {
        EXPECT_EQ(
            body("\\begin{matrix}a\\\\" + std::string(space) + "b\\end{matrix}"),
            "<mtable><mtr><mtd><mi>a</mi></mtd></mtr><mtr><mtd><mi>b</mi></mtd></mtr></mtable>")
            << space;
    }
    // Equations pushed to the margins are aligned pairs like any other.
    for (const std::string_view name : {"flalign", "flalign*"}) {
        const std::string env(name);
        EXPECT_EQ(body("\\begin{" + env + "}x&=y&X&=Y\\\\a&b\\end{" + env + "}"),
                  "<mtable columnalign=\"right left right left\"><mtr><mtd><mi>x</mi></mtd><mtd>"
                  "<mo>=</mo><mi>y</mi></mtd><mtd><mi>X</mi></mtd><mtd><mo>=</mo><mi>Y</mi></mtd>"
                  "</mtr><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr></mtable>")
            << env;
    }
    EXPECT_EQ(body("\\begin{array}{lc}a&b\\end{array}"),
              "<mtable columnalign=\"left center\"><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi>"
              "</mtd></mtr></mtable>");
    EXPECT_EQ(body("a\\,b\\quad c"),
              "<mi>a</mi><mspace width=\"0.167em\"/><mi>b</mi><mspace width=\"1em\"/><mi>c</mi>");
    EXPECT_EQ(body("a\\\\b"), "<mi>a</mi><mspace linebreak=\"newline\"/><mi>b</mi>");
    EXPECT_EQ(body("a \\not= b \\not\\in C \\not\\prec d"),
              "<mi>a</mi><mo>≠</mo><mi>b</mi><mo>∉</mo><mi>C</mi><mo>⊀</mo><mi>d</mi>");
    EXPECT_EQ(body("\\not\\vdash"), "<mo>⊬</mo>");
    EXPECT_EQ(body("\\not\\cdot"), "<mo>⋅\u0338</mo>");
    EXPECT_EQ(body("\\displaystyle x"),
              "<mstyle displaystyle=\"true\" scriptlevel=\"0\"><mi>x</mi></mstyle>");
}

// Commands of plain TeX and of unicode-math with a plain meaning read as the
// LaTeX commands of the same meaning.
TEST(LatexConvert, ReadsPlainTexAndUnicodeMathAsTheirLatexForms) {
    const Case same[] = {
        {"\\pmatrix{a&b\\cr c&d\\cr}", "\\begin{pmatrix}a&b\\\\c&d\\end{pmatrix}"},
        {"\\matrix{a\\cr b}", "\\begin{matrix}a\\\\b\\end{matrix}"},
        {"\\cases{1&x>0\\cr 0&x<0\\cr}", "\\begin{cases}1&x>0\\\\0&x<0\\end{cases}"},
        {"\\begin{array}{cc}a&b\\cr c&d\\end{array}", "\\begin{array}{cc}a&b\\\\c&d\\end{array}"},
        {"a\\cr b", "a\\\\b"},
        {"\\eqalign{a&=b\\cr c&=d\\cr}", "\\begin{aligned}a&=b\\\\c&=d\\end{aligned}"},
        {"\\displaylines{a=b\\cr c=d}", "\\begin{gathered}a=b\\\\c=d\\end{gathered}"},
        // the equation numbers of \eqalignno's third column are dropped as
        // \tag's are
        {"\\eqalignno{a&=b&(1)\\cr c&=d\\cr}", "\\begin{aligned}a&=b\\\\c&=d\\end{aligned}"},
        {"\\leqalignno{a&=b&(2)\\cr}", "\\begin{aligned}a&=b\\end{aligned}"},
        // \eqno and \leqno number a display with all that follows them
        // (Maxima's output labels), dropped as \tag is, in the group too
        {"x+1\\leqno{\\tt (\\%o1)}", "x+1"},
        {"a=b \\eqno (3)", "a=b"},
        {"{a\\eqno(4)}+c", "{a}+c"},
        {"\\symbf{x}+\\symup{\\pi}", "\\mathbf{x}+\\mathrm{\\pi}"},
        {"\\symit{A}\\symbb{R}\\symcal{F}", "\\mathit{A}\\mathbb{R}\\mathcal{F}"},
        {"\\symbfit{v}\\symfrak{g}\\symsf{s}\\symtt{t}",
         "\\boldsymbol{v}\\mathfrak{g}\\mathsf{s}\\mathtt{t}"},
        {"{\\mit\\Gamma}_j", "{\\it\\Gamma}_j"},
        // the kernel's text daggers and big triangles, mathtools' colon
        // equals, upgreek's upright letters (Greek is upright in braille)
        {"\\dag x\\ddag", "\\dagger x\\ddagger"},
        {"a\\triangleleft b\\triangleright c", "a\\lhd b\\rhd c"},
        {"b\\coloneq c\\eqcolon d", "b\\coloneqq c\\eqqcolon d"},
        {"\\upalpha+\\upGamma+\\Upgamma+\\upvarphi", "\\alpha+\\Gamma+\\Gamma+\\varphi"},
        {"x\\bigskip+\\small y\\noalign{\\medskip}\\null", "x+y"},
        {"\\left.a\\middle\\slash b\\right.", "\\left.a\\middle/b\\right."},
        {"a\\mkern3mu b", "a\\,b"},
        {"a\\mkern-3mu b", "a\\!b"},
        {"\\root 3 \\of {x+1}", "\\sqrt[3]{x+1}"},
        {"\\root n+1\\of x", "\\sqrt[n+1]x"},
        // quantities: the number, a thin space and the unit upright
        {"\\SI{10}{V}", "{{10}\\,\\mathrm{V}}"},
        {"\\SI[round-mode=places]{1.5}{km}", "{{1.5}\\,\\mathrm{km}}"},
        {"\\qty{3}{m/s}", "{{3}\\,\\mathrm{m/s}}"},
        {"200\\unit{ml}", "200\\mathrm{ml}"},
        {"\\unit[per-mode=symbol]{ml}", "\\mathrm{ml}"},
        {"\\unit[2]{ml}", "{{2}\\,\\mathrm{ml}}"},
        {"\\si{kg}\\num{12}", "\\mathrm{kg}{12}"},
        // siunitx's unit macros: the symbols they print, upright, a thin
        // space between units, \per as the power -1 (its default per-mode)
        {"\\si{\\kilo\\gram}", "\\si{kg}"},
        {"\\si{\\kilogram}", "\\si{kg}"},
        {"\\SI{230}{\\volt}", "\\SI{230}{V}"},
        {"\\qty{3}{\\metre\\per\\second}", "\\qty{3}{m\\cdot s^{-1}}"},
        {"\\si{\\per\\second}", "\\si{s^{-1}}"},
        {"\\si{\\square\\metre}", "\\si{m^{2}}"},
        {"\\si{\\metre\\squared}", "\\si{m^{2}}"},
        {"\\si{\\kg\\per\\cubic\\metre}", "\\si{kg\\cdot m^{-3}}"},
        {"\\si{\\metre\\tothe{4}}", "\\si{m^{4}}"},
        {"\\unit{\\newton\\metre}", "\\unit{N\\cdot m}"},
        {"\\si{\\micro\\ohm}", "\\si{\u03BC\u03A9}"},
        {"\\si{\\degreeCelsius}", "\\si{\u00B0C}"},
        {"\\si{\\percent}", "\\si{\\%}"},
        {"\\si{\\kilo\\watt\\hour}", "\\si{kW\\cdot h}"},
        {"\\si{\\metre\\of{max}}", "\\si{m_{\\mathrm{max}}}"},
        {"\\si{\\milli\\second}", "\\si{ms}"},
        {"\\si{\\metre\\second}", "\\si{m\\cdot s}"},
        // siunitx's number input: the decimal comma printed as the stop, an
        // exponent marker as the power of ten
        {"\\num{1,8}", "{1.8}"},
        {"\\num{1.5 x 2x3}", "{1.5\\times 2\\times 3}"},
        {"\\qty{2,25}{\\centi\\metre}", "\\qty{2.25}{cm}"},
        {"\\qty{7,25e6}{\\m\\per\\s}", "\\qty{7.25\\times 10^{6}}{m\\cdot s^{-1}}"},
        {"\\num{1.2e3}", "{1.2\\times 10^{3}}"},
        {"\\num{-5E-7}", "{-5\\times 10^{-7}}"},
        {"\\SI{2d+4}{\\metre}", "\\SI{2\\times 10^{4}}{m}"},
        {"\\num{12345}", "{12345}"},
        // Dirac's bras and kets
        {"\\bra{\\psi}\\ket{\\phi}", "{\\langle{\\psi}|}{|{\\phi}\\rangle}"},
        {"\\braket{a|b}", "{\\langle{a|b}\\rangle}"},
        {"\\braket{a}{b}", "{\\langle{a}|{b}\\rangle}"},
        // the kernel's \mathcolor colours its argument as \textcolor does
        {"\\mathcolor{red}{x+1}", "\\textcolor{red}{x+1}"},
    };
    for (const Case& c : same) EXPECT_EQ(body(c.latex), body(c.mathml)) << c.latex;
    const Case cases[] = {
        {"\\bigtriangleup\\bigtriangledown", "<mo>△</mo><mo>▽</mo>"},
        {"\\eth\\increment", "<mi>ð</mi><mi>∆</mi>"},
        {"\\symbfsfup{x}", "<mrow><mi mathvariant=\"bold-sans-serif\">x</mi></mrow>"},
        {"\\symbfsfit{x}", "<mrow><mi mathvariant=\"sans-serif-bold-italic\">x</mi></mrow>"},
        {"\\symscr{X}", "<mrow><mi mathvariant=\"script\">X</mi></mrow>"},
        {"a\\slash b", "<mi>a</mi><mo>/</mo><mi>b</mi>"},
        // symbols of mathdots and stmaryrd
        {"\\iddots", "<mo>\u22F0</mo>"},
        {"\\sqsubset", "<mo>\u228F</mo>"},
        {"\\llbracket x\\rrbracket", "<mo>\u27E6</mo><mi>x</mi><mo>\u27E7</mo>"},
        {"\\Longmapsfrom", "<mo>\u27FD</mo>"},
        {"\\boxast", "<mo>\u29C6</mo>"},
        // a number written from its decimal point, against the points of a
        // range
        {".66", "<mn>.66</mn>"},
        {"(.66,.34)", "<mo>(</mo><mn>.66</mn><mo>,</mo><mn>.34</mn><mo>)</mo>"},
        {"0..255", "<mn>0</mn><mo>.</mo><mo>.</mo><mn>255</mn>"},
        {"a.5", "<mi>a</mi><mo>.</mo><mn>5</mn>"},
        {"x=.5", "<mi>x</mi><mo>=</mo><mn>.5</mn>"},
        {"1.5", "<mn>1.5</mn>"},
        // \kern in points, big points (as points) and ems; 18 math units
        // to the em
        {"\\kern2pt", "<mspace width=\"2pt\"/>"},
        {"\\kern 1bp", "<mspace width=\"1pt\"/>"},
        {"\\kern-.5em", "<mspace width=\"-.5em\"/>"},
        {"\\mkern18mu", "<mspace width=\"1.000em\"/>"},
        {"\\mkern 4.5 mu", "<mspace width=\"0.250em\"/>"},
    };
    for (const Case& c : cases) EXPECT_EQ(body(c.latex), c.mathml) << c.latex;
}

TEST(LatexConvert, ExpandsMacrosTheFormulaDefines) {
    const Case cases[] = {
        {"\\newcommand{\\R}{\\mathbb{R}} x \\in \\R",
         "<mi>x</mi><mo>∈</mo><mrow><mi mathvariant=\"double-struck\">R</mi></mrow>"},
        {"\\def\\pair#1#2{(#1,#2)} \\pair ab",
         "<mo>(</mo><mrow><mi>a</mi></mrow><mo>,</mo><mrow><mi>b</mi></mrow><mo>)</mo>"},
        {"\\newcommand\\half{\\frac12} \\frac\\half 2",
         "<mfrac><mfrac><mn>1</mn><mn>2</mn></mfrac><mn>2</mn></mfrac>"},
        {"\\DeclareMathOperator{\\Tr}{Tr} \\Tr A", "<mi>Tr</mi><mi>A</mi>"},
        {"\\renewcommand\\vec[1]{\\mathbf{#1}} \\vec v",
         "<mrow><mrow><mi mathvariant=\"bold\">v</mi></mrow></mrow>"},
    };
    for (const Case& c : cases) EXPECT_EQ(body(c.latex), c.mathml) << c.latex;
    // Nothing carries over from one formula to the next.
    EXPECT_EQ(body("\\R"), "<mi>\\R</mi>");
}

TEST(LatexConvert, MacroExpansionIsBudgeted) {
    const auto start = std::chrono::steady_clock::now();
    // One call whose body repeats a 10,000-byte argument ten times.
    const std::string doubling =
        "\\def\\r#1{#1#1#1#1#1#1#1#1#1#1}\\r{" + std::string(10000, 'x') + "}";
    const Case cases[] = {
        {"\\def\\a{\\a\\a}\\a", "macro expansion beyond 1000 steps"},
        {"\\def\\a{\\a}\\a", "macro expansion beyond 1000 steps"},
        {doubling, "macro expansion grows the formula beyond 65536 bytes"},
        {"\\def x", "missing macro name after \\def"},
    };
    for (const Case& c : cases) {
        try {
            convert_latex(c.latex);
            ADD_FAILURE() << "accepted " << c.latex;
        } catch (const LatexConvertError& e) {
            EXPECT_EQ(std::string_view(e.what()), c.mathml) << c.latex;
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Half-open intervals are ordinary mathematics: brackets and parentheses
// need not pair with each other.
TEST(LatexConvert, ReadsHalfOpenIntervals) {
    EXPECT_EQ(body("[0,1)"), "<mo>[</mo><mn>0</mn><mo>,</mo><mn>1</mn><mo>)</mo>");
    EXPECT_EQ(body("(a,b]"), "<mo>(</mo><mi>a</mi><mo>,</mo><mi>b</mi><mo>]</mo>");
}

TEST(LatexConvert, RefusesWhatItCannotRead) {
    const Case cases[] = {
        {"\\frac{1}{2", "missing }"},
        {"x}", "unexpected }"},
        {"x^2^3", "double superscript"},
        {"x_1_2", "double subscript"},
        {"x^", "missing superscript"},
        {"\\frac{a}", "missing argument for \\frac"},
        {"\\left( x", "missing \\right"},
        {"x \\right)", "\\right without \\left"},
        {"\\begin{matrix} a", "missing \\end of an environment"},
        {"\\begin{matrix} a \\end{pmatrix}", "\\begin{matrix} ended by \\end{pmatrix}"},
        {"\\begin{nonsense} a \\end{nonsense}", "unknown environment 'nonsense'"},
        // the one construct of the amsmath documentation that fails: its
        // commutative diagrams
        {"\\begin{CD} A @>f>> B \\end{CD}", "unknown environment 'CD'"},
        {"\\end{matrix}", "\\end without \\begin"},
        {"\\left\\alpha x \\right)", "\\alpha is not a delimiter (after \\left)"},
        {"a\\kern\\fontdimen2 b", "missing width (such as 2pt) after \\kern"},
        {"\\mkern3pc", "missing width (such as 3mu) after \\mkern"},
        {"\\kern3mu", "missing width (such as 2pt) after \\kern"},
        {"\\root 3 x", "missing \\of after the index of \\root"},
        {"\\pmatrix{a&b", "missing } after the argument of \\pmatrix"},
    };
    for (const Case& c : cases) {
        try {
            convert_latex(c.latex);
            ADD_FAILURE() << "accepted " << c.latex;
        } catch (const LatexConvertError& e) {
            EXPECT_EQ(std::string_view(e.what()), c.mathml) << c.latex;
        }
    }
}

TEST(LatexConvert, HostileInputIsRefusedQuickly) {
    const auto start = std::chrono::steady_clock::now();
    const std::string huge(1 << 20, 'x');
    EXPECT_THROW(
        {
            try {
                convert_latex(huge);
            } catch (const LatexConvertError& e) {
                EXPECT_EQ(std::string_view(e.what()), "formula longer than 65536 bytes");
                throw;
            }
        },
        LatexConvertError);
    const std::string braces = std::string(100000, '{') + std::string(100000, '}');
    EXPECT_THROW(convert_latex(braces), LatexConvertError);
    // Within the length cap, the depth cap answers.
    const std::string nested = std::string(5000, '{') + std::string(5000, '}');
    try {
        convert_latex(nested);
        ADD_FAILURE() << "deep nesting accepted";
    } catch (const LatexConvertError& e) {
        EXPECT_EQ(std::string_view(e.what()), "formula nested deeper than 100 levels");
    }
    std::string fracs;
    for (int i = 0; i < 5000; ++i) fracs += "\\frac";
    EXPECT_THROW(convert_latex(fracs + "12"), LatexConvertError);
    std::string sqrts;
    for (int i = 0; i < 5000; ++i) sqrts += "\\sqrt[";
    EXPECT_THROW(convert_latex(sqrts), LatexConvertError);
    std::string lefts;
    for (int i = 0; i < 5000; ++i) lefts += "\\left(";
    EXPECT_THROW(convert_latex(lefts), LatexConvertError);
    std::string scripts;
    for (int i = 0; i < 5000; ++i) scripts += "x^";
    EXPECT_THROW(convert_latex(scripts + "2"), LatexConvertError);
    // Nesting just inside the cap converts.
    EXPECT_NO_THROW(convert_latex(std::string(30, '{') + "x" + std::string(30, '}')));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Whatever the input, an accepted formula is one well-formed MathML document.
TEST(LatexConvert, OutputIsAlwaysWellFormed) {
    const std::string_view inputs[] = {
        "a & b",
        "<>&\"'",
        "\\text{<&>}",
        "\xff\xfe x",
        "\x01\x02 y",
        "\\color{\"red<}{x}",
        "\\textcolor{a&b}{x}",
        "\\operatorname{a<b}",
        "\\",
        "\\not",
        "\\not{x}",
        "\\mathop{x}_1",
        "\\substack{a\\\\b}",
        "~#@",
        "\\begin{equation}a\\\\b\\end{equation}",
        "\\xrightarrow[a]{b}",
        "\\pmod{n}",
        "\\boxed{x}",
        "\\phantom{x}",
        "\\overset{a}{=}",
        "\\stackrel{!}{=}",
    };
    for (std::string_view in : inputs) {
        std::string out;
        try {
            out = convert_latex(in);
        } catch (const LatexConvertError&) {
            continue;
        }
        EXPECT_NO_THROW(core::safe_fromstring(out)) << in << " -> " << out;
    }
}

}  // namespace
}  // namespace kelvara::frontend::math::adapters
