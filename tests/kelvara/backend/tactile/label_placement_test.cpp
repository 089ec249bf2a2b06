#include "kelvara/backend/tactile/label_placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kelvara/backend/tactile/rasterizer.hpp"
#include "kelvara/core/xml.hpp"
#include "tests/support/tactile_profiles.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;
using kelvara::core::WarningCollector;
using kelvara::ir::BrailleCell;
using kelvara::ir::TactileRaster;

// One pixel per millimetre; dots of radius 0 (one pixel each), 2.5 px
// apart, cells 6 px apart; labels closer than 3 px collide.
tactile::TactileProfile profile() {
    return kelvara_test::tactile_test_profile({.name = "labels",
                                               .page_height_mm = 60.0,
                                               .min_feature_spacing_mm = 3.0,
                                               .braille_dot_radius_mm = 0.4});
}

// 'a' is dot 1, a blank is an empty cell, anything else dots 1 and 2; every
// text it is asked for is recorded.
struct Translator {
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
    tactile::LabelTranslator fn() const {
        auto log = seen;
        return [log](const std::string& text) {
            log->push_back(text);
            std::vector<BrailleCell> cells;
            for (const char c : text) {
                if (c == 'a') {
                    cells.push_back(BrailleCell{1});
                } else if (c == ' ') {
                    cells.push_back(BrailleCell({}, "space"));
                } else {
                    cells.push_back(BrailleCell{1, 2});
                }
            }
            return cells;
        };
    }
};

struct Drawn {
    TactileRaster raster;
    std::vector<std::string> messages;  // "CODE: message"
    std::vector<std::string> codes;
};

// A whole SVG document drawn with its labels.
Drawn draw_svg(const std::string& svg, const tactile::LabelTranslator& translate,
               bool collect = true, bool provenance = false) {
    const auto root = kelvara::core::safe_fromstring(svg);
    WarningCollector sink;
    Drawn run{tactile::rasterize(*root, profile(), collect ? &sink : nullptr,
                                 {.label_translator = translate, .record_provenance = provenance}),
              {},
              {}};
    for (const auto& w : sink.warnings()) {
        run.messages.push_back(w.code + ": " + w.message);
        run.codes.push_back(w.code);
    }
    return run;
}

// `body` drawn on a 100 by 60 mm page.
Drawn draw(const std::string& body, const tactile::LabelTranslator& translate, bool collect = true,
           bool provenance = false) {
    return draw_svg("<svg width='100mm' height='60mm' viewBox='0 0 100 60'>" + body + "</svg>",
                    translate, collect, provenance);
}

const std::string kOverlap = "GRAPHICS_LABEL_OVERLAP: ";
const std::string kOffPage = "GRAPHICS_LABEL_OFF_PAGE: ";

std::string overlap(int figures, int pairs) {
    return kOverlap + std::to_string(figures) + " label(s) overlap the figure; " +
           std::to_string(pairs) +
           " label pair(s) overlap each other \u2014 braille dots may be unreadable";
}
std::string off_page(int right, int bottom) {
    return kOffPage + std::to_string(right) + " label(s) run past the right page edge; " +
           std::to_string(bottom) +
           " label(s) run past the bottom page edge \u2014 truncated braille dots cannot be read";
}

std::string moved_apart(int labels) {
    return "GRAPHICS_LABEL_MOVED_APART: " + std::to_string(labels) +
           " label(s) stood on another label's braille and were moved beside what they name, so "
           "that each label reads on its own";
}

std::string moved(int labels) {
    return "GRAPHICS_LABEL_MOVED: " + std::to_string(labels) +
           " label(s) lay on a line of the figure and were moved beside it, so that the line "
           "stays whole and the braille reads on clear paper";
}

TEST(PlaceLabels, WarningsAndStamps) {
    struct Case {
        std::string body;
        std::vector<std::string> messages;
        std::int64_t raised;
    };
    const std::string line = "<line x1='0' y1='20' x2='100' y2='20' stroke-width='1'/>";
    const std::int64_t line_px = draw(line, nullptr).raster.raised_count();
    const Case cases[] = {
        {"<text x='10' y='10'>  \n </text>", {}, 0},
        {"<text x='10' y='10'>a</text>", {}, 1},
        // Only blank cells: no dots, so no footprint and no stamp.
        {"<text x='10' y='10'>a</text><text x='30' y='10'> b </text>", {}, 3},
        // On one another, or 2 px apart (10..10 and 12..12, under the 3 px
        // minimum): the second moves clear of the first.
        {"<text x='10' y='10'>a</text><text x='10' y='10'>a</text>", {moved_apart(1)}, 2},
        {"<text x='10' y='10'>a</text><text x='12' y='10'>a</text>", {moved_apart(1)}, 2},
        {"<text x='10' y='10'>a</text><text x='13' y='10'>a</text>", {}, 2},
        // Hemmed in by three long labels 12 rows apart (zones on rows 15 to
        // 50, columns 1 to 99), the fourth finds no free place within its
        // reach and stays on the middle one's row, warned.
        {"<text x='4' y='18'>aaaaaaaaaaaaaaaa</text><text x='4' y='30'>aaaaaaaaaaaaaaaa</text>"
         "<text x='4' y='42'>aaaaaaaaaaaaaaaa</text><text x='50' y='31'>a</text>",
         {overlap(0, 1)},
         49},
        // A label on the line moves off it (to y 26, the nearest free place)
        // and the line stays whole.
        {line + "<text x='50' y='20'>a</text>", {moved(1)}, line_px + 1},
        // A dot ending on the last column is on the page; one column further is not.
        {"<text x='99' y='10'>a</text>", {}, 1},
        {"<text x='100' y='10'>a</text>", {off_page(1, 0)}, 0},
        // Only dot 1 of 'a' at (96, 58) is on the page; 'b' sits at x 102:
        // the page, fitted to nothing, grows three columns for it and a
        // row for its dot 2 (row 60) there.
        {"<text x='96' y='58'>ab</text>", {}, 3},
        // Left of and above the page: clipped, not reported.
        // Of 'b' only dot 2 at (4, 1.5 -> 2) is on the page.
        {"<text x='-2' y='-1'>ab</text>", {}, 1},
    };
    for (const auto& c : cases) {
        Translator t;
        const Drawn run = draw(c.body, t.fn());
        EXPECT_EQ(run.messages, c.messages) << c.body;
        EXPECT_EQ(run.raster.raised_count(), c.raised) << c.body;
    }
}

// Every raised pixel, row by row.
std::vector<std::pair<std::int64_t, std::int64_t>> raised_pixels(const TactileRaster& raster) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (std::int64_t y = 0; y < raster.height(); ++y) {
        for (std::int64_t x = 0; x < raster.width(); ++x) {
            if (raster.get(x, y) > 0) out.emplace_back(x, y);
        }
    }
    return out;
}

// The raised pixels of the rectangle from (x0, y0) to (x1, y1), both corners
// included.
std::int64_t raised_within(const TactileRaster& r, std::int64_t x0, std::int64_t y0,
                           std::int64_t x1, std::int64_t y1) {
    std::int64_t n = 0;
    for (std::int64_t y = y0; y <= y1; ++y) {
        for (std::int64_t x = x0; x <= x1; ++x) n += r.get(x, y) > 0;
    }
    return n;
}

TEST(PlaceLabels, TheBrailleCoversThePrintTextsBoxFromItsTop) {
    // A text's y is its alphabetic baseline unless dominant-baseline says
    // otherwise; the em box's top is 0.8 em above the baseline, 0.55 em
    // above the x-height's middle, 0.5 em above the centre, 0.4 em above the
    // mathematical baseline, at a hanging (top) line and 1 em above the
    // bottom. The cells' top row (dot 1, radius 0 here) stands there.
    struct Case {
        std::string body;
        std::int64_t x;
        std::int64_t y;
    };
    const Case cases[] = {
        // 20 user units of font: 16 above the baseline.
        {"<text x='10' y='30' font-size='20'>a</text>", 10, 14},
        {"<text x='10' y='30' font-size='20px' dominant-baseline='middle'>a</text>", 10, 19},
        {"<text x='10' y='30' font-size='20' dominant-baseline='central'>a</text>", 10, 20},
        {"<text x='10' y='30' font-size='20' dominant-baseline='mathematical'>a</text>", 10, 22},
        {"<text x='10' y='30' font-size='20' dominant-baseline='hanging'>a</text>", 10, 30},
        {"<text x='10' y='30' font-size='20' dominant-baseline='text-after-edge'>a</text>", 10, 10},
        {"<text x='10' y='30' style='font-size: 20px; dominant-baseline: central'>a</text>", 10,
         20},
        {"<text x='10' y='30' alignment-baseline='hanging' font-size='20'>a</text>", 10, 30},
        // Sizes inherited from a group, in a font shorthand, in points
        // (15 pt = 20 px) and in ems of the group's size.
        {"<g font-size='20'><text x='10' y='30'>a</text></g>", 10, 14},
        {"<g dominant-baseline='central' font-size='20'><text x='10' y='30'>a</text></g>", 10, 20},
        {"<text x='10' y='30' style=\"font: italic 20px/1.2 'DejaVu Sans'\">a</text>", 10, 14},
        {"<text x='10' y='30' font-size='15pt'>a</text>", 10, 14},
        {"<g font-size='10'><text x='10' y='30' font-size='2em'>a</text></g>", 10, 14},
        {"<g font-size='10'><text x='10' y='30' font-size='200%'>a</text></g>", 10, 14},
        // A later declaration of a style wins; the style over the attribute.
        {"<text x='10' y='30' font-size='40' style='font: 10px serif; font-size: 20px'>a</text>",
         10, 14},
        // The size and position on the tspans around the first characters.
        {"<text><tspan font-size='20'><tspan x='10' y='30'>a</tspan></tspan></text>", 10, 14},
        // Through a scale the box grows with the text: 2 x 8 above 30.
        {"<g transform='scale(2)'><text x='5' y='15' font-size='10'>a</text></g>", 10, 14},
        // No size anywhere, or one that is not a length: no box, the point.
        {"<text x='10' y='30'>a</text>", 10, 30},
        {"<text x='10' y='30' font-size='large'>a</text>", 10, 30},
        // A middle-anchored text is centred as before (half of the cell's
        // 2.5 px, rounded to even, to its left), only raised.
        {"<text x='10' y='30' font-size='20' text-anchor='middle'>a</text>", 9, 14},
    };
    for (const auto& c : cases) {
        Translator t;
        const Drawn run = draw(c.body, t.fn());
        EXPECT_EQ(run.messages, std::vector<std::string>{}) << c.body;
        const std::vector<std::pair<std::int64_t, std::int64_t>> want{{c.x, c.y}};
        EXPECT_EQ(raised_pixels(run.raster), want) << c.body;
    }
    // The drawing's own element sets the font for all it holds.
    const auto root = kelvara::core::safe_fromstring(
        "<svg width='100mm' height='60mm' viewBox='0 0 100 60' style='font-size:20'>"
        "<text x='10' y='30'>a</text></svg>");
    Translator t;
    const TactileRaster raster =
        tactile::rasterize(*root, profile(), nullptr, {.label_translator = t.fn()});
    EXPECT_EQ(raised_pixels(raster),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 14}}));
}

