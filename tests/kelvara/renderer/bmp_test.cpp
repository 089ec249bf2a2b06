#include "kelvara/renderer/bmp.hpp"

#include <gtest/gtest.h>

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
using kelvara::renderer::BmpOptions;
using kelvara::renderer::BmpRenderer;
using kelvara::renderer::raster_to_bmp;

std::uint32_t u32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint32_t u16(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

TactileRaster sample(const nlohmann::json& bit_depth = 8) {
    auto grid = std::make_shared<ByteGrid>(ByteGrid{0, 128, 255, 255, 127, 0});
    return TactileRaster(3, 2, 72.0, 3.0, 2.0, grid,
                         kelvara::core::JsonValue::integer(bit_depth.get<std::int64_t>()));
}

TEST(Bmp, EightBitFileOfTheSampleRaster) {
    const std::string b = raster_to_bmp(sample());
    ASSERT_EQ(b.size(), 1086u);
    EXPECT_EQ(b.substr(0, 14),
              std::string("\x42\x4D\x3E\x04\x00\x00\x00\x00\x00\x00\x36\x04\x00\x00", 14));
    EXPECT_EQ(u32(b, 14), 40u);
    EXPECT_EQ(u32(b, 18), 3u);
    EXPECT_EQ(u32(b, 22), 2u);
    EXPECT_EQ(u16(b, 26), 1u);
    EXPECT_EQ(u16(b, 28), 8u);
    EXPECT_EQ(u32(b, 30), 0u);
    EXPECT_EQ(u32(b, 34), 8u);
    EXPECT_EQ(u32(b, 38), 1000u);
    EXPECT_EQ(u32(b, 42), 1000u);
    EXPECT_EQ(u32(b, 46), 256u);
    EXPECT_EQ(u32(b, 50), 0u);
    EXPECT_EQ(b.substr(54 + 4 * 200, 4), std::string("\xC8\xC8\xC8\x00", 4));
    EXPECT_EQ(b.substr(1078), std::string("\x00\x80\xFF\x00\xFF\x7F\x00\x00", 8));
}

TEST(Bmp, OneBitFileOfTheSampleRaster) {
    const std::string b = raster_to_bmp(sample(), BmpOptions{1, 128});
    ASSERT_EQ(b.size(), 70u);
    EXPECT_EQ(u32(b, 2), 70u);
    EXPECT_EQ(u32(b, 10), 62u);
    EXPECT_EQ(u16(b, 28), 1u);
    EXPECT_EQ(u32(b, 34), 8u);
    EXPECT_EQ(u32(b, 46), 2u);
    EXPECT_EQ(b.substr(54, 8), std::string("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8));
    EXPECT_EQ(b.substr(62), std::string("\x60\x00\x00\x00\x80\x00\x00\x00", 8));
}

TEST(Bmp, SinglePixelAndRowStrides) {
    const TactileRaster one(1, 1, 72.0, 1.0, 1.0);
    const std::string b = raster_to_bmp(one);
    ASSERT_EQ(b.size(), 1082u);
    EXPECT_EQ(b.substr(1078), std::string("\xFF\x00\x00\x00", 4));
    EXPECT_EQ(u32(b, 38), 1000u);
    struct Case {
        std::int64_t width, depth;
        std::uint32_t stride;
    };
    for (const Case& c : {Case{4, 8, 4}, Case{5, 8, 8}, Case{32, 1, 4}, Case{33, 1, 8}}) {
        const TactileRaster r(c.width, 1, 72.0, 10.0, 10.0);
        EXPECT_EQ(u32(raster_to_bmp(r, BmpOptions{c.depth, 128}), 34), c.stride) << c.width;
    }
}

std::string refusal(const TactileRaster& r, BmpOptions options) {
    try {
        (void)raster_to_bmp(r, options);
    } catch (const kelvara::core::ValueError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(Bmp, RefusesBadArgumentsInOrder) {
    const TactileRaster empty(4, 0, 72.0, 10.0, 10.0);
    EXPECT_EQ(refusal(empty, BmpOptions{4, 300}),
              "cannot render a zero-area raster (4x0): image formats require positive dimensions");
    EXPECT_EQ(refusal(sample(), BmpOptions{4, 128}), "unsupported bit_depth 4; use 8 or 1");
    EXPECT_EQ(refusal(sample(), BmpOptions{8, 300}), "threshold must be in 0..255, got 300");
    EXPECT_EQ(refusal(sample(), BmpOptions{1, -1}), "threshold must be in 0..255, got -1");
    EXPECT_EQ(refusal(sample(), BmpOptions{1, 0}), "accepted");
    EXPECT_EQ(refusal(sample(), BmpOptions{1, 255}), "accepted");
}

TEST(Bmp, ThresholdEndsAllBlackOrOnlyFullLevels) {
    const std::string black = raster_to_bmp(sample(), BmpOptions{1, 0});
    EXPECT_EQ(black.substr(62), std::string(8, '\0'));
    const std::string full = raster_to_bmp(sample(), BmpOptions{1, 255});
    EXPECT_EQ(full.substr(62), std::string("\x60\x00\x00\x00\xC0\x00\x00\x00", 8));
}

TEST(Bmp, FileTooLargeForTheHeaderIsRefusedBeforeAllocation) {
    const TactileRaster tall(1, std::int64_t{1} << 30, 72.0, 1.0, 1000000.0);
    EXPECT_NE(refusal(tall, BmpOptions{8, 128}).find("too large for a BMP file"),
              std::string::npos);
}

TEST(Bmp, RegistryRendererFollowsTheRastersDepth) {
    const auto renderer = kelvara::renderer::renderer_registry().get("bmp");
    EXPECT_EQ(renderer->name(), "bmp");
    EXPECT_EQ(renderer->consumes(), "tactile_raster");
    const TactileRaster one_bit = sample(1);
    const auto out = renderer->render(&one_bit);
    EXPECT_EQ(std::get<kelvara::core::RenderedBytes>(out).bytes.size(), 70u);
    BmpRenderer eight;
    eight.bit_depth = 8;
    EXPECT_EQ(std::get<kelvara::core::RenderedBytes>(eight.render(&one_bit)).bytes.size(), 1086u);
    BmpRenderer bad;
    bad.threshold = 300;
    EXPECT_THROW((void)bad.render(&one_bit), kelvara::core::ValueError);
}

}  // namespace
