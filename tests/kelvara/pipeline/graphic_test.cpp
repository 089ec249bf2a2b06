#include "kelvara/pipeline/graphic.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/backend/tactile/labels.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/pipeline/document_assets.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "tests/kelvara/pipeline/tactile_fixtures.hpp"
#include "tests/support/tactile_profiles.hpp"

namespace {

using namespace kelvara;
namespace fs = std::filesystem;
using backend::tactile::TactileProfile;
using core::WarningCollector;
using ir::BrailleCell;
using pipeline::GraphicResult;

std::vector<std::string> codes(const WarningCollector& sink) {
    std::vector<std::string> out;
    for (const auto& w : sink.warnings()) out.push_back(w.code);
    return out;
}

int count(const std::vector<std::string>& all, const std::string& code) {
    return static_cast<int>(std::count(all.begin(), all.end(), code));
}

TactileProfile mm_profile() { return kelvara_test::mm_profile(60.0); }

const std::string kLabelled =
    "<svg xmlns='http://www.w3.org/2000/svg' width='100mm' height='60mm' viewBox='0 0 100 60'>"
    "<rect x='5' y='5' width='20' height='10'/><text x='50' y='30'>1</text></svg>";

TEST(TranslateGraphic, LabelsNeedATranslator) {
    const GraphicResult r =
        pipeline::translate_graphic(kLabelled, {.tactile_profile = mm_profile()});
    EXPECT_EQ(count(codes(*r.warnings), "GRAPHICS_LABEL_NO_PROFILE"), 1);
    EXPECT_EQ(r.raster.get(50, 30), 0);
    EXPECT_GT(r.raster.get(5, 5), 0);
    EXPECT_EQ(r.default_renderer, "bmp");
    ASSERT_TRUE(r.svg_tree);
    // A given translator wins; the unknown braille profile is never loaded.
    int calls = 0;
    const GraphicResult t =
        pipeline::translate_graphic(kLabelled, {.tactile_profile = mm_profile(),
                                                .braille_profile = std::string("no_such_profile"),
                                                .label_translator = [&](const std::string& text) {
                                                    ++calls;
                                                    EXPECT_EQ(text, "1");
                                                    return std::vector<BrailleCell>{BrailleCell{1}};
                                                }});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(t.raster.get(50, 30), 255);
    EXPECT_EQ(count(codes(*t.warnings), "GRAPHICS_LABEL_NO_PROFILE"), 0);
}

TEST(TranslateGraphic, BadSourcesDegradeAndBadSettingsRaise) {
    const GraphicResult r = pipeline::translate_graphic(
        "<svg/>", {.source_format = "nonesuch", .tactile_profile = mm_profile()});
    EXPECT_EQ(count(codes(*r.warnings), "GRAPHICS_ADAPTER_MISSING"), 1);
    ASSERT_TRUE(r.svg_tree);
    EXPECT_NE(r.svg_tree->get("data-bk-error"), nullptr);
    EXPECT_EQ(r.raster.raised_count(), 0);
    EXPECT_GT(r.raster.width(), 0);
    EXPECT_THROW(pipeline::translate_graphic("<svg/>", {.source_format = "nonesuch",
                                                        .tactile_profile = mm_profile(),
                                                        .mode = std::string("strict")}),
                 core::StrictModeError);
    EXPECT_THROW(pipeline::translate_graphic(kLabelled, {.mode = std::string("loud")}),
                 core::ValueError);
    EXPECT_THROW(pipeline::translate_graphic(kLabelled, {.tactile_profile = std::string("nope")}),
                 core::ConfigurationError);
    // A caller's collector is the result's collector.
    auto mine = std::make_shared<WarningCollector>();
    const GraphicResult own =
        pipeline::translate_graphic(kLabelled, {.tactile_profile = mm_profile(), .warnings = mine});
    EXPECT_EQ(own.warnings, mine);
    EXPECT_EQ(mine->size(), 1U);
}

TEST(TranslateGraphic, BytesGoToTheAdapterUndecoded) {
    // The same figure as UTF-16 bytes with a byte-order mark: the SVG
    // adapter decodes them itself and draws the same raster as the text.
    std::string utf16("\xFF\xFE", 2);
    for (const char c : kLabelled) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    const GraphicResult text =
        pipeline::translate_graphic(kLabelled, {.tactile_profile = mm_profile()});
    const GraphicResult bytes = pipeline::translate_graphic(pipeline::GraphicSourceBytes{utf16},
                                                            {.tactile_profile = mm_profile()});
    EXPECT_EQ(bytes.raster, text.raster);
    EXPECT_GT(bytes.raster.raised_count(), 0);
    const pipeline::Pipeline p({.profile = "cn_current"});
    EXPECT_EQ(
        p.translate_graphic(pipeline::GraphicSourceBytes{utf16}, {.tactile_profile = mm_profile()})
            .raster,
        text.raster);
}

TEST(TranslateGraphic, ProvenanceOnlyWhenAsked) {
    const auto off = pipeline::translate_graphic(kLabelled, {.tactile_profile = mm_profile()});
    EXPECT_FALSE(off.raster.provenance().has_value());
    const auto on = pipeline::translate_graphic(
        kLabelled, {.tactile_profile = mm_profile(), .record_provenance = true});
    ASSERT_TRUE(on.raster.provenance().has_value());
    EXPECT_FALSE(on.raster.provenance()->empty());
}

// The label "1" in Chinese braille is the number sign (dots 3456) and the
// letter a (dot 1): at the anchor (50, 30), dot 1 of the second cell lies
// one cell advance (6 px) right of the first cell's dot 1.
TEST(PipelineTranslateGraphic, LabelsReadInThePipelinesBraille) {
    const pipeline::Pipeline p({.profile = "cn_current"});
    const GraphicResult r = p.translate_graphic(
        kLabelled, {.tactile_profile = mm_profile(), .braille_profile = std::string("cn_current")});
    const backend::tactile::LabelStamper stamper{
        .translate = nullptr, .dot_radius = 0, .dot_dx = 2.5, .dot_dy = 2.5, .cell_dx = 6.0};
    const auto expected =
        stamper.dot_centers_from_cells({BrailleCell{3, 4, 5, 6}, BrailleCell{1}}, 50, 30);
    std::int64_t label_pixels = 0;
    for (std::int64_t y = 25; y < 45; ++y) {
        for (std::int64_t x = 45; x < 70; ++x) label_pixels += r.raster.get(x, y) > 0 ? 1 : 0;
    }
    EXPECT_EQ(label_pixels, static_cast<std::int64_t>(expected.size()));
    for (const auto& [x, y] : expected) EXPECT_EQ(r.raster.get(x, y), 255) << x << "," << y;
    EXPECT_EQ(count(codes(*r.warnings), "GRAPHICS_LABEL_NO_PROFILE"), 0);
}

// Bars 18 mm apart: the label has no free place between two, its two-cell
// key symbol has, so the label goes to a key below the figure, which
// opens with the profile's word for a key (graphics.key_heading) in its
// braille: 图例 tú lì in current Chinese braille t u, tone 2, l i, tone 4
// (2345 136 2 123 24 23), in National Common Braille t u l i without
// tones (2345 136 123 24), はんれい in kana braille ha n re i
// (136 356 1245 12). The figure equals one whose heading is written
// with those cells and whose labels are the profile's.
TEST(TranslateGraphic, TheKeyIsHeadedInTheProfilesWordAndBraille) {
    std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='100mm' height='60mm' viewBox='0 0 100 "
        "60'>";
    for (const int x : {5, 23, 41, 59, 77, 95}) {
        svg += "<line x1='" + std::to_string(x) + "' y1='0' x2='" + std::to_string(x) +
               "' y2='60' stroke='black' stroke-width='1'/>";
    }
    svg += "<text x='10' y='20'>rainfall</text></svg>";
    struct Case {
        const char* profile;
        std::vector<BrailleCell> heading;
    };
    const Case cases[] = {
        {"cn_current",
         {BrailleCell{2, 3, 4, 5}, BrailleCell{1, 3, 6}, BrailleCell{2}, BrailleCell{1, 2, 3},
          BrailleCell{2, 4}, BrailleCell{2, 3}}},
        {"cn_ncb",
         {BrailleCell{2, 3, 4, 5}, BrailleCell{1, 3, 6}, BrailleCell{1, 2, 3}, BrailleCell{2, 4}}},
        {"ja_current",
         {BrailleCell{1, 3, 6}, BrailleCell{3, 5, 6}, BrailleCell{1, 2, 4, 5}, BrailleCell{1, 2}}},
    };
    const TactileProfile tall = kelvara_test::mm_profile(120.0);
    for (const Case& c : cases) {
        const GraphicResult r = pipeline::translate_graphic(
            svg, {.tactile_profile = tall, .braille_profile = std::string(c.profile)});
        EXPECT_EQ(count(codes(*r.warnings), "GRAPHICS_LABELS_IN_KEY"), 1) << c.profile;
        const auto labels = std::make_shared<const pipeline::Pipeline>(
            pipeline::PipelineOptions{.profile = c.profile});
        const std::string token = "\x01heading";
        const GraphicResult written = pipeline::translate_graphic(
            svg, {.tactile_profile = tall,
                  .label_translator =
                      [&](const std::string& text) {
                          return text == token ? c.heading : labels->translate_inline_text(text);
                      },
                  .key_heading = token});
        EXPECT_TRUE(r.raster == written.raster) << c.profile;
        // A key without a heading is one braille line shorter.
        const GraphicResult bare =
            pipeline::translate_graphic(svg, {.tactile_profile = tall,
                                              .braille_profile = std::string(c.profile),
                                              .key_heading = std::string()});
        EXPECT_EQ(bare.raster.height() + 8, r.raster.height()) << c.profile;
        // The pipeline's own figures take its profile's word as well.
        const pipeline::Pipeline own({.profile = c.profile});
        const GraphicResult from_pipeline = own.translate_graphic(
            svg, {.tactile_profile = tall, .braille_profile = std::string(c.profile)});
        EXPECT_TRUE(from_pipeline.raster == r.raster) << c.profile;
    }
}

TEST(TranslateGraphic, EachCallKeepsItsOwnLabelWarnings) {
    // The label pipeline of a braille profile is kept between calls: what
    // one call's labels report must still reach that call alone, and the
    // cells must not change.
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='100mm' height='60mm' viewBox='0 0 100 "
        "60'><text x='10' y='30'>\u2603</text><text x='50' y='30'>1</text></svg>";
    std::vector<GraphicResult> results;
    for (int call = 0; call < 3; ++call) {
        results.push_back(pipeline::translate_graphic(
            svg, {.tactile_profile = mm_profile(), .braille_profile = std::string("cn_current")}));
    }
    for (const GraphicResult& r : results) {
        EXPECT_EQ(count(codes(*r.warnings), "UNKNOWN_PUNCT"), 1);
        EXPECT_EQ(r.raster.data(), results.front().raster.data());
    }
    // Another run mode is a pipeline of its own: strict turns the label's
    // warning into the run's failure.
    EXPECT_THROW(pipeline::translate_graphic(svg, {.tactile_profile = mm_profile(),
                                                   .braille_profile = std::string("cn_current"),
                                                   .mode = core::RunMode::strict}),
                 core::Error);
}

TEST(PipelineTranslateGraphic, ConfigurationWarningsComeFirstEveryTime) {
    const pipeline::Pipeline p(
        {.profile = "cn_current", .profile_features = core::Json{{"no_such.feature", 1}}});
    ASSERT_FALSE(p.config_warnings().empty());
    const std::size_t n = p.config_warnings().size();
    auto sink = std::make_shared<WarningCollector>();
    p.translate_graphic(kLabelled, {.tactile_profile = mm_profile(), .warnings = sink});
    p.translate_graphic(kLabelled, {.tactile_profile = mm_profile(), .warnings = sink});
    // Each call: the configuration warnings, then the label warning.
    ASSERT_EQ(sink->size(), 2 * (n + 1));
    EXPECT_EQ(sink->warnings()[0].code, p.config_warnings().warnings()[0].code);
    EXPECT_EQ(sink->warnings()[n].code, "GRAPHICS_LABEL_NO_PROFILE");
    EXPECT_EQ(sink->warnings()[n + 1].code, p.config_warnings().warnings()[0].code);
    // A strict pipeline fails on them before the source is looked at.
    const pipeline::Pipeline strict({.profile = "cn_current",
                                     .mode = std::string("strict"),
                                     .profile_features = core::Json{{"no_such.feature", 1}}});
    EXPECT_THROW(strict.translate_graphic("<svg", {.tactile_profile = mm_profile()}),
                 core::StrictModeError);
}

using kelvara_test::black_png;

class DocumentFigures : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("kelvara-figures-" + std::to_string(::getpid()) + "-" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "doc");
        std::ofstream(root_ / "doc" / "pic.png", std::ios::binary) << black_png(4, 4);
        std::ofstream(root_ / "outside.png", std::ios::binary) << black_png(4, 4);
        fs::create_symlink(root_ / "outside.png", root_ / "doc" / "link.png");
    }
    void TearDown() override { fs::remove_all(root_); }

    // The raised pixels of one SVG figure compiled as a document block.
    std::int64_t ink_of(const std::string& href, std::vector<std::string>* warnings = nullptr) {
        pipeline::Pipeline p({.profile = "cn_current"});
        p.set_asset_resolver(std::make_shared<pipeline::DocumentFolderResolver>(root_ / "doc"));
        const std::string svg =
            "<svg xmlns='http://www.w3.org/2000/svg' width='40mm' height='40mm' viewBox='0 0 40 "
            "40'><image x='0' y='0' width='40' height='40' href='" +
            href + "'/></svg>";
        auto block = std::make_shared<ir::GraphicBlock>(ir::BlockFields{.text = svg});
        const auto compiled = p.translate_block(block);
        if (warnings != nullptr) {
            for (const auto& w : compiled.warnings) warnings->push_back(w.code);
        }
        EXPECT_TRUE(compiled.raster.has_value());
        return compiled.raster ? compiled.raster->raised_count() : -1;
    }
    fs::path root_;
};

