// The chemistry scan's recognizers one by one: the look-ahead that tells an
// addition from a charge, state labels, connectors and their conditions,
// charges, isotope pre-scripts, and the scan's own failures and budget.
#include "kelvara/frontend/math/adapters/chem_scan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace kelvara::frontend::math::adapters;
using namespace kelvara::frontend::math::adapters::chem_detail;

TEST(ChemClasses, WhiteSpaceAndDigitsFollowUnicode) {
    for (const char32_t c : {U' ', U'\t', U'\n', U'\u00A0', U'\u3000', U'\u2028', U'\u001F'}) {
        EXPECT_TRUE(is_space(c)) << static_cast<unsigned>(c);
    }
    for (const char32_t c : {U'\u200B', U'\uFEFF', U'x'}) EXPECT_FALSE(is_space(c));
    // Decimal and Digit numeric types: ASCII, full-width, Arabic-Indic,
    // superscript and circled digits; not fractions or CJK numerals.
    for (const char32_t c : {U'7', U'\uFF17', U'\u0667', U'\u00B2', U'\u2460'}) {
        EXPECT_TRUE(is_digit(c)) << static_cast<unsigned>(c);
    }
    for (const char32_t c : {U'\u00BD', U'\u4E03', U'x'}) EXPECT_FALSE(is_digit(c));
}

TEST(SpeciesFollows, NewSpeciesButNoStateLabel) {
    for (const std::u32string text :
         {U"(s)", U"(aq)", U"( aq )", U"", U"   ", U"+", U"-", U")", U"(sa)", U"v"}) {
        // "(sa)" opens a group, so only the first few are labels.
        const bool expected = text == U"(sa)";
        EXPECT_EQ(species_follows(text, 0), expected) << std::string(text.begin(), text.end());
    }
    for (const std::u32string text :
         {U"(NH4)", U"(AQ)", U"[Fe(CN)6]", U"2H2O", U"O2", U"  \t O2", U"\uFF12", U"(s", U"("}) {
        EXPECT_TRUE(species_follows(text, 0)) << std::string(text.begin(), text.end());
    }
    EXPECT_FALSE(species_follows(U"Na", 2));
}

TEST(StateLabel, OnlyTheFourLabelsUpToTheFirstParenthesis) {
    EXPECT_TRUE(opens_state_label(U"(s)", 0));
    EXPECT_TRUE(opens_state_label(U"(l)", 0));
    EXPECT_TRUE(opens_state_label(U"(g)", 0));
    EXPECT_TRUE(opens_state_label(U"( aq\t)", 0));
    EXPECT_TRUE(opens_state_label(U"Na(aq)(s)", 2));
    EXPECT_FALSE(opens_state_label(U"(aq", 0));
    EXPECT_FALSE(opens_state_label(U"(a q)", 0));
    EXPECT_FALSE(opens_state_label(U"(S)", 0));
    EXPECT_FALSE(opens_state_label(U"(aqs)", 0));
    EXPECT_FALSE(opens_state_label(U"()", 0));
    EXPECT_FALSE(opens_state_label(U"(s(s))", 0));
}

TEST(Connectors, SpellingsInOrder) {
    struct Row {
        std::u32string text;
        std::size_t at;
        char32_t symbol;
        std::size_t next;
    };
    for (const Row& row :
         {Row{U"<=>", 0, U'\u21CC', 3}, Row{U"A<-B", 1, U'\u2190', 3}, Row{U"<-", 0, U'\u2190', 2},
          Row{U"->", 0, U'=', 2}, Row{U"A=B", 1, U'=', 2}}) {
        const auto conn = match_connector(row.text, row.at);
        ASSERT_TRUE(conn.has_value());
        EXPECT_EQ(conn->symbol, row.symbol);
        EXPECT_EQ(conn->next, row.next);
    }
    for (const std::u32string text : {U"<->", U"<-->", U"-", U"<", U">"}) {
        EXPECT_FALSE(match_connector(text, 0).has_value());
    }
    EXPECT_EQ(match_connector(U"=>", 0)->next, 1u);  // the "=" alone
}

