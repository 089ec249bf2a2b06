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
        {"at-rules are passed over whole", "@font-face{fill:red} @page{fill:red} rect{fill:blue}",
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
        R"(<svg><style>@charset "utf-8"; @media (min-width:9cm){rect{fill:red}} @media (hover){}
        a[xlink|href]{fill:red} rect::before{fill:red} rect{fill:blue} g:first-child{fill:red}
        @import "x.css"; g:not(.a .b){fill:red} @import "y.css"; rect[x=1]{fill:red}</style>
        <style type="text/xsl">rect{fill:red}</style><rect id="t"/></svg>)");
    const auto styled = apply_style_sheets(*root);
    ASSERT_NE(styled.tree, nullptr);
    const std::vector<std::string> want{
        "@media",  "selector a[xlink|href]", "selector rect::before", "selector g:first-child",
        "@import", "selector g:not(.a .b)",  "selector rect[x=1]",    "style type text/xsl"};
    EXPECT_EQ(styled.skipped, want);
    EXPECT_EQ(declared(*by_id(*styled.tree, "t"), "fill"), std::optional<std::string>("blue"));
}

TEST(StyleSheet, ASheetOfNothingReadMakesNoCopy) {
    const ElementPtr root = kelvara::core::safe_fromstring(
        R"(<svg><style>@media screen{rect{fill:red}} @media (width>1px){rect{fill:red}}
        rect:hover{fill:red}</style><rect/></svg>)");
    const auto styled = apply_style_sheets(*root);
    EXPECT_EQ(styled.tree, nullptr);
    EXPECT_EQ(styled.skipped, std::vector<std::string>{"@media"});
}

