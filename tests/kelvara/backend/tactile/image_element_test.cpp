#include "kelvara/backend/tactile/image_element.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/tactile/image.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/xml.hpp"

namespace {

namespace tactile = kelvara::backend::tactile;
using kelvara::core::make_element;
using kelvara::core::WarningCollector;
using kelvara::ir::TactileRaster;
using tactile::Affine;
using tactile::DeviceBox;
using tactile::State;
using Px = std::pair<std::int64_t, std::int64_t>;
using Attrs = std::vector<kelvara::core::XmlAttribute>;

TactileRaster blank(std::int64_t w = 20, std::int64_t h = 20) {
    return TactileRaster(w, h, 100.0, 25.4, 25.4);
}

std::string base64(const std::string& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += abc[(v >> s) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A top-down 24-bit BMP of grey pixels, `rows` top first.
std::string gray_bmp(const std::vector<std::vector<std::uint8_t>>& rows) {
    const auto w = static_cast<std::uint32_t>(rows[0].size());
    const auto h = static_cast<std::uint32_t>(rows.size());
    const std::uint32_t stride = (w * 24 + 31) / 32 * 4;
    std::string b(54 + stride * h, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)));
    b[26] = 1;
    b[28] = 24;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            for (int k = 0; k < 3; ++k)
                b[54 + y * stride + x * 3 + k] = static_cast<char>(rows[y][x]);
        }
    }
    return b;
}

std::set<Px> raised(const TactileRaster& r) {
    std::set<Px> out;
    for (std::int64_t y = 0; y < r.height(); ++y)
        for (std::int64_t x = 0; x < r.width(); ++x)
            if (r.get(x, y) > 0) out.emplace(x, y);
    return out;
}

std::vector<std::string> keys_warned(const WarningCollector& sink) {
    std::vector<std::string> out;
    for (const auto& w : sink.warnings()) out.push_back(w.code + ": " + w.message);
    return out;
}

void place(const Attrs& attrs, TactileRaster& raster, const State& st) {
    const auto elem = make_element("image", attrs);
    tactile::h_image(*elem, raster, st, 3, std::string("red"));
}

