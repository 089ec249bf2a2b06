#include "kelvara/frontend/graphics/entry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/frontend/graphics/adapters/svg.hpp"
#include "kelvara/frontend/graphics/normalizer.hpp"
#include "kelvara/frontend/graphics/registry.hpp"

namespace {

namespace core = kelvara::core;
namespace g = kelvara::frontend::graphics;

core::GraphicsContext context(std::string source, core::RunMode mode = core::RunMode::normal) {
    return core::GraphicsContext(
        {.source = std::move(source), .warnings = std::make_shared<core::WarningCollector>(mode)});
}

struct Failing final : core::GraphicSourceAdapter {
    std::string source() const override { return "failing"; }
    std::string to_svg(std::string_view src, const core::GraphicsContext*) const override {
        if (src == "program") throw core::AttributeError("defect");
        throw core::ValueError("boom");
    }
};

struct Deep final : core::GraphicSourceAdapter {
    std::string source() const override { return "deep"; }
    std::string to_svg(std::string_view, const core::GraphicsContext*) const override {
        std::string text;
        for (int i = 0; i < 201; ++i) text += "<g>";
        for (int i = 0; i < 201; ++i) text += "</g>";
        return text;
    }
};

TEST(ParseGraphicTree, BuiltInNamesAreListedSorted) {
    const auto names = g::graphic_source_registry().names();
    EXPECT_EQ(names, (std::vector<std::string>{"figure", "image", "primitives", "svg"}));
}

TEST(ParseGraphicTree, AnUnknownSourceGivesAnErrorTreeAndOneWarning) {
    const auto ctx = context("pie");
    const std::string src(500, 'x');
    const auto tree = g::parse_graphic_tree(src, ctx);
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& warning = ctx.warnings->warnings()[0];
    EXPECT_EQ(warning.code, "GRAPHICS_ADAPTER_MISSING");
    EXPECT_EQ(warning.message,
              "\"no adapter named 'pie' registered for subsystem 'graphics.source'; available: "
              "['figure', 'image', 'primitives', 'svg']\"");
    EXPECT_EQ(warning.surface, src);
    EXPECT_EQ(warning.candidates,
              (std::vector<std::string>{"figure", "image", "primitives", "svg"}));
    EXPECT_EQ(warning.source, "frontend.graphics");
    EXPECT_EQ(*tree->get("data-bk-error"), warning.message);
    EXPECT_EQ(*tree->get("data-bk-gid"), "0");
    ASSERT_EQ(tree->children.size(), 1u);
    EXPECT_EQ(*tree->children[0]->get("data-bk-gid"), "1");
    EXPECT_EQ(tree->children[0]->text, std::string(200, 'x'));

    const auto bytes_ctx = context("pie");
    const auto from_bytes = g::parse_graphic_tree(g::GraphicBytes{"<svg/>"}, bytes_ctx);
    EXPECT_FALSE(bytes_ctx.warnings->warnings()[0].surface.has_value());
    EXPECT_EQ(from_bytes->children[0]->text, "b'<svg/>'");
}

TEST(ParseGraphicTree, StrictModeStopsAtAnUnknownSource) {
    const auto ctx = context("pie", core::RunMode::strict);
    EXPECT_THROW(g::parse_graphic_tree("<svg/>", ctx), core::StrictModeError);
    EXPECT_TRUE(ctx.warnings->empty());
}

TEST(ParseGraphicTree, AFailingAdapterBecomesAnErrorTreeWithoutAWarning) {
    auto guard = g::graphic_source_registry().overriding(
        {.name = "failing", .loader = [] { return std::make_shared<Failing>(); }});
    const auto ctx = context("failing");
    const auto tree = g::parse_graphic_tree("a\x01z", ctx);
    EXPECT_EQ(*tree->get("data-bk-error"), "adapter failure: ValueError('boom')");
    EXPECT_EQ(tree->children.at(0)->text, "az");
    EXPECT_TRUE(ctx.warnings->empty());
    EXPECT_THROW(g::parse_graphic_tree("program", ctx), core::AttributeError);
}

TEST(ParseGraphicTree, OverDeepAdapterOutputGivesABareErrorTree) {
    auto guard = g::graphic_source_registry().overriding(
        {.name = "deep", .loader = [] { return std::make_shared<Deep>(); }});
    const auto ctx = context("deep");
    const auto tree = g::parse_graphic_tree("x", ctx);
    EXPECT_EQ(*tree->get("data-bk-error"), "drawing nested deeper than 200 levels");
    EXPECT_EQ(tree->get("data-bk-gid"), nullptr);
    EXPECT_TRUE(tree->children.empty());
    EXPECT_TRUE(ctx.warnings->empty());
}

TEST(ParseGraphicTree, AnSvgSourceBecomesTheNormalizedTree) {
    const auto ctx = context("svg");
    const auto tree = g::parse_graphic_tree("  <svg><rect/></svg>", ctx);
    EXPECT_EQ(tree->get("data-bk-error"), nullptr);
    EXPECT_EQ(*tree->children.at(0)->get("data-bk-gid"), "1");
}

TEST(ParseGraphicTree, HostileNestingGivesAnErrorTreeNotACrash) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<g>";
    for (int i = 0; i < 100000; ++i) deep += "</g>";
    const auto ctx = context("svg");
    const auto tree = g::parse_graphic_tree(deep, ctx);
    ASSERT_NE(tree->get("data-bk-error"), nullptr);
    const auto figure = g::parse_graphic_tree(std::string(100000, '[') + "{", context("figure"));
    ASSERT_NE(figure->get("data-bk-error"), nullptr);
    EXPECT_EQ(figure->get("data-bk-error")->rfind("invalid JSON: Nesting deeper than 512", 0), 0u);
}

