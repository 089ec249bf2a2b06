// The version 5 walk: prelude, object lists, characters, embellishments,
// templates and their slots, piles, matrices, rulers and definition records,
// fed with equations written by the test builder.
#include "kelvara/frontend/math/adapters/mtef_v5.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "kelvara/core/xml.hpp"
#include "tests/kelvara/frontend/math/adapters/mtef_builder.hpp"

namespace {

namespace mtef = kelvara::frontend::math::adapters::mtef;
using kelvara::test::mtef::V5;

const std::string ROOT = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";

std::string doc(const std::string& body) { return ROOT + body + "</math>"; }

std::string convert(const V5& eq) { return mtef::convert_v5(eq.bytes()); }

std::string error_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const mtef::MtefParseError& error) {
        return error.message();
    }
    return "(no error)";
}

std::string parse_error(const V5& eq) {
    return error_of([&] { mtef::convert_v5(eq.bytes()); });
}

TEST(MtefV5, ConvertsALineOfCharacters) {
    const V5 eq = V5().prelude().line().chr('x').chr('+').chr('1').end().end();
    EXPECT_EQ(convert(eq), doc("<mi>x</mi><mo>+</mo><mn>1</mn>"));
    // Without END the lists end with the data; bytes after the closing END
    // are never read.
    EXPECT_EQ(convert(V5().prelude().line().chr('x')), doc("<mi>x</mi>"));
    EXPECT_EQ(convert(V5().prelude().line().chr('x').end().end().raw({20, 20})), doc("<mi>x</mi>"));
}

TEST(MtefV5, AnswersAStreamWithoutContentWithTheEmptyDocument) {
    const std::string empty =
        "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" data-bk-degraded=\"mtef v5 stream "
        "decoded but contains no equation content\"><merror data-reason=\"mtef v5 stream decoded "
        "but contains no equation content\"><mtext /></merror></math>";
    EXPECT_EQ(convert(V5().prelude().end()), empty);
    EXPECT_EQ(convert(V5().prelude().font_def("Symbol").raw({10, 15, 3}).end()), empty);
    // A template that passes nothing through still leaves its reason.
    const std::string degraded = convert(V5().prelude().line().tmpl(26).end().end());
    EXPECT_NE(degraded.find("data-bk-degraded=\"mtef v5 stream decoded but contains no equation "
                            "content; mtef template not recognised (selector=26, version=5)\""),
              std::string::npos);
    EXPECT_NE(degraded.find("<merror data-reason=\"mtef v5 stream decoded but contains no "
                            "equation content\">"),
              std::string::npos);
}

TEST(MtefV5, RefusesMalformedStreams) {
    struct Case {
        V5 eq;
        std::string message;
    };
    const Case cases[] = {
        {V5().prelude(6), "expected v5 prelude, got version 6"},
        {V5().prelude(4), "expected v5 prelude, got version 4"},
        {V5().raw({5, 1, 0}), "unexpected end of MTEF data"},
        {V5().prelude().raw({20}), "unknown v5 record type 0x14"},
        {V5().prelude().raw({99}), "unknown v5 record type 0x63"},
        {V5().prelude().tmpl(1).raw({100, 0}), "unexpected record 0x64 in v5 tmpl slot list"},
        {V5().prelude().tmpl(1).raw({6, 0, 5}), "unexpected record 0x06 in v5 tmpl slot list"},
        {V5().prelude().raw({2, 0x01, 131, 'x', 0, 1, 0}),
         "unexpected record 0x01 in v5 embell list"},
        {V5().prelude().line().raw({2, 0, 131, 'x'}), "unexpected end of MTEF data (u16)"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.eq), c.message);
}

TEST(MtefV5, SkipsStylingAndFutureRecords) {
    const V5 eq = V5().prelude()
                      .line()
                      .raw({100, 5, 1, 2, 3, 4, 5})  // a future record of five bytes
                      .raw({6, 0x08, 7})             // EMBELL in a list: two bytes, no nudge
                      .raw({9, 101, 1, 2})           // SIZE 101: three bytes
                      .raw({9, 100, 1, 2, 3})        // SIZE 100: four bytes
                      .raw({9, 12, 1})               // SIZE other: two bytes
                      .raw({8, 255, 1, 0, 3})        // FONT_STYLE_DEF with a 16-bit index
                      .raw({15, 2})                  // COLOR
                      .raw({10, 11, 12, 13, 14})     // typesizes
                      .raw({19, 'u', 't', 'f', 0})   // ENCODING_DEF
                      .raw({7, 1, 0, 0, 0})          // RULER of one stop
                      .chr('x')
                      .end()
                      .end();
    EXPECT_EQ(convert(eq), doc("<mi>x</mi>"));
    // A future record longer than the data ends the list quietly.
    EXPECT_EQ(convert(V5().prelude().chr('y').raw({100, 200, 1})), doc("<mi>y</mi>"));
}