TEST(SampleImage, TwoByTwoPictureInAFourUnitBox) {
    auto raster = blank(6, 6);
    const Affine full{4.0, 0.0, 0.0, 4.0, 0.0, 0.0};
    const auto box = tactile::image_device_box(full, 6, 6);
    ASSERT_EQ(box, (DeviceBox{0, 0, 4, 4}));  // the far edge's ceiling is an inclusive index
    const std::vector<std::uint8_t> levels{255, 0, 0, 128};
    tactile::sample_image(raster, *box, *full.inverse(), 2, 2, levels);
    std::set<Px> top, bottom;
    for (std::int64_t y = 0; y < 6; ++y) {
        for (std::int64_t x = 0; x < 6; ++x) {
            if (raster.get(x, y) == 255) top.emplace(x, y);
            if (raster.get(x, y) == 128) bottom.emplace(x, y);
        }
    }
    EXPECT_EQ(top, (std::set<Px>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(bottom, (std::set<Px>{{2, 2}, {3, 2}, {2, 3}, {3, 3}}));
    EXPECT_EQ(raster.raised_count(), 8);
}

TEST(SampleImage, RotatedPictureLeavesCornersOfItsBoxFlat) {
    auto raster = blank(40, 40);
    const Affine full =
        tactile::parse_transform("translate(20,5) rotate(45)").then(Affine{20, 0, 0, 20, 0, 0});
    const auto box = tactile::image_device_box(full, 40, 40);
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, (DeviceBox{5, 5, 35, 34}));
    const std::vector<std::uint8_t> levels(4, 200);
    tactile::sample_image(raster, *box, *full.inverse(), 2, 2, levels);
    EXPECT_EQ(raster.get(20, 20), 200);
    EXPECT_EQ(raster.get(6, 6), 0);
    EXPECT_EQ(raster.get(34, 33), 0);
}

TEST(SampleImage, NeverLowersAPixel) {
    auto raster = blank(4, 4);
    raster.set_raise(1, 1, 255);
    const Affine full{4, 0, 0, 4, 0, 0};
    tactile::sample_image(raster, {0, 0, 3, 3}, *full.inverse(), 1, 1,
                          std::vector<std::uint8_t>{100});
    EXPECT_EQ(raster.get(1, 1), 255);
    EXPECT_EQ(raster.get(2, 2), 100);
}

TEST(ImageDeviceBox, ClippedOffPageAndOverflow) {
    EXPECT_EQ(tactile::image_device_box(Affine{10, 0, 0, 4, 15, 2}, 20, 20),
              (DeviceBox{15, 2, 19, 6}));
    for (const Affine& off :
         {Affine{5, 0, 0, 5, -10, 0}, Affine{5, 0, 0, 5, 0, -10}, Affine{5, 0, 0, 5, 25, 0},
          Affine{5, 0, 0, 5, 0, 25}, Affine{1e308, 0, 0, 1e308, 1e308, 0}}) {
        EXPECT_FALSE(tactile::image_device_box(off, 20, 20));
    }
}

TEST(ImageElement, SkipReasonsWarnOncePerKey) {
    WarningCollector sink;
    State st;
    st.warnings = &sink;
    st.asset_limits = tactile::GraphicAssetLimits(1000, 1000, false);
    auto raster = blank();
    for (int i = 0; i < 3; ++i) place({{"width", "5"}, {"height", "5"}}, raster, st);
    for (const char* w : {"0", "abc"})
        place({{"href", "data:,x"}, {"width", w}, {"height", "5"}}, raster, st);
    place({{"href", "data:,x"}, {"height", "5"}}, raster, st);
    for (const char* href : {"/etc/passwd", "DATA:,x", " data:,x"}) {
        place({{"href", href}, {"width", "5"}, {"height", "5"}}, raster, st);
    }
    EXPECT_EQ(keys_warned(sink),
              (std::vector<std::string>{
                  "GRAPHICS_IMAGE_LOAD_FAILED: <image> has no href; skipped",
                  "GRAPHICS_IMAGE_LOAD_FAILED: <image> has no positive width/height; skipped",
                  "GRAPHICS_IMAGE_PATH_BLOCKED: the image references a file path, but reading "
                  "local files is disabled for this compile; skipped",
              }));
    EXPECT_EQ(raster.raised_count(), 0);
}

TEST(ImageElement, FailedLoadsWarnOncePerReference) {
    WarningCollector sink;
    State st;
    st.warnings = &sink;
    auto raster = blank();
    place({{"href", "data:,hello"}, {"width", "5"}, {"height", "5"}}, raster, st);
    place({{"href", "data:,hello"}, {"width", "5"}, {"height", "5"}}, raster, st);
    place({{"href", "data:,other"}, {"width", "5"}, {"height", "5"}}, raster, st);
    ASSERT_EQ(sink.size(), 2u);
    EXPECT_EQ(sink.warnings()[0].code, "GRAPHICS_IMAGE_LOAD_FAILED");
    EXPECT_EQ(sink.warnings()[0].message,
              "the referenced image could not be read or decoded; skipped");
    EXPECT_TRUE(st.warned->contains("image:data:,hello"));
    EXPECT_TRUE(st.warned->contains("image:data:,other"));
}

TEST(ImageElement, SingularOrOffPagePlacementReadsNothing) {
    WarningCollector sink;
    State st;
    st.warnings = &sink;
    auto raster = blank();
    // A missing file would warn if it were read.
    const Attrs missing{{"href", "/nonexistent/picture.png"}, {"width", "5"}, {"height", "5"}};
    State singular = st;
    singular.ctm = tactile::parse_transform("scale(0)");
    place(missing, raster, singular);
    for (const char* at :
         {"translate(-50,0)", "translate(0,-50)", "translate(50,0)", "translate(0,50)"}) {
        State moved = st;
        moved.ctm = tactile::parse_transform(at);
        place(missing, raster, moved);
    }
    EXPECT_TRUE(sink.empty());
    place(missing, raster, st);
    EXPECT_EQ(sink.size(), 1u);
}

TEST(ImageElement, DecodedPictureIsPlacedWithItsLevels) {
    const std::string uri = "data:image/bmp;base64," + base64(gray_bmp({{0, 255}, {255, 100}}));
    const auto table = tactile::level_table("threshold", 128, false);
    ASSERT_EQ(table[0], 255);  // dark ink is raised
    ASSERT_EQ(table[255], 0);
    auto raster = blank(10, 10);
    WarningCollector sink;
    State st;
    st.warnings = &sink;
    // Plain href empty: the XLink one is used.
    place({{"href", ""},
           {"{http://www.w3.org/1999/xlink}href", uri},
           {"width", "4"},
           {"height", "4"}},
          raster, st);
    EXPECT_TRUE(sink.empty());
    EXPECT_EQ(raised(raster),
              (std::set<Px>{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {2, 3}, {3, 3}}));
    // Inverted, the light pixels rise instead.
    auto inverted = blank(10, 10);
    place({{"href", uri}, {"width", "4"}, {"height", "4"}, {"data-bk-invert", " YES "}}, inverted,
          st);
    EXPECT_EQ(raised(inverted),
              (std::set<Px>{{2, 0}, {3, 0}, {2, 1}, {3, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}}));
    // A threshold of 100.5 rounds to 100 (halves to even): the 100-grey pixel is no longer raised.
    auto cut = blank(10, 10);
    place({{"href", uri}, {"width", "4"}, {"height", "4"}, {"data-bk-threshold", "100.5"}}, cut,
          st);
    EXPECT_EQ(raised(cut), (std::set<Px>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
}

TEST(ImageElement, DecoderSettingsComeFromTheDataAttributes) {
    const std::string uri =
        "data:image/bmp;base64," +
        base64(gray_bmp({{0, 0, 255, 255}, {0, 0, 255, 255}, {0, 90, 255, 40}, {0, 0, 255, 255}}));
    const Attrs box{{"href", uri}, {"width", "8"}, {"height", "8"}};
    struct Case {
        Attrs extra;
        tactile::ImageOptions options;
    };
    const Case cases[] = {
        {{{"data-bk-mode", " Edge "}}, {.mode = "edge"}},
        {{{"data-bk-mode", "GRAYSCALE"}, {"data-bk-invert", "1"}},
         {.mode = "grayscale", .invert = true}},
        {{{"data-bk-threshold", "201.5"}, {"data-bk-invert", "on"}}, {.threshold = 202}},
        {{{"data-bk-threshold", "abc"}, {"data-bk-invert", "TRUE"}},
         {.threshold = 128, .invert = true}},
        {{{"data-bk-threshold", "-5"}, {"data-bk-invert", "yes"}},
         {.threshold = -5, .invert = true}},
    };
    for (const Case& c : cases) {
        Attrs attrs = box;
        attrs.insert(attrs.end(), c.extra.begin(), c.extra.end());
        auto raster = blank(12, 12);
        WarningCollector sink;
        State st;
        st.warnings = &sink;
        place(attrs, raster, st);
        tactile::ImageOptions options = c.options;
        options.target_w = 9;  // device 0..8: the far edge's ceiling is inclusive
        options.target_h = 9;
        const auto sampler = tactile::load_tactile_image(uri, options);
        // A two-level cut that would raise most of the picture's box is a
        // block: only its outline is raised, 3 px wide (the state's
        // min_radius is 0), measured on the page.
        const bool two_level = options.mode == "threshold";
        const bool block =
            two_level && tactile::raised_fraction(sampler.levels) > tactile::MAX_RAISED_FRACTION;
        EXPECT_EQ(keys_warned(sink).size(), block ? 1u : 0u) << c.extra[0].value;
        EXPECT_EQ(!sink.by_code("GRAPHICS_IMAGE_PHOTO").empty(), block) << c.extra[0].value;
        auto expected = blank(12, 12);
        const Affine full{8, 0, 0, 8, 0, 0};
        if (block) {
            const auto outline = tactile::sampled_outline(
                {0, 0, 8, 8}, *full.inverse(), sampler.width, sampler.height, sampler.levels, 3);
            if (outline) {
                for (std::size_t i = 0; i < outline->size(); ++i) {
                    const auto at = static_cast<std::int64_t>(i);
                    if ((*outline)[i] > 0) expected.set_raise(at % 9, at / 9, (*outline)[i]);
                }
            }
        } else {
            tactile::sample_image(expected, {0, 0, 8, 8}, *full.inverse(), sampler.width,
                                  sampler.height, sampler.levels);
        }
        EXPECT_EQ(raster, expected) << c.extra[0].value;
        if (!block) {
            EXPECT_GT(raster.raised_count(), 0) << c.extra[0].value;
        }
    }
}

TEST(ImageElement, APhotographIsNeverASolidBlock) {
    // 16 x 16 of every grey from black to white: continuous tone.
    std::vector<std::vector<std::uint8_t>> tones(16, std::vector<std::uint8_t>(16));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) tones[y][x] = static_cast<std::uint8_t>(y * 16 + x);
    }
    const std::string uri = "data:image/bmp;base64," + base64(gray_bmp(tones));
    WarningCollector sink;
    auto raster = blank(20, 20);
    State st;
    st.warnings = &sink;
    place({{"href", uri}, {"width", "16"}, {"height", "16"}}, raster, st);
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_EQ(sink.warnings()[0].code, "GRAPHICS_IMAGE_PHOTO");
    // Cut at grey 128 it would raise its upper half as one block; its
    // outlines raise far less.
    EXPECT_LT(raster.raised_count(), 16 * 16 / 2);
    // The cut of the same tones, made from their darkness, says why.
    std::vector<std::uint8_t> darkness;
    for (int g = 0; g < 256; ++g) darkness.push_back(static_cast<std::uint8_t>(255 - g));
    const tactile::TwoLevel cut = tactile::cut_two_level(darkness, 128, false);
    EXPECT_TRUE(cut.continuous_tone);
    EXPECT_DOUBLE_EQ(cut.raised_fraction, 0.5);
    // A solid 6 x 6 block keeps a 2 px rim; its middle goes flat.
    const std::vector<std::uint8_t> solid(36, 255);
    const auto rim = tactile::outline_band(solid, 6, 6, 2);
    EXPECT_EQ(std::count(rim.begin(), rim.end(), 255), 36 - 4);
    EXPECT_EQ(rim[2 * 6 + 2], 0);
    // Two tones are line art, whatever share they raise.
    const tactile::TwoLevel art =
        tactile::cut_two_level(std::vector<std::uint8_t>{0, 255}, 128, false);
    EXPECT_FALSE(art.continuous_tone);
}

TEST(ImageElement, APictureDrawnLighterThanItsThresholdIsNamed) {
    // A grey symbolic icon (grey 190 on white) cut at 128 raises nothing.
    struct Case {
        const char* what;
        std::uint8_t ink;
        const char* threshold;  // null: the default, 128
        bool named;
        bool raised;
    };
    const Case cases[] = {
        {"grey ink under the default cut", 190, nullptr, true, false},
        {"grey ink under a cut above it", 190, "200", false, true},
        {"black ink", 0, nullptr, false, true},
        {"a blank picture draws nothing to miss", 255, nullptr, false, false},
        {"ink lighter than a drawn tone", 240, nullptr, false, false},
    };
    for (const Case& c : cases) {
        const std::vector<std::vector<std::uint8_t>> rows = {{255, 255, 255, 255},
                                                             {255, c.ink, c.ink, 255},
                                                             {255, c.ink, c.ink, 255},
                                                             {255, 255, 255, 255}};
        Attrs attrs{{"href", "data:image/bmp;base64," + base64(gray_bmp(rows))},
                    {"width", "8"},
                    {"height", "8"}};
        if (c.threshold != nullptr) attrs.push_back({"data-bk-threshold", c.threshold});
        WarningCollector sink;
        auto raster = blank(10, 10);
        State st;
        st.warnings = &sink;
        place(attrs, raster, st);
        EXPECT_EQ(raster.raised_count() > 0, c.raised) << c.what;
        if (c.named) {
            ASSERT_EQ(sink.size(), 1u) << c.what;
            EXPECT_EQ(sink.warnings()[0].code, "GRAPHICS_IMAGE_TOO_LIGHT") << c.what;
            EXPECT_EQ(sink.warnings()[0].message,
                      "<image> is drawn lighter than its threshold (grey 128) everywhere, so "
                      "nothing of it is raised: give it a higher threshold or draw it darker")
                << c.what;
        } else {
            EXPECT_EQ(sink.size(), 0u) << c.what;
        }
    }
}

}  // namespace
