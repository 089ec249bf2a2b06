// The chemistry adapter end to end: `\ce` extraction, the formula scan's
// MathML for reactions, charges, groups, isotopes, hydrates and bonds, the
// whole-formula and in-place failures, and the budgets on hostile input.
#include "kelvara/frontend/math/adapters/chem.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace kelvara::frontend::math::adapters;

const std::string NS = "http://www.w3.org/1998/Math/MathML";

std::string chem(const std::string& body) {
    return "<math xmlns=\"" + NS + "\" data-bk-chem=\"1\">" + body + "</math>";
}

// The failure document, for reasons without quotes and surfaces that need no
// escaping beyond what the caller wrote.
std::string failed(const std::string& surface, const std::string& reason) {
    return "<math xmlns=\"" + NS + "\"><merror data-reason=\"" + reason + "\"><mtext>" + surface +
           "</mtext></merror></math>";
}

std::string soft(const std::string& ch) { return "<merror data-bk-soft=\"1\">" + ch + "</merror>"; }

const std::string CAPITALS = "element symbols must be capitalised (got '";
std::string capitalised(const std::string& letter) {
    return "unsupported \\ce content: " + CAPITALS + letter + "'); e.g. write H2O, not h2o";
}

struct Case {
    std::string input;
    std::string body;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

class ConvertCe : public ::testing::TestWithParam<Case> {};

TEST_P(ConvertCe, GivesTheChemistryRootAroundTheScan) {
    EXPECT_EQ(convert_ce(GetParam().input), chem(GetParam().body));
}

const std::string H2 = "<msub><mi>H</mi><mn>2</mn></msub>";
const std::string O2 = "<msub><mi>O</mi><mn>2</mn></msub>";
const std::string CH2 = "<mi>C</mi>" + H2;
const std::string CH3 = "<mi>C</mi><msub><mi>H</mi><mn>3</mn></msub>";
const std::string DOUBLE = "<mo data-bk-chem-bond=\"double\">=</mo>";
const std::string HYDRATE = "<mo data-bk-chem-hydrate=\"1\">\u22C5</mo>";
const std::string OH_GROUP = "<mrow><mo>(</mo><mi>O</mi><mi>H</mi><mo>)</mo></mrow>";

// The worked examples of the formula scan.
INSTANTIATE_TEST_SUITE_P(
    Reactions, ConvertCe,
    ::testing::Values(
        Case{"H2O", H2 + "<mi>O</mi>"}, Case{"NaCl", "<mi>Na</mi><mi>Cl</mi>"},
        Case{"2H2 + O2 -> 2H2O",
             "<mn>2</mn>" + H2 + "<mo>+</mo>" + O2 + "<mo>=</mo><mn>2</mn>" + H2 + "<mi>O</mi>"},
        Case{"2H2+O2=2H2O",
             "<mn>2</mn>" + H2 + "<mo>+</mo>" + O2 + "<mo>=</mo><mn>2</mn>" + H2 + "<mi>O</mi>"},
        Case{"CH2=CH2", CH2 + DOUBLE + CH2},
        Case{"CH2=CH2 + H2 -> CH3CH3",
             CH2 + DOUBLE + CH2 + "<mo>+</mo>" + H2 + "<mo>=</mo>" + CH3 + CH3},
        Case{"O=C=O", "<mi>O</mi>" + DOUBLE + "<mi>C</mi>" + DOUBLE + "<mi>O</mi>"},
        Case{"N#N", "<mi>N</mi><mo data-bk-chem-bond=\"triple\">\u2261</mo><mi>N</mi>"},
        Case{"CuSO4.5H2O", "<mi>Cu</mi><mi>S</mi><msub><mi>O</mi><mn>4</mn></msub>" + HYDRATE +
                               "<mn>5</mn>" + H2 + "<mi>O</mi>"},
        Case{"CuSO4.H2O", "<mi>Cu</mi><mi>S</mi><msub><mi>O</mi><mn>4</mn></msub>" + soft(".") +
                              H2 + "<mi>O</mi>"},
        Case{".5", HYDRATE + "<mn>5</mn>"},
        Case{"Na+ + Cl- -> NaCl",
             "<msup><mi>Na</mi><mo>+</mo></msup><mo>+</mo><msup><mi>Cl</mi>"
             "<mo>-</mo></msup><mo>=</mo><mi>Na</mi><mi>Cl</mi>"},
        Case{"2SO4^2-",
             "<mn>2</mn><msup><mrow><mi>S</mi><msub><mi>O</mi><mn>4</mn></msub></mrow>"
             "<mrow><mn>2</mn><mo>-</mo></mrow></msup>"},
        Case{"NH4+",
             "<msup><mrow><mi>N</mi><msub><mi>H</mi><mn>4</mn></msub></mrow><mo>+</mo>"
             "</msup>"},
        Case{
            "2KClO3 ->[MnO2][\\Delta] 2KCl + 3O2 ^",
            "<mn>2</mn><mi>K</mi><mi>Cl</mi><msub><mi>O</mi><mn>3</mn></msub><munderover><mo>=</mo>"
            "<mi>\u0394</mi><mrow><mi>Mn</mi>" +
                O2 + "</mrow></munderover><mn>2</mn><mi>K</mi><mi>Cl</mi><mo>+</mo><mn>3</mn>" +
                O2 + "<mo>\u2191</mo>"},
        Case{"Fe^3+ + 3OH- -> Fe(OH)3 v",
             "<msup><mi>Fe</mi><mrow><mn>3</mn><mo>+</mo></mrow></msup><mo>+</mo><mn>3</mn>"
             "<msup><mrow><mi>O</mi><mi>H</mi></mrow><mo>-</mo></msup><mo>=</mo><mi>Fe</mi><msub>" +
                 OH_GROUP + "<mn>3</mn></msub><mo>\u2193</mo>"},
        Case{"A = = B",
             "<mi>A</mi><mo>=</mo><mo data-bk-warn=\"repeated-operator\">=</mo><mi>B</mi>"},
        Case{"Na =", "<mi>Na</mi><mo>=</mo>"}, Case{"H2v", H2 + "<mo>\u2193</mo>"},
        Case{"CH3-CH3", CH3 + soft("-") + CH3},
        // "=" after no atom is the connector; at the end of a molecule a bond.
        Case{"=O2", "<mo>=</mo>" + O2}, Case{"H2O=", H2 + "<mi>O</mi>" + DOUBLE},
        Case{"Na+(s)=Na(s)",
             "<msup><mi>Na</mi><mo>+</mo></msup><mrow><mo>(</mo><mtext data-bk-chem-state=\"1\">s"
             "</mtext><mo>)</mo></mrow>" +
                 DOUBLE +
                 "<mi>Na</mi><mrow><mo>(</mo><mtext data-bk-chem-state=\"1\">s</mtext><mo>)</mo>"
                 "</mrow>"},
        Case{"A->B", "<mi>A</mi><mo>=</mo><mi>B</mi>"},
        Case{"A <=> B", "<mi>A</mi><mo>\u21CC</mo><mi>B</mi>"},
        Case{"A <- B", "<mi>A</mi><mo>\u2190</mo><mi>B</mi>"},
        Case{"A <-", "<mi>A</mi><mo>\u2190</mo>"},
        // "<->" is no connector: its "<" is flagged and "->" read after it.
        Case{"A <-> B", "<mi>A</mi>" + soft("&lt;") + "<mo>=</mo><mi>B</mi>"},
        Case{"A -> -> B",
             "<mi>A</mi><mo>=</mo><mo data-bk-warn=\"repeated-operator\">=</mo><mi>B</mi>"},
        Case{"<=> <=>", "<mo>\u21CC</mo><mo data-bk-warn=\"repeated-operator\">\u21CC</mo>"},
        Case{"CO2 ^", "<mi>C</mi>" + O2 + "<mo>\u2191</mo>"},
        Case{"^ 2", "<mo>\u2191</mo><mn>2</mn>"}, Case{"2 2", "<mn>2</mn><mn>2</mn>"},
        Case{"BaSO4 v", "<mi>Ba</mi><mi>S</mi><msub><mi>O</mi><mn>4</mn></msub><mo>\u2193</mo>"},
        Case{"BaSO4v", "<mi>Ba</mi><mi>S</mi><msub><mi>O</mi><mn>4</mn></msub><mo>\u2193</mo>"},
        Case{"Hv", "<mi>Hv</mi>"},
        Case{"H2O\uFF12", H2 + "<msub><mi>O</mi><mn>\uFF12</mn></msub>"}));

// Conditions over and under the connectors.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ConvertCe,
    ::testing::Values(
        Case{"A ->[\\Delta] B", "<mi>A</mi><mover><mo>=</mo><mi>\u0394</mi></mover><mi>B</mi>"},
        Case{"A ->[][{\\triangle}] B",
             "<mi>A</mi><munderover><mo>=</mo><mi>\u0394</mi><mtext></mtext></munderover><mi>B</"
             "mi>"},
        Case{"A ->[heat] B", "<mi>A</mi><mover><mo>=</mo><mtext>heat</mtext></mover><mi>B</mi>"},
        Case{"A -> [C] B", "<mi>A</mi><mover><mo>=</mo><mrow><mi>C</mi></mrow></mover><mi>B</mi>"},
        Case{"A ->[a][b][C]",
             "<mi>A</mi><munderover><mo>=</mo><mtext>b</mtext><mtext>a</mtext>"
             "</munderover><mrow><mo>[</mo><mi>C</mi><mo>]</mo></mrow>"},
        Case{"A ->[[H2O]]", "<mi>A</mi><mover><mo>=</mo><mrow><mrow><mo>[</mo>" + H2 +
                                "<mi>O</mi><mo>]</mo></mrow></mrow></mover>"},
        Case{"A ->[{\\Delta}]", "<mi>A</mi><mover><mo>=</mo><mi>\u0394</mi></mover>"},
        Case{"A ->[ \u0394 ]", "<mi>A</mi><mover><mo>=</mo><mi>\u0394</mi></mover>"},
        Case{"A ->[\u25B3]", "<mi>A</mi><mover><mo>=</mo><mi>\u0394</mi></mover>"},
        Case{"A ->[\\vartriangle]", "<mi>A</mi><mover><mo>=</mo><mi>\u0394</mi></mover>"},
        Case{"A ->[\\delta]", "<mi>A</mi><mover><mo>=</mo><mtext>\\delta</mtext></mover>"},
        Case{"A ->[MnO2,] B", "<mi>A</mi><mover><mo>=</mo><mtext>MnO2,</mtext></mover><mi>B</mi>"},
        Case{"A <-[\u70B9\u71C3] B",
             "<mi>A</mi><mover><mo>\u2190</mo><mtext>\u70B9\u71C3</mtext></mover><mi>B</mi>"},
        Case{"A ->[x<y] B", "<mi>A</mi><mover><mo>=</mo><mtext>x&lt;y</mtext></mover><mi>B</mi>"},
        Case{"A ->[x] -> B",
             "<mi>A</mi><mover><mo>=</mo><mtext>x</mtext></mover>"
             "<mo data-bk-warn=\"repeated-operator\">=</mo><mi>B</mi>"}));

