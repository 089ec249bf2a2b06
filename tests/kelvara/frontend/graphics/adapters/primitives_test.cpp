#include "kelvara/frontend/graphics/adapters/primitives.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/frontend/graphics/json_reader.hpp"
#include "kelvara/frontend/graphics/normalizer.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

namespace core = kelvara::core;
namespace g = kelvara::frontend::graphics;
using g::adapters::PrimitivesSourceAdapter;

struct Drawn {
    std::string svg;
    std::vector<core::Warning> warnings;
};

Drawn draw(const std::string& text) {
    auto collector = std::make_shared<core::WarningCollector>();
    const core::GraphicsContext ctx({.source = "primitives", .warnings = collector});
    Drawn out{PrimitivesSourceAdapter().to_svg(text, &ctx), {}};
    out.warnings = collector->warnings();
    return out;
}

std::string shapes(const std::string& list) { return draw(R"({"shapes": )" + list + "}").svg; }

TEST(Primitives, WritesTheCanvasSizeOnlyWhenBothSidesArePositive) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "<svg />"},
        {R"({"width": 100, "height": 80})",
         R"(<svg viewBox="0 0 100 80" width="100mm" height="80mm" />)"},
        {R"({"width": 100.5, "height": "80"})",
         R"(<svg viewBox="0 0 100.5 80" width="100.5mm" height="80mm" />)"},
        {R"({"width": 0, "height": 80})", "<svg />"},
        {R"({"width": -3, "height": 80})", "<svg />"},
        {R"({"width": 100})", "<svg />"},
        {R"({"width": true, "height": 80})", "<svg />"},
    };
    for (const auto& [input, svg] : cases) EXPECT_EQ(draw(input).svg, svg) << input;
}

TEST(Primitives, WritesEachShapeTypeInItsAttributeOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([{"type": "circle", "cx": 50, "cy": 50, "r": 30, "fill": "hatch"}])",
         R"(<svg><circle cx="50" cy="50" r="30" fill="hatch" /></svg>)"},
        {R"([{"type": "rect", "r": "big"}])",
         R"(<svg><rect x="0" y="0" width="0" height="0" /></svg>)"},
        {R"([{"type": "line", "stroke_width": "thick", "fill": null}])",
         R"(<svg><line x1="0" y1="0" x2="0" y2="0" stroke-width="0" /></svg>)"},
        {R"([{"type": "ellipse", "rx": 0.1, "fill": 3, "stroke_width": null}])",
         R"(<svg><ellipse cx="0" cy="0" rx="0.1" ry="0" stroke-width="0" fill="3" /></svg>)"},
        {R"([{"type": "label", "x": 20, "y": 20, "text": "A", "fill": "red"}])",
         R"(<svg><text x="20" y="20">A</text></svg>)"},
        {R"([{"type": "label", "text": 5}, {"type": "label", "text": null}, {"type": "label"}])",
         R"(<svg><text x="0" y="0">5</text><text x="0" y="0">None</text><text x="0" y="0" /></svg>)"},
        {R"([{"type": "label", "text": "a\u0001<b"}])",
         R"(<svg><text x="0" y="0">a&lt;b</text></svg>)"},
        {R"([{"type": "polyline", "points": [[10, 90], [50], "x", [50, 10, 7], [90, 90]]}])",
         R"(<svg><polyline points="10,90 50,10 90,90" /></svg>)"},
        {R"([{"type": "polygon", "points": "10,10 20,20"}])",
         R"(<svg><polygon points="" /></svg>)"},
        {R"([{"type": "rect", "fill": "a\"b\tc"}])",
         R"(<svg><rect x="0" y="0" width="0" height="0" fill="a&quot;b&#09;c" /></svg>)"},
        // Dashes: a list of lengths, or an SVG dash list as it stands, after
        // the width and the fill; null and labels write none.
        {R"([{"type": "line", "stroke_dasharray": [3, 1.5, "x"], "stroke_width": 2}])",
         R"(<svg><line x1="0" y1="0" x2="0" y2="0" stroke-width="2" stroke-dasharray="3 1.5 0" /></svg>)"},
        {R"([{"type": "circle", "stroke_dasharray": "4,2", "fill": "dots"},
             {"type": "rect", "stroke_dasharray": null},
             {"type": "label", "stroke_dasharray": [1, 1]}])",
         R"(<svg><circle cx="0" cy="0" r="0" fill="dots" stroke-dasharray="4,2" /><rect x="0" y="0" width="0" height="0" /><text x="0" y="0" /></svg>)"},
    };
    for (const auto& [list, svg] : cases) {
        const Drawn drawn = draw(R"({"shapes": )" + list + "}");
        EXPECT_EQ(drawn.svg, svg) << list;
        EXPECT_TRUE(drawn.warnings.empty()) << list;
    }
}

