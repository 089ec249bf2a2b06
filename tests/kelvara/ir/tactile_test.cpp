#include "kelvara/ir/tactile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "support/error_message.hpp"

namespace kelvara::ir {
namespace {

using core::Json;
using core::ValueError;
using kelvara_test::message_of;

TactileRaster raster(const Json& width, const Json& height, GridSource data = {}) {
    return TactileRaster(width, height, 300.0, 210.0, 297.0, std::move(data));
}

// Every pixel's raise, row by row.
std::vector<int> pixels(const TactileRaster& r) {
    std::vector<int> out;
    for (std::int64_t y = 0; y < r.height(); ++y) {
        for (std::int64_t x = 0; x < r.width(); ++x) out.push_back(r.get(x, y));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Construction checks

// The fields of one construction attempt; every case is tried both through the
// constructor and through blank, which must refuse alike.
struct Fields {
    Json width = 3;
    Json height = 2;
    Json dpi = 300.0;
    Json page_width_mm = 210.0;
    Json page_height_mm = 297.0;
    Json bit_depth = 8;
};

struct BadFieldsCase {
    const char* name;
    Fields fields;
    const char* message;
};

class BadRasterFields : public ::testing::TestWithParam<BadFieldsCase> {};

TEST_P(BadRasterFields, AreRefusedAlikeByConstructorAndBlank) {
    const Fields& f = GetParam().fields;
    EXPECT_EQ(message_of<ValueError>([&] {
                  TactileRaster(f.width, f.height, f.dpi, f.page_width_mm, f.page_height_mm, {},
                                f.bit_depth);
              }),
              GetParam().message);
    EXPECT_EQ(message_of<ValueError>([&] {
                  TactileRaster::blank(f.width, f.height,
                                       {.dpi = f.dpi,
                                        .page_width_mm = f.page_width_mm,
                                        .page_height_mm = f.page_height_mm,
                                        .bit_depth = f.bit_depth});
              }),
              GetParam().message);
}

constexpr std::uint64_t two_to_32 = std::uint64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    Table, BadRasterFields,
    ::testing::Values(
        BadFieldsCase{"BoolWidth", {.width = true}, "raster width must be an int, got bool (True)"},
        BadFieldsCase{"RealWidth", {.width = 1.5}, "raster width must be an int, got float (1.5)"},
        BadFieldsCase{
            "IntegralRealWidth", {.width = 3.0}, "raster width must be an int, got float (3.0)"},
        BadFieldsCase{"TextWidth", {.width = "4"}, "raster width must be an int, got str ('4')"},
        BadFieldsCase{
            "NullHeight", {.height = nullptr}, "raster height must be an int, got NoneType (None)"},
        BadFieldsCase{"NegativeWidth", {.width = -1}, "raster width must be >= 0, got -1"},
        BadFieldsCase{"NegativeHeight", {.height = -7}, "raster height must be >= 0, got -7"},
        BadFieldsCase{"WidthBeforeHeight",
                      {.width = -1, .height = false},
                      "raster width must be >= 0, got -1"},
        BadFieldsCase{"ZeroDpi", {.dpi = 0.0}, "dpi must be > 0, got 0.0"},
        BadFieldsCase{"ZeroIntegerDpi", {.dpi = 0}, "dpi must be > 0, got 0.0"},
        BadFieldsCase{"BoolDpi", {.dpi = true}, "dpi must be a number, got True"},
        BadFieldsCase{"TextDpi", {.dpi = "fine"}, "dpi must be a number, got 'fine'"},
        BadFieldsCase{"NaNPageWidth",
                      {.page_width_mm = std::numeric_limits<double>::quiet_NaN()},
                      "page_width_mm must be a finite number, got nan"},
        BadFieldsCase{"InfinitePageHeight",
                      {.page_height_mm = std::numeric_limits<double>::infinity()},
                      "page_height_mm must be a finite number, got inf"},
        BadFieldsCase{
            "NegativePageHeight", {.page_height_mm = -5}, "page_height_mm must be > 0, got -5.0"},
        BadFieldsCase{
            "DpiBeforeBitDepth", {.dpi = -1.0, .bit_depth = 4}, "dpi must be > 0, got -1.0"},
        BadFieldsCase{
            "UnsupportedBitDepth", {.bit_depth = 4}, "bit_depth must be one of [1, 8], got 4"},
        BadFieldsCase{"HugeBitDepth",
                      {.bit_depth = std::numeric_limits<std::uint64_t>::max()},
                      "bit_depth must be one of [1, 8], got 18446744073709551615"},
        BadFieldsCase{
            "BoolBitDepth", {.bit_depth = true}, "bit_depth must be an int, got bool (True)"},
        BadFieldsCase{
            "RealBitDepth", {.bit_depth = 8.0}, "bit_depth must be an int, got float (8.0)"},
        BadFieldsCase{
            "TextBitDepth", {.bit_depth = "8"}, "bit_depth must be an int, got str ('8')"},
        // The pixel count is bounded before anything is allocated, so a size
        // whose product wraps cannot become an undersized grid.
        BadFieldsCase{"WrappingProduct",
                      {.width = two_to_32, .height = two_to_32},
                      "raster size 4294967296x4294967296 exceeds the limit of 1073741824 pixels"},
        BadFieldsCase{"JustOverTheLimit",
                      {.width = 32768, .height = 32769},
                      "raster size 32768x32769 exceeds the limit of 1073741824 pixels"},
        BadFieldsCase{"HugeWidthZeroHeight",
                      {.width = std::numeric_limits<std::uint64_t>::max(), .height = 0},
                      "raster size 18446744073709551615x0 exceeds the limit of 1073741824 "
                      "pixels"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TactileRasterTest, SizeLimitHoldsAlsoWhenAGridIsGiven) {
    auto grid = std::make_shared<ByteGrid>(16, std::uint8_t{0});
    EXPECT_EQ(message_of<ValueError>([&] { raster(two_to_32, two_to_32, grid); }),
              "raster size 4294967296x4294967296 exceeds the limit of 1073741824 pixels");
}

TEST(TactileRasterTest, GridLengthMustMatchTheSize) {
    const std::vector<std::uint8_t> five(5, 0);
    EXPECT_EQ(message_of<ValueError>([&] { raster(3, 2, std::span<const std::uint8_t>(five)); }),
              "data length 5 does not match 3x2 = 6");
    EXPECT_EQ(message_of<ValueError>(
                  [&] { raster(3, 2, std::make_shared<ByteGrid>(7, std::uint8_t{1})); }),
              "data length 7 does not match 3x2 = 6");
    EXPECT_EQ(message_of<ValueError>(
                  [&] { raster(0, 4, std::make_shared<ByteGrid>(1, std::uint8_t{1})); }),
              "data length 1 does not match 0x4 = 0");
}

TEST(TactileRasterTest, AcceptedFieldsAreStoredConverted) {
    const TactileRaster r(std::size_t{4}, 5, "  300 ", 100, 50.5, {}, 1);
    EXPECT_EQ(r.width(), 4);
    EXPECT_EQ(r.height(), 5);
    EXPECT_EQ(r.dpi(), 300.0);
    EXPECT_EQ(r.page_width_mm(), 100.0);
    EXPECT_EQ(r.page_height_mm(), 50.5);
    EXPECT_EQ(r.bit_depth(), 1);
    EXPECT_EQ(r.data().size(), 20u);
    EXPECT_FALSE(r.provenance());
    EXPECT_FALSE(r.owner());
    EXPECT_EQ(TactileRaster::blank(2, 2, {.dpi = 20, .page_width_mm = 1, .page_height_mm = 1})
                  .bit_depth(),
              8);
}

TEST(TactileRasterTest, OmittedOrEmptyGridIsAllocatedFlat) {
    const std::vector<std::uint8_t> none;
    for (const TactileRaster& r :
         {raster(3, 2), raster(3, 2, std::span<const std::uint8_t>(none)),
          raster(3, 2, std::make_shared<ByteGrid>()), raster(3, 2, std::shared_ptr<ByteGrid>())}) {
        EXPECT_EQ(r.data(), ByteGrid(6, 0));
    }
}

TEST(TactileRasterTest, ReadOnlyBytesAreCopied) {
    const std::vector<std::uint8_t> bytes{0, 1, 2, 3, 4, 5};
    TactileRaster r = raster(3, 2, std::span<const std::uint8_t>(bytes));
    r.set_raise(0, 0, 200);
    EXPECT_EQ(r.get(0, 0), 200);
    EXPECT_EQ(r.get(2, 1), 5);
    EXPECT_EQ(bytes[0], 0);
}

TEST(TactileRasterTest, WritableGridIsShared) {
    auto grid = std::make_shared<ByteGrid>(6, std::uint8_t{0});
    TactileRaster r = raster(3, 2, grid);
    r.set_raise(1, 1, 9);
    EXPECT_EQ((*grid)[4], 9);
    EXPECT_EQ(&r.data(), grid.get());
}

TEST(TactileRasterTest, ASharedGridShortenedByItsOtherHolderIsNeverOverrun) {
    auto grid = std::make_shared<ByteGrid>(6, std::uint8_t{0});
    TactileRaster r = raster(3, 2, grid);
    grid->resize(2);
    const char* message =
        "data length 2 no longer matches 3x2 = 6; a shared grid must keep its length";
    EXPECT_EQ(message_of<core::IndexError>([&] { r.set_raise(2, 1, 9); }), message);
    EXPECT_EQ(message_of<core::IndexError>([&] { r.get(2, 1); }), message);
    r.set_raise(1, 0, 9);  // still inside what is left
    EXPECT_EQ(r.get(1, 0), 9);
    EXPECT_EQ(r.get(5, 0), 0);  // outside the raster as ever
}

// ---------------------------------------------------------------------------
// Zero-area rasters

TEST(TactileRasterTest, ZeroAreaIsAValueButNotRenderable) {
    const TactileRaster wide = raster(0, 5);
    EXPECT_TRUE(wide.data().empty());
    EXPECT_EQ(wide.raised_count(), 0);
    EXPECT_EQ(message_of<ValueError>([&] { wide.require_renderable(); }),
              "cannot render a zero-area raster (0x5): image formats require positive dimensions");
    EXPECT_EQ(message_of<ValueError>([] { raster(3, 0).require_renderable(); }),
              "cannot render a zero-area raster (3x0): image formats require positive dimensions");
    EXPECT_EQ(message_of<ValueError>([] { raster(1, 1).require_renderable(); }),
              kelvara_test::no_error);
}

// ---------------------------------------------------------------------------
// Reading and writing levels

struct RaiseCase {
    std::vector<std::int64_t> levels;  // written in order at one pixel
    int expected;
};

class RaiseKeepsTheMaximum : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(RaiseKeepsTheMaximum, AfterClamping) {
    TactileRaster r = raster(4, 3);
    for (const std::int64_t level : GetParam().levels) r.set_raise(2, 1, level);
    EXPECT_EQ(r.get(2, 1), GetParam().expected);
    EXPECT_EQ(r.data()[1 * 4 + 2], GetParam().expected);
    EXPECT_EQ(r.raised_count(), GetParam().expected > 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RaiseKeepsTheMaximum,
    ::testing::Values(RaiseCase{{300}, 255}, RaiseCase{{-5}, 0}, RaiseCase{{120, 40}, 120},
                      RaiseCase{{40, 120}, 120}, RaiseCase{{255, 0}, 255},
                      RaiseCase{{std::numeric_limits<std::int64_t>::min()}, 0},
                      RaiseCase{{std::numeric_limits<std::int64_t>::max()}, 255},
                      RaiseCase{{7, -100, 6}, 7}));

struct OutsideCase {
    std::int64_t x;
    std::int64_t y;
};

class OutsideTheGrid : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(OutsideTheGrid, WritesAreIgnoredAndReadsGiveZero) {
    TactileRaster r = raster(4, 3);
    r.enable_provenance();
    r.begin_element("E");
    r.set_raise(GetParam().x, GetParam().y, 200);
    EXPECT_FALSE(r.in_bounds(GetParam().x, GetParam().y));
    EXPECT_EQ(r.get(GetParam().x, GetParam().y), 0);
    EXPECT_EQ(r.raised_count(), 0);
    EXPECT_TRUE(r.provenance()->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutsideTheGrid,
    ::testing::Values(OutsideCase{-1, 0}, OutsideCase{4, 0}, OutsideCase{0, 3}, OutsideCase{0, -1},
                      OutsideCase{4, 3}, OutsideCase{std::numeric_limits<std::int64_t>::max(), 0},
                      OutsideCase{0, std::numeric_limits<std::int64_t>::min()}));

TEST(TactileRasterTest, RaisedCountHonoursTheThreshold) {
    TactileRaster r = raster(3, 2);
    EXPECT_EQ(r.raised_count(), 0);
    EXPECT_EQ(r.raised_count(0), 6);
    EXPECT_EQ(r.raised_count(-3), 6);
    r.set_raise(0, 0, 10);
    r.set_raise(1, 0, 200);
    r.set_raise(2, 1, 255);
    EXPECT_EQ(r.raised_count(), 3);
    EXPECT_EQ(r.raised_count(200), 2);
    EXPECT_EQ(r.raised_count(255), 1);
    EXPECT_EQ(r.raised_count(256), 0);
}

// ---------------------------------------------------------------------------
// Provenance

TEST(TactileRasterTest, NothingIsRecordedWhileRecordingIsOff) {
    TactileRaster r = raster(10, 4);
    r.begin_element("E");
    r.set_raise(2, 1, 5);
    EXPECT_FALSE(r.provenance());
    EXPECT_EQ(r.owner(), "E");
    EXPECT_EQ(r.get(2, 1), 5);
}

TEST(TactileRasterTest, RecordsFlatIndicesPerElement) {
    TactileRaster r = raster(10, 4);
    r.enable_provenance();
    r.set_raise(0, 0, 9);  // no owner yet: not attributed
    r.begin_element("E");
    r.set_raise(2, 1, 50);
    r.set_raise(2, 1, 10);  // already higher: still covered by E
    r.begin_element("F");
    r.set_raise(2, 1, 5);
    r.set_raise(9, 3, 5);
    r.begin_element(std::nullopt);
    r.set_raise(5, 0, 5);
    r.enable_provenance();  // a second call keeps what was recorded
    EXPECT_EQ(*r.provenance(), (Provenance{{"E", {12}}, {"F", {12, 39}}}));
    EXPECT_EQ(r.get(2, 1), 50);
}

// A run is set_raise on each of its pixels: clipped to the row, levels
// clamped and kept at their maximum, every pixel attributed to the owner.
TEST(TactileRasterTest, RaiseRunIsSetRaiseOnEachPixel) {
    struct Run {
        std::int64_t y, x0, x1, level;
    };
    const Run runs[] = {
        {1, 2, 6, 40}, {1, 4, 20, 90}, {3, -5, 3, 300},
        {0, 7, 2, 9},  {-1, 0, 9, 9},  {4, 0, 9, 9},
        {2, 9, 9, -4}, {2, 10, 30, 9}, {0, std::numeric_limits<std::int64_t>::min(), 1, 7}};
    TactileRaster by_run = raster(10, 4);
    TactileRaster by_pixel = raster(10, 4);
    by_run.enable_provenance();
    by_pixel.enable_provenance();
    for (const Run& run : runs) {
        by_run.begin_element('R' + std::to_string(run.level));
        by_pixel.begin_element('R' + std::to_string(run.level));
        by_run.raise_run(run.y, run.x0, run.x1, run.level);
        for (std::int64_t x = std::max<std::int64_t>(run.x0, -1); x <= run.x1; ++x) {
            by_pixel.set_raise(x, run.y, run.level);
        }
    }
    EXPECT_EQ(by_run, by_pixel);
    EXPECT_EQ(*by_run.provenance(), *by_pixel.provenance());
    EXPECT_GT(by_run.raised_count(), 0);

    auto grid = std::make_shared<ByteGrid>(6, std::uint8_t{0});
    TactileRaster shortened = raster(3, 2, grid);
    grid->resize(4);
    EXPECT_THROW(shortened.raise_run(1, 0, 2, 9), core::IndexError);
}

// Runs every period are the pixels whose distance from `first` modulo the
// period is below the length, cut to the span, with or without recording.
TEST(TactileRasterTest, RaiseRunsIsTheRunsOfAPeriodicRow) {
    struct Case {
        std::int64_t y, x0, x1, first, period, length;
    };
    const Case cases[] = {
        {0, 0, 19, 0, 4, 1},
        {1, 3, 17, 2, 5, 2},
        {2, -4, 30, -13, 3, 1},
        {3, 5, 5, 100, 7, 3},
        {0, 2, 18, 1, 2, 2},
        {1, 0, 19, 0, 3, 9},
        {2, 0, 19, 0, 0, 1},
        {3, 0, 19, 4, 6, 0},
        {5, 0, 19, 0, 2, 1},
        {0, 9, 3, 0, 2, 1},
        {1, 0, 19, std::numeric_limits<std::int64_t>::min(), 7, 2},
    };
    for (const bool recording : {false, true}) {
        for (const Case& c : cases) {
            TactileRaster got = raster(20, 4);
            TactileRaster want = raster(20, 4);
            if (recording) {
                got.enable_provenance();
                want.enable_provenance();
                got.begin_element("E");
                want.begin_element("E");
            }
            got.raise_runs(c.y, c.x0, c.x1, c.first, c.period, c.length, 77);
            for (std::int64_t x = c.x0; x <= c.x1 && c.period >= 1; ++x) {
                __extension__ using Wide = __int128;
                Wide phase = (Wide{x} - c.first) % c.period;
                if (phase < 0) phase += c.period;
                if (phase < c.length) want.set_raise(x, c.y, 77);
            }
            EXPECT_EQ(got, want) << c.x0 << ".." << c.x1 << " from " << c.first << " every "
                                 << c.period << " for " << c.length;
            EXPECT_EQ(got.provenance(), want.provenance());
        }
    }
}

// ---------------------------------------------------------------------------
// Value behaviour

TEST(TactileRasterTest, EqualityIgnoresProvenanceAndOwner) {
    TactileRaster a = raster(3, 2);
    TactileRaster b = raster(3, 2);
    a.enable_provenance();
    a.begin_element("E");
    a.set_raise(0, 0, 1);
    b.set_raise(0, 0, 1);
    EXPECT_EQ(a, b);
    b.set_raise(1, 0, 1);
    EXPECT_NE(a, b);
    EXPECT_NE(raster(3, 2), TactileRaster(3, 2, 300.0, 210.0, 297.0, {}, 1));
    EXPECT_NE(raster(3, 2), TactileRaster(3, 2, 150.0, 210.0, 297.0));
    EXPECT_NE(raster(3, 2), raster(2, 3));
}

TEST(TactileRasterTest, CopiesOwnTheirGridAndMovesLeaveAnEmptyRaster) {
    TactileRaster original = raster(3, 2);
    TactileRaster copy = original;
    copy.set_raise(0, 0, 7);
    EXPECT_EQ(original.get(0, 0), 0);
    EXPECT_EQ(copy.get(0, 0), 7);

    TactileRaster moved = std::move(copy);
    EXPECT_EQ(moved.get(0, 0), 7);
    EXPECT_EQ(copy.width(), 0);  // NOLINT(bugprone-use-after-move): the documented state
    EXPECT_EQ(copy.raised_count(), 0);
    copy.set_raise(0, 0, 1);
    EXPECT_EQ(copy.get(0, 0), 0);

    copy = moved;
    EXPECT_EQ(copy, moved);
}

TEST(TactileRasterTest, DebugTextLeavesOutProvenance) {
    TactileRaster r = raster(3, 2);
    r.enable_provenance();
    r.begin_element("secret-id");
    EXPECT_EQ(r.to_string(),
              "TactileRaster(width=3, height=2, dpi=300.0, page_width_mm=210.0, "
              "page_height_mm=297.0, data=<6 bytes>, bit_depth=8)");
}

TEST(TactileRasterTest, AClipLimitsEveryWriteUntilLifted) {
    // Clip to x 2..5, y 1..2 of a 10 x 4 grid; each writer is cut to it.
    TactileRaster r = raster(10, 4);
    r.enable_provenance();
    r.begin_element("E");
    r.clip_to(2, 1, 5, 2);
    r.set_raise(1, 1, 9);               // left of it
    r.set_raise(3, 0, 9);               // above it
    r.set_raise(3, 1, 9);               // inside
    r.raise_run(2, 0, 9, 7);            // cut to 2..5
    r.raise_run(3, 0, 9, 7);            // below it
    r.raise_runs(1, 0, 9, 0, 2, 1, 5);  // every other pixel, cut to 2..5
    TactileRaster copy = r;             // a copy keeps the clip
    copy.set_raise(0, 0, 9);
    EXPECT_EQ(copy.get(0, 0), 0);
    r.clear_clip();
    r.set_raise(0, 0, 3);
    EXPECT_EQ(pixels(r), (std::vector<int>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 0, 5, 9, 5, 0, 0, 0, 0, 0,  //
                                           0, 0, 7, 7, 7, 7, 0, 0, 0, 0,  //
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(*r.provenance(), (Provenance{{"E", {0, 12, 13, 14, 22, 23, 24, 25}}}));
    // The clip is no part of the raster's value.
    TactileRaster clipped = raster(10, 4);
    clipped.clip_to(0, 0, 1, 1);
    EXPECT_EQ(clipped, raster(10, 4));
}

TEST(TactileRasterTest, ClipRunsLimitEveryWriteWithinTheClipBoxUntilLifted) {
    // Row 1 lets x 1..2 and 6..8 through, row 2 x 4; the box x 2..7 holds too.
    TactileRaster r = raster(10, 4);
    r.enable_provenance();
    r.begin_element("E");
    r.clip_to(2, 0, 7, 3);
    r.clip_to_runs(
        std::make_shared<const ClipRuns>(ClipRuns{.y0 = 1, .rows = {{{1, 2}, {6, 8}}, {{4, 4}}}}));
    r.set_raise(1, 1, 9);               // in a run, outside the box
    r.set_raise(2, 1, 9);               // in both
    r.set_raise(3, 1, 9);               // between the runs
    r.set_raise(4, 0, 9);               // a row without runs
    r.raise_run(1, 0, 9, 7);            // cut to 2 and 6..7
    r.raise_runs(2, 0, 9, 0, 2, 1, 5);  // every other pixel: 4 is one
    r.raise_runs(3, 0, 9, 0, 1, 1, 5);  // past the last row of runs
    TactileRaster copy = r;             // a copy keeps the runs
    copy.set_raise(3, 1, 9);
    EXPECT_EQ(copy.get(3, 1), 0);
    r.clear_clip();
    r.set_raise(0, 0, 3);
    EXPECT_EQ(pixels(r), (std::vector<int>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 0, 9, 0, 0, 0, 7, 7, 0, 0,  //
                                           0, 0, 0, 0, 5, 0, 0, 0, 0, 0,  //
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(*r.provenance(), (Provenance{{"E", {0, 12, 16, 17, 24}}}));
}

}  // namespace
}  // namespace kelvara::ir
