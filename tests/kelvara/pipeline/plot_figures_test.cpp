// Figures as plotting tools and office programs write them, through the
// graphics frontend and the rasterizer on the shipped profile (100 dpi, 1 mm
// lines): the sheet of white paper under the drawing is not an area, labels
// never erase what they name, small filled symbols stay solid, area fills
// differ in kind, and a photograph never becomes a solid block. The SVG
// files are the tools' own output (tests/data/backend/tactile/plots, made by
// make_plots.sh there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/tactile/fill.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/tactile.hpp"
#include "kelvara/pipeline/graphic.hpp"
#include "kelvara/pipeline/pipeline.hpp"

namespace {

using namespace kelvara;

std::string plot(const std::string& name) {
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/plots/" + name,
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every letter is dots 1 and 2, a blank an empty cell.
backend::tactile::LabelTranslator letters() {
    return [](const std::string& text) {
        std::vector<ir::BrailleCell> cells;
        for (const char c : text) {
            cells.push_back(c == ' ' ? ir::BrailleCell({}, "space") : ir::BrailleCell{1, 2});
        }
        return cells;
    };
}

pipeline::GraphicResult compile(const std::string& svg, bool labelled = true,
                                bool provenance = false) {
    return pipeline::translate_graphic(
        pipeline::GraphicSourceBytes{svg},
        {.label_translator = labelled ? letters() : backend::tactile::LabelTranslator{},
         .record_provenance = provenance});
}

std::set<std::string> codes(const pipeline::GraphicResult& r) {
    std::set<std::string> out;
    for (const auto& w : r.warnings->warnings()) out.insert(w.code);
    return out;
}

std::int64_t raised_in(const ir::TactileRaster& raster, std::int64_t x0, std::int64_t y0,
                       std::int64_t x1, std::int64_t y1) {
    std::int64_t n = 0;
    for (std::int64_t y = y0; y <= y1; ++y) {
        for (std::int64_t x = x0; x <= x1; ++x) n += raster.get(x, y) > 0;
    }
    return n;
}

// gnuplot's user units are millimetres here; a figure larger than the A4
// page is drawn as large as the page, upright or turned, holds it, so a
// unit is the raster's width over the figure's.
struct GnuplotUnits {
    double px_per_unit;
    std::int64_t operator()(double user) const {
        return static_cast<std::int64_t>(user * px_per_unit + 0.5);
    }
};
GnuplotUnits units_of(const ir::TactileRaster& raster, double width_units) {
    return {static_cast<double>(raster.width()) / width_units};
}

TEST(PlotFigures, GnuplotsWhiteBackgroundIsPaperNotAnArea) {
    const pipeline::GraphicResult r = compile(plot("gnuplot_sine.svg"));
    // 400 x 300 mm on a 297 x 210 mm page turned: 70%, 280 mm at 100 dpi.
    ASSERT_EQ(r.raster.width(), 1102);
    const GnuplotUnits gp = units_of(r.raster, 400.0);
    // Between the page edge and the plot frame (x 54.5, y 18) there is only
    // paper: no hatch of the page-covering rect, no frame around the page.
    EXPECT_EQ(raised_in(r.raster, 0, 0, gp(40), gp(12)), 0);
    EXPECT_EQ(raised_in(r.raster, 0, 0, r.raster.width() - 1, 2), 0);
    EXPECT_EQ(raised_in(r.raster, gp(380), gp(30), r.raster.width() - 1, gp(250)), 0);
    // The frame itself is drawn.
    EXPECT_GT(raised_in(r.raster, gp(54), gp(100), gp(55), gp(101)), 0);
}

TEST(PlotFigures, GnuplotsTickLabelsLeaveTheAxisWhole) {
    const pipeline::GraphicResult r = compile(plot("gnuplot_sine.svg"));
    const GnuplotUnits gp = units_of(r.raster, 400.0);
    // The left frame line runs from y 18 to 264 at x 54.53; the tick labels
    // are anchored across it. Every row of it stays raised.
    const std::int64_t x = gp(54.53);
    for (std::int64_t y = gp(19); y <= gp(263); ++y) {
        EXPECT_GT(r.raster.get(x, y), 0) << "row " << y;
    }
    // So does the bottom line under the x tick labels.
    for (std::int64_t col = gp(56); col <= gp(373); ++col) {
        EXPECT_GT(r.raster.get(col, gp(264)), 0) << "column " << col;
    }
    // The y tick labels end at x 46.14 (text-anchor end on their group), so
    // their braille lies left of the frame, with paper between, and none
    // needs moving off the line.
    EXPECT_EQ(raised_in(r.raster, gp(48), gp(19), gp(53), gp(263)), 0);
    EXPECT_GT(raised_in(r.raster, 0, gp(19), gp(47), gp(263)), 0);
    EXPECT_FALSE(codes(r).contains("GRAPHICS_LABEL_MOVED"));
}

TEST(PlotFigures, GnuplotsArrowheadStaysSolid) {
    const pipeline::GraphicResult r = compile(plot("gnuplot_sine.svg"), false);
    const GnuplotUnits gp = units_of(r.raster, 400.0);
    // The filled head: 147,52.48 149.65,56.31 161.30,42.60 144.35,48.65.
    // Around its centre every pixel is raised, not a hatch with gaps.
    const std::int64_t cx = gp(151.5), cy = gp(49.5);
    EXPECT_EQ(raised_in(r.raster, cx - 3, cy - 3, cx + 3, cy + 3), 49);
}

TEST(PlotFigures, AFigureWiderThanThePageKeepsItsLineWidthsOnThePage) {
    // gnuplot's figure is 400 mm wide; the A4 page's usable width is 198 mm.
    // Drawn large and shrunk afterwards its 5 px lines would come out 3 px
    // (0.76 mm), under the profile's 1 mm; drawn at the page's size they
    // keep 5 px.
    pipeline::Pipeline p({.profile = "cn_current"});
    ir::DocumentIR doc =
        p.parse_text("```graphic\n" + plot("gnuplot_sine.svg") + "\n```\n", {.format = "markdown"});
    const pipeline::TactilePageResult pages = p.translate_document_to_pages(doc);
    ASSERT_GE(pages.page_count(), 1u);
    const ir::TactileRaster& page = pages.pages[0];
    // The frame's left side: x 54.53 of 400 across 198 mm, right of the
    // 6 mm margin: column 130 at 100 dpi, rows well inside the frame.
    for (std::int64_t y = 250; y <= 350; ++y) {
        ASSERT_GT(page.get(130, y), 0) << "row " << y;
        std::int64_t lo = 130, hi = 130;
        while (page.get(lo - 1, y) > 0) --lo;
        while (page.get(hi + 1, y) > 0) ++hi;
        EXPECT_GE(hi - lo + 1, 4) << "row " << y;  // 1 mm is 3.94 px
    }
}

// matplotlib writes 288 x 144 pt (101.6 x 50.8 mm): 400 x 200 px.
TEST(PlotFigures, MatplotlibsBackgroundPatchDrawsNothing) {
    // Without labels: the tick labels below the axes run off the page.
    const pipeline::GraphicResult r = compile(plot("matplotlib_photo.svg"), false);
    ASSERT_EQ(r.raster.width(), 400);
    ASSERT_EQ(r.raster.height(), 200);
    // Its background patch covers the page; its outline would be a frame
    // along every edge.
    EXPECT_EQ(raised_in(r.raster, 0, 0, 399, 1), 0);
    EXPECT_EQ(raised_in(r.raster, 0, 198, 399, 199), 0);
    EXPECT_EQ(raised_in(r.raster, 0, 0, 1, 199), 0);
    EXPECT_EQ(raised_in(r.raster, 398, 0, 399, 199), 0);
}

TEST(PlotFigures, MatplotlibsDottedLineStaysDotted) {
    // matplotlib writes the dots of its ":" line in the style attribute:
    // "stroke-dasharray: 1.5,2.475" (pt) on a path from (40.61, 123.12) to
    // (86.73, 22.32). The dots are far closer than a finger tells apart, so
    // the gaps grow to the 2 mm feature spacing (7.9 px) past the dot ends.
    const pipeline::GraphicResult r = compile(plot("matplotlib_photo.svg"), false);
    EXPECT_TRUE(codes(r).contains("GRAPHICS_DASHES_LENGTHENED"));
    const double px = 400.0 / 288.0;
    const double x0 = 40.61157 * px, y0 = 123.12 * px, x1 = 86.727273 * px, y1 = 22.32 * px;
    const double length = std::hypot(x1 - x0, y1 - y0);
    // Along its centre line, away from the ends and the axes: flat runs,
    // each at least the feature spacing, between raised dots.
    std::vector<std::int64_t> flat_runs;
    std::int64_t flat = 0, raised = 0;
    for (double s = 10.0; s <= length - 10.0; s += 0.5) {
        const auto x = static_cast<std::int64_t>(std::lround(x0 + (x1 - x0) * s / length));
        const auto y = static_cast<std::int64_t>(std::lround(y0 + (y1 - y0) * s / length));
        if (r.raster.get(x, y) > 0) {
            ++raised;
            if (flat > 0) flat_runs.push_back(flat);
            flat = 0;
        } else {
            ++flat;
        }
    }
    EXPECT_GT(raised, 0);
    ASSERT_GE(flat_runs.size(), 5u);
    // Runs are counted in half pixels; the first may start part-way.
    for (std::size_t i = 1; i < flat_runs.size(); ++i) {
        EXPECT_GE(flat_runs[i], 2 * 7) << i;
    }
}

TEST(PlotFigures, AnEmbeddedPhotoIsWarnedAndNeverASolidBlock) {
    const pipeline::GraphicResult r = compile(plot("matplotlib_photo.svg"));
    EXPECT_TRUE(codes(r).contains("GRAPHICS_IMAGE_PHOTO"));
    // The picture covers x 157.7 to 259.3 and y 21.9 to 123.4 (pt), that is
    // px 219 to 360 and 30 to 171; well inside it, at most half is raised.
    const std::int64_t inside = raised_in(r.raster, 225, 36, 354, 165);
    EXPECT_LE(inside * 2, 130 * 130);
}

TEST(PlotFigures, ALineArtPictureKeepsItsTwoLevelCut) {
    // Two tones only: two black bars on white (8 x 8). Not a photograph.
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAAAAADhZOFXAAAAF0lEQVR4nGP8z8D4n4HxPwMTAxSQxwAAzkMDDz"
        "LJOh0AAAAASUVORK5CYII=";
    const pipeline::GraphicResult r = compile(
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='40mm' height='40mm' viewBox='0 0 40 40'><image x='0' y='0' width='40' "
        "height='40' xlink:href='data:image/png;base64," +
        png + "'/></svg>");
    EXPECT_FALSE(codes(r).contains("GRAPHICS_IMAGE_PHOTO"));
    EXPECT_GT(r.raster.raised_count(), 0);
}

TEST(PlotFigures, ThreeAreaFillsGetThreeKindsOfTexture) {
    const pipeline::GraphicResult r = compile(
        "<svg xmlns='http://www.w3.org/2000/svg' width='90mm' height='40mm' "
        "viewBox='0 0 90 40'>"
        "<rect x='0' y='0' width='28' height='40' fill='#1f77b4'/>"
        "<rect x='31' y='0' width='28' height='40' fill='#ff7f0e'/>"
        "<rect x='62' y='0' width='28' height='40' fill='#2ca02c'/></svg>",
        false);
    EXPECT_FALSE(codes(r).contains("GRAPHICS_TEXTURES_REPEAT"));
    // Each area's pixels away from its outline, compared with the three
    // textures laid over the same box: each matches one, and no two match
    // the same kind.
    const std::int64_t spacing = 12, thickness = 4;  // 1 mm + 2 mm at 100 dpi
    std::set<backend::tactile::TextureKind> kinds;
    for (const double left : {0.0, 31.0, 62.0}) {
        const std::int64_t x0 = static_cast<std::int64_t>((left + 4.0) * 100.0 / 25.4);
        const std::int64_t x1 = static_cast<std::int64_t>((left + 24.0) * 100.0 / 25.4);
        for (const std::string_view texture : backend::tactile::FILL_CYCLE) {
            bool same = true;
            for (std::int64_t y = 20; y < 140 && same; ++y) {
                for (std::int64_t x = x0; x <= x1 && same; ++x) {
                    same = (r.raster.get(x, y) > 0) ==
                           backend::tactile::detail::texture_hit(texture, x, y, spacing, thickness);
                }
            }
            if (same) kinds.insert(backend::tactile::texture_kind_of(texture));
        }
    }
    EXPECT_EQ(kinds.size(), 3u);
    // A fourth colour has to repeat a kind, and says so.
    const pipeline::GraphicResult four = compile(
        "<svg xmlns='http://www.w3.org/2000/svg' width='90mm' height='40mm' "
        "viewBox='0 0 90 40'><rect x='0' y='0' width='20' height='40' fill='red'/>"
        "<rect x='22' y='0' width='20' height='40' fill='green'/>"
        "<rect x='44' y='0' width='20' height='40' fill='blue'/>"
        "<rect x='66' y='0' width='20' height='40' fill='gray'/></svg>",
        false);
    EXPECT_TRUE(codes(four).contains("GRAPHICS_TEXTURES_REPEAT"));
}

// --- matplotlib's fills, written in style attributes --------------------------

// matplotlib_bars.svg and matplotlib_lines.svg are 288 x 180 pt (101.6 x
// 63.5 mm): 400 x 250 px; their user units are points.
std::int64_t pt(double user) { return static_cast<std::int64_t>(user * 400.0 / 288.0 + 0.5); }

// The element drawn for matplotlib's artist `id` (the first element with an
// id under the group of that id).
const core::Element* artist(const core::Element& root, const std::string& id) {
    std::vector<const core::Element*> stack{&root};
    while (!stack.empty()) {
        const core::Element* e = stack.back();
        stack.pop_back();
        const std::string* own = e->get("id");
        if (own != nullptr && *own == id) {
            for (const auto& child : e->children) {
                if (child && child->is_element() && child->get("data-bk-gid") != nullptr) {
                    return child.get();
                }
            }
            return nullptr;
        }
        for (const auto& child : e->children) {
            if (child && child->is_element()) stack.push_back(child.get());
        }
    }
    return nullptr;
}

// The pixels an element raised, inside the box (all of them by default).
std::int64_t raised_by(const pipeline::GraphicResult& r, const core::Element* elem,
                       std::int64_t x0 = 0, std::int64_t y0 = 0,
                       std::int64_t x1 = std::int64_t{1} << 40,
                       std::int64_t y1 = std::int64_t{1} << 40) {
    if (elem == nullptr || !r.raster.provenance()) return -1;
    const auto it = r.raster.provenance()->find(*elem->get("data-bk-gid"));
    if (it == r.raster.provenance()->end()) return 0;
    std::int64_t n = 0;
    for (const std::int64_t index : it->second) {
        const std::int64_t x = index % r.raster.width(), y = index / r.raster.width();
        n += x >= x0 && x <= x1 && y >= y0 && y <= y1;
    }
    return n;
}

// The area textures (at the shipped profile's 12 px period, 4 px lines)
// that the raster matches exactly inside the box.
std::vector<std::string_view> textures_in(const ir::TactileRaster& raster, std::int64_t x0,
                                          std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    const std::int64_t spacing = 12, thickness = 4;
    std::vector<std::string_view> out;
    for (const std::string_view texture : backend::tactile::FILL_CYCLE) {
        bool same = true;
        for (std::int64_t y = y0; y <= y1 && same; ++y) {
            for (std::int64_t x = x0; x <= x1 && same; ++x) {
                same = (raster.get(x, y) > 0) ==
                       backend::tactile::detail::texture_hit(texture, x, y, spacing, thickness);
            }
        }
        if (same) out.push_back(texture);
    }
    return out;
}

TEST(PlotFigures, MatplotlibsBarsAreAreasOfThreeKinds) {
    const pipeline::GraphicResult r = compile(plot("matplotlib_bars.svg"), false);
    ASSERT_EQ(r.raster.width(), 400);
    ASSERT_EQ(r.raster.height(), 250);
    EXPECT_FALSE(codes(r).contains("GRAPHICS_TEXTURES_REPEAT"));
    // The bars' insides (pt), 6 pt in from their outlines: x 46.1 to 104.1,
    // y 81 to 160.2; x 118.6 to 176.6, y 28.2 to 160.2; x 191.1 to 249.1, y
    // 107.4 to 160.2. Each is one texture, and the three differ in kind.
    struct Bar {
        double x0, y0, x1, y1;
    };
    const Bar bars[] = {{52, 87, 98, 154}, {125, 34, 170, 154}, {197, 113, 243, 154}};
    std::set<backend::tactile::TextureKind> kinds;
    for (const Bar& b : bars) {
        const auto found = textures_in(r.raster, pt(b.x0), pt(b.y0), pt(b.x1), pt(b.y1));
        ASSERT_EQ(found.size(), 1u) << b.x0;
        kinds.insert(backend::tactile::texture_kind_of(found[0]));
    }
    EXPECT_EQ(kinds.size(), 3u);
    EXPECT_FALSE(kinds.contains(backend::tactile::TextureKind::solid));
}

TEST(PlotFigures, AreasBetweenCrossingLinesAreTexturedApart) {
    // crossed_fill.svg (200 x 120 mm, a unit a millimetre): two rings that
    // cross themselves, each two triangles of 500 mm2 wound opposite ways.
    // Each is an area of its own texture, not a sliver raised solid.
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/crossed_fill.svg",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const pipeline::GraphicResult r = compile(text.str(), false);
    const auto mm = [](double v) { return static_cast<std::int64_t>(v * 100.0 / 25.4); };
    std::set<backend::tactile::TextureKind> kinds;
    // Inside each ring's left lobe, and inside its right lobe.
    for (const double y0 : {0.0, 60.0}) {
        const auto left = textures_in(r.raster, mm(13), mm(y0 + 16), mm(20), mm(y0 + 28));
        const auto right = textures_in(r.raster, mm(80), mm(y0 + 32), mm(87), mm(y0 + 44));
        ASSERT_EQ(left.size(), 1u) << y0;
        ASSERT_EQ(right.size(), 1u) << y0;
        EXPECT_EQ(left[0], right[0]) << y0;
        kinds.insert(backend::tactile::texture_kind_of(left[0]));
    }
    EXPECT_EQ(kinds.size(), 2u);
    EXPECT_FALSE(kinds.contains(backend::tactile::TextureKind::solid));
}

TEST(PlotFigures, MatplotlibsWhitePatchesArePaper) {
    for (const char* name : {"matplotlib_bars.svg", "matplotlib_lines.svg"}) {
        const pipeline::GraphicResult r = compile(plot(name), false, true);
        const core::Element& tree = *r.svg_tree;
        // The figure's and the axes' white patches raise nothing: not a
        // texture, not an outline doubling the axes' frame.
        EXPECT_EQ(raised_by(r, artist(tree, "patch_1")), 0) << name;
        EXPECT_EQ(raised_by(r, artist(tree, "patch_2")), 0) << name;
        // The legend's frame (white, 80 % opaque, a light grey edge) keeps
        // its outline and nothing inside it.
        const char* frame = std::string(name) == "matplotlib_bars.svg" ? "patch_10" : "patch_7";
        const core::Element* legend = artist(tree, frame);
        EXPECT_GT(raised_by(r, legend), 0) << name;
        const double left = std::string(name) == "matplotlib_bars.svg" ? 41.0 : 120.3;
        const double right = std::string(name) == "matplotlib_bars.svg" ? 83.3 : 174.9;
        const double bottom = std::string(name) == "matplotlib_bars.svg" ? 73.6 : 59.0;
        // Nothing of its outline reaches 8 pt in from the frame's edge.
        EXPECT_EQ(raised_by(r, legend, pt(left + 8), pt(26.6 + 8), pt(right - 8), pt(bottom - 8)),
                  0)
            << name;
    }
}

TEST(PlotFigures, MatplotlibsPartTransparentFillIsAnArea) {
    // fill_between at alpha 0.3 ("fill: #1f77b4; fill-opacity: 0.3") shows
    // a light blue, far from the paper: it is the figure's one area, with
    // the first texture. Inside its last triangle, clear of its thick
    // outline and of the lines: x 212 to 220, y 138 to 146 (pt).
    const pipeline::GraphicResult r = compile(plot("matplotlib_lines.svg"), false, true);
    const auto found = textures_in(r.raster, pt(212), pt(138), pt(220), pt(146));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], backend::tactile::FILL_CYCLE[0]);
    EXPECT_GT(
        raised_by(r, artist(*r.svg_tree, "PolyCollection_1"), pt(212), pt(138), pt(220), pt(146)),
        0);
    // The two lines are drawn.
    EXPECT_GT(raised_by(r, artist(*r.svg_tree, "line2d_3")), 0);
    EXPECT_GT(raised_by(r, artist(*r.svg_tree, "line2d_4")), 0);
}

