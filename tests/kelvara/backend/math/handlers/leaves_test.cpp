// Identifiers, numbers, operators, line breaks and text inside formulas.
// The small profile's cells are listed in leaf_fixtures.hpp: letters a = 1,
// b = 12, small-letter sign 56, capital sign 6, Greek sign 46; number sign
// 3456, digits 1 = 1, 2 = 12, 0 = 245; "+" 235 and "-" 36 with blanks on both
// sides, "=" 2356, "," 2 with a blank after, "(" 1236, ")" 23456, function
// sign 456, bold sign 2456.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/backend/math/handlers/leaf_fixtures.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/pipeline/pipeline.hpp"

namespace {

using namespace kelvara_test::math_leaves;

struct Case {
    const char* mathml;
    const char* dots;
    const char* codes;
};

void expect_cases(const cfg::BrailleProfile& profile, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const MathRun run = run_math(profile, c.mathml);
        EXPECT_EQ(dots_text(run.cells), c.dots) << c.mathml;
        EXPECT_EQ(warning_codes(run), c.codes) << c.mathml;
    }
}

TEST(MathLeavesTest, IdentifiersFollowTheLetterSignRule) {
    expect_cases(*leaf_profile(),
                 {
                     // one sign for a same-class run, across elements
                     {"<math><mi>a</mi><mi>b</mi></math>", "56-1-12", ""},
                     // a class change writes the new sign: Ab, then αβ
                     {"<math><mi>A</mi><mi>b</mi></math>", "6-1-56-12", ""},
                     {"<math><mi>α</mi><mi>β</mi></math>", "46-1-12", ""},
                     {"<math><mi>Α</mi></math>", "6-46-1", ""},
                     // a letter after an operator, a number or a function writes its sign
                     {"<math><mi>a</mi><mo>+</mo><mi>b</mi></math>", "56-1-0-235-0-56-12", ""},
                     {"<math><mi>a</mi><mn>1</mn><mi>b</mi></math>", "56-1-3456-1-56-12", ""},
                     {"<math><mi>sin</mi><mi>a</mi></math>", "456-234-24-1345-56-1", ""},
                     // white space only: nothing, and the run stays open
                     {"<math><mi>a</mi><mi> </mi><mi>b</mi></math>", "56-1-12", ""},
                     // a multi-letter word: one sign per same-class stretch
                     {"<math><mi>abAB</mi></math>", "56-1-12-6-1-12", ""},
                     // a letter and a digit take the function path; the digit is unmapped
                     {"<math><mi>a1</mi></math>", "456-56-1-0", "MATH_UNKNOWN_IDENTIFIER"},
                     // an unregistered command: spelled without its backslash,
                     // and named in a warning
                     {"<math><mi>\\ab</mi></math>", "456-56-1-12", "MATH_UNKNOWN_COMMAND"},
                     // a symbol as identifier is written as that operator (indicator 4)
                     {"<math><mi>a</mi><mi>±</mi><mi>b</mi></math>", "56-1-0-4-346-0-56-12", ""},
                     // prose punctuation as identifier
                     {"<math><mi>?</mi></math>", "236", ""},
                     // but not a prose mark with a math sign's cells (! and ∑
                     // share 2346): it would read as that sign
                     {"<math><mi>!</mi></math>", "0", "MATH_UNKNOWN_IDENTIFIER"},
                     // nor one with the cells of a marker (the full stop's 46
                     // is the Greek letter sign)
                     {"<math><mi>a</mi><mi>.</mi><mi>b</mi></math>", "56-1-0-56-12",
                      "MATH_UNKNOWN_IDENTIFIER"},
                     // a full-width comma is never borrowed from prose punctuation
                     {"<math><mi>，</mi></math>", "0", "MATH_UNKNOWN_IDENTIFIER"},
                     // a zero-width space is not white space
                     {"<math><mi>\u200B</mi></math>", "0", "MATH_UNKNOWN_IDENTIFIER"},
                 });
}

TEST(MathLeavesTest, BoldLettersCarryTheirOwnSigns) {
    expect_cases(
        *leaf_profile(),
        {
            {"<math><mi mathvariant=\"bold\">Ab</mi></math>", "6-2456-1-56-2456-12", ""},
            // U+1D400 MATHEMATICAL BOLD CAPITAL A and U+1D41B BOLD SMALL B
            {"<math><mi>\U0001D400\U0001D41B</mi></math>", "6-2456-1-56-2456-12", ""},
            // bold italic (U+1D468) is bold: italic is the plain face, so the
            // bold sign stands as it does for the bold-italic mathvariant
            {"<math><mi>\U0001D468</mi></math>", "6-2456-1", ""},
            {"<math><mi mathvariant=\"bold-italic\">a</mi></math>", "56-2456-1", ""},
            // a bold word is letters, each with its signs; the run ends after it
            {"<math><mi mathvariant=\"bold\">ab</mi><mi>b</mi></math>",
             "56-2456-1-56-2456-12-56-12", ""},
            // a plain letter before a bold one does not share its sign
            {"<math><mi>a</mi><mi mathvariant=\"bold\">b</mi></math>", "56-1-56-2456-12", ""},
        });
}

