#include "kelvara/backend/tactile/walk.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/xml.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;
using kelvara::core::Element;
using kelvara::core::ElementPtr;
using kelvara::core::make_element;
using kelvara::core::WarningCollector;
using kelvara::ir::TactileRaster;
using tactile::State;

ElementPtr svg(const std::string& text) { return kelvara::core::safe_fromstring(text); }

TactileRaster blank(std::int64_t w = 100, std::int64_t h = 100) {
    return TactileRaster(w, h, 100.0, 25.4, 25.4);
}

State unit_state(WarningCollector* sink = nullptr) {
    State st;
    st.warnings = sink;
    return st;
}

std::vector<std::string> messages(const WarningCollector& sink) {
    std::vector<std::string> out;
    for (const auto& w : sink.warnings()) out.push_back(w.code + ": " + w.message);
    return out;
}

TEST(RoundFinite, HalvesToEvenAndNonFiniteToZero) {
    const std::pair<double, std::int64_t> cases[] = {
        {2.5, 2},
        {3.5, 4},
        {-0.5, 0},
        {-2.5, -2},
        {4.49, 4},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {1e300, std::int64_t{1} << 60},  // far off any page, still summable
        {-1e300, -(std::int64_t{1} << 60)},
    };
    for (const auto& [v, expected] : cases) EXPECT_EQ(tactile::round_finite(v), expected) << v;
}

TEST(ParseFloat, UnitsDroppedDefaultsForTheRest) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {" 12.5mm ", 12.5}, {"10 px", 10.0}, {"+3.E2cm", 300.0}, {"1e", 1.0},    {"1_000", 1000.0},
        {".5", 0.5},        {"-7", -7.0},    {"\xD9\xA3", 3.0},  // Arabic-Indic 3
        {"px", -1.0},       {"", -1.0},      {"  ", -1.0},       {"50%", -1.0},  {"nan", -1.0},
        {"-inf", -1.0},     {"1e999", -1.0}, {"1__0", -1.0},     {"0x10", -1.0}, {"abc", -1.0},
        {"5mm6", -1.0},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        EXPECT_EQ(tactile::parse_float(&text, -1.0), c.expected) << c.text;
    }
    EXPECT_EQ(tactile::parse_float(nullptr, 2.0), 2.0);
}