// The length of the run of raised pixels through (x, y) along a column, or
// along a row; 0 when (x, y) is flat.
std::int64_t column_run(const ir::TactileRaster& raster, std::int64_t x, std::int64_t y) {
    if (raster.get(x, y) == 0) return 0;
    std::int64_t lo = y, hi = y;
    while (raster.get(x, lo - 1) > 0) --lo;
    while (raster.get(x, hi + 1) > 0) ++hi;
    return hi - lo + 1;
}

// The raised runs (first, last) of row y from x0 to x1.
std::vector<std::pair<std::int64_t, std::int64_t>> row_runs(const ir::TactileRaster& raster,
                                                            std::int64_t y, std::int64_t x0,
                                                            std::int64_t x1) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (std::int64_t x = x0; x <= x1; ++x) {
        if (raster.get(x, y) == 0) continue;
        if (!out.empty() && out.back().second == x - 1) {
            out.back().second = x;
        } else {
            out.emplace_back(x, x);
        }
    }
    return out;
}

TEST(PlotFigures, AnOutlineWithNoWidthIsClassedAsOneUserUnit) {
    // The legend frame sets no stroke width: one point, as SVG has it, in the
    // class of the 0.8 pt axes frame (5 px, the 1 mm minimum), not the widest.
    const pipeline::GraphicResult r = compile(plot("matplotlib_bars.svg"), false);
    // A column right of the keys crosses the axes' top (y 21.6 pt) and the
    // legend frame's top (y 26.6 pt).
    const std::int64_t x = pt(75);
    EXPECT_EQ(column_run(r.raster, x, pt(21.6)), 5);
    EXPECT_EQ(column_run(r.raster, x, pt(26.6)), 5);
}

