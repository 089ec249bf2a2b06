// The walk of versions 2 to 4: one tag byte carries type and options; FONT
// records name the fonts of the characters after them; piles and matrices
// become tables.
#include "kelvara/frontend/math/adapters/mtef_v3.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "kelvara/core/xml.hpp"
#include "tests/kelvara/frontend/math/adapters/mtef_builder.hpp"

namespace {

namespace mtef = kelvara::frontend::math::adapters::mtef;
using kelvara::test::mtef::V3;

const std::string ROOT = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";
const std::string EMPTY =
    "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" data-bk-degraded=\"mtef v3 stream decoded "
    "but contains no equation content\"><merror data-reason=\"mtef v3 stream decoded but contains "
    "no equation content\"><mtext /></merror></math>";

std::string doc(const std::string& body) { return ROOT + body + "</math>"; }

std::string convert(const V3& eq) { return mtef::convert_v3(eq.bytes()); }

std::string parse_error(const V3& eq) {
    try {
        mtef::convert_v3(eq.bytes());
    } catch (const mtef::MtefParseError& error) {
        return error.message();
    }
    return "(no error)";
}

TEST(MtefV3, ConvertsTheSameRecordsForVersions2To4) {
    for (const int version : {2, 3, 4}) {
        const V3 eq = V3().prelude(version).line().chr('a').chr('=').chr('1').end().end();
        EXPECT_EQ(convert(eq), doc("<mi>a</mi><mo>=</mo><mn>1</mn>")) << version;
    }
    EXPECT_EQ(parse_error(V3().prelude(5)), "expected v2/3/4 prelude, got version 5");
    EXPECT_EQ(parse_error(V3().prelude(1)), "expected v2/3/4 prelude, got version 1");
}

TEST(MtefV3, AnswersAStreamWithoutContentWithTheEmptyDocument) {
    EXPECT_EQ(convert(V3().prelude().end()), EMPTY);
    EXPECT_EQ(convert(V3().prelude()), EMPTY);
    EXPECT_EQ(convert(V3().prelude().font(3, "Symbol").raw({9, 12, 1, 10, 14}).end()), EMPTY);
}

TEST(MtefV3, EndsListsAndRefusesUnknownTypes) {
    // 0x10 is an END with an option bit.
    EXPECT_EQ(convert(V3().prelude().chr('x').raw({0x10}).chr('y')), doc("<mi>x</mi>"));
    EXPECT_EQ(convert(V3().prelude().chr('x')), doc("<mi>x</mi>"));
    EXPECT_EQ(parse_error(V3().prelude().raw({0x0F})), "unknown v3 record type 0x0f");
    EXPECT_EQ(parse_error(V3().prelude().chr('x').raw({0x1F})), "unknown v3 record type 0x0f");
}

TEST(MtefV3, ReadsLineOptionsAndRulers) {
    // Null line with a ruler; the ruler record's tag must say RULER.
    EXPECT_EQ(convert(V3().prelude().line(0x3).raw({7, 0}).chr('a')), doc("<mi>a</mi>"));
    EXPECT_EQ(parse_error(V3().prelude().line(0x3).raw({2, 0})),
              "expected v3 record 0x07, got 0x02");
    // Line spacing is one byte; a nudge two or six.
    EXPECT_EQ(convert(V3().prelude().line(0x4).raw({9}).chr('b').end()), doc("<mi>b</mi>"));
    EXPECT_EQ(convert(V3().prelude().line(0x8).raw({128, 128, 1, 2, 3, 4}).chr('b').end()),
              doc("<mi>b</mi>"));
    // A RULER record directly in an object list is read past; a slot list refuses it.
    EXPECT_EQ(convert(V3().prelude().raw({7, 2, 1, 1, 1, 2, 2, 2}).chr('c')), doc("<mi>c</mi>"));
    EXPECT_EQ(parse_error(V3().prelude().tmpl(1).raw({7, 0})),
              "unexpected record 0x07 in v3 tmpl slot list");
}

TEST(MtefV3, ReadsCharactersThroughTheirFonts) {
    struct Case {
        V3 eq;
        std::string body;
    };
    const Case cases[] = {
        // Style 6 is the Symbol font: the value is a position.
        {V3().prelude().chr(0x61, 6), "<mi>\u03B1</mi>"},
        {V3().prelude().chr(0x61, 3), "<mi>a</mi>"},
        {V3().prelude().chr(0x100, 6), "<mtext>\u0100</mtext>"},
        // FONT 3 "Symbol", then typeface byte 125 (= -3).
        {V3().prelude().font(3, "Symbol").raw({2, 125, 0x61, 0}), "<mi>\u03B1</mi>"},
        {V3().prelude().raw({2, 125, 0x61, 0}).font(3, "Symbol"), "<mi>a</mi>"},
        // A later FONT with the same number replaces the name.
        {V3().prelude().font(3, "Symbol").font(3, "Times").raw({2, 125, 0x61, 0}), "<mi>a</mi>"},
        // Embellishments follow option 0x2; option 0x1 reads none.
        {V3().prelude().chr('x', 3, 0x2).embell(5).raw({0x86, 128, 127, 16}).end(),
         "<munder><mover><mi>x</mi><mo>\u2032</mo></mover><mo>\u00AF</mo></munder>"},
        {V3().prelude().chr('x', 3, 0x1).embell(5).raw({0x86, 1, 2, 9}).chr('y'),
         "<mi>x</mi><mi>y</mi>"},
        // A nudge comes before the typeface.
        {V3().prelude().raw({0x82, 128, 127, 131, 'x', 0}), "<mi>x</mi>"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.eq), doc(c.body)) << c.body;
    // A FONT in an embellishment list is stored.
    mtef::FontEnv env;
    mtef::convert_v3(V3().prelude().chr('x', 3, 0x2).font(2, "MT Extra").end().bytes(), &env);
    EXPECT_EQ(env.explicit_fonts, (std::map<long, std::string>{{2, "MT Extra"}}));
    EXPECT_EQ(parse_error(V3().prelude().chr('x', 3, 0x2).line()),
              "unexpected record 0x01 in v3 embell list");
    EXPECT_EQ(parse_error(V3().prelude().tmpl(1).embell(3)),
              "unexpected record 0x06 in v3 tmpl slot list");
}

TEST(MtefV3, TranslatesTemplatesAndRepairsScriptBases) {
    // x, then a superscript (selector 15, variation 2) with an empty base.
    const V3 sup =
        V3().prelude().line().chr('x').tmpl(15, 2).line(0x1).line().chr('2').end().end().end();
    EXPECT_EQ(convert(sup), doc("<msup><mi>x</mi><mn>2</mn></msup>"));
    const V3 fraction = V3().prelude().tmpl(14).line().chr('1').end().line().chr('2').end().end();
    EXPECT_EQ(convert(fraction), doc("<mfrac><mn>1</mn><mn>2</mn></mfrac>"));
    // Slot lists take FONT, SIZE and typesize records without making slots.
    const V3 radical =
        V3().prelude().tmpl(13).chr('r').font(4, "Symbol").raw({9, 101, 1, 0, 10}).end();
    EXPECT_EQ(convert(radical), doc("<msqrt><mi>r</mi></msqrt>"));
    // A template with a nudge; an unknown one degrades.
    EXPECT_EQ(convert(V3().prelude().raw({0x83, 1, 2, 40, 0, 0}).chr('q').end()),
              "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" data-bk-degraded=\"mtef template "
              "not recognised (selector=40, version=3)\"><mi>q</mi></math>");
}

TEST(MtefV3, ReadsPilesAndMatrices) {
    EXPECT_EQ(convert(V3().prelude().pile().end()), doc("<mtable />"));
    EXPECT_EQ(convert(V3().prelude().pile().line().chr('a').end().line(0x1).end()),
              doc("<mtable><mtr><mtd><mi>a</mi></mtd></mtr><mtr><mtd /></mtr></mtable>"));
    EXPECT_EQ(convert(V3().prelude().pile(0x2).raw({7, 0}).line().chr('p')),
              doc("<mtable><mtr><mtd><mi>p</mi></mtd></mtr></mtable>"));
    EXPECT_EQ(parse_error(V3().prelude().pile().chr('a')), "unexpected record 0x02 in v3 pile");

    EXPECT_EQ(convert(V3().prelude().matrix(0, 0).end()), doc("<mtable />"));
    EXPECT_EQ(convert(V3().prelude().matrix(2, 0)), doc("<mtable><mtr /><mtr /></mtable>"));
    EXPECT_EQ(convert(V3().prelude().matrix(2, 2).raw({0, 0, 0, 0, 0}).chr('z')),
              doc("<mtable><mtr><mtd /><mtd /></mtr><mtr><mtd /><mtd /></mtr></mtable><mi>z</mi>"));
    // 0x10 after the cells is an END with options: left for the enclosing list.
    EXPECT_EQ(convert(V3().prelude().matrix(1, 1).line().chr('m').end().raw({0x10}).chr('n')),
              doc("<mtable><mtr><mtd><mi>m</mi></mtd></mtr></mtable>"));
    EXPECT_EQ(parse_error(V3().prelude().matrix(1, 1).font(1, "Symbol")),
              "expected LINE in v3 matrix cell, got 0x08");
    EXPECT_EQ(parse_error(V3().prelude().matrix(1, 2).end()), "unexpected end of MTEF data");
    // R = 4 reads two row-partition bytes (the builder writes them).
    EXPECT_EQ(convert(V3().prelude().matrix(4, 1).raw({0, 0, 0, 0})),
              doc("<mtable><mtr><mtd /></mtr><mtr><mtd /></mtr><mtr><mtd /></mtr><mtr><mtd /></mtr>"
                  "</mtable>"));
    // Piles and matrices in a slot list are slots of one table.
    EXPECT_EQ(convert(V3().prelude().tmpl(14).pile().end().matrix(0, 0).end()),
              doc("<mfrac><mtable /><mtable /></mfrac>"));
}

TEST(MtefV3, SkipsSizesAndNudges) {
    EXPECT_EQ(convert(V3().prelude().raw({9, 101, 1, 2, 9, 100, 1, 2, 3, 9, 12, 1}).chr('s')),
              doc("<mi>s</mi>"));
    EXPECT_EQ(convert(V3().prelude().raw({0x86, 128, 128, 1, 2, 3, 4, 7}).chr('e')),
              doc("<mi>e</mi>"));
    EXPECT_EQ(convert(V3().prelude().raw({0x06, 7}).chr('e')), doc("<mi>e</mi>"));
}

TEST(MtefV3, LimitsNestingDepth) {
    auto nested = [](int levels) {
        V3 eq = V3().prelude();
        for (int i = 0; i < levels; ++i) eq.line();
        return eq.chr('x');
    };
    EXPECT_EQ(convert(nested(64)), doc("<mi>x</mi>"));
    EXPECT_EQ(parse_error(nested(65)), "MTEF nesting too deep");
    auto templates = [](int levels) {
        V3 eq = V3().prelude().line();
        for (int i = 0; i < levels; ++i) eq.tmpl(1).line();
        return eq.chr('x');
    };
    EXPECT_EQ(parse_error(templates(31)), "(no error)");
    EXPECT_EQ(parse_error(templates(32)), "MTEF tmpl nesting too deep");
}

}  // namespace
