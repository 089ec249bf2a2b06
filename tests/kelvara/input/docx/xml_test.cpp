#include "kelvara/input/docx/xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/core/inline_math.hpp"
#include "tests/kelvara/input/docx/docx_test_support.hpp"

namespace {

namespace docx = kelvara::input::docx;
using kelvara_test::docx::xml;

const std::string W = std::string(docx::W_PREFIX);

TEST(DocxXmlTest, LocalNames) {
    EXPECT_EQ(docx::local(W + "p"), "p");
    EXPECT_EQ(docx::local("p"), "p");
    EXPECT_EQ(docx::local("{x"), "");
}

TEST(DocxXmlTest, FirstIsQualifiedAndFirstLocalIsNot) {
    const auto p = xml("<w:p><pPr n='1'/><x:pPr n='2'/><w:pPr n='3'/><w:pPr n='4'/></w:p>");
    const auto* qualified = docx::first(*p, W + "pPr");
    ASSERT_NE(qualified, nullptr);
    EXPECT_EQ(*qualified->get("n"), "3");
    const auto* any = docx::first_local(*p, "pPr");
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(*any->get("n"), "1");
    EXPECT_EQ(docx::first(*p, W + "rPr"), nullptr);
    // Grandchildren are never looked at.
    const auto nested = xml("<w:p><w:r><w:pPr/></w:r></w:p>");
    EXPECT_EQ(docx::first_local(*nested, "pPr"), nullptr);
}

TEST(DocxXmlTest, NsAttrFallsBackToTheBareName) {
    struct Case {
        const char* fragment;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"<w:jc w:val='' val='center'/>", "center"},
        {"<w:jc w:val='right' val='center'/>", "right"},
        {"<w:jc/>", std::nullopt},
        {"<w:jc val=''/>", ""},
        {"<w:jc w:val='0'/>", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(docx::ns_attr(*xml(c.fragment), docx::W_PREFIX, "val"), c.expected) << c.fragment;
    }
}

TEST(DocxXmlTest, FlattenCollapsesEveryWhiteSpaceRun) {
    EXPECT_EQ(docx::flatten_xml(" \t\n\u3000 "), "");
    EXPECT_EQ(docx::flatten_xml("\n a\n\t  b \u00a0"), "a b");
    EXPECT_EQ(docx::flatten_xml("<a>\n  <b/>\n</a>"), "<a> <b/> </a>");
}

TEST(DocxXmlTest, EagerIslandsAreOneLineWithDollarsEscaped) {
    EXPECT_EQ(docx::wrap_inline_math("<math>\n  <mtext>$5\u00a0and\u3000x</mtext>\n</math>"),
              "$<math> <mtext>&#36;5 and x</mtext> </math>$");
    const std::string island = docx::wrap_inline_math("<math><mi>x</mi></math>");
    EXPECT_TRUE(island.starts_with(docx::INLINE_MATH_OPEN));
    EXPECT_TRUE(island.ends_with(docx::INLINE_MATH_CLOSE));
}

TEST(DocxXmlTest, InlineOfficeMathBecomesADeferredIslandThatReadsBack) {
    const auto omath =
        xml("<m:oMath>\n  <m:r>\n    <m:t xml:space='preserve'>x $</m:t>\n  </m:r>\n</m:oMath>");
    const std::string island = docx::inline_math_as_text(*omath);
    EXPECT_TRUE(
        island.starts_with("$\x1d"
                           "omml\x1d"));
    EXPECT_TRUE(island.ends_with("$"));
    EXPECT_EQ(island.find('\n'), std::string::npos);
    // The payload parses on its own and keeps the formula.
    const auto decoded = kelvara::core::inline_math::unwrap(island);
    EXPECT_EQ(decoded.source, "omml");
    const auto tree = kelvara::core::safe_fromstring(decoded.payload);
    EXPECT_EQ(docx::local(tree->tag), "oMath");
    EXPECT_NE(decoded.payload.find("x $"), std::string::npos);
}

// The island folds the layout between the tags, never the spaces the
// formula holds: pandoc writes \quad as an em quad run and \  as a
// four-per-em space, and Word types a no-break space; each reads back as
// typed, so an inline equation keeps the wide space its display keeps.
TEST(DocxXmlTest, InlineOfficeMathKeepsTheSpacesItsTextHolds) {
    for (const std::string space : {"\u2001", "\u2003", "\u2005", "\u00A0", "\u2009"}) {
        SCOPED_TRACE(space);
        const auto omath = xml("<m:oMath>\n  <m:r><m:t>0</m:t></m:r>\n  <m:r><m:t>" + space +
                               "</m:t></m:r><m:r><m:t>a" + space + "b</m:t></m:r>\n</m:oMath>");
        const auto decoded = kelvara::core::inline_math::unwrap(docx::inline_math_as_text(*omath));
        const auto tree = kelvara::core::safe_fromstring(decoded.payload);
        std::vector<std::string> texts;
        for (const auto& run : tree->children)
            for (const auto& t : run->children)
                if (t->text) texts.push_back(*t->text);
        EXPECT_EQ(texts, (std::vector<std::string>{"0", space, "a" + space + "b"}));
    }
}

}  // namespace
