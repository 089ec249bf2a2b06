#include "kelvara/backend/tactile/rasterizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/graphics/normalizer.hpp"
#include "kelvara/ir/braille.hpp"
#include "tests/support/tactile_profiles.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;
using kelvara::core::Element;
using kelvara::core::ElementPtr;
using kelvara::core::WarningCollector;
using kelvara::core::WarningLevel;
using tactile::Geometry;
using tactile::rasterize;
using tactile::TactileProfile;

TactileProfile profile_at(double dpi, double page_w = 210.0, double page_h = 297.0) {
    return kelvara_test::tactile_test_profile({.dpi = dpi,
                                               .page_width_mm = page_w,
                                               .page_height_mm = page_h,
                                               .min_feature_spacing_mm = 1.5});
}

ElementPtr svg(const std::string& text) { return kelvara::core::safe_fromstring(text); }

// How many dots of `raster` are raised in the box from (x0, y0) to (x1, y1),
// both corners included.
std::int64_t raised_in(const kelvara::ir::TactileRaster& raster, std::int64_t x0, std::int64_t y0,
                       std::int64_t x1, std::int64_t y1) {
    std::int64_t n = 0;
    for (std::int64_t y = y0; y <= y1; ++y) {
        for (std::int64_t x = x0; x <= x1; ++x) n += raster.get(x, y) > 0;
    }
    return n;
}

std::vector<std::string> codes(const WarningCollector& sink) {
    std::vector<std::string> out;
    for (const auto& w : sink.warnings()) out.push_back(w.code);
    return out;
}

TEST(Rasterize, HundredMillimetreSquareAtTwentyDpi) {
    const auto root = svg(R"(<svg width="100mm" height="100mm" viewBox="0 0 100 100"/>)");
    WarningCollector sink;
    const auto raster = rasterize(*root, profile_at(20.0), &sink);
    EXPECT_EQ(raster.width(), 79);  // 78.74 rounded
    EXPECT_EQ(raster.height(), 79);
    EXPECT_DOUBLE_EQ(raster.dpi(), 79 * 25.4 / 100.0);
    EXPECT_NEAR(raster.dpi(), 20.066, 0.0005);
    EXPECT_DOUBLE_EQ(raster.page_width_mm(), 100.0);
    EXPECT_TRUE(sink.empty());
}

TEST(Rasterize, CappedPageKeepsItsPhysicalSize) {
    const auto root = svg(R"(<svg width="1000mm" height="1000mm"/>)");
    WarningCollector sink;
    const auto raster = rasterize(*root, profile_at(300.0), &sink);
    EXPECT_EQ(raster.width(), 5477);
    EXPECT_EQ(raster.height(), 5477);
    EXPECT_DOUBLE_EQ(raster.dpi(), 5477 * 25.4 / 1000.0);
    EXPECT_DOUBLE_EQ(raster.page_width_mm(), 1000.0);
    ASSERT_EQ(codes(sink), std::vector<std::string>{"GRAPHICS_RASTER_CLAMPED"});
    EXPECT_EQ(sink.warnings()[0].message,
              "raster 11811x11811 exceeds the 30000000 pixel cap; scaled to 5477x5477");
}

TEST(Rasterize, ElongatedPageIsNeverAllocatedBeyondTheCap) {
    // 10^12 mm by 1 mm: the cap alone would leave 5477225575 x 1 pixels.
    const auto root = svg(R"(<svg width="1000000000000mm" height="1mm"/>)");
    const auto raster = rasterize(*root, profile_at(25.4));
    EXPECT_EQ(raster.height(), 1);
    EXPECT_EQ(raster.width(), tactile::MAX_RASTER_PIXELS);
    EXPECT_TRUE(std::isfinite(raster.dpi()));
    EXPECT_GT(raster.dpi(), 0.0);
}

TEST(Rasterize, SoftFailMarkerGivesBlankProfilePage) {
    const auto root = svg(R"(<svg data-bk-error="no graphic tree"/>)");
    WarningCollector sink;
    const auto raster = rasterize(*root, profile_at(20.0), &sink);
    EXPECT_EQ(raster.width(), 165);   // 210 mm at 20 dpi
    EXPECT_EQ(raster.height(), 234);  // 297 mm at 20 dpi
    EXPECT_EQ(raster.raised_count(), 0);
    ASSERT_EQ(sink.size(), 2u);
    EXPECT_EQ(sink.warnings()[0].code, "GRAPHICS_SOFT_FAIL");
    EXPECT_EQ(sink.warnings()[0].level, WarningLevel::error);
    EXPECT_EQ(sink.warnings()[0].message, "graphic could not be parsed: no graphic tree");
    EXPECT_EQ(sink.warnings()[0].source, "backend.tactile");
    EXPECT_EQ(sink.warnings()[1].code, "GRAPHICS_NO_GEOMETRY");
    EXPECT_EQ(sink.warnings()[1].message,
              "SVG has no viewBox or width/height; using profile page size");
}

TEST(Rasterize, EmptyMarkerStillWarns) {
    const auto root = svg(R"(<svg data-bk-error="" viewBox="0 0 10 10"/>)");
    WarningCollector sink;
    rasterize(*root, profile_at(20.0), &sink);
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_EQ(sink.warnings()[0].message, "graphic could not be parsed: ");
}

ElementPtr chain(int depth) {
    // depth elements in all, the root included; a line at the bottom.
    auto root = kelvara::core::make_element(
        "svg", {{"width", "50mm"}, {"height", "20mm"}, {"viewBox", "0 0 50 20"}});
    Element* at = root.get();
    for (int level = 2; level < depth; ++level)
        at = at->append(kelvara::core::make_element("g")).get();
    at->append(kelvara::core::make_element(
        "line", {{"x1", "10"}, {"y1", "10"}, {"x2", "40"}, {"y2", "10"}}));
    return root;
}

