// Chemistry mode: molecule casing, element letters, chemistry operators,
// reaction conditions, subscripts, states and charges. The trees are shaped
// as the chemistry adapter writes them (root `math` with data-bk-chem).
// Test profile markers: chem.indicator 78, capital sign 6, bonds 2358 /
// 2368, reverse arrow 2467, heat 1248, charge 478, plus guard 578,
// script.big_op_prefix 467, script.sup 267, script.sub 167, script.close
// 367; "+" 235 and "=" 2356 spaced on both sides, "−" 36, "⋅" 3, "↑" 345.
// Letters, digits, lowered digits and the number sign are standard braille.
#include "kelvara/backend/math/chem.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/backend/math/handlers/leaf_fixtures.hpp"
#include "kelvara/backend/math/struct_fixtures.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace {

using namespace kelvara_test::math_struct;
using Expect = std::vector<std::string>;

std::string chem(const std::string& body) { return "<math data-bk-chem=\"1\">" + body + "</math>"; }

const Expect IND = {"78 math_chem_indicator"};
const Expect CAP = {"6 math_chem_capital"};
const Expect NUM = {"3456 number_sign"};
const Expect BLANK = {"- space"};
const Expect PLUS = {"- space", "235 math_op", "- space"};
const Expect EQ = {"- space", "2356 math_rel", "- space"};
const Expect CHARGE = {"478 math_chem_charge"};
const Expect GUARD = {"578 math_chem_charge_guard"};
const Expect SIGN_PLUS = {"235 math_chem_charge_sign"};
const Expect SIGN_MINUS = {"36 math_chem_charge_sign"};

Expect el(std::initializer_list<const char*> dots) {
    Expect out;
    for (const char* d : dots) out.push_back(std::string(d) + " math_identifier");
    return out;
}
Expect low(const char* dots) { return {std::string(dots) + " math_digit_lower"}; }
Expect up(const char* dots) { return {std::string(dots) + " math_digit"}; }

const Expect H = el({"125"}), O = el({"135"}), C = el({"14"}), K = el({"13"}), S = el({"234"});
const Expect NA = join({CAP, el({"1345", "1"})}), CL = join({CAP, el({"14", "123"})});
const Expect MG = join({CAP, el({"134", "1245"})}), MN = join({CAP, el({"134", "1345"})});

struct Case {
    const char* name;
    std::string mathml;
    Expect expected;
};

