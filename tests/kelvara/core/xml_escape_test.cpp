#include <gtest/gtest.h>

#include <string>

#include "kelvara/core/xml.hpp"

namespace {

namespace core = kelvara::core;

TEST(XmlEscape, TextAndAttributeForms) {
    struct Case {
        const char* in;
        const char* text;
        const char* attribute;
        const char* quoted;
    };
    for (const Case& c : {
             Case{"a<b&c>d", "a&lt;b&amp;c&gt;d", "a&lt;b&amp;c&gt;d", "\"a&lt;b&amp;c&gt;d\""},
             Case{"say \"hi\"", "say \"hi\"", "say &quot;hi&quot;", "'say \"hi\"'"},
             Case{"it's \"x\"", "it's \"x\"", "it's &quot;x&quot;", "\"it's &quot;x&quot;\""},
             Case{"a\tb\nc\rd", "a\tb\nc\rd", "a&#09;b&#10;c&#13;d", "\"a&#9;b&#10;c&#13;d\""},
             Case{"", "", "", "\"\""},
         }) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(core::escape_xml_text(c.in), c.text);
        EXPECT_EQ(core::escape_xml_attribute(c.in), c.attribute);
        EXPECT_EQ(core::quote_xml_attribute(c.in), c.quoted);
    }
}

// What the attribute form writes reads back as the same value.
TEST(XmlEscape, AnAttributeReadsBackUnchanged) {
    const std::string value = "a<&>\"'\t\n\r z";
    const auto root = core::safe_fromstring("<r v=\"" + core::escape_xml_attribute(value) + "\"/>");
    ASSERT_NE(root->get("v"), nullptr);
    EXPECT_EQ(*root->get("v"), value);
}

}  // namespace