// matplotlib_markers.svg is 216 x 144 pt: 300 x 200 px.
std::int64_t mk(double user) { return static_cast<std::int64_t>(user * 300.0 / 216.0 + 0.5); }

TEST(PlotFigures, MatplotlibsMarkersAreDrawnWhereTheyAreUsed) {
    // Each marker is a <use> of one <defs> path, at its x and y: circles of
    // radius 4 pt and squares of side 8 pt (5.6 px half), the legend's two
    // among them. Small and filled, each is raised solid, and a circle and a
    // square differ in shape (point symbols distinct in shape, as the BANA
    // tactile graphics guidelines ask): 6 px out along both axes lies past a circle's
    // raised edge (5.6 px and the 2 px outline), inside a square's corner.
    const pipeline::GraphicResult r = compile(plot("matplotlib_markers.svg"), false);
    ASSERT_EQ(r.raster.width(), 300);
    const std::pair<double, double> circles[] = {
        {68.85, 100.44}, {110.7, 45}, {152.55, 72.72}, {161.28125, 31.253438}};
    const std::pair<double, double> squares[] = {
        {89.775, 58.86}, {131.625, 100.44}, {161.28125, 45.931563}};
    const auto corners = [&](std::int64_t cx, std::int64_t cy) {
        std::int64_t n = 0;
        for (const auto& [dx, dy] : {std::pair{6, 6}, {-6, 6}, {6, -6}, {-6, -6}}) {
            n += r.raster.get(cx + dx, cy + dy) > 0;
        }
        return n;
    };
    for (const auto& [x, y] : circles) {
        const std::int64_t cx = mk(x), cy = mk(y);
        EXPECT_EQ(raised_in(r.raster, cx - 3, cy - 3, cx + 3, cy + 3), 49) << x;
        EXPECT_EQ(corners(cx, cy), 0) << x;
    }
    for (const auto& [x, y] : squares) {
        const std::int64_t cx = mk(x), cy = mk(y);
        EXPECT_EQ(raised_in(r.raster, cx - 3, cy - 3, cx + 3, cy + 3), 49) << x;
        EXPECT_EQ(corners(cx, cy), 4) << x;
    }
    // The x ticks are uses too: 3.5 pt down from the axis at x 27 and 194.4;
    // between them the axis alone.
    EXPECT_GT(r.raster.get(mk(27), mk(131)), 0);
    EXPECT_GT(r.raster.get(mk(194.4), mk(131)), 0);
    EXPECT_EQ(r.raster.get(mk(110), mk(131)), 0);
    EXPECT_FALSE(codes(r).contains("GRAPHICS_UNSUPPORTED_ELEMENT"));
}

