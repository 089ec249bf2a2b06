#include "kelvara/frontend/graphics/adapters/image.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/frontend/graphics/entry.hpp"
#include "kelvara/frontend/graphics/normalizer.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

namespace core = kelvara::core;
namespace g = kelvara::frontend::graphics;
using g::adapters::image_to_svg;
using g::adapters::ImageSourceAdapter;

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A PNG whose header says width x height; its pixel data is never read.
std::string png(std::uint32_t width, std::uint32_t height) {
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5)) +
           chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

std::string jpeg(std::uint16_t width, std::uint16_t height) {
    const auto be16 = [](std::uint16_t v) {
        return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    return std::string("\xFF\xD8", 2) + std::string("\xFF\xC0\x00\x0B\x08", 5) + be16(height) +
           be16(width) + std::string("\x01\x01\x11\x00", 4) +
           std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) + std::string("\xFF\xD9", 2);
}

// A resolver over named blobs.
std::shared_ptr<const core::GraphicAssetResolver> assets(std::map<std::string, std::string> blobs) {
    return core::GraphicAssetResolver::from_function(
        [blobs = std::move(blobs)](std::string_view name) -> std::optional<std::string> {
            const auto it = blobs.find(std::string(name));
            if (it == blobs.end()) return std::nullopt;
            return it->second;
        });
}

struct Wrapped {
    core::ElementPtr tree;

    std::string reason() const {
        const std::string* r = tree->get("data-bk-error");
        return r != nullptr ? *r : "(none)";
    }
    std::string root(const std::string& name) const { return *tree->get(name); }
    const core::Element& image() const { return *tree->children.back(); }
    std::string image_attr(const std::string& name) const {
        const std::string* v = image().get(name);
        return v != nullptr ? *v : "(none)";
    }
};

Wrapped wrap(const std::string& src, const std::map<std::string, std::string>& blobs) {
    const auto resolver = assets(blobs);
    return {g::normalize(image_to_svg(src, resolver.get()))};
}

const std::map<std::string, std::string> PICTURES = {
    {"wide.png", png(300, 200)},
    {"tall.png", png(200, 300)},
    {"photo.jpg", jpeg(640, 480)},
    {"huge.png", png(20000, 20000)},
    {"commas.svg", "<svg viewBox='0,0,210,297'/>"},
    {"three.svg", "<svg viewBox='0 0 210' width='210mm' height='297mm'/>"},
    {"zero.svg", "<SVG viewBox=\"0 0 0 5\" WIDTH=\"210mm\" height='297mm'>"},
    {"percent.svg", "<svg width='50%' height='10'/>"},
    // No viewBox: the size is the width and height, each in its own unit.
    {"inch.svg", "<svg width='4in' height='192pt'/>"},
    {"pica.svg", "<svg width=' 30PC ' height='240'/>"},
    {"quarter.svg", "<svg width='2.54cm' height='101.6Q'/>"},
    {"late.svg", std::string(2100, ' ') + "<svg width='10' height='10'/>"},
};