TEST(ParseGraphicTree, ServesSeveralThreadsAtOnce) {
    const std::string bar = R"({"kind": "bar", "data": [{"value": 1}, {"value": 2}]})";
    const auto expected = core::tostring(*g::parse_graphic_tree(bar, context("figure")));
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                seen[t] = core::tostring(*g::parse_graphic_tree(bar, context("figure")));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& text : seen) EXPECT_EQ(text, expected);
}

// ---- Trees parsed once -----------------------------------------------------------

TEST(SvgErrorTree, EqualsTheParseOfTheTextForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty input"},
        {" \n\t", "blank"},
        {"<svg>&amp;", "parse error: not well-formed"},
        {"line\r\nnext\rlast\r", "tab\there\r\nand\nbreaks"},
        {"ctrl\x01\x0B\x1Fgone", "ctrl\x02 too"},
        {"both 'quotes' \"here\"", "both 'quotes' \"here\""},
        {"bad \xFF\xC3 bytes", "bad \xED\xA0\x80 surrogate"},
        {"\xE4\xB8\xAD\xF0\x9F\x8E\xA8", "non-BMP \xF0\x9F\x8E\xA8"},
    };
    for (const auto& [surface, reason] : cases) {
        SCOPED_TRACE(surface + " / " + reason);
        const auto built = g::adapters::svg_error_tree(surface, reason);
        const auto parsed = core::safe_fromstring(g::adapters::svg_error_wrap(surface, reason));
        EXPECT_TRUE(core::trees_equal(*built, *parsed)) << core::tostring(*built);
    }
}

struct GraphicCase {
    std::string source;
    std::string input;
    bool as_bytes;
    bool is_tree;
    unsigned parses;  // XML parses on the pipeline's road
};

std::vector<GraphicCase> graphic_cases() {
    const std::string box =
        R"({"width": 20, "height": 10, "shapes": [)"
        R"({"type": "rect", "x": 1, "y": 1, "width": 5, "height": 5, "fill": "a&\"b'"},)"
        R"({"type": "label", "x": 2, "y": 8, "text": "one\r\ntwo\rthree <&>"},)"
        R"({"type": "label", "x": 2, "y": 9}]})";
    return {
        {"svg", R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>)",
         false, true, 1},
        {"svg", "<svg><rect></svg>", false, false, 1},
        {"svg", "   ", false, false, 0},
        {"svg", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><svg/>", true, false, 0},
        {"primitives", box, false, true, 0},
        {"primitives", box, true, true, 0},
        // A value XML cannot carry: the parser's verdict, as when drawings were text.
        {"primitives", R"({"shapes": [{"type": "rect", "fill": "a\u0001b"}]})", false, false, 1},
        {"primitives", "[1, 2]", false, false, 0},
        {"primitives", "{not json", false, false, 0},
        {"primitives", "\xFF", true, false, 0},
        {"figure", R"({"kind": "bar", "data": [{"label": "a&b", "value": 1}, 2]})", false, true, 0},
        {"figure", R"({"kind": "no_such_kind"})", false, false, 0},
    };
}

TEST(GraphicSourceAdapters, AnswerATreeOrAFailureThatMatchesTheirText) {
    for (const GraphicCase& c : graphic_cases()) {
        SCOPED_TRACE(c.source + " " + c.input);
        const auto adapter = g::graphic_source_registry().get(c.source);
        const auto ctx = context(c.source);
        core::SourceTree answer = c.as_bytes ? adapter->to_svg_tree_bytes(c.input, &ctx)
                                             : adapter->to_svg_tree(c.input, &ctx);
        EXPECT_EQ(std::holds_alternative<core::ElementPtr>(answer), c.is_tree);
        const std::string text =
            c.as_bytes ? adapter->to_svg_bytes(c.input, &ctx) : adapter->to_svg(c.input, &ctx);
        const auto from_tree = g::normalize(std::move(answer));
        const auto from_text = g::normalize(text);
        EXPECT_TRUE(core::trees_equal(*from_tree, *from_text)) << core::tostring(*from_tree);
    }
}

TEST(ParseGraphicTree, ParsesEachDrawingOnce) {
    for (const GraphicCase& c : graphic_cases()) {
        SCOPED_TRACE(c.source + " " + c.input);
        const auto ctx = context(c.source);
        const std::uint64_t before = core::xml_parses_on_this_thread();
        const auto tree = c.as_bytes ? g::parse_graphic_tree(g::GraphicBytes{c.input}, ctx)
                                     : g::parse_graphic_tree(c.input, ctx);
        ASSERT_TRUE(tree);
        EXPECT_EQ(core::xml_parses_on_this_thread() - before, c.parses);
        EXPECT_EQ(tree->get("data-bk-error") == nullptr, c.is_tree);
    }
}

}  // namespace