TEST(ChemMolecules, CasingPerMolecule) {
    const auto profile = struct_profile();
    const std::vector<Case> cases = {
        {"H2O: one indicator, bare letters, lowered 2",
         chem("<msub><mi>H</mi><mn>2</mn></msub><mi>O</mi>"), join({IND, H, low("23"), O})},
        {"KOH", chem("<mi>K</mi><mi>O</mi><mi>H</mi>"), join({IND, K, O, H})},
        {"O2", chem("<msub><mi>O</mi><mn>2</mn></msub>"), join({IND, O, low("23")})},
        {"NaOH: Na per element, then the OH run under the indicator",
         chem("<mi>Na</mi><mi>O</mi><mi>H</mi>"), join({NA, IND, O, H})},
        {"SiO2: a lone single-letter element next to a cased one takes the capital",
         chem("<mi>Si</mi><msub><mi>O</mi><mn>2</mn></msub>"),
         join({CAP, el({"234", "24"}), CAP, O, low("23")})},
        {"HCl", chem("<mi>H</mi><mi>Cl</mi>"), join({CAP, H, CL})},
        {"F with a charge: capital sign, never the indicator",
         chem("<msup><mi>F</mi><mo>-</mo></msup>"), join({CAP, el({"124"}), CHARGE, SIGN_MINUS})},
        {"C=C with a structural bond",
         chem("<mi>C</mi><mo data-bk-chem-bond=\"double\">=</mo><mi>C</mi>"),
         join({IND, C, {"2358 math_chem_bond"}, C})},
        {"CH2=CHCl: the bond ends a run",
         chem("<mi>C</mi><msub><mi>H</mi><mn>2</mn></msub><mo data-bk-chem-bond=\"double\">=</mo>"
              "<mi>C</mi><mi>H</mi><mi>Cl</mi>"),
         join({IND, C, H, low("23"), {"2358 math_chem_bond"}, IND, C, H, CL})},
        {"a trailing bond is not part of the molecule",
         chem("<mi>C</mi><mo data-bk-chem-bond=\"triple\">\u2261</mo>"),
         join({IND, C, {"2368 math_chem_bond"}})},
        {"a leading bond stands on its own",
         chem("<mo data-bk-chem-bond=\"double\">=</mo><mi>C</mi>"),
         join({{"2358 math_chem_bond"}, IND, C})},
        {"Na + H2: two molecules, the plus keeps its blanks",
         chem("<mi>Na</mi><mo>+</mo><msub><mi>H</mi><mn>2</mn></msub>"),
         join({NA, PLUS, IND, H, low("23")})},
        {"an empty mi alone gives just the indicator", chem("<mi></mi>"), IND},
        {"a bond value other than double or triple takes the operator path",
         chem("<mi>C</mi><mo data-bk-chem-bond=\"single\">+</mo><mi>C</mi>"),
         join({IND, C, PLUS, C})},
    };
    for (const Case& c : cases) {
        const Translation r = run(*profile, c.mathml);
        EXPECT_EQ(r.described(), c.expected) << c.name;
        EXPECT_TRUE(r.warnings.empty()) << c.name;
    }
}

TEST(ChemMolecules, MultiLetterInsideAScriptMakesTheMoleculeMixed) {
    const auto profile = struct_profile();
    // H with a two-letter identifier below it: the molecule is mixed, and H
    // alone is a single-letter run of one, so it takes the capital sign
    // rather than the indicator of an all-single-letter molecule.
    const Expect got = run(*profile, chem("<msub><mi>H</mi><mi>Xy</mi></msub>")).described();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(Expect(got.begin(), got.begin() + 2), join({CAP, H}));
}

TEST(ChemMolecules, ChemistryEndsTheSurroundingLetterRun) {
    const auto profile = struct_profile();
    // a, then a chemistry segment, then a: the second a writes its sign again.
    const Translation r = run(*profile,
                              "<math><mi>a</mi><mrow data-bk-chem=\"1\"><mi>O</mi></mrow>"
                              "<mi>a</mi></math>");
    EXPECT_EQ(r.described(), join({{"56 math_identifier", "1 math_identifier"},
                                   IND,
                                   O,
                                   {"56 math_identifier", "1 math_identifier"}}));
}

TEST(ChemOperators, ArrowsDotsAndBonds) {
    const auto profile = struct_profile();
    const std::vector<Case> cases = {
        {"hydrate dot: no blanks, and the 5 after it takes the number sign",
         chem("<mi>Cu</mi><mi>S</mi><msub><mi>O</mi><mn>4</mn></msub>"
              "<mo data-bk-chem-hydrate=\"1\">\u22C5</mo><mn>5</mn>"
              "<msub><mi>H</mi><mn>2</mn></msub><mi>O</mi>"),
         join({CAP,
               el({"14", "136"}),
               IND,
               S,
               O,
               low("256"),
               {"3 math_chem_hydrate"},
               NUM,
               up("15"),
               IND,
               H,
               low("23"),
               O})},
        {"gas arrow attached to its species",
         chem("<msub><mi>O</mi><mn>2</mn></msub><mo>\u2191</mo>"),
         join({IND, O, low("23"), {"345 math_rel"}})},
        {"reverse arrow: one blank before, none after", chem("<mi>A</mi><mo>\u2190</mo><mi>B</mi>"),
         join({IND, el({"1"}), BLANK, {"2467 math_rel"}, IND, el({"12"})})},
        {"reverse arrow first writes no blank", chem("<mo>\u2190</mo><mi>B</mi>"),
         join({{"2467 math_rel"}, IND, el({"12"})})},
        {"after a plus operator the reverse arrow adds no second blank",
         chem("<mi>A</mi><mo>+</mo><mo>\u2190</mo>"),
         join({IND, el({"1"}), PLUS, {"2467 math_rel"}})},
        {"a hydrate mark wins over a bond mark",
         chem("<mi>A</mi><mo data-bk-chem-hydrate=\"1\" data-bk-chem-bond=\"double\">\u22C5</mo>"),
         join({IND, el({"1"}), {"3 math_chem_hydrate"}})},
    };
    for (const Case& c : cases) {
        const Translation r = run(*profile, c.mathml);
        EXPECT_EQ(r.described(), c.expected) << c.name;
        EXPECT_TRUE(r.warnings.empty()) << c.name;
    }
}