TEST(MtefV5, ReadsLineOptions) {
    // Null line with its ruler: nothing, the ruler consumed (a leading 7 is its tag).
    EXPECT_EQ(convert(V5().prelude().raw({1, 0x03, 7, 0}).chr('a').end()), doc("<mi>a</mi>"));
    EXPECT_EQ(convert(V5().prelude().raw({1, 0x03, 1, 0, 0, 0}).chr('a').end()), doc("<mi>a</mi>"));
    // Line spacing (two bytes) and a nudge of six bytes before the content.
    EXPECT_EQ(convert(V5().prelude().raw({1, 0x0C, 128, 128, 1, 0, 2, 0, 9, 9}).chr('b').end()),
              doc("<mi>b</mi>"));
    EXPECT_EQ(convert(V5().prelude().raw({1, 0x08, 128, 127}).chr('b').end()), doc("<mi>b</mi>"));
}

TEST(MtefV5, ChoosesBetweenCodeAndFontPosition) {
    struct Case {
        V5 eq;
        std::string body;
    };
    const Case cases[] = {
        // No MTCode, 8-bit position in the Symbol style.
        {V5().prelude().raw({2, 0x24, 134, 0x61}), "<mi>\u03B1</mi>"},
        // Both positions: the 16-bit one wins.
        {V5().prelude().raw({2, 0x34, 134, 0x20, 0x62, 0x00}), "<mi>\u03B2</mi>"},
        // A plain MTCode beside a position: the code.
        {V5().prelude().raw({2, 0x04, 134, 0x41, 0x00, 0x61}), "<mi>A</mi>"},
        // A private MTCode beside a position: the position.
        {V5().prelude().raw({2, 0x04, 134, 0xB4, 0xF0, 0x61}), "<mi>\u03B1</mi>"},
        // Neither: nothing.
        {V5().prelude().raw({2, 0x20, 134}).chr('z'), "<mi>z</mi>"},
        // Typeface 255 announces a 16-bit signed typeface (-1: the first FONT_DEF).
        {V5().prelude().font_def("Symbol").raw({2, 0x24, 255, 0xFF, 0xFF, 0x61}),
         "<mi>\u03B1</mi>"},
        // Typeface byte 129 is typeface 1, a text style.
        {V5().prelude().raw({2, 0x00, 129, 0x61, 0x00}), "<mi>a</mi>"},
        // Embellishments follow the character.
        {V5().prelude().raw({2, 0x01, 131, 'x', 0}).embell(5).raw({6, 0x08, 128, 127, 10}).end(),
         "<mrow><mover><mi>x</mi><mo>\u2032</mo></mover><mo>\u0338</mo></mrow>"},
        {V5().prelude().raw({2, 0x24, 131, 0x61}),
         "<merror data-bk-soft=\"1\" data-reason=\"mtef-private-glyph: U+0061 "
         "font=unknown\"><mtext>U+0061</mtext></merror>"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.eq), doc(c.body)) << c.body;
}

TEST(MtefV5, TranslatesTemplatesAndRepairsScriptBases) {
    // x, then a superscript whose base line is empty.
    const V5 sup =
        V5().prelude().line().chr('x').tmpl(28).null_line().line().chr('2').end().end().end().end();
    EXPECT_EQ(convert(sup), doc("<msup><mi>x</mi><mn>2</mn></msup>"));
    // The same pair in a slot list makes two slots and no repair.
    const V5 in_slots = V5().prelude().tmpl(1).chr('x').tmpl(28).null_line().chr('2').end().end();
    EXPECT_EQ(convert(in_slots),
              doc("<mrow><mo fence=\"true\">(</mo><mi>x</mi><mo fence=\"true\">)</mo></mrow>"));
    // Variation 0x85 carries a second byte; the selector sees variation 5.
    EXPECT_EQ(convert(V5().prelude().raw({3, 0, 11, 0x85, 0x77, 0}).chr('a').chr('b').end()),
              doc("<mfrac><mi>a</mi><mi>b</mi></mfrac>"));
    // A TMPL with a nudge.
    EXPECT_EQ(convert(V5().prelude().raw({3, 0x08, 1, 2, 10, 0, 0}).chr('r').end()),
              doc("<msqrt><mi>r</mi></msqrt>"));
    // A pile inside a slot is a slot of one table.
    EXPECT_EQ(convert(V5().prelude().tmpl(11).pile().line().chr('a').end().end().chr('b').end()),
              doc("<mfrac><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable><mi>b</mi></mfrac>"));
}

