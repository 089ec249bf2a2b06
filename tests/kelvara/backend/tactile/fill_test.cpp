#include "kelvara/backend/tactile/fill.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "kelvara/core/json_value_json.hpp"

namespace {

using kelvara::backend::tactile::fill_ellipse;
using kelvara::backend::tactile::fill_polygon;
using kelvara::backend::tactile::fill_polygons;
using kelvara::backend::tactile::FillPoint;
using kelvara::backend::tactile::FillStyle;
using kelvara::backend::tactile::normalize_texture;
using kelvara::backend::tactile::TEXTURES;
using kelvara::ir::TactileRaster;
namespace detail = kelvara::backend::tactile::detail;

TactileRaster blank(std::int64_t w, std::int64_t h) {
    return TactileRaster(w, h, 72.0, 10.0, 10.0);
}

std::set<FillPoint> raised(const TactileRaster& r) {
    std::set<FillPoint> out;
    for (std::int64_t y = 0; y < r.height(); ++y)
        for (std::int64_t x = 0; x < r.width(); ++x)
            if (r.get(x, y) > 0) out.emplace(x, y);
    return out;
}

std::set<FillPoint> box(int x0, int x1, int y0, int y1) {
    std::set<FillPoint> out;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) out.emplace(x, y);
    return out;
}

const FillStyle kSolid{"stipple", 4, 4, 255};

TEST(NormalizeTexture, NamesAndAliasesOnly) {
    EXPECT_EQ(normalize_texture("  Hatch_Back\t\n"), "hatch_back");
    EXPECT_EQ(normalize_texture("\xC2\xA0STIPPLE\xE2\x80\x83"), "stipple");
    EXPECT_EQ(normalize_texture("HATCH_BAC\xE2\x84\xAA"), "hatch_back");
    EXPECT_EQ(normalize_texture("hatch"), "hatch_forward");
    EXPECT_EQ(normalize_texture("lines"), "hatch_horizontal");
    EXPECT_EQ(normalize_texture("dots"), "stipple");
    EXPECT_EQ(normalize_texture("Cross"), "cross_hatch");
    for (const char* none : {"#ff0000", "none", "", "hatch-back", "crosshatch", "st\xC4\xB0pple"}) {
        EXPECT_FALSE(normalize_texture(none)) << none;
    }
}

TEST(TextureHit, PatternsUseFloorModulo) {
    struct Case {
        const char* texture;
        int x, y;
        bool hit;
    };
    const std::vector<Case> cases{
        {"hatch_back", 0, 0, true},     {"hatch_back", 1, 1, true},
        {"hatch_back", 4, 0, true},     {"hatch_back", 0, 4, true},
        {"hatch_back", 1, 0, false},    {"hatch_back", 0, 1, false},
        {"hatch_forward", 0, 0, true},  {"hatch_forward", 3, 1, true},
        {"hatch_forward", 1, 3, true},  {"hatch_forward", 4, 0, true},
        {"hatch_forward", 1, 1, false}, {"hatch_horizontal", 7, 8, true},
        {"hatch_vertical", 8, 7, true}, {"hatch_vertical", 7, 8, false},
        {"cross_hatch", 1, 1, true},    {"cross_hatch", 2, 1, false},
        {"hatch", 0, 0, false},         {"stipple", -4, -8, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::texture_hit(c.texture, c.x, c.y, 4, 1), c.hit) << c.texture << c.x << c.y;
    std::set<FillPoint> stipple1, stipple2;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            if (detail::texture_hit("stipple", x, y, 4, 1)) stipple1.emplace(x, y);
            if (detail::texture_hit("stipple", x, y, 4, 2)) stipple2.emplace(x, y);
        }
    EXPECT_EQ(stipple1.size(), 9u);
    for (const auto& [x, y] : stipple1) EXPECT_TRUE(x % 4 == 0 && y % 4 == 0);
    EXPECT_EQ(stipple2.size(), 36u);
    for (std::string_view t : TEXTURES) {
        EXPECT_FALSE(detail::texture_hit(t, 3, 5, 0, 1));
        EXPECT_FALSE(detail::texture_hit(t, 3, 5, -4, 1));
        EXPECT_FALSE(detail::texture_hit(t, 0, 0, 4, 0));
        EXPECT_TRUE(detail::texture_hit(t, 3, 5, 4, 4));
    }
}