TEST_F(DocumentFigures, PicturesComeOnlyThroughTheDocumentFolder) {
    EXPECT_GT(ink_of("pic.png"), 0);
    const std::string refused[] = {
        (root_ / "doc" / "pic.png").string(),  // absolute, even inside the folder
        "../outside.png",
        "link.png",  // a link whose target lies outside
        (root_ / "outside.png").string(),
        "/dev/zero",
        "missing.png",
    };
    for (const auto& href : refused) {
        std::vector<std::string> warnings;
        EXPECT_EQ(ink_of(href, &warnings), 0) << href;
        EXPECT_EQ(count(warnings, "GRAPHICS_IMAGE_PATH_BLOCKED"), 1) << href;
    }
}

// A figure of a document whose label goes to the key (bars 30 mm apart on
// the shipped 100 dpi profile: a two-cell symbol fits between two, the
// label does not) heads its key in the document profile's word: one
// braille line more than the same figure under the profile with the word
// set empty.
TEST(CompiledBlocks, AFiguresKeyIsHeadedInTheDocumentsProfile) {
    std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='150mm' height='80mm' viewBox='0 0 150 "
        "80'>";
    for (const int x : {5, 35, 65, 95, 125}) {
        svg += "<line x1='" + std::to_string(x) + "' y1='0' x2='" + std::to_string(x) +
               "' y2='80' stroke='black' stroke-width='1'/>";
    }
    svg += "<text x='10' y='30'>rainfall in the north</text></svg>";
    const auto height = [&](const core::JsonValue& features) {
        const pipeline::Pipeline p({.profile = "cn_current", .profile_features = features});
        const auto compiled =
            p.translate_block(std::make_shared<ir::GraphicBlock>(ir::BlockFields{.text = svg}));
        EXPECT_EQ(count(
                      [&] {
                          std::vector<std::string> out;
                          for (const auto& w : compiled.warnings) out.push_back(w.code);
                          return out;
                      }(),
                      "GRAPHICS_LABELS_IN_KEY"),
                  1);
        return compiled.raster ? compiled.raster->height() : -1;
    };
    const std::int64_t headed = height(core::JsonValue::object());
    const std::int64_t bare = height(core::Json{{"graphics.key_heading", ""}});
    ASSERT_GT(bare, 0);
    EXPECT_GT(headed, bare);
}