TEST(PlaceLabels, AGridLineGivesWayToALabelOnIt) {
    // A light grey open line beside a black one is a grid line, the least
    // of the figure's lines: a label on it stays where it is and the grid is
    // cleared around its cells like texture. Its zone here: dot 1 at
    // (50, 20), 2 px of cell across, 3 px of clear space: x 47 to 55.
    const std::string grid = "<path d='M 0 20 L 100 20' fill='none' stroke='#b0b0b0'/>";
    const std::string axis = "<line x1='0' y1='50' x2='100' y2='50' stroke='black'/>";
    Translator t;
    const Drawn run = draw(grid + axis + "<text x='50' y='20'>a</text>", t.fn());
    // Not moved; its dot lay on the grid as on a texture, and is reported.
    EXPECT_EQ(run.messages, std::vector<std::string>{overlap(1, 0)});
    for (std::int64_t x = 0; x < 100; ++x) {
        const bool kept = x < 47 || x > 55 || x == 50;
        EXPECT_EQ(run.raster.get(x, 20), kept ? 255 : 0) << x;
        EXPECT_EQ(run.raster.get(x, 50), 255) << x;
    }
    // A label that moves off a line still takes no place on a grid: the
    // black line (3 px: rows 19 to 21) sends it down 6 px to y 26 (zone 23
    // to 34), but a grid row at 30 lies there, and each further place below
    // too until up 10 px, y 10 (zone 7 to 18), comes first.
    const std::string black = "<line x1='0' y1='20' x2='100' y2='20' stroke='black'/>";
    const std::string below = "<path d='M 0 30 L 100 30' fill='none' stroke='#b0b0b0'/>";
    Translator mover;
    const Drawn moving = draw(black + below + "<text x='50' y='20'>a</text>", mover.fn());
    EXPECT_EQ(moving.messages, std::vector<std::string>{moved(1)});
    EXPECT_EQ(moving.raster.get(50, 10), 255);
    EXPECT_EQ(moving.raster.get(50, 26), 0);
    for (std::int64_t x = 0; x < 100; ++x) EXPECT_EQ(moving.raster.get(x, 30), 255) << x;
    // Grey alone is the figure's line, not a grid: the label moves off it.
    Translator alone;
    const Drawn only = draw(grid + "<text x='50' y='20'>a</text>", alone.fn());
    EXPECT_EQ(only.messages, std::vector<std::string>{moved(1)});
    for (std::int64_t x = 0; x < 100; ++x) EXPECT_EQ(only.raster.get(x, 20), 255) << x;
}

const std::string kTouch = "GRAPHICS_LABEL_TOUCHES_LINE: ";

std::string touching(int labels) {
    return kTouch + std::to_string(labels) +
           " label(s) touch a line of the figure and no free place was found beside them; the "
           "figure is left whole, so move the label or the line";
}

TEST(PlaceLabels, AClearZoneAroundEveryLabelNeverErasesALine) {
    // The clear space is 3 px (the profile's 3 mm feature spacing, at least
    // 3 mm); a one-cell label at (50, y) has its dot rows at y, y + 2 and
    // y + 5 and its columns at 50 and 52, whatever dots it raises. The line
    // (1 px, row 20) is what the label names: it is never cut; a label
    // whose zone holds it moves, in steps of 2 px, to the nearest free side.
    const std::string line = "<line x1='0' y1='20' x2='100' y2='20' stroke-width='1'/>";
    const std::int64_t line_px = draw(line, nullptr).raster.raised_count();
    struct Case {
        std::string label;
        std::vector<std::string> messages;
        std::vector<std::pair<std::int64_t, std::int64_t>> dots;
    };
    const Case cases[] = {
        // Dot 1 alone on row 14; the empty dot rows reach 19, the zone 22:
        // up 4 px its zone ends on row 18.
        {"<text x='50' y='14'>a</text>", {moved(1)}, {{50, 10}}},
        // The zone ends on row 19, just above the line.
        {"<text x='50' y='11'>a</text>", {}, {{50, 11}}},
        // Below the line the zone starts on row 20 at y = 23; 2 px down it
        // is clear.
        {"<text x='50' y='23'>a</text>", {moved(1)}, {{50, 25}}},
        {"<text x='50' y='24'>a</text>", {}, {{50, 24}}},
        // Two labels side by side: the first moves up, the second not onto
        // the first, so up and to the right.
        {"<text x='50' y='14'>a</text><text x='56' y='14'>a</text>",
         {moved(2)},
         {{50, 10}, {60, 10}}},
    };
    for (const auto& c : cases) {
        Translator t;
        const Drawn run = draw(line + c.label, t.fn());
        EXPECT_EQ(run.messages, c.messages) << c.label;
        EXPECT_EQ(run.raster.raised_count(), line_px + static_cast<std::int64_t>(c.dots.size()))
            << c.label;
        for (std::int64_t x = 0; x < 100; ++x) EXPECT_EQ(run.raster.get(x, 20), 255) << x;
        for (const auto& [x, y] : c.dots) EXPECT_EQ(run.raster.get(x, y), 255) << c.label;
    }
    // Lines every 6 px down the page leave no room for a 12 px zone
    // anywhere: the label stays, warned, and every line stays whole.
    Translator hemmed;
    std::string box;
    for (int y = 2; y < 60; y += 6) {
        box += "<line x1='0' y1='" + std::to_string(y) + "' x2='100' y2='" + std::to_string(y) +
               "' stroke-width='1'/>";
    }
    const std::int64_t box_px = draw(box, nullptr).raster.raised_count();
    const Drawn boxed = draw(box + "<text x='49' y='12'>a</text>", hemmed.fn());
    EXPECT_EQ(boxed.raster.raised_count(), box_px + 1);
    EXPECT_EQ(boxed.raster.get(49, 12), 255);
    bool warned = false;
    for (const auto& m : boxed.messages) warned |= m == touching(1);
    EXPECT_TRUE(warned);
    // A texture is cut back as well, and the cut pixels leave the element's
    // provenance.
    Translator t;
    const Drawn run = draw(
        "<rect data-bk-gid='1' x='10' y='10' width='80' height='40' fill='cross'/>"
        "<text data-bk-gid='2' x='40' y='25'>ab</text>",
        t.fn(), true, true);
    // Texture is not a line: the label stays; its dots may fall on it.
    ASSERT_LE(run.messages.size(), 1u);
    if (!run.messages.empty()) {
        EXPECT_TRUE(run.messages[0].starts_with(kOverlap));
    }
    const auto& owned = run.raster.provenance()->at("1");
    for (std::int64_t y = 22; y <= 33; ++y) {
        for (std::int64_t x = 37; x <= 51; ++x) {
            const bool dot = run.raster.provenance()->at("2").contains(y * 100 + x);
            EXPECT_EQ(run.raster.get(x, y) > 0, dot) << x << "," << y;
            EXPECT_FALSE(owned.contains(y * 100 + x)) << x << "," << y;
        }
    }
    std::int64_t texture_left = 0;
    for (std::int64_t y = 12; y < 48; ++y) {
        for (std::int64_t x = 12; x < 88; ++x) {
            if ((x < 37 || x > 51 || y < 22 || y > 33) && run.raster.get(x, y) > 0) ++texture_left;
        }
    }
    EXPECT_GT(texture_left, 200);
}

