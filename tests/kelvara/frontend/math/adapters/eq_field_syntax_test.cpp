#include "kelvara/frontend/math/adapters/eq_field_syntax.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/text.hpp"

namespace kelvara::frontend::math::adapters::eq_field {
namespace {

std::string u8(const std::u32string& s) { return core::to_utf8(s); }

// Tokens as "kind:value" joined by spaces.
std::string dump_tokens(std::string_view text) {
    std::string out;
    for (const Tok& tok : tokenize(core::to_u32(text))) {
        if (!out.empty()) out += ' ';
        switch (tok.type) {
            case TokKind::switch_name:
                out += "switch:";
                break;
            case TokKind::esc:
                out += "esc:";
                break;
            case TokKind::chr:
                out += "char:";
                break;
            case TokKind::lparen:
                out += "lparen:";
                break;
            case TokKind::rparen:
                out += "rparen:";
                break;
            case TokKind::comma:
                out += "comma:";
                break;
            case TokKind::semi:
                out += "semi:";
                break;
        }
        out += u8(tok.value);
    }
    return out;
}

std::string dump(const NodeList& nodes);
std::string dump(const ArgList& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ',';
        out += dump(args[i]);
    }
    return out + "]";
}

struct Dumper {
    std::string operator()(const Text& n) const { return "'" + u8(n.text) + "'"; }
    std::string operator()(const Frac& n) const {
        return "Frac(" + dump(n.num) + "," + dump(n.den) + ")";
    }
    std::string operator()(const Brackets& n) const {
        return "Brackets(" + u8(n.left) + "," + u8(n.right) + "," + dump(n.content) + ")";
    }
    std::string operator()(const Array& n) const {
        return "Array(" + std::to_string(n.cols) + "," + n.align + "," + dump(n.cells) + ")";
    }
    std::string operator()(const Radical& n) const {
        return "Radical(" + (n.index ? dump(*n.index) : std::string("none")) + "," +
               dump(n.radicand) + ")";
    }
    std::string operator()(const Nary& n) const {
        return "Nary(" + u8(n.op) + "," + dump(n.lower) + "," + dump(n.upper) + "," +
               dump(n.integrand) + "," + (n.limits_above ? "above" : "beside") + ")";
    }
    std::string operator()(const Script& n) const {
        return std::string(n.kind == ScriptKind::sup ? "Sup(" : "Sub(") + dump(n.content) + ")";
    }
    std::string operator()(const Box& n) const {
        return "Box(" + std::to_string(n.sides) + "," + dump(n.content) + ")";
    }
    std::string operator()(const Overstrike& n) const {
        return "Overstrike(" + dump(n.items) + "," + n.align + ")";
    }
    std::string operator()(const Displace& n) const { return "Displace(" + n.points + ")"; }
    std::string operator()(const List& n) const { return "List(" + dump(n.items) + ")"; }
    std::string operator()(const Unknown& n) const {
        return "Unknown(" + u8(n.name) + "," + dump(n.args) + ")";
    }
};

std::string dump(const NodeList& nodes) {
    std::string out = "[";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i) out += ' ';
        out += std::visit(Dumper{}, nodes[i].value);
    }
    return out + "]";
}

struct Parsed {
    std::string nodes;
    std::vector<ExtraArgDrop> drops;
};

Parsed parse(std::string_view text) {
    Parser parser(tokenize(core::to_u32(text)));
    NodeList nodes = parser.parse_sequence();
    EXPECT_EQ(parser.depth(), 0);
    EXPECT_EQ(parser.peek(), nullptr) << "the top level reads every token";
    return {dump(nodes), parser.extra_arg_drops()};
}

TEST(EqFieldLexer, TokenKinds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\\f(1,2)", "switch:f lparen:( char:1 comma:, char:2 rparen:)"},
        {"\\F (1,2,3)", "switch:f char:  lparen:( char:1 comma:, char:2 comma:, char:3 rparen:)"},
        {"\\b\\lc\\{", "switch:b switch:lc esc:{"},
        {"\\co2", "switch:co char:2"},
        {"\\alco1", "switch:alco char:1"},
        {"\\s\u4E2D", "switch:s\u4E2D"},
        {"x\\", "char:x char:\\"},
        {"\\\\\\,\\(\\ ", "esc:\\ esc:, esc:( esc: "},
        {"a;b", "char:a semi:; char:b"},
        // Full-width punctuation is ordinary text.
        {"\uFF08\uFF0C\uFF09\uFF1B", "char:\uFF08 char:\uFF0C char:\uFF09 char:\uFF1B"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(dump_tokens(input), expected) << input;
    }
}