TEST(Rasterize, DepthLimitIsTwoHundredLevels) {
    {
        WarningCollector sink;
        const auto raster = rasterize(*chain(200), profile_at(100.0), &sink);
        EXPECT_GT(raster.raised_count(), 0);
        EXPECT_TRUE(sink.empty());
    }
    {
        WarningCollector sink;
        const auto raster = rasterize(*chain(201), profile_at(100.0), &sink);
        EXPECT_EQ(raster.raised_count(), 0);
        EXPECT_EQ(raster.width(), 197);  // the size still comes from the root: 50 mm
        ASSERT_EQ(sink.size(), 1u);
        EXPECT_EQ(sink.warnings()[0].code, "GRAPHICS_SOFT_FAIL");
        EXPECT_EQ(sink.warnings()[0].message,
                  "drawing nested deeper than 200 levels; not rendered");
    }
    // A hundred thousand levels: refused quickly, no stack overflow.
    WarningCollector sink;
    const auto raster = rasterize(*chain(100000), profile_at(100.0), &sink);
    EXPECT_EQ(raster.raised_count(), 0);
    EXPECT_EQ(sink.size(), 1u);
}

TEST(ResolveGeometry, FallbackChain) {
    struct Case {
        const char* attrs;
        Geometry expected;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {R"(viewBox="0 0 100 50" width="200mm")", {0, 0, 100, 50, 200, 100}, {}},
        {R"(viewBox="0 0 100 50" height="25mm")", {0, 0, 100, 50, 50, 25}, {}},
        {R"(viewBox="-5 3 100 50")", {-5, 3, 100, 50, 100, 50}, {}},
        {R"(viewBox="0 0 100 50" width="0mm" height="50mm")", {0, 0, 100, 50, 100, 50}, {}},
        {R"(width="100" height="50")", {0, 0, 100, 50, 100, 50}, {}},
        {R"(width="4in" height="2in")", {0, 0, 4, 2, 101.6, 50.8}, {}},
        {R"(width="100mm" height="50")",
         {0, 0, 100, 50, 100, 50},
         {"GRAPHICS_PARTIAL_PHYSICAL_SIZE"}},
        {R"(width="10mm")",
         {0, 0, 210, 297, 10, 297},
         {"GRAPHICS_NO_GEOMETRY", "GRAPHICS_PARTIAL_PHYSICAL_SIZE"}},
        {R"(width="-3" height="5")", {0, 0, 210, 297, 210, 297}, {"GRAPHICS_NO_GEOMETRY"}},
    };
    for (const Case& c : cases) {
        const auto root = svg(std::string("<svg ") + c.attrs + "/>");
        WarningCollector sink;
        EXPECT_EQ(tactile::resolve_geometry(*root, profile_at(20.0), &sink), c.expected) << c.attrs;
        EXPECT_EQ(codes(sink), c.warnings) << c.attrs;
    }
    const auto partial = svg(R"(<svg width="100mm" height="50"/>)");
    WarningCollector sink;
    tactile::resolve_geometry(*partial, profile_at(20.0), &sink);
    EXPECT_EQ(sink.warnings().at(0).message,
              "only one of width/height carries a physical unit and there is no viewBox to derive "
              "the other side; the missing side falls back to user units as millimetres");
}

// Beside a viewBox a bare width or height is in user units, which are px.
TEST(ResolveGeometry, BareLengthBesideViewBoxIsPx) {
    const char* pairs[][2] = {
        {R"(viewBox="0 0 100 50" width="100")", R"(viewBox="0 0 100 50" width="100px")"},
        {R"(viewBox="0 0 100 50" height="40")", R"(viewBox="0 0 100 50" height="40px")"},
        {R"(viewBox="0 0 100 50" width=" 30 " height="60")",
         R"(viewBox="0 0 100 50" width="30px" height="60px")"},
    };
    for (const auto& [bare, px] : pairs) {
        WarningCollector sink;
        const Geometry got = tactile::resolve_geometry(*svg(std::string("<svg ") + bare + "/>"),
                                                       profile_at(20.0), &sink);
        EXPECT_EQ(got, tactile::resolve_geometry(*svg(std::string("<svg ") + px + "/>"),
                                                 profile_at(20.0), nullptr))
            << bare;
        EXPECT_TRUE(sink.empty()) << bare;
    }
    // 100 px at 96 to the inch is 26.46 mm, not the viewBox's 100 units.
    const Geometry sympy = tactile::resolve_geometry(
        *svg(R"(<svg viewBox="-0.4 -0.4 3.6 3.6" width="100" height="100"/>)"), profile_at(20.0),
        nullptr);
    EXPECT_NEAR(sympy.phys_w_mm, 26.458, 0.001);
    EXPECT_NEAR(sympy.phys_h_mm, 26.458, 0.001);
}

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Without a viewBox the root's width and height give the user space in
// their own unit; a drawing made in px that way (older Inkscape) runs past
// the figure's edge there, and that is said rather than cut off silently.
TEST(Rasterize, ADrawingPastItsEdgeWithoutAViewBoxIsSaid) {
    const std::string inkscape = fixture("drawn_in_px.svg");
    const auto with = [&](const std::string& box) {
        std::string text = inkscape;
        text.replace(text.find("VIEWBOX"), 7, box);
        return text;
    };
    struct Case {
        std::string svg;
        std::vector<std::string> past_edge;
    };
    const std::string said =
        "2 outline(s) run past the figure's edge and are cut off there; the drawing has no "
        "viewBox, so its coordinates are read in the unit of its width and height: if it was "
        "drawn in px, give it a viewBox";
    const Case cases[] = {
        {with(""), {said}},
        // Its viewBox maps the px onto the page: all of it is drawn.
        {with(R"(viewBox="0 0 151.18 75.59")"), {}},
        // Drawn for this engine, in the width's own unit, inside the page.
        {R"(<svg width="40mm" height="20mm"><rect x="5" y="5" width="30" height="10"/></svg>)", {}},
        // A width in px or a bare one is SVG's user space too: what lies
        // past its edge lies past it in print as well.
        {R"(<svg width="40px" height="20px"><rect x="5" y="5" width="60" height="10"/></svg>)", {}},
        {R"(<svg width="40" height="20"><rect x="5" y="5" width="60" height="10"/></svg>)", {}},
    };
    for (const Case& c : cases) {
        WarningCollector sink;
        rasterize(*kelvara::frontend::graphics::normalize(c.svg), profile_at(100.0), &sink);
        std::vector<std::string> messages;
        for (const auto& w : sink.warnings()) {
            if (w.code == "GRAPHICS_DRAWN_PAST_EDGE") messages.push_back(w.message);
        }
        EXPECT_EQ(messages, c.past_edge) << c.svg;
    }
}

struct Extent {
    std::int64_t x0 = -1, x1 = -1, y0 = -1, y1 = -1;
    double centre_x() const { return static_cast<double>(x0 + x1) / 2.0; }
    std::int64_t width() const { return x1 - x0 + 1; }
    std::int64_t height() const { return y1 - y0 + 1; }
};