TEST(PlaceLabels, AVerticalAxisTitleStandsAboveItsAxis) {
    // Tactile graphics guidance (BANA 2010) keeps axis titles horizontal
    // and outside the plotting area, the vertical axis's above that axis.
    // The plot's frame runs from row 20 (its top line, as raised) to 55;
    // a title of four 'a' cells is 20.5 px wide, centred on its point. Moved
    // above, its row of dots 1 stands the clear space (3 px) plus one pixel
    // and its two dot rows (5 px) above the frame's top; it keeps its
    // place across, kept on the page (its right end at most at column 99).
    const std::string frame =
        "<rect x='20' y='20' width='60' height='35' fill='none' stroke='black'/>";
    const TactileRaster bare = draw(frame, nullptr).raster;
    std::int64_t top = -1;
    for (std::int64_t y = 0; y < 60 && top < 0; ++y) {
        if (bare.get(20, y) > 0) top = y;
    }
    ASSERT_GE(top, 18);
    ASSERT_LE(top, 20);
    struct Case {
        const char* what;
        std::string text;
        std::int64_t first_x;  // the first cell's dot 1 when moved; -1: not moved
    };
    const auto title = [](const char* x, const char* y, const char* turn, const char* anchor) {
        return std::string("<text x='") + x + "' y='" + y + "' text-anchor='" + anchor +
               "' transform='rotate(" + turn + " " + x + " " + y + ")'>aaaa</text>";
    };
    const Case cases[] = {
        {"left axis, turned back a quarter", title("12", "37.5", "-90", "middle"), 2},
        {"left axis, turned on a quarter", title("12", "37.5", "90", "middle"), 2},
        {"right axis, kept on the page", title("90", "37.5", "-90", "middle"), 79},
        {"a turned text not centred is a tick label", title("12", "37.5", "-90", "start"), -1},
        {"an upright centred text", title("12", "37.5", "0", "middle"), -1},
        {"a title away from its axis's middle", title("12", "47", "-90", "middle"), -1},
    };
    for (const Case& c : cases) {
        Translator t;
        const Drawn run = draw(frame + c.text, t.fn());
        std::int64_t above = 0;
        for (std::int64_t y = 0; y < top; ++y) {
            for (std::int64_t x = 0; x < 100; ++x) above += run.raster.get(x, y) > 0;
        }
        if (c.first_x < 0) {
            EXPECT_EQ(above, 0) << c.what;
            continue;
        }
        EXPECT_EQ(above, 4) << c.what;
        for (std::int64_t k = 0; k < 4; ++k) {
            EXPECT_EQ(run.raster.get(c.first_x + 6 * k, top - 4 - 5), 255)
                << c.what << " cell " << k;
        }
        for (const std::string& m : run.messages) {
            EXPECT_FALSE(m.starts_with("GRAPHICS_LABEL_MOVED")) << c.what << ": " << m;
        }
    }
    // A line above the frame, beside the axis and under the title's span,
    // lifts the title until its clear zone (3 px below its lower dot row)
    // ends above that line's top.
    const std::string ledge = "<line x1='24' y1='15' x2='40' y2='15'/>";
    const TactileRaster ledge_bare = draw(frame + ledge, nullptr).raster;
    std::int64_t ledge_top = -1;
    for (std::int64_t y = 0; y < top && ledge_top < 0; ++y) {
        if (ledge_bare.get(30, y) > 0) ledge_top = y;
    }
    ASSERT_GE(ledge_top, 13);
    {
        Translator t;
        const Drawn run = draw(frame + ledge + title("12", "37.5", "-90", "middle"), t.fn());
        const std::int64_t row = ledge_top - 1 - 3 - 5;
        for (std::int64_t k = 0; k < 4; ++k) {
            EXPECT_EQ(run.raster.get(2 + 6 * k, row), 255) << "under a ledge, cell " << k;
        }
    }
    // A frame whose top lies 5 px below the page's top leaves no room
    // above it: the title is not raised above the frame, nor carried over
    // its axis into the plot (its braille reaches over the axis where its
    // text stands); with no free place it goes to the key.
    Translator t;
    const Drawn hemmed =
        draw("<rect x='20' y='5' width='60' height='50' fill='none' stroke='black'/>" +
                 title("12", "30", "-90", "middle"),
             t.fn());
    std::int64_t high = 0;
    for (std::int64_t y = 0; y < 5; ++y) {
        for (std::int64_t x = 0; x < 100; ++x) high += hemmed.raster.get(x, y) > 0;
    }
    EXPECT_EQ(high, 0);
    std::int64_t inside = 0;
    for (std::int64_t y = 7; y <= 53; ++y) {
        for (std::int64_t x = 22; x <= 78; ++x) inside += hemmed.raster.get(x, y) > 0;
    }
    EXPECT_EQ(inside, 0);
    EXPECT_GT(hemmed.raster.height(), 60);
    ASSERT_FALSE(t.seen->empty());
    EXPECT_EQ(t.seen->front(), "aaaa");
}

// A frame whose top lies 5 px below the page's top leaves a vertical axis
// title no room above its axis, the strips beside the frame (20 px) and
// its lines 10 px apart inside no room for the title's four cells. On a page the figure already
// fills there is no room for a key either: the title is not written across the axis (its dots would
// run into the line), it is left out and named in a warning. Where the page may grow, it goes to
// the key as any label.
TEST(PlaceLabels, AVerticalAxisTitleWithNoPlaceIsNeverWrittenAcrossItsAxis) {
    std::string frame = "<rect x='20' y='5' width='60' height='50' fill='none' stroke='black'/>";
    for (const int x : {30, 40, 50, 60, 70}) {
        frame +=
            "<line x1='" + std::to_string(x) + "' y1='5' x2='" + std::to_string(x) + "' y2='55'/>";
    }
    const std::string title =
        "<text x='12' y='30' text-anchor='middle' transform='rotate(-90 12 30)'>bbbb</text>";
    const auto root = kelvara::core::safe_fromstring(
        "<svg width='100mm' height='60mm' viewBox='0 0 100 60'>" + frame + title + "</svg>");
    const TactileRaster bare = draw(frame, nullptr).raster;
    Translator t;
    WarningCollector sink;
    const TactileRaster fitted =
        tactile::rasterize(*root, profile(), &sink,
                           {.label_translator = t.fn(), .fit_within_mm = std::pair{100.0, 60.0}});
    std::vector<std::string> codes;
    for (const auto& w : sink.warnings()) codes.push_back(w.code + ": " + w.message);
    EXPECT_EQ(codes, (std::vector<std::string>{
                         "GRAPHICS_AXIS_TITLE_LEFT_OUT: vertical axis title 'bbbb' had no room "
                         "above its axis, no free place beside it and no room in a key, so it "
                         "was left out rather than written across the axis; give it in a "
                         "transcriber's note or leave room above the plot"}));
    EXPECT_EQ(raised_pixels(fitted), raised_pixels(bare));

    WarningCollector grown_sink;
    const TactileRaster grown =
        tactile::rasterize(*root, profile(), &grown_sink, {.label_translator = t.fn()});
    std::vector<std::string> grown_codes;
    for (const auto& w : grown_sink.warnings()) grown_codes.push_back(w.code);
    EXPECT_EQ(grown_codes, (std::vector<std::string>{"GRAPHICS_LABELS_IN_KEY"}));
    EXPECT_GT(grown.height(), 60);
}

TEST(PlaceLabels, TextIsGatheredAndTranslatedOnce) {
    Translator t;
    const Drawn run = draw(
        "<text x='10' y='10'>\n  a  \n</text>"
        "<text x='10' y='30'>be<tspan>fo<tspan>re</tspan>!</tspan>af<!-- c -->ter</text>",
        t.fn());
    EXPECT_EQ(*t.seen, (std::vector<std::string>{"a", "before!after"}));
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(run.raster.get(10, 10), 255);
}

TEST(PlaceLabels, ATrefReadsTheCharacterDataItNames) {
    // Inkscape keeps a text's characters elsewhere and names them with a
    // <tref>, in xlink:href or SVG 2's href; print shows them in its place.
    Translator t;
    const Drawn run = draw_svg(
        "<svg xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='100mm' height='60mm' viewBox='0 0 100 60'>"
        "<defs><text id='kept'>ab<tspan>c</tspan></text>"
        "<text id='loop'>x<tref href='#loop'/>y</text></defs>"
        "<text x='10' y='10'><tref xlink:href='#kept'/></text>"
        "<text x='10' y='25'>to <tref href='#kept'/> and<tspan> on</tspan></text>"
        "<text x='10' y='40'>none<tref href='#nowhere'/>here</text>"
        "<text x='10' y='55'><tref href='#loop'/></text></svg>",
        t.fn());
    EXPECT_EQ(*t.seen, (std::vector<std::string>{"abc", "to abc and on", "nonehere", "xy"}));
    EXPECT_EQ(run.raster.get(10, 10), 255);
}

TEST(PlaceLabels, WithoutATranslatorOneWarning) {
    const std::string three =
        "<text x='10' y='10'>a</text><text x='20' y='10'>b</text><text x='30' y='10'>c</text>"
        "<text> </text>";
    const Drawn run = draw(three, nullptr);
    EXPECT_EQ(run.messages, (std::vector<std::string>{
                                "GRAPHICS_LABEL_NO_PROFILE: <text> label skipped: no braille "
                                "profile given to translate it"}));
    EXPECT_EQ(run.raster.raised_count(), 0);
    EXPECT_EQ(draw(three, nullptr, false).raster.raised_count(), 0);
    // Without a collector the checks still run and stamps still happen:
    // the second label moves off the first.
    Translator t;
    EXPECT_EQ(draw("<text x='10' y='10'>a</text><text x='10' y='10'>a</text>", t.fn(), false)
                  .raster.raised_count(),
              2);
}

TEST(PlaceLabels, AnchorFollowsTheDrawingButBrailleStaysUpright) {
    Translator t;
    // No x or y: user point (0, 0), here shifted by the viewBox origin.
    const auto root = kelvara::core::safe_fromstring(
        "<svg width='100mm' height='60mm' viewBox='-10 -5 100 60'><text>a</text></svg>");
    const auto shifted =
        tactile::rasterize(*root, profile(), nullptr, {.label_translator = t.fn()});
    EXPECT_EQ(shifted.get(10, 5), 255);
    // Rotating (60, 30) by 90 degrees about (50, 30) gives (50, 40); the
    // two cells still run left to right, 6 px apart.
    const Drawn rotated =
        draw("<g transform='rotate(90 50 30)'><text x='60' y='30'>aa</text></g>", t.fn());
    EXPECT_EQ(rotated.raster.get(50, 40), 255);
    EXPECT_EQ(rotated.raster.get(56, 40), 255);
    EXPECT_EQ(rotated.raster.raised_count(), 2);
}

TEST(PlaceLabels, ProvenanceNamesTheLabelsPixels) {
    Translator t;
    const Drawn run = draw("<text x='10' y='10' data-bk-gid='g7'>ab</text>", t.fn(), true, true);
    ASSERT_TRUE(run.raster.provenance().has_value());
    const auto& map = *run.raster.provenance();
    ASSERT_TRUE(map.contains("g7"));
    // Dot 1 of 'a' at (10, 10); dots 1 and 2 of 'b' at (16, 10), (16, 12.5 -> 12).
    EXPECT_EQ(map.at("g7"), (std::set<std::int64_t>{10 * 100 + 10, 10 * 100 + 16, 12 * 100 + 16}));
    EXPECT_FALSE(run.raster.owner().has_value());
}

TEST(PlaceLabels, ManyCollidingLabelsSkipThePairCheck) {
    Translator t;
    std::string body;
    for (int i = 0; i < 2001; ++i) body += "<text x='10' y='10'>a</text>";
    const Drawn run = draw(body, t.fn());
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(run.raster.raised_count(), 1);
    // Every dot of them on a texture (a cross hatch through (10, 10)).
    const Drawn on_texture =
        draw(body + "<rect x='0' y='0' width='100' height='60' fill='cross'/>", t.fn());
    EXPECT_EQ(on_texture.messages, (std::vector<std::string>{overlap(2001, 0)}));
}

}  // namespace

