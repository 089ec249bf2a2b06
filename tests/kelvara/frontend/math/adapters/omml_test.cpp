#include "kelvara/frontend/math/adapters/omml.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/omml_convert.hpp"
#include "kelvara/frontend/math/entry.hpp"
#include "kelvara/frontend/math/utils.hpp"
#include "kelvara/plugin/context.hpp"
#include "omml_cases.hpp"
#include "support/small_stack.hpp"
#include "support/test_support.hpp"

namespace kelvara::frontend::math::adapters {
namespace {

using namespace omml_cases;

const std::string M_NS = m_ns();

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// ---- Entry and dispatch -------------------------------------------------------

TEST(OmmlAdapter, IsTheOmmlSourceAndMakesFreshInstances) {
    const auto adapter = load_omml_adapter();
    EXPECT_EQ(adapter->source(), "omml");
    EXPECT_NE(load_omml_adapter(), adapter);
}

TEST(OmmlAdapter, UnreadableInputBecomesAnErrorDocument) {
    const std::string unbound = "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>";
    const std::string entity =
        "<!DOCTYPE m [<!ENTITY a \"x\">]><m:oMath " + M_NS + ">&a;</m:oMath>";

    EXPECT_EQ(convert(" \t\n\u3000 "), merror_wrap("", "empty input"));
    EXPECT_EQ(convert(""),
              document("<merror data-reason=\"empty input\"><mtext></mtext></merror>"));

    const std::string unbound_result = convert("  " + unbound + "\n");
    const std::string prefix =
        "<math xmlns=\"" + std::string(MATHML_NS) + "\"><merror data-reason=\"omml parse error: ";
    EXPECT_EQ(unbound_result.rfind(prefix, 0), 0u) << unbound_result;
    EXPECT_NE(unbound_result.find("unbound prefix"), std::string::npos) << unbound_result;
    // The surface is the trimmed text.
    EXPECT_NE(unbound_result.find("<mtext>&lt;m:oMath&gt;"), std::string::npos) << unbound_result;

    const std::string entity_result = convert(entity);
    EXPECT_NE(entity_result.find("omml parse error: XML entity declarations are not allowed"),
              std::string::npos)
        << entity_result;

    // Bytes that no XML encoding rule reads.
    EXPECT_EQ(OmmlMathSourceAdapter().to_mathml_bytes("\xc3\x28"),
              merror_wrap("b'\\xc3('", "undecodable bytes"));
}

TEST(OmmlAdapter, BytesDecodeByTheXmlRulesAndTextMayOpenWithBlanks) {
    const std::string formula = omath(run("x"));
    const std::string expected = document("<mi>x</mi>");
    EXPECT_EQ(convert(formula), expected);

    std::string utf16 = "\xff\xfe";
    for (const char ch : formula) {
        utf16 += ch;
        utf16 += '\0';
    }
    EXPECT_EQ(OmmlMathSourceAdapter().to_mathml_bytes(utf16), expected);
    EXPECT_EQ(OmmlMathSourceAdapter().to_mathml_bytes(formula), expected);

    EXPECT_EQ(convert("\n  <?xml version=\"1.0\" encoding=\"UTF-8\"?>" + formula), expected);
    // Text that is not UTF-8 is read as bytes.
    EXPECT_EQ(convert("\xc3\x28"), merror_wrap("b'\\xc3('", "undecodable bytes"));
}

TEST(OmmlAdapter, RootsAndTheMatchingRule) {
    // No namespace at all: matched by local name.
    EXPECT_EQ(convert("<oMath><r><t>x</t></r></oMath>"), document("<mi>x</mi>"));

    const std::string para = "<m:oMathPara " + M_NS + "><m:oMathParaPr>" + val("jc", "center") +
                             "</m:oMathParaPr><m:oMath>" + run("a") + "</m:oMath>junk<m:oMath>" +
                             run("b+1") + "</m:oMath></m:oMathPara>";
    EXPECT_EQ(convert(para), document("<mi>a</mi><mi>b</mi><mo>+</mo><mn>1</mn>"));

    const std::string bare =
        "<m:sSup " + M_NS + "><m:e>" + run("x") + "</m:e><m:sup>" + run("2") + "</m:sup></m:sSup>";
    EXPECT_EQ(convert(bare), document("<msup><mi>x</mi><mn>2</mn></msup>"));

    // A run of the Word main namespace is a run by its local name.
    const std::string word_run =
        "<w:r xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:t>y</w:t></w:r>";
    EXPECT_EQ(convert(omath(word_run)), document("<mi>y</mi>"));
}

TEST(OmmlAdapter, DispatchTable) {
    check_cases({
        {"oMath below the root passes through", "<m:oMath>" + run("x") + "</m:oMath>",
         "<mi>x</mi>"},
        {"property elements holding text yield nothing",
         "<m:rPr>junk</m:rPr><m:ctrlPr>x<m:r><m:t>y</m:t></m:r></m:ctrlPr>", ""},
        {"argument properties are settings and yield nothing",
         "<m:argPr><m:argSz m:val=\"1\"/></m:argPr>", ""},
        {"wrappers pass their children through", "<m:e>" + run("a") + run("b") + "</m:e>",
         "<mi>a</mi><mi>b</mi>"},
        {"text directly in a container is not read", "<m:e>lost" + run("a") + "lost</m:e>",
         "<mi>a</mi>"},
        {"an empty equation", "", ""},
        {"markup characters are escaped", run("a&lt;b&amp;c"),
         "<mi>a</mi><mo>&lt;</mo><mi>b</mi><mo>&amp;</mo><mi>c</mi>"},
    });
}

// An element the table lacks is read as its text, and the document names
// it (as the writer spells it, once however often it occurs) for the
// equation's warning; an element of another namespace only when text of it
// was kept.
TEST(OmmlAdapter, UnlistedElementsAreReadAsTextAndNamed) {
    const std::string w_ns =
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
    struct Unlisted {
        const char* name;
        std::string body;
        std::string children;
        std::string named;  // the names the reason lists; empty: no reason
    };
    const std::vector<Unlisted> cases = {
        {"its text, inner blanks kept", "<m:foo> " + run("a") + " " + run("b") + " </m:foo>",
         "<mtext>a b</mtext>", "m:foo"},
        {"without text", "<m:foo><m:bar/></m:foo>", "", "m:foo"},
        {"each named once, in order met",
         "<m:foo>" + run("a") + "</m:foo><m:qux/><m:foo>" + run("b") + "</m:foo>",
         "<mtext>a</mtext><mtext>b</mtext>", "m:foo, m:qux"},
        {"oMathPara below the root",
         "<m:oMathPara><m:oMath>" + run("x") + "</m:oMath></m:oMathPara>", "<mtext>x</mtext>",
         "m:oMathPara"},
        {"a tracked insertion's text", "<w:ins " + w_ns + ">" + run("a") + "</w:ins>",
         "<mtext>a</mtext>", "w:ins"},
        {"a bookmark holds no text", "<w:bookmarkStart " + w_ns + " w:id=\"0\"/>" + run("a"),
         "<mi>a</mi>", ""},
        {"known constructs only", el("f", el("num", run("a")) + el("den", run("b"))),
         "<mfrac><mi>a</mi><mi>b</mi></mfrac>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected =
            c.named.empty()
                ? document(c.children)
                : degraded_document("Office Math construct not read, its text kept: " + c.named,
                                    c.children);
        EXPECT_EQ(convert(omath(c.body)), expected);
    }
}

TEST(OmmlAdapter, SettingsReadTheValAttribute) {
    const auto setting = [](const std::string& pr) {
        const core::ElementPtr root = core::safe_fromstring(
            "<m:fPr " + M_NS +
            " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + pr +
            "</m:fPr>");
        return omml::math_property_of(root.get(), "type");
    };
    EXPECT_EQ(setting("<m:type m:val=\"noBar\"/>"), "noBar");
    EXPECT_EQ(setting("<m:type val=\"lin\"/>"), "lin");
    EXPECT_EQ(setting("<m:type m:val=\"skw\" val=\"lin\"/>"), "skw");
    EXPECT_EQ(setting("<m:type w:val=\"noBar\"/>"), std::nullopt);
    EXPECT_EQ(setting("<m:type m:val=\"\"/>"), std::string());
    EXPECT_EQ(setting("<m:type/>"), std::nullopt);
    EXPECT_EQ(setting("<m:other m:val=\"x\"/><type m:val=\"bar\"/><m:type m:val=\"lin\"/>"), "bar");
    EXPECT_EQ(setting(""), std::nullopt);
    EXPECT_EQ(omml::math_property_of(nullptr, "type"), std::nullopt);
}

// Fraction k of `count` holds fraction k + 1 in its numerator and the run
// "b" as its denominator; the innermost numerator is the run "a".
std::string nested_fractions(std::size_t count) {
    std::string open;
    std::string close;
    open.reserve(count * 24);
    close.reserve(count * 48);
    for (std::size_t k = 0; k < count; ++k) open += "<m:f><m:num>";
    for (std::size_t k = 0; k < count; ++k)
        close += "</m:num><m:den>" + run("b") + "</m:den></m:f>";
    return open + run("a") + close;
}

TEST(OmmlAdapter, NestingBeyondTheLimitIsFlattened) {
    // Fractions run at levels 0 to 64; the 66th is flattened with all it
    // holds, and so is the run of the 65th fraction's denominator (level 65).
    std::string expected = "<mfrac><mtext>abbbbb</mtext><mtext>b</mtext></mfrac>";
    for (int k = 0; k < 64; ++k) expected = "<mfrac>" + expected + "<mi>b</mi></mfrac>";
    EXPECT_EQ(convert(omath(nested_fractions(70))), document(expected));
    EXPECT_EQ(omml::convert_depth(), 0);
}

TEST(OmmlAdapter, HostileNestingStaysQuickAndBounded) {
    const auto start = std::chrono::steady_clock::now();
    const std::string fractions = convert(omath(nested_fractions(100000)));
    EXPECT_EQ(count_of(fractions, "<mfrac>"), 65u);
    EXPECT_EQ(count_of(fractions, "<mtext>a" + std::string(99935, 'b') + "</mtext>"), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(OmmlAdapter, ADeepUnlistedElementIsFlattenedWithoutRecursion) {
    // One walk, whatever the depth: it passes on a small stack.
    kelvara_test::run_on_small_stack([] {
        const std::size_t depth = kelvara_test::small_stack_depth;
        std::string deep;
        for (std::size_t k = 0; k < depth; ++k) deep += "<m:foo>x";
        for (std::size_t k = 0; k < depth; ++k) deep += "</m:foo> ";
        EXPECT_EQ(convert(omath(deep)),
                  degraded_document("Office Math construct not read, its text kept: m:foo",
                                    "<mtext>" + std::string(depth, 'x') + "</mtext>"));
    });
}

TEST(OmmlAdapter, AFailedConversionLeavesTheDepthCounterAtRest) {
    // A tree built in code may hold an empty child slot; the parser never
    // makes one.
    auto root = core::make_element("{" + std::string(OMML_NS) + "}oMath");
    auto fraction = root->append(core::make_element("f"));
    auto num = fraction->append(core::make_element("num"));
    fraction->append(core::make_element("den"));
    num->children.emplace_back(nullptr);
    EXPECT_THROW((void)convert_omml_root(*root), core::ValueError);
    EXPECT_EQ(omml::convert_depth(), 0);
    // The next formula on this thread converts normally.
    EXPECT_EQ(convert(omath(nested_fractions(1))), document("<mfrac><mi>a</mi><mi>b</mi></mfrac>"));
}

TEST(OmmlAdapter, ThreadsShareOneInstanceAndCountTheirOwnDepth) {
    const auto adapter = load_omml_adapter();
    const std::string formula = omath(nested_fractions(70));
    const std::string expected = adapter->to_mathml(formula);
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) results[t] = adapter->to_mathml(formula);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(OmmlAdapter, WordFixturesMadeByPandoc) {
    const auto fixture = [](const char* name) {
        return kelvara_test::read_file(kelvara_test::data_dir() / "omml" / name);
    };
    EXPECT_EQ(
        convert(fixture("pandoc_inline.xml")),
        document("<mfrac><mi>a</mi><mi>b</mi></mfrac><mo>+</mo>"
                 "<mroot><msup><mi>x</mi><mn>2</mn></msup><mn>3</mn></mroot><mo>=</mo>"
                 "<mrow><munderover><mo>\u2211</mo><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow>"
                 "<mi>n</mi></munderover><mi>i</mi></mrow>"));
    EXPECT_EQ(convert(fixture("pandoc_display.xml")),
              document("<mrow><mo fence=\"true\">(</mo><mtable>"
                       "<mtr><mtd><mn>1</mn></mtd><mtd><mn>2</mn></mtd></mtr>"
                       "<mtr><mtd><mn>3</mn></mtd><mtd><mn>4</mn></mtd></mtr>"
                       "</mtable><mo fence=\"true\">)</mo></mrow>"));
}

TEST(OmmlAdapter, TheMathFrontendReachesItByTheSourceName) {
    const core::MathContext ctx(
        "cn_current", {.source = "omml", .warnings = std::make_shared<core::WarningCollector>()});
    const auto tree = parse_math_tree(omath(nested_fractions(1)), ctx);
    ASSERT_TRUE(tree);
    const std::string text = core::tostring(*tree);
    EXPECT_NE(text.find("<mfrac><mi>a</mi><mi>b</mi></mfrac>"), std::string::npos) << text;
    EXPECT_EQ(ctx.warnings->size(), 0u);
}

}  // namespace
}  // namespace kelvara::frontend::math::adapters
