#include <gtest/gtest.h>

#include "kelvara/core/inline_math.hpp"
#include "kelvara/input/docx/blocks.hpp"
#include "tests/kelvara/input/docx/docx_test_support.hpp"

namespace {

namespace docx = kelvara::input::docx;
using kelvara_test::docx::xml;

std::vector<std::string> texts(const std::vector<docx::RunItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.block ? "<block>" : item.text);
    return out;
}

std::vector<std::string> walk(const std::string& fragment, docx::FieldState* state) {
    return texts(docx::walk_run(*xml(fragment), state, {}));
}

using Texts = std::vector<std::string>;

TEST(DocxRunsTest, TextTabBreak) {
    docx::FieldState state;
    EXPECT_EQ(walk("<w:r><w:t>a</w:t><w:tab/><w:t xml:space='preserve'> b </w:t><w:br "
                   "w:type='page'/><w:t/></w:r>",
                   &state),
              (Texts{"a", " ", " b ", "\n", ""}));
    EXPECT_EQ(walk("<w:r><w:rPr><w:b/></w:rPr></w:r>", &state), Texts{});
    EXPECT_EQ(walk("<w:r><w:delText>gone</w:delText><w:sym w:char='F0E0'/><w:softHyphen/>"
                   "<w:cr/><w:footnoteRef/></w:r>",
                   &state),
              Texts{});
    // A symbol by its Unicode code is that character; one in a symbol
    // font's private-use positions (F0E0 above) is not known without the font.
    EXPECT_EQ(walk("<w:r><w:sym w:font='Cambria Math' w:char='2192'/><w:sym w:char='03b1'/>"
                   "<w:sym w:char='F0AE'/><w:sym w:char='zz'/><w:sym/></w:r>",
                   &state),
              (Texts{"\u2192", "\u03b1"}));
    // A non-breaking hyphen reads as a hyphen.
    EXPECT_EQ(walk("<w:r><w:t>well</w:t><w:noBreakHyphen/><w:t>known</w:t></w:r>", &state),
              (Texts{"well", "-", "known"}));
}

struct SymbolCase {
    std::string run;
    Texts texts;
    std::vector<std::string> unread;  // the codes DOCX_SYMBOL_UNREAD names
};

// Symbol's chart (Adobe's table of the Symbol font) reads a w:sym's code and
// a Symbol run's text, whether Word moved the position into the private use
// area (F061) or not (61); a position the chart has no Unicode for, and a
// code in a font no chart is known for, are left out and told.
TEST(DocxRunsTest, SymbolFontCharactersAreReadByTheFontsChart) {
    const SymbolCase cases[] = {
        {"<w:sym w:font='Symbol' w:char='F061'/><w:sym w:font='symbol' w:char='0044'/>"
         "<w:sym w:font='Symbol' w:char='F0B3'/><w:sym w:font='Symbol' w:char='F0AE'/>",
         {"\u03b1", "\u0394", "\u2265", "\u2192"},
         {}},
        {"<w:sym w:font='Symbol' w:char='F0E6'/><w:sym w:font='Wingdings' w:char='F0E0'/>"
         "<w:sym w:char='F0AE'/>",
         {},
         {"F0E6", "F0E0", "F0AE"}},
        {"<w:rPr><w:rFonts w:ascii='Symbol' w:hAnsi='Symbol'/></w:rPr><w:t>a+b\uF0B9p</w:t>",
         {"\u03b1+\u03b2\u2260\u03c0"},
         {}},
        {"<w:rPr><w:rFonts w:hAnsi='Symbol'/></w:rPr><w:t>\u00b2\u03b1</w:t>",
         {"\u2033\u03b1"},
         {}},
        {"<w:rPr><w:rFonts w:ascii='Symbol'/></w:rPr><w:t>x\u00ff</w:t>", {"\u03be"}, {"00FF"}},
        {"<w:rPr><w:rFonts w:ascii='Times New Roman'/></w:rPr><w:t>a</w:t>"
         "<w:sym w:font='Cambria Math' w:char='2192'/>",
         {"a", "\u2192"},
         {}},
    };
    for (const auto& c : cases) {
        kelvara::core::WarningCollector warnings;
        const docx::WalkSettings settings{.warnings = &warnings};
        EXPECT_EQ(texts(docx::walk_run(*xml("<w:r>" + c.run + "</w:r>"), nullptr, settings)),
                  c.texts)
            << c.run;
        std::vector<std::string> unread;
        for (const auto& w : warnings.warnings()) {
            if (w.code == "DOCX_SYMBOL_UNREAD") unread.push_back(w.surface.value_or(""));
        }
        EXPECT_EQ(unread, c.unread) << c.run;
    }
}

// Text in a font whose chart is not known keeps its letters, and the reader
// is told once for the run.
TEST(DocxRunsTest, TextInAnUnknownSymbolFontIsTold) {
    kelvara::core::WarningCollector warnings;
    const docx::WalkSettings settings{.warnings = &warnings};
    EXPECT_EQ(texts(docx::walk_run(*xml("<w:r><w:rPr><w:rFonts w:ascii='Wingdings'/></w:rPr>"
                                        "<w:t>J</w:t><w:t>L</w:t></w:r>"),
                                   nullptr, settings)),
              (Texts{"J", "L"}));
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings.warnings()[0].code, "DOCX_SYMBOL_FONT_TEXT");
}

TEST(DocxRunsTest, FieldAcrossFiveRunsYieldsAtItsEnd) {
    docx::FieldState state;
    EXPECT_EQ(walk("<w:r><w:fldChar w:fldCharType='begin'/></w:r>", &state), Texts{});
    EXPECT_EQ(walk("<w:r><w:instrText> DATE </w:instrText></w:r>", &state), Texts{});
    EXPECT_EQ(walk("<w:r><w:fldChar w:fldCharType='separate'/></w:r>", &state), Texts{});
    EXPECT_EQ(walk("<w:r><w:t>1 May</w:t><w:tab/><w:br/><w:drawing/></w:r>", &state), Texts{});
    EXPECT_EQ(walk("<w:r><w:fldChar fldCharType='end'/><w:t>!</w:t></w:r>", &state),
              (Texts{"1 May \n", "!"}));
}

TEST(DocxRunsTest, EqFieldBecomesAnIsland) {
    docx::FieldState state;
    const auto out = walk(
        "<w:r><w:fldChar w:fldCharType='begin'/><w:instrText>EQ \\r(</w:instrText></w:r>", &state);
    EXPECT_EQ(out, Texts{});
    const auto closed = walk(
        "<w:r><w:instrText>2)</w:instrText><w:fldChar w:fldCharType='separate'/><w:t>pic</w:t>"
        "<w:fldChar w:fldCharType='end'/></w:r>",
        &state);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(kelvara::core::inline_math::unwrap(closed[0]).payload, "EQ \\r(2)");
}

TEST(DocxRunsTest, WithoutFieldStateTheCachedTextIsPlainText) {
    EXPECT_EQ(walk("<w:r><w:fldChar w:fldCharType='begin'/><w:instrText>EQ x</w:instrText>"
                   "<w:fldChar w:fldCharType='separate'/><w:t>shown</w:t>"
                   "<w:fldChar w:fldCharType='end'/></w:r>",
                   nullptr),
              Texts{"shown"});
}

TEST(DocxRunsTest, UnresolvedFootnotesAndUnknownObjectsGiveNothing) {
    docx::FieldState state;
    EXPECT_EQ(walk("<w:r><w:footnoteReference w:id='5'/><w:object/><x:t>odd</x:t></w:r>", &state),
              Texts{"odd"});
}

}  // namespace