// The writer's setting that the text-as-outlines warning names, between its
// parentheses; empty when there is no such warning.
std::string remedy_of_text_as_paths(const pipeline::GraphicResult& r) {
    for (const auto& w : r.warnings->warnings()) {
        if (w.code != "GRAPHICS_TEXT_AS_PATHS") continue;
        const std::string before = "with its text as text (", after = ") to have it";
        const std::size_t open = w.message.find(before);
        const std::size_t close = w.message.find(after);
        if (open == std::string::npos || close == std::string::npos || close < open) return "?";
        return w.message.substr(open + before.size(), close - open - before.size());
    }
    return "";
}

TEST(PlotFigures, MatplotlibsTextAsLetterOutlinesIsLeftOut) {
    // By default matplotlib writes each letter as a <use> of a glyph path,
    // mirrored: the tick label "0" covers x 20.5 to 25.6 and y 82.8 to 90.1
    // (pt, 144 x 108 pt on 200 x 150 px). Its tick, a use as well, is drawn
    // above it, from y 75.6 to 79.1.
    const pipeline::GraphicResult r = compile(plot("matplotlib_glyphs.svg"), false);
    ASSERT_EQ(r.raster.width(), 200);
    const auto px = [](double user) { return static_cast<std::int64_t>(user * 200.0 / 144.0); };
    EXPECT_EQ(remedy_of_text_as_paths(r), "matplotlib: svg.fonttype 'none'");
    EXPECT_EQ(raised_in(r.raster, px(20.5), px(83), px(25.6) + 1, px(90) + 1), 0);
    EXPECT_GT(r.raster.get(px(23.07), px(78)), 0);
}

