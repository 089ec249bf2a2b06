// Words of Chinese or Japanese inside a formula (pandoc sets 表面 caught
// between two dollars as one identifier) are read as the profile reads them
// in prose, never dropped as signs the math tables lack.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/renderer/registry.hpp"

namespace {

using kelvara::pipeline::Pipeline;

struct Written {
    std::string cells;
    std::vector<std::string> codes;
};

Written run(const Pipeline& p, const std::string& markdown) {
    auto doc =
        std::make_shared<kelvara::ir::DocumentIR>(p.parse_text(markdown, {.format = "markdown"}));
    const auto result = p.translate_document(doc);
    auto out = result.render(kelvara::renderer::renderer_registry(), std::string("unicode"));
    Written r{.cells = std::get<kelvara::core::RenderedText>(out).text, .codes = {}};
    for (const auto& w : *result.warnings) r.codes.push_back(w.code);
    return r;
}

std::string math(const std::string& body) { return "$<math>" + body + "</math>$"; }

bool warned(const Written& r, const std::string& code) {
    for (const std::string& c : r.codes)
        if (c == code) return true;
    return false;
}

// One word as an identifier, as an operator and as text: the same cells.
TEST(FormulaWords, IdentifierOperatorAndTextOfOneWordAgree) {
    struct Profile {
        const char* name;
        std::vector<std::string> words;
    };
    const std::vector<Profile> profiles = {
        {"cn_current", {"表面", "最大"}},
        {"cn_ncb", {"表面", "最大"}},
        {"ja_current", {"表面", "最大", "ひょうめん"}},
    };
    for (const Profile& profile : profiles) {
        const Pipeline p({.profile = profile.name});
        for (const std::string& word : profile.words) {
            SCOPED_TRACE(std::string(profile.name) + " " + word);
            const Written as_text = run(p, math("<mtext>" + word + "</mtext>"));
            const Written as_mi = run(p, math("<mi>" + word + "</mi>"));
            const Written as_mo = run(p, math("<mo>" + word + "</mo>"));
            // The same word as prose: the cells the profile writes for it there.
            const Written prose = run(p, word);
            ASSERT_FALSE(prose.cells.empty());
            EXPECT_NE(as_text.cells.find(prose.cells), std::string::npos) << as_text.cells;
            EXPECT_FALSE(warned(as_mi, "MATH_UNKNOWN_IDENTIFIER"));
            EXPECT_FALSE(warned(as_mo, "MATH_UNKNOWN_SYMBOL"));
            EXPECT_EQ(as_mi.cells, as_text.cells);
            EXPECT_EQ(as_mo.cells, as_text.cells);
            const Written sub_text =
                run(p, math("<msub><mi>x</mi><mtext>" + word + "</mtext></msub>"));
            const Written sub_mi = run(p, math("<msub><mi>x</mi><mi>" + word + "</mi></msub>"));
            EXPECT_EQ(sub_mi.cells, sub_text.cells);
        }
    }
}

// A word alone between two single dollars ($表面$) is a formula, as pandoc's
// tex_math_dollars reads it: the cells of the word as an identifier, no
// dollar sign written and no transcriber's note for one.
TEST(FormulaWords, AWordAloneBetweenDollarsIsAFormula) {
    for (const char* profile : {"cn_current", "cn_ncb", "ja_current"}) {
        const Pipeline p({.profile = profile});
        SCOPED_TRACE(profile);
        const Written dollars = run(p, "是$表面$。");
        const Written as_math = run(p, "是" + math("<mi>表面</mi>") + "。");
        EXPECT_EQ(dollars.cells, as_math.cells);
        EXPECT_FALSE(warned(dollars, "UNKNOWN_PUNCT"));
    }
}

// Words among TeX's math between single dollars ($表面积=4\pi r^2$) make a
// formula too, as pandoc reads them: the cells of the MathML pandoc writes
// for it, where the dollar signs and the command's name were written out.
TEST(FormulaWords, WordsAmongTexMathBetweenDollarsAreAFormula) {
    for (const char* profile : {"cn_current", "cn_ncb", "ja_current"}) {
        const Pipeline p({.profile = profile});
        SCOPED_TRACE(profile);
        const Written dollars = run(p, "是$表面积=4\\pi r^2$。");
        const Written as_math = run(p, "是" +
                                           math("<mi>表面积</mi><mo>=</mo><mn>4</mn><mi>π</"
                                                "mi><msup><mi>r</mi><mn>2</mn></msup>") +
                                           "。");
        EXPECT_EQ(dollars.cells, as_math.cells);
    }
}

// pandoc and Office Math write a word one character to an identifier
// (<mi>速</mi><mi>さ</mi>); the characters are read together as the word,
// as its text is, never one by one (ょ alone, or 面积 without its blank).
TEST(FormulaWords, AWordSplitIntoOneCharacterIdentifiersIsReadWhole) {
    struct Profile {
        const char* name;
        std::vector<std::string> words;
    };
    const std::vector<Profile> profiles = {
        {"cn_current", {"三角形的面积"}},
        {"cn_ncb", {"三角形的面积"}},
        {"ja_current", {"ひょうめん", "速さ"}},
    };
    for (const Profile& profile : profiles) {
        const Pipeline p({.profile = profile.name});
        for (const std::string& word : profile.words) {
            SCOPED_TRACE(std::string(profile.name) + " " + word);
            std::string split;
            for (const char32_t cp : kelvara::core::to_u32(word))
                split += "<mi>" + kelvara::core::to_utf8(cp) + "</mi>";
            const Written whole = run(p, math("<mtext>" + word + "</mtext>"));
            const Written one_by_one = run(p, math(split + "<mo>=</mo><mi>x</mi>"));
            const Written text_then =
                run(p, math("<mtext>" + word + "</mtext><mo>=</mo><mi>x</mi>"));
            ASSERT_FALSE(whole.cells.empty());
            EXPECT_EQ(one_by_one.cells, text_then.cells);
        }
    }
}

// The same formulas written in LaTeX (a display formula, which the reader
// takes as math whatever it holds) and in MathML: the same cells.
TEST(FormulaWords, LatexAndMathmlOfOneFormulaAgree) {
    struct Case {
        std::string latex;
        std::string mathml;
    };
    const std::vector<Case> cases = {
        {"\\text{面积} = a b", "<mtext>面积</mtext><mo>=</mo><mi>a</mi><mi>b</mi>"},
        {"表面", "<mi>表面</mi>"},
        {"x_{最大}", "<msub><mi>x</mi><mi>最大</mi></msub>"},
        {"\\mathrm{最大}", "<mi mathvariant=\"normal\">最大</mi>"},
        {"\\mbox{表面}", "<mtext>表面</mtext>"},
    };
    for (const char* profile : {"cn_current", "cn_ncb", "ja_current"}) {
        const Pipeline p({.profile = profile});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(profile) + " " + c.latex);
            const Written from_latex = run(p, "$$" + c.latex + "$$");
            const Written from_mathml = run(p, math(c.mathml));
            EXPECT_FALSE(from_latex.cells.empty());
            EXPECT_EQ(from_latex.cells, from_mathml.cells);
            EXPECT_FALSE(warned(from_latex, "MATH_UNKNOWN_IDENTIFIER"));
        }
    }
}

// The cells of 表面 and 最大 from the 现行盲文 tables: b 12, iao 345, m 134,
// ian 146, z 1356, ui 2456, d 145, a 35; tone 3 is dot 3, tone 4 dots 23.
TEST(FormulaWords, ChineseIdentifierIsWrittenInPinyinCells) {
    struct Case {
        std::string word;
        std::string cells;
    };
    const std::vector<Case> cases = {
        {"表面", "\u2803\u281c\u2804\u280d\u2829\u2806"},
        {"最大", "\u2835\u283a\u2806\u2819\u2814\u2806"},
    };
    const Pipeline p({.profile = "cn_current"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const Written r = run(p, math("<mi>" + c.word + "</mi>"));
        EXPECT_EQ(r.cells, c.cells);
        EXPECT_TRUE(r.codes.empty());
    }
}

}  // namespace
