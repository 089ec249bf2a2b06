#include "kelvara/frontend/math/adapters/eq_field.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/utils.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::math::adapters {
namespace {

// Empty elements are written "<x />"; the expectations below spell them
// "<x/>" for brevity.
std::string spaced_empty_tags(std::string xml) {
    for (std::size_t at = xml.find("/>"); at != std::string::npos; at = xml.find("/>", at + 3)) {
        if (at > 0 && xml[at - 1] != ' ') xml.insert(at, " ");
    }
    return xml;
}

std::string document(const std::string& children) {
    const std::string open = "<math xmlns=\"" + std::string(MATHML_NS) + "\"";
    if (children.empty()) return open + " />";
    return open + ">" + spaced_empty_tags(children) + "</math>";
}

std::string convert(std::string_view instruction, const core::MathContext* ctx = nullptr) {
    return EqFieldMathSourceAdapter().to_mathml(instruction, ctx);
}

std::shared_ptr<core::MathContext> context(core::RunMode mode = core::RunMode::normal) {
    return std::make_shared<core::MathContext>(
        "cn_current",
        core::MathContext::Fields{.source = "eq_field",
                                  .warnings = std::make_shared<core::WarningCollector>(mode)});
}

struct Case {
    std::string instruction;
    std::string mathml;  // the children of the root
};

// The constructs' worked examples and edge cases, one MathML shape each.
TEST(EqFieldAdapter, ConstructsBecomeMathml) {
    const std::vector<Case> cases = {
        // \f
        {"\\f(1,2)", "<mfrac><mn>1</mn><mn>2</mn></mfrac>"},
        {"\\f(2x+1,3)",
         "<mfrac><mrow><mn>2</mn><mi>x</mi><mo>+</mo><mn>1</mn></mrow><mn>3</mn></mfrac>"},
        {"\\f(1)", "<mfrac><mn>1</mn><mrow/></mfrac>"},
        {"\\f", "<mfrac><mrow/><mrow/></mfrac>"},
        {"\\f()", "<mfrac><mrow/><mrow/></mfrac>"},
        {"\\f( ,2)", "<mfrac><mrow/><mn>2</mn></mfrac>"},
        {"\\f\\x(1)",
         "<mfrac><mrow/><mrow/></mfrac><menclose notation=\"box\"><mn>1</mn></menclose>"},
        // \r
        {"\\r(x)", "<msqrt><mi>x</mi></msqrt>"},
        {"\\r(3,x)", "<mroot><mi>x</mi><mn>3</mn></mroot>"},
        {"\\r(,x)", "<mroot><mi>x</mi><mrow/></mroot>"},
        {"\\r()", "<msqrt><mrow/></msqrt>"},
        // \b
        {"\\b(a+b)",
         "<mrow><mo fence=\"true\">(</mo><mi>a</mi><mo>+</mo><mi>b</mi>"
         "<mo fence=\"true\">)</mo></mrow>"},
        {"\\b\\lc\\[\\rc\\)(0\\,1)",
         "<mrow><mo fence=\"true\">[</mo><mn>0</mn><mo>,</mo><mn>1</mn>"
         "<mo fence=\"true\">)</mo></mrow>"},
        {"\\b\\bc\\|(x)",
         "<mrow><mo fence=\"true\">|</mo><mi>x</mi><mo fence=\"true\">|</mo></mrow>"},
        {"\\b\\bc\\{(x)",
         "<mrow><mo fence=\"true\">{</mo><mi>x</mi><mo fence=\"true\">{</mo></mrow>"},
        {"\\b\\rc\\)(x)", "<mrow><mi>x</mi><mo fence=\"true\">)</mo></mrow>"},
        {"\\b\\lc(x)", "<mrow><mo fence=\"true\">(</mo></mrow><mi>x</mi><mo>)</mo>"},
        {"\\b(0,1)", "<mrow><mo fence=\"true\">(</mo><mn>0</mn><mo fence=\"true\">)</mo></mrow>"},
        {"\\b(\\f(1,2))",
         "<mrow><mo fence=\"true\">(</mo><mfrac><mn>1</mn><mn>2</mn></mfrac>"
         "<mo fence=\"true\">)</mo></mrow>"},
        {"\\b()", "<mrow><mo fence=\"true\">(</mo><mo fence=\"true\">)</mo></mrow>"},
        {"\\b\\xy(a)",
         "<mrow><mo fence=\"true\">(</mo><mo fence=\"true\">)</mo></mrow><mtext>\\xy</mtext>"},
        // The case analysis: one left brace, a left-aligned one-column table.
        {"\\b\\lc\\{(\\a\\vs4\\al\\co1(sin x\uFF0Cx\u22650\uFF0C,x\uFF0B2\uFF0Cx<0\uFF0C))",
         "<mrow><mo fence=\"true\">{</mo><mtable columnalign=\"left\">"
         "<mtr><mtd><mi>sin</mi><mi>x</mi><mo>\uFF0C</mo><mi>x</mi><mo>\u2265</mo><mn>0</mn>"
         "<mo>\uFF0C</mo></mtd></mtr>"
         "<mtr><mtd><mi>x</mi><mo>\uFF0B</mo><mn>2</mn><mo>\uFF0C</mo><mi>x</mi><mo>&lt;</mo>"
         "<mn>0</mn><mo>\uFF0C</mo></mtd></mtr></mtable></mrow>"},
        // \a
        {"\\a\\co2\\ar(1,2,3)",
         "<mtable columnalign=\"right\"><mtr><mtd><mn>1</mn></mtd><mtd><mn>2</mn></mtd></mtr>"
         "<mtr><mtd><mn>3</mn></mtd></mtr></mtable>"},
        {"\\a\\al\\co2(a,b,c,d)",
         "<mtable columnalign=\"left\"><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr>"
         "<mtr><mtd><mi>c</mi></mtd><mtd><mi>d</mi></mtd></mtr></mtable>"},
        {"\\a(2x,y)",
         "<mtable columnalign=\"center\"><mtr><mtd><mn>2</mn><mi>x</mi></mtd></mtr>"
         "<mtr><mtd><mi>y</mi></mtd></mtr></mtable>"},
        {"\\a\\co0(1,2)",
         "<mtable columnalign=\"center\"><mtr><mtd><mn>1</mn></mtd></mtr>"
         "<mtr><mtd><mn>2</mn></mtd></mtr></mtable>"},
        {"\\a\\co3(1,2,3,4)",
         "<mtable columnalign=\"center\"><mtr><mtd><mn>1</mn></mtd><mtd><mn>2</mn></mtd>"
         "<mtd><mn>3</mn></mtd></mtr><mtr><mtd><mn>4</mn></mtd></mtr></mtable>"},
        {"\\a()", "<mtable columnalign=\"center\"><mtr><mtd/></mtr></mtable>"},
        {"\\a", "<mtable columnalign=\"center\"/>"},
        {"\\a\\co 2(x,y)",
         "<mtable columnalign=\"center\"/><mn>2</mn><mo>(</mo><mi>x</mi><mo>,</mo><mi>y</mi>"
         "<mo>)</mo>"},
        {"\\a\\co\uFF12(x,y)",
         "<mtable columnalign=\"center\"><mtr><mtd><mi>x</mi></mtd><mtd><mi>y</mi></mtd></mtr>"
         "</mtable>"},
        {"\\a\\co99999999999999999999999(x,y)",
         "<mtable columnalign=\"center\"><mtr><mtd><mi>x</mi></mtd><mtd><mi>y</mi></mtd></mtr>"
         "</mtable>"},
        // \i
        {"\\i(0,1,x dx)",
         "<mrow><msubsup><mo>\u222B</mo><mn>0</mn><mn>1</mn></msubsup><mi>x</mi><mi>dx</mi>"
         "</mrow>"},
        {"\\i\\su(k=1,n,k)",
         "<mrow><munderover><mo>\u2211</mo><mrow><mi>k</mi><mo>=</mo><mn>1</mn></mrow>"
         "<mi>n</mi></munderover><mi>k</mi></mrow>"},
        {"\\i\\su(k=1,n,)",
         "<mrow><munderover><mo>\u2211</mo><mrow><mi>k</mi><mo>=</mo><mn>1</mn></mrow>"
         "<mi>n</mi></munderover></mrow>"},
        {"\\i\\su(,,k)", "<mrow><mo>\u2211</mo><mi>k</mi></mrow>"},
        {"\\i(,1,f)", "<mrow><msup><mo>\u222B</mo><mn>1</mn></msup><mi>f</mi></mrow>"},
        {"\\i(0,,f)", "<mrow><msub><mo>\u222B</mo><mn>0</mn></msub><mi>f</mi></mrow>"},
        {"\\i\\pr(i=1,,a)",
         "<mrow><munder><mo>\u220F</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow></munder>"
         "<mi>a</mi></mrow>"},
        {"\\i\\pr(,n,a)", "<mrow><mover><mo>\u220F</mo><mi>n</mi></mover><mi>a</mi></mrow>"},
        {"\\i\\vc\\\u222E(,,E)", "<mrow><mo>\u222E</mo><mi>E</mi></mrow>"},
        {"\\i\\fc\\su(1,n,k)",
         "<mrow><munderover><mo>\u2211</mo><mn>1</mn><mi>n</mi></munderover><mi>k</mi></mrow>"},
        // \s
        {"x\\s\\up8(2)", "<mi>x</mi><msup><mrow/><mn>2</mn></msup>"},
        {"a\\s\\do4(n)", "<mi>a</mi><msub><mrow/><mi>n</mi></msub>"},
        {"\\s\\do2(i)", "<msub><mrow/><mi>i</mi></msub>"},
        {"\\s(2)", "<msup><mrow/><mn>2</mn></msup>"},
        {"\\s\\up0(2)", "<msup><mrow/><mn>2</mn></msup>"},
        {"\\s\\up4\\do2(x)", "<msub><mrow/><mi>x</mi></msub>"},
        // \x
        {"\\x(5)", "<menclose notation=\"box\"><mn>5</mn></menclose>"},
        {"\\x\\to\\bo(5)", "<menclose notation=\"bottom top\"><mn>5</mn></menclose>"},
        {"\\x\\ri\\to(a)", "<menclose notation=\"right top\"><mi>a</mi></menclose>"},
        {"\\x\\le\\le(a)", "<menclose notation=\"left\"><mi>a</mi></menclose>"},
        {"\\x\\to\\bo\\le\\ri(a)", "<menclose notation=\"box\"><mi>a</mi></menclose>"},
        // \o
        {"\\o(=,/)", "<mover accent=\"false\"><mo>=</mo><mo>/</mo></mover>"},
        {"\\o\\ar(a,b)", "<mover accent=\"false\"><mi>a</mi><mi>b</mi></mover>"},
        {"\\o\\al(a,b)", "<mover accent=\"false\"><mi>a</mi><mi>b</mi></mover>"},
        {"\\o(,x)", "<mi>x</mi>"},
        {"\\o()", "<mrow/>"},
        {"\\o(a,b,c)",
         "<mover accent=\"false\"><mover accent=\"false\"><mi>a</mi><mi>b</mi></mover>"
         "<mi>c</mi></mover>"},
        // \d
        {"a\\d\\fo12b", "<mi>a</mi><mspace width=\"12pt\"/><mi>b</mi>"},
        {"\\d\\fo10\\ba3", "<mspace width=\"-3pt\"/>"},
        {"\\d\\ba7", "<mspace width=\"-7pt\"/>"},
        {"\\d\\fo0", ""},
        {"\\d\\li", ""},
        {"\\d", ""},
        {"\\d\\fo10()", "<mspace width=\"10pt\"/><mo>(</mo><mo>)</mo>"},
        // \l
        {"\\l(a,b)", "<mrow><mi>a</mi><mi>b</mi></mrow>"},
        {"\\l(1,2)", "<mrow><mn>1</mn><mn>2</mn></mrow>"},
        {"\\l()", "<mrow/>"},
        {"\\l(x)", "<mi>x</mi>"},
        {"\\l(\\f(1,2))", "<mfrac><mn>1</mn><mn>2</mn></mfrac>"},
        // Literal text, escapes and unknown switches.
        {"1\\,000", "<mn>1</mn><mo>,</mo><mn>000</mn>"},
        {"3.14", "<mn>3.14</mn>"},
        {"\\q(abc)", "<mtext>\\q</mtext>"},
        {"\\Q", "<mtext>\\q</mtext>"},
        {"a\\f(1,2)b", "<mi>a</mi><mfrac><mn>1</mn><mn>2</mn></mfrac><mi>b</mi>"},
        {"equation x", "<mi>equation</mi><mi>x</mi>"},
        {"\\# 0.00", "<mo>#</mo><mn>0.00</mn>"},
        {"x\\\\!", "<mi>x</mi><mo>\\</mo>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert(c.instruction), document(c.mathml)) << c.instruction;
    }
}

TEST(EqFieldAdapter, CleansTheInstruction) {
    const std::string fraction = document("<mfrac><mn>1</mn><mn>2</mn></mfrac>");
    for (const char* instruction :
         {"EQ \\f(1,2)", "eq\\f(1,2)", "  Eq\t\\f(1,2)\u3000", "EQ \\f(1,2) \\* MERGEFORMAT",
          "\\f(1,2)\\*Upper", "\\f(1,2)\\# \"0.00\"", "\\f(1,2)\\@ \"M/d/yyyy\"", "\\!\\f(1,2)"}) {
        EXPECT_EQ(convert(instruction), fraction) << instruction;
    }
    EXPECT_EQ(EqFieldMathSourceAdapter().to_mathml_bytes("EQ \\f(1,2)"), fraction);
    // "EQ2" and "EQ" before a CJK character keep their first word.
    EXPECT_EQ(convert("EQ2"), document("<mi>EQ</mi><mn>2</mn>"));
    EXPECT_EQ(convert("EQ\u4E2D"), document("<mi>EQ</mi><mtext>\u4E2D</mtext>"));
    // Switches go anywhere, inside the formula too.
    EXPECT_EQ(convert("a\\*b"), document("<mi>a</mi>"));
    const std::u32string cleaned = clean_eq_instruction(U" EQ  \\f(1,2) \\# \"0\" x ");
    EXPECT_EQ(cleaned, U"\\f(1,2)  x");
}

TEST(EqFieldAdapter, FailureDocuments) {
    EXPECT_EQ(convert(""), merror_wrap("", "empty input"));
    EXPECT_EQ(convert(" \t "), merror_wrap("", "empty input"));
    EXPECT_EQ(convert("EQ"), merror_wrap("", "empty input"));
    EXPECT_EQ(convert("EQ \\* MERGEFORMAT"), merror_wrap("", "empty input"));

    const EqFieldMathSourceAdapter adapter;
    EXPECT_EQ(adapter.to_mathml_bytes("\xFF"), merror_wrap("b'\\xff'", "non-utf8 bytes"));
    EXPECT_EQ(adapter.to_mathml_bytes("\xC3("), merror_wrap("b'\\xc3('", "non-utf8 bytes"));
    // Text that is no UTF-8 is answered the same way.
    EXPECT_EQ(adapter.to_mathml("\xFF"), merror_wrap("b'\\xff'", "non-utf8 bytes"));

    // A column count written with a circled digit cannot be read.
    const std::string circled = convert("EQ \\a\\co\u2460(x)");
    const core::ElementPtr tree = core::safe_fromstring(circled);
    ASSERT_EQ(tree->children.size(), 1u);
    const auto& merror = tree->children[0];
    ASSERT_NE(merror->get("data-reason"), nullptr);
    EXPECT_EQ(merror->get("data-reason")->rfind("eq convert error: ", 0), 0u);
    EXPECT_GT(merror->get("data-reason")->size(), std::string("eq convert error: ").size());
    EXPECT_EQ(merror->children.at(0)->text, "\\a\\co\u2460(x)");

    // Characters XML cannot hold end as an emit failure, not as broken XML.
    const core::ElementPtr control = core::safe_fromstring(convert("a\x01"));
    ASSERT_NE(control->children.at(0)->get("data-reason"), nullptr);
    EXPECT_EQ(control->children.at(0)->get("data-reason")->rfind("eq emit error: ", 0), 0u);
}

TEST(EqFieldAdapter, ReportsDroppedArguments) {
    const auto ctx = context();
    const std::string with_ctx = convert("\\F(1,2,3)", ctx.get());
    EXPECT_EQ(with_ctx, document("<mfrac><mn>1</mn><mn>2</mn></mfrac>"));
    EXPECT_EQ(convert("\\f(1,2,3)"), with_ctx) << "no context, same document";
    ASSERT_EQ(ctx->warnings->size(), 1u);
    const core::Warning& w = ctx->warnings->warnings()[0];
    EXPECT_EQ(w.code, "EQ_FIELD_EXTRA_ARGS_DROPPED");
    EXPECT_EQ(w.message, "eq field switch \\f takes at most 2 argument(s), got 3; extras dropped");
    EXPECT_EQ(w.surface, "\\f");
    EXPECT_EQ(w.source, "frontend.math.eq_field");
    EXPECT_EQ(w.level, core::WarningLevel::warn);
    EXPECT_TRUE(w.candidates.empty());
    EXPECT_FALSE(w.span.has_value());

    // Inner construct first, then the one around it.
    const auto nested = context();
    (void)convert("EQ \\f(\\f(1,2,3),4,5)", nested.get());
    ASSERT_EQ(nested->warnings->size(), 2u);
    for (const auto& warning : nested->warnings->warnings()) EXPECT_EQ(warning.surface, "\\f");

    const auto mixed = context();
    (void)convert("\\x(\\b(1,2),3)\\i(1,2,3,4,5)", mixed.get());
    std::vector<std::string> messages;
    for (const auto& warning : mixed->warnings->warnings()) messages.push_back(warning.message);
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "eq field switch \\b takes at most 1 argument(s), got 2; extras dropped",
                  "eq field switch \\x takes at most 1 argument(s), got 2; extras dropped",
                  "eq field switch \\i takes at most 3 argument(s), got 5; extras dropped"}));
}

