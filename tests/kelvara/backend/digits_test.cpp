// The digit-run emitter under the prose and the math policy.
#include "kelvara/backend/digits.hpp"

#include <gtest/gtest.h>

#include "kelvara/backend/number.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/warning.hpp"
#include "text_fixtures.hpp"

namespace kb = kelvara::backend;
using namespace kelvara_test::text;

namespace {

const kb::DigitRunPolicy MATH_POLICY{.roles = {.digit = "math_digit"},
                                     .fold_nonascii = false,
                                     .warn_source = "backend.math",
                                     .unknown_code = "MATH_UNKNOWN_DIGIT",
                                     .missing_code = "MATH_MISSING_NUMBER_PART"};

struct DigitRun {
    std::vector<BrailleCell> cells;
    kelvara::core::WarningCollector warnings;
};

// The run placed at offset 10, each character with its own span.
void emit(DigitRun& run, std::string_view digits, const cfg::BrailleProfile& profile,
          const kb::DigitRunPolicy& policy, bool sign = true) {
    kb::emit_digit_run(run.cells, digits,
                       {.profile = profile,
                        .warnings = run.warnings,
                        .policy = policy,
                        .want_number_sign = sign,
                        .span_at = [](std::size_t i) -> std::optional<Span> {
                            return Span(10 + static_cast<std::int64_t>(i),
                                        11 + static_cast<std::int64_t>(i));
                        },
                        .number_sign_span = Span(10, 10)});
}

struct Case {
    const char* digits;
    bool math;
    bool sign;
    const char* dots;
    const char* codes;
};

TEST(EmitDigitRun, CellsAndWarningsByPolicy) {
    const auto profile = make_profile(small_fields());
    const Case cases[] = {
        {"42", false, true, "3456-145-12", ""},
        {"42", false, false, "145-12", ""},
        {".5", false, true, "3456-3-15", ""},
        {",5", false, true, "2-15", "MISSING_NUMBER_PART"},
        {",5", false, false, "2-15", ""},
        {"1,234.5", false, true, "3456-1-2-12-14-145-3-15", ""},
        {"２", false, true, "3456-12", ""},
        {"٢", false, true, "3456-12", ""},
        {"２", true, true, "0", "MATH_MISSING_NUMBER_PART MATH_UNKNOWN_DIGIT"},
        {"²", false, true, "0", "MISSING_NUMBER_PART UNKNOWN_DIGIT"},
        {"²", true, false, "0", "MATH_UNKNOWN_DIGIT"},
        {"3．5", false, true, "3456-14-0-15", "UNKNOWN_DIGIT"},
        {"", false, true, "", ""},
    };
    for (const Case& c : cases) {
        DigitRun run;
        emit(run, c.digits, *profile, c.math ? MATH_POLICY : kb::number_digit_policy(), c.sign);
        EXPECT_EQ(dots_text(run.cells), c.dots) << c.digits;
        EXPECT_EQ(codes(run.warnings), c.codes) << c.digits;
    }
}

TEST(EmitDigitRun, RolesSpansAndSourceTexts) {
    const auto profile = make_profile(small_fields());
    DigitRun run;
    emit(run, "1,2.5", *profile, kb::number_digit_policy());
    EXPECT_EQ(trace_text(run.cells),
              "number_sign@10,10: digit@10,11:1 thousands_sep@11,12:, digit@12,13:2 "
              "decimal_point@13,14:. digit@14,15:5");
    DigitRun math;
    emit(math, "7", *profile, MATH_POLICY);
    EXPECT_EQ(trace_text(math.cells), "number_sign@10,10: math_digit@10,11:7");
    // A full-width digit keeps its own character as source text.
    DigitRun wide;
    emit(wide, "２", *profile, kb::number_digit_policy(), false);
    EXPECT_EQ(trace_text(wide.cells), "digit@10,11:２");
}

TEST(EmitDigitRun, MessagesQuoteTheRunAndTheCharacter) {
    auto fields = small_fields();
    fields.decimal_point = {};
    fields.digits.insert_or_assign("9", cfg::CellMask{});
    const auto profile = make_profile(fields);
    DigitRun run;
    emit(run, ",9.", *profile, MATH_POLICY);
    ASSERT_EQ(run.warnings.size(), 3u);
    const auto& w = run.warnings.warnings();
    EXPECT_EQ(w[0].message,
              "digit run ',9.' does not start with a digit or decimal point; number sign "
              "suppressed");
    EXPECT_EQ(w[0].surface, ",9.");
    EXPECT_EQ(w[0].span, Span(10, 11));
    EXPECT_EQ(w[0].source, "backend.math");
    EXPECT_EQ(w[1].message, "profile has no cells for 'math_digit' (char '9')");
    EXPECT_EQ(w[1].code, "MATH_MISSING_NUMBER_PART");
    EXPECT_EQ(w[2].message, "profile has no cells for 'decimal_point' (char '.')");
    EXPECT_EQ(w[2].span, Span(12, 13));
    EXPECT_EQ(trace_text(run.cells), "thousands_sep@10,11:, unknown@11,12:9 unknown@12,13:.");

    DigitRun unknown;
    emit(unknown, "x", *profile, kb::number_digit_policy(), false);
    ASSERT_EQ(unknown.warnings.size(), 1u);
    EXPECT_EQ(unknown.warnings.warnings()[0].message, "no braille mapping for digit-run char 'x'");
    EXPECT_EQ(unknown.warnings.warnings()[0].source, "backend.number");
}

TEST(EmitDigitRun, NoSignWithoutProfileSignAndNoSpansWithoutSpanAt) {
    auto fields = small_fields();
    fields.number_sign = {};
    const auto profile = make_profile(fields);
    std::vector<BrailleCell> cells;
    kelvara::core::WarningCollector warnings;
    kb::emit_digit_run(cells, ",5",
                       {.profile = *profile,
                        .warnings = warnings,
                        .policy = kb::number_digit_policy(),
                        .want_number_sign = true,
                        .span_at = nullptr});
    EXPECT_EQ(dots_text(cells), "2-15");
    EXPECT_TRUE(warnings.empty());
    for (const auto& cell : cells) EXPECT_FALSE(cell.source_span());
}

TEST(EmitDigitRun, StrictModeRaisesAtTheFirstWarningKeepingEarlierCells) {
    const auto profile = make_profile(small_fields());
    std::vector<BrailleCell> cells;
    kelvara::core::WarningCollector warnings(kelvara::core::RunMode::strict);
    EXPECT_THROW(kb::emit_digit_run(cells, "1x2",
                                    {.profile = *profile,
                                     .warnings = warnings,
                                     .policy = kb::number_digit_policy(),
                                     .want_number_sign = true,
                                     .span_at = nullptr}),
                 kelvara::core::StrictModeError);
    EXPECT_EQ(dots_text(cells), "3456-1");
}

TEST(AsciiDecimalDigit, DecimalValuesOnly) {
    EXPECT_EQ(kb::ascii_decimal_digit("２"), "2");
    EXPECT_EQ(kb::ascii_decimal_digit("٢"), "2");
    EXPECT_EQ(kb::ascii_decimal_digit("7"), "7");
    EXPECT_EQ(kb::ascii_decimal_digit("²"), std::nullopt);
    EXPECT_EQ(kb::ascii_decimal_digit("12"), std::nullopt);
    EXPECT_EQ(kb::ascii_decimal_digit(""), std::nullopt);
    EXPECT_EQ(kb::ascii_decimal_digit("a"), std::nullopt);
}

}  // namespace
