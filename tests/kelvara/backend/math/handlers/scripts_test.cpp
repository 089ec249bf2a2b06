// Sub- and superscripts, under- and overscripts, big operators with their
// limits and multiscripts. In the small profile (see leaf_fixtures.hpp) the
// subscript indicator is 16, the superscript indicator 34, the script close
// 156 and the limit prefix 45; ∑ is 2346 and ∫ 12346 (with the prefix), lim
// 123-24-134 (with the prefix) and max 134-1-1346; lowered digits are the
// upper cells moved down (0 = 356, 1 = 2, 2 = 23, 6 = 235); the
// small-letter sign is 56, the capital sign 6, the number sign 3456.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "kelvara/backend/math/entry.hpp"
#include "kelvara/backend/math/handlers/leaf_fixtures.hpp"
#include "kelvara/ir/serde.hpp"

namespace {

using namespace kelvara_test::math_leaves;

TEST(MathScriptsTest, RegularScripts) {
    expect_dots_cases(
        *leaf_profile(),
        {
            // a bare number needs no close while math.simplify_script is on
            {"<math><msubsup><mi>a</mi><mn>1</mn><mn>2</mn></msubsup></math>",
             "56-1-16-3456-1-34-3456-12"},
            // a letter body continues the base's run and takes the close
            {"<math><msup><mi>a</mi><mi>b</mi></msup></math>", "56-1-34-12-156"},
            // a class change inside the body writes the new sign
            {"<math><msub><mi>α</mi><mi>i</mi></msub></math>", "46-1-16-56-24-156"},
            // a row body: its own number sign after the comma, then the close
            {"<math><msub><mi>a</mi><mrow><mi>b</mi><mo>,</mo><mn>1</mn></mrow></msub></math>",
             "56-1-16-12-2-0-3456-1-156"},
            // the run is restored after the script: c shares a's sign
            {"<math><msup><mi>a</mi><mi>b</mi></msup><mi>c</mi></math>", "56-1-34-12-156-14"},
            // ... but not right after digits left without a close, where b
            // without its sign would read as one more digit (22)
            {"<math><msup><mi>a</mi><mn>2</mn></msup><mi>b</mi></math>", "56-1-34-3456-12-56-12"},
            {"<math><msubsup><mi>a</mi><mn>1</mn><mi>b</mi></msubsup><mi>c</mi></math>",
             "56-1-16-3456-1-34-12-156-14"},
            {"<math><mi>a</mi><mrow><msup><mi>b</mi><mn>2</mn></msup></mrow></math>",
             "56-1-12-34-3456-12"},
            // a number after a script opens with its sign
            {"<math><msup><mi>a</mi><mn>2</mn></msup><mn>1</mn></math>", "56-1-34-3456-12-3456-1"},
            // only a base, no base, nothing
            {"<math><msub><mi>a</mi></msub><mi>b</mi></math>", "56-1-12"},
            {"<math><msup/></math>", ""},
            // a function name with an exponent keeps the regular form
            {"<math><msup><mi>sin</mi><mn>2</mn></msup></math>", "456-234-24-1345-34-3456-12"},
            // an ordinary under-script is a subscript
            {"<math><munder><mi>a</mi><mi>b</mi></munder></math>", "56-1-16-12-156"},
            {"<math><mover><mi>a</mi><mi>b</mi></mover></math>", "56-1-34-12-156"},
            // a big-operator sign as an identifier, or wrapped in a row, is not
            // a big operator
            {"<math><msubsup><mi>∫</mi><mn>0</mn><mn>1</mn></msubsup></math>",
             "12346-16-3456-245-34-3456-1"},
            {"<math><msubsup><mrow><mo>∫</mo></mrow><mn>0</mn><mn>1</mn></msubsup></math>",
             "12346-16-3456-245-34-3456-1"},
        });
    expect_dots_cases(
        *leaf_profile(R"({"math": {"simplify_script": false}})"),
        {
            {"<math><msubsup><mi>a</mi><mn>1</mn><mn>2</mn></msubsup></math>",
             "56-1-16-3456-1-156-34-3456-12-156"},
            // with its close the number is ended: b shares a's sign
            {"<math><msup><mi>a</mi><mn>2</mn></msup><mi>b</mi></math>", "56-1-34-3456-12-156-12"},
        });
}

// A profile without the sign of a script still writes the script's body,
// and says that the raise or the drop is lost; a prime is no exponent.
TEST(MathScriptsTest, MissingScriptSignIsReported) {
    const struct {
        const char* erased;
        const char* mathml;
        const char* dots;
        const char* codes;
    } cases[] = {
        {"script.sup", "<math><msup><mi>a</mi><mn>2</mn></msup></math>", "56-1-3456-12",
         "MATH_SCRIPT_SIGN_MISSING"},
        {"script.sub", "<math><msub><mi>a</mi><mn>1</mn></msub></math>", "56-1-3456-1",
         "MATH_SCRIPT_SIGN_MISSING"},
        {"script.sub", "<math><msubsup><mi>a</mi><mn>1</mn><mn>2</mn></msubsup></math>",
         "56-1-3456-1-34-3456-12", "MATH_SCRIPT_SIGN_MISSING"},
        {"script.sup", "<math><msup><mi>a</mi><mo>′</mo></msup></math>", "56-1-3", ""},
    };
    for (const auto& c : cases) {
        cfg::BrailleProfileFields f = leaf_fields();
        f.math_structures.insert_or_assign(c.erased, cfg::Cells{});
        const auto profile = kelvara_test::text::make_profile(std::move(f));
        const MathRun run = run_math(*profile, c.mathml);
        EXPECT_EQ(dots_text(run.cells), c.dots) << c.mathml;
        EXPECT_EQ(warning_codes(run), c.codes) << c.mathml;
    }
}

TEST(MathScriptsTest, LoweredDigitScripts) {
    expect_dots_cases(
        *leaf_profile(R"({"math": {"atomic_script_lower_digit": true}})"),
        {
            // every digit of the run lowered, no number sign, no close
            {"<math><msub><mi>a</mi><mn>11</mn></msub></math>", "56-1-16-2-2"},
            {"<math><msub><mi>a</mi><mn>12</mn></msub><mn>1</mn></math>", "56-1-16-2-23-3456-1"},
            // lowered digits are not letter-shaped: b shares a's sign
            {"<math><msup><mi>a</mi><mn>2</mn></msup><mi>b</mi></math>", "56-1-34-23-12"},
            // not all digits: the ordinary body
            {"<math><msub><mi>a</mi><mn>1.5</mn></msub></math>", "56-1-16-3456-1-3-15"},
            // a digit without a lowered form keeps the whole run ordinary
            {"<math><msup><mi>a</mi><mn>19</mn></msup></math>", "56-1-34-3456-1-24"},
        });
}

TEST(MathScriptsTest, BigOperatorLimits) {
    expect_dots_cases(
        *leaf_profile(),
        {
            // summation from i = 1 to b: no prefix for a sign without the flag,
            // a close after every limit, even a bare number
            {"<math><munderover><mo>∑</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow><mi>b</mi>"
             "</munderover></math>",
             "2346-16-56-24-0-2356-0-3456-1-156-34-56-12-156"},
            {"<math><msubsup><mo>∑</mo><mi>a</mi><mi>b</mi></msubsup></math>",
             "2346-16-56-1-156-34-56-12-156"},
            // integral from 0 to 1: the prefix on each side
            {"<math><msubsup><mo>∫</mo><mn>0</mn><mn>1</mn></msubsup></math>",
             "12346-45-16-3456-245-156-45-34-3456-1-156"},
            // lim: function sign and name, then the prefix
            {"<math><munder><mi>lim</mi><mi>a</mi></munder></math>",
             "456-123-24-134-45-16-56-1-156"},
            {"<math><msub><mi>lim</mi><mi>a</mi></msub></math>", "456-123-24-134-45-16-56-1-156"},
            // max as an operator: no prefix
            {"<math><msub><mo>max</mo><mi>a</mi></msub></math>", "456-134-1-1346-16-56-1-156"},
            // after a big operator: a letter writes its sign, a number its sign
            {"<math><mi>a</mi><munder><mo>∑</mo><mi>b</mi></munder><mi>a</mi></math>",
             "56-1-2346-16-56-12-156-56-1"},
            {"<math><munder><mo>∑</mo><mi>b</mi></munder><mn>1</mn></math>",
             "2346-16-56-12-156-3456-1"},
            // without limits: the sign alone
            {"<math><msub><mo>∑</mo></msub><mi>a</mi></math>", "2346-56-1"},
        });
    expect_dots_cases(*leaf_profile(R"({"math": {"atomic_script_lower_digit": true}})"),
                      {
                          {"<math><msubsup><mo>∫</mo><mn>0</mn><mn>1</mn></msubsup></math>",
                           "12346-45-16-356-45-34-2"},
                      });
}

TEST(MathScriptsTest, Multiscripts) {
    expect_dots_cases(
        *leaf_profile(),
        {
            // pre-scripts first, in the limit form with the prefix, then the base
            {"<math><mmultiscripts><mi>C</mi><mprescripts/><mi>a</mi><mi>b</mi></mmultiscripts>"
             "</math>",
             "45-16-56-1-156-45-34-56-12-156-6-14"},
            // the first post pair is the regular script; further pairs start no
            // run of the base
            {"<math><mmultiscripts><mi>A</mi><mi>a</mi><mi>b</mi><mi>c</mi><none/></mmultiscripts>"
             "</math>",
             "6-1-16-56-1-156-34-56-12-156-16-56-14-156"},
            // three post-scripts: two pairs, the second without a superscript
            {"<math><mmultiscripts><mi>a</mi><mi>b</mi><mi>c</mi><mi>d</mi></mmultiscripts></math>",
             "56-1-16-12-156-34-14-156-16-56-145-156"},
            {"<math><mmultiscripts><mi>a</mi><mprescripts/></mmultiscripts></math>", "56-1"},
            // empty: nothing, and no run stays open
            {"<math><mi>a</mi><mmultiscripts/><mi>b</mi></math>", "56-1-56-12"},
            // a further digit subscript, then a number: its sign again
            {"<math><mmultiscripts><mi>a</mi><none/><none/><mn>2</mn><none/></mmultiscripts>"
             "<mn>3</mn></math>",
             "56-1-16-3456-12-3456-14"},
        });
    expect_dots_cases(
        *leaf_profile(R"({"math": {"atomic_script_lower_digit": true}})"),
        {
            {"<math><mmultiscripts><mi>C</mi><mprescripts/><mn>6</mn><mn>12</mn></mmultiscripts>"
             "</math>",
             "45-16-235-45-34-2-23-6-14"},
        });
}

TEST(MathScriptsTest, ScriptMarkersCarryTheirRoles) {
    const auto profile = leaf_profile();
    const MathRun run =
        run_math(*profile, "<math><msubsup><mo>∫</mo><mi>a</mi><mi>b</mi></msubsup></math>",
                 {.span = Span(0, 3)});
    EXPECT_EQ(trace_text(run.cells),
              "math_big_op@0,3:∫ math_big_op_script_prefix@0,3:None math_subscript@0,3:None "
              "math_identifier@0,3:a math_identifier@0,3:a math_script_close@0,3:None "
              "math_big_op_script_prefix@0,3:None math_superscript@0,3:None "
              "math_identifier@0,3:b math_identifier@0,3:b math_script_close@0,3:None");
    const auto lowered = leaf_profile(R"({"math": {"atomic_script_lower_digit": true}})");
    EXPECT_EQ(trace_text(run_math(*lowered, "<math><msub><mi>a</mi><mn>12</mn></msub></math>",
                                  {.span = Span(0, 3)})
                             .cells),
              "math_identifier@0,3:a math_identifier@0,3:a math_subscript@0,3:None "
              "math_digit_lower@0,3:1 math_digit_lower@0,3:2");
}

TEST(MathScriptsTest, AccentsAmongScripts) {
    expect_dots_cases(
        *leaf_profile(),
        {
            // a prime is a postfix mark, not an exponent; the run goes on past it
            {"<math><msup><mi>a</mi><mo>′</mo></msup><mi>b</mi></math>", "56-1-3-12"},
            {"<math><mmultiscripts><mi>a</mi><none/><none/><none/><mo>′</mo></mmultiscripts></"
             "math>",
             "56-1-3"},
            // accent="true" (exactly) sends any over-script to the accent writer
            {"<math><mover accent=\"true\"><mi>a</mi><mi>b</mi></mover></math>", "56-1-1246-56-12"},
            {"<math><mover accent=\"TRUE\"><mi>a</mi><mi>b</mi></mover></math>", "56-1-34-12-156"},
            // an accent character is an accent whatever the attribute says
            {"<math><mover accent=\"false\"><mi>a</mi><mo>′</mo></mover></math>", "56-1-1246-3"},
            {"<math><munder><mi>a</mi><mo>′</mo></munder></math>", "56-1-1256-3"},
        });
}

// In a chemical formula scripts are charges and chemical subscripts, under
// and over scripts reaction conditions, and pre-scripts stay limit sides.
TEST(MathScriptsTest, ChemistryRoutesScriptsToTheChemistryWriter) {
    const auto profile = cfg::load_profile("cn_current");
    const auto roles_of = [&profile](const char* mathml) {
        std::vector<std::string> roles;
        for (const BrailleCell& cell : run_math(*profile, mathml).cells)
            roles.push_back(cell.role().value_or(""));
        return roles;
    };
    const auto has = [](const std::vector<std::string>& roles, const char* role) {
        return std::find(roles.begin(), roles.end(), role) != roles.end();
    };
    // H2O: the 2 lowered, no subscript indicator
    const auto water = roles_of(
        "<math data-bk-chem=\"1\"><msub><mi>H</mi><mn>2</mn></msub>"
        "<mi>O</mi></math>");
    EXPECT_TRUE(has(water, "math_digit_lower"));
    EXPECT_FALSE(has(water, "math_subscript"));
    // the same outside chemistry is an ordinary subscript
    const auto script = roles_of("<math><msub><mi>H</mi><mn>2</mn></msub></math>");
    EXPECT_TRUE(has(script, "math_subscript"));
    EXPECT_FALSE(has(script, "math_digit_lower"));
    // Na+: a charge, no superscript indicator
    const auto ion = roles_of("<math data-bk-chem=\"1\"><msup><mi>Na</mi><mo>+</mo></msup></math>");
    EXPECT_TRUE(has(ion, "math_chem_charge"));
    EXPECT_FALSE(has(ion, "math_superscript"));
    // a reaction connector with a condition above it
    const auto reaction =
        roles_of("<math data-bk-chem=\"1\"><mover><mo>=</mo><mi>Δ</mi></mover></math>");
    EXPECT_TRUE(has(reaction, "math_chem_heat"));
    EXPECT_FALSE(has(reaction, "math_accent"));
    // an isotope: the mass number as a prefixed limit side, then the element
    const auto isotope = roles_of(
        "<math data-bk-chem=\"1\"><mmultiscripts><mi>C</mi><mprescripts/><none/><mn>14</mn>"
        "</mmultiscripts></math>");
    ASSERT_GE(isotope.size(), 3u);
    EXPECT_EQ(isotope[0], "math_big_op_script_prefix");
    EXPECT_EQ(isotope[1], "math_superscript");
    EXPECT_FALSE(has(isotope, "math_subscript"));
    // a charged isotope: the pre-script side first, then the charge form
    const auto charged = roles_of(
        "<math data-bk-chem=\"1\"><mmultiscripts><mi>O</mi><none/><mrow><mn>2</mn><mo>-</mo>"
        "</mrow><mprescripts/><none/><mn>16</mn></mmultiscripts></math>");
    ASSERT_GE(charged.size(), 3u);
    EXPECT_EQ(charged[0], "math_big_op_script_prefix");
    EXPECT_TRUE(has(charged, "math_chem_charge"));
}

// The name of a limit function is written, not dispatched: a span on the
// base element itself does not apply to its cells.
TEST(MathScriptsTest, TheLimitFunctionNameTakesTheScriptsSpan) {
    const auto profile = leaf_profile();
    const MathRun run = run_math(
        *profile, "<math><munder><mi data-bk-span=\"1,2\">lim</mi><mi>a</mi></munder></math>",
        {.span = Span(0, 5)});
    ASSERT_EQ(run.cells.size(), 9u);
    for (const BrailleCell& cell : run.cells) EXPECT_EQ(cell.source_span(), Span(0, 5));
}

TEST(MathScriptsTest, ShippedProfiles) { run_case_file("scripts.txt"); }

// A chain of nested superscripts far past the backend's depth limit gives
// one warning and one placeholder, quickly and without exhausting the stack.
TEST(MathScriptsTest, DeeplyNestedScriptsAreRefusedQuickly) {
    const auto profile = leaf_profile();
    constexpr int depth = 100000;
    std::string mathml = "<math>";
    for (int i = 0; i < depth; ++i) mathml += "<msup>";
    mathml += "<mi>x</mi>";
    for (int i = 0; i < depth; ++i) mathml += "<mn>2</mn></msup>";
    mathml += "</math>";
    const kelvara::ir::serde::XmlTree tree = kelvara::core::safe_fromstring(mathml);
    kelvara::core::BackendContext backend(
        "test", {.warnings = std::make_shared<kelvara::core::WarningCollector>()});
    const auto start = std::chrono::steady_clock::now();
    const auto cells =
        kelvara::backend::math::translate_tree(tree, backend, *profile, {.surface = "x^2^2"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    EXPECT_EQ(trace_text(cells), "unknown:x^2^2");
    ASSERT_EQ(backend.warnings->size(), 1u);
    EXPECT_EQ(backend.warnings->warnings()[0].code, "MATH_ERROR");
}

// Just inside the limit the same chain is translated in full.
TEST(MathScriptsTest, NestedScriptsWithinTheLimitAreTranslated) {
    const auto profile = leaf_profile();
    constexpr int depth = 148;  // with the math root and the leaves, 150 levels
    std::string mathml = "<math>";
    for (int i = 0; i < depth; ++i) mathml += "<msup>";
    mathml += "<mi>a</mi>";
    for (int i = 0; i < depth; ++i) mathml += "<mn>2</mn></msup>";
    mathml += "</math>";
    const MathRun run = run_math(*profile, mathml);
    std::string expected = "56-1";
    for (int i = 0; i < depth; ++i) expected += "-34-3456-12";
    EXPECT_EQ(dots_text(run.cells), expected);
}

}  // namespace