TEST(ParsePoints, SkippedTokensShiftThePairing) {
    using Pts = std::vector<std::pair<double, double>>;
    const std::pair<const char*, Pts> cases[] = {
        {"1,2 3,4 5", {{1, 2}, {3, 4}}},     {"1 x 2 3", {{1, 2}}},     {"1e999,2,3,4", {{2, 3}}},
        {"  1,,2\t3\n4 ", {{1, 2}, {3, 4}}}, {"nan 1 2 inf", {{1, 2}}}, {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        const std::string s = text;
        EXPECT_EQ(tactile::parse_points(&s), expected) << text;
    }
    EXPECT_TRUE(tactile::parse_points(nullptr).empty());
}

TEST(State, DeviceMappingAppliesOriginAfterTransform) {
    State st;
    st.minx = 10.0;
    st.sx = 2.0;
    EXPECT_EQ(st.dev(12.25, 0.0).first, 4);  // 4.5 rounds to even
    st.ctm = tactile::parse_transform("translate(10,0) scale(2)");
    st.minx = 0.0;
    st.sx = 1.0;
    EXPECT_EQ(st.dev(1.0, 0.0), (std::pair<std::int64_t, std::int64_t>{12, 0}));
    EXPECT_DOUBLE_EQ(st.len_scale(), 2.0);
    st.sy = 3.0;
    EXPECT_DOUBLE_EQ(st.path_scale(), 6.0);
}

TEST(State, TextureCycleAndNamedTextures) {
    State st;
    EXPECT_EQ(st.texture_for("#ff0000"), "hatch_forward");
    EXPECT_EQ(st.texture_for("stipple"), "stipple");
    // Fills take kinds, not directions, and a kind a named texture has is
    // taken: the second colour gets the grid, not the named stipple's dots.
    EXPECT_EQ(st.texture_for("#0000ff"), "cross_hatch");
    EXPECT_EQ(st.texture_for("#ff0000"), "hatch_forward");
    // Every kind is taken: the next unused texture, another direction.
    EXPECT_EQ(st.texture_for("c3"), "hatch_horizontal");
    for (const char* c : {"c4", "c5", "c6"}) st.texture_for(c);
    EXPECT_EQ(st.texture_for("c7"), "hatch_forward");  // the seventh colour
    EXPECT_EQ(st.fill_map->size(), 7u);
    st.tex_spacing = 5;
    st.tex_thickness = 2;
    st.level = 200;
    EXPECT_EQ(st.fill_style("dots"), (tactile::FillStyle{"stipple", 5, 2, 200}));
}

TEST(State, CopiesShareTheCollections) {
    WarningCollector sink;
    State st = unit_state(&sink);
    State copy = st;
    copy.ctm = tactile::parse_transform("scale(2)");
    copy.warn_once("k", "CODE", "once");
    st.warn_once("k", "CODE", "twice");
    copy.texture_for("#abc");
    EXPECT_EQ(sink.size(), 1u);
    EXPECT_EQ(st.fill_map->size(), 1u);
    EXPECT_EQ(sink.warnings()[0].source, "backend.tactile");
}

TEST(Walk, UnsupportedElementsWarnOncePerKey) {
    const auto root =
        svg("<svg><use/><use/><foo/><foo/><bar><line x1='1' y1='1' x2='5' y2='5'/></bar>"
            "<svg><svg><line x1='1' y1='1' x2='5' y2='1'/></svg></svg>"
            "<defs><line x1='50' y1='50' x2='60' y2='60'/></defs><title>t</title><desc/><metadata/>"
            "<style/></svg>");
    root->append(make_element("{urn:x}circle", {{"r", "5"}}));
    root->append(kelvara::core::make_comment("c"));
    WarningCollector sink;
    auto raster = blank();
    State st = unit_state(&sink);
    tactile::walk(*root, raster, st, 0, std::nullopt);
    EXPECT_EQ(messages(sink),
              (std::vector<std::string>{
                  "GRAPHICS_USE_SKIPPED: <use> names no element of this drawing; skipped",
                  "GRAPHICS_UNSUPPORTED_ELEMENT: <foo> not supported; skipped",
                  "GRAPHICS_UNSUPPORTED_ELEMENT: <bar> not supported; skipped",
                  "GRAPHICS_UNSUPPORTED_ELEMENT: <svg> nested inside the drawing: its x/y/viewBox "
                  "viewport is not supported and is ignored; children are drawn in the parent "
                  "coordinate space",
                  "GRAPHICS_UNSUPPORTED_ELEMENT: <{urn:x}circle> not supported; skipped",
              }));
    EXPECT_TRUE(st.warned->contains("tag:{urn:x}circle"));
    // Only the nested-svg line is drawn: the one under <bar> and in <defs> are not.
    EXPECT_GT(raster.get(3, 1), 0);
    EXPECT_EQ(raster.get(3, 3), 0);
    EXPECT_EQ(raster.get(55, 55), 0);
    ASSERT_EQ(st.boxes->size(), 1u);
    EXPECT_EQ(st.boxes->at(0).second, (tactile::BBox{1, 1, 5, 1}));
}

TEST(Walk, MarkersAreDrawnAtTheVerticesTheyName) {
    // As sympy writes a ray: a line whose end carries an arrowhead <marker>.
    // On a stroke 1 wide its ref point (2, 4) stands on the vertex, so at
    // the end (90, 20) of a line drawn east its edge x = 2 is the column
    // x = 90 from y = 18 to 22 and its tip (6, 4) is (94, 20).
    const std::string defs =
        "<defs><marker id='a' markerWidth='13' markerHeight='13' refX='2' refY='4' "
        "orient='auto' markerUnits='strokeWidth'><path d='M2,2 L2,6 L6,4'/></marker></defs>";
    using Points = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* elements;
        Points raised;
        Points flat;
    };
    const Case cases[] = {
        {"<path d='M 10 20 L 90 20' stroke='black' marker-end='url(#a)'/>",
         {{90, 18}, {94, 20}},
         {{10, 18}}},
        {"<line x1='10' y1='20' x2='90' y2='20' stroke='black' style='marker-start: url(#a)'/>",
         {{10, 18}, {10, 22}},
         {{90, 18}}},
        {"<polyline points='10,20 50,20 90,20' stroke='black' fill='none' "
         "style='marker:url(#a)'/>",
         {{10, 18}, {50, 18}, {90, 18}},
         {}},
        // A path of two vertices has no middle one.
        {"<g marker-mid='url(#a)'><path d='M 10 20 L 90 20' stroke='black'/></g>",
         {},
         {{10, 18}, {50, 18}, {90, 18}}},
        {"<path d='M 10 20 L 90 20' stroke='black' marker-end='url(#a)'/>"
         "<path d='M 10 40 L 90 40' stroke='black' marker-start='url(#a)'/>",
         {{90, 18}, {10, 38}},
         {{10, 18}, {90, 38}}},
        {"<path d='M 10 20 L 90 20' stroke='black' marker-end='none'/>", {}, {{90, 18}, {94, 20}}},
        {"<path d='M 10 20 L 90 20' stroke='black' style='marker-end: none'/>",
         {},
         {{90, 18}, {94, 20}}},
    };
    for (const Case& c : cases) {
        const auto root = svg("<svg>" + defs + c.elements + "</svg>");
        WarningCollector sink;
        auto raster = blank();
        State st = unit_state(&sink);
        tactile::walk(*root, raster, st, tactile::UNSET_HALF_WIDTH, std::nullopt);
        EXPECT_EQ(messages(sink), std::vector<std::string>{}) << c.elements;
        // The line itself is drawn either way.
        EXPECT_GT(raster.get(50, 20), 0) << c.elements;
        for (const auto& [x, y] : c.raised) {
            EXPECT_GT(raster.get(x, y), 0) << c.elements << " " << x << "," << y;
        }
        for (const auto& [x, y] : c.flat) {
            EXPECT_EQ(raster.get(x, y), 0) << c.elements << " " << x << "," << y;
        }
    }
}

TEST(Walk, AnUnstrokedLinePlacesItsMarkers) {
    // Point symbols as marker-mid on a polyline that paints nothing itself:
    // a disc of radius 2 at each middle vertex, none along the line.
    const auto root =
        svg("<svg><defs><marker id='p' markerUnits='userSpaceOnUse' refX='2' refY='2'>"
            "<circle cx='2' cy='2' r='2' fill='black'/></marker></defs>"
            "<polyline points='10,20 30,20 50,20 70,20' stroke='none' fill='none' "
            "marker-mid='url(#p)'/></svg>");
    WarningCollector sink;
    auto raster = blank();
    State st = unit_state(&sink);
    tactile::walk(*root, raster, st, tactile::UNSET_HALF_WIDTH, std::nullopt);
    EXPECT_TRUE(sink.empty());
    EXPECT_GT(raster.get(30, 20), 0);
    EXPECT_GT(raster.get(50, 20), 0);
    EXPECT_EQ(raster.get(40, 20), 0);
    EXPECT_EQ(raster.get(10, 20), 0);
    EXPECT_EQ(raster.get(70, 20), 0);
}

TEST(Walk, RootAttributesHaveNoEffectButAGroupsDo) {
    const auto root =
        svg("<svg transform='translate(50,0)' stroke-width='20' fill='red'>"
            "<line x1='1' y1='1' x2='1' y2='1'/>"
            "<g transform='translate(10,0) scale(2)' stroke-width='4'><line x1='1' y1='20' x2='1' "
            "y2='20'/></g></svg>");
    auto raster = blank();
    State st = unit_state();
    tactile::walk(*root, raster, st, 0, std::nullopt);
    ASSERT_EQ(st.boxes->size(), 2u);
    // Root: radius stays 0 and no translation.
    EXPECT_EQ(st.boxes->at(0).second, (tactile::BBox{1, 1, 1, 1}));
    // Group: (1, 20) scaled then translated to (12, 40); half-width 4 * 2 / 2 = 4.
    EXPECT_EQ(st.boxes->at(1).second, (tactile::BBox{8, 36, 16, 44}));
}