TEST(ChemOperators, MissingHydrateSymbolWarns) {
    auto fields = struct_fields();
    fields.math_symbols = {};
    const auto profile = std::make_shared<const kelvara::core::config::BrailleProfile>(fields);
    const Translation r = run(*profile, chem("<mo data-bk-chem-hydrate=\"1\">\u22C5</mo>"));
    EXPECT_EQ(r.described(), (Expect{"- unknown"}));
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].code, "MATH_UNKNOWN_SYMBOL");
    EXPECT_EQ(r.warnings[0].message, "no braille mapping for the hydrate dot \u22C5");
}

TEST(ChemReactions, EquationsWithConditions) {
    const auto profile = struct_profile();
    const std::string h2 = "<msub><mi>H</mi><mn>2</mn></msub>";
    const std::string o2 = "<msub><mi>O</mi><mn>2</mn></msub>";
    const Expect H2 = join({IND, H, low("23")});
    const Expect O2 = join({IND, O, low("23")});
    const Expect COND_OPEN_SUP = {"467 math_big_op_script_prefix", "267 math_superscript"};
    const Expect COND_OPEN_SUB = {"467 math_big_op_script_prefix", "167 math_subscript"};
    const Expect COND_CLOSE = {"367 math_script_close"};
    const Expect HEAT = {"1248 math_chem_heat"};
    // A connector opening the formula takes no blank before it.
    const Expect EQ_FIRST = {"2356 math_rel", "- space"};
    const std::vector<Case> cases = {
        {"2H2 + O2 = 2H2O",
         chem("<mn>2</mn>" + h2 + "<mo>+</mo>" + o2 + "<mo>=</mo><mn>2</mn>" + h2 + "<mi>O</mi>"),
         join({NUM, up("12"), H2, PLUS, O2, EQ, NUM, up("12"), IND, H, low("23"), O})},
        {"MnO2 above, heat below: above first; the coefficient after takes the number sign",
         chem("<mn>2</mn><mi>K</mi><mi>Cl</mi><msub><mi>O</mi><mn>3</mn></msub>"
              "<munderover><mo>=</mo><mi>\u0394</mi><mrow><mi>Mn</mi>" +
              o2 + "</mrow></munderover><mn>2</mn><mi>K</mi><mi>Cl</mi>"),
         join({NUM,        up("12"), CAP,           K,        CL,  CAP, O,
               low("25"),  EQ,       COND_OPEN_SUP, MN,       CAP, O,   low("23"),
               COND_CLOSE, HEAT,     NUM,           up("12"), CAP, K,   CL})},
        {"a condition below only", chem("<munder><mo>=</mo>" + o2 + "</munder>"),
         join({EQ_FIRST, COND_OPEN_SUB, O2, COND_CLOSE})},
        {"heat above and below: two heat marks, no prefix or close",
         chem("<munderover><mo>=</mo><mi>\u0394</mi><mrow><mi>\u25B3</mi></mrow></munderover>"),
         join({EQ_FIRST, HEAT, HEAT})},
    };
    for (const Case& c : cases) {
        const Translation r = run(*profile, c.mathml);
        EXPECT_EQ(r.described(), c.expected) << c.name;
        EXPECT_TRUE(r.warnings.empty()) << c.name;
    }
}