Extent raised_extent(const kelvara::ir::TactileRaster& raster) {
    Extent e;
    for (std::int64_t y = 0; y < raster.height(); ++y) {
        for (std::int64_t x = 0; x < raster.width(); ++x) {
            if (raster.get(x, y) == 0) continue;
            if (e.x0 < 0 || x < e.x0) e.x0 = x;
            if (x > e.x1) e.x1 = x;
            if (e.y0 < 0) e.y0 = y;
            e.y1 = y;
        }
    }
    return e;
}

// An 80 x 40 mm page holding a 40-unit square viewBox, one pixel to the
// millimetre: a ring of outer radius 16 units. Meet scales both axes by 1
// and places the square by the alignment; slice scales by 2 and crops the
// height; none stretches x by 2 as before (its height is left unmeasured:
// a circle under unequal scales is not drawn as a true ellipse).
TEST(Rasterize, RootViewBoxKeepsItsProportions) {
    struct Case {
        const char* ratio;
        double centre_x;
        std::int64_t width;
        std::int64_t height;  // 0: cropped by the page; -1: not measured
    };
    const Case cases[] = {
        {"", 40.0, 32, 32},
        {"xMidYMid meet", 40.0, 32, 32},
        {"xMinYMid", 20.0, 32, 32},
        {"xMaxYMax meet", 60.0, 32, 32},
        {"defer xMinYMin", 20.0, 32, 32},
        {"xMidYMid slice", 40.0, 64, 0},
        {"none", 40.0, 64, -1},
    };
    const std::string text = fixture("circle_in_wide_page.svg");
    for (const Case& c : cases) {
        std::string source = text;
        if (*c.ratio != '\0') {
            source.replace(source.find("<svg "), 5,
                           std::string("<svg preserveAspectRatio=\"") + c.ratio + "\" ");
        }
        const auto tree = kelvara::frontend::graphics::normalize(source);
        const auto raster = rasterize(*tree, profile_at(25.4), nullptr);
        ASSERT_EQ(raster.width(), 80) << c.ratio;
        ASSERT_EQ(raster.height(), 40) << c.ratio;
        const Extent e = raised_extent(raster);
        ASSERT_GE(e.x0, 0) << c.ratio;
        EXPECT_NEAR(e.centre_x(), c.centre_x, 1.0) << c.ratio;
        EXPECT_NEAR(static_cast<double>(e.width()), static_cast<double>(c.width), 2.0) << c.ratio;
        if (c.height > 0) {
            EXPECT_NEAR(static_cast<double>(e.height()), static_cast<double>(c.height), 2.0)
                << c.ratio;
        } else if (c.height == 0) {
            EXPECT_EQ(e.y0, 0) << c.ratio;
            EXPECT_EQ(e.y1, 39) << c.ratio;
        }
    }
}

TEST(ParseViewBox, SeparatorsAndRefusals) {
    const tactile::ViewBox expected{0, 0, 100, 50};
    for (const char* text : {"0 0 100 50", "0,0,100,50", "0, 0 100,50", "  0 0 100 50 \t"}) {
        const auto root = kelvara::core::make_element("svg", {{"viewBox", text}});
        EXPECT_EQ(tactile::parse_view_box(*root), expected) << text;
    }
    for (const char* text : {"0 0 100", "0 0 100 50 7", "0 0 0 50", "0 0 100 -1", "0 0 nan 50",
                             "0 0 inf 50", "", "a b c d"}) {
        const auto root = kelvara::core::make_element("svg", {{"viewBox", text}});
        EXPECT_FALSE(tactile::parse_view_box(*root)) << text;
    }
}

TEST(LengthToMm, UnitsAndRefusals) {
    struct Case {
        const char* text;
        std::optional<double> mm;
    };
    const Case cases[] = {
        {"10mm", 10.0},   {"10MM", 10.0},   {"10 mm", 10.0},
        {" 10mm ", 10.0}, {"1e1cm", 100.0}, {"1in", 25.4},
        {"72pt", 25.4},   {"6pc", 25.4},    {"96px", 25.4},
        {"4q", 1.0},      {"50%", {}},      {"10", {}},
        {"10em", {}},     {"mm", {}},       {"1e999mm", {}},
        {"nan mm", {}},   {"1_0mm", 10.0},  {"\xEF\xBC\x91mm", 1.0},  // a full-width digit one
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        const auto mm = tactile::length_to_mm(&text);
        ASSERT_EQ(mm.has_value(), c.mm.has_value()) << c.text;
        if (mm) {
            EXPECT_NEAR(*mm, *c.mm, 1e-9) << c.text;
        }
    }
    EXPECT_FALSE(tactile::length_to_mm(nullptr));
}

TEST(Rasterize, NoCollectorGivesTheSameRaster) {
    const auto root = svg(
        R"(<svg width="60mm" height="40mm" viewBox="0 0 60 40"><use/><line x1="5" y1="5" x2="55" y2="35"/></svg>)");
    WarningCollector sink;
    const auto with = rasterize(*root, profile_at(100.0), &sink);
    const auto without = rasterize(*root, profile_at(100.0));
    EXPECT_EQ(with, without);
    EXPECT_FALSE(sink.empty());
}

TEST(Rasterize, ProvenanceOnlyWhenAsked) {
    const auto root = svg(
        R"(<svg width="60mm" height="40mm" viewBox="0 0 60 40"><line data-bk-gid="1" x1="5" y1="5" x2="55" y2="35"/></svg>)");
    EXPECT_FALSE(rasterize(*root, profile_at(100.0)).provenance());
    const auto raster = rasterize(*root, profile_at(100.0), nullptr, {.record_provenance = true});
    ASSERT_TRUE(raster.provenance());
    EXPECT_EQ(raster.provenance()->at("1").size(), static_cast<std::size_t>(raster.raised_count()));
    EXPECT_FALSE(raster.owner());
}

TEST(Rasterize, StrictCollectorStopsAtTheFirstReport) {
    const auto root = svg(R"(<svg data-bk-error="x"/>)");
    WarningCollector strict(kelvara::core::RunMode::strict);
    EXPECT_THROW(rasterize(*root, profile_at(20.0), &strict), kelvara::core::StrictModeError);
}