// Selectors Level 3: attribute tests (§6.3), :not() (§6.6.7), the
// sibling combinators (§8.3) and their specificity (§9).
TEST(StyleSheet, AttributeNegationAndSiblingSelectorsSelectAsSelectorsLevel3Says) {
    struct Case {
        const char* what;
        const char* sheet;
        const char* fill;  // the fill the cascade gives "t"; null: none declared
    };
    // "t" is the third of four children: <circle>, <line class="x">, "t", <path>.
    const char* children =
        R"(<circle r="1"/><line class="x" data-k="p-q"/>)"
        R"(<rect id="t" class="bar big" data-k="en-GB" stroke-dasharray="2 4"/><path/>)";
    const Case cases[] = {
        {"attribute present", "[data-k]{fill:red}", "red"},
        {"attribute absent", "[data-z]{fill:red}", nullptr},
        {"value equals", R"(rect[data-k="en-GB"]{fill:red})", "red"},
        {"value equals is whole", "[data-k=en]{fill:red}", nullptr},
        {"one of the words", "[class~=big]{fill:red}", "red"},
        {"a word with space selects nothing", R"([class~="bar big"]{fill:red})", nullptr},
        {"dash-separated start", "[data-k|=en]{fill:red}", "red"},
        {"dash start needs the dash", "[data-k|=e]{fill:red}", nullptr},
        {"prefix", "[stroke-dasharray^='2 ']{fill:red}", "red"},
        {"suffix", "[data-k$=GB]{fill:red}", "red"},
        {"part", "[data-k*=n-G]{fill:red}", "red"},
        {"empty part selects nothing", R"([data-k*=""]{fill:red})", nullptr},
        {"not of a class it lacks", "rect:not(.small){fill:red}", "red"},
        {"not of a class it has", "rect:not(.big){fill:red}", nullptr},
        {"not of its type", ":not(rect){fill:red}", nullptr},
        {"not of an attribute", "rect:not([data-k]){fill:red} rect{fill:blue}", "blue"},
        {"not of a dynamic pseudo-class holds at rest", "rect:not(:hover){fill:red}", "red"},
        {"adjacent sibling", "line + rect{fill:red}", "red"},
        {"adjacent is the one before only", "circle + rect{fill:red}", nullptr},
        {"following sibling", "circle ~ rect{fill:red}", "red"},
        {"no sibling after it", "path ~ rect{fill:red}", nullptr},
        {"sibling then ancestor", ".inner > circle ~ .x + rect{fill:red}", "red"},
        {"sibling of an ancestor", "g ~ rect{fill:red} circle ~ * rect{fill:blue}", nullptr},
        {"attribute weighs as a class", ".bar{fill:blue} [data-k]{fill:red}", "red"},
        {"attribute beats a type", "rect[data-k]{fill:red} g rect{fill:blue}", "red"},
        {"not counts as its argument", "#t{fill:red} rect:not(#u){fill:blue}", "blue"},
        {"a sibling adds its type", "line + rect{fill:red} rect{fill:blue}", "red"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("<svg><style>") + c.sheet +
                                 R"(</style><g class="outer"><g class="inner">)" + children +
                                 "</g></g></svg>";
        const ElementPtr root = kelvara::core::safe_fromstring(text);
        const auto styled = apply_style_sheets(*root);
        EXPECT_TRUE(styled.skipped.empty()) << c.what;
        const Element* t = styled.tree ? by_id(*styled.tree, "t") : nullptr;
        const auto fill = t != nullptr ? declared(*t, "fill") : std::nullopt;
        if (c.fill == nullptr) {
            EXPECT_EQ(fill, std::nullopt) << c.what;
        } else {
            EXPECT_EQ(fill, std::optional<std::string>(c.fill)) << c.what;
        }
    }
}

TEST(StyleSheet, AttributeTestsReadTheDrawingAsWrittenNotTheCascadedStyle) {
    const ElementPtr root = kelvara::core::safe_fromstring(
        R"(<svg><style>g{fill:red} [style] rect{stroke:blue}</style>)"
        R"(<g><rect id="t"/></g></svg>)");
    const auto styled = apply_style_sheets(*root);
    ASSERT_NE(styled.tree, nullptr);
    EXPECT_EQ(declared(*by_id(*styled.tree, "t"), "stroke"), std::nullopt);
}

// A tactile page is a printed page on light paper, without colour (Media
// Queries Level 4 types, Level 5 prefers-color-scheme).
TEST(StyleSheet, MediaBlocksAreReadForAPrintedPage) {
    struct Case {
        const char* media;
        const char* fill;  // null: the block is passed over
        bool skipped;      // named as skipped
    };
    const Case cases[] = {
        {"print", "red", false},
        {"all", "red", false},
        {"", "red", false},
        {"only print", "red", false},
        {"screen", nullptr, false},
        {"embossed", nullptr, false},
        {"not screen", "red", false},
        {"not print", nullptr, false},
        {"screen, print", "red", false},
        {"print and (monochrome)", "red", false},
        {"print and (color)", nullptr, false},
        {"(prefers-color-scheme: dark)", nullptr, false},
        {"(prefers-color-scheme: light)", "red", false},
        {"screen and (max-width: 600px)", nullptr, false},
        {"print and (max-width: 600px)", nullptr, true},
        {"(orientation: landscape)", nullptr, true},
        {"print or (color)", nullptr, true},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("<svg><style>rect{fill:blue} @media ") + c.media +
                                 R"({ rect{fill:red} }</style><rect id="t"/></svg>)";
        const ElementPtr root = kelvara::core::safe_fromstring(text);
        const auto styled = apply_style_sheets(*root);
        ASSERT_NE(styled.tree, nullptr) << c.media;
        EXPECT_EQ(declared(*by_id(*styled.tree, "t"), "fill"),
                  std::optional<std::string>(c.fill != nullptr ? c.fill : "blue"))
            << c.media;
        EXPECT_EQ(styled.skipped,
                  c.skipped ? std::vector<std::string>{"@media"} : std::vector<std::string>{})
            << c.media;
    }
}

TEST(StyleSheet, RulesInAMediaBlockKeepTheirPlaceInTheCascade) {
    const ElementPtr root = kelvara::core::safe_fromstring(
        R"(<svg><style>rect{fill:blue} @media print{ rect{fill:red} @media (monochrome){)"
        R"(rect{stroke:red}} } rect{stroke:blue}</style><rect id="t"/></svg>)");
    const auto styled = apply_style_sheets(*root);
    ASSERT_NE(styled.tree, nullptr);
    const Element& t = *by_id(*styled.tree, "t");
    EXPECT_EQ(declared(t, "fill"), std::optional<std::string>("red"));
    EXPECT_EQ(declared(t, "stroke"), std::optional<std::string>("blue"));
}

TEST(StyleSheet, SiblingStepsOverManySiblingsMatchWithoutSearchingEveryChoice) {
    // Twelve following-sibling steps over 200 siblings where the first
    // step cannot be met: each step and sibling is tried once.
    std::string sheet = "circle";
    for (int i = 0; i < 12; ++i) sheet += " ~ rect";
    sheet += "{fill:red} rect{fill:blue}";
    std::string children;
    for (int i = 0; i < 200; ++i) children += "<rect/>";
    const ElementPtr root = kelvara::core::safe_fromstring("<svg><style>" + sheet + "</style>" +
                                                           children + R"(<rect id="t"/></svg>)");
    const auto styled = apply_style_sheets(*root);
    ASSERT_NE(styled.tree, nullptr);
    EXPECT_EQ(declared(*by_id(*styled.tree, "t"), "fill"), std::optional<std::string>("blue"));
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
