#include "kelvara/frontend/math/utils.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/xml.hpp"

namespace {

namespace math = kelvara::frontend::math;
using kelvara::core::Element;

TEST(StripMathDelimiters, RemovesOneLayerOfTheFirstMatchingPair) {
    const std::pair<std::string, std::string> cases[] = {
        {"$x$", "x"},
        {"$", "$"},
        {"$$", ""},
        {"$$x$$", "$x$"},
        {"\\(a+b\\)", "a+b"},
        {"\\[x\\]", "x"},
        {" $x$", " $x$"},
        {"$x", "$x"},
        {"\\(x\\]", "\\(x\\]"},
        {"\\(\\)", ""},
        {"", ""},
        {"x", "x"},
        {"$\\(x\\)$", "\\(x\\)"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(math::strip_math_delimiters(input), expected) << input;
    }
}

TEST(MerrorWrap, WritesTheExactDocument) {
    struct Case {
        std::string surface, reason, expected_inner;
    };
    const Case cases[] = {
        {"a<b&c", "empty input",
         "<merror data-reason=\"empty input\"><mtext>a&lt;b&amp;c</mtext></merror>"},
        {"q\"s'", "say \"hi\"", "<merror data-reason='say \"hi\"'><mtext>q\"s'</mtext></merror>"},
        {"", "it's \"x\"", "<merror data-reason=\"it's &quot;x&quot;\"><mtext></mtext></merror>"},
        {"a\tb\nc\rd", "line\nbreak\ttab\rcr",
         "<merror data-reason=\"line&#10;break&#9;tab&#13;cr\"><mtext>a\tb\nc\rd</mtext></merror>"},
        {"x\x01y\xef\xbf\xbfz", "r\x02<>&",
         "<merror data-reason=\"r&lt;&gt;&amp;\"><mtext>xyz</mtext></merror>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            math::merror_wrap(c.surface, c.reason),
            "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">" + c.expected_inner + "</math>")
            << c.reason;
    }
}

TEST(MerrorTree, IsTheTreeOfTheWrittenDocument) {
    const std::pair<std::string, std::string> cases[] = {
        {"a<b&c", "empty input"},
        {"q\"s'", "say \"hi\""},
        {"", "it's \"x\""},
        {"a\tb\nc\rd\r\ne", "line\nbreak\ttab\rcr"},
        {"x\x01y\xef\xbf\xbfz\xff", "r\x02<>&\xc3"},
        {"  ", " "},
    };
    for (const auto& [surface, reason] : cases) {
        SCOPED_TRACE(reason);
        const auto built = math::merror_tree(surface, reason);
        const auto parsed = kelvara::core::safe_fromstring(math::merror_wrap(surface, reason));
        EXPECT_TRUE(kelvara::core::trees_equal(*built, *parsed))
            << kelvara::core::tostring(*built) << "\n"
            << kelvara::core::tostring(*parsed);
    }
}

TEST(MerrorWrap, ParsesBackIntoTheFailureTree) {
    const auto root = kelvara::core::safe_fromstring(math::merror_wrap("x<y", "parse error: bad"));
    kelvara::core::strip_namespace(*root);
    ASSERT_EQ(root->tag, "math");
    ASSERT_EQ(root->children.size(), 1u);
    const Element& merror = *root->children[0];
    EXPECT_EQ(merror.tag, "merror");
    ASSERT_NE(merror.get("data-reason"), nullptr);
    EXPECT_EQ(*merror.get("data-reason"), "parse error: bad");
    ASSERT_EQ(merror.children.size(), 1u);
    EXPECT_EQ(merror.children[0]->tag, "mtext");
    EXPECT_EQ(merror.children[0]->text, "x<y");
    // Quotes of every kind and line breaks survive the round trip.
    const std::string reason = "a\"b'c\nd\te";
    const auto quoted = kelvara::core::safe_fromstring(math::merror_wrap("s", reason));
    EXPECT_EQ(*quoted->children[0]->get("data-reason"), reason);
}

TEST(DecodeSourceBytes, StrictUtf8OrXmlRules) {
    EXPECT_EQ(math::decode_source_bytes("\xff\xfe"), std::nullopt);
    EXPECT_EQ(math::decode_source_bytes("\xff\xfe", true), std::optional<std::string>(""));
    EXPECT_EQ(math::decode_source_bytes("\xef\xbb\xbfx"),
              std::optional<std::string>("\xef\xbb\xbfx"));
    EXPECT_EQ(math::decode_source_bytes("\xef\xbb\xbfx", true), std::optional<std::string>("x"));
    EXPECT_EQ(math::decode_source_bytes("a\xc3\xa9"), std::optional<std::string>("a\xc3\xa9"));
    // A UTF-8 encoded surrogate is not UTF-8.
    EXPECT_EQ(math::decode_source_bytes("\xed\xa0\x80"), std::nullopt);
    EXPECT_EQ(math::decode_source_bytes("<?xml version='1.0' encoding='ebcdic-cp-us'?><a/>", true),
              std::nullopt);
}

TEST(PrintableBytes, WritesTheByteStringForm) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\xc3("), "b'\\xc3('"},
        {"", "b''"},
        {"a\\b", "b'a\\\\b'"},
        {"it's", "b\"it's\""},
        {"\"q\"", "b'\"q\"'"},
        {"'\"", "b'\\'\"'"},
        {"\t\n\r", "b'\\t\\n\\r'"},
        {std::string("\x00\x1f\x7f\xff", 4), "b'\\x00\\x1f\\x7f\\xff'"},
        {" ~", "b' ~'"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(math::printable_bytes(input), expected) << expected;
    }
}

TEST(ElementBuilders, MtextAndMrowWrap) {
    const auto text = math::mtext("a b");
    EXPECT_EQ(text->tag, "mtext");
    EXPECT_EQ(text->text, "a b");
    EXPECT_TRUE(text->attributes.empty());
    EXPECT_TRUE(text->children.empty());

    const auto one = math::mtext("x");
    EXPECT_EQ(math::mrow_wrap({one}), one);

    const auto first = math::mtext("1");
    const auto second = math::mtext("2");
    const auto row = math::mrow_wrap({first, second});
    EXPECT_EQ(row->tag, "mrow");
    EXPECT_TRUE(row->attributes.empty());
    ASSERT_EQ(row->children.size(), 2u);
    EXPECT_EQ(row->children[0].get(), first.get());
    EXPECT_EQ(row->children[1].get(), second.get());

    const auto empty = math::mrow_wrap({});
    EXPECT_EQ(empty->tag, "mrow");
    EXPECT_TRUE(empty->children.empty());
}

}  // namespace