TEST(CompiledBlocks, OnlyFiguresCarryARaster) {
    const pipeline::Pipeline p({.profile = "cn_current"});
    const auto text =
        p.translate_block(std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "1"}));
    EXPECT_FALSE(text.raster.has_value());
    // A figure without a source still rasterizes, from the placeholder.
    const auto empty = p.translate_block(std::make_shared<ir::GraphicBlock>());
    ASSERT_TRUE(empty.raster.has_value());
    EXPECT_EQ(empty.raster->raised_count(), 0);
    bool soft_fail = false;
    for (const auto& w : empty.warnings) {
        if (w.code == "GRAPHICS_SOFT_FAIL") {
            soft_fail = true;
            EXPECT_EQ(w.message, "graphic could not be parsed: no graphic tree");
        }
    }
    EXPECT_TRUE(soft_fail);
}

}  // namespace

namespace {

// One pixel per millimetre; cells 6 mm apart, dots 2 mm apart, so three
// cells span 2 * 6 + 2 = 14 mm from the first dot 1 to the last dot 4.
TactileProfile anchor_profile() {
    return kelvara_test::tactile_test_profile({.name = "anchors",
                                               .page_height_mm = 120.0,
                                               .braille_dot_radius_mm = 0.4,
                                               .braille_dot_spacing_mm = 2.0});
}

// The leftmost raised column between rows y0 and y1; -1 when none is.
std::int64_t leftmost(const ir::TactileRaster& raster, std::int64_t y0, std::int64_t y1) {
    for (std::int64_t x = 0; x < raster.width(); ++x) {
        for (std::int64_t y = y0; y <= y1; ++y) {
            if (raster.get(x, y) > 0) return x;
        }
    }
    return -1;
}

// A number with a smaller number raised after it, as gnuplot, matplotlib's
// mathtext and a baseline-shift print a log axis's ticks, goes to the
// power translator as base and exponent; a raised part as large as the
// number, a smaller one on the baseline and a raised word stay text.
TEST(TranslateGraphic, RaisedSmallerNumbersAreReadAsPowers) {
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/raised_powers.svg",
                     std::ios::binary);
    const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, std::string>> powers;
    const GraphicResult r =
        pipeline::translate_graphic(pipeline::GraphicSourceBytes{svg},
                                    {.tactile_profile = kelvara_test::mm_profile(120.0),
                                     .label_translator =
                                         [&](const std::string& text) {
                                             texts.push_back(text);
                                             return std::vector<BrailleCell>{BrailleCell{1}};
                                         },
                                     .power_translator =
                                         [&](const std::string& base, const std::string& raised) {
                                             powers.emplace_back(base, raised);
                                             return std::vector<BrailleCell>{BrailleCell{2}};
                                         }});
    std::sort(texts.begin(), texts.end());
    std::sort(powers.begin(), powers.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"104", "106", "Figa"}));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"10", "3"}, {"10", "\u22122"}, {"2", "5"}};
    EXPECT_EQ(powers, expected);
    // Without a power translator the power is its text with a caret.
    texts.clear();
    (void)pipeline::translate_graphic(pipeline::GraphicSourceBytes{svg},
                                      {.tactile_profile = kelvara_test::mm_profile(120.0),
                                       .label_translator = [&](const std::string& text) {
                                           texts.push_back(text);
                                           return std::vector<BrailleCell>{BrailleCell{1}};
                                       }});
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"104", "106", "10^3", "10^\u22122", "2^5", "Figa"}));
    EXPECT_GT(r.raster.raised_count(), 0);
}