namespace {

// Label dots draw from the rasterization's pixel budget like every shape
// (20000000 writes while provenance is recorded): 2000 dots of radius 50
// (10201 pixels each) do not fit and are not stamped; 1000 do.
TEST(PlaceLabels, LabelDotsCountAgainstThePixelBudget) {
    const tactile::TactileProfile big_dots = kelvara_test::tactile_test_profile(
        {.name = "big", .dpi = 254.0, .min_feature_spacing_mm = 3.0, .braille_dot_radius_mm = 5.0});
    Translator t;
    for (const auto& [count, stamped] : {std::pair{2000, false}, std::pair{1000, true}}) {
        const auto root = kelvara::core::safe_fromstring(
            "<svg width='100mm' height='100mm' viewBox='0 0 100 100'><text x='10' y='10'>" +
            std::string(static_cast<std::size_t>(count), 'a') + "</text></svg>");
        WarningCollector sink;
        const auto raster = tactile::rasterize(
            *root, big_dots, &sink, {.label_translator = t.fn(), .record_provenance = true});
        EXPECT_EQ(raster.get(100, 100) > 0, stamped) << count;
        bool over_budget = false;
        for (const auto& w : sink.warnings()) over_budget |= w.code == "GRAPHICS_SOFT_FAIL";
        EXPECT_EQ(over_budget, !stamped) << count;
    }
}

// Recording provenance bounds the pixels written (each costs a node), not
// those read: labels on a page of close lines, whose search for a free
// place reads far more of the page than the 20000000 pixels the writes may
// cost, are placed and stamped as without provenance, with no error.
TEST(PlaceLabels, ProvenanceDoesNotCutTheLabelsSearchShort) {
    const tactile::TactileProfile fine = kelvara_test::tactile_test_profile(
        {.name = "fine", .dpi = 254.0, .min_feature_spacing_mm = 2.0});
    std::string body;
    for (int x = 5; x < 100; x += 5) {
        body += "<line x1='" + std::to_string(x) + "' y1='0' x2='" + std::to_string(x) +
                "' y2='100' stroke='black' stroke-width='0.5'/>";
    }
    for (int k = 0; k < 12; ++k) {
        body += "<text x='" + std::to_string(8 + 30 * (k % 3)) + "' y='" +
                std::to_string(10 + 20 * (k / 3)) + "'>bbbbbb</text>";
    }
    const auto root = kelvara::core::safe_fromstring(
        "<svg width='100mm' height='100mm' viewBox='0 0 100 100'>" + body + "</svg>");
    Translator t;
    const auto run = [&](bool provenance, std::vector<std::string>& codes) {
        WarningCollector sink;
        auto raster = tactile::rasterize(
            *root, fine, &sink, {.label_translator = t.fn(), .record_provenance = provenance});
        for (const auto& w : sink.warnings()) codes.push_back(w.code);
        return raster;
    };
    std::vector<std::string> plain_codes;
    std::vector<std::string> recorded_codes;
    const TactileRaster plain = run(false, plain_codes);
    const TactileRaster recorded = run(true, recorded_codes);
    EXPECT_EQ(std::count(recorded_codes.begin(), recorded_codes.end(), "GRAPHICS_SOFT_FAIL"), 0);
    EXPECT_EQ(recorded_codes, plain_codes);
    ASSERT_EQ(recorded.width(), plain.width());
    ASSERT_EQ(recorded.height(), plain.height());
    EXPECT_EQ(recorded.raised_count(), plain.raised_count());
    const TactileRaster bare = tactile::rasterize(*root, fine, nullptr, {});
    EXPECT_GT(recorded.raised_count(), bare.raised_count());
}

}  // namespace

namespace {

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The figure drawn without its texts: the lines and fills the labels are
// placed around, to compare the labelled raster with.
TactileRaster rasterize_without_texts(std::string svg) {
    svg.erase(svg.find("<text"), svg.find("</svg>") - svg.find("<text"));
    const auto root = kelvara::core::safe_fromstring(svg);
    return tactile::rasterize(*root, profile(), nullptr, {});
}

using Dots = std::set<std::pair<std::int64_t, std::int64_t>>;

// Draws `svg` and checks its page: 100 px wide, 60 rows of figure, the
// clear space and one key line, raising what the figure without its texts
// raises and `dots` (the labels' and the key's), nothing else. The drawing
// is returned for the caller's checks of its warnings.
Drawn draw_with_one_key_line(const std::string& svg, const Dots& dots) {
    const TactileRaster bare = rasterize_without_texts(svg);
    Translator t;
    Drawn run = draw_svg(svg, t.fn());
    EXPECT_EQ(run.raster.width(), 100);
    EXPECT_EQ(run.raster.height(), 60 + 3 + 8);
    Dots want = dots;
    for (const auto& p : raised_pixels(bare)) want.insert(p);
    const std::vector<std::pair<std::int64_t, std::int64_t>> raised = raised_pixels(run.raster);
    EXPECT_EQ(Dots(raised.begin(), raised.end()), want);
    return run;
}

// The dots of "bbb" on the figure from column `from` (dots 1 and 2 of each
// 'b' on rows 30 and 32), and of the one key line that holds 'a' and "bbb":
// the symbol at column 3 row 63, the label from 15.
Dots bbb_and_its_key(std::int64_t from) {
    Dots dots;
    for (const std::int64_t x : {from, from + 6, from + 12}) dots.insert({{x, 30}, {x, 32}});
    dots.insert({3, 63});
    for (const std::int64_t x : {15, 21, 27}) dots.insert({{x, 63}, {x, 66}});
    return dots;
}

const std::string kInKey = "GRAPHICS_LABELS_IN_KEY: ";

// Bars 12 px apart down the whole figure (crowded_labels.svg): a six-cell
// label's 39 px zone holds a bar wherever it stands, a one-cell symbol's
// 9 px zone fits between two. Each label is written where it stood as its
// key symbol ('a' is dot 1, 'b' dots 1 and 2 here), and in full in a key
// band below the figure: the clear space (3 px) above it, a line of cells
// 5 px high every 8 px, the clear space below; cells from column 3 (the
// clear space) every 6 px, the symbol, a blank cell, the label.
TEST(PlaceLabels, ALabelWithNoFreePlaceGoesToAKeyBelowTheFigure) {
    const std::string svg = read_fixture("crowded_labels.svg");
    ASSERT_FALSE(svg.empty());
    const TactileRaster bare = rasterize_without_texts(svg);
    Translator t;
    const Drawn run = draw_svg(svg, t.fn(), true, true);
    const TactileRaster& raster = run.raster;
    const std::vector<std::string>& codes = run.messages;
    EXPECT_EQ(codes,
              (std::vector<std::string>{
                  kInKey + "2 label(s) had no free place beside what they name, clear of lines and "
                           "other labels: each is written there as a key symbol and in full in a "
                           "key below the figure, which makes the page taller"}));
    // 60 rows of figure, then 3 + 8 + 8; the page grows with it.
    ASSERT_EQ(raster.width(), 100);
    ASSERT_EQ(raster.height(), 79);
    EXPECT_DOUBLE_EQ(raster.page_height_mm(), 79.0);
    // Every bar stays whole; the symbols stand where the labels did.
    std::set<std::pair<std::int64_t, std::int64_t>> want;
    for (std::int64_t y = 0; y < bare.height(); ++y) {
        for (std::int64_t x = 0; x < bare.width(); ++x) {
            if (bare.get(x, y) > 0) want.emplace(x, y);
        }
    }
    want.insert({{10, 20}, {34, 40}, {34, 42}});
    // The key: "a bbbbbb" on row 63 (dot 2 at 65.5, to even 66), "b bb bbb"
    // on row 71 (dot 2 at 73.5 -> 74).
    want.insert({3, 63});
    for (const std::int64_t x : {15, 21, 27, 33, 39, 45}) want.insert({{x, 63}, {x, 66}});
    want.insert({{3, 71}, {3, 74}});
    for (const std::int64_t x : {15, 21, 33, 39, 45}) want.insert({{x, 71}, {x, 74}});
    std::set<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& p : raised_pixels(raster)) got.insert(p);
    EXPECT_EQ(got, want);
    // The key's dots belong to the label they spell.
    const auto& owned = raster.provenance()->at("9");
    EXPECT_TRUE(owned.contains(63 * 100 + 3));
    EXPECT_TRUE(owned.contains(66 * 100 + 45));
    EXPECT_TRUE(owned.contains(20 * 100 + 10));
    EXPECT_TRUE(raster.provenance()->at("10").contains(74 * 100 + 3));

    // Fitted to a page it already fills, the figure has no room for a key:
    // the labels stay where they were, warned as before.
    const auto root = kelvara::core::safe_fromstring(svg);
    WarningCollector fitted_sink;
    const TactileRaster fitted =
        tactile::rasterize(*root, profile(), &fitted_sink,
                           {.label_translator = t.fn(), .fit_within_mm = std::pair{100.0, 60.0}});
    EXPECT_EQ(fitted.height(), 60);
    bool touching_warned = false;
    for (const auto& w : fitted_sink.warnings()) {
        EXPECT_NE(w.code, "GRAPHICS_LABELS_IN_KEY");
        touching_warned |= w.code + ": " + w.message == touching(2);
    }
    EXPECT_TRUE(touching_warned);
}

// title_at_bottom.svg: an axis on row 40 and the title "bb" at (45, 58),
// each 'b' dots 1 and 2 (rows 58 and 60.5, to even 60), cells at columns
// 45 and 51. Row 60 is past the 60 rows of the page: the page grows by the
// one row the dots need where the page it is fitted to has room, the rest
// of the figure staying as it was; where it has none, the lower dots are
// cut and warned as before. A label that starts below the page grows
// nothing.
TEST(PlaceLabels, ALabelRunningPastTheBottomEdgeGrowsThePage) {
    const std::string svg = read_fixture("title_at_bottom.svg");
    ASSERT_FALSE(svg.empty());
    std::string below = svg;
    below.replace(below.find("y=\"58\""), 6, "y=\"62\"");
    std::set<std::pair<std::int64_t, std::int64_t>> axis;
    for (std::int64_t x = 10; x <= 90; ++x) axis.insert({x, 40});
    const auto with = [&](std::initializer_list<std::pair<std::int64_t, std::int64_t>> dots) {
        auto out = axis;
        out.insert(dots);
        return out;
    };
    struct Case {
        std::string svg;
        std::optional<std::pair<double, double>> fit;
        std::int64_t height;
        std::set<std::pair<std::int64_t, std::int64_t>> raised;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {svg, std::nullopt, 61, with({{45, 58}, {45, 60}, {51, 58}, {51, 60}}), {}},
        {svg, std::pair{100.0, 61.0}, 61, with({{45, 58}, {45, 60}, {51, 58}, {51, 60}}), {}},
        {svg, std::pair{100.0, 60.0}, 60, with({{45, 58}, {51, 58}}), {off_page(0, 1)}},
        {below, std::nullopt, 60, axis, {off_page(0, 1)}},
    };
    for (const auto& c : cases) {
        const auto root = kelvara::core::safe_fromstring(c.svg);
        WarningCollector sink;
        Translator t;
        const TactileRaster raster = tactile::rasterize(
            *root, profile(), &sink, {.label_translator = t.fn(), .fit_within_mm = c.fit});
        std::vector<std::string> messages;
        for (const auto& w : sink.warnings()) messages.push_back(w.code + ": " + w.message);
        EXPECT_EQ(messages, c.messages) << c.height;
        ASSERT_EQ(raster.width(), 100);
        EXPECT_EQ(raster.height(), c.height);
        EXPECT_DOUBLE_EQ(raster.page_height_mm(), static_cast<double>(c.height));
        std::set<std::pair<std::int64_t, std::int64_t>> got;
        for (const auto& p : raised_pixels(raster)) got.insert(p);
        EXPECT_EQ(got, c.raised) << c.height;
    }
}

