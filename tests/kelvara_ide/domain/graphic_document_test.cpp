#include "kelvara_ide/domain/graphic_document.hpp"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/api.hpp"
#include "kelvara/backend/tactile/labels.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/renderer/tactile_preview.hpp"

namespace {

using namespace kelvara_ide::domain;
namespace core = kelvara::core;

// The generic profile draws at 100 dots per inch on a 210 x 297 mm page.
constexpr double DPI = 100.0;

// A length in millimetres as whole pixels at the generic density.
std::int64_t px(double mm) { return std::llround(mm / 25.4 * DPI); }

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

std::vector<std::string> codes(const std::vector<core::Warning>& warnings) {
    std::vector<std::string> out;
    for (const core::Warning& w : warnings) out.push_back(w.code);
    return out;
}

bool has_code(const GraphicCompileResult& result, std::string_view code) {
    const auto all = codes(result.warnings);
    return std::find(all.begin(), all.end(), code) != all.end();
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

// A 40 x 20 mm figure, one user unit a millimetre, outlined by one
// unfilled box: the tactile rasterizer raises outlines, never solid areas.
const char* const OUTLINED_BOX =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40mm" height="20mm" viewBox="0 0 40 20">)"
    R"(<rect x="0" y="0" width="40" height="20"/></svg>)";

TEST(CompileGraphic, DefaultsDrawSvgForTheGenericProfileAtFortyCells) {
    const GraphicCompileResult result = compile_graphic(OUTLINED_BOX);
    EXPECT_TRUE(result.warnings.empty()) << ::testing::PrintToString(codes(result.warnings));
    // 40 x 20 mm at 100 dpi: 157.5 and 78.7 px.
    const std::int64_t width = result.raster.width();
    const std::int64_t height = result.raster.height();
    EXPECT_EQ(width, px(40));
    EXPECT_EQ(height, px(20));
    EXPECT_NEAR(result.raster.dpi(), DPI, 0.5);
    EXPECT_DOUBLE_EQ(result.raster.page_width_mm(), 40.0);
    EXPECT_DOUBLE_EQ(result.raster.page_height_mm(), 20.0);
    EXPECT_FALSE(result.raster.provenance().has_value()) << "provenance is off by default";
    // The outline runs along all four sides; the inside stays flat.
    EXPECT_EQ(result.raster.get(0, height / 2), 255);
    EXPECT_EQ(result.raster.get(width - 1, height / 2), 255);
    EXPECT_EQ(result.raster.get(width / 2, 0), 255);
    EXPECT_EQ(result.raster.get(width / 2, height - 1), 255);
    EXPECT_EQ(result.raster.get(width / 2, height / 2), 0);
    // 80 dot columns; rows = round(79 * 80 / 157) = 40, a multiple of four:
    // ten lines of forty cells, read from this very raster.
    const auto lines = preview_lines(result.preview);
    ASSERT_EQ(lines.size(), 10u);
    for (const auto& line : lines) EXPECT_EQ(line.size(), 40u);
    EXPECT_EQ(result.preview, kelvara::renderer::raster_to_braille(result.raster));
    // The middle line crosses the box: its end cells hold the side edges,
    // its middle cell is flat.
    EXPECT_NE(lines[5].front(), U'\u2800');
    EXPECT_NE(lines[5].back(), U'\u2800');
    EXPECT_EQ(lines[5][20], U'\u2800');
    ASSERT_NE(result.svg_tree, nullptr);
    EXPECT_EQ(result.svg_tree->tag, "svg");
    EXPECT_EQ(result.svg_tree->get(ERROR_ATTRIBUTE), nullptr);
}

TEST(CompileGraphic, PreviewWidthChangesOnlyThePreview) {
    const GraphicCompileResult wide = compile_graphic(OUTLINED_BOX);
    const GraphicCompileResult narrow = compile_graphic(OUTLINED_BOX, {.preview_width_cells = 10});
    EXPECT_EQ(narrow.raster, wide.raster);
    EXPECT_EQ(codes(narrow.warnings), codes(wide.warnings));
    EXPECT_EQ(write_svg_text(*narrow.svg_tree), write_svg_text(*wide.svg_tree));
    const auto lines = preview_lines(narrow.preview);
    // 20 dot columns; rows = round(79 * 20 / 157) = 10, raised to 12.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_EQ(line.size(), 10u);
    EXPECT_EQ(narrow.preview,
              kelvara::renderer::raster_to_braille(narrow.raster, {.width_cells = 10}));
}

TEST(CompileGraphic, ElementsAreNumberedInPreOrder) {
    const GraphicCompileResult result = compile_graphic(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
        R"(<g><rect width="2" height="2"/><circle r="1"/></g><line x2="5" stroke="black"/></svg>)");
    ASSERT_NE(result.svg_tree, nullptr);
    EXPECT_EQ(gids_in_order(*result.svg_tree),
              (std::vector<std::string>{"svg=0", "g=1", "rect=2", "circle=3", "line=4"}));
}

// Every source type the chooser offers has its engine adapter here.
TEST(CompileGraphic, EverySourceTypeDrawsThroughTheEngine) {
    struct Case {
        std::string type;
        std::string source;
        double width_mm;
        double height_mm;
    };
    const std::vector<Case> cases = {
        {"svg", OUTLINED_BOX, 40, 20},
        // A 100 x 80 canvas of millimetres with one box on it.
        {"primitives",
         R"({"width": 100, "height": 80, "shapes": [)"
         R"({"type": "rect", "x": 10, "y": 10, "width": 50, "height": 30}]})",
         100, 80},
        // The bar generator draws on its 120 x 90 default canvas.
        {"figure",
         R"({"kind": "bar", "data": [{"label": "a", "value": 1}, {"label": "b", "value": 3}]})",
         120, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const GraphicCompileResult result =
            compile_graphic(c.source, {.source = c.type, .braille_profile = "cn_current"});
        EXPECT_FALSE(has_code(result, GRAPHICS_ADAPTER_MISSING));
        EXPECT_FALSE(has_code(result, GRAPHICS_SOFT_FAIL));
        EXPECT_EQ(result.raster.width(), px(c.width_mm));
        EXPECT_EQ(result.raster.height(), px(c.height_mm));
        EXPECT_GT(result.raster.raised_count(), 0);
        ASSERT_NE(result.svg_tree, nullptr);
        EXPECT_EQ(result.svg_tree->get(ERROR_ATTRIBUTE), nullptr);
        ASSERT_NE(result.svg_tree->get(GID_ATTRIBUTE), nullptr);
        EXPECT_EQ(*result.svg_tree->get(GID_ATTRIBUTE), "0");
        EXPECT_FALSE(result.svg_tree->children.empty());
        EXPECT_EQ(result.preview, kelvara::renderer::raster_to_braille(result.raster));
    }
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
        // A plain text entity is expanded; one that names a file is not.
        {"external entity",
         "<!DOCTYPE svg [<!ENTITY a SYSTEM \"file:///etc/hostname\">]><svg><text>&a;</text></svg>",
         "svg", GRAPHICS_SOFT_FAIL},
        {"unknown source type", OUTLINED_BOX, "nope", GRAPHICS_ADAPTER_MISSING},
        {"primitives that are not JSON", "{shapes", "primitives", GRAPHICS_SOFT_FAIL},
        {"figure of no known kind", R"({"kind": "pie"})", "figure", GRAPHICS_SOFT_FAIL},
        // Nothing outside the source is read: a picture by name cannot be
        // found without the document's folder.
        {"picture by name", R"({"path": "photo.png"})", "image", GRAPHICS_SOFT_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<GraphicCompileResult> compiled;
        ASSERT_NO_THROW(compiled.emplace(compile_graphic(c.source, {.source = c.type})));
        const GraphicCompileResult& result = *compiled;
        const auto found = std::find_if(result.warnings.begin(), result.warnings.end(),
                                        [&](const core::Warning& w) { return w.code == c.code; });
        ASSERT_NE(found, result.warnings.end()) << ::testing::PrintToString(codes(result.warnings));
        EXPECT_GT(result.raster.width(), 0);
        EXPECT_EQ(result.raster.raised_count(), 0);
        ASSERT_NE(result.svg_tree, nullptr);
        EXPECT_NE(result.svg_tree->get(ERROR_ATTRIBUTE), nullptr);
        // A blank page previews as blank cells.
        const auto lines = preview_lines(result.preview);
        ASSERT_FALSE(lines.empty());
        for (const auto& line : lines) {
            EXPECT_FALSE(line.empty());
            EXPECT_EQ(line, std::u32string(line.size(), U'\u2800'));
        }
    }
}

TEST(CompileGraphic, WarningsComeInTheOrderTheEngineRaisedThem) {
    // An element the rasterizer does not draw, then a label without a
    // braille profile, then another undrawn element.
    const std::string source =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="30mm" height="30mm" viewBox="0 0 30 30">)"
        R"(<foo/><text x="5" y="5">a</text><bar/><rect width="5" height="5"/></svg>)";
    const GraphicCompileResult result = compile_graphic(source);
    const kelvara::GraphicResult engine = kelvara::translate_graphic(source);
    ASSERT_GE(result.warnings.size(), 2u);
    EXPECT_TRUE(has_code(result, GRAPHICS_LABEL_NO_PROFILE));
    ASSERT_EQ(result.warnings.size(), engine.warnings->warnings().size());
    for (std::size_t i = 0; i < result.warnings.size(); ++i) {
        EXPECT_EQ(result.warnings[i].code, engine.warnings->warnings()[i].code) << i;
        EXPECT_EQ(result.warnings[i].message, engine.warnings->warnings()[i].message) << i;
    }
    EXPECT_EQ(result.raster, engine.raster);
}

TEST(CompileGraphic, SourceBytesAreDecodedByTheAdapter) {
    // The box as UTF-16 with a byte-order mark: the SVG adapter decodes it.
    std::string utf16("\xFF\xFE", 2);
    for (const char c : std::string(OUTLINED_BOX)) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    const GraphicCompileResult text = compile_graphic(OUTLINED_BOX);
    const GraphicCompileResult bytes =
        compile_graphic(kelvara::pipeline::GraphicSourceBytes{utf16});
    EXPECT_EQ(bytes.raster, text.raster);
    EXPECT_GT(bytes.raster.raised_count(), 0);
    EXPECT_TRUE(bytes.warnings.empty());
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

TEST(CompileGraphic, AProfileThatCannotBeLoadedRaisesTheConfigurationError) {
    for (const char* name : {"nope", "../generic", ""}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(compile_graphic(OUTLINED_BOX, {.tactile_profile = name}),
                     core::ConfigurationError);
    }
    // The braille profile loader's own error (a missing file) passes through.
    EXPECT_THROW(compile_graphic(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" )"
                                 R"(height="10"><text>x</text></svg>)",
                                 {.braille_profile = "no_such_profile"}),
                 core::Error);
}

TEST(CompileGraphic, ProvenanceNamesThePixelsOfEachElement) {
    // Two boxes of 10 x 10 mm, far apart on a 100 x 50 mm figure.
    const std::string source =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="50mm" viewBox="0 0 100 50">)"
        R"(<rect id="left" x="10" y="10" width="10" height="10"/>)"
        R"(<rect x="70" y="30" width="10" height="10"/></svg>)";
    EXPECT_FALSE(compile_graphic(source).raster.provenance().has_value());
    const GraphicCompileResult result = compile_graphic(source, {.record_provenance = true});
    ASSERT_TRUE(result.raster.provenance().has_value());
    const auto& provenance = *result.raster.provenance();
    ASSERT_EQ(provenance.count("1"), 1u);
    ASSERT_EQ(provenance.count("2"), 1u);
    const std::int64_t width = result.raster.width();
    // An outline reaches half the profile's 1 mm minimum line (2 px) past
    // the box's edge, plus a pixel of rounding.
    constexpr std::int64_t reach = 3;
    const auto check_inside = [&](const std::string& gid, double x0, double y0) {
        const auto& pixels = provenance.at(gid);
        // Four sides of about 39 px, each at least 2 px thick.
        EXPECT_GT(pixels.size(), 4u * 39u * 2u);
        for (const std::int64_t index : pixels) {
            const std::int64_t x = index % width;
            const std::int64_t y = index / width;
            EXPECT_GE(x, px(x0) - reach);
            EXPECT_LE(x, px(x0 + 10) + reach);
            EXPECT_GE(y, px(y0) - reach);
            EXPECT_LE(y, px(y0 + 10) + reach);
            EXPECT_GT(result.raster.get(x, y), 0) << "a recorded pixel is raised";
        }
    };
    check_inside("1", 10, 10);
    check_inside("2", 70, 30);
}

TEST(CompileGraphic, LabelsAreBrailleWithAProfileAndLeftOutWithoutOne) {
    // A 50 mm figure: 197 px, 3.94 px per mm; the label's anchor (25, 25)
    // lands on pixel 98 (98.5, halves to even).
    const std::string source =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="50mm" height="50mm" viewBox="0 0 50 50">)"
        R"(<text x="25" y="25">1</text></svg>)";
    const GraphicCompileResult without = compile_graphic(source);
    ASSERT_EQ(without.warnings.size(), 1u);
    EXPECT_EQ(without.warnings[0].code, GRAPHICS_LABEL_NO_PROFILE);
    EXPECT_EQ(without.raster.raised_count(), 0) << "print glyphs are never raised";

    const GraphicCompileResult with =
        compile_graphic(source, {.braille_profile = "cn_current", .record_provenance = true});
    EXPECT_TRUE(with.warnings.empty()) << ::testing::PrintToString(codes(with.warnings));
    ASSERT_EQ(with.raster.width(), 197);
    // "1" in current Chinese braille: the number sign (dots 3456) and a
    // (dot 1), the first cell's dot 1 on the anchor, at the generic
    // profile's 2.5 mm dot and 6 mm cell spacing.
    const double ppm = 197 / 50.0;
    const kelvara::backend::tactile::LabelStamper stamper{.translate = nullptr,
                                                          .dot_radius = 3,
                                                          .dot_dx = 2.5 * ppm,
                                                          .dot_dy = 2.5 * ppm,
                                                          .cell_dx = 6.0 * ppm};
    const auto centres = stamper.dot_centers_from_cells(
        {kelvara::ir::BrailleCell{3, 4, 5, 6}, kelvara::ir::BrailleCell{1}}, 98, 98);
    ASSERT_EQ(centres.size(), 5u);
    ASSERT_TRUE(with.raster.provenance().has_value());
    // The text element is element 1 (after the root).
    ASSERT_EQ(with.raster.provenance()->count("1"), 1u);
    const auto& pixels = with.raster.provenance()->at("1");
    EXPECT_EQ(static_cast<std::int64_t>(pixels.size()), with.raster.raised_count());
    for (const auto& [x, y] : centres) {
        EXPECT_EQ(with.raster.get(x, y), 255) << x << "," << y;
        EXPECT_EQ(pixels.count(y * 197 + x), 1u) << x << "," << y;
    }
    // Dot 1 of the number sign is not part of it.
    EXPECT_EQ(with.raster.get(98, 98), 0);
}

// ---- The SVG text keeps the bytes of Qt's stream writer --------------------------

// The studio wrote its SVG text with QXmlStreamWriter before the engine's
// writer took over; this is that writer, kept as the oracle of the bytes.
std::string stream_writer_text(const core::Element& tree, const SvgTextOptions& options) {
    QByteArray out;
    QXmlStreamWriter writer(&out);
    const QString xlink =
        QString::fromUtf8(XLINK_NAMESPACE.data(), static_cast<qsizetype>(XLINK_NAMESPACE.size()));
    const QString xlink_href = QStringLiteral("{") + xlink + QStringLiteral("}href");
    std::vector<std::pair<const core::Element*, bool>> stack{{&tree, false}};
    while (!stack.empty()) {
        const auto [node, closing] = stack.back();
        stack.pop_back();
        if (closing) {
            writer.writeEndElement();
            if (node != &tree && node->tail) {
                writer.writeCharacters(QString::fromStdString(*node->tail));
            }
            continue;
        }
        if (!node->is_element()) continue;
        writer.writeStartElement(QString::fromStdString(node->tag));
        if (node == &tree) {
            writer.writeDefaultNamespace(QString::fromUtf8(
                SVG_NAMESPACE.data(), static_cast<qsizetype>(SVG_NAMESPACE.size())));
            writer.writeNamespace(xlink, QStringLiteral("xlink"));
        }
        for (const core::XmlAttribute& attribute : node->attributes) {
            if (options.drop_ids && attribute.name == GID_ATTRIBUTE) continue;
            const QString name = QString::fromStdString(attribute.name);
            const QString value = QString::fromStdString(attribute.value);
            if (name == xlink_href || (options.links_as_xlink && name == QLatin1String("href"))) {
                writer.writeAttribute(xlink, QStringLiteral("href"), value);
            } else if (name.startsWith(QLatin1Char('{'))) {
                const qsizetype close = name.indexOf(QLatin1Char('}'));
                if (close > 0) {
                    writer.writeAttribute(name.mid(1, close - 1), name.mid(close + 1), value);
                }
            } else {
                writer.writeAttribute(name, value);
            }
        }
        if (node->text) writer.writeCharacters(QString::fromStdString(*node->text));
        stack.emplace_back(node, true);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (*it) stack.emplace_back(it->get(), false);
        }
    }
    return out.toStdString();
}