TEST(Walk, TextIsDeferredWithItsEffectiveState) {
    const auto root = svg(
        "<svg><g transform='translate(5,0)'><text transform='translate(0,7)' x='1'>A<line/></text>"
        "</g><text>B</text></svg>");
    auto raster = blank();
    State st = unit_state();
    tactile::walk(*root, raster, st, 0, std::nullopt);
    ASSERT_EQ(st.labels->size(), 2u);
    EXPECT_EQ(st.labels->at(0).element->text, "A");
    EXPECT_EQ(st.labels->at(0).state->dev(1, 0), (std::pair<std::int64_t, std::int64_t>{6, 7}));
    EXPECT_EQ(st.labels->at(1).state->dev(1, 0), (std::pair<std::int64_t, std::int64_t>{1, 0}));
    EXPECT_TRUE(st.boxes->empty());
    EXPECT_EQ(raster.raised_count(), 0);  // the line inside the text is never visited
}

TEST(ResolveRadius, InheritedUnlessAUsableWidth) {
    State st;
    st.min_radius = 2;
    st.scale = 10.0;
    for (const char* text : {"0", "-1", "abc", "50%", "none", "", "1e999"}) {
        const auto elem = make_element("line", {{"stroke-width", text}});
        EXPECT_EQ(tactile::resolve_radius(*elem, st, 7), 7) << text;
    }
    EXPECT_EQ(tactile::resolve_radius(*make_element("line"), st, 7), 7);
    EXPECT_EQ(tactile::resolve_radius(*make_element("line", {{"stroke-width", "0.1"}}), st, 7), 2);
    EXPECT_EQ(tactile::resolve_radius(*make_element("line", {{"stroke-width", "1"}}), st, 7), 5);
    // 300 dpi with one user unit per millimetre: 2mm wide is half-width 12.
    st.scale = 300.0 / 25.4;
    EXPECT_EQ(tactile::resolve_radius(*make_element("line", {{"stroke-width", "2mm"}}), st, 7), 12);
    st.ctm = tactile::parse_transform("scale(3)");
    EXPECT_EQ(tactile::resolve_radius(*make_element("line", {{"stroke-width", "2mm"}}), st, 7), 35);
}

TEST(ResolveFill, KeywordsAndInheritance) {
    const std::optional<std::string> red = "red";
    EXPECT_EQ(tactile::resolve_fill(*make_element("rect"), red), red);
    EXPECT_EQ(tactile::resolve_fill(*make_element("rect"), std::nullopt), std::nullopt);
    for (const char* off : {"None ", "transparent", "", "  "}) {
        EXPECT_EQ(tactile::resolve_fill(*make_element("rect", {{"fill", off}}), red), std::nullopt)
            << off;
    }
    EXPECT_EQ(tactile::resolve_fill(*make_element("rect", {{"fill", " #FF0000 "}}), red),
              "#ff0000");
    EXPECT_EQ(tactile::resolve_fill(*make_element("rect", {{"fill", "inherit"}}), red), "inherit");
}

TEST(ResolveFill, StyleDeclarationsWinOverAttributes) {
    const std::optional<std::string> red = "red";
    struct Case {
        std::vector<kelvara::core::XmlAttribute> attrs;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{{"style", "fill: #1F77B4"}}, "#1f77b4"},
        {{{"style", "stroke: #000; fill:#2ca02c ;stroke-width: 2"}}, "#2ca02c"},
        {{{"fill", "none"}, {"style", "fill: blue"}}, "blue"},
        {{{"fill", "blue"}, {"style", "fill: none"}}, std::nullopt},
        {{{"fill", "blue"}, {"style", "FILL: Green"}}, "green"},
        // A style without a fill leaves the attribute, or the group's fill.
        {{{"fill", "blue"}, {"style", "stroke: red"}}, "blue"},
        {{{"style", "stroke: red; fill-opacity: 0.5"}}, red},
        // The last declaration of a name counts.
        {{{"style", "fill: blue; fill: yellow"}}, "yellow"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tactile::resolve_fill(*make_element("rect", c.attrs), red), c.expected)
            << c.attrs.back().value;
    }
}

// --- Paint as printed: opacities, paper and the page's colour ---------------

// The pixels raised well inside the 40 x 40 square at (10, 10), and on its
// left edge, after the walk of `body`.
struct SquareInk {
    std::int64_t inside = 0;
    std::int64_t edge = 0;
};

SquareInk square_ink(const TactileRaster& raster) {
    SquareInk ink;
    for (int y = 15; y < 45; ++y) {
        for (int x = 15; x < 45; ++x) ink.inside += raster.get(x, y) > 0;
        ink.edge += raster.get(10, y) > 0;
    }
    return ink;
}

SquareInk walk_square(const std::string& body, State& st) {
    const auto root = svg("<svg>" + body + "</svg>");
    auto raster = blank();
    st.tex_spacing = 3;
    st.tex_thickness = 1;
    tactile::walk(*root, raster, st, 0, std::nullopt);
    return square_ink(raster);
}

enum class Ink { nothing, outline, textured };

Ink ink_of(const SquareInk& ink) {
    if (ink.inside > 0) return Ink::textured;
    return ink.edge > 0 ? Ink::outline : Ink::nothing;
}