// aligned_key_labels.svg: a six-cell text ending at 22 (it would start at
// -10, kept at the page's edge, 0) and one centred on 47 (31 to 63) both
// touch bars and go to the key. Each symbol stands where its text does:
// 'a' (dot 1, 2 px wide) ending at 22 would start at 20, its zone (17 to
// 25) on the bar at 17, so it starts one step right, at 22, between the
// bars at 17 and 29; 'b' (dots 1 and 2) centred on 47 starts at 46, free
// between 41 and 53. Searched from where the labels began, they stood at
// 10 and 33, beside the bars before them, away from what they name.
TEST(PlaceLabels, AKeySymbolStandsWhereItsTextIsAligned) {
    const std::string svg = read_fixture("aligned_key_labels.svg");
    ASSERT_FALSE(svg.empty());
    const TactileRaster bare = rasterize_without_texts(svg);
    Translator t;
    const Drawn run = draw_svg(svg, t.fn());
    const TactileRaster& raster = run.raster;
    const std::vector<std::string>& codes = run.messages;
    EXPECT_EQ(codes,
              (std::vector<std::string>{
                  kInKey + "2 label(s) had no free place beside what they name, clear of lines and "
                           "other labels: each is written there as a key symbol and in full in a "
                           "key below the figure, which makes the page taller"}));
    ASSERT_EQ(raster.height(), 60 + 3 + 8 + 8);
    std::set<std::pair<std::int64_t, std::int64_t>> want;
    for (const auto& p : raised_pixels(bare)) want.insert(p);
    want.insert({{22, 20}, {46, 40}, {46, 42}});
    std::set<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& p : raised_pixels(raster)) {
        if (p.second < 60) got.insert(p);
    }
    EXPECT_EQ(got, want);
}

// symbol_at_text.svg: an axis on column 8, grid lines on rows 8, 24, 40
// and 56 right of it, texts "bb" at (30, 14), (20, 30) and (30, 46), and
// "bbbb" ending at 6 on row 30 (kept at the page's edge, 0 .. 20: on the
// axis). That label has no free place and goes to the key. Its symbol
// 'a' (dot 1) ending at 6 starts at 4, its zone (1 .. 9) on the axis; the
// nearest free place lies down and right, (14, 44), in the band below: 10
// right and 14 down of its start, 14 from the point of the text at
// (30, 46) and 17 from its own, where it reads as naming that text's thing. No free place within
// reach stays its own, so it stands where its text does, dot 1 at (4, 30), clear of the axis's
// pixels and 16 px from the nearest label's dots, and is warned as touching the axis. The key: 'a'
// at column 3 row 63, "bbbb" from 15.
TEST(PlaceLabels, AKeySymbolNeverStandsNearerAnotherTextsPoint) {
    const std::string svg = read_fixture("symbol_at_text.svg");
    ASSERT_FALSE(svg.empty());
    // A tick mark from 4 to 8 on row 30 lies under the symbol's dot where
    // its text stands: there it would not read, so it keeps the free place.
    std::string ticked = svg;
    ticked.insert(ticked.find("<text"), "<line x1='4' y1='30' x2='8' y2='30' stroke-width='1'/>");
    const std::string keyed =
        kInKey +
        "1 label(s) had no free place beside what they name, clear of lines and other labels: "
        "each is written there as a key symbol and in full in a key below the figure, which "
        "makes the page taller";
    struct Case {
        std::string svg;
        std::pair<std::int64_t, std::int64_t> symbol;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {svg, {4, 30}, {keyed, touching(1)}},
        {ticked, {14, 44}, {keyed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol.first);
        Dots want;
        for (const auto& [x, y] : {std::pair{30, 14}, {20, 30}, {30, 46}}) {
            for (const std::int64_t dx : {0, 6}) want.insert({{x + dx, y}, {x + dx, y + 2}});
        }
        want.insert(c.symbol);
        want.insert({3, 63});
        for (const std::int64_t x : {15, 21, 27, 33}) want.insert({{x, 63}, {x, 66}});
        const Drawn run = draw_with_one_key_line(c.svg, want);
        EXPECT_EQ(run.messages, c.messages);
    }
}

// A code that writes a letter sign before a letter (as Chinese braille
// does) makes each key symbol two cells: 'a' is dot 6 then dot 1, 'b' dot 6
// then dots 1 and 2, 'k' (the heading here) dots 1 and 3, 'x' dots 1, 2
// and 3, a blank an empty cell. Bars 18 px apart leave room for a
// two-cell symbol's 15 px zone, none for the label's. The key opens with
// its heading on a line of its own (row 63, dots 1 and 3 at 63 and 68);
// the entry follows on row 71: dot 6 at column 5.5 (to even 6) row 76,
// dot 1 at column 9, a blank, then "xxxx xxxx" from column 21, every cell
// 6 px on. Its third word does not fit the 16 cells of the line and runs
// over onto row 79 under the label's first cell (column 21), not two
// cells in (column 15), so that the label reads as one column.
TEST(PlaceLabels, TheKeyOpensWithItsHeadingAndRunsOverUnderTheLabel) {
    std::string bars;
    for (const int x : {5, 23, 41, 59, 77, 95}) {
        bars += "<line x1='" + std::to_string(x) + "' y1='0' x2='" + std::to_string(x) +
                "' y2='60' stroke-width='1'/>";
    }
    const auto root =
        kelvara::core::safe_fromstring("<svg width='100mm' height='60mm' viewBox='0 0 100 60'>" +
                                       bars + "<text x='10' y='20'>xxxx xxxx xxxx</text></svg>");
    const tactile::LabelTranslator lettered = [](const std::string& text) {
        std::vector<BrailleCell> cells;
        for (const char c : text) {
            if (c == 'a' || c == 'b') {
                cells.push_back(BrailleCell{6});
                cells.push_back(c == 'a' ? BrailleCell{1} : BrailleCell{1, 2});
            } else if (c == 'k') {
                cells.push_back(BrailleCell{1, 3});
            } else if (c == ' ') {
                cells.push_back(BrailleCell({}, "space"));
            } else {
                cells.push_back(BrailleCell{1, 2, 3});
            }
        }
        return cells;
    };
    WarningCollector sink;
    const TactileRaster raster = tactile::rasterize(
        *root, profile(), &sink, {.label_translator = lettered, .key_heading = "k"});
    std::vector<std::string> codes;
    for (const auto& w : sink.warnings()) codes.push_back(w.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"GRAPHICS_LABELS_IN_KEY"}));
    // 60 rows of figure, the clear space, the heading's line and the
    // entry's two.
    ASSERT_EQ(raster.height(), 60 + 3 + 8 + 8 + 8);
    std::set<std::pair<std::int64_t, std::int64_t>> want{{3, 63}, {3, 68}, {6, 76}, {9, 71}};
    const auto x_cell = [&](std::int64_t x, std::int64_t row) {
        want.insert({{x, row}, {x, row + 3}, {x, row + 5}});
    };
    for (const std::int64_t x : {21, 27, 33, 39, 51, 57, 63, 69}) x_cell(x, 71);
    for (const std::int64_t x : {21, 27, 33, 39}) x_cell(x, 79);
    std::set<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& p : raised_pixels(raster)) {
        if (p.second >= 60) got.insert(p);
    }
    EXPECT_EQ(got, want);

    // Without a heading the entry opens the band, as before.
    const TactileRaster bare =
        tactile::rasterize(*root, profile(), nullptr, {.label_translator = lettered});
    EXPECT_EQ(bare.height(), 60 + 3 + 8 + 8);
    EXPECT_EQ(bare.get(3, 63), 0);
    EXPECT_EQ(bare.get(9, 63), 255);
}

}  // namespace

namespace {

// A key's entries one row apart (key_rows.svg): the first entry's text
// lies on a curve, and its only free place within reach is the second
// entry's row, where it would read as naming the second sample. A label
// moves no nearer another label's point than its own, so the first is
// written on its own row as its key symbol, ending where its text ends
// ('a', 2 px wide, dot 1 at 44, 8, beside its sample) and in
// full in the key (row 63: 'a' at column 3, a blank, "xxxx" from column
// 15, dot 2 at 65.5 to even 66); the second keeps its own row (its text
// ends at 46: 20.5 px of cells, to even 20, from column 26; dot 2 at 22.5,
// to even 22).
TEST(PlaceLabels, AMovedLabelNeverStandsNearerAnotherLabelsPlace) {
    const std::string svg = read_fixture("key_rows.svg");
    ASSERT_FALSE(svg.empty());
    Dots want;
    want.insert({44, 8});
    for (const std::int64_t x : {26, 32, 38, 44}) want.insert({{x, 20}, {x, 22}});
    want.insert({3, 63});
    for (const std::int64_t x : {15, 21, 27, 33}) want.insert({{x, 63}, {x, 66}});
    const Drawn run = draw_with_one_key_line(svg, want);
    EXPECT_EQ(run.codes, (std::vector<std::string>{"GRAPHICS_LABELS_IN_KEY"}));
}

// Braille written into another label's braille reads as neither. Dot 1 of
// a one-cell label at (x, y) stands at (x, y); its zone is x - 3 .. x + 5
// across (2.5 px of cell, to even 2, and the 3 px clear space each side)
// and y - 3 .. y + 8 down. A label whose dots come nearer an earlier
// label's than the 3 px a finger needs moves in 2 px steps, right first,
// to where its zone meets no other label's and it stays nearer its own
// point than any other label's: its zone must start past the first zone's
// column 55, so it moves 8 px from 51 (to 59) or 10 px from 50 (to 60).
// Labels further apart stay.
TEST(PlaceLabels, ALabelOnAnotherLabelsBrailleMovesBesideIt) {
    const std::string apart =
        "GRAPHICS_LABEL_MOVED_APART: 1 label(s) stood on another label's braille and were "
        "moved beside what they name, so that each label reads on its own";
    struct Case {
        std::string body;
        std::vector<std::string> messages;
        std::vector<std::pair<std::int64_t, std::int64_t>> dots;
    };
    const Case cases[] = {
        // One pixel apart each way.
        {"<text x='50' y='30'>a</text><text x='51' y='31'>a</text>", {apart}, {{50, 30}, {59, 31}}},
        // Two texts at one point: the second is as near its own point.
        {"<text x='50' y='30'>a</text><text x='50' y='30'>a</text>", {apart}, {{50, 30}, {60, 30}}},
        // Three pixels apart: clear enough to feel, both stay.
        {"<text x='50' y='30'>a</text><text x='53' y='30'>a</text>", {}, {{50, 30}, {53, 30}}},
        {"<text x='50' y='30'>a</text><text x='70' y='30'>a</text>", {}, {{50, 30}, {70, 30}}},
    };
    for (const auto& c : cases) {
        Translator t;
        const Drawn run = draw(c.body, t.fn());
        EXPECT_EQ(run.messages, c.messages) << c.body;
        EXPECT_EQ(raised_pixels(run.raster), c.dots) << c.body;
    }
}

}  // namespace