std::vector<kelvara::ir::BrailleCell> one_cell_per_letter(const std::string& text) {
    std::vector<kelvara::ir::BrailleCell> cells;
    for (std::size_t i = 0; i < text.size(); ++i)
        cells.emplace_back(std::initializer_list<std::int64_t>{1});
    return cells;
}

TEST(Rasterize, WarningsArriveInStepOrder) {
    const auto root =
        svg(R"svg(<svg data-bk-error="bad"><use/><line x1="10" y1="10" x2="10" y2="20"/>)svg"
            R"svg(<line x1="12" y1="10" x2="12" y2="20"/><text x="5" y="5">a</text></svg>)svg");
    WarningCollector sink;
    rasterize(*root, profile_at(100.0), &sink);
    EXPECT_EQ(codes(sink), (std::vector<std::string>{
                               "GRAPHICS_SOFT_FAIL", "GRAPHICS_NO_GEOMETRY", "GRAPHICS_USE_SKIPPED",
                               "GRAPHICS_FEATURES_TOO_CLOSE", "GRAPHICS_LABEL_NO_PROFILE"}));
}

TEST(Rasterize, LabelsStampBrailleAtPhysicalSize) {
    const auto root = svg(
        R"svg(<svg width="50mm" height="50mm" viewBox="0 0 50 50"><g transform="scale(0.5)">)svg"
        R"svg(<text x="20" y="20">ab</text></g></svg>)svg");
    WarningCollector sink;
    const auto raster =
        rasterize(*root, profile_at(100.0), &sink, {.label_translator = &one_cell_per_letter});
    EXPECT_TRUE(sink.empty());
    // Anchor (10, 10) mm is pixel (39, 39) at 197 px per 50 mm; the second
    // cell's dot 1 lies 6 mm (23.6 px) to the right whatever the scale.
    EXPECT_EQ(raster.get(39, 39), 255);
    EXPECT_EQ(raster.get(63, 39), 255);
    EXPECT_EQ(raster.get(51, 39), 0);
    // The dot radius is 0.75 mm: 3 px.
    EXPECT_EQ(raster.get(42, 39), 255);
    EXPECT_EQ(raster.get(43, 39), 0);
}

TEST(Rasterize, TranslatorWithoutLabelsChangesNothing) {
    const auto root = svg(
        R"svg(<svg width="50mm" height="50mm" viewBox="0 0 50 50"><circle cx="25" cy="25" r="10" fill="red"/></svg>)svg");
    EXPECT_EQ(
        rasterize(*root, profile_at(100.0)),
        rasterize(*root, profile_at(100.0), nullptr, {.label_translator = &one_cell_per_letter}));
}

TEST(Rasterize, DrawingBeyondItsBudgetStopsWithOneError) {
    const auto root = svg(
        R"svg(<svg width="50mm" height="50mm" viewBox="0 0 50 50"><line x1="1" y1="1" x2="3" y2="1"/>)svg"
        R"svg(<rect width="50" height="50" fill="#f00"/><line x1="1" y1="40" x2="3" y2="40"/></svg>)svg");
    WarningCollector sink;
    // The short line costs a few thousand writes (each of its nine stamps
    // counts its step and rows too); the textured square far more.
    const auto raster = rasterize(*root, profile_at(100.0), &sink, {.draw_budget = 10000});
    EXPECT_GT(raster.get(8, 4), 0);    // the first line is drawn
    EXPECT_EQ(raster.get(8, 158), 0);  // nothing after the refused rectangle
    ASSERT_EQ(codes(sink), std::vector<std::string>{"GRAPHICS_SOFT_FAIL"});
    EXPECT_EQ(sink.warnings()[0].level, WarningLevel::error);
    EXPECT_TRUE(sink.warnings()[0].message.ends_with(
        " further pixel writes; the remaining elements are not rendered"));
}

TEST(Rasterize, HostileDrawingsDegradeToWarnings) {
    const char* drawings[] = {
        R"svg(<svg viewBox="0 0 nan 50" width="1e999mm" height="-5"><line x1="1e308" y1="-1e308" x2="nan" y2="inf" stroke-width="1e300"/></svg>)svg",
        R"svg(<svg width="100mm" height="100mm"><g transform="scale(1e300) translate(1e300,1e300)"><circle cx="1" cy="1" r="1e200" fill="#abc"/></g></svg>)svg",
        R"svg(<svg width="100mm" height="100mm" viewBox="0 0 100 100"><rect width="1e12" height="1e12" fill="#123" stroke-width="1e6"/></svg>)svg",
        R"svg(<svg width="100mm" height="100mm"><path d="M0 0 A1e308 1e308 0 1 1 1e-308 0 L1_0 2_0" fill="x"/><image width="1e300" height="1e300" transform="skewX(89.9999)" href="data:,x"/></svg>)svg",
        R"svg(<svg width="1e-300mm" height="1e-300mm"><line x1="0" y1="0" x2="1" y2="1"/><text>a</text></svg>)svg",
    };
    for (const char* text : drawings) {
        const auto tree = kelvara::frontend::graphics::normalize(text);
        WarningCollector sink(kelvara::core::RunMode::lenient);
        const auto raster =
            rasterize(*tree, profile_at(100.0), &sink, {.label_translator = &one_cell_per_letter});
        EXPECT_GE(raster.width(), 1) << text;
        EXPECT_LE(raster.width() * raster.height(), tactile::MAX_RASTER_PIXELS) << text;
        EXPECT_TRUE(std::isfinite(raster.dpi())) << text;
    }
}

// Figures of a few hundred bytes whose strokes, outlines, fills or
// transforms reach far past the page. Each ends within seconds even under
// the sanitizers (a release build takes milliseconds), drawn or refused at
// the drawing budget. `full_page` marks strokes whose every disk holds the
// whole page: they raise every pixel once.
TEST(Rasterize, SmallHostileFiguresEndWithinSeconds) {
    struct Case {
        const char* body;
        bool full_page;
    };
    const Case cases[] = {
        {R"svg(<circle cx="50" cy="50" r="1e6" stroke-width="1e30" fill="none" stroke="black"/>)svg",
         true},
        {R"svg(<circle cx="50" cy="50" r="500" stroke-width="1200" fill="none" stroke="black"/>)svg",
         true},
        {R"svg(<circle cx="50" cy="1000050" r="1e6" stroke-width="2e4" fill="none" stroke="black"/>)svg",
         false},
        {R"svg(<ellipse cx="50" cy="50" rx="1e9" ry="1e7" stroke-width="300" fill="red"/>)svg",
         false},
        {R"svg(<ellipse cx="-1e12" cy="50" rx="1e12" ry="3e11" stroke-width="1e11"/>)svg", false},
        {R"svg(<line x1="-1e12" y1="50" x2="1e12" y2="51" stroke-width="1e5"/>)svg", false},
        {R"svg(<line x1="-99999" y1="-1e12" x2="-99999" y2="1e12" stroke-width="2e5"/>)svg", false},
        {R"svg(<path d="M-1e30 -1e30 L1e30 -1e30 L1e30 1e30 L-1e30 1e30 Z" stroke-width="1e3" fill="red"/>)svg",
         false},
        {R"svg(<path d="M0 0 A1e6 1e6 0 1 1 100 100 A1e6 1e6 0 1 0 0 0" stroke-width="5e5" fill="red"/>)svg",
         false},
        {R"svg(<path d="M0 0 C1e300 1e300 -1e300 1e300 100 0 Q1e300 -1e300 0 100" stroke-width="1e20"/>)svg",
         false},
        {R"svg(<g transform="scale(1e30)"><circle cx="0" cy="0" r="1" stroke-width="1" fill="stipple"/></g>)svg",
         false},
        {R"svg(<g transform="scale(1e300) scale(1e300)"><rect width="1" height="1" fill="x" stroke-width="1e300"/></g>)svg",
         false},
        {R"svg(<polygon points="-1e9,-1e9 1e9,-1e9 1e9,1e9 -1e9,1e9" stroke-width="800" fill="red"/>)svg",
         false},
        {R"svg(<polyline points="0,0 1e15,1 0,2 1e15,3 0,4 1e15,5" stroke-width="1e13"/>)svg",
         false},
        {R"svg(<circle cx="50" cy="50" r="1e400" stroke-width="inf"/><line x1="nan" x2="1e999" stroke-width="-inf"/>)svg",
         false},
    };
    for (const Case& c : cases) {
        const std::string text =
            std::string(
                R"(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="100mm">)") +
            c.body + "</svg>";
        const auto tree = kelvara::frontend::graphics::normalize(text);
        WarningCollector sink(kelvara::core::RunMode::lenient);
        const auto start = std::chrono::steady_clock::now();
        const auto raster = rasterize(*tree, profile_at(100.0), &sink);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), 5.0) << c.body;
        const std::vector<std::string> got = codes(sink);
        const bool refused = std::find(got.begin(), got.end(), "GRAPHICS_SOFT_FAIL") != got.end();
        ASSERT_EQ(raster.width(), 394) << c.body;
        ASSERT_EQ(raster.height(), 394) << c.body;
        if (c.full_page) {
            EXPECT_FALSE(refused) << c.body;
            EXPECT_EQ(raster.raised_count(), 394 * 394) << c.body;
        }
    }
}

