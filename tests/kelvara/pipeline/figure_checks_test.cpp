// The engine's own figure generators against the engine's own checks: every
// figure they draw by default (and with a few typical data sets) compiles on
// the shipped tactile profile with braille labels and raises no label
// overlap, label touch, off-page or feature-spacing warning; and the figures
// use distinct line widths and a dashed grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara/pipeline/graphic.hpp"

namespace {

using namespace kelvara;

const std::set<std::string> kChecks = {"GRAPHICS_LABEL_OVERLAP", "GRAPHICS_LABEL_TOUCHES_LINE",
                                       "GRAPHICS_LABEL_OFF_PAGE", "GRAPHICS_FEATURES_TOO_CLOSE"};

struct Figure {
    const char* figure;
    // The fewest labels the figure must carry, so that no figure passes by
    // leaving its labels out: every data label, and at least both ends and
    // half the values of an axis.
    std::size_t min_labels;
};

const Figure kFigures[] = {
    {R"({"kind": "number_line"})", 6},
    {R"({"kind": "axes"})", 10},
    {R"({"kind": "bar"})", 0},
    {R"({"kind": "line"})", 0},
    {R"({"kind": "table"})", 0},
    {R"({"kind": "number_line", "points": [2, 7], "title": "Number line"})", 7},
    {R"({"kind": "number_line", "min": -10, "max": 10})", 4},
    {R"({"kind": "number_line", "max": 1, "step": 0.1})", 3},
    {R"({"kind": "axes", "grid": true})", 10},
    {R"({"kind": "axes", "xmin": 0, "xmax": 20, "ymin": 0, "ymax": 100, "ystep": 10})", 6},
    {R"({"kind": "bar", "title": "Rainfall", "data": [{"label": "Jan", "value": 3},
        {"label": "Feb", "value": 5}, {"label": "Mar", "value": 2},
        {"label": "Apr", "value": 7}]})",
     5},
    {R"({"kind": "bar", "data": [{"label": "一月", "value": 3}, {"label": "二月", "value": 5},
        {"label": "三月", "value": 4}]})",
     3},
    {R"({"kind": "line", "values": [1, 3, 2, 5, 4], "title": "Growth"})", 1},
    {R"({"kind": "table", "rows": [["a", "b", "c"], ["1", "2", "3"]], "title": "Table"})", 7},
};

TEST(FigureChecks, TheGeneratorsFiguresPassTheirOwnChecks) {
    for (const char* braille : {"cn_current", "ja_current"}) {
        for (const Figure& f : kFigures) {
            const pipeline::GraphicResult r = pipeline::translate_graphic(
                f.figure, {.source_format = "figure", .braille_profile = std::string(braille)});
            std::vector<std::string> failed;
            for (const auto& w : r.warnings->warnings()) {
                if (kChecks.contains(w.code)) failed.push_back(w.code + ": " + w.message);
            }
            EXPECT_TRUE(failed.empty())
                << braille << " " << f.figure << "\n"
                << (failed.empty() ? "" : failed[0] + "\n" + core::tostring(*r.svg_tree));
            std::size_t labels = 0;
            for (const auto& child : r.svg_tree->children) labels += child->tag == "text";
            EXPECT_GE(labels, f.min_labels) << f.figure;
            // A table without rows draws nothing at all.
            if (std::string(f.figure) != R"({"kind": "table"})") {
                EXPECT_GT(r.raster.raised_count(), 0) << f.figure;
            }
        }
    }
}

// Every element of the figure's tree with `name` set, as its values.
std::vector<std::string> attribute_values(const core::Element& root, const std::string& name) {
    std::vector<std::string> out;
    std::vector<const core::Element*> stack{&root};
    while (!stack.empty()) {
        const core::Element* e = stack.back();
        stack.pop_back();
        if (!e->is_element()) continue;
        if (const std::string* v = e->get(name)) out.push_back(*v);
        for (const auto& child : e->children) stack.push_back(child.get());
    }
    return out;
}

TEST(FigureChecks, AxesUseThickAxesThinnerTicksAndAThinDashedGrid) {
    const pipeline::GraphicResult r = pipeline::translate_graphic(
        R"({"kind": "axes", "grid": true})",
        {.source_format = "figure", .braille_profile = std::string("cn_current")});
    ASSERT_TRUE(r.svg_tree);
    const auto widths = attribute_values(*r.svg_tree, "stroke-width");
    EXPECT_EQ(std::set<std::string>(widths.begin(), widths.end()),
              (std::set<std::string>{"0.5", "2"}));
    EXPECT_FALSE(attribute_values(*r.svg_tree, "stroke-dasharray").empty());
    // On the shipped profile's raster (100 dpi, 1 mm lines): the grid's
    // 0.5 mm is the thinnest class (5 px), the ticks' default width the next
    // (at least 1.5 x 5: 9 px), the 2 mm axes the widest (at least 1.5 x 9:
    // 15 px).
    const double ppm = r.raster.dpi() / 25.4;
    const auto px = [&](double mm) { return static_cast<std::int64_t>(mm * ppm + 0.5); };
    // The longest raised run across (vertical runs for a horizontal line),
    // over a stretch of columns (rows) between from and to.
    const auto widest = [&](bool vertical, double from, double to, double at) {
        std::int64_t best = 0;
        for (std::int64_t i = px(from); i <= px(to); ++i) {
            const std::int64_t x = vertical ? i : px(at);
            const std::int64_t y = vertical ? px(at) : i;
            if (r.raster.get(x, y) == 0) continue;
            std::int64_t lo = 0, hi = 0;
            if (vertical) {
                while (r.raster.get(x, y + lo - 1) > 0) --lo;
                while (r.raster.get(x, y + hi + 1) > 0) ++hi;
            } else {
                while (r.raster.get(x + lo - 1, y) > 0) --lo;
                while (r.raster.get(x + hi + 1, y) > 0) ++hi;
            }
            best = std::max(best, hi - lo + 1);
        }
        return best;
    };
    EXPECT_EQ(widest(true, 20, 24, 45), 15);    // the horizontal axis
    EXPECT_EQ(widest(false, 47, 47, 68.4), 9);  // the tick at x = 1, at its end below the axis
    EXPECT_EQ(widest(true, 20, 24, 66.6), 5);   // the grid line at y = -4
    // The grid is dashed: its line at y = -4 starts at x = -5 (18 mm) with a
    // 3 mm dash, then leaves a gap (3 mm, grown to hold 2 mm of flat paper
    // between the dashes' round ends) before the next one.
    EXPECT_GT(r.raster.get(px(19.5), px(66.6)), 0);
    EXPECT_EQ(r.raster.get(px(22.9), px(66.6)), 0);
    EXPECT_EQ(r.raster.get(px(23.4), px(66.6)), 0);
}

}  // namespace