namespace {

// Two texts whose braille would stand cell on cell (label_on_label.svg):
// the second's only places within reach lie on a line or on the first's
// zone. Its dots among the first's read as neither, so it is written as
// its key symbol where there is room and in full in the key below; the
// first keeps its place. The nearest room, 12 px left (dot 1 at 31, its
// zone 28 .. 36 ending before the first's starts at 37), lies 9 from the
// first text's point: the symbol stands at the nearest that stays its own,
// 18 px right (dot 1 at 61, 30, its zone 58 .. 66 between the first's,
// which ends at 57, and the line at 75), 21 from the first's point.
TEST(PlaceLabels, ALabelOnAnotherLabelsCellsGoesToTheKey) {
    const std::string svg = read_fixture("label_on_label.svg");
    ASSERT_FALSE(svg.empty());
    Dots want = bbb_and_its_key(40);
    want.insert({61, 30});
    const Drawn run = draw_with_one_key_line(svg, want);
    EXPECT_EQ(run.codes, (std::vector<std::string>{"GRAPHICS_LABELS_IN_KEY"}));
}

}  // namespace

namespace {

// Two tick labels cell on cell (symbol_beside_label.svg): "bbb" from 20
// (dots 20, 26, 32 on rows 30 and 32) and "bbb" centred on 38, 14.5 px
// wide, from 31: its dots 31 .. 43 stand among the first's. The second
// lies on the line at 46 and has no free place within reach, nor has its
// symbol 'a': the rows above and below hold lines, the first label's
// zone ends at 38, and every zone right of it holds the line at 46 or at
// 56, every one left of the first label the line at 12 (without it the
// symbol would find a place there, nearer the first text's point, and
// come back to its text as a stray). Where it stays neither label reads, so its symbol stands where
// its text stands, centred on 38: dot 1 at (37, 30), 5 px from the first label's dots, its zone (34
// .. 43) clear of the line. The key: 'a' at column 3 row 63, "bbb" from 15.
TEST(PlaceLabels, ASymbolWithNoFreePlaceStandsAtItsTextBesideTheLabelItMet) {
    const std::string svg = read_fixture("symbol_beside_label.svg");
    ASSERT_FALSE(svg.empty());
    Dots want = bbb_and_its_key(20);
    want.insert({37, 30});
    const Drawn run = draw_with_one_key_line(svg, want);
    EXPECT_EQ(run.codes, (std::vector<std::string>{"GRAPHICS_LABELS_IN_KEY"}));
}

}  // namespace

namespace {

// Two tick labels whose braille does not meet but comes nearer than the
// 3 px a finger needs (symbol_near_label.svg): "bbb" from 20 (dots 20, 26,
// 32 on rows 30 and 32) and "bbb" centred on its tick, 14.5 px wide. Side
// by side, centred on 40, it starts at 33 (dots 33, 39, 45), one pixel past
// the first's; a row lower, centred on 38 at 34, it starts at 31 (dots 31,
// 37, 43 on rows 34 and 36), two rows below the first's. Either way it
// touches the line at 46 and neither it nor its symbol 'a' has a free
// place within reach, and the two read as one label where it stays: its
// symbol stands where its text stands, dot 1 at (39, 30) or (37, 34), 7
// and 5 px from the first label's dots. The key: 'a' at column 3 row 63,
// "bbb" from 15. The symbol a row lower stands in the clear space of the
// line at 39 and is warned so.
TEST(PlaceLabels, ASymbolStandsAtItsTextBesideALabelItCameTooNear) {
    const std::string fixture = read_fixture("symbol_near_label.svg");
    ASSERT_FALSE(fixture.empty());
    const std::string side = "x=\"40\" y=\"30\"";
    ASSERT_NE(fixture.find(side), std::string::npos);
    struct Case {
        std::string at;
        std::pair<std::int64_t, std::int64_t> symbol;
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        {side, {39, 30}, {"GRAPHICS_LABELS_IN_KEY"}},
        {"x=\"38\" y=\"34\"", {37, 34}, {"GRAPHICS_LABELS_IN_KEY", "GRAPHICS_LABEL_TOUCHES_LINE"}},
    };
    for (const auto& c : cases) {
        std::string svg = fixture;
        svg.replace(svg.find(side), side.size(), c.at);
        Dots want = bbb_and_its_key(20);
        want.insert(c.symbol);
        const Drawn run = draw_with_one_key_line(svg, want);
        EXPECT_EQ(run.codes, c.codes) << c.at;
    }
}

}  // namespace

namespace {

// Where the braille of a tick label beside a plot's frame lies on the tick
// marks and the only clear paper within reach is inside the frame, the
// label is not carried over the frame's edge into the plot, where it would
// read as part of what is drawn there: it goes to the key, its symbol
// (dot 1) standing at its text clear of the ticks. Under the frame
// (tick_label_under_frame.svg) that paper lies 16 px up, the symbol at
// column 44 between two ticks; beside it (tick_label_beside_frame.svg) 14
// px right, the symbol at column 4. With the frame's other sides gone, the
// line under the label is no frame and the label moves over it as before.
TEST(PlaceLabels, ATickLabelIsNeverCarriedOverItsAxisIntoThePlot) {
    struct Case {
        std::string fixture;
        std::pair<std::int64_t, std::int64_t> symbol;
    };
    const Case cases[] = {{"tick_label_under_frame.svg", {44, 50}},
                          {"tick_label_beside_frame.svg", {4, 30}}};
    for (const auto& c : cases) {
        const std::string svg = read_fixture(c.fixture);
        ASSERT_FALSE(svg.empty()) << c.fixture;
        const auto root = kelvara::core::safe_fromstring(svg);
        const kelvara::core::Element* frame = nullptr;
        for (const auto& child : root->children) {
            if (child->is_element() && child->tag == "rect") frame = child.get();
        }
        ASSERT_NE(frame, nullptr) << c.fixture;
        const auto at = [&](const char* name) {
            return static_cast<std::int64_t>(std::stod(*frame->get(name)));
        };
        const std::int64_t x0 = at("x") + 2;
        const std::int64_t y0 = at("y") + 2;
        const std::int64_t x1 = at("x") + at("width") - 2;
        const std::int64_t y1 = at("y") + at("height") - 2;
        Translator kept;
        const Drawn run = draw_svg(svg, kept.fn());
        EXPECT_EQ(raised_within(run.raster, x0, y0, x1, y1), 0) << c.fixture;
        EXPECT_EQ(run.raster.get(c.symbol.first, c.symbol.second), 255) << c.fixture;
        EXPECT_EQ(run.codes, (std::vector<std::string>{"GRAPHICS_LABELS_IN_KEY"})) << c.fixture;
        EXPECT_GT(run.raster.height(), 60) << c.fixture;
    }
    const std::string framed = read_fixture("tick_label_under_frame.svg");
    const std::string rect =
        "<rect x=\"10\" y=\"10\" width=\"80\" height=\"34\" fill=\"none\" stroke=\"black\" "
        "stroke-width=\"1\"/>";
    const std::size_t at = framed.find(rect);
    ASSERT_NE(at, std::string::npos);
    const std::string open = std::string(framed).replace(
        at, rect.size(), "<line x1=\"10\" y1=\"44\" x2=\"90\" y2=\"44\" stroke=\"black\"/>");
    Translator moving;
    const Drawn over = draw_svg(open, moving.fn());
    EXPECT_GT(raised_within(over.raster, 12, 12, 88, 42), 0);
    EXPECT_EQ(over.raster.get(44, 50), 0);
    EXPECT_EQ(over.codes, (std::vector<std::string>{"GRAPHICS_LABEL_MOVED"}));
}

}  // namespace