TEST(Rasterize, OpaquePaperPaintedOverAnAreaClearsItsTextureNotItsLines) {
    // SVG's painters model: what is painted later covers what lies under
    // it, so opaque white over a grey area shows as a smooth place in its
    // texture; half-transparent white leaves the grey showing. A line under
    // the paper stays, and a paper shape's own outline is raised.
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/paper_over_texture.svg",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const ElementPtr root = kelvara::frontend::graphics::normalize(text.str());
    WarningCollector sink;
    // 101.6 dpi: 4 pixels to the millimetre, the drawing's user unit.
    const auto r = rasterize(*root, profile_at(101.6, 100.0, 100.0), &sink);
    ASSERT_EQ(r.width(), 400);
    EXPECT_TRUE(sink.empty());
    const auto raised_in = [&](double x0, double y0, double x1, double y1) {
        std::int64_t n = 0;
        for (auto y = std::lround(y0 * 4); y <= std::lround(y1 * 4); ++y) {
            for (auto x = std::lround(x0 * 4); x <= std::lround(x1 * 4); ++x) n += r.get(x, y) > 0;
        }
        return n;
    };
    struct Case {
        const char* what;
        double x0, y0, x1, y1;
        bool textured;
    };
    const Case cases[] = {
        {"grey area beside the paper", 11, 11, 18, 18, true},
        {"white square above the line", 22, 22, 48, 27, false},
        {"white square below the line", 22, 33, 48, 48, false},
        {"half-transparent white", 57, 22, 83, 48, true},
        {"white circle", 31, 66, 39, 74, false},
        {"white box with an outline", 57, 62, 78, 78, false},
        {"white strip inside its clip triangle", 12.5, 57, 14, 62, false},
        {"white strip outside its clip triangle", 16, 75, 17.5, 84, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised_in(c.x0, c.y0, c.x1, c.y1) > 0, c.textured) << c.what;
    }
    EXPECT_GT(r.get(35 * 4, 30 * 4), 0) << "the line under the white square";
    EXPECT_GT(r.get(55 * 4, 70 * 4), 0) << "the white box's outline";
}

TEST(Rasterize, AShapeDrawnOnlyBlurredIsLeftOutAndSaidOnce) {
    // Block diagram tools shadow each box with a blurred copy under it;
    // raised, the copy's edge is a second outline beside the box's own.
    const ElementPtr root = kelvara::frontend::graphics::normalize(fixture("blurred_shadow.svg"));
    WarningCollector sink;
    // 101.6 dpi: 4 pixels to the millimetre, the drawing's user unit.
    const auto r = rasterize(*root, profile_at(101.6, 100.0, 100.0), &sink);
    ASSERT_EQ(r.width(), 400);
    struct Case {
        const char* what;
        std::int64_t x0, y0, x1, y1;
        bool raised;
    };
    const Case cases[] = {
        {"the blurred box's right edge, past the box it shadows", 172, 60, 174, 120, false},
        {"the blurred box's bottom edge", 60, 131, 160, 133, false},
        {"the moved copy's right edge", 360, 60, 362, 120, false},
        {"the moved copy's bottom edge", 250, 131, 350, 133, false},
        {"the shadowed box's own right edge", 158, 50, 162, 110, true},
        {"the second box's own right edge", 346, 50, 350, 110, true},
        {"the shape a blended shadow lies under", 158, 250, 162, 310, true},
        {"the finely blurred shape", 358, 250, 362, 310, true},
        {"the tinted area blurred behind a group", 100, 360, 300, 380, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised_in(r, c.x0, c.y0, c.x1, c.y1) > 0, c.raised) << c.what;
    }
    std::vector<std::string> said;
    for (const auto& w : sink.warnings()) {
        if (w.code == "GRAPHICS_UNSUPPORTED_ELEMENT") said.push_back(w.message);
    }
    EXPECT_EQ(said, std::vector<std::string>{
                        "grey shapes drawn only through a blur (filter #soft: soft shadows) "
                        "print with no edge to feel and are left out"});
}

