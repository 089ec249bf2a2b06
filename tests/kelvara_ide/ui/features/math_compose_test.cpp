#include "kelvara_ide/ui/features/math_compose.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvara/pipeline/pipeline.hpp"

namespace {

using kelvara::pipeline::Pipeline;
using kelvara_ide::ui::features::render_math_braille;

// Blank text never reaches the pipeline: with none at all the answer is
// still the empty text, and nothing crashes.
TEST(RenderMathBraille, BlankTextIsEmptyWithoutAPipeline) {
    for (const char* text : {"", " ", " \t\n", "\u3000"})
        EXPECT_EQ(render_math_braille("latex", text, nullptr), "") << '"' << text << '"';
    EXPECT_EQ(render_math_braille("latex", "x^2", nullptr), "");
}

// x squared: letter sign 56, x 1346, superscript 45, number sign 3456, 2 as
// 12; the fraction one half is 1 over the lowered 2 (23). Surrounding blanks
// of the formula change nothing.
TEST(RenderMathBraille, FormulaIsTheUnicodeBrailleOfTheActiveProfile) {
    for (const char* profile : {"cn_current", "cn_ncb"}) {
        const Pipeline pipeline({.profile = profile});
        EXPECT_EQ(render_math_braille("latex", "x^2", &pipeline), "⠰⠭⠘⠼⠃") << profile;
        EXPECT_EQ(render_math_braille("latex", "  x^2 ", &pipeline), "⠰⠭⠘⠼⠃") << profile;
        EXPECT_EQ(render_math_braille("latex", "\\frac{1}{2}", &pipeline), "⠼⠁⠆") << profile;
    }
}

TEST(RenderMathBraille, AFailedTranslationIsEmpty) {
    const Pipeline pipeline({.profile = "cn_current"});
    EXPECT_EQ(render_math_braille("no_such_dialect", "x^2", &pipeline), "");
}

}  // namespace
