#include "kelvara/backend/tactile/asset_limits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "kelvara/backend/tactile/asset_limits_json.hpp"
#include "kelvara/core/builtin_errors.hpp"

namespace {

using kelvara::backend::tactile::DEFAULT_GRAPHIC_ASSET_LIMITS;
using kelvara::backend::tactile::GraphicAssetLimits;
using kelvara::backend::tactile::GraphicAssetTooLargeError;
using kelvara::core::Json;
constexpr std::int64_t kMax = INT64_MAX;

std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const GraphicAssetTooLargeError& e) {
        return e.what();
    } catch (const kelvara::core::ValueError& e) {
        return std::string("ValueError: ") + e.what();
    }
    return "passed";
}

TEST(GraphicAssetLimits, DefaultsAndUnlimited) {
    const GraphicAssetLimits d;
    EXPECT_EQ(d.max_asset_bytes(), 33554432);
    EXPECT_EQ(d.max_asset_pixels(), 30000000);
    EXPECT_TRUE(d.allow_filesystem());
    EXPECT_EQ(DEFAULT_GRAPHIC_ASSET_LIMITS, d);
    const GraphicAssetLimits u = GraphicAssetLimits::unlimited();
    EXPECT_EQ(u.max_asset_bytes(), kMax);
    EXPECT_EQ(u.max_asset_pixels(), kMax);
    EXPECT_TRUE(u.allow_filesystem());
    EXPECT_EQ(refusal([&] { u.check_uri_payload(kMax); }), "passed");
    EXPECT_EQ(refusal([&] { u.check_bytes(kMax); }), "passed");
    EXPECT_EQ(refusal([&] { u.check_pixels(kMax, 1); }), "passed");
    EXPECT_EQ(refusal([&] { u.check_pixels(3037000499, 3037000499); }), "passed");
}

TEST(GraphicAssetLimits, ConstructionChecks) {
    EXPECT_EQ(refusal([] { GraphicAssetLimits(-1); }),
              "ValueError: GraphicAssetLimits.max_asset_bytes must be >= 0, got -1 \u2014 a "
              "negative ceiling rejects every image rather than loosening the budget (use "
              "GraphicAssetLimits.unlimited() for no ceiling)");
    EXPECT_NE(refusal([] { GraphicAssetLimits(-1, -1); }).find("max_asset_bytes"),
              std::string::npos);
    EXPECT_EQ(refusal([] {
                  kelvara::backend::tactile::graphic_asset_limits_from_json(Json(5), Json(true),
                                                                            Json(true));
              }),
              "ValueError: GraphicAssetLimits.max_asset_pixels must be an int, got bool (True)");
    EXPECT_EQ(refusal([] {
                  kelvara::backend::tactile::graphic_asset_limits_from_json(Json(5), Json(5),
                                                                            Json(1));
              }),
              "ValueError: GraphicAssetLimits.allow_filesystem must be a bool, got int (1)");
    EXPECT_EQ(
        kelvara::backend::tactile::graphic_asset_limits_from_json(Json(0), Json(7), Json(false)),
        GraphicAssetLimits(0, 7, false));
}

TEST(GraphicAssetLimits, CeilingsAreStrict) {
    const GraphicAssetLimits zero(0);
    EXPECT_EQ(refusal([&] { zero.check_bytes(0); }), "passed");
    EXPECT_EQ(refusal([&] { zero.check_bytes(1); }),
              "graphic asset exceeds the asset_bytes limit: 1 bytes > 0 bytes");
    const GraphicAssetLimits& d = DEFAULT_GRAPHIC_ASSET_LIMITS;
    EXPECT_EQ(refusal([&] { d.check_bytes(33554432, "data URI payload"); }), "passed");
    EXPECT_EQ(refusal([&] { d.check_bytes(33554433, "data URI payload"); }),
              "graphic asset exceeds the asset_bytes limit: 33554433 bytes > 33554432 bytes (data "
              "URI payload)");
    EXPECT_EQ(refusal([&] { d.check_uri_payload(44739250); }), "passed");
    EXPECT_EQ(refusal([&] { d.check_uri_payload(44739251); }),
              "graphic asset exceeds the asset_bytes limit: 44739251 bytes > 33554432 bytes (data "
              "URI payload characters)");
    EXPECT_EQ(refusal([&] { d.check_pixels(6000, 5000); }), "passed");
    EXPECT_EQ(refusal([&] { d.check_pixels(6000, 5001); }),
              "graphic asset exceeds the asset_pixels limit: 30006000 pixels > 30000000 pixels "
              "(6000x5001)");
    EXPECT_NE(refusal([&] { d.check_pixels(kMax, kMax); }), "passed");
}

class ReadBounded : public ::testing::Test {
  protected:
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kelvara_assets_" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string file(const std::string& name, const std::string& content) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
};

TEST_F(ReadBounded, ReadsUpToTheCeilingAndRefusesPastIt) {
    const GraphicAssetLimits limits(5);
    const std::string exact = file("exact", "12345");
    EXPECT_EQ(limits.read_bounded(exact), "12345");
    const std::string longer = file("longer", "123456");
    EXPECT_EQ(refusal([&] { (void)limits.read_bounded(longer); }),
              "graphic asset exceeds the asset_bytes limit: 6 bytes > 5 bytes (" + longer + ")");
    EXPECT_EQ(GraphicAssetLimits::unlimited().read_bounded(longer), "123456");
}

TEST_F(ReadBounded, PipesDevicesAndMissingPaths) {
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(refusal([&] { (void)DEFAULT_GRAPHIC_ASSET_LIMITS.read_bounded(fifo); }),
              "graphic asset exceeds the asset_bytes limit: 0 bytes > 33554432 bytes (" + fifo +
                  " is not a regular file)");
    EXPECT_NE(refusal([] {
                  (void)DEFAULT_GRAPHIC_ASSET_LIMITS.read_bounded("/dev/zero");
              }).find("/dev/zero is not a regular file"),
              std::string::npos);
    EXPECT_THROW((void)DEFAULT_GRAPHIC_ASSET_LIMITS.read_bounded((dir / "missing").string()),
                 kelvara::core::FileNotFoundError);
}

}  // namespace