// Each profile writes such a label as it writes a power. Chinese braille
// (both profiles share its math signs): the number sign 3456, 1 (dot 1)
// and 0 (245), the superscript sign 45, the exponent with its number sign
// (3 is 14, 2 is 12), a minus 36 inside it and, after a signed exponent,
// the sign back to the base line 5. Kana braille has no superscript sign
// in this profile's math tables: its text braille's caret 45, which it
// gives a power typed in prose, then the exponent (minus 36).
TEST(PipelineTranslateGraphic, PowersReadAsTheProfileWritesAPower) {
    struct Case {
        const char* profile;
        const char* raised;
        std::vector<std::vector<int>> cells;
    };
    const std::vector<int> num{3, 4, 5, 6};
    const Case cases[] = {
        {"cn_current", "3", {num, {1}, {2, 4, 5}, {4, 5}, num, {1, 4}}},
        {"cn_ncb", "3", {num, {1}, {2, 4, 5}, {4, 5}, num, {1, 4}}},
        {"cn_current", "\u22122", {num, {1}, {2, 4, 5}, {4, 5}, {3, 6}, num, {1, 2}, {5}}},
        {"ja_current", "3", {num, {1}, {2, 4, 5}, {4, 5}, num, {1, 4}}},
        {"ja_current", "\u22122", {num, {1}, {2, 4, 5}, {4, 5}, {3, 6}, num, {1, 2}}},
    };
    for (const Case& c : cases) {
        const pipeline::Pipeline p({.profile = c.profile});
        auto host = std::make_shared<WarningCollector>(core::RunMode::normal);
        std::vector<std::vector<int>> got;
        for (const BrailleCell& cell :
             p.translate_inline_power("10", c.raised, {.host_warnings = host})) {
            got.push_back(cell.dots());
        }
        EXPECT_EQ(got, c.cells) << c.profile << " " << c.raised;
        EXPECT_TRUE(host->warnings().empty()) << c.profile << " " << c.raised;
    }
    // A figure translated on a profile, on its own or by a pipeline, writes
    // its powers so; a caller's own label translator brings the caret form.
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/raised_powers.svg",
                     std::ios::binary);
    const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const TactileProfile tall = kelvara_test::mm_profile(120.0);
    const auto cn = std::make_shared<const pipeline::Pipeline>(
        pipeline::PipelineOptions{.profile = "cn_current"});
    const auto text = [&](const std::string& t) { return cn->translate_inline_text(t); };
    const GraphicResult by_hand = pipeline::translate_graphic(
        svg, {.tactile_profile = tall,
              .label_translator = text,
              .power_translator = [&](const std::string& base, const std::string& raised) {
                  return cn->translate_inline_power(base, raised);
              }});
    const GraphicResult on_profile = pipeline::translate_graphic(
        svg, {.tactile_profile = tall, .braille_profile = std::string("cn_current")});
    const GraphicResult by_pipeline = cn->translate_graphic(
        svg, {.tactile_profile = tall, .braille_profile = std::string("cn_current")});
    const GraphicResult caret =
        pipeline::translate_graphic(svg, {.tactile_profile = tall, .label_translator = text});
    EXPECT_TRUE(on_profile.raster == by_hand.raster);
    EXPECT_TRUE(by_pipeline.raster == by_hand.raster);
    EXPECT_FALSE(caret.raster == by_hand.raster);
}