TEST(Walk, FillsAsPrintedByStyleOpacityAndPaper) {
    const std::string sq = "x='10' y='10' width='40' height='40'";
    struct Case {
        std::string body;
        Ink expected;
    };
    const Case cases[] = {
        // matplotlib's bars: the fill only in the style attribute.
        {"<rect " + sq + " style='fill: #1f77b4'/>", Ink::textured},
        {"<path d='M10 10 H50 V50 H10 Z' style='fill: #ff7f0e'/>", Ink::textured},
        {"<g style='fill: #2ca02c'><rect " + sq + "/></g>", Ink::textured},
        {"<g style='fill: #2ca02c'><rect " + sq + " style='fill: none; stroke: #000'/></g>",
         Ink::outline},
        {"<rect " + sq + " fill='red' stroke='black' style='fill: none'/>", Ink::outline},
        // Transparent fills are no fill; a transparent shape is not there.
        {"<rect " + sq + " style='fill: red; fill-opacity: 0'/>", Ink::outline},
        {"<rect " + sq + " fill='rgba(255, 0, 0, 0)'/>", Ink::outline},
        {"<rect " + sq + " style='fill: red; opacity: 0'/>", Ink::nothing},
        {"<g opacity='0'><rect " + sq + " fill='red' stroke='black'/></g>", Ink::nothing},
        {"<g fill-opacity='0'><rect " + sq + " fill='red'/></g>", Ink::outline},
        // Part-transparent colours are areas while they show.
        {"<g style='fill-opacity: 0.3'><rect " + sq + " fill='#1f77b4'/></g>", Ink::textured},
        {"<rect " + sq + " fill='#1f77b4' opacity='50%'/>", Ink::textured},
        // White and near-white are paper, in any spelling; so is a colour
        // too faint to tell from the sheet.
        {"<rect " + sq + " fill='white'/>", Ink::nothing},
        {"<rect " + sq + " style='fill: #ffffff'/>", Ink::nothing},
        {"<circle cx='30' cy='30' r='20' fill='Snow'/>", Ink::nothing},
        {"<rect " + sq + " fill='#f0f0f0'/>", Ink::nothing},
        {"<rect " + sq + " fill='rgb(100%, 98%, 96%)'/>", Ink::nothing},
        {"<rect " + sq + " fill='red' fill-opacity='0.04'/>", Ink::nothing},
        {"<rect " + sq + " fill='#eeeeee'/>", Ink::textured},
        {"<rect " + sq + " fill='lightgrey'/>", Ink::textured},
        // Paper keeps the outline its stroke draws, and only that.
        {"<rect " + sq + " fill='white' stroke='black'/>", Ink::outline},
        {"<rect " + sq + " style='fill: #ffffff; opacity: 0.8; stroke: #cccccc'/>", Ink::outline},
        {"<g stroke='#333'><rect " + sq + " fill='white'/></g>", Ink::outline},
        {"<rect " + sq + " fill='white' stroke='#fafafa'/>", Ink::nothing},
        {"<rect " + sq + " fill='white' stroke='black' stroke-opacity='0'/>", Ink::nothing},
        {"<rect " + sq + " fill='white' stroke='none'/>", Ink::nothing},
        // An unset fill prints black: outlined as before.
        {"<rect " + sq + "/>", Ink::outline},
    };
    for (const auto& c : cases) {
        State st = unit_state();
        EXPECT_EQ(ink_of(walk_square(c.body, st)), c.expected) << c.body;
    }
}

TEST(Walk, PaperTakesNoTextureAndLeavesTheCycleAlone) {
    State st = unit_state();
    walk_square(
        "<rect x='10' y='10' width='40' height='40' fill='white' stroke='black'/>"
        "<rect x='60' y='10' width='30' height='30' style='fill: #d62728'/>",
        st);
    ASSERT_EQ(st.fill_map->size(), 1u);
    EXPECT_EQ(st.fill_map->begin()->first, "#d62728");
    EXPECT_EQ(st.fill_map->begin()->second, std::string(tactile::FILL_CYCLE[0]));
}

TEST(Walk, PartTransparentFillsAreKeyedByTheColourTheyShow) {
    // The same blue at two strengths looks like two colours, and gets two
    // textures; a fill that shows what another colour is shares its texture.
    State st = unit_state();
    walk_square(
        "<rect x='0' y='0' width='20' height='20' fill='#0000ff'/>"
        "<rect x='30' y='0' width='20' height='20' fill='#0000ff' fill-opacity='0.5'/>"
        "<rect x='60' y='0' width='20' height='20' fill='#8080ff'/>",
        st);
    ASSERT_EQ(st.fill_map->size(), 2u);
    EXPECT_TRUE(st.fill_map->contains("#0000ff"));
    EXPECT_TRUE(st.fill_map->contains("#8080ff"));
}

TEST(Walk, ThePagesOwnColourIsPaper) {
    // A coloured sheet under other shapes is the page: neither it nor a
    // shape of its colour is raised; other colours are areas.
    const std::string sheet = "<rect x='0' y='0' width='100' height='100' fill='#336699'/>";
    const std::string same = "<rect x='10' y='10' width='40' height='40' fill='#346699'/>";
    const std::string other = "<rect x='60' y='60' width='30' height='30' fill='red'/>";
    {
        State st = unit_state();
        st.painted_shapes = 3;
        const auto root = svg("<svg>" + sheet + same + other + "</svg>");
        auto raster = blank();
        st.tex_spacing = 3;
        st.tex_thickness = 1;
        tactile::walk(*root, raster, st, 0, std::nullopt);
        EXPECT_EQ(ink_of(square_ink(raster)), Ink::nothing);
        EXPECT_EQ(raster.get(0, 50), 0);  // no frame around the page
        EXPECT_GT(raster.get(60, 75), 0);
        ASSERT_TRUE(st.page_colour->has_value());
        EXPECT_EQ(tactile::hex_text(**st.page_colour), "#336699");
        EXPECT_EQ(st.fill_map->size(), 1u);
    }
    {
        // A figure that is one coloured square is that square.
        State st = unit_state();
        st.painted_shapes = 1;
        const auto root = svg("<svg>" + sheet + "</svg>");
        auto raster = blank();
        tactile::walk(*root, raster, st, 0, std::nullopt);
        EXPECT_GT(raster.raised_count(), 0);
        EXPECT_FALSE(st.page_colour->has_value());
    }
    {
        // A coloured sheet that comes after another shape is an area.
        State st = unit_state();
        st.painted_shapes = 2;
        const auto root = svg("<svg>" + other + sheet + "</svg>");
        auto raster = blank();
        st.tex_spacing = 3;
        st.tex_thickness = 1;
        tactile::walk(*root, raster, st, 0, std::nullopt);
        EXPECT_EQ(ink_of(square_ink(raster)), Ink::textured);
        EXPECT_EQ(st.fill_map->size(), 2u);
    }
}