// Charges, groups, state labels and isotopes.
INSTANTIATE_TEST_SUITE_P(
    Groups, ConvertCe,
    ::testing::Values(
        Case{"Na+", "<msup><mi>Na</mi><mo>+</mo></msup>"},
        Case{"Cl-", "<msup><mi>Cl</mi><mo>-</mo></msup>"},
        Case{"Mg^2+", "<msup><mi>Mg</mi><mrow><mn>2</mn><mo>+</mo></mrow></msup>"},
        Case{"Fe^{3+}", "<msup><mi>Fe</mi><mrow><mn>3</mn><mo>+</mo></mrow></msup>"},
        Case{"Hg2^2+", "<msubsup><mi>Hg</mi><mn>2</mn><mrow><mn>2</mn><mo>+</mo></mrow></msubsup>"},
        Case{"OH-", "<msup><mrow><mi>O</mi><mi>H</mi></mrow><mo>-</mo></msup>"},
        Case{"SO4^2-",
             "<msup><mrow><mi>S</mi><msub><mi>O</mi><mn>4</mn></msub></mrow><mrow><mn>2"
             "</mn><mo>-</mo></mrow></msup>"},
        Case{"Ca(OH)2", "<mi>Ca</mi><msub>" + OH_GROUP + "<mn>2</mn></msub>"},
        Case{"[Cu(NH3)4]^2+",
             "<msup><mrow><mo>[</mo><mi>Cu</mi><msub><mrow><mo>(</mo><mi>N</mi><msub><mi>H</mi>"
             "<mn>3</mn></msub><mo>)</mo></mrow><mn>4</mn></msub><mo>]</mo></mrow><mrow><mn>2</mn>"
             "<mo>+</mo></mrow></msup>"},
        Case{"Na+(aq)",
             "<msup><mi>Na</mi><mo>+</mo></msup><mrow><mo>(</mo><mtext "
             "data-bk-chem-state=\"1\">aq</mtext><mo>)</mo></mrow>"},
        Case{"^{14}_{6}C",
             "<mmultiscripts><mi>C</mi><none/><none/><mprescripts/><mn>6</mn><mn>14</mn>"
             "</mmultiscripts>"},
        Case{"^{14}C",
             "<mmultiscripts><mi>C</mi><none/><none/><mprescripts/><none/><mn>14</mn>"
             "</mmultiscripts>"},
        Case{"^14C",
             "<mmultiscripts><mi>C</mi><none/><none/><mprescripts/><none/><mn>14</mn>"
             "</mmultiscripts>"},
        Case{"^{14C",
             "<mmultiscripts><mi>C</mi><none/><none/><mprescripts/><none/><mn>14</mn>"
             "</mmultiscripts>"},
        Case{"^{14}_6C",
             "<mmultiscripts><mi>C</mi><none/><none/><mprescripts/><mn>6</mn><mn>14"
             "</mn></mmultiscripts>"},
        Case{"^{18}O2",
             "<mmultiscripts><mi>O</mi><mn>2</mn><none/><mprescripts/><none/><mn>18"
             "</mn></mmultiscripts>"},
        Case{"^{40}_{20}Ca^2+",
             "<mmultiscripts><mi>Ca</mi><none/><mrow><mn>2</mn><mo>+</mo></mrow><mprescripts/>"
             "<mn>20</mn><mn>40</mn></mmultiscripts>"},
        Case{"^{2}_{1}H+",
             "<mmultiscripts><mi>H</mi><none/><mo>+</mo><mprescripts/><mn>1</mn>"
             "<mn>2</mn></mmultiscripts>"},
        // "_" without digits after it is not consumed: no element follows the
        // pre-script and the characters are read one by one.
        Case{"^{14}_C",
             soft("^") + soft("{") + "<mn>14</mn>" + soft("}") + soft("_") + "<mi>C</mi>"},
        Case{"H2^{18}O", H2 + soft("^") + soft("{") + "<mn>18</mn>" + soft("}") + "<mi>O</mi>"},
        Case{"Cl- -> Cl2",
             "<msup><mi>Cl</mi><mo>-</mo></msup><mo>=</mo><msub><mi>Cl</mi><mn>2</mn></msub>"},
        Case{"Cl->", "<mi>Cl</mi><mo>=</mo>"},
        Case{"Mg^2", "<mi>Mg</mi>" + soft("^") + "<mn>2</mn>"},
        Case{"Mg^{2+", "<mi>Mg</mi>" + soft("^") + soft("{") + "<mn>2</mn>" + soft("+")},
        Case{"Na +", "<mi>Na</mi><mo>+</mo>"}, Case{"H^1+", "<msup><mi>H</mi><mo>+</mo></msup>"},
        Case{"H^10+", "<msup><mi>H</mi><mrow><mn>10</mn><mo>+</mo></mrow></msup>"},
        Case{"(NH4)2SO4",
             "<msub><mrow><mo>(</mo><mi>N</mi><msub><mi>H</mi><mn>4</mn></msub><mo>)"
             "</mo></mrow><mn>2</mn></msub><mi>S</mi><msub><mi>O</mi><mn>4</mn></msub>"},
        Case{"(NH4)+",
             "<msup><mrow><mo>(</mo><mi>N</mi><msub><mi>H</mi><mn>4</mn></msub><mo>)"
             "</mo></mrow><mo>+</mo></msup>"},
        Case{"[Fe(CN)6]^{3-}",
             "<msup><mrow><mo>[</mo><mi>Fe</mi><msub><mrow><mo>(</mo><mi>C</mi><mi>N</mi><mo>)</mo>"
             "</mrow><mn>6</mn></msub><mo>]</mo></mrow><mrow><mn>3</mn><mo>-</mo></mrow></msup>"},
        Case{"Fe(CN)6^3-",
             "<mi>Fe</mi><msubsup><mrow><mo>(</mo><mi>C</mi><mi>N</mi><mo>)</mo>"
             "</mrow><mn>6</mn><mrow><mn>3</mn><mo>-</mo></mrow></msubsup>"},
        Case{"NaCl(s)",
             "<mi>Na</mi><mi>Cl</mi><mrow><mo>(</mo><mtext data-bk-chem-state=\"1\">s"
             "</mtext><mo>)</mo></mrow>"},
        Case{"H2O( l )", H2 + "<mi>O</mi><mrow><mo>(</mo><mtext data-bk-chem-state=\"1\">l"
                              "</mtext><mo>)</mo></mrow>"},
        Case{"(AQ)", "<mrow><mo>(</mo><mi>A</mi><mi>Q</mi><mo>)</mo></mrow>"},
        Case{"(aq)2",
             "<mrow><mo>(</mo><mtext data-bk-chem-state=\"1\">aq</mtext><mo>)</mo>"
             "</mrow><mn>2</mn>"},
        Case{"CuSO4\u00B75H2O", "<mi>Cu</mi><mi>S</mi><msub><mi>O</mi><mn>4</mn></msub>" +
                                    soft("\u00B7") + "<mn>5</mn>" + H2 + "<mi>O</mi>"}));