TEST(EqFieldParser, WorkedExamples) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\\f(1,2)", "[Frac(['1'],['2'])]"},
        {"\\F (1,2,3)", "[Frac(['1'],['2'])]"},
        {"\\f(1,2", "[Frac(['1'],['2'])]"},
        {"a(b)c", "['a' '(' 'b' ')' 'c']"},
        {"\\f(a(b),c)", "[Frac(['a' '(' 'b'],[]) ',' 'c' ')']"},
        {"\\f(a\\(b\\),c)", "[Frac(['a' '(' 'b' ')'],['c'])]"},
        {"\\f(1\uFF0C2)", "[Frac(['1' '\uFF0C' '2'],[])]"},
        {"\\z(1;2)x", "[Unknown(z,[['1'],['2']]) 'x']"},
        {"\\co2", "[Unknown(co,[]) '2']"},
        {"\\fx(1)", "[Unknown(fx,[['1']])]"},
        {"\\l(,)", "[List([[],[]])]"},
        {"x\\", "['x' '\\']"},
        {"\\f (1,2)", "[Frac(['1'],['2'])]"},
        {"\\f x", "[Frac([],[]) 'x']"},
        {"\\f( x ,2)", "[Frac([' ' 'x' ' '],['2'])]"},
        {"\\l()", "[List([[]])]"},
        {"\\l(a,)", "[List([['a'],[]])]"},
        {"\\x\\co2(1)", "[Box(0,[]) Unknown(co,[]) '2' '(' '1' ')']"},
        {"\\f\\co2(1,2)", "[Frac([],[]) Unknown(co,[]) '2' '(' '1' ',' '2' ')']"},
        {"\\a\\co 2(x,y)", "[Array(1,c,[]) '2' '(' 'x' ',' 'y' ')']"},
        {"\\a\\co\uFF12(x,y)", "[Array(2,c,[['x'],['y']])]"},
        {"\\a\\co0(1,2)", "[Array(1,c,[['1'],['2']])]"},
        {"\\a\\co3\\co(1)", "[Array(3,c,[['1']])]"},
        {"\\a\\vs4\\al\\hs2(1)", "[Array(1,l,[['1']])]"},
        {"\\r(,x)", "[Radical([],['x'])]"},
        {"\\r(x)", "[Radical(none,['x'])]"},
        {"\\b\\lc(x)", "[Brackets((,,[]) 'x' ')']"},
        {"\\b\\bc\\|(x)", "[Brackets(|,|,['x'])]"},
        {"\\b\\rc\\)(x)", "[Brackets(,),['x'])]"},
        {"\\i\\su\\fc\\\u222E(a)", "[Nary(\u222E,['a'],[],[],above)]"},
        {"\\i\\fc\\\u222E\\su(a)", "[Nary(\u2211,['a'],[],[],above)]"},
        {"\\i\\fc\\su(1,n,k)", "[Nary(\u2211,['1'],['n'],['k'],above)]"},
        {"\\i\\in\\pr(i)", "[Nary(\u220F,['i'],[],[],above)]"},
        {"\\s\\up4\\do2(x)", "[Sub(['x'])]"},
        {"\\s\\up0(x)", "[Sup(['x'])]"},
        {"\\x\\le\\le(a)", "[Box(4,['a'])]"},
        {"\\o\\ar(a,b)", "[Overstrike([['a'],['b']],r)]"},
        {"\\d\\fo10\\ba3", "[Displace(-3)]"},
        {"\\d\\fo007\\li", "[Displace(7)]"},
        {"\\d\\ba0", "[Displace(0)]"},
        {"\\d\\ba", "[Displace(0)]"},
        {"\\d\\fo10()", "[Displace(10) '(' ')']"},
        {"\\d\\fo123456789012345678901234567890", "[Displace(123456789012345678901234567890)]"},
        {"\\q", "[Unknown(q,[])]"},
        {") , ;", "[')' ' ' ',' ' ' ';']"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(parse(input).nodes, expected) << input;
    }
}

