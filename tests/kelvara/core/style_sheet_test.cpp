#include "kelvara/core/style_sheet.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"

namespace {

using kelvara::core::apply_style_sheets;
using kelvara::core::Element;
using kelvara::core::ElementPtr;

// The value a reader of the style attribute takes for `name`: its last
// declaration, as CSS lets the later one win.
std::optional<std::string> declared(const Element& elem, std::string_view name) {
    const std::string* style = elem.get("style");
    if (style == nullptr) return std::nullopt;
    std::optional<std::string> found;
    std::string_view rest(*style);
    while (!rest.empty()) {
        const std::size_t semi = rest.find(';');
        const std::string_view decl = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        const std::size_t colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        if (kelvara::core::strip_white_space(decl.substr(0, colon)) != name) continue;
        found = std::string(kelvara::core::strip_white_space(decl.substr(colon + 1)));
    }
    return found;
}

const Element* by_id(const Element& root, std::string_view id) {
    std::vector<const Element*> stack{&root};
    while (!stack.empty()) {
        const Element* node = stack.back();
        stack.pop_back();
        if (const std::string* own = node->get("id"); own != nullptr && *own == id) return node;
        for (const auto& child : node->children) {
            if (child) stack.push_back(child.get());
        }
    }
    return nullptr;
}

TEST(StyleSheet, DrawingWithoutSheetIsLeftAlone) {
    const ElementPtr root =
        kelvara::core::safe_fromstring(R"(<svg><rect id="t" class="a" style="fill:red"/></svg>)");
    const auto styled = apply_style_sheets(*root);
    EXPECT_EQ(styled.tree, nullptr);
    EXPECT_TRUE(styled.skipped.empty());
}

TEST(StyleSheet, CascadeOrdersRulesAsCss2Does) {
    struct Case {
        const char* what;
        const char* sheet;
        const char* element;  // the element "t", inside <g class="outer"><g class="inner">
        const char* fill;     // the fill the cascade gives "t"; null: none declared
    };
    const Case cases[] = {
        {"type selector", "rect{fill:red}", R"(<rect id="t"/>)", "red"},
        {"universal selector", "*{fill:red}", R"(<rect id="t"/>)", "red"},
        {"class beats type, wherever it stands", ".a{fill:blue} rect{fill:red}",
         R"(<rect id="t" class="a"/>)", "blue"},
        {"id beats class", "#t{fill:green} .a{fill:blue}", R"(<rect id="t" class="a"/>)", "green"},
        {"the later of equal rules", ".a{fill:blue} .b{fill:red}", R"(<rect id="t" class="b a"/>)",
         "red"},
        {"compound needs every part", "circle.a{fill:red} rect.b{fill:blue}",
         R"(<rect id="t" class="a"/>)", nullptr},
        {"compound beats its type", "rect.a{fill:blue} rect{fill:red}",
         R"(<rect id="t" class="a"/>)", "blue"},
        {"descendant combinator", ".outer rect{fill:red}", R"(<rect id="t"/>)", "red"},
        {"descendant of a missing ancestor", ".none rect{fill:red}", R"(<rect id="t"/>)", nullptr},
        {"child combinator", ".inner > rect{fill:red}", R"(<rect id="t"/>)", "red"},
        {"child combinator skips no level", ".outer > rect{fill:red}", R"(<rect id="t"/>)",
         nullptr},
        {"child after descendant", ".outer .inner>rect{fill:red}", R"(<rect id="t"/>)", "red"},
        {"group of selectors", "circle, .a{fill:red}", R"(<rect id="t" class="a"/>)", "red"},
        {"style attribute beats the sheet", "#t{fill:red}", R"(<rect id="t" style="fill:blue"/>)",
         "blue"},
        {"important rule beats the style attribute", "rect{fill:red !important}",
         R"(<rect id="t" style="fill:blue"/>)", "red"},
        {"important style attribute beats an important rule", "#t{fill:red!important}",
         R"(<rect id="t" style="fill:blue !important"/>)", "blue"},
        {"hover selects nothing at rest", "rect:hover{fill:red} rect{fill:blue}",
         R"(<rect id="t"/>)", "blue"},
        {"comments are no part of the sheet", "/* rect{fill:red} */ rect{fill:/*x*/blue}",
         R"(<rect id="t"/>)", "blue"},
        {"at-rules are passed over whole", "@media print{rect{fill:red}} rect{fill:blue}",
         R"(<rect id="t"/>)", "blue"},
        {"escaped names", R"(.a\:b{fill:red})", R"(<rect id="t" class="a:b"/>)", "red"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("<svg><style>") + c.sheet +
                                 R"(</style><g class="outer"><g class="inner">)" + c.element +
                                 "</g></g></svg>";
        const ElementPtr root = kelvara::core::safe_fromstring(text);
        const auto styled = apply_style_sheets(*root);
        ASSERT_NE(styled.tree, nullptr) << c.what;
        const Element* t = by_id(*styled.tree, "t");
        ASSERT_NE(t, nullptr) << c.what;
        const auto fill = declared(*t, "fill");
        if (c.fill == nullptr) {
            EXPECT_EQ(fill, std::nullopt) << c.what;
        } else {
            EXPECT_EQ(fill, std::optional<std::string>(c.fill)) << c.what;
        }
    }
}

TEST(StyleSheet, SkippedPartsAreNamedOnce) {
    const ElementPtr root = kelvara::core::safe_fromstring(
        R"(<svg><style>@charset "utf-8"; @media print{rect{fill:red}} @media screen{}
        a[href]{fill:red} rect + rect{fill:red} rect{fill:blue} g:first-child{fill:red}</style>
        <style type="text/xsl">rect{fill:red}</style><rect id="t"/></svg>)");
    const auto styled = apply_style_sheets(*root);
    ASSERT_NE(styled.tree, nullptr);
    const std::vector<std::string> want{"@media", "selector a[href]", "selector rect + rect",
                                        "selector g:first-child", "style type text/xsl"};
    EXPECT_EQ(styled.skipped, want);
    EXPECT_EQ(declared(*by_id(*styled.tree, "t"), "fill"), std::optional<std::string>("blue"));
}

TEST(StyleSheet, ASheetOfNothingReadMakesNoCopy) {
    const ElementPtr root = kelvara::core::safe_fromstring(
        R"(<svg><style>@media print{rect{fill:red}} rect:hover{fill:red}</style><rect/></svg>)");
    const auto styled = apply_style_sheets(*root);
    EXPECT_EQ(styled.tree, nullptr);
    EXPECT_EQ(styled.skipped, std::vector<std::string>{"@media"});
}

TEST(StyleSheet, TheOriginalTreeIsNotChanged) {
    const ElementPtr root =
        kelvara::core::safe_fromstring(R"(<svg><style>rect{fill:red}</style><rect id="t"/></svg>)");
    const auto styled = apply_style_sheets(*root);
    EXPECT_EQ(by_id(*root, "t")->get("style"), nullptr);
    EXPECT_NE(by_id(*styled.tree, "t")->get("style"), nullptr);
}

TEST(StyleSheet, LongSelectorsOverADeepTreeMatchWithoutSearchingEveryChoice) {
    // Thirty descendant steps under a child step at the top: only the
    // outermost group is the drawing's child, so nearly every choice of
    // ancestors fails; each step and ancestor is tried once.
    std::string sheet = "svg >";
    for (int i = 0; i < 30; ++i) sheet += " g";
    sheet += " rect{fill:red} svg > g > rect{fill:blue}";
    std::string open;
    std::string close;
    for (int i = 0; i < 150; ++i) {
        open += "<g>";
        close += "</g>";
    }
    const ElementPtr root = kelvara::core::safe_fromstring(
        "<svg><style>" + sheet + "</style>" + open + R"(<rect id="t"/>)" + close + "</svg>");
    const auto styled = apply_style_sheets(*root);
    ASSERT_NE(styled.tree, nullptr);
    EXPECT_EQ(declared(*by_id(*styled.tree, "t"), "fill"), std::optional<std::string>("red"));
}

}  // namespace