TEST(ConvertCeFailures, WholeFormulaErrorsCarryTheReasonAndTheTrimmedContent) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", failed("", "empty \\ce")},
        {" \t ", failed("", "empty \\ce")},
        {" h2o ", failed("h2o", capitalised("h"))},
        {"\\alpha", failed("\\alpha", capitalised("a"))},
        {"()", failed("()", "unsupported \\ce content: no chemical content")},
        {"[]", failed("[]", "unsupported \\ce content: no chemical content")},
        {"(H2O", failed("(H2O", "unsupported \\ce content: unbalanced bracket")},
        {"(H[O)H]", failed("(H[O)H]", "unsupported \\ce content: unbalanced bracket")},
        {"A ->[x B", failed("A -&gt;[x B", "unsupported \\ce content: unbalanced bracket")},
        {"[aq]", failed("[aq]", capitalised("a"))},
        {"A ->[a][b][c]", failed("A -&gt;[a][b][c]", capitalised("c"))},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(convert_ce(input), expected) << input;
}

TEST(ConvertCeFailures, UnplacedCharactersAreFlaggedInPlace) {
    EXPECT_EQ(convert_ce("CO2\u2191"), chem("<mi>C</mi>" + O2 + soft("\u2191")));
    EXPECT_EQ(convert_ce("A<B"), chem("<mi>A</mi>" + soft("&lt;") + "<mi>B</mi>"));
    EXPECT_EQ(convert_ce("A\u200BB"), chem("<mi>A</mi>" + soft("\u200B") + "<mi>B</mi>"));
    // A command outside a condition: the backslash, then the symbol "Delta".
    EXPECT_EQ(convert_ce("\\Delta"), chem(soft("\\") + "<mi>Delta</mi>"));
    EXPECT_EQ(convert_ce("Na ^2-"), chem("<mi>Na</mi>" + soft("^") + "<mn>2</mn>" + soft("-")));
}