TEST(TranslateGraphic, LabelsKeepTheirTextAnchorInBraille) {
    std::ifstream in(std::string(KELVARA_TEST_DATA) + "/backend/tactile/text_anchor.svg",
                     std::ios::binary);
    const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every letter is one full cell, so every cell raises its right column.
    const GraphicResult r = pipeline::translate_graphic(
        pipeline::GraphicSourceBytes{svg},
        {.tactile_profile = anchor_profile(), .label_translator = [](const std::string& text) {
             return std::vector<BrailleCell>(text.size(), BrailleCell{1, 2, 3, 4, 5, 6});
         }});
    ASSERT_EQ(r.raster.width(), 100);
    const std::int64_t start = leftmost(r.raster, 0, 19);
    ASSERT_GT(start, 40);
    // Braille is wider than print: an ended label ends at its anchor (its
    // 14 mm lie left of it), a centred one is centred on it.
    struct Case {
        std::int64_t band;
        std::int64_t shift;
        const char* how;
    };
    for (const Case& c : {Case{1, 14, "end on an outer group"}, Case{2, 7, "middle in a style"},
                          Case{3, 7, "inherit from a centring group"},
                          Case{4, 0, "start under a centring group"}}) {
        EXPECT_EQ(leftmost(r.raster, c.band * 20, c.band * 20 + 19), start - c.shift) << c.how;
    }
    // Ended 5 mm from the edge, the label starts at the edge instead: all
    // three cells (to their right column, 14 mm on) are on the page.
    EXPECT_EQ(leftmost(r.raster, 100, 119), 0);
    EXPECT_GT(r.raster.get(14, 105), 0);
    EXPECT_EQ(count(codes(*r.warnings), "GRAPHICS_LABEL_MOVED"), 0);
}

