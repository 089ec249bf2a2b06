#include <gtest/gtest.h>

#include "kelvara/core/inline_math.hpp"
#include "kelvara/input/docx/blocks.hpp"
#include "tests/kelvara/input/docx/docx_test_support.hpp"

namespace {

namespace docx = kelvara::input::docx;
using docx::ParagraphToken;
using docx::Vert;
using kelvara::core::WarningCollector;
using kelvara_test::docx::xml;

// "t:" + text (+ "^" or "_" for a raised or lowered run), "m:" + island
// source, or "b:" + block type.
std::vector<std::string> describe(const std::vector<ParagraphToken>& tokens) {
    std::vector<std::string> out;
    for (const auto& token : tokens) {
        switch (token.kind) {
            case ParagraphToken::Kind::text:
                out.push_back("t:" + token.text +
                              (token.vert == Vert::super ? "^"
                               : token.vert == Vert::sub ? "_"
                                                         : ""));
                break;
            case ParagraphToken::Kind::math:
                out.push_back("m:" + (kelvara::core::inline_math::is_tagged(token.text)
                                          ? kelvara::core::inline_math::unwrap(token.text).source
                                          : token.text));
                break;
            case ParagraphToken::Kind::block:
                out.push_back("b:" + std::string(token.block->tag()));
                break;
        }
    }
    return out;
}

std::vector<std::string> tokens(const std::string& inner, WarningCollector* warnings = nullptr) {
    const auto p = xml("<w:p>" + inner + "</w:p>");
    return describe(docx::iter_paragraph_tokens(*p, {.warnings = warnings}));
}

using D = std::vector<std::string>;

TEST(DocxTokensTest, MathAndProperties) {
    EXPECT_EQ(tokens("<m:oMathPara><m:oMath/></m:oMathPara>"), D{"b:math_block"});
    EXPECT_EQ(tokens("<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>"), D{"m:omml"});
    EXPECT_EQ(tokens("<w:pPr><w:ins><w:r><w:t>no</w:t></w:r></w:ins><w:sectPr/></w:pPr>"), D{});
}

TEST(DocxTokensTest, VerticalAlignment) {
    EXPECT_EQ(tokens("<w:r><w:rPr><w:vertAlign w:val='superscript'/></w:rPr><w:t>2</w:t></w:r>"
                     "<w:r><w:rPr><w:vertAlign val='subscript'/></w:rPr><w:t>3</w:t></w:r>"
                     "<w:r><w:rPr><w:vertAlign w:val='Superscript'/></w:rPr><w:t>4</w:t></w:r>"
                     "<w:r><w:rPr><w:vertAlign/></w:rPr><w:t>5</w:t></w:r>"
                     "<w:r><w:rPr><w:position w:val='6'/></w:rPr><w:t>6</w:t></w:r>"),
              (D{"t:2^", "t:3_", "t:4", "t:5", "t:6"}));
}

TEST(DocxTokensTest, WrappersAreTransparent) {
    const std::string sup =
        "<w:r><w:rPr><w:vertAlign w:val='superscript'/></w:rPr><w:t>2</w:t></w:r>";
    for (const std::string wrapper :
         {"w:ins", "w:moveTo", "w:smartTag", "w:customXml", "w:hyperlink", "w:dir"}) {
        EXPECT_EQ(tokens("<" + wrapper + "><" + wrapper + ">" + sup + "</" + wrapper + "></" +
                         wrapper + ">"),
                  D{"t:2^"})
            << wrapper;
    }
    EXPECT_EQ(tokens("<w:sdt><w:sdtPr><w:r><w:t>no</w:t></w:r></w:sdtPr><w:sdtContent><w:r><w:t>"
                     "Click here</w:t></w:r></w:sdtContent></w:sdt><w:sdt><w:r/></w:sdt>"
                     "<w:bookmarkStart/><w:proofErr/>"),
              D{"t:Click here"});
}

// Tracked deletions and moved-away content give nothing, equations included.
TEST(DocxTokensTest, RemovedContentGivesNothing) {
    EXPECT_EQ(tokens("<w:del><w:r><w:delText>old</w:delText></w:r><m:oMath/></w:del>"
                     "<w:moveFrom><w:r><w:t>moved</w:t></w:r></w:moveFrom>"
                     "<w:moveTo><w:r><w:t>moved</w:t></w:r></w:moveTo>"),
              D{"t:moved"});
}

TEST(DocxTokensTest, FieldsAcrossWrappersAndUnclosedFields) {
    EXPECT_EQ(tokens("<w:r><w:fldChar w:fldCharType='begin'/><w:instrText>DATE</w:instrText>"
                     "<w:fldChar w:fldCharType='separate'/></w:r><w:ins><w:r><w:t>today</w:t>"
                     "<w:fldChar w:fldCharType='end'/></w:r></w:ins>"),
              D{"t:today"});
    EXPECT_EQ(tokens("<w:r><w:rPr><w:vertAlign w:val='superscript'/></w:rPr><w:fldChar "
                     "w:fldCharType='begin'/><w:instrText>DATE</w:instrText><w:fldChar "
                     "w:fldCharType='separate'/><w:t>left open</w:t></w:r>"),
              D{"t:left open"});
    EXPECT_EQ(tokens("<w:r><w:fldChar w:fldCharType='begin'/><w:instrText>DATE</w:instrText>"
                     "<w:fldChar w:fldCharType='separate'/></w:r>"),
              D{});
}

TEST(DocxTokensTest, SimpleFields) {
    WarningCollector warnings;
    EXPECT_EQ(tokens("<w:fldSimple w:instr=' EQ \\f(1,2) '><w:r><w:t>½</w:t></w:r></w:fldSimple>",
                     &warnings),
              D{"m:eq_field"});
    EXPECT_EQ(tokens("<w:fldSimple w:instr='AUTHOR'><w:r><w:rPr><w:vertAlign "
                     "w:val='superscript'/></w:rPr><w:t>Ann</w:t></w:r></w:fldSimple>",
                     &warnings),
              D{"t:Ann"});
    EXPECT_EQ(tokens("<w:fldSimple><w:r><w:t>x</w:t></w:r></w:fldSimple>", &warnings), D{});
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(tokens("<w:fldSimple w:instr='NUMPAGES'/>", &warnings), D{});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.warnings()[0].surface, "NUMPAGES");
}

TEST(DocxTokensTest, InlineMathTest) {
    const std::string tagged = kelvara::core::inline_math::wrap("omml", "x");
    EXPECT_TRUE(docx::is_inline_math(tagged));
    EXPECT_TRUE(docx::is_inline_math("$<math><mi>x</mi></math>$"));
    EXPECT_FALSE(docx::is_inline_math("$x+1$"));
    EXPECT_FALSE(docx::is_inline_math("$<math><mi>x</mi></math>"));
}

}  // namespace