TEST(FillPolygon, LeftAndTopEdgesBelongToTheShape) {
    const std::vector<std::vector<FillPoint>> squares{
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
        {{0, 10}, {10, 10}, {10, 0}, {0, 0}},
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
    };
    for (const auto& square : squares) {
        TactileRaster r = blank(20, 20);
        fill_polygon(r, square, kSolid);
        EXPECT_EQ(raised(r), box(0, 9, 0, 9));
    }
    TactileRaster r = blank(20, 20);
    fill_polygon(r, {{0, 0}, {10, 10}}, kSolid);
    EXPECT_TRUE(raised(r).empty());
}

TEST(FillPolygons, EvenOddAcrossRings) {
    const std::vector<FillPoint> outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const std::vector<FillPoint> hole{{3, 3}, {7, 3}, {7, 7}, {3, 7}};
    const std::vector<FillPoint> island{{4, 4}, {6, 4}, {6, 6}, {4, 6}};
    TactileRaster two = blank(12, 12);
    fill_polygons(two, {outer, hole, {{1, 1}, {2, 2}}}, kSolid);
    auto want = box(0, 9, 0, 9);
    for (const auto& p : box(3, 6, 3, 6)) want.erase(p);
    EXPECT_EQ(raised(two), want);
    EXPECT_EQ(want.size(), 84u);
    TactileRaster three = blank(12, 12);
    fill_polygons(three, {outer, hole, island}, kSolid);
    for (const auto& p : box(4, 5, 4, 5)) want.insert(p);
    EXPECT_EQ(raised(three), want);
    TactileRaster none = blank(12, 12);
    fill_polygons(none, {{{1, 1}, {5, 5}}, {}}, kSolid);
    EXPECT_TRUE(raised(none).empty());
}

TEST(FillEllipse, ExtremesCountAndDegenerateRadiiDrawNothing) {
    TactileRaster r = blank(12, 12);
    fill_ellipse(r, 5, 5, 1, 1, kSolid);
    EXPECT_EQ(raised(r), (std::set<FillPoint>{{5, 5}, {4, 5}, {6, 5}, {5, 4}, {5, 6}}));
    TactileRaster flat = blank(12, 12);
    fill_ellipse(flat, 5, 5, 0, 3, kSolid);
    fill_ellipse(flat, 5, 5, 3, 0, kSolid);
    EXPECT_TRUE(raised(flat).empty());
    TactileRaster wide = blank(30, 30);
    fill_ellipse(wide, 15, 15, 9, 4, kSolid);
    for (const FillPoint& p : {FillPoint{6, 15}, {24, 15}, {15, 11}, {15, 19}})
        EXPECT_EQ(wide.get(p.first, p.second), 255);
    EXPECT_EQ(wide.get(24, 16), 0);
}

TEST(Fills, ClipToTheRasterAndNeverLower) {
    TactileRaster r = blank(5, 5);
    fill_ellipse(r, 2, 2, 1000000000000, 1000000000000, kSolid);
    EXPECT_EQ(raised(r).size(), 25u);
    TactileRaster far = blank(5, 5);
    fill_ellipse(far, 4000000000000000000, 0, 4000000000000000000, 3, kSolid);
    EXPECT_EQ(far.get(0, 0), 255);
    EXPECT_EQ(far.get(0, 4), 0);
    TactileRaster empty(0, 0, 72.0, 10.0, 10.0);
    fill_polygon(empty, {{0, 0}, {10, 0}, {10, 10}}, kSolid);
    TactileRaster levels = blank(5, 5);
    levels.set_raise(1, 1, 200);
    fill_polygon(levels, {{0, 0}, {5, 0}, {5, 5}, {0, 5}}, FillStyle{"hatch_vertical", 1, 1, 100});
    EXPECT_EQ(levels.get(1, 1), 200);
    EXPECT_EQ(levels.get(2, 2), 100);
    fill_polygon(levels, {{0, 0}, {5, 0}, {5, 5}, {0, 5}}, FillStyle{"hatch_vertical", 1, 1, 999});
    EXPECT_EQ(levels.get(2, 2), 255);
    TactileRaster outside = blank(5, 5);
    fill_polygon(outside, {{10, 10}, {20, 10}, {20, 20}}, kSolid);
    EXPECT_TRUE(raised(outside).empty());
}

}  // namespace