TEST(ConvertCeFailures, TextThatIsNotUtf8StillConverts) {
    // Text is UTF-8 by contract; a damaged byte is one unplaceable character.
    EXPECT_EQ(convert_ce("H\xFFO"), chem("<mi>H</mi>" + soft("\uFFFD") + "<mi>O</mi>"));
    EXPECT_EQ(convert_ce("\xC3"), chem(soft("\uFFFD")));
}

TEST(ChemAdapter, ReadsOneCeOrBareTextInsideMathDelimiters) {
    const ChemMathSourceAdapter adapter;
    EXPECT_EQ(adapter.source(), "chem");
    const std::string water = chem(H2 + "<mi>O</mi>");
    for (const std::string input :
         {"\\ce{H2O}", "$\\ce{H2O}$", " \\ce {H2O} ", "H2O", "\\(H2O\\)", "\\[\\ce{H2O}\\]"}) {
        EXPECT_EQ(adapter.to_mathml(input), water) << input;
    }
    EXPECT_EQ(adapter.to_mathml("NaCl"), chem("<mi>Na</mi><mi>Cl</mi>"));
}

TEST(ChemAdapter, EmptyAndBrokenWrappersFail) {
    const ChemMathSourceAdapter adapter;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\\ce{}", failed("", "empty \\ce")},
        {"\\ce{  }", failed("", "empty \\ce")},
        {"", failed("", "empty input")},
        {"   ", failed("", "empty input")},
        {"$$", failed("", "empty input")},
        {"$ $", failed("", "empty \\ce")},
        {"\\ce{h2o}", failed("h2o", capitalised("h"))},
        // Not one \ce: the whole text is scanned and fails at the "c".
        {"\\ce{H2O", failed("\\ce{H2O", capitalised("c"))},
        {"\\ce{H2O} + x", failed("\\ce{H2O} + x", capitalised("c"))},
        {"\\ce{A} x", failed("\\ce{A} x", capitalised("c"))},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(adapter.to_mathml(input), expected) << input;
    }
}