// A figure on its own is embossed as a page of its profile (here 100 x 60
// mm): one larger than the page is drawn as large as the page holds it,
// upright or turned a quarter when that reduces it less, with a warning
// that gives the share; one that fits either way is drawn at its size, and
// one reduced by less than the share the warning rounds to is not warned.
TEST(TranslateGraphic, AFigureLargerThanThePageIsReducedToFitIt) {
    struct Case {
        double width_mm;
        double height_mm;
        double drawn_w;
        double drawn_h;
        const char* percent;  // absent: not reduced
    };
    const Case cases[] = {
        {100, 60, 100, 60, nullptr},
        // Tall: the page turned holds it whole.
        {60, 100, 60, 100, nullptr},
        // Wide: upright halves it; turned would take it to 30%.
        {200, 60, 100, 30, "50%"},
        // Tall and large: turned halves it; upright would take it to 30%.
        {120, 200, 60, 100, "50%"},
        {1000, 60, 100, 6, "10%"},
        // A fifth of a percent over (LibreOffice writes a PDF's A4 page as
        // 210.05 mm): drawn to fit, but no "reduced to 100%" is said.
        {100.2, 60.12, 100, 60, nullptr},
    };
    for (const Case& c : cases) {
        const std::string w = std::to_string(c.width_mm);
        const std::string h = std::to_string(c.height_mm);
        // An outline inset by a tenth of each side.
        const auto at = [](double v) { return std::to_string(v); };
        const std::string svg =
            "<svg xmlns='http://www.w3.org/2000/svg' width='" + w + "mm' height='" + h +
            "mm' viewBox='0 0 " + w + " " + h + "'><rect x='" + at(c.width_mm / 10) + "' y='" +
            at(c.height_mm / 10) + "' width='" + at(c.width_mm * 0.8) + "' height='" +
            at(c.height_mm * 0.8) + "' fill='none' stroke='black'/></svg>";
        const GraphicResult r = pipeline::translate_graphic(svg, {.tactile_profile = mm_profile()});
        SCOPED_TRACE(w + " x " + h);
        EXPECT_NEAR(r.raster.page_width_mm(), c.drawn_w, 1e-6);
        EXPECT_NEAR(r.raster.page_height_mm(), c.drawn_h, 1e-6);
        const auto all = codes(*r.warnings);
        ASSERT_EQ(count(all, "GRAPHICS_FIGURE_REDUCED"), c.percent ? 1 : 0);
        if (c.percent == nullptr) continue;
        for (const auto& warning : r.warnings->warnings()) {
            if (warning.code != "GRAPHICS_FIGURE_REDUCED") continue;
            EXPECT_NE(warning.message.find(std::string("drawn at ") + c.percent + " of its size"),
                      std::string::npos)
                << warning.message;
        }
        // The outline is drawn whole: its far corner, nine tenths across
        // and down, is on the raster.
        const auto x = static_cast<std::int64_t>(std::lround(0.9 * c.drawn_w));
        const auto y = static_cast<std::int64_t>(std::lround(0.9 * c.drawn_h));
        EXPECT_TRUE(r.raster.any_raised(x - 1, y - 1, x + 1, y + 1));
    }
}

