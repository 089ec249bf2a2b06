#include "kelvara_ide/domain/graphic_document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/xml.hpp"

namespace {

using namespace kelvara_ide::domain;
namespace core = kelvara::core;

// The generic profile draws at 100 dots per inch on a 210 x 297 mm page.
constexpr double DPI = 100.0;

std::int64_t px(double mm) { return static_cast<std::int64_t>(mm / 25.4 * DPI + 0.5); }

std::vector<std::u32string> preview_lines(const std::string& preview) {
    std::vector<std::u32string> lines{{}};
    std::size_t i = 0;
    while (i < preview.size()) {
        if (preview[i] == '\n') {
            lines.emplace_back();
            ++i;
            continue;
        }
        // Every preview character is a three-byte braille pattern.
        const auto b0 = static_cast<unsigned char>(preview[i]);
        const auto b1 = static_cast<unsigned char>(preview[i + 1]);
        const auto b2 = static_cast<unsigned char>(preview[i + 2]);
        lines.back().push_back(((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu));
        i += 3;
    }
    return lines;
}

bool has_code(const GraphicCompileResult& result, std::string_view code) {
    return std::any_of(result.warnings.begin(), result.warnings.end(),
                       [&](const core::Warning& w) { return w.code == code; });
}

std::vector<std::string> gids_in_order(const core::Element& root) {
    std::vector<std::string> out;
    std::vector<const core::Element*> stack{&root};
    while (!stack.empty()) {
        const core::Element* node = stack.back();
        stack.pop_back();
        out.push_back(node->tag + "=" +
                      (node->get(GID_ATTRIBUTE) ? *node->get(GID_ATTRIBUTE) : "-"));
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            stack.push_back(it->get());
        }
    }
    return out;
}

const char* const BLACK_BOX =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40mm" height="20mm" viewBox="0 0 40 20">)"
    R"(<rect x="0" y="0" width="40" height="20" fill="black"/></svg>)";

TEST(CompileGraphic, DefaultsDrawForTheGenericProfileAtFortyCells) {
    const GraphicCompileResult result = compile_graphic(BLACK_BOX);
    EXPECT_TRUE(result.warnings.empty());
    // 40 x 20 mm at 100 dpi.
    EXPECT_EQ(result.raster.width(), px(40));
    EXPECT_EQ(result.raster.height(), px(20));
    EXPECT_DOUBLE_EQ(result.raster.dpi(), DPI);
    EXPECT_DOUBLE_EQ(result.raster.page_width_mm(), 40.0);
    EXPECT_FALSE(result.raster.provenance().has_value()) << "provenance is off by default";
    // A box filling the whole figure raises every pixel (those its edges
    // only partly cover a little less) and every dot.
    EXPECT_EQ(result.raster.raised_count(1), result.raster.width() * result.raster.height());
    EXPECT_EQ(result.raster.get(result.raster.width() / 2, result.raster.height() / 2), 255);
    // 80 dot columns; rows = round(79 * 80 / 157) = 40, a multiple of four:
    // ten lines of forty full cells.
    const auto lines = preview_lines(result.preview);
    ASSERT_EQ(lines.size(), 10u);
    for (const auto& line : lines) EXPECT_EQ(line, std::u32string(40, U'\u28FF'));
    ASSERT_NE(result.svg_tree, nullptr);
    EXPECT_EQ(result.svg_tree->tag, "svg");
}

TEST(CompileGraphic, PreviewWidthFollowsTheOption) {
    const GraphicCompileResult result = compile_graphic(BLACK_BOX, {.preview_width_cells = 10});
    const auto lines = preview_lines(result.preview);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().size(), 10u);
}

TEST(CompileGraphic, ElementsAreNumberedInPreOrder) {
    const GraphicCompileResult result = compile_graphic(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
        R"(<g><rect width="2" height="2"/><circle r="1"/></g><line x2="5" stroke="black"/></svg>)");
    ASSERT_NE(result.svg_tree, nullptr);
    EXPECT_EQ(gids_in_order(*result.svg_tree),
              (std::vector<std::string>{"svg=0", "g=1", "rect=2", "circle=3", "line=4"}));
}