TEST(MtefV5, NumbersFontDefinitionsInTheOrderMet) {
    mtef::FontEnv env;
    const V5 eq = V5().prelude()
                      .font_def("Times")
                      .tmpl(1)
                      .font_def("Courier")
                      .chr('a')
                      .end()
                      .font_def("MT Extra")
                      .raw({2, 0x24, 125, 0x61});  // typeface -3
    EXPECT_EQ(mtef::convert_v5(eq.bytes(), &env),
              doc("<mrow><mo fence=\"true\">(</mo><mi>a</mi><mo fence=\"true\">)</mo></mrow>"
                  "<mo>\u21A6</mo>"));
    EXPECT_EQ(env.explicit_fonts,
              (std::map<long, std::string>{{1, "Times"}, {2, "Courier"}, {3, "MT Extra"}}));
}

TEST(MtefV5, CarriesDegradationsOntoTheRoot) {
    const V5 eq = V5().prelude().line().tmpl(26).chr('a').end().tmpl(30).chr('b').end().end();
    EXPECT_EQ(convert(eq),
              "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" data-bk-degraded=\"mtef template "
              "not recognised (selector=26, version=5); mtef template not recognised (selector=30, "
              "version=5)\"><mi>a</mi><mi>b</mi></math>");
}

TEST(MtefV5, LimitsNestingDepth) {
    auto nested = [](int levels) {
        V5 eq = V5().prelude();
        for (int i = 0; i < levels; ++i) eq.line();
        eq.chr('x');
        for (int i = 0; i < levels; ++i) eq.end();
        return eq;
    };
    EXPECT_EQ(convert(nested(64)), doc("<mi>x</mi>"));
    EXPECT_EQ(parse_error(nested(65)), "MTEF nesting too deep");

    // Each template level costs two: the 32nd template's slot list is refused.
    auto templates = [](int levels) {
        V5 eq = V5().prelude().line();
        for (int i = 0; i < levels; ++i) eq.tmpl(1).line();
        eq.chr('x');
        return eq;
    };
    EXPECT_EQ(error_of([&] { mtef::convert_v5(templates(31).bytes()); }), "(no error)");
    EXPECT_EQ(parse_error(templates(32)), "MTEF tmpl nesting too deep");

    // A CHAR with embellishments directly in a list of depth 64.
    V5 deep = V5().prelude();
    for (int i = 0; i < 64; ++i) deep.line();
    deep.raw({2, 0x01, 131, 'x', 0}).end();
    EXPECT_EQ(parse_error(deep), "MTEF embell nesting too deep");
}

// --- Piles and matrices ---------------------------------------------------------

std::string read_pile(const V5& bytes_after_options, int opts) {
    mtef::FontEnv env;
    mtef::Reader r(bytes_after_options.bytes());
    return kelvara::core::tostring(*mtef::read_pile_v5(r, opts, 1, env));
}

std::string read_matrix(const std::string& bytes, std::size_t* consumed = nullptr) {
    mtef::FontEnv env;
    mtef::Reader r(bytes);
    const auto table = mtef::read_matrix_v5(r, 0, 1, env);
    if (consumed != nullptr) *consumed = r.pos;
    return kelvara::core::tostring(*table);
}

TEST(MtefV5Piles, ReadRowsAsATable) {
    EXPECT_EQ(read_pile(V5().raw({1, 1}).end(), 0), "<mtable />");
    EXPECT_EQ(read_pile(V5().raw({1, 1}).line().chr('a').end().null_line().line().chr('b'), 0),
              "<mtable><mtr><mtd><mi>a</mi></mtd></mtr><mtr><mtd /></mtr><mtr><mtd><mi>b</mi>"
              "</mtd></mtr></mtable>");
    EXPECT_EQ(error_of([] {
                  read_pile(V5().raw({1, 1}).chr('a'), 0);
              }),
              "unexpected record 0x02 in v5 pile");
    EXPECT_EQ(read_pile(V5().raw({128, 128, 0, 0, 0, 0, 1, 1}).end(), 0x08), "<mtable />");
}