TEST(Conditions, AtMostTwoSquareBracketGroups) {
    // Only square brackets pair up; braces inside are ordinary characters.
    const std::u32string text = U"->[a] [b{[]}][c]";
    const Conditions got = parse_conditions(text, 2);
    EXPECT_EQ(got.above, std::optional<Text>(U"a"));
    EXPECT_EQ(got.below, std::optional<Text>(U"b{[]}"));
    EXPECT_EQ(got.next, 13u);

    const std::u32string spaced = U"-> [ x ] B";
    const Conditions one = parse_conditions(spaced, 2);
    EXPECT_EQ(one.above, std::optional<Text>(U" x "));
    EXPECT_FALSE(one.below.has_value());
    EXPECT_EQ(one.next, 8u);

    // White space alone, or an unclosed group, is not consumed.
    for (const std::u32string open : {U"->  B", U"->[x", U"->"}) {
        const Conditions none = parse_conditions(open, 2);
        EXPECT_FALSE(none.above.has_value());
        EXPECT_EQ(none.next, 2u);
    }
}

TEST(Conditions, ConnectorMathmlPutsUnderBeforeOver) {
    EXPECT_EQ(connector_mathml(U'=', Text(U"X"), Text(U"Y")),
              "<munderover><mo>=</mo><mrow><mi>Y</mi></mrow><mrow><mi>X</mi></mrow></munderover>");
    EXPECT_EQ(connector_mathml(U'=', std::nullopt, Text(U"\\Delta")),
              "<munder><mo>=</mo><mi>\u0394</mi></munder>");
    EXPECT_EQ(connector_mathml(U'\u2190', std::nullopt, std::nullopt, true),
              "<mo data-bk-warn=\"repeated-operator\">\u2190</mo>");
    EXPECT_EQ(condition_mathml(U" {} "), "<mtext></mtext>");
    EXPECT_EQ(condition_mathml(U"[ ]"), "<mtext>[ ]</mtext>");
    EXPECT_EQ(condition_mathml(U"{"), "<mtext>{</mtext>");
    EXPECT_EQ(condition_mathml(U"{ H2 }"), "<mrow><msub><mi>H</mi><mn>2</mn></msub></mrow>");
}

TEST(Arrows, GasNeedsAnEndOrSpaceAfterTheCaret) {
    EXPECT_EQ(match_arrow(U"v", 0)->symbol, U'\u2193');
    EXPECT_EQ(match_arrow(U"vX", 0)->next, 1u);
    EXPECT_EQ(match_arrow(U"^", 0)->symbol, U'\u2191');
    EXPECT_EQ(match_arrow(U"^ ", 0)->symbol, U'\u2191');
    EXPECT_FALSE(match_arrow(U"^2-", 0).has_value());
    EXPECT_FALSE(match_arrow(U"^{14}", 0).has_value());
    EXPECT_FALSE(match_arrow(U"V", 0).has_value());
}

TEST(Charges, SpellingsAfterASpecies) {
    struct Row {
        std::u32string text;
        char32_t sign;
        std::optional<std::u32string> magnitude;
        std::size_t next;
    };
    for (const Row& row : {Row{U"^2+", U'+', U"2", 3}, Row{U"^{2+}", U'+', U"2", 5},
                           Row{U"^2-", U'-', U"2", 3}, Row{U"^{2-}", U'-', U"2", 5},
                           Row{U"^+", U'+', std::nullopt, 2}, Row{U"^{+}", U'+', std::nullopt, 4},
                           Row{U"^1+", U'+', U"1", 3}, Row{U"+", U'+', std::nullopt, 1},
                           Row{U"+ ", U'+', std::nullopt, 1}, Row{U"+(aq)", U'+', std::nullopt, 1},
                           Row{U"- ->", U'-', std::nullopt, 1}, Row{U"-", U'-', std::nullopt, 1}}) {
        const auto charge = match_charge(row.text, 0);
        ASSERT_TRUE(charge.has_value()) << std::string(row.text.begin(), row.text.end());
        EXPECT_EQ(charge->sign, row.sign);
        EXPECT_EQ(charge->magnitude.has_value(), row.magnitude.has_value());
        if (row.magnitude) {
            EXPECT_EQ(*charge->magnitude, *row.magnitude);
        }
        EXPECT_EQ(charge->next, row.next);
    }
    for (const std::u32string text :
         {U"^2", U"^{2+", U"^{2}", U"+O2", U"+ 2H", U"->", U"-CH3", U"^", U"", U" +", U"*"}) {
        EXPECT_FALSE(match_charge(text, 0).has_value()) << std::string(text.begin(), text.end());
    }
}