TEST(MathLeavesTest, AFaceWithoutASignIsWrittenPlainWithAWarning) {
    expect_cases(
        *leaf_profile(),
        {
            // the plain letter, its class sign and no font sign, then a warning
            {"<math><mi mathvariant=\"script\">A</mi></math>", "6-1", "MATH_TYPEFACE_UNSUPPORTED"},
            {"<math><mi mathvariant=\"fraktur\">g</mi></math>", "56-1245",
             "MATH_TYPEFACE_UNSUPPORTED"},
            {"<math><mi mathvariant=\"sans-serif\">a</mi></math>", "56-1",
             "MATH_TYPEFACE_UNSUPPORTED"},
            {"<math><mi mathvariant=\"monospace\">ab</mi></math>", "56-1-12",
             "MATH_TYPEFACE_UNSUPPORTED"},
            {"<math><mi mathvariant=\"bold-script\">B</mi></math>", "6-12",
             "MATH_TYPEFACE_UNSUPPORTED"},
            // the plain faces themselves warn of nothing
            {"<math><mi mathvariant=\"normal\">a</mi></math>", "56-1", ""},
            {"<math><mi mathvariant=\"italic\">a</mi></math>", "56-1", ""},
            // a face on a symbol loses no letter (± takes a blank after it)
            {"<math><mi mathvariant=\"script\">±</mi></math>", "4-346-0", ""},
        });
}

TEST(MathLeavesTest, AFaceWarningNamesTheFaceAndTheLetter) {
    const MathRun run =
        run_math(*leaf_profile(), "<math><mi mathvariant=\"fraktur\">g</mi></math>");
    ASSERT_EQ(run.warnings.size(), 1U);
    EXPECT_EQ(run.warnings.front().code, "MATH_TYPEFACE_UNSUPPORTED");
    EXPECT_NE(run.warnings.front().message.find("fraktur"), std::string::npos);
    EXPECT_EQ(run.warnings.front().surface, std::optional<std::string>("g"));
}

TEST(MathLeavesTest, NumbersOpenWithTheNumberSignWhenTheLatchIsSet) {
    expect_cases(
        *leaf_profile(),
        {
            {"<math><mn>12</mn></math>", "3456-1-12", ""},
            {"<math><mn>12</mn><mn>1</mn></math>", "3456-1-12-1", ""},
            {"<math><mn>1.2</mn></math>", "3456-1-3-12", ""},
            {"<math><mn>.1</mn></math>", "3456-3-1", ""},
            {"<math><mn> </mn><mn>1</mn></math>", "3456-1", ""},
            // a number that starts with a comma: no sign, and a warning
            {"<math><mn>,1</mn></math>", "2-1", "MATH_MISSING_NUMBER_PART"},
            // a full-width digit is never read as its ASCII digit
            {"<math><mn>\uFF11</mn></math>", "0", "MATH_MISSING_NUMBER_PART MATH_UNKNOWN_DIGIT"},
            {"<math><mn>1 0</mn></math>", "3456-1-0-245", "MATH_UNKNOWN_DIGIT"},
            // after an operator the next number opens with its sign again
            {"<math><mn>1</mn><mo>+</mo><mn>2</mn></math>", "3456-1-0-235-0-3456-12", ""},
            // a thousands comma (tight) keeps the number going
            {"<math><mn>1</mn><mo data-bk-tight=\"1\">,</mo><mn>000</mn></math>",
             "3456-1-2-245-245-245", ""},
            // a list comma: its blank after, and a new number
            {"<math><mn>1</mn><mo>,</mo><mn>2</mn></math>", "3456-1-2-0-3456-12", ""},
            // an accent-role symbol leaves the latch as it was
            {"<math><mn>1</mn><mo>′</mo><mn>2</mn></math>", "3456-1-3-12", ""},
        });
    // The switch is read by its truth: zero, null and the empty text are off
    // as false is; any other text is on.
    for (const char* off : {"false", "0", "null", "\"\""}) {
        expect_cases(*leaf_profile(std::string(R"({"math": {"number_sign": )") + off + "}}"),
                     {
                         {"<math><mn>12</mn><mo>+</mo><mn>1</mn></math>", "1-12-0-235-0-1", ""},
                     });
    }
    expect_cases(
        *leaf_profile(R"({"math": {"number_sign": "no"}})"),
        {
            {"<math><mn>12</mn><mo>+</mo><mn>1</mn></math>", "3456-1-12-0-235-0-3456-1", ""},
        });
}