TEST(ChemReactions, ProseConditionGoesThroughTheTextTranslator) {
    const auto profile = struct_profile();
    // The translator stands in for the pipeline's prose translation: one
    // cell per character, spans counted from 0.
    const auto translator =
        kelvara::core::InlineTextTranslator::from_function([](std::string_view text) {
            std::vector<BrailleCell> cells;
            std::int64_t i = 0;
            for (const char32_t cp : kelvara::core::to_u32(text)) {
                (void)cp;
                cells.push_back(BrailleCell({1, 2, 3, 4, 5, 6}, "zh_syllable", Span(i, i + 1),
                                            std::string("t")));
                ++i;
            }
            return cells;
        });
    const Translation r =
        run(*profile,
            chem("<mover data-bk-span=\"4,9\"><mo>=</mo><mtext>\u70B9\u71C3</mtext>"
                 "</mover>"),
            {.span = Span(0, 12), .translator = translator});
    EXPECT_EQ(r.described(), join({{"2356 math_rel", "- space"},
                                   {"467 math_big_op_script_prefix", "267 math_superscript"},
                                   {"123456 zh_syllable", "123456 zh_syllable"},
                                   {"367 math_script_close"}}));
    for (const auto& cell : r.cells) EXPECT_EQ(cell.source_span(), Span(4, 9)) << describe(cell);
    EXPECT_EQ(r.cells[5].source_text(), "t");
}

TEST(ChemReactions, HeatTest) {
    const auto profile = struct_profile();
    struct HeatCase {
        const char* mathml;
        bool heat;
    };
    const std::vector<HeatCase> cases = {
        {"<mi>\u0394</mi>", true},
        {"<mi> \u25B3 </mi>", true},
        {"<mrow><mi>\u0394</mi></mrow>", true},
        {"<mtext>\u0394T</mtext>", false},
        {"<mrow><mi>\u0394</mi><mi>T</mi></mrow>", false},
        {"<mi>x</mi>", false},
    };
    for (const HeatCase& c : cases) {
        const auto tree = kelvara::core::safe_fromstring(c.mathml);
        EXPECT_EQ(kelvara::backend::math::is_heat(tree.get()), c.heat) << c.mathml;
    }
    EXPECT_FALSE(kelvara::backend::math::is_heat(nullptr));
}

TEST(ChemCharges, ParseChargeSuperscript) {
    struct ChargeCase {
        const char* mathml;
        std::optional<std::string> magnitude;
        bool positive;
    };
    const std::vector<ChargeCase> cases = {
        {"<mo>+</mo>", std::nullopt, true},
        {"<mo></mo>", std::nullopt, true},
        {"<mo>-</mo>", std::nullopt, false},
        {"<mo>\u2212</mo>", std::nullopt, false},
        {"<mo>\u00B1</mo>", std::nullopt, false},
        {"<mrow><mn>2</mn><mo>+</mo></mrow>", "2", true},
        {"<mrow><mn>2</mn></mrow>", "2", true},
        {"<mrow><mo>-</mo></mrow>", std::nullopt, false},
        {"<mrow><mn></mn><mn>3</mn><mo>+</mo></mrow>", "3", true},
        {"<mrow><mn>2</mn><mn>3</mn></mrow>", "2", true},
        {"<mrow><mo>+</mo><mo>-</mo></mrow>", std::nullopt, false},
        {"<mrow><mo>-</mo><mo></mo></mrow>", std::nullopt, false},
        {"<mn>2</mn>", std::nullopt, true},
        {"<mi>x</mi>", std::nullopt, true},
    };
    for (const ChargeCase& c : cases) {
        const auto tree = kelvara::core::safe_fromstring(c.mathml);
        const auto [magnitude, positive] = kelvara::backend::math::parse_charge_sup(tree.get());
        EXPECT_EQ(magnitude, c.magnitude) << c.mathml;
        EXPECT_EQ(positive, c.positive) << c.mathml;
    }
    const auto [magnitude, positive] = kelvara::backend::math::parse_charge_sup(nullptr);
    EXPECT_EQ(magnitude, std::nullopt);
    EXPECT_TRUE(positive);
}