TEST(ChemAdapter, BytesMustBeUtf8) {
    const ChemMathSourceAdapter adapter;
    EXPECT_EQ(adapter.to_mathml_bytes("\xFF"), failed("b'\\xff'", "non-utf8 bytes"));
    EXPECT_EQ(adapter.to_mathml_bytes("H2O"), adapter.to_mathml("H2O"));
    EXPECT_EQ(adapter.to_mathml_bytes("\\ce{Fe^{3+}}"),
              chem("<msup><mi>Fe</mi><mrow><mn>3</mn><mo>+</mo></mrow></msup>"));
}

TEST(ChemAdapter, FactoryGivesANewChemAdapter) {
    const auto first = load_chem_adapter();
    const auto second = load_chem_adapter();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->source(), "chem");
    EXPECT_EQ(first->to_mathml("\\ce{N#N}"),
              chem("<mi>N</mi><mo data-bk-chem-bond=\"triple\">\u2261</mo><mi>N</mi>"));
}

TEST(ExtractCeInner, TakesExactlyOneCe) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"\\ce{H2O}", "H2O"},
        {"  \\ce {H2O}\t", "H2O"},
        {"\\ce\u3000{ H2O }", " H2O "},
        {"\\ce{}", ""},
        {"\\ce{A ->[{cat}] B}", "A ->[{cat}] B"},
        {"\\ce{\\{x\\}}", "\\{x\\}"},
        {"\\ce{\\{x}", std::nullopt},
        {"\\cee{H2O}", std::nullopt},
        {"\\ce", std::nullopt},
        {"\\ce ", std::nullopt},
        {"\\ce{H2O", std::nullopt},
        {"\\ce{A} x", std::nullopt},
        {"\\ce{A}\\ce{B}", std::nullopt},
        {"H2O", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(extract_ce_inner(input), expected) << input;
}

