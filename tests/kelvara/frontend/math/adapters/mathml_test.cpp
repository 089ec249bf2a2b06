#include "kelvara/frontend/math/adapters/mathml.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace {

namespace math = kelvara::frontend::math;

std::string reason_of(const std::string& document) {
    const auto root = kelvara::core::safe_fromstring(document);
    kelvara::core::strip_namespace(*root);
    if (root->tag != "math" || root->children.size() != 1 || root->children[0]->tag != "merror") {
        return "";
    }
    const std::string* reason = root->children[0]->get("data-reason");
    return reason != nullptr ? *reason : "";
}

std::string surface_of(const std::string& document) {
    const auto root = kelvara::core::safe_fromstring(document);
    return root->children.at(0)->children.at(0)->text.value_or("");
}

TEST(MathMLAdapter, PassesWellFormedTextOnUnchanged) {
    const math::adapters::MathMLSourceAdapter adapter;
    EXPECT_EQ(adapter.source(), "mathml");
    const std::pair<std::string, std::string> cases[] = {
        {"<math><mi>x</mi></math>", "<math><mi>x</mi></math>"},
        {"<?xml version=\"1.0\"?><math><mi>x</mi></math>",
         "<?xml version=\"1.0\"?><math><mi>x</mi></math>"},
        {" $<math><mi>x</mi></math>$ ", "<math><mi>x</mi></math>"},
        {"\\(<mi>x</mi>\\)", "<mi>x</mi>"},
        {"\n<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mn>1</mn></math>\t",
         "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mn>1</mn></math>"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(adapter.to_mathml(input), expected) << input;
    }
}

TEST(MathMLAdapter, UnreadableTextBecomesAnMerror) {
    const math::adapters::MathMLSourceAdapter adapter;
    EXPECT_EQ(adapter.to_mathml("   "), math::merror_wrap("", "empty input"));
    EXPECT_EQ(adapter.to_mathml(""), math::merror_wrap("", "empty input"));

    const std::string broken = adapter.to_mathml("<math><mi>x</mi>");
    EXPECT_TRUE(reason_of(broken).starts_with("parse error: ")) << broken;
    EXPECT_EQ(surface_of(broken), "<math><mi>x</mi>");
    EXPECT_NE(broken.find("&lt;math&gt;&lt;mi&gt;x&lt;/mi&gt;"), std::string::npos);

    // The delimiters have gone; the blank inside stays (no second trim).
    const std::string blank = adapter.to_mathml("$ $");
    EXPECT_TRUE(reason_of(blank).starts_with("parse error: "));
    EXPECT_EQ(surface_of(blank), " ");

    const std::string bomb = adapter.to_mathml(
        "<!DOCTYPE math [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;\">]><math>&b;</math>");
    EXPECT_EQ(reason_of(bomb),
              "parse error: XML entity declarations are not allowed (possible billion-laughs "
              "expansion bomb)");
}

TEST(MathMLAdapter, BytesFollowXmlEncodingRules) {
    const math::adapters::MathMLSourceAdapter adapter;
    // UTF-16 little-endian with its byte order mark.
    std::string utf16 = "\xff\xfe";
    for (const char ch : std::string("<math><mi>y</mi></math>")) {
        utf16 += ch;
        utf16 += '\0';
    }
    EXPECT_EQ(adapter.to_mathml_bytes(utf16), "<math><mi>y</mi></math>");
    EXPECT_EQ(adapter.to_mathml_bytes(" $<mi>z</mi>$"), "<mi>z</mi>");

    const std::string ebcdic = "<?xml version=\"1.0\" encoding=\"cp500\"?><math/>";
    const std::string refused = adapter.to_mathml_bytes(ebcdic);
    EXPECT_TRUE(reason_of(refused).starts_with("undecodable bytes: ")) << refused;
    EXPECT_TRUE(surface_of(refused).starts_with("b'")) << refused;
    EXPECT_EQ(surface_of(refused), math::printable_bytes(ebcdic));

    const std::string bad_utf8 = adapter.to_mathml_bytes("<math>\xff</math>");
    EXPECT_TRUE(reason_of(bad_utf8).starts_with("undecodable bytes: ")) << bad_utf8;
    EXPECT_EQ(surface_of(bad_utf8), "b'<math>\\xff</math>'");
}

}  // namespace