TEST(CompileGraphic, ProblemsOfTheSourceGiveABlankFigureWithWarnings) {
    struct Case {
        const char* label;
        std::string source;
        std::string type;
        std::string_view code;
    };
    const std::vector<Case> cases = {
        {"not well-formed", "<svg><rect></svg>", "svg", GRAPHICS_SOFT_FAIL},
        {"empty", "", "svg", GRAPHICS_SOFT_FAIL},
        {"only white space", " \n\t", "svg", GRAPHICS_SOFT_FAIL},
        {"not an svg root", "<html/>", "svg", GRAPHICS_SOFT_FAIL},
        {"entity declaration", "<!DOCTYPE svg [<!ENTITY a \"b\">]><svg><text>&a;</text></svg>",
         "svg", GRAPHICS_SOFT_FAIL},
        {"unknown source type", BLACK_BOX, "nope", GRAPHICS_ADAPTER_MISSING},
        {"source type without an adapter here", "{}", "primitives", GRAPHICS_ADAPTER_MISSING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<GraphicCompileResult> compiled;
        ASSERT_NO_THROW(compiled.emplace(compile_graphic(c.source, {.source = c.type})));
        const GraphicCompileResult& result = *compiled;
        ASSERT_FALSE(result.warnings.empty());
        EXPECT_EQ(result.warnings.front().code, c.code);
        EXPECT_EQ(result.warnings.front().level, core::WarningLevel::error);
        EXPECT_EQ(result.raster.raised_count(), 0);
        ASSERT_NE(result.svg_tree, nullptr);
        ASSERT_NE(result.svg_tree->get(ERROR_ATTRIBUTE), nullptr);
        EXPECT_TRUE(result.svg_tree->children.empty());
        // A blank page previews as blank cells.
        for (const auto& line : preview_lines(result.preview)) {
            EXPECT_EQ(line, std::u32string(line.size(), U'\u2800'));
        }
    }
}

TEST(CompileGraphic, UseDrawsItsTargetInBothSpellings) {
    for (const char* link : {R"(xlink:href="#box")", R"(href="#box")"}) {
        SCOPED_TRACE(link);
        const GraphicCompileResult result = compile_graphic(
            std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" )"
                        R"(xmlns:xlink="http://www.w3.org/1999/xlink" width="20mm" height="10mm" )"
                        R"(viewBox="0 0 20 10"><defs><rect id="box" width="5" height="10"/></defs>)"
                        R"(<use )") +
            link + R"( x="15"/></svg>)");
        EXPECT_TRUE(result.warnings.empty());
        // Only the used copy draws: the right quarter, 5 of 20 mm.
        EXPECT_EQ(result.raster.get(result.raster.width() - 2, 5), 255);
        EXPECT_EQ(result.raster.get(2, 5), 0);
    }
}

TEST(CompileGraphic, ReferencesThatLoopOrExplodeAreRefused) {
    const std::string head =
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
        R"(width="10" height="10">)";
    // Seven levels of ten uses each: ten million rectangles.
    std::string bomb = head + R"(<defs><rect id="l0" width="1" height="1"/>)";
    for (int level = 1; level <= 7; ++level) {
        bomb += "<g id=\"l" + std::to_string(level) + "\">";
        for (int i = 0; i < 10; ++i) {
            bomb += "<use xlink:href=\"#l" + std::to_string(level - 1) + "\"/>";
        }
        bomb += "</g>";
    }
    bomb += R"(</defs><use xlink:href="#l7"/></svg>)";
    const std::string cycle =
        head + R"(<g id="a"><use href="#b"/></g><g id="b"><use href="#a"/></g></svg>)";
    for (const std::string& source : {bomb, cycle}) {
        const GraphicCompileResult result = compile_graphic(source);
        ASSERT_EQ(result.warnings.size(), 1u);
        EXPECT_EQ(result.warnings[0].code, GRAPHICS_SOFT_FAIL);
        EXPECT_NE(result.warnings[0].message.find("<use>"), std::string::npos);
        EXPECT_EQ(result.raster.raised_count(), 0);
    }
}

TEST(WriteSvgText, WritesTheNormalizedTreeBackAsSvg) {
    const GraphicCompileResult result = compile_graphic(
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
        R"(width="10" height="10"><use xlink:href="#a"/><use href="#b"/><text>x &amp; y</text>)"
        R"(</svg>)");
    ASSERT_TRUE(result.svg_tree);
    EXPECT_EQ(
        write_svg_text(*result.svg_tree, {.drop_ids = true}),
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
        R"(width="10" height="10"><use xlink:href="#a"/><use href="#b"/>)"
        R"(<text>x &amp; y</text></svg>)");
    EXPECT_EQ(
        write_svg_text(*result.svg_tree, {.links_as_xlink = true}),
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
        R"(width="10" height="10" data-bk-gid="0"><use xlink:href="#a" data-bk-gid="1"/>)"
        R"(<use xlink:href="#b" data-bk-gid="2"/><text data-bk-gid="3">x &amp; y</text></svg>)");
}

TEST(CompileGraphic, AnUnknownTactileProfileRaisesTheConfigurationError) {
    for (const char* name : {"nope", "../generic", ""}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(compile_graphic(BLACK_BOX, {.tactile_profile = name}),
                     core::ConfigurationError);
    }
}

TEST(CompileGraphic, ProvenanceNamesThePixelsOfEachElement) {
    // Two boxes of 10 x 10 user units, far apart on a 100 x 50 mm figure.
    const GraphicCompileResult result = compile_graphic(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="50mm" viewBox="0 0 100 50">)"
        R"(<rect id="left" x="10" y="10" width="10" height="10"/>)"
        R"(<rect x="70" y="30" width="10" height="10"/></svg>)",
        {.record_provenance = true});
    ASSERT_TRUE(result.raster.provenance().has_value());
    const auto& provenance = *result.raster.provenance();
    ASSERT_EQ(provenance.count("1"), 1u);
    ASSERT_EQ(provenance.count("2"), 1u);
    const std::int64_t width = result.raster.width();
    const auto check_inside = [&](const std::string& gid, double x0, double y0) {
        const auto& pixels = provenance.at(gid);
        // About 39 x 39 pixels each (10 mm at 100 dpi).
        EXPECT_GT(pixels.size(), 30u * 30u);
        for (const std::int64_t index : pixels) {
            const std::int64_t x = index % width;
            const std::int64_t y = index / width;
            EXPECT_GE(x, px(x0) - 2);
            EXPECT_LE(x, px(x0 + 10) + 2);
            EXPECT_GE(y, px(y0) - 2);
            EXPECT_LE(y, px(y0 + 10) + 2);
            EXPECT_GT(result.raster.get(x, y), 0) << "a recorded pixel is raised";
        }
    };
    check_inside("1", 10, 10);
    check_inside("2", 70, 30);
}

TEST(CompileGraphic, LabelsAreBrailleWithAProfileAndLeftOutWithoutOne) {
    // One user unit is one millimetre; the label starts at (2, 15).
    const std::string source =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="60mm" height="20mm" viewBox="0 0 60 20">)"
        R"(<text x="2" y="15" font-size="12">ab <tspan>c</tspan></text></svg>)";
    const GraphicCompileResult without = compile_graphic(source);
    ASSERT_EQ(without.warnings.size(), 1u);
    EXPECT_EQ(without.warnings[0].code, GRAPHICS_LABEL_NO_PROFILE);
    EXPECT_EQ(without.warnings[0].surface, std::optional<std::string>("ab c"));
    EXPECT_EQ(without.raster.raised_count(), 0) << "print glyphs are never raised";

    const GraphicCompileResult with =
        compile_graphic(source, {.braille_profile = "cn_current", .record_provenance = true});
    EXPECT_FALSE(has_code(with, GRAPHICS_LABEL_NO_PROFILE));
    EXPECT_GT(with.raster.raised_count(), 0);
    ASSERT_TRUE(with.raster.provenance().has_value());
    // The text element is element 1 (after the root).
    ASSERT_EQ(with.raster.provenance()->count("1"), 1u);
    const auto& pixels = with.raster.provenance()->at("1");
    EXPECT_EQ(static_cast<std::int64_t>(pixels.size()), with.raster.raised_count());
    // Generic dots: 2.5 mm apart, 0.75 mm radius, four rows ending on the
    // baseline at y = 15 mm, from x = 2 mm on.
    const std::int64_t width = with.raster.width();
    for (const std::int64_t index : pixels) {
        const double x_mm = (static_cast<double>(index % width) + 0.5) / DPI * 25.4;
        const double y_mm = (static_cast<double>(index / width) + 0.5) / DPI * 25.4;
        EXPECT_GE(x_mm, 2.0 - 0.75 - 0.3);
        EXPECT_GE(y_mm, 15.0 - 7.5 - 0.75 - 0.3);
        EXPECT_LE(y_mm, 15.0 + 0.75 + 0.3);
    }
}