TEST(Rasterize, AnotherNamespacesElementsArePassedOverUnsaid) {
    // An editor's settings (sodipodi:namedview) draw nothing and are not
    // SVG the rasterizer lacks; an unknown SVG element still is.
    const ElementPtr root = kelvara::frontend::graphics::normalize(
        "<svg xmlns='http://www.w3.org/2000/svg' width='100mm' height='100mm' viewBox='0 0 100 "
        "100' xmlns:sodipodi='http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd'>"
        "<sodipodi:namedview pagecolor='#ffffff'/><sodipodi:rect width='50' height='50'/>"
        "<line x1='10' y1='10' x2='90' y2='10' stroke='black'/></svg>");
    WarningCollector sink;
    const auto r = rasterize(*root, profile_at(25.4, 100.0, 100.0), &sink);
    EXPECT_TRUE(sink.empty()) << (sink.empty() ? "" : sink.warnings()[0].message);
    EXPECT_GT(r.get(50, 10), 0);
    EXPECT_EQ(r.get(25, 25), 0) << "a rect of another namespace is no SVG rect";
    const ElementPtr unknown = kelvara::frontend::graphics::normalize(
        "<svg xmlns='http://www.w3.org/2000/svg' width='100mm' height='100mm'>"
        "<namedview/></svg>");
    WarningCollector said;
    rasterize(*unknown, profile_at(25.4, 100.0, 100.0), &said);
    EXPECT_EQ(codes(said), std::vector<std::string>{"GRAPHICS_UNSUPPORTED_ELEMENT"});
}

TEST(Rasterize, StyleSheetsDrawAsTheSameStylesWrittenOnEachElement) {
    // SVG 1.1 §6.4: a <style> sheet styles the elements it selects by the
    // CSS cascade. Each drawing is paired with one that writes on every
    // element what the cascade gives it; both must raise the same dots.
    struct Case {
        const char* styled;
        const char* written;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"style_sheet/classes.svg", "style_sheet/classes_inline.svg", {}},
        {"style_sheet/chart.svg", "style_sheet/chart_inline.svg", {}},
        {"style_sheet/skipped.svg",
         "style_sheet/skipped_inline.svg",
         {"style sheet: skipped @media, @font-face, selector rect:first-child and 2 more"}},
    };
    for (const Case& c : cases) {
        const ElementPtr styled = kelvara::frontend::graphics::normalize(fixture(c.styled));
        const ElementPtr written = kelvara::frontend::graphics::normalize(fixture(c.written));
        ASSERT_EQ(styled->get("data-bk-error"), nullptr) << c.styled;
        ASSERT_EQ(written->get("data-bk-error"), nullptr) << c.written;
        WarningCollector sink;
        WarningCollector plain;
        const auto got = rasterize(*styled, profile_at(50.8), &sink);
        const auto want = rasterize(*written, profile_at(50.8), &plain);
        EXPECT_TRUE(got == want) << c.styled;
        // What the sheet skipped is said first, then what both drawings say.
        std::vector<std::string> messages;
        for (const auto& w : sink.warnings()) messages.push_back(w.code + ": " + w.message);
        std::vector<std::string> expected;
        for (const std::string& m : c.messages)
            expected.push_back("GRAPHICS_UNSUPPORTED_ELEMENT: " + m);
        for (const auto& w : plain.warnings()) expected.push_back(w.code + ": " + w.message);
        EXPECT_EQ(messages, expected) << c.styled;
    }
}

TEST(Rasterize, ShapesWithNoFillAndNoStrokeRaiseNothing) {
    // SVG's initial stroke is none: a shape filled with none whose stroke is
    // set nowhere prints nothing (gnuplot's page-size canvas, matplotlib's
    // transparent patches), so the drawing raises what the one without them
    // raises, and no frame runs round the page.
    const ElementPtr with = kelvara::frontend::graphics::normalize(fixture("unpainted/shapes.svg"));
    const ElementPtr without =
        kelvara::frontend::graphics::normalize(fixture("unpainted/shapes_drawn.svg"));
    ASSERT_EQ(with->get("data-bk-error"), nullptr);
    ASSERT_EQ(without->get("data-bk-error"), nullptr);
    const auto got = rasterize(*with, profile_at(50.8));
    const auto want = rasterize(*without, profile_at(50.8));
    ASSERT_GT(want.raised_count(), 0);
    EXPECT_TRUE(got == want);
    std::int64_t edge = 0;
    for (std::int64_t x = 0; x < got.width(); ++x)
        edge += got.get(x, 0) + got.get(x, got.height() - 1);
    EXPECT_EQ(edge, 0);
}

TEST(Rasterize, ADrawingMoreThanHalfRaisedIsSaidToReadAsOneBlock) {
    // Solid bars across a 10 mm page, each thinner than a texture would
    // need: three of them 2.8 mm tall raise most of it, one 2 mm tall well
    // under half. A picture is held to the same half.
    struct Case {
        std::vector<const char*> tops;
        const char* height;
        bool said;
    };
    for (const Case& c : {Case{{"0.3", "3.6", "6.9"}, "2.8", true}, Case{{"4"}, "2", false}}) {
        std::string bars;
        for (const char* y : c.tops) {
            bars += std::string(R"(<rect x="0" y=")") + y + R"(" width="10" height=")" + c.height +
                    R"(" fill="#000000"/>)";
        }
        const auto root =
            svg(R"(<svg width="10mm" height="10mm" viewBox="0 0 10 10">)" + bars + "</svg>");
        WarningCollector sink;
        const auto raster = rasterize(*root, profile_at(100.0), &sink);
        const double share = static_cast<double>(raster.raised_count()) /
                             static_cast<double>(raster.width() * raster.height());
        EXPECT_EQ(share > 0.5, c.said) << c.height << " " << share;
        EXPECT_EQ(codes(sink) == std::vector<std::string>{"GRAPHICS_MOSTLY_RAISED"}, c.said)
            << c.height;
        if (c.said && sink.size() == 1) {
            EXPECT_EQ(sink.warnings()[0].message,
                      std::to_string(static_cast<int>(std::lround(share * 100.0))) +
                          "% of the figure is raised, more than half: it reads as one block; "
                          "draw it larger or with fewer fills and details");
        }
    }
}