TEST(EqFieldParser, RecordsDroppedArgumentsInnerFirst) {
    EXPECT_EQ(parse("\\F (1,2,3)").drops, (std::vector<ExtraArgDrop>{{"f", 2, 3}}));
    EXPECT_EQ(parse("\\f(\\f(1,2,3),4,5)").drops,
              (std::vector<ExtraArgDrop>{{"f", 2, 3}, {"f", 2, 3}}));
    EXPECT_EQ(parse("\\b(0,1)\\r(1,2,3,4)\\i(1,2,3,4)\\s(1,2)\\x(1,2)").drops,
              (std::vector<ExtraArgDrop>{
                  {"b", 1, 2}, {"r", 2, 4}, {"i", 3, 4}, {"s", 1, 2}, {"x", 1, 2}}));
    // Constructs that use every argument, or read none, never drop.
    EXPECT_TRUE(parse("\\a(1,2,3)\\o(1,2,3)\\l(1,2,3)\\d(1,2)\\f(1,2)\\f()").drops.empty());
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(EqFieldParser, ListsBeyondTheDepthLimitAreLiteral) {
    // Sixty-four argument lists nest structurally; the 65th, read by the
    // innermost list construct, is its literal text.
    const std::string list65 = repeat("\\l(", 65) + "a\\,b(c)\\F" + repeat(")", 65);
    std::string expected = repeat("List([[", 65) + "'a,b(c)\\f'" + repeat("]])", 65);
    EXPECT_EQ(parse(list65).nodes, "[" + expected + "]");

    const std::string list66 = repeat("\\l(", 66) + "a\\,b(c)\\F" + repeat(")", 66);
    expected = repeat("List([[", 65) + "'\\l(a,b(c)\\f)'" + repeat("]])", 65);
    EXPECT_EQ(parse(list66).nodes, "[" + expected + "]");

    // Far deeper than the limit: the reading past it loops, and the parser
    // ends back at depth 0 with every token read.
    const std::string deep = repeat("\\f(", 100000) + "x" + repeat(",y)", 100000);
    Parser parser(tokenize(core::to_u32(deep)));
    const NodeList nodes = parser.parse_sequence();
    EXPECT_EQ(parser.depth(), 0);
    EXPECT_EQ(parser.peek(), nullptr);
    ASSERT_EQ(nodes.size(), 1u);
}

TEST(EqFieldParser, DigitWithoutDecimalValueFailsTheConversion) {
    for (const char* input : {"\\a\\co\u2460(x)", "\\a\\co1\u00B2(x)", "\\d\\fo\u00B2"}) {
        Parser parser(tokenize(core::to_u32(input)));
        EXPECT_THROW(parser.parse_sequence(), EqParseError) << input;
        EXPECT_EQ(parser.depth(), 0) << input;
    }
    // Inside an argument list the depth is restored on the way out.
    Parser nested(tokenize(core::to_u32("\\f(\\l(\\a\\co\u2460(x)))")));
    EXPECT_THROW(nested.parse_sequence(), EqParseError);
    EXPECT_EQ(nested.depth(), 0);
}

TEST(EqFieldParser, ReadingPrimitives) {
    Parser p(tokenize(core::to_u32(" \\ x\\lc")));
    EXPECT_EQ(p.peek(-1), nullptr);
    EXPECT_EQ(p.peek(100), nullptr);
    // An escaped space is content, never skipped.
    p.skip_ws();
    ASSERT_NE(p.peek(), nullptr);
    EXPECT_EQ(p.peek()->type, TokKind::esc);
    EXPECT_EQ(p.peek_option_switch(), std::nullopt);
    EXPECT_EQ(p.read_bracket_char(), U" ");
    EXPECT_EQ(p.read_int(), std::nullopt);
    EXPECT_EQ(p.read_bracket_char(), U"x");
    EXPECT_EQ(p.peek_option_switch(), std::optional<std::u32string>(U"lc"));
    EXPECT_EQ(p.read_bracket_char(), U"") << "a switch is not read as a bracket";
    p.consume();
    EXPECT_EQ(p.read_bracket_char(), U"") << "no token left";
}

}  // namespace
}  // namespace kelvara::frontend::math::adapters::eq_field