TEST(CompileGraphic, TextAnchorPlacesTheBrailleLine) {
    // The same label starting, centred on and ending at x = 30 mm.
    const auto extent_of = [](const char* anchor) {
        const GraphicCompileResult result = compile_graphic(
            std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="60mm" height="20mm" )"
                        R"(viewBox="0 0 60 20"><text x="30" y="15" text-anchor=")") +
                anchor + R"(">ab</text></svg>)",
            {.braille_profile = "cn_current"});
        double lowest = 1e9;
        double highest = -1e9;
        for (std::int64_t y = 0; y < result.raster.height(); ++y) {
            for (std::int64_t x = 0; x < result.raster.width(); ++x) {
                if (result.raster.get(x, y) == 0) continue;
                lowest = std::min(lowest, (static_cast<double>(x) + 0.5) / DPI * 25.4);
                highest = std::max(highest, (static_cast<double>(x) + 0.5) / DPI * 25.4);
            }
        }
        return std::make_pair(lowest, highest);
    };
    const auto [start_low, start_high] = extent_of("start");
    const auto [middle_low, middle_high] = extent_of("middle");
    const auto [end_low, end_high] = extent_of("end");
    // Nothing left of the anchor when the line starts there, nothing right
    // of it when it ends there (a dot reaches 0.75 mm past its centre).
    EXPECT_GE(start_low, 30.0 - 0.75 - 0.3);
    EXPECT_LE(end_high, 30.0 + 0.75 + 0.3);
    // The same line moved by its length, and by half of it for the middle.
    const double length = start_low - end_low;
    EXPECT_GT(length, 2.0);
    EXPECT_NEAR(start_low - middle_low, length / 2.0, 0.3);
    EXPECT_NEAR(start_high - start_low, end_high - end_low, 0.3) << "the same line, moved";
}

TEST(CompileGraphic, ALabelProfileThatCannotBeLoadedRaises) {
    EXPECT_ANY_THROW(compile_graphic(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><text>x</text></svg>)",
        {.braille_profile = "no_such_profile"}));
}

}  // namespace