TEST(FindElements, MatchesSymbolsAnywhere) {
    using List = std::vector<std::string>;
    EXPECT_EQ(find_elements("Fe2O3"), (List{"Fe", "O"}));
    EXPECT_EQ(find_elements("H2O2"), (List{"H", "O"}));
    EXPECT_EQ(find_elements("2H2 + O2"), (List{"H", "O"}));
    EXPECT_EQ(find_elements("NaCl"), (List{"Na", "Cl"}));
    EXPECT_EQ(find_elements("\\ce{Hello}"), (List{"Hello"}));
    EXPECT_EQ(find_elements("CO Co"), (List{"C", "O", "Co"}));
    EXPECT_EQ(find_elements("123"), List{});
    EXPECT_EQ(find_elements("\u00C9t\u00E9 Ab\u00E9"), (List{"Ab"}));
}

TEST(SoftUnknown, EscapesTheCharacterAndKeepsItsForm) {
    EXPECT_EQ(soft_unknown_mathml("&"), "<merror data-bk-soft=\"1\">&amp;</merror>");
    EXPECT_EQ(soft_unknown_mathml("\uFF0B"), "<merror data-bk-soft=\"1\">\uFF0B</merror>");
    EXPECT_EQ(soft_unknown_mathml("\""), "<merror data-bk-soft=\"1\">\"</merror>");
}