// Trees of bare tags drawn from a fixed seed, with every kind of name the
// pane meets (ids, both links, other namespaces, a broken bracketed name)
// and text holding markup, quotes, white space, control characters and
// characters beyond the Basic Multilingual Plane; comments with tails too.
core::ElementPtr drawn_tree(std::uint32_t seed) {
    std::uint32_t state = seed;
    auto next = [&](std::uint32_t bound) {
        state = state * 1664525U + 1013904223U;
        return (state >> 8) % bound;
    };
    const std::vector<std::string> pieces = {"a",
                                             "&",
                                             "<",
                                             ">",
                                             "\"",
                                             "'",
                                             "\t",
                                             "\n",
                                             "\r",
                                             " ",
                                             "\x01",
                                             "\x0B",
                                             "\xEF\xBF\xBF",
                                             "\xE4\xB8\xAD",
                                             "\xF0\x9F\x98\x80",
                                             "]]>",
                                             ""};
    auto value = [&] {
        std::string out;
        const std::uint32_t length = next(5);
        for (std::uint32_t i = 0; i < length; ++i) {
            out += pieces[next(static_cast<std::uint32_t>(pieces.size()))];
        }
        return out;
    };
    const std::string xlink = std::string(XLINK_NAMESPACE);
    const std::vector<std::string> keys = {"x",
                                           std::string(GID_ATTRIBUTE),
                                           "href",
                                           "{" + xlink + "}href",
                                           "{" + xlink + "}title",
                                           "{urn:one}k",
                                           "{urn:two}k",
                                           "{" + std::string(SVG_NAMESPACE) + "}y",
                                           "{http://www.w3.org/XML/1998/namespace}space",
                                           "{}plain",
                                           "{broken"};
    const std::vector<std::string> tags = {"g", "rect", "text", "use", "title"};
    auto root = core::make_element("svg", {{"width", "10"}, {std::string(GID_ATTRIBUTE), "0"}});
    std::vector<core::Element*> open{root.get()};
    const std::uint32_t count = 2 + next(12);
    for (std::uint32_t n = 0; n < count; ++n) {
        core::Element* parent = open[next(static_cast<std::uint32_t>(open.size()))];
        core::ElementPtr child =
            next(8) == 0 ? core::make_comment("note")
                         : core::make_element(tags[next(static_cast<std::uint32_t>(tags.size()))]);
        if (child->is_element()) {
            for (const std::string& key : keys) {
                if (next(3) == 0) child->attributes.push_back({key, value()});
            }
            if (next(2) == 0) child->text = value();
            open.push_back(child.get());
        }
        if (next(2) == 0) child->tail = value();
        parent->append(std::move(child));
    }
    return root;
}