TEST(PlotFigures, LettersDrawnAsGlyphsAreLeftOutTheMarkersDrawn) {
    // Both figures are 144 x 108 pt on 200 x 150 px. Each letter is a <use>
    // of a glyph, a block over x 0.5 to 4.5 and y -6 to 0 from where it is
    // placed: (28, 92) and (100, 92). The tick above the first ends at y 80;
    // the marker stands at (70, 40).
    struct Case {
        const char* file;
        const char* remedy;
        // How far the marker reaches right and down from its centre, in px.
        std::int64_t reach;
    };
    const Case cases[] = {
        // cairo: letters are glyph symbols or groups; the marker, a symbol
        // of another name, is a disc of radius 3.
        {"cairo_glyphs.svg",
         "R: the svglite device instead of svg(); Graphviz: -Tsvg, not -Tsvg:cairo", 2},
        // dvisvgm: letters are bare glyph paths; the marker, a painted path
        // of a glyph-like name, is a square of side 6.
        {"dvisvgm_glyphs.svg",
         "dvisvgm: without --no-fonts; Asymptote: asy -keep, then dvisvgm on the kept DVI", 3},
    };
    for (const Case& c : cases) {
        std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/" + c.file,
                         std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const pipeline::GraphicResult r = compile(text.str(), false);
        ASSERT_EQ(r.raster.width(), 200) << c.file;
        const auto px = [](double user) { return static_cast<std::int64_t>(user * 200.0 / 144.0); };
        EXPECT_EQ(remedy_of_text_as_paths(r), c.remedy) << c.file;
        for (const double x : {28.0, 100.0}) {
            EXPECT_EQ(raised_in(r.raster, px(x + 0.5), px(86), px(x + 4.5) + 1, px(92) + 1), 0)
                << c.file << " " << x;
        }
        EXPECT_GT(r.raster.get(px(30), px(78)), 0) << c.file;
        EXPECT_GT(r.raster.get(px(70), px(40)), 0) << c.file;
        EXPECT_GT(r.raster.get(px(70) + c.reach, px(40) + c.reach), 0) << c.file;
    }
}

