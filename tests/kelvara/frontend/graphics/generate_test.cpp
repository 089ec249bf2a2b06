#include "kelvara/frontend/graphics/generate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/frontend/graphics/json_reader.hpp"

namespace {

namespace g = kelvara::frontend::graphics;
namespace helpers = kelvara::frontend::graphics::figure_helpers;
using Json = kelvara::core::Json;

Json run(const std::string& kind, const std::string& text) {
    return g::get_generator(kind)(g::read_graphic_json(text));
}

std::string refusal(const std::string& kind, const std::string& text) {
    try {
        run(kind, text);
    } catch (const g::InvalidFigureError& error) {
        return error.what();
    }
    return "(drawn)";
}

std::vector<Json> of_type(const Json& drawing, const std::string& type) {
    std::vector<Json> out;
    for (const auto& shape : drawing["shapes"]) {
        if (shape["type"] == type) out.push_back(shape);
    }
    return out;
}

TEST(Ticks, CountsWholeStepsWithATolerance) {
    EXPECT_EQ(helpers::ticks(0, 11, 3), (std::vector<double>{0, 3, 6, 9}));
    const auto tenths = helpers::ticks(0, 0.3, 0.1);
    ASSERT_EQ(tenths.size(), 4u);
    EXPECT_EQ(tenths.back(), 0.30000000000000004);
    const auto odd = helpers::ticks(0.1, 0.7, 0.2);
    ASSERT_EQ(odd.size(), 4u);
    EXPECT_EQ(odd.back(), 0.7000000000000001);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(helpers::ticks(0, 1, 0).empty());
    EXPECT_TRUE(helpers::ticks(1, 1, 1).empty());
    EXPECT_TRUE(helpers::ticks(5, 0, 1).empty());
    EXPECT_TRUE(helpers::ticks(0, inf, 1).empty());
    EXPECT_EQ(helpers::ticks(0, 9999, 1).size(), 10000u);
}

TEST(Ticks, RefusesMoreThanTenThousandMarks) {
    const auto message = [](double lo, double hi, double step) {
        try {
            helpers::ticks(lo, hi, step);
        } catch (const g::InvalidFigureError& error) {
            return std::string(error.what());
        }
        return std::string("(accepted)");
    };
    EXPECT_EQ(message(0, 10000, 1),
              "an axis from 0 to 10000 by 1 would need more than 10000 tick marks \u2014 widen "
              "the step or narrow the range");
    EXPECT_EQ(message(0, 9999.5, 1).rfind("an axis from 0 to 9999.5 by 1 ", 0), 0u);
    EXPECT_EQ(message(-1e308, 1e308, 1),
              "an axis from -1e+308 to 1e+308 by 1 would need more than 10000 tick marks \u2014 "
              "widen the step or narrow the range");
    EXPECT_EQ(message(0, 1e308, 1e-308).rfind("an axis from 0 to 1e+308 by 1e-308 ", 0), 0u);
}

TEST(Canvas, FallsBackOnZeroAndUnreadableSides) {
    const auto c = [](const std::string& text) {
        return helpers::canvas(g::read_graphic_json(text));
    };
    EXPECT_EQ(c("{}").w, 120);
    EXPECT_EQ(c("{}").h, 90);
    EXPECT_EQ(c("{}").m, 18);
    EXPECT_EQ(c(R"({"width": 0})").w, 120);
    EXPECT_EQ(c(R"({"width": "200"})").w, 200);
    EXPECT_EQ(c(R"({"width": true})").w, 120);
    EXPECT_EQ(c(R"({"width": -50})").w, -50);
    EXPECT_EQ(c(R"({"margin": 0})").m, 18);
}

TEST(Helpers, TitleAndShapeKeys) {
    Json shapes = Json::array();
    helpers::title(shapes, g::read_graphic_json(R"({"title": ""})"), 18);
    helpers::title(shapes, g::read_graphic_json(R"({"title": 0})"), 18);
    EXPECT_TRUE(shapes.empty());
    helpers::title(shapes, g::read_graphic_json(R"({"title": 2024})"), 5);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0]["text"], "2024");
    EXPECT_EQ(shapes[0]["y"], 0.0);
    EXPECT_EQ(helpers::rect(1, 2, 3, 4, Json{{"fill", "hatch"}}).dump(),
              R"({"type":"rect","x":1.0,"y":2.0,"width":3.0,"height":4.0,"fill":"hatch"})");
    EXPECT_EQ(helpers::label(0, 0, Json(3.0))["text"], "3.0");
    EXPECT_EQ(helpers::label(0, 0, Json())["text"], "None");
    EXPECT_EQ(helpers::label(0, 0, Json(true))["text"], "True");
}

TEST(GeneratorTable, ListsKindsSortedAndReplacesByName) {
    EXPECT_EQ(g::generator_kinds(),
              (std::vector<std::string>{"axes", "bar", "line", "number_line", "table"}));
    EXPECT_EQ(g::get_generator("Bar"), nullptr);
    const auto original = g::get_generator("bar");
    g::register_generator("bar", [](const Json&) { return Json::object(); });
    EXPECT_EQ(g::generator_kinds().size(), 5u);
    EXPECT_EQ(run("bar", "{}"), Json::object());
    g::register_generator("bar", original);
}