TEST(MtefV5Piles, ReadsAmbiguousRulersEitherWay) {
    // Tagged ruler of two stops: the inline reading runs out of data first.
    const V5 tagged = V5().raw({1, 1, 0x07, 0x02, 1, 2, 3, 4, 5, 6, 0x01, 0x00, 0x00, 0x00});
    EXPECT_EQ(read_pile(tagged, 0x02), "<mtable><mtr><mtd /></mtr></mtable>");
    // Inline ruler of seven stops: read in one attempt.
    V5 inline_ruler = V5().raw({1, 1, 0x07});
    for (int i = 0; i < 21; ++i) inline_ruler.raw({0});
    inline_ruler.line().chr('c').end().end();
    EXPECT_EQ(read_pile(inline_ruler, 0x02), "<mtable><mtr><mtd><mi>c</mi></mtd></mtr></mtable>");
    // A line with an inline seven-stop ruler.
    V5 line = V5().prelude().raw({1, 0x02, 0x07});
    for (int i = 0; i < 21; ++i) line.raw({0});
    line.chr('d').end();
    EXPECT_EQ(convert(line), doc("<mi>d</mi>"));
    // Both readings fail: the second reading's error.
    EXPECT_EQ(error_of([] {
                  read_pile(V5().raw({1, 1, 0x07, 0x00, 0x02}), 0x02);
              }),
              "unexpected record 0x02 in v5 pile");
}

TEST(MtefV5Piles, ForgetsFontsOfAFailedRulerReading) {
    // Pile with a ruler: tagged, six stops; the inline reading skips two more
    // bytes and then reads the FONT_DEF one line less deep, so it meets a
    // typesize record among the pile's rows and fails.
    V5 eq = V5().prelude().raw({4, 0x02, 1, 1, 0x07, 0x06});
    for (int i = 0; i < 18; ++i) eq.raw({0});
    eq.raw({1, 0x40, 1, 0x40}).font_def("Symbol").end().raw({10}).end();  // first row
    eq.raw({1, 0x40, 2, 0x24, 127, 0x61}).end();                          // second row, font -1
    eq.end().end();
    mtef::FontEnv env;
    EXPECT_EQ(mtef::convert_v5(eq.bytes(), &env),
              doc("<mtable><mtr><mtd /></mtr><mtr><mtd><mi>\u03B1</mi></mtd></mtr></mtable>"));
    EXPECT_EQ(env.explicit_fonts, (std::map<long, std::string>{{1, "Symbol"}}));
}

TEST(MtefV5Matrices, ReadExactlyRowsTimesColumnsCells) {
    std::size_t consumed = 0;
    EXPECT_EQ(read_matrix(V5().raw({0, 0, 0, 0, 0, 0, 0, 0}).bytes(), &consumed), "<mtable />");
    EXPECT_EQ(consumed, 8U);  // three alignment bytes, R, C, two partition bytes, END
    EXPECT_EQ(read_matrix(V5().raw({0, 0, 0, 2, 0, 0, 0}).bytes()),
              "<mtable><mtr /><mtr /></mtable>");
    const V5 two_by_two =
        V5().raw({0, 0, 0, 2, 2, 0, 0}).line().chr('a').end().end().end().line().chr('d').end();
    EXPECT_EQ(read_matrix(two_by_two.bytes()),
              "<mtable><mtr><mtd><mi>a</mi></mtd><mtd /></mtr><mtr><mtd /><mtd><mi>d</mi></mtd>"
              "</mtr></mtable>");
    // R = 4 takes two row-partition bytes.
    EXPECT_EQ(read_matrix(V5().raw({0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0}).bytes(), &consumed),
              "<mtable><mtr><mtd /></mtr><mtr><mtd /></mtr><mtr><mtd /></mtr><mtr><mtd /></mtr>"
              "</mtable>");
    EXPECT_EQ(consumed, 12U);
    // A following LINE stays for the enclosing list.
    const V5 followed = V5().raw({0, 0, 0, 1, 1, 0, 0}).end().line();
    EXPECT_EQ(read_matrix(followed.bytes(), &consumed), "<mtable><mtr><mtd /></mtr></mtable>");
    EXPECT_EQ(consumed, 8U);
    EXPECT_EQ(error_of([] {
                  read_matrix(V5().raw({0, 0, 0, 1, 1, 0, 0, 3}).bytes());
              }),
              "expected LINE in matrix cell, got 0x03");
    EXPECT_EQ(error_of([] {
                  read_matrix(V5().raw({0, 0, 0, 1, 2, 0, 0, 0}).bytes());
              }),
              "unexpected end of MTEF data");
    EXPECT_EQ(convert(V5().prelude().matrix(1, 1).line().chr('m').end().end()),
              doc("<mtable><mtr><mtd><mi>m</mi></mtd></mtr></mtable>"));
}

