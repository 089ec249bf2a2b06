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
    EXPECT_EQ(reason_of(adapter.to_svg(uses, nullptr)).rfind("parse error: ", 0), 0u);
    EXPECT_EQ(reason_of(adapter.to_svg("<svg/><!-- <!ENTITY -->", nullptr)),
              "parse error: XML entity declarations are not allowed (possible billion-laughs "
              "expansion bomb)");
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