// colour_mesh.svg: twenty 6 mm cells of a colour map edge to edge at 1 px a
// millimetre (x 20 ... 50, y 20 ... 44). The test profile's texture period is
// 3 px (a 1 px line, 2 mm between), so a shape under 9 px thick is a point
// symbol: each cell alone would be raised solid.
struct MeshRun {
    kelvara::ir::TactileRaster raster;
    std::vector<std::string> codes;
    std::vector<std::string> messages;
};

MeshRun draw_mesh(const std::string& text) {
    WarningCollector sink;
    MeshRun run{
        rasterize(*svg(text), kelvara_test::tactile_test_profile({.min_feature_spacing_mm = 2.0}),
                  &sink),
        {},
        {}};
    for (const auto& w : sink.warnings()) {
        run.codes.push_back(w.code);
        run.messages.push_back(w.message);
    }
    return run;
}

// The raised share of the pixels of [x0, x1) x [y0, y1).
double raised_share(const kelvara::ir::TactileRaster& r, std::int64_t x0, std::int64_t y0,
                    std::int64_t x1, std::int64_t y1) {
    double raised = 0.0;
    for (std::int64_t y = y0; y < y1; ++y) {
        for (std::int64_t x = x0; x < x1; ++x) raised += r.get(x, y) > 0 ? 1.0 : 0.0;
    }
    return raised / static_cast<double>((x1 - x0) * (y1 - y0));
}

// Whether the 6 px squares at (ax, ay) and (bx, by) differ in some dot: two
// textures tell apart within one period.
bool squares_differ(const kelvara::ir::TactileRaster& r, std::int64_t ax, std::int64_t ay,
                    std::int64_t bx, std::int64_t by) {
    for (std::int64_t dy = 0; dy < 6; ++dy) {
        for (std::int64_t dx = 0; dx < 6; ++dx) {
            if ((r.get(ax + dx, ay + dy) > 0) != (r.get(bx + dx, by + dy) > 0)) return true;
        }
    }
    return false;
}

const std::string kMesh = "GRAPHICS_COLOUR_SCALE_AREA";

TEST(Rasterize, AColourMeshIsRaisedInOneTextureNotAsABlock) {
    const std::string mesh = fixture("colour_mesh.svg");
    ASSERT_FALSE(mesh.empty());
    const MeshRun run = draw_mesh(mesh);
    // Inside the cells (clear of their edges' rounding) a texture, not solid.
    const double share = raised_share(run.raster, 21, 21, 49, 43);
    EXPECT_GT(share, 0.2);
    EXPECT_LT(share, 0.5);
    // One texture, seamless: a pixel reads as the one a cell (6 px, two
    // periods) to its right and below it does.
    for (std::int64_t y = 20; y < 38; ++y) {
        for (std::int64_t x = 20; x < 44; ++x) {
            EXPECT_EQ(run.raster.get(x, y) > 0, run.raster.get(x + 6, y) > 0) << x << "," << y;
            EXPECT_EQ(run.raster.get(x, y) > 0, run.raster.get(x, y + 6) > 0) << x << "," << y;
        }
    }
    const auto at = std::find(run.codes.begin(), run.codes.end(), kMesh);
    ASSERT_NE(at, run.codes.end());
    EXPECT_EQ(run.messages[static_cast<std::size_t>(at - run.codes.begin())],
              "1 area(s) drawn as many small cells shaded along a colour scale (a colour map or "
              "a colour bar) are raised in one texture each, not as one solid block: the shades "
              "and the values they stand for cannot be felt, so give them as contour lines, a "
              "few textured bands with a key, or numbers");
    // The frame round it stays a line.
    EXPECT_GT(run.raster.get(35, 14), 0);
}

// What is not a mesh keeps its point symbols solid (or its areas' own
// textures): cells of few colours (bars of a histogram, a chequer), cells
// set apart (coloured squares drawn one by one), too few cells, cells thick
// enough for a texture each.
TEST(Rasterize, ShapesThatAreNoColourMeshKeepTheirFills) {
    const std::string mesh = fixture("colour_mesh.svg");
    ASSERT_FALSE(mesh.empty());
    std::string few_colours = mesh;
    for (const char* shade :
         {"#481567", "#482677", "#453781", "#404788", "#39568c", "#33638d", "#2d708e", "#287d8e",
          "#238a8d", "#1f968b", "#20a387", "#29af7f", "#3cbb75", "#55c667", "#73d055"}) {
        few_colours.replace(few_colours.find(shade), 7, "#440154");
    }
    // Every cell shrunk to 3 mm at its corner: 3 mm apart.
    std::string apart = mesh;
    for (std::size_t at = apart.find("points='"); at != std::string::npos;
         at = apart.find("points='", at + 1)) {
        const std::size_t end = apart.find('\'', at + 8);
        int x = 0, y = 0;
        ASSERT_EQ(std::sscanf(apart.c_str() + at + 8, "%d,%*d %*d,%d", &x, &y), 2);
        apart.replace(at + 8, end - at - 8,
                      std::to_string(x) + "," + std::to_string(y + 3) + " " + std::to_string(x) +
                          "," + std::to_string(y) + " " + std::to_string(x + 3) + "," +
                          std::to_string(y) + " " + std::to_string(x + 3) + "," +
                          std::to_string(y + 3));
    }
    std::string few_cells = mesh;
    for (int i = 0; i < 5; ++i) {
        const std::size_t at = few_cells.find("    <polygon");
        few_cells.erase(at, few_cells.find('\n', at) - at + 1);
    }
    // Doubled in size (12 mm cells): thick enough to take textures.
    const std::string thick =
        "<svg width='100mm' height='100mm' viewBox='0 0 50 50'>" + mesh.substr(mesh.find("<rect"));
    struct Case {
        const char* name;
        std::string text;
        bool solid;  // the first cell raised solid
    };
    const Case cases[] = {
        {"few colours", few_colours, true},
        {"apart", apart, true},
        {"few cells", few_cells, true},
        {"thick", thick, false},
    };
    for (const auto& c : cases) {
        const MeshRun run = draw_mesh(c.text);
        EXPECT_EQ(std::count(run.codes.begin(), run.codes.end(), kMesh), 0) << c.name;
        if (c.solid) {
            const std::int64_t y0 = std::string(c.name) == "few cells" ? 26 : 20;
            EXPECT_EQ(raised_share(run.raster, 21, y0 + 1, 23, y0 + 3), 1.0) << c.name;
        }
    }
    // The thick cells: each its own texture, as before (the first two
    // differ somewhere in a period's square).
    const MeshRun thick_run = draw_mesh(thick);
    EXPECT_TRUE(squares_differ(thick_run.raster, 44, 44, 56, 44));
}