TEST(ChemCharges, IonsAndStates) {
    const auto profile = struct_profile();
    const std::vector<Case> cases = {
        {"Na+", chem("<msup><mi>Na</mi><mo>+</mo></msup>"), join({NA, CHARGE, SIGN_PLUS})},
        {"Mg2+: number, guard, plus",
         chem("<msup><mi>Mg</mi><mrow><mn>2</mn><mo>+</mo></mrow></msup>"),
         join({MG, CHARGE, NUM, up("12"), GUARD, SIGN_PLUS})},
        {"O2-: no guard before minus",
         chem("<msup><mi>O</mi><mrow><mn>2</mn><mo>-</mo></mrow></msup>"),
         join({CAP, O, CHARGE, NUM, up("12"), SIGN_MINUS})},
        {"a magnitude of 1 is a unit charge",
         chem("<msup><mi>K</mi><mrow><mn>1</mn><mo>+</mo></mrow></msup>"),
         join({CAP, K, CHARGE, SIGN_PLUS})},
        {"Hg2 2+: lowered subscript before the charge",
         chem("<msubsup><mi>Hg</mi><mn>2</mn><mrow><mn>2</mn><mo>+</mo></mrow></msubsup>"),
         join({CAP, el({"125", "1245"}), low("23"), CHARGE, NUM, up("12"), GUARD, SIGN_PLUS})},
        {"SO4 2-: the group cased on its own",
         chem("<msup><mrow><mi>S</mi><msub><mi>O</mi><mn>4</mn></msub></mrow>"
              "<mrow><mn>2</mn><mo>-</mo></mrow></msup>"),
         join({IND, S, O, low("256"), CHARGE, NUM, up("12"), SIGN_MINUS})},
        {"Na+ + Cl-: the plus operator keeps its leading blank",
         chem("<msup><mi>Na</mi><mo>+</mo></msup><mo>+</mo><msup><mi>Cl</mi><mo>-</mo></msup>"),
         join({NA, CHARGE, SIGN_PLUS, PLUS, CL, CHARGE, SIGN_MINUS})},
        {"NaCl(aq): the state prefix once, bare letters",
         chem("<mi>Na</mi><mi>Cl</mi><mrow><mo>(</mo><mtext data-bk-chem-state=\"1\">aq"
              "</mtext><mo>)</mo></mrow>"),
         join({NA,
               CL,
               {"12356 math_delim", "56 math_chem_state_prefix", "1 math_chem_state",
                "12345 math_chem_state", "23456 math_delim"}})},
        {"a subscript of two digits: two lowered cells", chem("<msub><mi>C</mi><mn>12</mn></msub>"),
         join({IND, C, low("2"), low("23")})},
    };
    for (const Case& c : cases) {
        const Translation r = run(*profile, c.mathml);
        EXPECT_EQ(r.described(), c.expected) << c.name;
        EXPECT_TRUE(r.warnings.empty()) << c.name;
    }
}