// Groups nested to the limit are parsed; one level more is carried as text.
TEST(ChemDepth, SixtyFiveGroupLevelsCarryTheInnermostAsText) {
    auto nested = [](int levels, const std::string& core) {
        return std::string(static_cast<std::size_t>(levels), '(') + core +
               std::string(static_cast<std::size_t>(levels), ')');
    };
    auto framed = [](int levels, const std::string& core) {
        std::string out = core;
        for (int k = 0; k < levels; ++k) out = "<mrow><mo>(</mo>" + out + "<mo>)</mo></mrow>";
        return out;
    };
    EXPECT_EQ(convert_ce(nested(64, "H")), chem(framed(64, "<mi>H</mi>")));
    EXPECT_EQ(convert_ce(nested(65, "H")), chem(framed(65, "<mtext>H</mtext>")));
    // The text keeps its own brackets and escapes.
    EXPECT_EQ(convert_ce(nested(66, "a<b")), chem(framed(65, "<mtext>(a&lt;b)</mtext>")));
}

std::string nested_conditions(std::size_t levels) {
    std::string text;
    text.reserve(levels * 5 + 1);
    for (std::size_t k = 0; k < levels; ++k) text += "A->[";
    text += "A";
    text.append(levels, ']');
    return text;
}

template <class F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ChemBudgets, ConditionsInsideConditionsAreBoundedAndFailTheFormula) {
    // Within the budget every level is a formula of its own.
    const std::string shallow = convert_ce(nested_conditions(100));
    EXPECT_EQ(shallow.find("merror"), std::string::npos);
    const std::string root = chem("");
    const std::string head = root.substr(0, root.size() - std::string("</math>").size()) +
                             "<mi>A</mi><mover><mo>=</mo><mrow><mi>A</mi><mover><mo>=</mo>";
    EXPECT_EQ(shallow.rfind(head, 0), 0u);

    // Past it, under the length cap, the whole formula is one error document.
    const std::string deep = nested_conditions(1'900);
    ASSERT_LT(deep.size(), CHEM_MAX_LENGTH);
    std::string result;
    EXPECT_LT(seconds([&] { result = convert_ce(deep); }), 2.0);
    std::string surface;
    for (const char ch : deep) surface += ch == '>' ? std::string("&gt;") : std::string(1, ch);
    EXPECT_EQ(result, failed(surface,
                             "unsupported \\ce content: reaction conditions and groups nested "
                             "deeper than 256 levels"));
}

TEST(ChemBudgets, HostileSizesFailFast) {
    const std::string too_long_reason =
        "unsupported \\ce content: formula longer than 10000 characters";
    const std::vector<std::string> inputs = {
        nested_conditions(100'000),
        std::string(100'000, '(') + "H" + std::string(100'000, ')'),
        std::string(1'000'000, 'H'),
        std::string(100'000, '['),
    };
    for (const auto& input : inputs) {
        std::string result;
        EXPECT_LT(seconds([&] { result = convert_ce(input); }), 0.5);
        EXPECT_NE(result.find("data-reason=\"" + too_long_reason + "\""), std::string::npos);
        EXPECT_EQ(result.find("data-bk-chem"), std::string::npos);
    }
    // The error keeps the head of the text, not the whole input.
    EXPECT_EQ(convert_ce(std::string(1'000'000, 'H')),
              failed(std::string(200, 'H') + "\u2026", too_long_reason));
    // The cap counts characters, not bytes, and the limit itself still scans.
    EXPECT_EQ(convert_ce(std::string(CHEM_MAX_LENGTH, 'H')).find("merror"), std::string::npos);
    std::string wide;
    for (std::size_t k = 0; k < 5'000; ++k) wide += "H\u3000";
    EXPECT_EQ(convert_ce(wide).find("merror"), std::string::npos);
}

TEST(ChemBudgets, WorstCaseLookAheadStaysLinearUnderTheCap) {
    // Every "+" looks ahead and every "(" is offered as a state label; an
    // unclosed tail must not be walked once per character.
    std::string plus_open;
    while (plus_open.size() < CHEM_MAX_LENGTH - 2) plus_open += "H+(";
    std::string spaces = "H+" + std::string(9'000, ' ') + "(";
    for (const auto& input : {plus_open, spaces}) {
        EXPECT_LT(seconds([&] { (void)convert_ce(input); }), 1.0);
    }
}

}  // namespace