TEST(WriteSvgText, KeepsTheBytesOfTheStreamWriter) {
    const std::vector<SvgTextOptions> all_options = {{},
                                                     {.drop_ids = true},
                                                     {.links_as_xlink = true},
                                                     {.drop_ids = true, .links_as_xlink = true}};
    std::vector<core::ElementPtr> trees;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) trees.push_back(drawn_tree(seed));
    // And normalized trees of real sources.
    for (const char* source :
         {R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
          R"(xmlns:o="urn:o" width="10" height="10" o:k="1"><use xlink:href="#a"/><use href="#b"/>)"
          R"(<text o:z="&quot;x&quot;">x &amp; "y" &#13;</text><g><title>t&#9;</title></g></svg>)",
          "<svg><rect/></svg>", "not svg at all"}) {
        const GraphicCompileResult compiled = compile_graphic(source);
        ASSERT_TRUE(compiled.svg_tree);
        trees.push_back(core::deep_copy(*compiled.svg_tree));
    }
    for (std::size_t i = 0; i < trees.size(); ++i) {
        ASSERT_TRUE(trees[i]);
        for (const SvgTextOptions& options : all_options) {
            SCOPED_TRACE(std::to_string(i) + (options.drop_ids ? " drop_ids" : "") +
                         (options.links_as_xlink ? " links_as_xlink" : ""));
            EXPECT_EQ(write_svg_text(*trees[i], options), stream_writer_text(*trees[i], options));
        }
    }
}

}  // namespace