TEST(MtefV5Definitions, SkipColourDefinitionsAndPreferences) {
    struct Case {
        std::string bytes;
        std::function<void(mtef::Reader&)> skip;
        std::size_t consumed;
    };
    auto b = [](std::initializer_list<int> v) { return V5().raw(v).bytes(); };
    const Case cases[] = {
        {b({0x05, 1, 0, 2, 0, 3, 0, 4, 0, 'r', 'e', 'd', 0, 9}), mtef::skip_color_def_v5, 13},
        {b({0x00, 1, 0, 2, 0, 3, 0, 9}), mtef::skip_color_def_v5, 7},
        {b({0x02, 1, 0, 2, 0, 3, 0, 9}), mtef::skip_color_def_v5, 7},
        // Two size streams in 21 3F 0F, no spaces, styles: index 0, index 3 + style,
        // 0xFF + 16-bit index + style.
        {b({0, 2, 0x21, 0x3F, 0x0F, 0, 3, 0, 3, 1, 0xFF, 2, 0, 1, 9}), mtef::skip_eqn_prefs_v5, 14},
        // The last style loses its style byte at the end of the data.
        {b({0, 0, 0, 1, 3}), mtef::skip_eqn_prefs_v5, 5},
        // Data ending inside the styles ends the record.
        {b({0, 0, 0, 3, 3, 1}), mtef::skip_eqn_prefs_v5, 6},
        {b({0, 0, 0, 0, 9}), mtef::skip_eqn_prefs_v5, 4},
    };
    for (const auto& c : cases) {
        mtef::Reader r(c.bytes);
        c.skip(r);
        EXPECT_EQ(r.pos, c.consumed) << c.consumed;
    }
    // The streams stop at the end of the data; the count after them cannot be read.
    const std::string cut = b({0, 3, 0x21});
    mtef::Reader rc(cut);
    EXPECT_EQ(error_of([&] { mtef::skip_eqn_prefs_v5(rc); }), "unexpected end of MTEF data");
    EXPECT_EQ(rc.pos, 3U);
    const std::string unterminated = b({0x04, 1, 0, 2, 0, 3, 0, 'x'});
    mtef::Reader r(unterminated);
    EXPECT_EQ(error_of([&] { mtef::skip_color_def_v5(r); }), "unterminated null-terminated string");
    // In a stream, both are read past.
    EXPECT_EQ(convert(V5().prelude().raw({16, 0, 1, 0, 2, 0, 3, 0, 18, 0, 1, 0xF0, 0, 0}).chr('q')),
              doc("<mi>q</mi>"));
}

// A pile with a ruler whose two readings diverge: the tagged one sees the
// content inside two lines, the inline one (two bytes further) inside one, so
// the inline reading reads the whole content and then meets a typesize record
// among the pile's rows. Nested, every level reads the level below twice.
V5 doubling_piles(int levels) {
    V5 eq = V5().prelude();
    for (int i = 0; i < levels; ++i) {
        eq.raw({4, 0x02, 1, 1, 0x07, 0x06});
        for (int s = 0; s < 18; ++s) eq.raw({0});
        eq.raw({1, 0x40, 1, 0x40});
    }
    eq.chr('x');
    for (int i = 0; i < levels; ++i) eq.raw({0, 10, 0, 0});
    return eq;
}

TEST(MtefV5Budgets, BoundsTheRereadingOfNestedRulers) {
    EXPECT_EQ(convert(doubling_piles(1)), doc("<mtable><mtr><mtd><mi>x</mi></mtd></mtr></mtable>"));
    EXPECT_EQ(convert(doubling_piles(2)),
              doc("<mtable><mtr><mtd><mtable><mtr><mtd><mi>x</mi></mtd></mtr></mtable></mtd></mtr>"
                  "</mtable>"));
    const auto start = std::chrono::steady_clock::now();
    const V5 hostile = doubling_piles(20);
    EXPECT_EQ(parse_error(hostile).rfind("MTEF record budget exceeded (more than ", 0), 0U);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(MtefV5Budgets, ReadsAMegabyteInOnePass) {
    V5 big = V5().prelude().line();
    while (big.bytes().size() < 1'000'000) big.chr('x').raw({10, 11, 12, 13, 14, 10, 11, 12});
    const auto start = std::chrono::steady_clock::now();
    const std::string out = convert(big);
    EXPECT_EQ(out.rfind(ROOT + "<mi>x</mi><mi>x</mi>", 0), 0U);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
