// MathML from MTEF records already read: character atoms, embellishments, the
// private-glyph marker, script bases, the empty-content document and the
// template translation of both selector tables.
#include "kelvara/frontend/math/adapters/mtef_mathml.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/mtef_reader.hpp"

namespace {

namespace mtef = kelvara::frontend::math::adapters::mtef;
using kelvara::core::ElementPtr;
using mtef::Atoms;
using mtef::Slots;

std::string xml(const Atoms& atoms) {
    std::string out;
    for (const auto& atom : atoms) out += kelvara::core::tostring(*atom);
    return out;
}

ElementPtr atom(std::string tag, std::string text) {
    auto node = kelvara::core::make_element(std::move(tag));
    node->text = std::move(text);
    return node;
}

ElementPtr mi(std::string text) { return atom("mi", std::move(text)); }
ElementPtr mn(std::string text) { return atom("mn", std::move(text)); }

TEST(MtefCharacters, BuildsOneAtomPerCharacter) {
    struct Case {
        std::optional<long> value;
        std::string expected;
    };
    const Case cases[] = {
        {0x78, "<mi>x</mi>"},
        {0x32, "<mn>2</mn>"},
        {0x2B, "<mo>+</mo>"},
        {0xB2, "<mn>\u00B2</mn>"},
        {0xE9, "<mtext>\u00E9</mtext>"},
        {0x4E2D, "<mtext>\u4E2D</mtext>"},
        {0x2211, "<mo>\u2211</mo>"},
        {0xE90C, "<mo>\u2286</mo>"},
        {0xED04, "<mtext>\u2146</mtext>"},
        {0x3C, "<mo>&lt;</mo>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml(mtef::char_to_mathml(c.value, {})), c.expected) << *c.value;
    }
}

TEST(MtefCharacters, DropsWhatIsNoCharacter) {
    for (const std::optional<long> value :
         {std::optional<long>{}, std::optional<long>{0}, std::optional<long>{0xEEFF},
          std::optional<long>{0xEF00}, std::optional<long>{0xEF08}, std::optional<long>{0xD800},
          std::optional<long>{0x20}, std::optional<long>{0xA0}, std::optional<long>{0x3000},
          // Characters an XML document cannot carry.
          std::optional<long>{0x01}, std::optional<long>{0x1B}, std::optional<long>{0xFFFF}}) {
        EXPECT_TRUE(mtef::char_to_mathml(value, {5}).empty()) << value.value_or(-1);
    }
}

TEST(MtefCharacters, MarksUnnamedPrivateGlyphsSoftly) {
    EXPECT_EQ(xml(mtef::char_to_mathml(0xF061, {}, "Symbol")), "<mi>\u03B1</mi>");
    const std::string unknown =
        "<merror data-bk-soft=\"1\" data-reason=\"mtef-private-glyph: U+F061 "
        "font=unknown\"><mtext>U+F061</mtext></merror>";
    EXPECT_EQ(xml(mtef::char_to_mathml(0xF061, {})), unknown);
    EXPECT_EQ(xml(mtef::char_to_mathml(0xF061, {}, "")), unknown);
    EXPECT_EQ(xml(mtef::char_to_mathml(0xF061, {}, "MT Extra")),
              "<merror data-bk-soft=\"1\" data-reason=\"mtef-private-glyph: U+F061 font=MT "
              "Extra\"><mtext>U+F061</mtext></merror>");
    // Embellishments are not applied to the marker.
    EXPECT_EQ(xml(mtef::char_to_mathml(0xF0E6, {5, 10}, "Symbol")),
              "<merror data-bk-soft=\"1\" data-reason=\"mtef-private-glyph: U+F0E6 "
              "font=Symbol\"><mtext>U+F0E6</mtext></merror>");
    EXPECT_EQ(xml(mtef::position_to_mathml(0x60, {}, "Symbol")),
              "<merror data-bk-soft=\"1\" data-reason=\"mtef-private-glyph: U+0060 "
              "font=Symbol\"><mtext>U+0060</mtext></merror>");
    EXPECT_EQ(xml(mtef::position_to_mathml(0x61, {9}, "Symbol")),
              "<mover><mi>\u03B1</mi><mo>^</mo></mover>");
    EXPECT_TRUE(mtef::position_to_mathml(0x20, {}, "MT Extra").empty());
}

TEST(MtefCharacters, WrapsEmbellishmentsInnermostFirst) {
    struct Case {
        std::vector<int> codes;
        std::string expected;
    };
    const Case cases[] = {
        {{5}, "<mover><mi>x</mi><mo>\u2032</mo></mover>"},
        {{16}, "<munder><mi>x</mi><mo>\u00AF</mo></munder>"},
        {{17}, "<mover><mi>x</mi><mo>\u00AF</mo></mover>"},
        {{10}, "<mrow><mi>x</mi><mo>\u0338</mo></mrow>"},
        {{5, 10}, "<mrow><mover><mi>x</mi><mo>\u2032</mo></mover><mo>\u0338</mo></mrow>"},
        {{1}, "<mi>x</mi>"},
        {{21}, "<mi>x</mi>"},
        {{2}, "<mover><mi>x</mi><mo>\u02D9</mo></mover>"},
        {{20}, "<mover><mi>x</mi><mo>\u2323</mo></mover>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml(mtef::char_to_mathml(0x78, c.codes)), c.expected);
    }
}

TEST(MtefCharacters, MovesThePrecedingAtomIntoAnEmptyScriptBase) {
    auto script = [](ElementPtr base) {
        auto sup = kelvara::core::make_element("msup");
        sup->append(std::move(base));
        sup->append(mn("2"));
        return sup;
    };
    Atoms sink{mi("x")};
    Atoms built{script(kelvara::core::make_element("mrow"))};
    mtef::attach_preceding_base(sink, built);
    EXPECT_TRUE(sink.empty());
    EXPECT_EQ(xml(built), "<msup><mi>x</mi><mn>2</mn></msup>");

    // A base mrow holding only a blank still counts as empty.
    Atoms sink2{mi("y")};
    Atoms built2{script(atom("mrow", " "))};
    mtef::attach_preceding_base(sink2, built2);
    EXPECT_EQ(xml(built2), "<msup><mi>y</mi><mn>2</mn></msup>");

    auto filled_row = kelvara::core::make_element("mrow");
    filled_row->append(mi("a"));
    auto frac = kelvara::core::make_element("mfrac");
    frac->append(kelvara::core::make_element("mrow"));
    const std::vector<Atoms> untouched = {
        {script(kelvara::core::make_element("mrow")), mi("z")},
        {frac},
        {script(mi("b"))},
        {script(filled_row)},
        {script(atom("mrow", "c"))},
    };
    for (const auto& original : untouched) {
        Atoms s{mi("x")};
        Atoms b = original;
        const std::string before = xml(b);
        mtef::attach_preceding_base(s, b);
        EXPECT_EQ(s.size(), 1U) << before;
        EXPECT_EQ(xml(b), before);
    }
    Atoms empty_sink;
    Atoms b{script(kelvara::core::make_element("mrow"))};
    mtef::attach_preceding_base(empty_sink, b);
    EXPECT_EQ(xml(b), "<msup><mrow /><mn>2</mn></msup>");
}

TEST(MtefDocuments, BuildsTheEmptyContentDocument) {
    EXPECT_EQ(mtef::degraded_merror_math("R"),
              "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" data-bk-degraded=\"R\">"
              "<merror data-reason=\"R\"><mtext /></merror></math>");
    const std::vector<std::string> reasons = {"D1", "D2"};
    EXPECT_EQ(mtef::degraded_merror_math("R", &reasons),
              "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" data-bk-degraded=\"R; D1; "
              "D2\"><merror data-reason=\"R\"><mtext /></merror></math>");
    EXPECT_EQ(mtef::math_document({mi("x")}, reasons),
              "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" data-bk-degraded=\"D1; "
              "D2\"><mi>x</mi></math>");
    EXPECT_EQ(mtef::math_document({mi("x")}, {}),
              "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mi>x</mi></math>");
}

std::string build(int selector, int variation, const Slots& slots, int version) {
    return xml(mtef::build_tmpl(selector, variation, slots, version));
}

TEST(MtefTemplates, TranslatesVersion5Selectors) {
    const Slots x_ab{{mi("x")}, {mi("a")}, {mi("b")}};
    struct Case {
        int selector;
        Slots slots;
        std::string expected;
    };
    const std::string fence_x = "<mi>x</mi>";
    const Case cases[] = {
        {1, x_ab, "<mrow><mo fence=\"true\">(</mo><mi>x</mi><mo fence=\"true\">)</mo></mrow>"},
        {0,
         {{mi("x")}},
         "<mrow><mo fence=\"true\">\u27E8</mo><mi>x</mi><mo fence=\"true\">\u27E9</mo></mrow>"},
        {7, {}, "<mrow><mo fence=\"true\">\u2308</mo><mo fence=\"true\">\u2309</mo></mrow>"},
        {10, {{mi("x")}, {}}, "<msqrt><mi>x</mi></msqrt>"},
        {10, {{mi("x")}, {mn("3")}}, "<mroot><mi>x</mi><mn>3</mn></mroot>"},
        {11,
         {{mi("a")}, {mi("b"), atom("mo", "+"), mi("c")}},
         "<mfrac><mi>a</mi><mrow><mi>b</mi><mo>+</mo><mi>c</mi></mrow></mfrac>"},
        {11, {{mi("a")}}, "<mfrac><mi>a</mi><mrow /></mfrac>"},
        {11, {}, "<mfrac><mrow /><mrow /></mfrac>"},
        {12, x_ab, "<munder><mi>x</mi><mo>\u00AF</mo></munder>"},
        {13, x_ab, "<mover><mi>x</mi><mo>\u00AF</mo></mover>"},
        {14, x_ab, "<mover><mi>x</mi><mo>\u2192</mo></mover>"},
        {15, {{mi("x")}, {}, {}}, "<mrow><mo>\u222B</mo><mi>x</mi></mrow>"},
        {15,
         {{mi("x")}, {}, {mi("b")}},
         "<mrow><mover><mo>\u222B</mo><mi>b</mi></mover><mi>x</mi></mrow>"},
        {16, x_ab,
         "<mrow><munderover><mo>\u2211</mo><mi>a</mi><mi>b</mi></munderover><mi>x</mi></mrow>"},
        {22,
         {{mi("x")}, {mi("a")}},
         "<mrow><munder><mo>\u2211</mo><mi>a</mi></munder><mi>x</mi></mrow>"},
        {21, {}, "<mrow><mo>\u222B</mo></mrow>"},
        {23, x_ab, "<munder><mi>x</mi><mi>a</mi></munder>"},
        {24, x_ab, "<mover><mi>x</mi><mo>\u23DE</mo></mover>"},
        {25, x_ab, "<munder><mi>x</mi><mo>\u23DF</mo></munder>"},
        {27, {{}, {mn("2")}}, "<msub><mrow /><mn>2</mn></msub>"},
        {28, {{}, {mn("2")}}, "<msup><mrow /><mn>2</mn></msup>"},
        {29, {{}, {mn("1")}, {mn("2")}}, "<msubsup><mrow /><mn>1</mn><mn>2</mn></msubsup>"},
        {31, x_ab, "<mover><mi>x</mi><mo>\u2192</mo></mover>"},
        {32, x_ab, "<mover><mi>x</mi><mo>\u02DC</mo></mover>"},
        {33, x_ab, "<mover><mi>x</mi><mo>^</mo></mover>"},
        {34, x_ab, "<mover><mi>x</mi><mo>\u2322</mo></mover>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build(c.selector, 0, c.slots, 5), c.expected) << c.selector;
}

TEST(MtefTemplates, ReadsCustomFencesFromTheirSlots) {
    const Slots both{{mi("x")}, {atom("mo", "[")}, {atom("mo", ")")}};
    EXPECT_EQ(build(9, 0, both, 5),
              "<mrow><mo fence=\"true\">[</mo><mi>x</mi><mo fence=\"true\">)</mo></mrow>");
    const Slots open_only{{mi("x")}, {atom("mo", "[")}, {}};
    EXPECT_EQ(build(8, 0, open_only, 5), "<mrow><mo fence=\"true\">[</mo><mi>x</mi></mrow>");
    const Slots two_atoms{{mi("x")}, {atom("mo", "[")}, {atom("mo", ")"), atom("mo", ")")}};
    EXPECT_EQ(build(8, 0, two_atoms, 5), "<mrow><mo fence=\"true\">[</mo><mi>x</mi></mrow>");
    EXPECT_EQ(build(9, 0, {{mi("x")}}, 5), "<mrow><mi>x</mi></mrow>");
}

TEST(MtefTemplates, TranslatesVersion3Selectors) {
    const Slots x_ab{{mi("x")}, {mi("a")}, {mi("b")}};
    struct Case {
        int selector;
        int variation;
        Slots slots;
        std::string expected;
    };
    const Case cases[] = {
        {11, 0, x_ab, "<mrow><mo fence=\"true\">[</mo><mi>x</mi><mo fence=\"true\">)</mo></mrow>"},
        {10, 0, x_ab, "<mrow><mo fence=\"true\">]</mo><mi>x</mi><mo fence=\"true\">[</mo></mrow>"},
        {13, 0, x_ab, "<mroot><mi>x</mi><mi>a</mi></mroot>"},
        {14, 0, x_ab, "<mfrac><mi>x</mi><mi>a</mi></mfrac>"},
        {15, 0x02, x_ab, "<msup><mi>x</mi><mi>a</mi></msup>"},
        {15, 0x01, x_ab, "<msub><mi>x</mi><mi>a</mi></msub>"},
        {15, 0x03, x_ab, "<msubsup><mi>x</mi><mi>a</mi><mi>b</mi></msubsup>"},
        {15, 0x00, x_ab, "<mi>x</mi>"},
        {29,
         0x02,
         {{mi("x")}, {mi("a")}},
         "<mrow><mover><mo>\u2211</mo><mrow /></mover><mi>x</mi></mrow>"},
        {29, 0x00, x_ab, "<mrow><mo>\u2211</mo><mi>x</mi></mrow>"},
        {22, 0x03, x_ab,
         "<mrow><munderover><mo>\u222C</mo><mi>a</mi><mi>b</mi></munderover><mi>x</mi></mrow>"},
        {27, 0, x_ab, "<mover><mi>x</mi><mo>\u23DE</mo></mover>"},
        {39, 0, x_ab, "<munder><mi>x</mi><mi>a</mi></munder>"},
        {41, 0, x_ab, "<mrow><mi>x</mi><mo>/</mo><mi>a</mi></mrow>"},
        {44, 0, x_ab,
         "<mmultiscripts><mi>x</mi><none /><none /><mprescripts /><mi>a</mi><mi>b</mi>"
         "</mmultiscripts>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build(c.selector, c.variation, c.slots, 3), c.expected) << c.selector;
    }
}

TEST(MtefTemplates, SelectorTablesHoldTheirEntries) {
    int v5 = 0;
    int v3 = 0;
    for (int selector = 0; selector < 256; ++selector) {
        v5 += mtef::find_template_handler(selector, 5) != nullptr ? 1 : 0;
        v3 += mtef::find_template_handler(selector, 3) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(v5, 33);
    EXPECT_EQ(v3, 39);
    for (const int missing : {26, 30, 35})
        EXPECT_EQ(mtef::find_template_handler(missing, 5), nullptr);
    for (const int missing : {18, 19, 20, 40, 42, 43, 45}) {
        EXPECT_EQ(mtef::find_template_handler(missing, 4), nullptr);
    }
}

TEST(MtefTemplates, PassesUnknownSelectorsThroughAndRecordsWhy) {
    const Slots slots{{mi("a")}, {mi("b"), mi("c")}};
    mtef::FontEnv env;
    EXPECT_EQ(xml(mtef::build_tmpl(26, 0, slots, 5, &env)), "<mi>a</mi><mi>b</mi><mi>c</mi>");
    EXPECT_EQ(xml(mtef::build_tmpl(40, 0, slots, 3, &env)), "<mi>a</mi><mi>b</mi><mi>c</mi>");
    EXPECT_EQ(xml(mtef::build_tmpl(40, 0, slots, 3)), "<mi>a</mi><mi>b</mi><mi>c</mi>");
    EXPECT_EQ(env.degradations,
              (std::vector<std::string>{"mtef template not recognised (selector=26, version=5)",
                                        "mtef template not recognised (selector=40, version=3)"}));
}

TEST(MtefTemplates, FallsBackWhenAHandlerFails) {
    const Slots slots{{mi("a")}, {mi("b")}};
    mtef::FontEnv env;
    const mtef::TemplateHandler failing = [](int, const Slots&) -> Atoms {
        throw std::runtime_error("slot shape");
    };
    EXPECT_EQ(xml(mtef::run_template_handler(failing, 11, 0, slots, 5, &env)),
              "<mi>a</mi><mi>b</mi>");
    ASSERT_EQ(env.degradations.size(), 1U);
    EXPECT_EQ(
        env.degradations[0].rfind("mtef template conversion failed (selector=11, version=5): ", 0),
        0U);
    EXPECT_NE(env.degradations[0].find("slot shape"), std::string::npos);

    const mtef::TemplateHandler parse_failure = [](int, const Slots&) -> Atoms {
        throw mtef::MtefParseError("bad");
    };
    EXPECT_THROW(mtef::run_template_handler(parse_failure, 11, 0, slots, 5, &env),
                 mtef::MtefParseError);
}

}  // namespace