namespace {

// Each pixel tested against every edge of every ring, as the fills did before
// they found each row's crossings once: the fills must raise the same pixels.
std::set<FillPoint> reference_fill(std::int64_t w, std::int64_t h,
                                   const std::vector<std::vector<FillPoint>>& rings,
                                   const FillStyle& style) {
    std::set<FillPoint> out;
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            std::size_t inside = 0;
            for (const auto& ring : rings) {
                if (ring.size() >= 3 && detail::point_in_polygon(x, y, ring)) ++inside;
            }
            if (inside % 2 == 1 &&
                detail::texture_hit(style.texture, x, y, style.spacing, style.thickness)) {
                out.emplace(x, y);
            }
        }
    }
    return out;
}

TEST(FillPolygons, SamePixelsAsTestingEveryEdgeAtEveryPixel) {
    const std::int64_t big = std::int64_t{1} << 60;
    const std::vector<std::vector<std::vector<FillPoint>>> figures{
        {{{3, 2}, {40, 5}, {20, 30}}},
        {{{-10, -10}, {60, -10}, {60, 50}, {-10, 50}}, {{10, 10}, {30, 10}, {30, 25}, {10, 25}}},
        {{{5, 5}, {45, 5}, {5, 30}, {45, 30}}},                       // self-crossing bow tie
        {{{0, 0}, {47, 0}, {47, 33}, {24, 8}, {0, 33}}},              // concave
        {{{-big, -big}, {big, -big}, {big, big}, {-big, big}}},       // far beyond the page
        {{{2, 2}, {20, 2}, {20, 20}}, {{10, 5}, {40, 5}, {40, 30}}},  // overlapping rings
        {{{7, 3}, {7, 3}, {30, 3}, {30, 3}, {30, 28}}},               // repeated points
    };
    // Spacing and thickness as profiles give them, and the edges: a thickness
    // of the whole spacing or more (solid), none, and no spacing at all.
    const std::pair<std::int64_t, std::int64_t> metrics[] = {
        {5, 2}, {3, 3}, {4, 7}, {5, 0}, {0, 2}};
    for (const std::string_view texture : TEXTURES) {
        for (const auto& [spacing, thickness] : metrics) {
            const FillStyle style{std::string(texture), spacing, thickness, 255};
            for (std::size_t i = 0; i < figures.size(); ++i) {
                TactileRaster got = blank(48, 34);
                if (figures[i].size() == 1) {
                    fill_polygon(got, figures[i][0], style);
                } else {
                    fill_polygons(got, figures[i], style);
                }
                EXPECT_EQ(raised(got), reference_fill(48, 34, figures[i], style))
                    << texture << " " << spacing << "/" << thickness << " figure " << i;
            }
        }
    }
}

TEST(FillEllipse, SamePixelsAsTestingEveryPixelOfTheBox) {
    struct Case {
        std::int64_t cx, cy, rx, ry;
    };
    const Case cases[] = {{20, 15, 9, 6},  {20, 15, 1, 1},   {0, 0, 30, 20},    {47, 10, 3, 40},
                          {24, 17, 60, 2}, {-5, 40, 25, 25}, {24, 17, 100, 100}};
    for (const std::string_view texture : TEXTURES) {
        const FillStyle style{std::string(texture), 4, 1, 255};
        for (const Case& c : cases) {
            TactileRaster got = blank(48, 34);
            fill_ellipse(got, c.cx, c.cy, c.rx, c.ry, style);
            std::set<FillPoint> want;
            for (std::int64_t y = 0; y < 34; ++y) {
                for (std::int64_t x = 0; x < 48; ++x) {
                    const std::int64_t dx = x - c.cx, dy = y - c.cy;
                    if (dx * dx * c.ry * c.ry + dy * dy * c.rx * c.rx <=
                            c.rx * c.rx * c.ry * c.ry &&
                        detail::texture_hit(style.texture, x, y, style.spacing, style.thickness)) {
                        want.emplace(x, y);
                    }
                }
            }
            EXPECT_EQ(raised(got), want) << texture << " " << c.rx << "x" << c.ry;
        }
    }
}

}  // namespace
