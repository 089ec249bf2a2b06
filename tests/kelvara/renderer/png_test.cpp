#include "kelvara/renderer/png.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/renderer/registry.hpp"

namespace {

using kelvara::ir::ByteGrid;
using kelvara::ir::TactileRaster;
using kelvara::renderer::raster_to_png;

TactileRaster raster(std::int64_t w, std::int64_t h, ByteGrid levels, double dpi = 72.0,
                     double mm_w = 10.0, double mm_h = 10.0, std::int64_t depth = 8) {
    return TactileRaster(w, h, dpi, mm_w, mm_h, std::make_shared<ByteGrid>(std::move(levels)),
                         kelvara::core::JsonValue::integer(depth));
}

std::uint32_t be32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The inflated content of the one IDAT chunk.
std::string idat_content(const std::string& png) {
    EXPECT_EQ(png.substr(58, 4), "IDAT");
    const std::uint32_t n = be32(png, 54);
    std::string out(1 << 16, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(png.data() + 62), n),
              Z_OK);
    out.resize(size);
    return out;
}

// Decodes with libpng; the grey values row by row.
std::vector<std::uint8_t> decode(const std::string& png, png_uint_32& w, png_uint_32& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    w = image.width;
    h = image.height;
    return pixels;
}

TEST(Png, ImageDataIsInvertedUnfilteredRows) {
    EXPECT_EQ(idat_content(raster_to_png(raster(1, 1, {0}))), std::string("\x00\xFF", 2));
    EXPECT_EQ(idat_content(raster_to_png(raster(1, 1, {255}))), std::string("\x00\x00", 2));
    EXPECT_EQ(idat_content(raster_to_png(raster(2, 2, {0, 255, 128, 1}))),
              std::string("\x00\xFF\x00\x00\x7F\xFE", 6));
}

TEST(Png, ChunkLayoutAndLibpngReadsItBack) {
    const std::string png = raster_to_png(raster(2, 2, {0, 255, 128, 1}));
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 2u);
    EXPECT_EQ(be32(png, 20), 2u);
    EXPECT_EQ(png.substr(24, 5), std::string("\x08\x00\x00\x00\x00", 5));
    EXPECT_EQ(png.substr(37, 4), "pHYs");
    EXPECT_EQ(png[49], '\x01');
    EXPECT_EQ(png.substr(png.size() - 12), std::string("\x00\x00\x00\x00IEND\xAE\x42\x60\x82", 12));
    png_uint_32 w = 0, h = 0;
    const auto pixels = decode(png, w, h);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{255, 0, 127, 254}));
}

TEST(Png, DensityFromThePageMillimetres) {
    const std::string png = raster_to_png(raster(100, 100, ByteGrid(10000, 0), 72.0, 25.4, 25.4));
    EXPECT_EQ(be32(png, 41), 3937u);
    EXPECT_EQ(be32(png, 45), 3937u);
    png_uint_32 w = 0, h = 0;
    EXPECT_EQ(decode(png, w, h).size(), 10000u);
    EXPECT_EQ(raster_to_png(raster(3, 1, {1, 2, 3}, 72.0)),
              raster_to_png(raster(3, 1, {1, 2, 3}, 300.0)));
    EXPECT_EQ(idat_content(raster_to_png(raster(1, 1, {255}, 72.0, 10.0, 10.0, 1))),
              std::string("\x00\x00", 2));
}

TEST(Png, ZeroAreaIsRefused) {
    const TactileRaster empty(4, 0, 72.0, 10.0, 10.0);
    try {
        (void)raster_to_png(empty);
        FAIL();
    } catch (const kelvara::core::ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "cannot render a zero-area raster (4x0): image formats require positive "
                     "dimensions");
    }
}

TEST(Png, RendersByName) {
    const auto renderer = kelvara::renderer::renderer_registry().get("png");
    EXPECT_EQ(renderer->consumes(), "tactile_raster");
    const TactileRaster r = raster(1, 1, {7});
    EXPECT_EQ(std::get<kelvara::core::RenderedBytes>(renderer->render(&r)).bytes, raster_to_png(r));
}

}  // namespace