TEST(Walk, ChildFillNoneCancelsGroupFill) {
    const auto root =
        svg("<svg><g fill='#123'><rect x='0' y='0' width='40' height='40'/>"
            "<g fill='none'><rect x='50' y='50' width='40' height='40'/></g></g></svg>");
    auto raster = blank();
    State st = unit_state();
    st.tex_spacing = 3;
    st.tex_thickness = 1;
    tactile::walk(*root, raster, st, 0, std::nullopt);
    std::int64_t inside_first = 0, inside_second = 0;
    for (int y = 5; y < 35; ++y) {
        for (int x = 5; x < 35; ++x) {
            inside_first += raster.get(x, y) > 0;
            inside_second += raster.get(x + 50, y + 50) > 0;
        }
    }
    EXPECT_GT(inside_first, 0);
    EXPECT_EQ(inside_second, 0);
    EXPECT_EQ(st.fill_map->size(), 1u);
}

TEST(Walk, ProvenanceAttributesEachElementAndLeavesNoOwner) {
    const auto root =
        svg("<svg><line data-bk-gid='7' x1='1' y1='1' x2='9' y2='1'/>"
            "<line x1='1' y1='5' x2='9' y2='5'/></svg>");
    auto raster = blank(20, 20);
    raster.enable_provenance();
    State st = unit_state();
    tactile::walk(*root, raster, st, 0, std::nullopt);
    ASSERT_TRUE(raster.provenance());
    EXPECT_EQ(raster.provenance()->size(), 1u);
    EXPECT_EQ(raster.provenance()->at("7").size(), 9u);
    EXPECT_FALSE(raster.owner());
    EXPECT_EQ(raster.raised_count(), 18);
}

TEST(Walk, HundredThousandElementsStayBounded) {
    auto root = make_element("svg");
    for (int i = 0; i < 100000; ++i) {
        root->append(make_element("rect", {{"x", "0"},
                                           {"y", "0"},
                                           {"width", "1e9"},
                                           {"height", "1e9"},
                                           {"fill", 'c' + std::to_string(i)},
                                           {"stroke-width", "1e6"}}));
    }
    auto raster = blank(400, 400);
    WarningCollector sink;
    State st = unit_state(&sink);
    st.budget->remaining = 50'000'000;
    tactile::walk(*root, raster, st, 0, std::nullopt);
    EXPECT_TRUE(st.budget->exhausted);
    // One refusal for the budget; the fourth colour drawn before it repeats
    // a kind of texture, told once.
    ASSERT_EQ(sink.size(), 2u);
    EXPECT_EQ(sink.warnings()[0].code, "GRAPHICS_TEXTURES_REPEAT");
    EXPECT_EQ(sink.warnings()[1].code, "GRAPHICS_SOFT_FAIL");
    EXPECT_EQ(st.boxes->size(), 100000u);
}

// --- <use> --------------------------------------------------------------------

constexpr const char* kSvgOpen = "<svg xmlns:xlink='http://www.w3.org/1999/xlink'>";

std::vector<tactile::BBox> boxes_of(const State& st) {
    std::vector<tactile::BBox> out;
    for (const auto& [tag, box] : *st.boxes) out.push_back(box);
    return out;
}

TEST(WalkUse, DrawsWhatItNamesInItsPlace) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<tactile::BBox> boxes;
    };
    const std::string line = "<line id='a' x1='1' y1='1' x2='5' y2='1'/>";
    const Case cases[] = {
        // href and xlink:href, each moved by its x and y.
        {"offsets",
         "<defs>" + line +
             "</defs><use href='#a' x='10' y='20'/><use xlink:href='#a' x='30' y='40'/>",
         {{11, 21, 15, 21}, {31, 41, 35, 41}}},
        // The use's transform, then its x/y, then the target's own transform.
        {"transforms",
         "<defs><line id='a' transform='scale(2)' x1='1' y1='1' x2='5' y2='1'/></defs>"
         "<use href='#a' x='10' transform='translate(50,0)'/>",
         {{62, 2, 70, 2}}},
        // A use of a use of a group.
        {"nested",
         "<defs><g id='g'>" + line +
             "<line x1='1' y1='3' x2='1' y2='3'/></g>"
             "<use id='b' href='#g' x='10'/></defs><use href='#b' y='20'/>",
         {{11, 21, 15, 21}, {11, 23, 11, 23}}},
        // Outside defs the target is drawn where it stands too.
        {"in place", line + "<use href='#a' y='5'/>", {{1, 1, 5, 1}, {1, 6, 5, 6}}},
        // A symbol draws only through a use.
        {"symbol", "<symbol id='s'>" + line + "</symbol><use href='#s' x='2'/>", {{3, 1, 7, 1}}},
    };
    for (const Case& c : cases) {
        const auto root = svg(std::string(kSvgOpen) + c.body + "</svg>");
        auto raster = blank();
        WarningCollector sink;
        State st = unit_state(&sink);
        tactile::walk(*root, raster, st, 0, std::nullopt);
        EXPECT_EQ(boxes_of(st), c.boxes) << c.name;
        EXPECT_TRUE(sink.empty()) << c.name;
        for (const tactile::BBox& b : c.boxes) {
            EXPECT_GT(raster.get(b.lo_x, b.lo_y), 0) << c.name;
            EXPECT_GT(raster.get(b.hi_x, b.hi_y), 0) << c.name;
        }
    }
}