TEST(MathLeavesTest, OperatorSpacing) {
    expect_cases(
        *leaf_profile(),
        {
            // no blank at the start of the list
            {"<math><mo>-</mo><mn>1</mn></math>", "36-0-3456-1", ""},
            // unary after a relation, an operator or an opening bracket
            {"<math><mi>a</mi><mo>=</mo><mo>-</mo><mi>b</mi></math>", "56-1-0-2356-0-36-0-56-12",
             ""},
            {"<math><mo>(</mo><mo>-</mo><mn>1</mn><mo>)</mo></math>", "1236-36-0-3456-1-23456", ""},
            {"<math><mo>∑</mo><mo>-</mo><mi>a</mi></math>", "2346-36-0-56-1", ""},
            // a blank after a closing bracket and after an unknown cell
            {"<math><mo>)</mo><mo>+</mo></math>", "23456-0-235-0", ""},
            {"<math><mo>☃</mo><mo>+</mo></math>", "0-0-235-0", "MATH_UNKNOWN_SYMBOL"},
            // two operators: exactly one blank between them
            {"<math><mi>a</mi><mo>+</mo><mo>=</mo></math>", "56-1-0-235-0-2356-0", ""},
            // no second blank after a line break
            {"<math><mi>a</mi><mspace linebreak=\"newline\"/><mo>=</mo></math>", "56-1-0-2356-0",
             ""},
            // tight removes the blank after only
            {"<math><mi>a</mi><mo data-bk-tight=\"\">+</mo><mi>b</mi></math>", "56-1-0-235-56-12",
             ""},
            // the category indicator stands between the blank and the symbol
            {"<math><mi>a</mi><mo>±</mo><mi>b</mi></math>", "56-1-0-4-346-0-56-12", ""},
        });
    expect_cases(*leaf_profile(R"({"math": {"op_spacing": false}})"),
                 {
                     {"<math><mi>a</mi><mo>+</mo><mi>b</mi><mo>=</mo><mn>1</mn></math>",
                      "56-1-235-56-12-2356-3456-1", ""},
                 });
}

TEST(MathLeavesTest, OperatorFallbacks) {
    expect_cases(*leaf_profile(),
                 {
                     // a registered function name
                     {"<math><mo>sin</mo></math>", "456-234-24-1345", ""},
                     // a letter: its sign, and the run stays ended
                     {"<math><mo>a</mo><mi>b</mi></math>", "56-1-56-12", ""},
                     // prose punctuation, unless its cells are a
                     // math sign's (! and ∑ share 2346 here)
                     {"<math><mo>?</mo><mn>1</mn></math>", "236-3456-1", ""},
                     {"<math><mo>!</mo><mn>1</mn></math>", "0-3456-1", "MATH_UNKNOWN_SYMBOL"},
                     // a word of letters, neither symbol nor function: its letters
                     // as the identifier ab has them, in the open run
                     {"<math><mo>ab</mo></math>", "56-1-12", ""},
                     {"<math><mi>b</mi><mo>ab</mo></math>", "56-12-1-12", ""},
                     // a sign beside the letters leaves the operator unknown
                     {"<math><mo>a⊛</mo></math>", "0", "MATH_UNKNOWN_SYMBOL"},
                     {"<math><mo>，</mo></math>", "0", "MATH_UNKNOWN_SYMBOL"},
                     // cells without a role: written as an operator, latch set
                     {"<math><mn>1</mn><mo>⋯</mo><mn>2</mn></math>", "3456-1-156-3456-12",
                      "MATH_SYMBOL_MISSING_ROLE"},
                     {"<math><mo> </mo><mn>1</mn></math>", "3456-1", ""},
                 });
}

TEST(MathLeavesTest, OperatorCellsCarryTheirRoleAndText) {
    const auto profile = leaf_profile();
    const MathRun run =
        run_math(*profile, "<math><mi>a</mi><mo>±</mo><mo>(</mo></math>", {.span = Span(2, 9)});
    EXPECT_EQ(trace_text(run.cells),
              "math_identifier@2,9:a math_identifier@2,9:a space@2,9: math_op@2,9:None "
              "math_op@2,9:± space@2,9: math_delim@2,9:(");
}