namespace {

// tick_labels_at_right.svg: "bb" from column 94 has its second cell's dots
// 1 and 2 on column 100, one past the page's last. The page grows by that
// column where the page it is fitted to has room (fitted to nothing, or to
// 101 mm), and the label reads whole; fitted to 100 mm it stays as wide,
// the column is cut off, and a warning says so. The rows and the line stay.
TEST(PlaceLabels, ALabelRunningPastTheRightEdgeGrowsThePage) {
    const std::string svg = read_fixture("tick_labels_at_right.svg");
    ASSERT_FALSE(svg.empty());
    const TactileRaster bare = rasterize_without_texts(svg);
    const Dots line = [&] {
        const auto raised = raised_pixels(bare);
        return Dots(raised.begin(), raised.end());
    }();
    ASSERT_FALSE(line.empty());
    const auto with = [&](std::initializer_list<std::pair<std::int64_t, std::int64_t>> dots) {
        Dots out = line;
        out.insert(dots);
        return out;
    };
    struct Case {
        std::optional<std::pair<double, double>> fit;
        std::int64_t width;
        Dots raised;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {std::nullopt, 101, with({{94, 20}, {94, 22}, {100, 20}, {100, 22}}), {}},
        {std::pair{101.0, 60.0}, 101, with({{94, 20}, {94, 22}, {100, 20}, {100, 22}}), {}},
        {std::pair{100.0, 60.0}, 100, with({{94, 20}, {94, 22}}), {off_page(1, 0)}},
    };
    for (const auto& c : cases) {
        const auto root = kelvara::core::safe_fromstring(svg);
        WarningCollector sink;
        Translator t;
        const TactileRaster raster = tactile::rasterize(
            *root, profile(), &sink,
            {.label_translator = t.fn(), .record_provenance = true, .fit_within_mm = c.fit});
        std::vector<std::string> messages;
        for (const auto& w : sink.warnings()) messages.push_back(w.code + ": " + w.message);
        EXPECT_EQ(messages, c.messages) << c.width;
        EXPECT_EQ(raster.width(), c.width);
        EXPECT_EQ(raster.height(), 60);
        EXPECT_DOUBLE_EQ(raster.page_width_mm(), static_cast<double>(c.width));
        const auto raised = raised_pixels(raster);
        EXPECT_EQ(Dots(raised.begin(), raised.end()), c.raised) << c.width;
        // Each pixel keeps its element's name at its place on the wider page.
        ASSERT_TRUE(raster.provenance());
        Dots named;
        for (const char* gid : {"1", "2"}) {
            for (const std::int64_t i : raster.provenance()->at(gid)) {
                if (raster.get(i % c.width, i / c.width) > 0)
                    named.insert({i % c.width, i / c.width});
            }
        }
        EXPECT_EQ(named, c.raised) << c.width;
    }
}

}  // namespace

namespace {

// A text written twice at one place under a filter (text_over_itself.svg, a
// gnuplot boxed label) is one label: the figure is raised as with the
// second copy left out, not with a copy gone to a key below it.
TEST(PlaceLabels, ATextPrintedOverItselfIsOneLabel) {
    const std::string svg = read_fixture("text_over_itself.svg");
    ASSERT_FALSE(svg.empty());
    const std::string copy =
        "<g transform=\"translate(40,30)\" style=\"filter:url(#textbox)\"><text "
        "data-bk-gid=\"4\">xxx</text></g>";
    std::string once = svg;
    const std::size_t at = once.find(copy);
    ASSERT_NE(at, std::string::npos);
    once.erase(at, copy.size());
    Translator t;
    const Drawn twice_run = draw_svg(svg, t.fn());
    const Drawn once_run = draw_svg(once, t.fn());
    EXPECT_EQ(twice_run.raster.height(), 60);
    EXPECT_TRUE(twice_run.raster.data() == once_run.raster.data());
    EXPECT_EQ(twice_run.codes, once_run.codes);
    EXPECT_FALSE(raised_pixels(twice_run.raster).empty());
}

}  // namespace

namespace {

// A tick label under a plot's frame whose braille and whose key symbol's
// clear space both hold a tick mark wherever they slide along the row
// (tick_symbol_under_frame.svg) goes to the key, and its symbol is not
// carried over the frame's edge into the plot, the only clear paper within
// reach, where it would read as part of what is drawn there: it stands at
// its text (column 44, row 50), its dot between two ticks, warned as
// touching a line. With the frame's other sides gone the line walls in
// nothing, and the label itself moves over it to clear paper as before.
TEST(PlaceLabels, AKeySymbolIsNeverCarriedOverItsAxisIntoThePlot) {
    const std::string framed = read_fixture("tick_symbol_under_frame.svg");
    ASSERT_FALSE(framed.empty());
    const std::string rect =
        "<rect x=\"10\" y=\"10\" width=\"80\" height=\"34\" fill=\"none\" stroke=\"black\" "
        "stroke-width=\"1\"/>";
    const std::size_t at = framed.find(rect);
    ASSERT_NE(at, std::string::npos);
    const std::string open = std::string(framed).replace(
        at, rect.size(), "<line x1=\"10\" y1=\"44\" x2=\"90\" y2=\"44\" stroke=\"black\"/>");
    // Raised pixels between the frame's top edge and its bottom one.
    const auto in_plot = [](const TactileRaster& r) { return raised_within(r, 12, 12, 88, 42); };
    Translator kept;
    const Drawn run = draw_svg(framed, kept.fn());
    EXPECT_EQ(in_plot(run.raster), 0);
    EXPECT_EQ(run.raster.get(44, 50), 255);
    EXPECT_EQ(run.codes,
              (std::vector<std::string>{"GRAPHICS_LABELS_IN_KEY", "GRAPHICS_LABEL_TOUCHES_LINE"}));
    EXPECT_GT(run.raster.height(), 60);

    Translator moving;
    const Drawn over = draw_svg(open, moving.fn());
    EXPECT_GT(in_plot(over.raster), 0);
    EXPECT_EQ(over.raster.get(44, 50), 0);
    EXPECT_EQ(over.codes, (std::vector<std::string>{"GRAPHICS_LABEL_MOVED"}));
}

}  // namespace

namespace {

// A tick label whose braille already reaches over the frame's edge where
// its text stands (tick_label_over_axis.svg) is not carried on across it
// into the plot, where it would read as part of what is drawn there; it
// finds its place outside the frame. A label whose text stands inside a
// frame still moves within it.
TEST(PlaceLabels, ALabelReachingOverItsAxisIsNotCarriedAcrossIt) {
    const std::string svg = read_fixture("tick_label_over_axis.svg");
    ASSERT_FALSE(svg.empty());
    // Raised pixels inside the frame, clear of its edges.
    const auto in_plot = [](const TactileRaster& r) { return raised_within(r, 17, 12, 88, 42); };
    Translator kept;
    const Drawn run = draw_svg(svg, kept.fn());
    EXPECT_EQ(in_plot(run.raster), 0);
    // Its eight dots are written outside the frame.
    EXPECT_EQ(run.raster.raised_count(), draw_svg(svg, nullptr, false).raster.raised_count() + 8);

    const std::string text = "<text x=\"13\" y=\"26\" text-anchor=\"end\">bbbb</text>";
    const std::size_t at = svg.find(text);
    ASSERT_NE(at, std::string::npos);
    const std::string inside = std::string(svg).replace(
        at, text.size(),
        "<text x=\"30\" y=\"26\">bbbb</text><line x1=\"30\" y1=\"20\" x2=\"60\" "
        "y2=\"20\" stroke=\"black\"/>");
    Translator moving;
    const Drawn within = draw_svg(inside, moving.fn());
    EXPECT_GT(in_plot(within.raster), 0);
    EXPECT_EQ(within.raster.height(), 60);
}

}  // namespace

namespace {

// A title whose braille lies on its plot's top edge with no room for a
// clear space above it (title_on_frame.svg) goes to the key, and its
// symbol, whose cell reaches its lowest row (as a letter sign's does) and
// so holds the frame's edge where its text stands, is not carried into the
// plot, where it would read as part of what is drawn there: it stands
// nearer the page's top, its dot clear of the line. With room above the
// frame (the figure lower) the title stands there itself and no key is
// made.
TEST(PlaceLabels, ATitleOnItsFramesEdgeKeepsItsSymbolOutOfThePlot) {
    const std::string svg = read_fixture("title_on_frame.svg");
    ASSERT_FALSE(svg.empty());
    const tactile::LabelTranslator low = [](const std::string& text) {
        std::vector<BrailleCell> cells;
        for (const char c : text) cells.push_back(c == 'a' ? BrailleCell{3} : BrailleCell{1, 2});
        return cells;
    };
    // Raised pixels inside the frame, clear of its edges.
    const auto in_plot = [](const TactileRaster& r, std::int64_t top) {
        return raised_within(r, 12, top, 88, 48);
    };
    // Raised pixels above the frame's top edge.
    const auto above = [](const TactileRaster& r, std::int64_t edge) {
        return raised_within(r, 0, 0, r.width() - 1, edge - 1);
    };
    const Drawn run = draw_svg(svg, low);
    EXPECT_EQ(in_plot(run.raster, 10), 0);
    EXPECT_EQ(above(run.raster, 8), 1);
    EXPECT_EQ(run.codes,
              (std::vector<std::string>{"GRAPHICS_LABELS_IN_KEY", "GRAPHICS_LABEL_TOUCHES_LINE"}));
    EXPECT_GT(run.raster.height(), 60);

    const std::string rect =
        "<rect x=\"10\" y=\"8\" width=\"80\" height=\"42\" fill=\"none\" stroke=\"black\" "
        "stroke-width=\"1\"/>";
    const std::size_t at = svg.find(rect);
    ASSERT_NE(at, std::string::npos);
    const std::string lower = std::string(svg).replace(
        at, rect.size(),
        "<rect x=\"10\" y=\"16\" width=\"80\" height=\"34\" fill=\"none\" stroke=\"black\" "
        "stroke-width=\"1\"/>");
    const Drawn clear = draw_svg(lower, low);
    EXPECT_EQ(in_plot(clear.raster, 18), 0);
    EXPECT_EQ(clear.raster.height(), 60);
    EXPECT_EQ(clear.codes, std::vector<std::string>{});
}

}  // namespace

namespace {

// Three dots down the first column for 'a' (the key's first symbol, as a
// letter sign's cell reaches its lowest row), dots 1 and 2 otherwise.
std::vector<BrailleCell> tall_symbols(const std::string& text) {
    std::vector<BrailleCell> cells;
    for (const char c : text) cells.push_back(c == 'a' ? BrailleCell{1, 2, 3} : BrailleCell{1, 2});
    return cells;
}

// An x axis's title under the tick row, close above the page's bottom
// edge, a mark running through it (x_title_under_ticks.svg), goes to the
// key, and its symbol, too near the tick labels where its text stands,
// is not carried over the frame's edge into the plot, the only clear
// paper within reach on the page: it goes down from its text until a
// finger's gap clears it of the tick labels (column 49, rows 59 to 64),
// and the page grows by the rows its dots need, as for any label's dots
// past the bottom edge.
TEST(PlaceLabels, AnXAxisTitlesSymbolGoesBelowTheTickRow) {
    const std::string svg = read_fixture("x_title_under_ticks.svg");
    ASSERT_FALSE(svg.empty());
    const Drawn run = draw_svg(svg, tall_symbols);
    // Raised pixels inside the frame, clear of its edges.
    EXPECT_EQ(raised_within(run.raster, 5, 7, 95, 41), 0);
    for (const std::int64_t y : {59, 62, 64}) EXPECT_EQ(run.raster.get(49, y), 255) << y;
    EXPECT_EQ(raised_within(run.raster, 40, 57, 60, 58), 0);
    EXPECT_GT(run.raster.height(), 65);
    EXPECT_EQ(run.codes,
              (std::vector<std::string>{"GRAPHICS_LABEL_OVERLAP", "GRAPHICS_LABEL_MOVED",
                                        "GRAPHICS_LABELS_IN_KEY", "GRAPHICS_LABEL_TOUCHES_LINE"}));
}

}  // namespace