TEST(EqFieldAdapter, StrictModeRaisesOnDroppedArguments) {
    const auto strict = context(core::RunMode::strict);
    EXPECT_THROW((void)convert("\\f(1,2,3)", strict.get()), core::StrictModeError);
    EXPECT_EQ(convert("\\f(1,2)", strict.get()), document("<mfrac><mn>1</mn><mn>2</mn></mfrac>"));
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(EqFieldAdapter, HostileInputStaysCheap) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();

    // Nesting beyond 64 argument lists reads on as literal text.
    const std::string deep = repeat("\\f(", 200) + "x" + repeat(")", 200);
    const core::ElementPtr tree = core::safe_fromstring(convert(deep));
    EXPECT_FALSE(core::tree_depth_exceeds(*tree, 200));
    EXPECT_EQ(core::local_name(tree->children.at(0)->tag), "mfrac");

    // 100,000 nested fractions, and a megabyte of text, are over the length
    // budget: one failure document, at once.
    for (const std::string& hostile :
         {repeat("\\f(", 100000) + repeat(")", 100000), repeat("x+", 500000)}) {
        const core::ElementPtr failure = core::safe_fromstring(convert(hostile));
        const std::string* reason = failure->children.at(0)->get("data-reason");
        ASSERT_NE(reason, nullptr);
        EXPECT_EQ(*reason, "eq convert error: instruction longer than 16384 characters");
    }
    // Just under the budget still converts.
    const std::string wide = repeat("x", MAX_INSTRUCTION_CHARS);
    EXPECT_EQ(convert(wide), document("<mi>" + wide + "</mi>"));

    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

TEST(EqFieldAdapter, FactoryAndSource) {
    const auto adapter = load_eq_field_adapter();
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->source(), "eq_field");
    EXPECT_NE(adapter, load_eq_field_adapter());
}

}  // namespace
}  // namespace kelvara::frontend::math::adapters