TEST(ImageAdapter, WrapsAResolvedPictureAtItsDefaultSize) {
    const Wrapped w = wrap("  wide.png ", PICTURES);
    EXPECT_EQ(w.reason(), "(none)");
    EXPECT_EQ(w.root("viewBox"), "0 0 300 200");
    EXPECT_EQ(w.root("width"), "160mm");
    EXPECT_EQ(w.root("height"), "106.666666666667mm");
    EXPECT_EQ(w.tree->children.size(), 1u);
    EXPECT_EQ(w.image().tag, "image");
    EXPECT_EQ(w.image_attr("href").rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
    EXPECT_EQ(w.image_attr("x"), "0");
    EXPECT_EQ(w.image_attr("width"), "300");
    EXPECT_EQ(w.image_attr("height"), "200");
    EXPECT_EQ(w.image_attr("data-bk-mode"), "threshold");
    EXPECT_EQ(w.image_attr("data-bk-threshold"), "128");
    EXPECT_EQ(w.image_attr("data-bk-invert"), "(none)");

    const std::string svg = image_to_svg("wide.png", assets(PICTURES).get());
    EXPECT_EQ(
        svg.rfind("<svg viewBox=\"0 0 300 200\" width=\"160mm\" height=\"106.666666666667mm\">"
                  "<image href=\"data:image/png;base64,",
                  0),
        0u);
    EXPECT_NE(svg.find("\" x=\"0\" y=\"0\" width=\"300\" height=\"200\" data-bk-mode=\"threshold\" "
                       "data-bk-threshold=\"128\" /></svg>"),
              std::string::npos);
}

TEST(ImageAdapter, SizesEachFormatFromItsHeader) {
    struct Case {
        std::string src;
        std::string view_box, width, height;
    };
    const std::vector<Case> cases = {
        {"tall.png", "0 0 200 300", "106.666666666667mm", "160mm"},
        {"photo.jpg", "0 0 640 480", "160mm", "120mm"},
        {R"({"path": "wide.png", "width_mm": 100})", "0 0 300 200", "100mm", "66.666666666667mm"},
        {R"({"path": "wide.png", "height_mm": "50"})", "0 0 300 200", "75mm", "50mm"},
        {R"({"path": "wide.png", "width_mm": 10, "height_mm": 10})", "0 0 300 200", "10mm", "10mm"},
        {"commas.svg", "0 0 210 297", "113.131313131313mm", "160mm"},
        // 210mm and 297mm are 793.7 and 1122.5 CSS px.
        {"three.svg", "0 0 794 1123", "113.125556544969mm", "160mm"},
        // 4in = 384px, 192pt = 256px; 30pc = 480px beside a bare 240;
        // 2.54cm = 96px = 101.6Q.
        {"inch.svg", "0 0 384 256", "160mm", "106.666666666667mm"},
        {"pica.svg", "0 0 480 240", "160mm", "80mm"},
        {"quarter.svg", "0 0 96 96", "160mm", "160mm"},
        {"zero.svg", "0 0 794 1123", "113.125556544969mm", "160mm"},
    };
    for (const auto& c : cases) {
        const Wrapped w = wrap(c.src, PICTURES);
        ASSERT_EQ(w.reason(), "(none)") << c.src;
        EXPECT_EQ(w.root("viewBox"), c.view_box) << c.src;
        EXPECT_EQ(w.root("width"), c.width) << c.src;
        EXPECT_EQ(w.root("height"), c.height) << c.src;
    }
    for (const char* absent : {"0", "-4", "true", "Infinity", "null", "\"x\""}) {
        const Wrapped w =
            wrap(std::string(R"({"path": "wide.png", "width_mm": )") + absent + "}", PICTURES);
        EXPECT_EQ(w.root("width"), "160mm") << absent;
    }
}

TEST(ImageAdapter, ReadsTheTouchSettings) {
    const std::vector<std::pair<std::string, std::string>> thresholds = {
        {"300", "255"},     {"-4", "0"},     {"110.5", "110"},    {"127.5", "128"},
        {"\"110\"", "110"}, {"true", "128"}, {"Infinity", "128"}, {"null", "128"}};
    for (const auto& [value, written] : thresholds) {
        const Wrapped w = wrap(R"({"path": "wide.png", "threshold": )" + value + "}", PICTURES);
        EXPECT_EQ(w.image_attr("data-bk-threshold"), written) << value;
    }
    const std::vector<std::pair<std::string, std::string>> inverts = {{"\"false\"", "1"},
                                                                      {"true", "1"},
                                                                      {"false", "(none)"},
                                                                      {"0", "(none)"},
                                                                      {"null", "(none)"}};
    for (const auto& [value, written] : inverts) {
        const Wrapped w = wrap(R"({"path": "wide.png", "invert": )" + value + "}", PICTURES);
        EXPECT_EQ(w.image_attr("data-bk-invert"), written) << value;
    }
    EXPECT_EQ(wrap(R"({"path": "wide.png", "mode": "edge"})", PICTURES).image_attr("data-bk-mode"),
              "edge");
    EXPECT_EQ(wrap(R"({"path": "", "href": "wide.png"})", PICTURES).reason(), "(none)");

    const auto title_of = [](const std::string& fields) {
        const Wrapped w = wrap(R"({"path": "wide.png", )" + fields + "}", PICTURES);
        return w.tree->children.size() == 2 ? w.tree->children[0]->text.value_or("")
                                            : std::string("(no title)");
    };
    EXPECT_EQ(title_of(R"("title": "   ")"), "(no title)");
    EXPECT_EQ(title_of(R"("title": "  Map  ")"), "Map");
    EXPECT_EQ(title_of(R"("title": "", "desc": "Plan")"), "Plan");
    EXPECT_EQ(title_of(R"("title": 5)"), "(no title)");
}

TEST(ImageAdapter, RefusesWhatItCannotUse) {
    struct Case {
        std::string src;
        std::string reason;
        std::string surface;
    };
    const std::string missing = "image description missing 'path'";
    const std::string unsized = "cannot read image / SVG size";
    const std::vector<Case> cases = {
        {" \n ", "empty image source", ""},
        {R"({"path": 5})", missing, R"({"path": 5})"},
        {R"({"href": "  "})", missing, R"({"href": "  "})"},
        {"{oops",
         "invalid JSON: Expecting property name enclosed in double quotes: line 1 column "
         "2 (char 1)",
         "{oops"},
        {"percent.svg", unsized, "percent.svg"},
        {"late.svg", unsized, "late.svg"},
        {"huge.png", unsized, "huge.png"},
        {"https://example.org/a.png", unsized, "https://example.org/a.png"},
        {"missing.svg", unsized, "missing.svg"},
    };
    for (const auto& c : cases) {
        const Wrapped w = wrap(c.src, PICTURES);
        EXPECT_EQ(w.reason(), c.reason) << c.src;
        EXPECT_EQ(w.tree->children.at(0)->text.value_or(""), c.surface) << c.src;
    }
}

TEST(ImageAdapter, NeverReadsAPathItselfWithoutTheResolver) {
    // A real, readable picture on disk: without a resolver it is refused, so
    // a received document cannot embed the user's files.
    const auto file = std::filesystem::temp_directory_path() /
                      ("kelvara_image_adapter_test_" + std::to_string(::getpid()) + ".png");
    {
        std::ofstream out(file, std::ios::binary);
        const std::string bytes = png(4, 4);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const Wrapped plain{g::normalize(image_to_svg(file.string(), nullptr))};
    EXPECT_EQ(plain.reason(), "cannot read image / SVG size");
    const Wrapped unknown = wrap(file.string(), {});
    EXPECT_EQ(unknown.reason(), "cannot read image / SVG size");
    std::filesystem::remove(file);
}

TEST(ImageAdapter, RefusesRawPictureBytesAndReadsUtf8Bytes) {
    const ImageSourceAdapter adapter;
    const auto refused = g::normalize(adapter.to_svg_bytes(png(2, 2), nullptr));
    EXPECT_EQ(*refused->get("data-bk-error"),
              "image source must be a path / description string, not raw image bytes");
    EXPECT_EQ(refused->children.at(0)->text->rfind("b'\\x89PNG", 0), 0u);
    const core::GraphicsContext ctx(
        {.source = "image", .options = {.graphic_asset_resolver = assets(PICTURES)}});
    EXPECT_EQ(g::normalize(adapter.to_svg_bytes("wide.png", &ctx))->get("data-bk-error"), nullptr);
}

TEST(DataUri, NamesTheTypeByMagicBytes) {
    EXPECT_EQ(g::adapters::data_uri("GIF89a"), "data:image/gif;base64,R0lGODlh");
    EXPECT_EQ(g::adapters::data_uri("BM"), "data:image/bmp;base64,Qk0=");
    EXPECT_EQ(g::adapters::data_uri("<SVG/>"), "data:image/svg+xml;base64,PFNWRy8+");
    EXPECT_EQ(g::adapters::data_uri("x"), "data:application/octet-stream;base64,eA==");
    EXPECT_EQ(
        g::adapters::data_uri(std::string("RIFF\0\0\0\0WEBP", 12)).rfind("data:image/webp", 0), 0u);
}

TEST(ImageAdapter, CapsWhatItEmbedsAndLetsTheResolverRefuse) {
    std::string big = png(10, 10);
    big.resize(g::adapters::MAX_IMAGE_BYTES + 1, '\0');
    EXPECT_EQ(wrap("big.png", {{"big.png", big}}).reason(), "cannot read image / SVG size");

    // A resolver that refuses a name leading out of the document's folder
    // stops the figure: the entry turns its error into an error tree.
    const auto guard = core::GraphicAssetResolver::from_function(
        [](std::string_view name) -> std::optional<std::string> {
            throw core::PermissionError("asset name leads outside the document folder: " +
                                        std::string(name));
        });
    const core::GraphicsContext ctx(
        {.source = "image", .options = {.graphic_asset_resolver = guard}});
    const auto tree = g::parse_graphic_tree("../secret.png", ctx);
    EXPECT_EQ(*tree->get("data-bk-error"),
              "adapter failure: PermissionError('asset name leads outside the document folder: "
              "../secret.png')");
}

// The tree the adapter hands on equals, normalized, the parse of its text.
TEST(ImageSourceTree, MatchesTheTextAnswer) {
    const auto resolver = assets({{"p.png", png(4, 2)}, {"big.jpg", jpeg(30, 20)}});
    const std::vector<std::pair<std::string, bool>> cases = {
        {"p.png", true},
        {R"({"path": "big.jpg", "title": "line\r\nnext\rend <&>", "invert": true, "mode": "dither"})",
         true},
        // A value XML cannot carry meets the parser, as when drawings were text.
        {R"({"path": "p.png", "mode": "a\u0001"})", false},
        {R"({"path": "p.png", "title": "t\u0002"})", false},
        {"{broken", false},
        {R"({"title": "no path"})", false},
        {"missing.png", false},
        {"", false},
    };
    for (const auto& [src, is_tree] : cases) {
        SCOPED_TRACE(src);
        core::SourceTree answer = g::adapters::image_to_svg_tree(src, resolver.get());
        EXPECT_EQ(std::holds_alternative<core::ElementPtr>(answer), is_tree);
        const auto from_text = g::normalize(image_to_svg(src, resolver.get()));
        const auto from_tree = g::normalize(std::move(answer));
        EXPECT_TRUE(core::trees_equal(*from_tree, *from_text)) << core::tostring(*from_tree);
    }
}

}  // namespace