namespace {

// A tick label under a plot's corner, its text starting left of the
// frame's left edge (tick_symbol_under_corner.svg), is not carried up and
// to the right over the frame's bottom edge into the plot, the nearest
// clear paper, where it would read as part of what is drawn there: the
// edge runs across every column it would take there, though not across
// its own first columns, left of the corner. It goes to the key, and its
// symbol stands beside its text, under the corner left of the ticks.
TEST(PlaceLabels, ALabelUnderThePlotsCornerIsNotCarriedIntoThePlot) {
    const std::string svg = read_fixture("tick_symbol_under_corner.svg");
    ASSERT_FALSE(svg.empty());
    Translator translator;
    const Drawn run = draw_svg(svg, translator.fn());
    EXPECT_EQ(raised_within(run.raster, 12, 12, 88, 42), 0);
    EXPECT_GT(raised_within(run.raster, 0, 45, 8, 56), 0);
    EXPECT_EQ(run.codes, (std::vector<std::string>{"GRAPHICS_LABELS_IN_KEY"}));
    EXPECT_GT(run.raster.height(), 60);
}

}  // namespace

namespace {

// A legend entry whose label goes to the key (key_symbol_in_legend.svg)
// has its symbol written where its text stands, in the legend's box, not
// on the nearest clear paper below the box, between the bars, where it
// would read as naming what is drawn there: its clear space holds the
// box's edges there, its dot does not.
TEST(PlaceLabels, ALegendEntrysKeySymbolStaysInTheLegendsBox) {
    const std::string svg = read_fixture("key_symbol_in_legend.svg");
    ASSERT_FALSE(svg.empty());
    Translator translator;
    const Drawn run = draw_svg(svg, translator.fn());
    const Drawn bare = draw_svg(svg, nullptr, false);
    // The legend box's inside, and the plot below the box.
    const auto in_box = [](const TactileRaster& r) { return raised_within(r, 52, 11, 87, 15); };
    const auto in_plot = [](const TactileRaster& r) { return raised_within(r, 11, 18, 89, 51); };
    EXPECT_GT(in_box(run.raster), in_box(bare.raster));
    EXPECT_EQ(in_plot(run.raster), in_plot(bare.raster));
    // Near the box's edges, as its label was, and warned so.
    EXPECT_EQ(run.codes,
              (std::vector<std::string>{"GRAPHICS_LABELS_IN_KEY", "GRAPHICS_LABEL_TOUCHES_LINE"}));
}

}  // namespace

namespace {

// A node's one-letter name (letter_in_node.svg), no longer than a key
// symbol and so never keyed, stays in the node its cell fits in, though its
// clear space meets the outline (and is warned so): carried out of it,
// beside the edge, it names the edge. A longer name leaves the node as a
// label on a line does.
TEST(PlaceLabels, ANodesOneLetterStaysInTheNodeItFitsIn) {
    const std::string svg = read_fixture("letter_in_node.svg");
    ASSERT_FALSE(svg.empty());
    const auto named = [&](const std::string& name) {
        std::string s = svg;
        s.replace(s.find("NAME"), 4, name);
        return s;
    };
    const Drawn bare = draw_svg(named("b"), nullptr, false);
    const auto in_node = [](const TactileRaster& r) { return raised_within(r, 43, 25, 57, 35); };
    struct Case {
        std::string name;
        std::int64_t added_in_node;
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        {"b", 2, {"GRAPHICS_LABEL_TOUCHES_LINE"}},
        {"bb", 0, {"GRAPHICS_LABEL_MOVED"}},
    };
    for (const auto& c : cases) {
        Translator translator;
        const Drawn run = draw_svg(named(c.name), translator.fn());
        EXPECT_EQ(in_node(run.raster) - in_node(bare.raster), c.added_in_node) << c.name;
        EXPECT_EQ(run.codes, c.codes) << c.name;
    }
}

// A label whose braille falls on the figure where it stands, with no free
// place for it or its key symbol within reach (label_across_lines.svg),
// goes to the key, its symbol written where its text stands, where its
// dot falls between two lines, instead of staying in full across them,
// where its dots and the lines read as neither.
TEST(PlaceLabels, ALabelOnTheFigureWithNoFreePlaceHasItsSymbolAtItsText) {
    const std::string svg = read_fixture("label_across_lines.svg");
    ASSERT_FALSE(svg.empty());
    Translator translator;
    const Drawn run = draw_svg(svg, translator.fn());
    const Drawn bare = draw_svg(svg, nullptr, false);
    EXPECT_EQ(run.codes,
              (std::vector<std::string>{"GRAPHICS_LABELS_IN_KEY", "GRAPHICS_LABEL_TOUCHES_LINE"}));
    // Over the figure, only the symbol's one dot is added.
    const auto raised = [](const TactileRaster& r) { return raised_within(r, 0, 0, 99, 59); };
    EXPECT_EQ(raised(run.raster) - raised(bare.raster), 1);
    EXPECT_GT(run.raster.height(), 60);
}

}  // namespace

namespace {

// Texts turned a quarter turn and centred, one above another in one column
// (tick_labels_turned.svg), are a y axis's tick labels, not its title: none
// is raised above the frame as a vertical axis title is (the three would
// land on one place), each stays beside its own tick, its braille left of
// its text's baseline, where the print's letters stand, and clear of the
// axis.
TEST(PlaceLabels, TurnedTickLabelsInAColumnStayAtTheirTicks) {
    const std::string svg = read_fixture("tick_labels_turned.svg");
    ASSERT_FALSE(svg.empty());
    Translator t;
    const Drawn run = draw_svg(svg, t.fn());
    const Drawn bare = draw_svg(svg, nullptr, false);
    EXPECT_EQ(t.seen->size(), 3U);
    EXPECT_EQ(raised_within(run.raster, 0, 0, 99, 17), 0);
    for (const std::int64_t tick : {25, 37, 50}) {
        // Four dots, each at most a dot step from the tick's row, left of
        // the tick marks.
        EXPECT_EQ(raised_within(run.raster, 0, tick - 3, 26, tick + 3), 4) << "tick at " << tick;
    }
    EXPECT_EQ(run.raster.raised_count(), bare.raster.raised_count() + 12);
}

// A turned tick label too wide for the paper left of its tick marks goes to
// the key (tick_symbols_beside_axis.svg, an axis with no frame round the
// plot): its symbol stands in the tick column, on its text's side of the
// axis, between its neighbours and below the axis title, not carried across
// the axis among the data, where it reads as data.
TEST(PlaceLabels, TurnedTickSymbolsStayLeftOfTheirAxis) {
    const std::string svg = read_fixture("tick_symbols_beside_axis.svg");
    ASSERT_FALSE(svg.empty());
    Translator t;
    const Drawn run = draw_svg(svg, t.fn());
    const Drawn bare = draw_svg(svg, nullptr, false);
    EXPECT_EQ(raised_within(run.raster, 31, 14, 99, 59),
              raised_within(bare.raster, 31, 14, 99, 59));
    for (const std::int64_t tick : {20, 30, 40, 50}) {
        EXPECT_GT(raised_within(run.raster, 0, tick - 4, 26, tick + 4), 0) << "tick at " << tick;
    }
    EXPECT_GT(run.raster.height(), 60);
}

// Two plots stacked one above the other, each with its vertical title in
// the same column, centred on its own axis: the titles are not a column of
// tick labels, each stands above its own axis (its four dots in the clear
// rows above its frame's top).
TEST(PlaceLabels, TitlesOfStackedPlotsInOneColumnStandAboveTheirAxes) {
    const auto title = [](const char* y) {
        return std::string("<text x='12' y='") + y +
               "' text-anchor='middle' transform='rotate(-90 12 " + y + ")'>aaaa</text>";
    };
    const std::string plots =
        "<rect x='20' y='12' width='60' height='15' fill='none' stroke='black'/>"
        "<rect x='20' y='42' width='60' height='15' fill='none' stroke='black'/>";
    Translator t;
    const Drawn run = draw(plots + title("19.5") + title("49.5"), t.fn());
    EXPECT_EQ(t.seen->size(), 2U);
    EXPECT_EQ(raised_within(run.raster, 0, 0, 99, 10), 4);
    EXPECT_EQ(raised_within(run.raster, 0, 29, 99, 40), 4);
}

// On a page fitted to the paper's width, which cannot grow, a label whose
// braille (wider than its print) would run past the right edge ends at that
// edge instead, whole, as one is never pushed past the left edge; one wider
// than the page keeps its place.
TEST(PlaceLabels, ALabelPastTheRightEdgeOfAFullPageEndsAtIt) {
    struct Case {
        const char* what;
        std::string text;
        std::int64_t dots;  // raised on the page
        bool warned_off_page;
    };
    const Case cases[] = {
        {"four cells from column 90", "<text x='90' y='30'>aaaa</text>", 4, false},
        {"twenty cells, wider than the page",
         "<text x='10' y='30'>" + std::string(20, 'a') + "</text>", 15, true},
    };
    for (const Case& c : cases) {
        const auto root = kelvara::core::safe_fromstring(
            "<svg width='100mm' height='60mm' viewBox='0 0 100 60'>" + c.text + "</svg>");
        Translator t;
        WarningCollector sink;
        const TactileRaster page = tactile::rasterize(
            *root, profile(), &sink,
            {.label_translator = t.fn(), .fit_within_mm = std::pair{100.0, 60.0}});
        EXPECT_EQ(page.width(), 100) << c.what;
        EXPECT_EQ(page.raised_count(), c.dots) << c.what;
        bool off_page = false;
        for (const auto& w : sink.warnings()) off_page |= w.code == "GRAPHICS_LABEL_OFF_PAGE";
        EXPECT_EQ(off_page, c.warned_off_page) << c.what;
    }
}

}  // namespace