TEST(PlotFigures, SmallLegendKeysOfTexturedBarsFeelDifferent) {
    // matplotlib_bars' keys are 20 x 7 pt (28 x 10 px): too small for a
    // texture. Along the middle row of each, the first (hatch: lines) is a
    // solid bar, the second (stipple) a row of dots, the third (grid) a
    // dash: solid, dotted and dashed lines, as tactile line symbols go.
    const pipeline::GraphicResult r = compile(plot("matplotlib_bars.svg"), false);
    const std::int64_t x0 = pt(45), x1 = pt(65);
    const auto bar = row_runs(r.raster, pt(34.7), x0 - 3, x1 + 3);
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_GE(bar[0].second - bar[0].first + 1, x1 - x0);
    const auto dots = row_runs(r.raster, pt(49.38), x0 - 3, x1 + 3);
    ASSERT_GE(dots.size(), 2u);
    for (std::size_t i = 0; i < dots.size(); ++i) {
        EXPECT_LE(dots[i].second - dots[i].first + 1, 7) << i;  // a dot of the 1 mm line
        if (i > 0) {
            EXPECT_GE(dots[i].first - dots[i - 1].second - 1, 8) << i;  // 2 mm apart
        }
    }
    const auto dash = row_runs(r.raster, pt(64.05), x0 - 3, x1 + 3);
    ASSERT_GE(dash.size(), 1u);
    const std::int64_t first = dash[0].second - dash[0].first + 1;
    EXPECT_GE(first, 12);  // at least the 3 mm dash
    EXPECT_LT(first, x1 - x0);
    const std::int64_t flat_after = (dash.size() > 1 ? dash[1].first : x1) - dash[0].second - 1;
    EXPECT_GE(flat_after, 8);
}

TEST(PlotFigures, LegendKeysLargeEnoughTakeTheirBarsTexture) {
    // matplotlib_keys' keys are 30 x 15.45 pt (42 x 21 px): each holds its
    // bar's texture, so the key and the bar feel alike.
    const pipeline::GraphicResult r = compile(plot("matplotlib_keys.svg"), false);
    EXPECT_FALSE(codes(r).contains("GRAPHICS_TEXTURES_REPEAT"));
    struct Box {
        double x0, y0, x1, y1;
    };
    const Box bars[] = {{47, 87, 70, 154}, {91, 34, 114, 154}, {136, 113, 159, 154}};
    // Inside each key, clear of its outline (x 205.9 to 235.9 pt).
    const Box keys[] = {{209, 34, 233, 43}, {209, 54.5, 233, 63.5}, {209, 75, 233, 84}};
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto bar =
            textures_in(r.raster, pt(bars[i].x0), pt(bars[i].y0), pt(bars[i].x1), pt(bars[i].y1));
        const auto key =
            textures_in(r.raster, pt(keys[i].x0), pt(keys[i].y0), pt(keys[i].x1), pt(keys[i].y1));
        ASSERT_EQ(bar.size(), 1u) << i;
        ASSERT_EQ(key.size(), 1u) << i;
        EXPECT_EQ(key[0], bar[0]) << i;
        seen.insert(bar[0]);
    }
    EXPECT_EQ(seen.size(), 3u);
}