TEST(ChemCharges, UnmappedPartsWarnAndKeepTheirPlace) {
    const auto profile = struct_profile();
    struct WarnCase {
        const char* name;
        std::string mathml;
        Expect expected;
        std::string code;
        std::string message;
    };
    const std::vector<WarnCase> cases = {
        {"a letter subscript", chem("<msub><mi>C</mi><mi>n</mi></msub>"),
         join({IND, C, {"- unknown"}}), "MATH_UNKNOWN_DIGIT",
         "no lowered digit for chem subscript 'n'"},
        {"a magnitude with a letter",
         chem("<msup><mi>K</mi><mrow><mn>2x</mn><mo>+</mo></mrow></msup>"),
         join({CAP, K, CHARGE, NUM, up("12"), {"- unknown"}, GUARD, SIGN_PLUS}),
         "MATH_UNKNOWN_DIGIT", "no braille mapping for charge digit 'x'"},
        {"a state letter without a cell",
         chem("<mrow><mo>(</mo><mtext data-bk-chem-state=\"1\">\u00E9</mtext><mo>)</mo></mrow>"),
         {"12356 math_delim", "56 math_chem_state_prefix", "- unknown", "23456 math_delim"},
         "MATH_UNKNOWN_IDENTIFIER",
         "no braille mapping for state letter '\u00E9'"},
        {"an element letter without a cell", chem("<mi>\u00C5</mi>"), join({IND, {"- unknown"}}),
         "MATH_UNKNOWN_IDENTIFIER", "no braille mapping for chem element letter '\u00C5'"},
    };
    for (const WarnCase& c : cases) {
        const Translation r = run(*profile, c.mathml, {.span = Span(2, 8)});
        EXPECT_EQ(r.described(), c.expected) << c.name;
        ASSERT_EQ(r.warnings.size(), 1u) << c.name;
        EXPECT_EQ(r.warnings[0].code, c.code) << c.name;
        EXPECT_EQ(r.warnings[0].message, c.message) << c.name;
        EXPECT_EQ(r.warnings[0].span, Span(2, 8)) << c.name;
        EXPECT_EQ(r.warnings[0].source, "backend.math") << c.name;
    }
}

TEST(ChemCharges, MissingSignSymbolsWarnWithTheLookedUpSign) {
    auto fields = struct_fields();
    fields.math_symbols = {};
    const auto profile = std::make_shared<const kelvara::core::config::BrailleProfile>(fields);
    const Translation plus = run(*profile, chem("<msup><mi>K</mi><mo>+</mo></msup>"));
    ASSERT_EQ(plus.warnings.size(), 1u);
    EXPECT_EQ(plus.warnings[0].code, "MATH_UNKNOWN_SYMBOL");
    EXPECT_EQ(plus.warnings[0].message, "no braille mapping for charge sign '+'");
    // The hyphen-minus of the source is looked up as the minus sign U+2212.
    const Translation minus = run(*profile, chem("<msup><mi>K</mi><mo>-</mo></msup>"));
    ASSERT_EQ(minus.warnings.size(), 1u);
    EXPECT_EQ(minus.warnings[0].message, "no braille mapping for charge sign '\u2212'");
    EXPECT_EQ(minus.cells.back().source_text(), "\u2212");
}

TEST(ChemCharges, NumberSignFeatureOffWritesBareDigitsStillGuarded) {
    const auto profile = struct_profile_with("math.number_sign", false);
    EXPECT_EQ(run(*profile, chem("<msup><mi>Mg</mi><mrow><mn>2</mn><mo>+</mo></mrow></msup>"))
                  .described(),
              join({MG, CHARGE, up("12"), GUARD, SIGN_PLUS}));
}

TEST(ChemMolecules, LongFormulasStayLinear) {
    const auto profile = struct_profile();
    std::string body;
    for (int i = 0; i < 5000; ++i) body += "<mi>Na</mi><mi>O</mi><mi>H</mi><mo>+</mo>";
    const Translation r = run(*profile, chem(body));
    EXPECT_EQ(r.cells.size(), 5000u * (3 + 1 + 2 + 3));
}

TEST(ChemMolecules, ShippedProfiles) { kelvara_test::math_leaves::run_case_file("chem.txt"); }

}  // namespace