TEST(Primitives, SkipsUnusableShapesWithAWarningAndDrawsTheRest) {
    struct Case {
        std::string shape;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"5", "GRAPHICS_UNKNOWN_SHAPE", "primitive shape must be an object, got 5"},
        {R"({"type": "star"})", "GRAPHICS_UNKNOWN_SHAPE",
         "unknown primitive shape type 'star'; skipped"},
        {R"({"x": 1})", "GRAPHICS_UNKNOWN_SHAPE", "unknown primitive shape type None; skipped"},
        {R"({"type": "Circle"})", "GRAPHICS_UNKNOWN_SHAPE",
         "unknown primitive shape type 'Circle'; skipped"},
        {R"({"type": "line", "x1": NaN})", "GRAPHICS_INVALID_SPEC",
         "line shape carries a value that is not a number (x1=nan); skipped"},
        {R"({"type": "line", "note": [Infinity]})", "GRAPHICS_INVALID_SPEC",
         "line shape carries a value that is not a number (note[0]=inf); skipped"},
    };
    for (const auto& c : cases) {
        const Drawn drawn =
            draw(R"({"shapes": [{"type": "circle"}, )" + c.shape + R"(, {"type": "line"}]})");
        EXPECT_EQ(
            drawn.svg,
            R"(<svg><circle cx="0" cy="0" r="0" /><line x1="0" y1="0" x2="0" y2="0" /></svg>)")
            << c.shape;
        ASSERT_EQ(drawn.warnings.size(), 1u) << c.shape;
        EXPECT_EQ(drawn.warnings[0].code, c.code);
        EXPECT_EQ(drawn.warnings[0].message, c.message);
        EXPECT_EQ(drawn.warnings[0].source, "frontend.graphics");
    }
    EXPECT_EQ(shapes(R"([{"type": "line", "x1": "NaN"}])"),
              R"(<svg><line x1="0" y1="0" x2="0" y2="0" /></svg>)");
    const Drawn object_shapes = draw(R"({"shapes": {"type": "line"}})");
    EXPECT_EQ(object_shapes.svg, "<svg />");
    EXPECT_TRUE(object_shapes.warnings.empty());
}

TEST(Primitives, RefusesSourcesThatAreNoDrawing) {
    const auto reason = [](const std::string& svg) {
        return *g::normalize(svg)->get("data-bk-error");
    };
    const auto desc = [](const std::string& svg) {
        return g::normalize(svg)->children.at(0)->text.value_or("(none)");
    };
    EXPECT_EQ(reason(draw("[1, 2]").svg), "primitives description must be an object");
    EXPECT_EQ(desc(draw("[1, 2]").svg), "list");
    EXPECT_EQ(reason(draw("  \n").svg), "empty primitives description");
    EXPECT_EQ(reason(draw("{").svg).rfind("invalid JSON: ", 0), 0u);
    EXPECT_EQ(reason(draw("{").svg),
              "invalid JSON: Expecting property name enclosed in double quotes: line 1 column 2 "
              "(char 1)");
    const PrimitivesSourceAdapter adapter;
    EXPECT_EQ(reason(adapter.to_svg_bytes("\xEF\xBB\xBF{}", nullptr)).rfind("invalid JSON: ", 0),
              0u);
    const std::string bad = adapter.to_svg_bytes("{\xff}", nullptr);
    EXPECT_EQ(reason(bad), "non-utf8 bytes");
    EXPECT_EQ(desc(bad), "b'{\\xff}'");
}

TEST(Primitives, WithoutACollectorDrawsTheSameAndWarnsNowhere) {
    const auto drawing = g::read_graphic_json(R"({"shapes": [5, {"type": "rect"}]})");
    EXPECT_EQ(g::adapters::primitives_to_svg(drawing),
              R"(<svg><rect x="0" y="0" width="0" height="0" /></svg>)");
}

}  // namespace