// gnuplot_key.svg: 300 x 200 user units, millimetres here.
TEST(PlotFigures, GnuplotsKeyDrawnBeforeItsBoxesTakesTheirTexture) {
    // gnuplot draws the key's box (x 250.7 to 275.5, y 18.4 to 23.6, 34 px
    // thick: too thin for an area, thick enough for its texture) before the
    // boxes it names. It takes their texture all the same.
    const pipeline::GraphicResult r = compile(plot("gnuplot_key.svg"), false);
    const GnuplotUnits gp = units_of(r.raster, 300.0);
    const auto box = textures_in(r.raster, gp(30), gp(90), gp(50), gp(130));
    const auto key = textures_in(r.raster, gp(252), gp(19.6), gp(274), gp(22.4));
    ASSERT_EQ(box.size(), 1u);
    ASSERT_EQ(key.size(), 1u);
    EXPECT_EQ(key[0], box[0]);
    // Its points are uses of a use of a circle, filled with currentColor:
    // 2.62 mm round, raised solid.
    for (const auto& [x, y] : {std::pair{54.92, 145.30}, {153.66, 111.60}, {263.13, 31.51}}) {
        EXPECT_EQ(raised_in(r.raster, gp(x) - 3, gp(y) - 3, gp(x) + 3, gp(y) + 3), 49) << x;
    }
}

// libreoffice_draw.svg: 100 x 60 mm in hundredths of a millimetre.
std::int64_t lo(double user) { return static_cast<std::int64_t>(user * 394.0 / 10000.0 + 0.5); }

TEST(PlotFigures, LibreOfficesTextSitsAtItsTspansPosition) {
    // Draw writes the text's position on a tspan two levels below <text>
    // (x 2099, y 5603), its font size (847) on the tspan above. The label is
    // stamped there, not at the page's corner, its top at the top of the
    // text's box: 0.8 of the font size above the baseline, y 4925.4.
    const pipeline::GraphicResult bare = compile(plot("libreoffice_draw.svg"), false);
    const pipeline::GraphicResult r = compile(plot("libreoffice_draw.svg"));
    ASSERT_EQ(r.raster.width(), bare.raster.width());
    std::int64_t lo_x = r.raster.width(), hi_x = -1, lo_y = r.raster.height(), hi_y = -1;
    for (std::int64_t y = 0; y < r.raster.height(); ++y) {
        for (std::int64_t x = 0; x < r.raster.width(); ++x) {
            if ((r.raster.get(x, y) > 0) == (bare.raster.get(x, y) > 0)) continue;
            lo_x = std::min(lo_x, x);
            hi_x = std::max(hi_x, x);
            lo_y = std::min(lo_y, y);
            hi_y = std::max(hi_y, y);
        }
    }
    ASSERT_GE(hi_x, 0);
    // Two cells of dots 1 and 2, 6 mm and 2.5 mm apart, their top row at
    // the box's top. Raised there, they would lie on the outline of the
    // 9 mm shape around the text (8.5 mm of braille and its clear space do
    // not fit inside), so they move right, beside it: past the outline's
    // right edge (x 3001) by the 3 mm clear space, at most one step of half
    // of it further, on the same rows.
    EXPECT_TRUE(codes(r).contains("GRAPHICS_LABEL_MOVED"));
    EXPECT_GE(lo_x, lo(3001) + 12);
    EXPECT_LE(hi_x, lo(3001) + 12 + 6 + 40);
    EXPECT_GE(lo_y, lo(5603 - 0.8 * 847) - 1);
    EXPECT_LE(hi_y, lo(5603 - 0.8 * 847) + 17);
}

TEST(PlotFigures, LibreOfficesShapesAreAreasOfTwoKindsAndItsPageIsPaper) {
    const pipeline::GraphicResult r = compile(plot("libreoffice_draw.svg"), false);
    // Nothing along the page's edges, where the page's clip path runs (the
    // text box's thick outline, x 2049 to 2951, ends 1.1 mm above the foot).
    const std::int64_t w = r.raster.width(), h = r.raster.height();
    EXPECT_EQ(raised_in(r.raster, 0, 0, w - 1, 2), 0);
    EXPECT_EQ(raised_in(r.raster, 0, h - 3, lo(1900), h - 1), 0);
    EXPECT_EQ(raised_in(r.raster, lo(3100), h - 3, w - 1, h - 1), 0);
    EXPECT_EQ(raised_in(r.raster, 0, 0, 2, h - 1), 0);
    EXPECT_EQ(raised_in(r.raster, w - 3, 0, w - 1, h - 1), 0);
    // The rectangle (500 to 4500, 500 to 3500) and the ellipse (centre
    // 7500, 2000) are textured, each of its own kind.
    const auto rect = textures_in(r.raster, lo(1000), lo(1000), lo(4000), lo(3000));
    const auto ellipse = textures_in(r.raster, lo(6800), lo(1500), lo(8200), lo(2500));
    ASSERT_EQ(rect.size(), 1u);
    ASSERT_EQ(ellipse.size(), 1u);
    EXPECT_NE(backend::tactile::texture_kind_of(rect[0]),
              backend::tactile::texture_kind_of(ellipse[0]));
    // The 1 mm line is drawn, along its length.
    for (std::int64_t x = lo(600); x <= lo(9400); ++x) {
        EXPECT_GT(r.raster.get(x, lo(4500)), 0) << x;
    }
}

