#include "kelvara/frontend/graphics/adapters/figure.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/graphics/normalizer.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

namespace core = kelvara::core;
namespace g = kelvara::frontend::graphics;
using g::adapters::FigureSourceAdapter;

struct Drawn {
    core::ElementPtr tree;
    std::vector<core::Warning> warnings;

    std::string reason() const {
        const std::string* r = tree->get("data-bk-error");
        return r != nullptr ? *r : "(none)";
    }
    std::string desc() const { return tree->children.at(0)->text.value_or(""); }
};

Drawn draw(const std::string& text, bool with_context = true) {
    auto collector = std::make_shared<core::WarningCollector>();
    const core::GraphicsContext ctx({.source = "figure", .warnings = collector});
    const std::string svg = FigureSourceAdapter().to_svg(text, with_context ? &ctx : nullptr);
    return {g::normalize(svg), collector->warnings()};
}

TEST(FigureAdapter, DrawsAKnownKind) {
    const Drawn bar = draw(R"({"kind": "bar", "data": [{"label": "a", "value": 1}]})");
    EXPECT_EQ(bar.reason(), "(none)");
    EXPECT_EQ(*bar.tree->get("viewBox"), "0 0 120 90");
    EXPECT_EQ(bar.tree->children.size(), 4u);
    EXPECT_TRUE(bar.warnings.empty());
}

TEST(FigureAdapter, AnUnknownKindWarnsWithTheKnownKinds) {
    struct Case {
        std::string text;
        std::string literal;
    };
    const std::vector<Case> cases = {
        {"{}", "None"}, {R"({"kind": "Bar"})", "'Bar'"}, {R"({"kind": 3})", "3"}};
    for (const auto& c : cases) {
        const Drawn drawn = draw(c.text);
        EXPECT_EQ(drawn.reason(), "unknown figure kind " + c.literal);
        EXPECT_EQ(drawn.desc(), "");
        ASSERT_EQ(drawn.warnings.size(), 1u);
        EXPECT_EQ(drawn.warnings[0].code, "GRAPHICS_UNKNOWN_FIGURE");
        EXPECT_EQ(drawn.warnings[0].message,
                  "unknown figure kind " + c.literal +
                      "; known kinds: ['axes', 'bar', 'line', 'number_line', 'table']");
        EXPECT_EQ(drawn.warnings[0].source, "frontend.graphics");
        const Drawn quiet = draw(c.text, false);
        EXPECT_EQ(quiet.reason(), drawn.reason());
        EXPECT_TRUE(quiet.warnings.empty());
    }
}

TEST(FigureAdapter, RefusesNonFiniteNumbersBeforeTheGenerator) {
    const Drawn one = draw(R"({"kind": "bar", "data": [1, 2, 3, {"value": Infinity}]})");
    EXPECT_EQ(one.reason(),
              "figure description carries a value that is not a number: data[3].value=inf");
    ASSERT_EQ(one.warnings.size(), 1u);
    EXPECT_EQ(one.warnings[0].code, "GRAPHICS_INVALID_SPEC");
    EXPECT_EQ(one.warnings[0].message, one.reason());
    EXPECT_EQ(draw(R"({"kind": "line", "x": 1e400})").reason(),
              "figure description carries a value that is not a number: x=inf");
    const Drawn seven = draw(R"({"kind": "axes", "a": [NaN, NaN, NaN, NaN, NaN, NaN, NaN]})");
    EXPECT_EQ(seven.reason(),
              "figure description carries a value that is not a number: a[0]=nan, "
              "a[1]=nan, a[2]=nan, a[3]=nan, a[4]=nan");
    EXPECT_EQ(draw(R"({"kind": "nope", "x": NaN})").warnings.at(0).code, "GRAPHICS_UNKNOWN_FIGURE");
}

TEST(FigureAdapter, TurnsAGeneratorRefusalIntoAWarning) {
    const Drawn drawn = draw(R"({"kind": "number_line", "max": 10000})");
    EXPECT_EQ(drawn.reason().rfind("an axis from 0 to 10000 by 1 would need", 0), 0u);
    ASSERT_EQ(drawn.warnings.size(), 1u);
    EXPECT_EQ(drawn.warnings[0].code, "GRAPHICS_INVALID_SPEC");
}

TEST(FigureAdapter, RefusesSourcesThatAreNoFigure) {
    EXPECT_EQ(draw("[1]").reason(), "figure description must be an object");
    EXPECT_EQ(draw("[1]").desc(), "list");
    EXPECT_EQ(draw("null").desc(), "NoneType");
    EXPECT_EQ(draw("  ").reason(), "empty figure description");
    EXPECT_EQ(draw("{").reason().rfind("invalid JSON: ", 0), 0u);
    const FigureSourceAdapter adapter;
    EXPECT_EQ(g::normalize(adapter.to_svg_bytes("\xEF\xBB\xBF{}", nullptr))
                  ->get("data-bk-error")
                  ->rfind("invalid JSON: ", 0),
              0u);
    const auto bad = g::normalize(adapter.to_svg_bytes("\xff", nullptr));
    EXPECT_EQ(*bad->get("data-bk-error"), "non-utf8 bytes");
    EXPECT_EQ(bad->children.at(0)->text, "b'\\xff'");
}

TEST(FigureAdapter, StrictModeStopsAtTheFirstWarning) {
    const core::GraphicsContext ctx(
        {.source = "figure",
         .warnings = std::make_shared<core::WarningCollector>(core::RunMode::strict)});
    EXPECT_THROW(FigureSourceAdapter().to_svg("{}", &ctx), core::StrictModeError);
}

}  // namespace