TEST(WalkUse, TheInstanceInheritsTheUsesStyleUnderItsOwn) {
    // The use's stroke width reaches a target that sets none; a target's
    // own width wins; a fill of none on the use leaves the rect an outline.
    const auto root =
        svg(std::string(kSvgOpen) +
            "<defs><line id='a' x1='10' y1='10' x2='20' y2='10'/>"
            "<line id='b' stroke-width='2' x1='10' y1='30' x2='20' y2='30'/>"
            "<rect id='r' x='40' y='40' width='20' height='20' fill='hatch_forward'/></defs>"
            "<use href='#a' stroke-width='6'/><use href='#b' stroke-width='6'/>"
            "<use href='#r' fill='none'/><use href='#r' x='30' fill='red'/></svg>");
    auto raster = blank();
    State st = unit_state();
    tactile::walk(*root, raster, st, 0, std::nullopt);
    ASSERT_EQ(st.boxes->size(), 4u);
    EXPECT_EQ(st.boxes->at(0).second, (tactile::BBox{7, 7, 23, 13}));
    EXPECT_EQ(st.boxes->at(1).second, (tactile::BBox{9, 29, 21, 31}));
    // The rect's own fill wins over both uses' (a texture name): both
    // copies are textured alike, the first only moved.
    std::int64_t first = 0, second = 0;
    for (std::int64_t y = 42; y <= 58; ++y) {
        for (std::int64_t x = 42; x <= 58; ++x) {
            first += raster.get(x, y) > 0;
            second += raster.get(x + 30, y) > 0;
        }
    }
    EXPECT_GT(first, 0);
    EXPECT_EQ(first, second);
}

TEST(WalkUse, MissingTargetsLoopsAndDepthAreWarnedAndSkipped) {
    struct Case {
        const char* name;
        std::string body;
        std::string message;
        std::int64_t raised;
    };
    std::string chain = "<line id='u0' x1='1' y1='1' x2='1' y2='1'/>";
    for (std::size_t i = 1; i <= tactile::MAX_USE_DEPTH + 1; ++i) {
        chain += "<use id='u" + std::to_string(i) + "' href='#u" + std::to_string(i - 1) + "'/>";
    }
    const std::string deepest = "u" + std::to_string(tactile::MAX_USE_DEPTH);
    const Case cases[] = {
        {"missing", "<use href='#nope'/><line x1='1' y1='1' x2='1' y2='1'/>",
         "GRAPHICS_USE_SKIPPED: <use> names #nope, which this drawing lacks; skipped", 1},
        {"external", "<use href='other.svg#a'/>",
         "GRAPHICS_USE_SKIPPED: <use> names no element of this drawing; skipped", 0},
        {"two uses naming each other",
         "<defs><use id='a' href='#b'/><use id='b' href='#a'/></defs><use href='#a'/>",
         "GRAPHICS_USE_SKIPPED: <use> draws #a inside itself; skipped", 0},
        // The group's line is drawn once, where it stands.
        {"inside its own target",
         "<g id='g'><line x1='1' y1='1' x2='1' y2='1'/><use href='#g' x='10'/></g>",
         "GRAPHICS_USE_SKIPPED: <use> draws #g inside itself; skipped", 1},
        {"too deep", "<defs>" + chain + "</defs><use href='#" + deepest + "' x='10'/>",
         "GRAPHICS_USE_SKIPPED: <use> nested more than " + std::to_string(tactile::MAX_USE_DEPTH) +
             " uses deep; skipped",
         0},
    };
    for (const Case& c : cases) {
        const auto root = svg(std::string(kSvgOpen) + c.body + "</svg>");
        auto raster = blank();
        WarningCollector sink;
        State st = unit_state(&sink);
        tactile::walk(*root, raster, st, 0, std::nullopt);
        EXPECT_EQ(messages(sink), std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(raster.raised_count(), c.raised) << c.name;
    }
    // One use less deep is drawn.
    const auto root = svg(std::string(kSvgOpen) + "<defs>" + chain + "</defs><use href='#u" +
                          std::to_string(tactile::MAX_USE_DEPTH - 1) + "' x='10'/></svg>");
    auto raster = blank();
    WarningCollector sink;
    State st = unit_state(&sink);
    tactile::walk(*root, raster, st, 0, std::nullopt);
    EXPECT_TRUE(sink.empty());
    EXPECT_GT(raster.get(11, 1), 0);
}

TEST(WalkUse, UsesRepeatingUsesStopAtTheElementLimit) {
    // Seven levels of ten uses each would draw ten million dots.
    std::string defs = "<line id='l0' x1='1' y1='1' x2='1' y2='1'/>";
    for (int level = 1; level <= 7; ++level) {
        defs += "<g id='l" + std::to_string(level) + "'>";
        for (int i = 0; i < 10; ++i) defs += "<use href='#l" + std::to_string(level - 1) + "'/>";
        defs += "</g>";
    }
    const auto root =
        svg(std::string(kSvgOpen) + "<defs>" + defs + "</defs><use href='#l7'/></svg>");
    auto raster = blank();
    WarningCollector sink;
    State st = unit_state(&sink);
    tactile::walk(*root, raster, st, 0, std::nullopt);
    EXPECT_EQ(messages(sink),
              std::vector<std::string>{"GRAPHICS_USE_SKIPPED: more than " +
                                       std::to_string(tactile::MAX_USE_ELEMENTS) +
                                       " elements drawn through <use>; the rest are skipped"});
    EXPECT_GT(st.boxes->size(), 0u);
    EXPECT_LT(st.boxes->size(), tactile::MAX_USE_ELEMENTS);
}

TEST(WalkUse, AnInstanceIsRecordedUnderTheOutermostUse) {
    const auto root = svg(std::string(kSvgOpen) +
                          "<defs><line id='a' data-bk-gid='1' x1='1' y1='1' x2='9' y2='1'/>"
                          "<use id='b' data-bk-gid='2' href='#a'/></defs>"
                          "<use data-bk-gid='3' href='#b' y='4'/></svg>");
    auto raster = blank(20, 20);
    raster.enable_provenance();
    State st = unit_state();
    tactile::walk(*root, raster, st, 0, std::nullopt);
    ASSERT_TRUE(raster.provenance());
    EXPECT_EQ(raster.provenance()->size(), 1u);
    EXPECT_EQ(raster.provenance()->at("3").size(), 9u);
    EXPECT_GT(raster.get(5, 5), 0);
}

TEST(PrintedPaint, CurrentColorPaintsWithTheInheritedColor) {
    // gnuplot: <g color='black' stroke='currentColor'> around
    // <use color='red' fill='currentColor'>, naming a circle.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> group;
        std::vector<std::pair<const char*, const char*>> inner;
        std::optional<std::string> fill;
    };
    const Case cases[] = {
        {"the nearer color wins",
         {{"color", "black"}, {"stroke", "currentColor"}},
         {{"color", "Red"}, {"fill", "currentColor"}},
         "red"},
        {"color inherited", {{"color", "#00f"}}, {{"fill", "currentcolor"}}, "#00f"},
        {"no color: black", {}, {{"fill", "currentColor"}}, "black"},
        {"a style declaration", {{"style", "color: green"}}, {{"fill", "currentColor"}}, "green"},
        {"other fills keep theirs", {{"color", "red"}}, {{"fill", "blue"}}, "blue"},
    };
    for (const Case& c : cases) {
        std::vector<kelvara::core::XmlAttribute> group, inner;
        for (const auto& [k, v] : c.group) group.push_back({k, v});
        for (const auto& [k, v] : c.inner) inner.push_back({k, v});
        const auto g = make_element("g", group);
        const auto e = make_element("circle", inner);
        const tactile::Paint paint =
            tactile::inherit_paint(*e, tactile::inherit_paint(*g, tactile::Paint{}));
        EXPECT_EQ(tactile::printed_paint("circle", paint, std::nullopt).fill, c.fill) << c.name;
    }
}