TEST(MathLeavesTest, WarningMessagesQuoteTheCharacter) {
    const auto profile = leaf_profile();
    struct MessageCase {
        const char* mathml;
        const char* message;
    };
    const std::vector<MessageCase> cases = {
        {"<math><mo>a\u229B</mo></math>", "no braille mapping for math symbol 'a\u229B'"},
        {"<math><mi>，</mi></math>",
         "no braille mapping for math identifier '，' \u2014 full-width '，' (U+FF0C); use the "
         "half-width ','"},
        {"<math><mi>\u200B</mi></math>",
         "no braille mapping for math identifier '\\u200b' \u2014 zero-width / invisible "
         "character (U+200B)"},
        {"<math><mtext>\t</mtext></math>", "no braille mapping for math text char '\\t'"},
        {"<math><mo>⋯</mo></math>", "math symbol '⋯' has cells but no role; defaulting to op"},
        {"<math><mo>=</mo><mo data-bk-warn=\"repeated-operator\">=</mo></math>",
         "consecutive duplicate operator '='; likely a typo \u2014 translated faithfully as "
         "written"},
        {"<math><mo>&lt;</mo><mo data-bk-warn=\"repeated-operator\">&lt;</mo></math>",
         "consecutive duplicate operator '<'; likely a typo (did you mean \u226A, "
         "much-less-than?) \u2014 translated faithfully as written"},
        {"<math><mn>x</mn></math>",
         "digit run 'x' does not start with a digit or decimal point; number sign suppressed"},
    };
    for (const MessageCase& c : cases) {
        const MathRun run = run_math(*profile, c.mathml, {.span = Span(4, 6)});
        ASSERT_FALSE(run.warnings.empty()) << c.mathml;
        EXPECT_EQ(run.warnings.front().message, c.message) << c.mathml;
        EXPECT_EQ(run.warnings.front().source, "backend.math") << c.mathml;
        EXPECT_EQ(run.warnings.front().span, Span(4, 6)) << c.mathml;
    }
}

TEST(MathLeavesTest, RepeatedOperatorIsStillWrittenInFull) {
    const auto profile = leaf_profile();
    const MathRun run = run_math(
        *profile,
        "<math><mi>a</mi><mo>&lt;</mo><mo data-bk-warn=\"repeated-operator\">&lt;</mo><mi>b</mi>"
        "</math>");
    EXPECT_EQ(dots_text(run.cells), "56-1-0-246-0-246-0-56-12");
    EXPECT_EQ(warning_codes(run), "MATH_REPEATED_OPERATOR");
}

TEST(MathLeavesTest, StrictModeStopsAtTheFirstUnmappedCharacter) {
    const auto profile = leaf_profile();
    EXPECT_THROW(run_math(*profile, "<math><mo>☃</mo></math>", {.mode = "strict"}),
                 kelvara::core::StrictModeError);
}

TEST(MathLeavesTest, InsideAMatrixCellTheBlankBeforeBecomesTheMatrixMark) {
    const auto profile = leaf_profile();
    kelvara::core::BackendContext backend(
        "test", {.warnings = std::make_shared<kelvara::core::WarningCollector>()});
    kelvara::backend::math::MathBrailleContext mctx({.profile = *profile, .backend = backend});
    mctx.in_matrix_cell = true;
    std::vector<BrailleCell> cells;
    const auto row = kelvara::core::safe_fromstring("<mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow>");
    kelvara::backend::math::emit_element(cells, mctx, *row);
    EXPECT_EQ(dots_text(cells), "56-1-5-235-0-56-12");
    EXPECT_EQ(cells[2].role(), "math_op");
    EXPECT_EQ(cells[2].source_text(), "+");
}

TEST(MathLeavesTest, ForcedLineBreaks) {
    const auto profile = leaf_profile();
    const MathRun run =
        run_math(*profile,
                 "<math><mspace linebreak=\"newline\"/><mi>a</mi><mspace linebreak=\"newline\"/>"
                 "<mspace linebreak=\"newline\"/><mn>1</mn><mspace/><mn>2</mn></math>");
    EXPECT_EQ(trace_text(run.cells),
              "line_break@0,100: math_identifier@0,100:a math_identifier@0,100:a "
              "line_break@0,100: number_sign@0,100: math_digit@0,100:1 math_digit@0,100:2");
}