// A figure that sets a viewBox and no length for its width and height
// (pygal, Octave write such) has no size of its own: SVG gives it the
// space it is drawn in. Fitted to the page (100 x 60 mm), it is said to be
// drawn as large as the page holds it, never "reduced to a share of its
// size"; one whose width or height gives a length keeps the share.
TEST(TranslateGraphic, AFigureWithoutASizeIsSaidToBeFittedToThePage) {
    struct Case {
        const char* size;  // the root's width and height attributes
        const char* code;
        double drawn_w;
        double drawn_h;
    };
    const Case cases[] = {
        {"", "GRAPHICS_FIGURE_FITTED_TO_PAGE", 100, 50},
        {"width='100%' height='100%'", "GRAPHICS_FIGURE_FITTED_TO_PAGE", 100, 50},
        {"width='800' height='400'", "GRAPHICS_FIGURE_REDUCED", 100, 50},
        {"width='800mm'", "GRAPHICS_FIGURE_REDUCED", 100, 50},
    };
    for (const Case& c : cases) {
        const std::string svg = std::string("<svg xmlns='http://www.w3.org/2000/svg' ") + c.size +
                                " viewBox='0 0 800 400'><rect x='80' y='40' width='640' "
                                "height='320' fill='none' stroke='black'/></svg>";
        const GraphicResult r = pipeline::translate_graphic(svg, {.tactile_profile = mm_profile()});
        SCOPED_TRACE(c.size);
        EXPECT_NEAR(r.raster.page_width_mm(), c.drawn_w, 1e-6);
        EXPECT_NEAR(r.raster.page_height_mm(), c.drawn_h, 1e-6);
        const auto all = codes(*r.warnings);
        EXPECT_EQ(
            count(all, "GRAPHICS_FIGURE_FITTED_TO_PAGE") + count(all, "GRAPHICS_FIGURE_REDUCED"),
            1);
        ASSERT_EQ(count(all, c.code), 1);
        for (const auto& warning : r.warnings->warnings()) {
            if (warning.code != "GRAPHICS_FIGURE_FITTED_TO_PAGE") continue;
            EXPECT_NE(warning.message.find("no width or height"), std::string::npos);
            EXPECT_NE(warning.message.find("100 x 60 mm"), std::string::npos) << warning.message;
            EXPECT_EQ(warning.message.find("% of its size"), std::string::npos) << warning.message;
        }
    }
}

// A picture placed by a Markdown image fence: an SVG without a viewBox
// sized 4in by 192pt (384 by 256 CSS px) keeps its 3:2 shape when the
// document gives only its width.
TEST(ImageFence, AnSvgPlacedAsAnImageKeepsTheUnitsOfItsSize) {
    pipeline::Pipeline p({.profile = "cn_current"});
    p.set_asset_resolver(std::make_shared<pipeline::DocumentFolderResolver>(
        fs::path(KELVARA_TEST_DATA) / "frontend" / "graphics"));
    const ir::DocumentIR doc =
        p.parse_text("```graphic-image\n{\"path\": \"image_units.svg\", \"width_mm\": 60}\n```\n",
                     {.format = "markdown"});
    ASSERT_EQ(doc.blocks.size(), 1U);
    const auto compiled = p.translate_block(doc.blocks[0]);
    ASSERT_TRUE(compiled.raster.has_value());
    const std::int64_t w = compiled.raster->width();
    const std::int64_t h = compiled.raster->height();
    ASSERT_GT(w, 0);
    EXPECT_LE(std::abs(3 * h - 2 * w), 3) << w << "x" << h;
    EXPECT_GT(compiled.raster->raised_count(), 0);
}

}  // namespace