TEST(WalkClip, ARectangleClipPathLimitsWhatTheElementRaises) {
    // A line across row 20; the clip rect c covers x 10 to 30, d x 20 to 60.
    const std::string defs =
        "<defs><clipPath id='C'><rect x='10' y='10' width='20' height='20'/></clipPath>"
        "<clipPath id='d'><rect x='20' y='0' width='40' height='40'/></clipPath>"
        "<clipPath id='b' clipPathUnits='objectBoundingBox'><rect width='0.5' height='1'/>"
        "</clipPath><clipPath id='p'><circle cx='20' cy='20' r='5'/></clipPath></defs>";
    const std::string line = "x1='0' y1='20' x2='99' y2='20'";
    struct Case {
        const char* name;
        std::string body;
        std::pair<std::int64_t, std::int64_t> run;
    };
    const Case cases[] = {
        {"attribute", "<line " + line + " clip-path='url(#C)'/>", {10, 30}},
        {"style", "<line " + line + " style='clip-path: url(\"#C\")'/>", {10, 30}},
        {"on a group", "<g clip-path='url(#C)'><line " + line + "/></g>", {10, 30}},
        // In the element's user space: its own transform moves the clip too.
        {"transformed",
         "<line transform='translate(5,0)' " + line + " clip-path='url(#C)'/>",
         {15, 35}},
        {"nested clips meet",
         "<g clip-path='url(#C)'><line " + line + " clip-path='url(#d)'/></g>",
         {20, 30}},
        // Clips it cannot read leave the line whole: bounding-box units on a
        // line, which has no height, a circle and a missing clip path.
        {"bounding-box units", "<line " + line + " clip-path='url(#b)'/>", {0, 99}},
        {"not a rect", "<line " + line + " clip-path='url(#p)'/>", {0, 99}},
        {"missing", "<line " + line + " clip-path='url(#none)'/>", {0, 99}},
    };
    for (const Case& c : cases) {
        const auto root = svg("<svg>" + defs + c.body + "</svg>");
        auto raster = blank();
        State st = unit_state();
        tactile::walk(*root, raster, st, 0, std::nullopt);
        std::vector<std::pair<std::int64_t, std::int64_t>> runs;
        for (std::int64_t x = 0; x < 100; ++x) {
            if (raster.get(x, 20) == 0) continue;
            if (!runs.empty() && runs.back().second == x - 1) {
                runs.back().second = x;
            } else {
                runs.emplace_back(x, x);
            }
        }
        EXPECT_EQ(runs, (std::vector<std::pair<std::int64_t, std::int64_t>>{c.run})) << c.name;
        EXPECT_EQ(raster.raised_count(), c.run.second - c.run.first + 1) << c.name;
    }
}