TEST(MathLeavesTest, TextWithoutATranslatorIsWrittenCharacterByCharacter) {
    expect_cases(*leaf_profile(),
                 {
                     // every letter with its own sign, blanks for spaces and no-break spaces
                     {"<math><mtext>ab</mtext></math>", "56-1-56-12", ""},
                     {"<math><mtext>a\u00A0b</mtext></math>", "56-1-0-56-12", ""},
                     // a symbol keeps its cells but not its spacing
                     {"<math><mtext>a+</mtext></math>", "56-1-235", ""},
                     // a full-width comma is taken from the prose table here
                     {"<math><mtext>，</mtext></math>", "5", ""},
                     // a digit is not looked up as a digit
                     {"<math><mtext>1</mtext></math>", "0", "MATH_UNKNOWN_TEXT_CHAR"},
                     // even an empty text ends the letter run and sets the latch
                     {"<math><mn>1</mn><mtext/><mn>2</mn></math>", "3456-1-3456-12", ""},
                     {"<math><mi>a</mi><mtext/><mi>b</mi></math>", "56-1-56-12", ""},
                 });
    // a state label outside a chemical formula is ordinary text
    EXPECT_EQ(trace_text(run_math(*leaf_profile(),
                                  "<math><mtext data-bk-chem-state=\"1\">ab</mtext></math>")
                             .cells),
              "math_text@0,100:a math_text@0,100:a math_text@0,100:b math_text@0,100:b");
    // an identifier symbol gets the same cells as the operator itself
    EXPECT_EQ(
        dots_text(run_math(*leaf_profile(), "<math><mi>a</mi><mi>+</mi><mi>b</mi></math>").cells),
        dots_text(run_math(*leaf_profile(), "<math><mi>a</mi><mo>+</mo><mi>b</mi></math>").cells));
    const MathRun run = run_math(*leaf_profile(), "<math><mtext>a </mtext><mi>b</mi></math>");
    EXPECT_EQ(trace_text(run.cells),
              "math_text@0,100:a math_text@0,100:a space@0,100: math_identifier@0,100:b "
              "math_identifier@0,100:b");
    // the same space closing the formula parts it from nothing
    EXPECT_EQ(trace_text(run_math(*leaf_profile(), "<math><mtext>a </mtext></math>").cells),
              "math_text@0,100:a math_text@0,100:a");
}

