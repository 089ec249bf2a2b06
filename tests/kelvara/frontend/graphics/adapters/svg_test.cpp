#include "kelvara/frontend/graphics/adapters/svg.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvara/frontend/graphics/normalizer.hpp"

namespace {

namespace core = kelvara::core;
namespace g = kelvara::frontend::graphics;
using g::adapters::svg_error_wrap;
using g::adapters::SvgSourceAdapter;

std::string reason_of(const std::string& svg) {
    const auto tree = g::normalize(svg);
    const std::string* reason = tree->get("data-bk-error");
    return reason != nullptr ? *reason : "(none)";
}

TEST(SvgErrorWrap, QuotesTheReasonAndEscapesTheSurface) {
    EXPECT_EQ(svg_error_wrap("a<b&c", "empty input"),
              "<svg data-bk-error=\"empty input\"><desc>a&lt;b&amp;c</desc></svg>");
    EXPECT_EQ(svg_error_wrap("", "say \"hi\""),
              "<svg data-bk-error='say \"hi\"'><desc></desc></svg>");
    const std::string both = "it's \"x\"\tline\nnext";
    const std::string doc = svg_error_wrap("x\x01y", both);
    EXPECT_NE(doc.find("&quot;"), std::string::npos);
    EXPECT_NE(doc.find("&#9;"), std::string::npos);
    const auto tree = g::normalize(doc);
    EXPECT_EQ(*tree->get("data-bk-error"), both);
    EXPECT_EQ(tree->children.at(0)->text, "xy");
}

TEST(SvgAdapter, PassesWellFormedTextWithoutItsPrologue) {
    const SvgSourceAdapter adapter;
    const std::string doc =
        "<?xml version='1.0'?><!-- made by hand -->"
        "<!DOCTYPE svg [<!ENTITY e 'x'>]>\n<svg><rect/></svg>  ";
    EXPECT_EQ(adapter.to_svg(doc, nullptr), "<svg><rect/></svg>");
    const std::string uses = "<!DOCTYPE svg [<!ENTITY e 'x'>]><svg>&e;</svg>";
    EXPECT_EQ(adapter.to_svg(uses, nullptr), "<svg>x</svg>");
    EXPECT_EQ(reason_of(adapter.to_svg("<svg/><!-- <!ENTITY -->", nullptr)),
              "parse error: XML entity declarations are not allowed (possible billion-laughs "
              "expansion bomb)");
}

// Adobe Illustrator writes its style strings as general entities of the
// internal subset: plain text ones are expanded (XML 1.0 §4.4), every
// other kind of entity stays refused.
TEST(SvgAdapter, ExpandsPlainTextEntitiesOfTheInternalSubsetOnly) {
    struct Case {
        const char* subset;
        const char* body;
        const char* want;  // null: the drawing fails to parse
    };
    const Case cases[] = {
        {R"(<!ENTITY st0 "fill:#FFFFFF;stroke:none;">)", R"(<svg><path style="&st0;"/></svg>)",
         R"(<svg><path style="fill:#FFFFFF;stroke:none;"/></svg>)"},
        {R"(<!ENTITY ns "http://www.w3.org/2000/svg"> <!ENTITY w '5'>)",
         R"(<svg xmlns="&ns;" width="&w;mm">&w;&amp;&lt;</svg>)",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="5mm">5&amp;&lt;</svg>)"},
        {R"(<!ENTITY q 'say "hi"'>)", R"(<svg><desc id="&q;">&q;</desc></svg>)",
         R"(<svg><desc id="say &quot;hi&quot;">say &quot;hi&quot;</desc></svg>)"},
        {"<!ENTITY e 'x'> <!ENTITY e 'y'>", "<svg>&e;</svg>", "<svg>x</svg>"},
        {"<!ENTITY e 'x'>", "<svg><!-- &e; --><![CDATA[&e;]]></svg>",
         "<svg><!-- &e; --><![CDATA[&e;]]></svg>"},
        {"<!ENTITY a '&b;'> <!ENTITY b 'x'>", "<svg>&a;</svg>", nullptr},
        {"<!ENTITY a '<g/>'>", "<svg>&a;</svg>", nullptr},
        {"<!ENTITY % p 'x'> <!ENTITY e 'x'>", "<svg>&e;</svg>", nullptr},
        {R"(<!ENTITY e SYSTEM "file:///etc/passwd">)", "<svg>&e;</svg>", nullptr},
        {"<!ENTITY e 'x'>", "<svg>&f;</svg>", nullptr},
    };
    const SvgSourceAdapter adapter;
    for (const Case& c : cases) {
        const std::string doc = std::string("<!DOCTYPE svg [") + c.subset + "]>\n" + c.body;
        const std::string out = adapter.to_svg(doc, nullptr);
        if (c.want == nullptr) {
            EXPECT_EQ(reason_of(out).rfind("parse error: ", 0), 0u) << c.subset;
        } else {
            EXPECT_EQ(out, c.want) << c.subset;
            EXPECT_EQ(reason_of(out), "(none)") << c.subset;
        }
    }
}

TEST(SvgAdapter, EntityExpansionIsBounded) {
    // Each reference may add at most the longest value; a body that would
    // grow past eight times its size keeps its entities undefined.
    const std::string value(60 * 1024, 'x');
    std::string body = "<svg>";
    for (int i = 0; i < 200; ++i) body += "&e;";
    body += "</svg>";
    const SvgSourceAdapter adapter;
    const std::string out =
        adapter.to_svg("<!DOCTYPE svg [<!ENTITY e '" + value + "'>]>" + body, nullptr);
    EXPECT_LT(out.size(), 64u * 1024u);
    EXPECT_EQ(reason_of(out).rfind("parse error: ", 0), 0u);
}

TEST(SvgAdapter, RefusesEmptyTextAndUndecodableBytes) {
    const SvgSourceAdapter adapter;
    const auto empty = g::normalize(adapter.to_svg(" \n\t ", nullptr));
    EXPECT_EQ(*empty->get("data-bk-error"), "empty input");
    EXPECT_FALSE(empty->children.at(0)->text.has_value());

    const auto bad = g::normalize(adapter.to_svg_bytes("<svg>\xff</svg>", nullptr));
    EXPECT_EQ(bad->get("data-bk-error")
                  ->rfind("undecodable bytes: not decodable as UTF-8 (no "
                          "BOM, no encoding declaration): ",
                          0),
              0u);
    EXPECT_EQ(bad->children.at(0)->text->rfind("b'", 0), 0u);

    const std::string utf16("\xff\xfe<\0s\0v\0g\0/\0>\0", 14);
    EXPECT_EQ(adapter.to_svg_bytes(utf16, nullptr), "<svg/>");
}

}  // namespace