TEST(Charges, SuperscriptAndChargedAtom) {
    EXPECT_EQ(charge_sup(std::nullopt, U'+'), "<mo>+</mo>");
    EXPECT_EQ(charge_sup(Text(U"1"), U'-'), "<mo>-</mo>");
    EXPECT_EQ(charge_sup(Text(U"10"), U'+'), "<mrow><mn>10</mn><mo>+</mo></mrow>");
    EXPECT_EQ(charge_node(U"Fe", std::nullopt, Text(U"3"), U'+'),
              "<msup><mi>Fe</mi><mrow><mn>3</mn><mo>+</mo></mrow></msup>");
    EXPECT_EQ(charge_node(U"Hg", Text(U"2"), Text(U"2"), U'+'),
              "<msubsup><mi>Hg</mi><mn>2</mn><mrow><mn>2</mn><mo>+</mo></mrow></msubsup>");
}

TEST(Isotopes, PrescriptDigitsWithOrWithoutBraces) {
    struct Row {
        std::u32string text;
        std::u32string mass;
        std::optional<std::u32string> atomic;
        std::size_t next;
    };
    for (const Row& row :
         {Row{U"^{14}_{6}C", U"14", U"6", 9}, Row{U"^14C", U"14", std::nullopt, 3},
          Row{U"^{14}_6C", U"14", U"6", 7}, Row{U"^{14C", U"14", std::nullopt, 4},
          Row{U"^{14}_C", U"14", std::nullopt, 5}, Row{U"^{14}_{6C", U"14", U"6", 8}}) {
        const auto pre = match_isotope_prescript(row.text, 0);
        ASSERT_TRUE(pre.has_value()) << std::string(row.text.begin(), row.text.end());
        EXPECT_EQ(pre->mass, Text(row.mass));
        EXPECT_EQ(pre->atomic.has_value(), row.atomic.has_value());
        if (row.atomic) {
            EXPECT_EQ(*pre->atomic, Text(*row.atomic));
        }
        EXPECT_EQ(pre->next, row.next);
    }
    for (const std::u32string text : {U"^", U"^{}", U"^C", U"14C", U"^{+}"}) {
        EXPECT_FALSE(match_isotope_prescript(text, 0).has_value());
    }
}

TEST(Scan, EmptyOutputAndLowercaseFail) {
    for (const std::u32string text : {U"", U"  \u3000"}) {
        try {
            (void)emit_formula(text);
            ADD_FAILURE() << "no error";
        } catch (const ChemParseError& e) {
            EXPECT_EQ(e.message(), "no chemical content");
        }
    }
    try {
        (void)emit_formula(U"NaCl + x");
        ADD_FAILURE() << "no error";
    } catch (const ChemParseError& e) {
        EXPECT_EQ(e.message(),
                  "element symbols must be capitalised (got 'x'); e.g. write H2O, not h2o");
    }
    // A non-ASCII letter is no symbol and no failure.
    EXPECT_EQ(emit_formula(U"\u00E9"), "<merror data-bk-soft=\"1\">\u00E9</merror>");
}

TEST(Scan, EqualsIsYieldsOnlyWithAnAdditionAndNoArrow) {
    EXPECT_TRUE(equals_is_yields(U"2H2+O2=2H2O"));
    EXPECT_TRUE(equals_is_yields(U"BaCl2+(NH4)2SO4=BaSO4v+2NH4Cl"));
    EXPECT_FALSE(equals_is_yields(U"CH2=CH2 + H2 -> CH3CH3"));
    EXPECT_FALSE(equals_is_yields(U"A + B <-> C = D"));
    EXPECT_FALSE(equals_is_yields(U"O=C=O"));
    EXPECT_FALSE(equals_is_yields(U"Na+ = Na+(s)"));
}

TEST(Scan, TooDeepContentIsTextAndTheNestingBudgetThrows) {
    EXPECT_EQ(emit_formula(U"a<b", CHEM_MAX_DEPTH + 1), "<mtext>a&lt;b</mtext>");
    EXPECT_EQ(emit_formula(U"H", CHEM_MAX_DEPTH), "<mi>H</mi>");
    EXPECT_THROW((void)emit_formula(U"H", 0, CHEM_MAX_NESTING + 1), ChemNestingError);
    // The budget error is not the parse error, so a condition does not
    // swallow it into text.
    EXPECT_THROW((void)condition_mathml(U"H", CHEM_MAX_NESTING), ChemNestingError);

    // Without the length cap in front, conditions nested far past the budget
    // still end at it, without exhausting the stack (convert_ce's own test
    // sends 100,000 levels through the cap).
    std::u32string deep;
    for (int k = 0; k < 3'000; ++k) deep += U"A->[";
    deep += U"A";
    deep.append(3'000, U']');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW((void)emit_formula(deep), ChemNestingError);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              10.0);
}

}  // namespace