TEST(BarChart, PlacesBarsBySlot) {
    const Json drawing = run("bar", R"({"data": [{"label": "a", "value": 1},
        {"label": 2, "value": 2}, 7, {"label": 2.5, "value": 4}]})");
    const auto bars = of_type(drawing, "rect");
    ASSERT_EQ(bars.size(), 3u);
    const std::vector<double> xs = {23.6, 51.6, 79.6};
    const std::vector<double> heights = {13.5, 27, 54};
    const std::vector<double> ys = {58.5, 45, 18};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(bars[i]["x"].get<double>(), xs[i], 1e-9);
        EXPECT_NEAR(bars[i]["width"].get<double>(), 16.8, 1e-9);
        EXPECT_NEAR(bars[i]["height"].get<double>(), heights[i], 1e-9);
        EXPECT_NEAR(bars[i]["y"].get<double>(), ys[i], 1e-9);
    }
    const auto labels = of_type(drawing, "label");
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[1]["text"], "2");
    EXPECT_EQ(labels[2]["text"], "2.5");
    EXPECT_EQ(labels[0]["y"], 77.0);
    EXPECT_EQ(drawing["shapes"].size(), 8u);
}

TEST(BarChart, ZeroValuesAndNoData) {
    EXPECT_EQ(run("bar", R"({"data": null})")["shapes"].size(), 2u);
    EXPECT_EQ(run("bar", R"({"title": "T"})")["shapes"][0]["text"], "T");
    const auto zero = of_type(run("bar", R"({"data": [{"value": 0}, {}]})"), "rect");
    ASSERT_EQ(zero.size(), 2u);
    EXPECT_EQ(zero[0]["height"], 0.0);
    EXPECT_EQ(zero[0]["y"], 72.0);
}

TEST(BarChart, RefusesNegativeValues) {
    EXPECT_EQ(refusal("bar", R"({"data": [{"value": 3}, {"value": -1}, {"value": -2.5},
        {"value": -4}, {"value": -7}]})"),
              "a bar chart needs values >= 0, got -1, -2.5, -4, ... (4 negative values in total) "
              "\u2014 use a line chart for signed data");
    EXPECT_EQ(refusal("bar", R"({"data": [{"value": -1}, {"value": -2}, {"value": -3}]})"),
              "a bar chart needs values >= 0, got -1, -2, -3 \u2014 use a line chart for signed "
              "data");
}

TEST(LineChart, MapsTheDataRangeOntoThePlot) {
    const Json drawing = run("line", R"({"values": [1, 3, 2]})");
    const auto line = of_type(drawing, "polyline");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0]["points"].dump(), "[[18.0,72.0],[60.0,18.0],[102.0,45.0]]");
    EXPECT_EQ(of_type(drawing, "circle").size(), 3u);
    EXPECT_EQ(of_type(drawing, "circle")[0]["r"], 1.5);

    EXPECT_EQ(of_type(run("line", R"({"points": [], "values": [5]})"), "circle").size(), 1u);
    EXPECT_TRUE(of_type(run("line", R"({"points": [[1]], "values": [5]})"), "circle").empty());
    const auto single = of_type(run("line", R"({"points": [[4, 4, 9]]})"), "circle");
    EXPECT_EQ(single[0]["cx"], 18.0);
    EXPECT_EQ(single[0]["cy"], 72.0);
    EXPECT_EQ(run("line", "{}")["shapes"].size(), 2u);
}

TEST(LineChart, ANumberWhereAListBelongsIsNotAFigureRefusal) {
    EXPECT_THROW(run("line", R"({"values": 5})"), kelvara::core::TypeError);
    EXPECT_EQ(run("line", R"({"values": "12"})")["shapes"].size(), 5u);
}

TEST(NumberLine, DrawsTicksLabelsAndMarks) {
    const Json drawing = run("number_line", R"({"points": ["a", 5]})");
    const auto lines = of_type(drawing, "line");
    ASSERT_EQ(lines.size(), 5u + 11u);
    EXPECT_EQ(lines[0].dump(), R"({"type":"line","x1":18.0,"y1":45.0,"x2":102.0,"y2":45.0})");
    const auto labels = of_type(drawing, "label");
    ASSERT_EQ(labels.size(), 11u);
    EXPECT_EQ(labels[10]["text"], "10");
    EXPECT_NEAR(labels[3]["x"].get<double>(), 18 + 8.4 * 3, 1e-9);
    EXPECT_EQ(labels[0]["y"], 50.0);
    const auto marks = of_type(drawing, "circle");
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0]["cx"], 18.0);
    EXPECT_EQ(marks[1]["fill"], "dots");

    const auto tick_labels = [](const std::string& text) {
        std::vector<std::string> out;
        for (const auto& l : of_type(run("number_line", text), "label")) out.push_back(l["text"]);
        return out;
    };
    EXPECT_EQ(tick_labels(R"({"min": 12})"), (std::vector<std::string>{"12", "13"}));
    EXPECT_EQ(tick_labels(R"({"min": 5, "max": 5})"), (std::vector<std::string>{"5", "6"}));
    EXPECT_EQ(tick_labels(R"({"max": 11, "step": 3})"),
              (std::vector<std::string>{"0", "3", "6", "9"}));
    EXPECT_TRUE(tick_labels(R"({"step": -1})").empty());
    EXPECT_EQ(tick_labels(R"({"max": 2, "step": 0})").size(), 3u);
    EXPECT_EQ(tick_labels(R"({"max": 1, "step": 0.1})"),
              (std::vector<std::string>{"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8",
                                        "0.9", "1"}));
    EXPECT_EQ(tick_labels(R"({"max": 9999})").size(), 10000u);
    EXPECT_EQ(refusal("number_line", R"({"max": 10000})").rfind("an axis from 0 to 10000", 0), 0u);
}