TEST(PlotFigures, MatplotlibsClipPathCutsALineAtItsAxes) {
    // The line rises from (34.6, 128.16) to (70.06, -1) and falls from
    // (151.34, -1) to (186.79, 128.16) (pt, 216 x 144 on 300 x 200 px); the
    // axes' clip path (y from 17.28) cuts it off above the axes, where only
    // paper lies.
    const pipeline::GraphicResult r = compile(plot("matplotlib_clipped.svg"), false);
    ASSERT_EQ(r.raster.width(), 300);
    EXPECT_EQ(raised_in(r.raster, 0, 0, 299, mk(17.28) - 5), 0);
    // Inside the axes the line is drawn: at y 80 it passes x 47.8 and 173.6.
    EXPECT_GT(r.raster.get(mk(47.8), mk(80)), 0);
    EXPECT_GT(r.raster.get(mk(173.6), mk(80)), 0);
    // The top of the axes, along the clip's edge, keeps its whole width.
    EXPECT_EQ(column_run(r.raster, mk(110), mk(17.28)), 5);
}

TEST(PlotFigures, MatplotlibsCircleAndTriangleClipPathsCutTheirLines) {
    // Two 2 pt lines along y 72.72 (pt, 216 x 144 on 300 x 200 px), from
    // the left spine (27.54) to 110.7 and from there to the right spine
    // (193.86). The first is clipped by a circle of curves around x 69.12,
    // radius 27.72 (x 41.4 to 96.84 on the line), the second by the triangle
    // (124.56, 100.44), (180, 100.44), (152.28, 45), which the line crosses
    // at x 138.42 and 166.14.
    const pipeline::GraphicResult r = compile(plot("matplotlib_clip_shapes.svg"), false);
    ASSERT_EQ(r.raster.width(), 300);
    const std::int64_t y0 = mk(72.72) - 4, y1 = mk(72.72) + 4;
    // Between each spine and its clip, and between the two clips: paper.
    // The clips are grown by the lines' touch radius (4 px), and a slanted
    // edge of the triangle meets the line's rows 2 px apart from one edge of
    // the stroke to the other: 7 px are left to each edge.
    EXPECT_EQ(raised_in(r.raster, mk(27.54) + 4, y0, mk(41.4) - 7, y1), 0);
    EXPECT_EQ(raised_in(r.raster, mk(96.84) + 7, y0, mk(138.42) - 7, y1), 0);
    EXPECT_EQ(raised_in(r.raster, mk(166.14) + 7, y0, mk(193.86) - 4, y1), 0);
    // Inside each, the line runs whole, close to its ends.
    for (const double x : {43.0, 69.12, 95.0, 140.0, 152.28, 164.5}) {
        EXPECT_GT(r.raster.get(mk(x), mk(72.72)), 0) << x;
    }
}

TEST(PlotFigures, LinesToldApartOnlyByColourTakeLineStyles) {
    // colour_lines.svg (200 x 100 mm, a unit a millimetre): a black axis at
    // y 90, a blue series at y 20, an orange one at y 50 and its key sample
    // at y 70 (x 120 to 170) beside a label, and swatches of both colours.
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/colour_lines.svg",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto mm = [](double v) { return static_cast<std::int64_t>(v * 100.0 / 25.4 + 0.5); };
    const auto runs = [&](const ir::TactileRaster& raster, double y, double x0, double x1) {
        return row_runs(raster, mm(y), mm(x0), mm(x1)).size();
    };
    const pipeline::GraphicResult r = compile(text.str(), false);
    EXPECT_EQ(runs(r.raster, 90, 12, 188), 1u);  // black stays solid
    EXPECT_EQ(runs(r.raster, 20, 12, 188), 1u);  // the first colour stays solid
    // The second colour is dashed, its key sample alike: 3 mm dashes, gaps
    // of the profile's feature spacing and more.
    EXPECT_GE(runs(r.raster, 50, 12, 188), 10u);
    EXPECT_GE(runs(r.raster, 70, 121, 169), 3u);
    // Their 4 mm square swatches (y 78 to 82): the first colour's stays a
    // solid square; the second's, too small to show its dashes, is a line
    // along its middle, not a square like the first.
    const auto swatch = [&](const ir::TactileRaster& raster, double x) {
        return raised_in(raster, mm(x + 0.5), mm(78.5), mm(x + 3.5), mm(81.5));
    };
    const std::int64_t square = (mm(23.5) - mm(20.5) + 1) * (mm(81.5) - mm(78.5) + 1);
    EXPECT_EQ(swatch(r.raster, 20), square);
    EXPECT_GT(swatch(r.raster, 40), 0);
    EXPECT_LT(swatch(r.raster, 40), square / 2);
    // A drawing with no text has no key naming its colours: kept as drawn.
    std::string bare = text.str();
    bare.erase(bare.find("<text"), bare.find("</text>") + 7 - bare.find("<text"));
    const pipeline::GraphicResult drawn = compile(bare, false);
    EXPECT_EQ(runs(drawn.raster, 50, 12, 188), 1u);
    EXPECT_EQ(runs(drawn.raster, 70, 121, 169), 1u);
    EXPECT_EQ(swatch(drawn.raster, 40), square);
}

}  // namespace
