#include "kelvara/input/docx/fields.hpp"

#include <gtest/gtest.h>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/inline_math.hpp"
#include "tests/kelvara/input/docx/docx_test_support.hpp"

namespace {

namespace docx = kelvara::input::docx;
using kelvara::core::WarningCollector;
using kelvara_test::docx::xml;

using Closed = std::optional<std::pair<std::string, std::string>>;

TEST(DocxFieldStateTest, OneField) {
    docx::FieldState state;
    state.add_instr("ignored");
    EXPECT_EQ(state.end(), std::nullopt);
    state.begin();
    EXPECT_TRUE(state.collecting_instr());
    state.add_instr(" DATE ");
    state.add_result("lost");
    state.separate();
    EXPECT_TRUE(state.in_cached_result());
    state.add_instr("lost");
    state.add_result("1 May");
    EXPECT_EQ(state.end(), (Closed{{" DATE ", "1 May"}}));
    EXPECT_FALSE(state.in_field());
    EXPECT_FALSE(state.after_separate());
}

TEST(DocxFieldStateTest, NestedFieldsCloseOnlyAtTheOutermostEnd) {
    // A field in the instruction stands there by its result; its own
    // instruction is not part of the outer one.
    docx::FieldState state;
    state.begin();
    state.add_instr("IF ");
    state.begin();
    state.add_instr("PAGE");
    state.separate();
    state.add_result("3");
    EXPECT_EQ(state.end(), std::nullopt);
    EXPECT_TRUE(state.collecting_instr());
    state.add_instr(" = 3 yes");
    state.add_result(" lost");
    state.separate();
    state.add_result("yes");
    EXPECT_EQ(state.end(), (Closed{{"IF 3 = 3 yes", "yes"}}));
}

TEST(DocxFieldStateTest, AFieldInTheResultAddsItsResult) {
    docx::FieldState state;
    state.begin();
    state.add_instr("HYPERLINK \\l x");
    state.separate();
    state.add_result("page ");
    state.begin();
    state.add_instr(" PAGEREF x ");
    EXPECT_FALSE(state.in_cached_result());
    state.separate();
    state.add_result("4");
    EXPECT_EQ(state.end(), std::nullopt);
    EXPECT_TRUE(state.in_cached_result());
    state.add_result(".");
    EXPECT_EQ(state.end(), (Closed{{"HYPERLINK \\l x", "page 4."}}));
}

TEST(DocxFieldStateTest, UnclosedResultIsTakenOnce) {
    docx::FieldState state;
    state.begin();
    state.separate();
    state.add_result("a");
    state.add_result("b");
    EXPECT_EQ(state.take_unclosed_result(), "ab");
    EXPECT_EQ(state.take_unclosed_result(), "");
    EXPECT_TRUE(state.in_field());
}

TEST(DocxFieldsTest, EqFieldsBecomeIslands) {
    const auto island = docx::eq_field_to_inline_math("  EQ \\f(1,\n  2)  ");
    ASSERT_TRUE(island);
    EXPECT_EQ(kelvara::core::inline_math::unwrap(*island),
              (kelvara::core::inline_math::Island{"eq_field", "EQ \\f(1, 2)"}));
    EXPECT_EQ(kelvara::core::inline_math::unwrap(*docx::eq_field_to_inline_math("eq")).payload,
              "eq");
    EXPECT_EQ(docx::eq_field_to_inline_math("EQ\\f(1,2)"), std::nullopt);
    EXPECT_EQ(docx::eq_field_to_inline_math("PAGE"), std::nullopt);
    EXPECT_EQ(docx::eq_field_to_inline_math("  "), std::nullopt);
}

TEST(DocxFieldsTest, ResultRule) {
    WarningCollector warnings;
    EXPECT_EQ(docx::field_result_text(" DATE \\@ x", "1 May 2024", &warnings), "1 May 2024");
    EXPECT_EQ(docx::field_result_text("DATE", " ", &warnings), " ");
    // A link field shows its text; one without text shows nothing and warns not.
    EXPECT_EQ(docx::field_result_text("HYPERLINK \"u\"", "shown", &warnings), "shown");
    EXPECT_EQ(docx::field_result_text("HYPERLINK \"u\"", "", &warnings), std::nullopt);
    EXPECT_EQ(docx::field_result_text("", "", &warnings), std::nullopt);
    // Index, contents and authorities entries are hidden marks: nothing lost.
    for (const char* mark : {" XE \"Egg\" ", "TC \"Intro\" \\l 1", " ta \\l \"x\"", "RD a.docx"}) {
        EXPECT_EQ(docx::field_result_text(mark, "", &warnings), std::nullopt) << mark;
    }
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(docx::field_result_text(" page ", "", &warnings), std::nullopt);
    ASSERT_EQ(warnings.size(), 1u);
    const auto& warning = warnings.warnings().front();
    EXPECT_EQ(warning.code, "DOCX_FIELD_NO_RESULT");
    EXPECT_EQ(warning.message,
              "Word field PAGE has no cached result text; the field's content could not be read");
    EXPECT_EQ(warning.surface, "PAGE");
    EXPECT_EQ(warning.source, "input.docx");
    EXPECT_EQ(warning.span, std::nullopt);
    // Without a collector the loss is silent; strict mode raises.
    EXPECT_EQ(docx::field_result_text("PAGE", "", nullptr), std::nullopt);
    WarningCollector strict(kelvara::core::RunMode::strict);
    EXPECT_THROW(docx::field_result_text("PAGE", "", &strict), kelvara::core::StrictModeError);
}

TEST(DocxFieldsTest, SimpleFieldCachedText) {
    const auto fld =
        xml("<w:fldSimple w:instr='X'><w:r><w:t>a</w:t><w:tab/><w:delText>no</w:delText></w:r>"
            "<w:r><w:br/><m:oMath><m:r><m:t>b</m:t></m:r></m:oMath></w:r></w:fldSimple>");
    EXPECT_EQ(docx::fld_simple_cached_text(*fld), "a \nb");
}

}  // namespace