TEST(Axes, PlacesAxesAtTheOriginAndLeavesItsTickOut) {
    const Json drawing = run("axes", "{}");
    const auto lines = of_type(drawing, "line");
    EXPECT_EQ(lines[0].dump(), R"({"type":"line","x1":18.0,"y1":45.0,"x2":102.0,"y2":45.0})");
    EXPECT_EQ(lines[1].dump(), R"({"type":"line","x1":60.0,"y1":18.0,"x2":60.0,"y2":72.0})");
    const auto labels = of_type(drawing, "label");
    ASSERT_EQ(labels.size(), 20u);
    EXPECT_EQ(labels[5]["text"], "1");
    EXPECT_NEAR(labels[5]["x"].get<double>(), 68.4, 1e-9);
    EXPECT_EQ(labels[5]["y"], 50.0);
    EXPECT_EQ(labels[15]["text"], "1");
    EXPECT_NEAR(labels[15]["y"].get<double>(), 39.6, 1e-9);
    EXPECT_EQ(labels[15]["x"], 63.0);

    const auto raised = of_type(run("axes", R"({"ymin": 1, "ymax": 10})"), "line");
    EXPECT_EQ(raised[0]["y1"], 72.0);
    const auto grid = of_type(run("axes", R"({"grid": true})"), "line");
    EXPECT_EQ(grid.size(), 11u + 11u + 2u + 20u);
    std::vector<std::string> xs;
    for (const auto& l : of_type(run("axes", R"({"xstep": 2})"), "label")) {
        if (l["y"] == 50.0) xs.push_back(l["text"]);
    }
    EXPECT_EQ(xs, (std::vector<std::string>{"-5", "-3", "-1", "1", "3", "5"}));
}

TEST(Table, RulesTheGridAndLabelsEachCell) {
    const Json drawing = run("table", R"({"rows": [["a", "b", "c"], ["d", 2, 2.0]]})");
    const auto lines = of_type(drawing, "line");
    ASSERT_EQ(lines.size(), 4u + 3u);
    EXPECT_EQ(lines[1]["x1"], 46.0);
    EXPECT_EQ(lines[5]["y1"], 45.0);
    const auto labels = of_type(drawing, "label");
    ASSERT_EQ(labels.size(), 6u);
    EXPECT_EQ(labels[0]["x"], 19.5);
    EXPECT_NEAR(labels[0]["y"].get<double>(), 28.8, 1e-9);
    EXPECT_EQ(labels[5]["x"], 75.5);
    EXPECT_NEAR(labels[5]["y"].get<double>(), 55.8, 1e-9);
    EXPECT_EQ(labels[4]["text"], "2");
    EXPECT_EQ(labels[5]["text"], "2.0");

    for (const char* empty : {"{}", R"({"rows": null, "title": "T"})", R"({"rows": [[]]})"}) {
        EXPECT_TRUE(run("table", empty)["shapes"].empty()) << empty;
    }
    const auto ragged = of_type(run("table", R"({"rows": [[], ["a"]]})"), "label");
    ASSERT_EQ(ragged.size(), 1u);
    EXPECT_EQ(ragged[0]["y"].get<double>(), 18 + 27 + 0.4 * 27);
    EXPECT_EQ(of_type(run("table", R"({"rows": ["abc", ["x"]]})"), "label").size(), 1u);
    EXPECT_THROW(run("table", R"({"rows": 3})"), kelvara::core::TypeError);
}

TEST(FigureBudget, RefusesListsAndTablesBeyondTheItemCap) {
    // A megabyte of description must not expand into millions of shapes.
    const std::string marks(1000000, '1');
    EXPECT_EQ(refusal("number_line", R"({"points": ")" + marks + "\"}"),
              "a list of 1000000 items is more than 100000 \u2014 split the data into several "
              "figures");
    std::string row = "[";
    for (int i = 0; i < 100001; ++i) row += i == 0 ? "0" : ",0";
    row += "]";
    EXPECT_EQ(refusal("table", R"({"rows": [)" + row + "]}").rfind("a table of 100001 items", 0),
              0u);
    EXPECT_EQ(helpers::walk(Json::array_t(100000, Json(1))).size(), 100000u);
    EXPECT_THROW(helpers::walk(Json::array_t(100001, Json(1))), g::InvalidFigureError);
}

}  // namespace