TEST(WalkClip, ShapesAndBoundingBoxClipsLimitWhatTheElementRaises) {
    // Three strokes across rows 20, 40 and 50. R: a square turned into a
    // diamond around (50, 50) reaching from 22 to 78; T: a triangle (10, 10),
    // (90, 10), (50, 90); H: the square 10..90 with the hole 30..70; B: the
    // left-middle half of the element's own extent (x 0..99, y 20..50), that
    // is x 25..74 over y 20..35; V: the triangle (0, 0), (1, 0), (0.5, 1) of
    // that extent; C: the rectangle 10..30.
    const std::string defs =
        "<defs><clipPath id='R'><rect x='-20' y='-20' width='40' height='40' "
        "transform='translate(50,50) rotate(45)'/></clipPath>"
        "<clipPath id='T'><polygon points='10,10 90,10 50,90'/></clipPath>"
        "<clipPath id='H'><path d='M10 10 H90 V90 H10 Z M30 30 V70 H70 V30 Z'/></clipPath>"
        "<clipPath id='B' clipPathUnits='objectBoundingBox'>"
        "<rect x='0.25' width='0.5' height='0.5'/></clipPath>"
        "<clipPath id='V' clipPathUnits='objectBoundingBox'>"
        "<polygon points='0,0 1,0 0.5,1'/></clipPath>"
        "<clipPath id='C'><rect x='10' y='10' width='20' height='20'/></clipPath>"
        "<clipPath id='P'><circle cx='20' cy='20' r='5'/></clipPath></defs>";
    const auto strokes = [](const std::string& clip) {
        return "<path d='M0 20 H99 M0 40 H99 M0 50 H99'" +
               (clip.empty() ? std::string() : " clip-path='url(#" + clip + ")'") + "/>";
    };
    using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    const Runs whole{{0, 99}};
    struct Case {
        const char* name;
        std::string body;
        std::vector<Runs> rows;  // rows 20, 40 and 50
        std::vector<std::string> warnings;
    };
    const std::string unread = "GRAPHICS_UNSUPPORTED_ELEMENT: clip path #";
    const std::string drawn = " is not supported and is ignored; the element is drawn unclipped";
    const Case cases[] = {
        {"rotated rectangle", strokes("R"), {{}, {{32, 68}}, {{22, 78}}}, {}},
        {"polygon", strokes("T"), {{{15, 85}}, {{25, 75}}, {{30, 70}}}, {}},
        {"path with a hole",
         strokes("H"),
         {{{10, 90}}, {{10, 30}, {70, 90}}, {{10, 30}, {70, 90}}},
         {}},
        {"bounding-box units", strokes("B"), {{{25, 74}}, {}, {}}, {}},
        // V: a triangle over the same extent, its apex at (49.5, 50), which
        // falls on the device pixel 50.
        {"a polygon in bounding-box units", strokes("V"), {{{0, 99}}, {{34, 66}}, {{50, 50}}}, {}},
        {"a shape on a group, a rectangle inside",
         "<g clip-path='url(#T)'>" + strokes("C") + "</g>",
         {{{15, 30}}, {}, {}},
         {}},
        {"a rectangle on a group, a shape inside",
         "<g clip-path='url(#C)'>" + strokes("T") + "</g>",
         {{{15, 30}}, {}, {}},
         {}},
        // The diamond over the holed square: only its two ends on row 50.
        {"two shapes meet",
         "<g clip-path='url(#R)'>" + strokes("H") + "</g>",
         {{}, {}, {{22, 30}, {70, 78}}},
         {}},
        {"a circle is not read",
         strokes("P"),
         {whole, whole, whole},
         {unread + "P (a <circle>)" + drawn}},
        {"bounding-box units on a group",
         "<g clip-path='url(#B)'>" + strokes("") + "</g>",
         {whole, whole, whole},
         {unread + "B (bounding-box units on an element without an area)" + drawn}},
        {"missing",
         strokes("none"),
         {whole, whole, whole},
         {unread + "none (not in the drawing)" + drawn}},
    };
    for (const Case& c : cases) {
        const auto root = svg("<svg>" + defs + c.body + "</svg>");
        auto raster = blank();
        WarningCollector sink;
        State st = unit_state(&sink);
        tactile::walk(*root, raster, st, 0, std::nullopt);
        std::vector<Runs> rows;
        std::int64_t raised = 0;
        for (const std::int64_t y : {20, 40, 50}) {
            Runs runs;
            for (std::int64_t x = 0; x < 100; ++x) {
                if (raster.get(x, y) == 0) continue;
                if (!runs.empty() && runs.back().second == x - 1) {
                    runs.back().second = x;
                } else {
                    runs.emplace_back(x, x);
                }
            }
            for (const auto& [from, to] : runs) raised += to - from + 1;
            rows.push_back(std::move(runs));
        }
        EXPECT_EQ(rows, c.rows) << c.name;
        EXPECT_EQ(raster.raised_count(), raised) << c.name << ": only the three rows";
        EXPECT_EQ(messages(sink), c.warnings) << c.name;
    }
}

TEST(WalkClip, ElementsUnderOneClipShapeShareItAndLongOutlinesAreIgnored) {
    // Three lines under the triangle T, two of them inside a group clipped
    // by the square S as well: two shapes made, not five.
    std::string many;
    for (std::size_t i = 0; i <= tactile::MAX_CLIP_POINTS; ++i) {
        many += std::to_string(50 + 40 * std::cos(static_cast<double>(i) * 0.0015)) + "," +
                std::to_string(50 + 40 * std::sin(static_cast<double>(i) * 0.0015)) + " ";
    }
    const std::string defs =
        "<defs><clipPath id='T'><polygon points='10,10 90,10 50,90'/></clipPath>"
        "<clipPath id='S'><path d='M0 0 H60 V60 H0 Z'/></clipPath>"
        "<clipPath id='L'><polygon points='" +
        many + "'/></clipPath></defs>";
    const auto root =
        svg("<svg>" + defs +
            "<line x1='0' y1='20' x2='99' y2='20' clip-path='url(#T)'/>"
            "<g clip-path='url(#S)'><line x1='0' y1='30' x2='99' y2='30' clip-path='url(#T)'/>"
            "<line x1='0' y1='40' x2='99' y2='40' clip-path='url(#T)'/></g>"
            "<line x1='0' y1='60' x2='99' y2='60' clip-path='url(#L)'/>"
            "<line x1='0' y1='70' x2='99' y2='70' clip-path='url(#L)'/></svg>");
    auto raster = blank();
    WarningCollector sink;
    State st = unit_state(&sink);
    tactile::walk(*root, raster, st, 0, std::nullopt);
    EXPECT_EQ(st.clip_cache->size(), 3U);  // T alone, S, T inside S
    // Row 30: the triangle (20..80) inside the square (0..60).
    EXPECT_EQ(raster.get(19, 30), 0);
    EXPECT_GT(raster.get(20, 30), 0);
    EXPECT_GT(raster.get(60, 30), 0);
    EXPECT_EQ(raster.get(61, 30), 0);
    // The outline of too many points leaves its lines whole, said once.
    EXPECT_GT(raster.get(0, 60), 0);
    EXPECT_GT(raster.get(99, 70), 0);
    EXPECT_EQ(messages(sink),
              (std::vector<std::string>{"GRAPHICS_UNSUPPORTED_ELEMENT: clip path #L (more than " +
                                        std::to_string(tactile::MAX_CLIP_POINTS) +
                                        " points) is not supported and is ignored; the element is "
                                        "drawn unclipped"}));
}

}  // namespace