// Records what it is asked and answers one cell per character, each with
// its own span and role, as the pipeline's prose translation does.
class RecordingTranslator final : public kelvara::core::InlineTextTranslator {
  public:
    struct Log {
        std::vector<std::string> texts;
        std::vector<std::string> domains;
        std::vector<std::optional<Span>> spans;
    };
    explicit RecordingTranslator(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    std::vector<BrailleCell> operator()(std::string_view text) const override {
        log_->texts.emplace_back(text);
        std::vector<BrailleCell> out;
        std::int64_t i = 0;
        for (const char32_t cp : kelvara::core::to_u32(text)) {
            out.push_back(BrailleCell({1, 2, 3}, std::string("zh_syllable"), Span(i, i + 1),
                                      kelvara::core::to_utf8(cp)));
            ++i;
        }
        return out;
    }
    std::shared_ptr<const InlineTextTranslator> bind_domain(
        std::string_view domain, std::optional<Span> span) const override {
        log_->domains.emplace_back(domain);
        log_->spans.push_back(span);
        return std::make_shared<RecordingTranslator>(log_);
    }

  private:
    std::shared_ptr<Log> log_;
};

TEST(MathLeavesTest, TextGoesThroughTheInjectedTranslator) {
    const auto profile = leaf_profile();
    auto log = std::make_shared<RecordingTranslator::Log>();
    const auto translator = std::make_shared<RecordingTranslator>(log);
    const MathRun run = run_math(
        *profile, "<math><mn>1</mn><mtext data-bk-span=\"3,6\">中\u00A0文</mtext><mn>2</mn></math>",
        {.span = Span(0, 10), .translator = translator});
    EXPECT_EQ(trace_text(run.cells),
              "number_sign@0,10: math_digit@0,10:1 zh_syllable@3,6:中 zh_syllable@3,6:  "
              "zh_syllable@3,6:文 number_sign@0,10: math_digit@0,10:2");
    ASSERT_EQ(log->texts.size(), 1u);
    EXPECT_EQ(log->texts[0], "中 文");
    ASSERT_EQ(log->domains.size(), 1u);
    EXPECT_EQ(log->domains[0], "math_text");
    EXPECT_EQ(log->spans[0], Span(3, 6));
}

TEST(MathLeavesTest, TextOfSpacesOnlyIsNotTranslated) {
    const auto profile = leaf_profile();
    auto log = std::make_shared<RecordingTranslator::Log>();
    const MathRun run =
        run_math(*profile, "<math><mi>a</mi><mtext> \u00A0</mtext><mi>b</mi></math>",
                 {.translator = std::make_shared<RecordingTranslator>(log)});
    EXPECT_EQ(trace_text(run.cells),
              "math_identifier@0,100:a math_identifier@0,100:a space@0,100: space@0,100: "
              "math_identifier@0,100:b math_identifier@0,100:b");
    EXPECT_TRUE(log->texts.empty());
    EXPECT_EQ(log->domains.size(), 1u);
}

TEST(MathLeavesTest, FunctionNamesAndNumbersCarryTheirRoles) {
    const auto profile = leaf_profile();
    EXPECT_EQ(
        trace_text(run_math(*profile, "<math><mi>\\sin</mi></math>", {.span = Span(0, 4)}).cells),
        "math_function_prefix@0,4:None math_function_name@0,4:\\sin "
        "math_function_name@0,4:\\sin math_function_name@0,4:\\sin");
    EXPECT_EQ(
        trace_text(run_math(*profile, "<math><mn>1,0.1</mn></math>", {.span = Span(0, 5)}).cells),
        "number_sign@0,5: math_digit@0,5:1 thousands_sep@0,5:, math_digit@0,5:0 "
        "decimal_point@0,5:. math_digit@0,5:1");
    EXPECT_EQ(trace_text(run_math(*profile, "<math><mi mathvariant=\"bold\">a</mi></math>",
                                  {.span = std::nullopt})
                             .cells),
              "math_identifier:a math_font:a math_identifier:a");
}

// The number-end sign stands between a digit and a sign whose first cell is
// a lowered digit (+ is 235, a lowered 6 here) or a digit; a blank before the
// sign, a sign that is no digit, a tight separator and a profile without the
// marker write none. The placeholder of an unmapped character is one cell
// without dots, role "unknown", with a warning, whatever the profile holds
// under the name that once chose it.
TEST(MathLeavesTest, NumberEndSignAndPlaceholderWithoutDots) {
    cfg::BrailleProfileFields f = leaf_fields();
    f.math_structures.insert_or_assign("number.end", cfg::Cells{{5}});
    f.math_structures.insert_or_assign("placeholder.unknown", cfg::Cells{{1, 2, 3, 4, 5, 6}});
    f.features = kelvara::core::Json::parse(R"({"math": {"op_spacing": false}})");
    const auto marked = kelvara_test::text::make_profile(std::move(f));
    expect_cases(
        *marked,
        {
            {"<math><mn>6</mn><mo>+</mo><mn>1</mn></math>", "3456-124-5-235-3456-1", ""},
            {"<math><mi>x</mi><mo>+</mo><mn>1</mn></math>", "56-12357-235-3456-1", ""},
            {"<math><mn>6</mn><mo>-</mo><mn>1</mn></math>", "3456-124-36-3456-1", ""},
            {"<math><mn>1</mn><mo data-bk-tight=\"\">,</mo><mn>5</mn></math>", "3456-1-2-15", ""},
            {"<math><mn>1</mn><mo>,</mo><mn>5</mn></math>", "3456-1-5-2-3456-15", ""},
            {"<math><mi>x</mi><mo>\u229B</mo></math>", "56-12357-0", "MATH_UNKNOWN_SYMBOL"},
        });
    const MathRun placeholder = run_math(*marked, "<math><mo>\u229B</mo></math>");
    EXPECT_EQ(trace_text(placeholder.cells), "unknown@0,100:\u229B");
    // Spacing on: the blank before = already ends the number.
    cfg::BrailleProfileFields spaced = leaf_fields();
    spaced.math_structures.insert_or_assign("number.end", cfg::Cells{{5}});
    expect_cases(*kelvara_test::text::make_profile(std::move(spaced)),
                 {{"<math><mn>6</mn><mo>=</mo><mn>1</mn></math>", "3456-124-0-2356-0-3456-1", ""}});
    // Without the markers: no number-end sign, a placeholder without dots.
    expect_cases(*leaf_profile(R"({"math": {"op_spacing": false}})"),
                 {{"<math><mn>6</mn><mo>+</mo><mn>1</mn></math>", "3456-124-235-3456-1", ""},
                  {"<math><mo>\u229B</mo></math>", "0", "MATH_UNKNOWN_SYMBOL"}});
}

TEST(MathLeavesTest, ShippedProfiles) { run_case_file("leaves.txt"); }

// A Greek symbol form (TeX's \phi, \vartheta, \varpi) has no cells of its
// own in the Chinese tables: it is written as the letter it varies, in the
// run of Greek letters around it, and the loss of the shape is reported
// once per character. The letter itself is reported never, and a Greek
// character that is no variant of a letter stays the placeholder.
TEST(MathLeavesTest, GreekSymbolFormsAreTheirLettersWithAWarning) {
    for (const char* name : {"cn_current", "cn_ncb"}) {
        SCOPED_TRACE(name);
        const auto profile = cfg::load_profile(name);
        expect_cases(
            *profile,
            {
                // Greek sign 46, phi 124
                {"<math><mi>\u03D5</mi></math>", "46-124", "MATH_GREEK_VARIANT"},
                {"<math><mi>\u03C6</mi></math>", "46-124", ""},
                // alpha 1, theta 1456: one Greek sign for the run
                {"<math><mi>\u03B1</mi><mi>\u03D1</mi></math>", "46-1-1456", "MATH_GREEK_VARIANT"},
                // pi 1234 then rho 1235, each reported
                {"<math><mi>\u03D6</mi><mi>\u03F1</mi></math>", "46-1234-1235",
                 "MATH_GREEK_VARIANT MATH_GREEK_VARIANT"},
                // epsilon 15, then x 1346 with the small-letter sign 56
                {"<math><mi>\u03F5</mi><mi>x</mi></math>", "46-15-56-1346", "MATH_GREEK_VARIANT"},
                // one identifier of a variant and a letter is a word, no
                // function name: no symbol sign 456
                {"<math><mi>\u03D5x</mi></math>", "46-124-56-1346", "MATH_GREEK_VARIANT"},
                // digamma varies no letter of the tables
                {"<math><mi>\u03DD</mi></math>", "0", "MATH_UNKNOWN_IDENTIFIER"},
            });
    }
}

// A Greek symbol form given as an operator, or typed in a text run, is the
// same letter as in an identifier, with the same warning: neither prose nor
// the math tables have a sign for the form.
TEST(MathLeavesTest, GreekSymbolFormsAsOperatorsOrTextAreTheirLetters) {
    for (const char* name : {"cn_current", "cn_ncb"}) {
        SCOPED_TRACE(name);
        const auto profile = cfg::load_profile(name);
        expect_cases(*profile,
                     {
                         // Greek sign 46, phi 124; theta 1456
                         {"<math><mo>\u03D5</mo></math>", "46-124", "MATH_GREEK_VARIANT"},
                         {"<math><mo>\u03D1</mo></math>", "46-1456", "MATH_GREEK_VARIANT"},
                         // epsilon 15 in text, each letter with its sign
                         {"<math><mtext>\u03F5</mtext></math>", "46-15", "MATH_GREEK_VARIANT"},
                         // digamma varies no letter: the operator's placeholder
                         {"<math><mo>\u03DD</mo></math>", "0", "MATH_UNKNOWN_SYMBOL"},
                     });
    }
    // Prose is handed the letters; text without a form is handed on as it
    // came.
    const auto profile = cfg::load_profile("cn_current");
    auto log = std::make_shared<RecordingTranslator::Log>();
    const auto translator = std::make_shared<RecordingTranslator>(log);
    const MathRun run = run_math(*profile, "<math><mtext>\u03F5-net of \u03D6</mtext></math>",
                                 {.translator = translator});
    ASSERT_EQ(log->texts.size(), 1u);
    EXPECT_EQ(log->texts[0], "\u03B5-net of \u03C0");
    EXPECT_EQ(warning_codes(run), "MATH_GREEK_VARIANT MATH_GREEK_VARIANT");
    ASSERT_EQ(run.warnings.size(), 2u);
    EXPECT_EQ(run.warnings[0].surface, std::optional<std::string>("\u03F5"));
    EXPECT_EQ(run.warnings[1].surface, std::optional<std::string>("\u03D6"));
    const MathRun plain =
        run_math(*profile, "<math><mtext>\u03B5-net</mtext></math>", {.translator = translator});
    ASSERT_EQ(log->texts.size(), 2u);
    EXPECT_EQ(log->texts[1], "\u03B5-net");
    EXPECT_TRUE(plain.warnings.empty());
}

// pandoc's MathML sets some identifiers and signs apart from the LaTeX
// reader: a letter of a face as an operator (\ell's ℓ), two signs as one
// operator (:=, the integral dots), bold words in the bold letters of the
// alphanumeric block. Each is written as the reader's form of it is; h-bar
// typed in a text run (Word) is the math sign, which prose has no cell for.
TEST(MathLeavesTest, PandocsOperatorsAndBoldTextReadAsTheReadersForms) {
    for (const char* name : {"cn_current", "cn_ncb"}) {
        SCOPED_TRACE(name);
        const auto profile = cfg::load_profile(name);
        expect_cases(
            *profile,
            {
                // small-letter sign 56, l 123; script has no sign
                {"<math><mo>\u2113</mo></math>", "56-123", "MATH_TYPEFACE_UNSUPPORTED"},
                // f 124, colon 25, equals 2356 between blanks, g 1245
                {"<math><mi>f</mi><mo>:=</mo><mi>g</mi></math>", "56-124-25-0-2356-0-56-1245", ""},
                // integral 2346, midline ellipsis 3-3-3, integral
                {"<math><mo>\u222B\u22EF\u222B</mo></math>", "2346-3-3-3-2346", ""},
                // h-bar: symbol indicator 456, h 125
                {"<math><mtext>\u210F</mtext></math>", "456-125", ""},
                // a sign the tables lack among them keeps the placeholder
                {"<math><mo>:\u2A74</mo></math>", "0", "MATH_UNKNOWN_SYMBOL"},
            });
    }
    const auto profile = cfg::load_profile("cn_current");
    auto log = std::make_shared<RecordingTranslator::Log>();
    const auto translator = std::make_shared<RecordingTranslator>(log);
    const MathRun bold = run_math(
        *profile, "<math><mtext mathvariant=\"bold\">\U0001D41A \U0001D41B.</mtext></math>",
        {.translator = translator});
    ASSERT_EQ(log->texts.size(), 1u);
    EXPECT_EQ(log->texts[0], "a b.");
    EXPECT_TRUE(bold.warnings.empty());
    // A letter of another face in a plain run is handed on as it came.
    run_math(*profile, "<math><mtext>in \u211D</mtext></math>", {.translator = translator});
    ASSERT_EQ(log->texts.size(), 2u);
    EXPECT_EQ(log->texts[1], "in \u211D");
    const MathRun hbar =
        run_math(*profile, "<math><mtext>\u210F</mtext></math>", {.translator = translator});
    EXPECT_EQ(log->texts.size(), 2u);
    EXPECT_EQ(dots_text(hbar.cells), "456-125");
}

// A command the LaTeX reader does not know arrives as its name and is
// written as a function name: the symbol sign 456, then its letters under
// the letter-sign rule (small-letter sign 56, a 1, b 12, s 234); the warning
// names the command.
TEST(MathLeavesTest, AnUnknownCommandIsWrittenAsItsNameAndNamed) {
    const auto profile = cfg::load_profile("cn_current");
    const MathRun run = run_math(*profile, "<math><mi>\\abs</mi><mi>x</mi></math>");
    EXPECT_EQ(dots_text(run.cells), "456-56-1-12-234-56-1346");
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_EQ(run.warnings[0].code, "MATH_UNKNOWN_COMMAND");
    EXPECT_EQ(run.warnings[0].surface, std::optional<std::string>("\\abs"));
    EXPECT_NE(run.warnings[0].message.find("'\\\\abs'"), std::string::npos)
        << run.warnings[0].message;
    EXPECT_EQ(run.warnings[0].source, "backend.math");
    // A name without a backslash is no command, a registered name with one
    // is the function it names, and a backslash alone is a sign.
    for (const char* quiet :
         {"<math><mi>abs</mi></math>", "<math><mi>\\sin</mi></math>", "<math><mo>\\</mo></math>"}) {
        EXPECT_EQ(warning_codes(run_math(*profile, quiet)), "") << quiet;
    }
}

TEST(MathLeavesTest, LongHostileLeavesStayLinear) {
    const auto profile = leaf_profile();
    // Long runs of letters in one identifier, of digits in one number and of
    // text in one text run: one pass, one cell (or letter) per character.
    const std::string letters(1 << 16, 'a');
    const MathRun word = run_math(*profile, "<math><mi>" + letters + "</mi></math>");
    EXPECT_EQ(word.cells.size(), letters.size() + 1);
    const std::string digits(1 << 16, '1');
    const MathRun number = run_math(*profile, "<math><mn>" + digits + "</mn></math>");
    EXPECT_EQ(number.cells.size(), digits.size() + 1);
    const MathRun text = run_math(*profile, "<math><mtext>" + letters + "</mtext></math>");
    EXPECT_EQ(text.cells.size(), 2 * letters.size());
}

// Unicode braille of dot lists written as in the case files ("1345-24-3").
std::string braille_of(const std::string& dots) {
    std::string out;
    for (const std::string& cell : kelvara_test::split_fields(dots, "-")) {
        char32_t cp = 0x2800;
        for (const char d : cell)
            if (d >= '1' && d <= '8') cp |= char32_t{1} << (d - '1');
        out += kelvara::core::to_utf8(cp);
    }
    return out;
}

// Through the pipeline's own text translator: Chinese in a formula reads as
// Chinese braille of each profile (current braille keeps every tone, the
// national common braille omits the tone of 你), not letter by letter.
TEST(MathLeavesTest, ChineseTextInAFormulaReadsAsChineseBraille) {
    struct ProfileCase {
        const char* profile;
        const char* text_cells;
    };
    for (const ProfileCase& c : {ProfileCase{"cn_current", "1345-24-3-125-235-3"},
                                 ProfileCase{"cn_ncb", "1345-125-235-3"}}) {
        const kelvara::pipeline::Pipeline pipeline({.profile = c.profile});
        const auto profile = cfg::load_profile(c.profile);
        const std::string x =
            expand_expected(*profile, "@letter_prefix.latin_lower-1346-_<=-#=-_>=");
        EXPECT_EQ(pipeline.translate_math_inline(
                      "<math><mi>x</mi><mo>=</mo><mtext>你好</mtext></math>", "mathml"),
                  braille_of(x + "-" + c.text_cells))
            << c.profile;
    }
}

}  // namespace