// SVG fills an open subpath as if closed. Where print strokes no outline, the
// fill is all it shows (matplotlib's contour bands and mesh cells), so the
// area is raised as a closed one is; an outline print strokes stays a line.
TEST(Rasterize, AnOpenOutlineFilledAndNotStrokedIsAnArea) {
    const std::string text = fixture("open_fills.svg");
    ASSERT_FALSE(text.empty());
    const MeshRun run = draw_mesh(text);
    // Inside each band (clear of its edges) a texture, not paper or solid.
    const double left = raised_share(run.raster, 13, 13, 47, 37);
    const double right = raised_share(run.raster, 53, 13, 87, 37);
    EXPECT_GT(left, 0.1);
    EXPECT_LT(left, 0.6);
    EXPECT_GT(right, 0.1);
    EXPECT_LT(right, 0.6);
    // Two colours, two textures: they differ somewhere in a 6 px square.
    EXPECT_TRUE(squares_differ(run.raster, 20, 20, 60, 20));
    // The icon print strokes: its three sides, nothing inside.
    EXPECT_GT(run.raster.get(50, 60), 0);
    EXPECT_EQ(raised_share(run.raster, 23, 63, 77, 87), 0.0);

    // A colour mesh whose cells are open outlines is the mesh of closed ones.
    const std::string mesh = fixture("colour_mesh.svg");
    ASSERT_FALSE(mesh.empty());
    std::string open = mesh;
    std::size_t cells = 0;
    for (std::size_t at = open.find("<polygon"); at != std::string::npos;
         at = open.find("<polygon", at + 1)) {
        open.replace(at, 8, "<path");
        const std::size_t name = open.find("points='", at);
        const std::size_t to = open.find('\'', name + 8);
        std::string d = "M " + open.substr(name + 8, to - name - 8);
        for (std::size_t space = d.find(' ', 2); space != std::string::npos;
             space = d.find(' ', space + 3)) {
            d.replace(space, 1, " L ");
        }
        open.replace(name, to - name, "d='" + d);
        ++cells;
    }
    ASSERT_EQ(cells, 20u);
    const MeshRun closed_run = draw_mesh(mesh);
    const MeshRun open_run = draw_mesh(open);
    EXPECT_EQ(std::count(open_run.codes.begin(), open_run.codes.end(), kMesh), 1);
    EXPECT_TRUE(open_run.raster == closed_run.raster);
}

}  // namespace

namespace {

// repeated_patterns.svg: the two copies of one pattern are one fill, so
// both bars of the series take one texture, as the drawing with both bars
// naming the first copy does, and the bar of the empty pattern is raised
// as its outline alone, as a bar of no fill is.
TEST(Rasterize, CopiesOfOnePatternAreOneFillAndAnEmptyPatternIsNone) {
    const std::string drawn = fixture("repeated_patterns.svg");
    ASSERT_FALSE(drawn.empty());
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string out = drawn;
        const std::size_t at = out.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) out.replace(at, from.size(), to);
        return out;
    };
    const auto draw = [](const std::string& text) {
        const ElementPtr root = kelvara::frontend::graphics::normalize(text);
        WarningCollector sink;
        auto raster = rasterize(*root, profile_at(25.4, 100.0, 100.0), &sink);
        return std::pair{std::move(raster), codes(sink)};
    };
    const auto [copies, copies_codes] = draw(drawn);
    const auto [one, one_codes] = draw(with("fill=\"url(#gpPat2)\"", "fill=\"url(#gpPat1)\""));
    const auto [none, none_codes] = draw(with("fill=\"url(#gpPat3)\"", "fill=\"none\""));
    ASSERT_EQ(copies.width(), 100);
    EXPECT_TRUE(copies.data() == one.data());
    EXPECT_EQ(copies_codes, one_codes);
    EXPECT_TRUE(copies.data() == none.data());
    // The series is raised inside both its bars, the empty bar nowhere
    // inside its outline.
    EXPECT_GT(raised_in(copies, 13, 63, 37, 87), 0);
    EXPECT_GT(raised_in(copies, 63, 63, 87, 87), 0);
    EXPECT_EQ(raised_in(copies, 13, 23, 37, 47), 0);
}

}  // namespace

namespace {

// unset_fill.svg: SVG's initial fill is black, so the stroked square with no
// fill written is raised inside its outline, as it is with fill="black"
// written; a fill of none, a bare square and an open stroked path are their
// outlines alone.
TEST(Rasterize, AStrokedClosedShapeWithNoFillWrittenIsFilledAsPrinted) {
    const std::string drawn = fixture("unset_fill.svg");
    ASSERT_FALSE(drawn.empty());
    const auto draw = [](const std::string& text) {
        const ElementPtr root = kelvara::frontend::graphics::normalize(text);
        WarningCollector sink;
        return rasterize(*root, profile_at(25.4, 100.0, 100.0), &sink);
    };
    std::string black = drawn;
    const std::string unset = "style=\"stroke: #000000; stroke-width: 1\"";
    const std::size_t at = black.find(unset);
    ASSERT_NE(at, std::string::npos);
    black.replace(at, unset.size(), "style=\"fill: #000000; stroke: #000000; stroke-width: 1\"");
    const auto raster = draw(drawn);
    ASSERT_EQ(raster.width(), 100);
    EXPECT_TRUE(raster.data() == draw(black).data());
    EXPECT_GT(raised_in(raster, 14, 14, 36, 36), 0);
    EXPECT_EQ(raised_in(raster, 64, 14, 86, 36), 0);
    EXPECT_EQ(raised_in(raster, 14, 64, 36, 86), 0);
    EXPECT_EQ(raised_in(raster, 70, 80, 80, 86), 0);
    // Each outline is raised.
    EXPECT_GT(raised_in(raster, 58, 8, 62, 42), 0);
    EXPECT_GT(raised_in(raster, 8, 58, 12, 92), 0);
}

}  // namespace
