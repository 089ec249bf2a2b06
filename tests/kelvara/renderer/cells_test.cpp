#include "kelvara/renderer/cells.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelvara/core/json_value_json.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/renderer/renderer_test_support.hpp"

namespace kr = kelvara::renderer;
namespace ir = kelvara::ir;
using kelvara::core::Json;
using kelvara::core::Span;

namespace {

Json render(const kr::CellsRenderer& r, const ir::BrailleDocument& d) {
    return *std::get<kelvara::core::RenderedJson>(r.render(&d)).value;
}
Json render(const kr::CellsRenderer& r, const ir::BrailleSequence& s) {
    return *std::get<kelvara::core::RenderedJson>(r.render(&s)).value;
}

TEST(CellsRenderer, DocumentShapeKeepsKeyOrderAndNulls) {
    ir::BrailleDocument doc;
    doc.metadata->operator[]("profile") = "cn_current";
    doc.blocks.push_back(ir::BrailleBlock{.block_type = "heading",
                                          .cells = {ir::BrailleCell({2, 1})},
                                          .id = "h1",
                                          .heading_level = 1,
                                          .align = "center",
                                          .quote_depth = std::nullopt});
    doc.blocks.push_back(ir::BrailleBlock{});
    const Json out = render(kr::CellsRenderer(), doc);
    EXPECT_EQ(out.dump(),
              R"({"type":"braille_document","metadata":{"profile":"cn_current"},"blocks":[)"
              R"({"block_type":"heading","id":"h1","heading_level":1,"cells":[{"dots":[1,2]}]},)"
              R"({"block_type":"paragraph","id":null,"heading_level":null,"cells":[]}]})");
    EXPECT_EQ(render(kr::CellsRenderer(), ir::BrailleDocument{}).dump(),
              R"({"type":"braille_document","metadata":{},"blocks":[]})");
}

TEST(CellsRenderer, SequenceIsAListOfCellEntries) {
    ir::BrailleSequence seq{{ir::BrailleCell::from_mask(0x0B, std::string("zh_initial"), Span(0, 1),
                                                        std::string("\xE6\x88\x91")),
                             kelvara_test::role_cell("line_break"),
                             kelvara_test::role_cell("cases_open")}};
    EXPECT_EQ(render(kr::CellsRenderer(), seq).dump(),
              "[{\"dots\":[1,2,4],\"role\":\"zh_initial\",\"source_span\":[0,1],"
              "\"source_text\":\"\xE6\x88\x91\"},{\"dots\":[],\"role\":\"line_break\"},"
              "{\"dots\":[],\"role\":\"cases_open\"}]");
    EXPECT_EQ(render(kr::CellsRenderer(), ir::BrailleSequence{}).dump(), "[]");
}

TEST(CellsRenderer, WithoutBlanksOnlyInkedCellsRemain) {
    const kr::CellsRenderer inked("cells", false);
    ir::BrailleDocument doc;
    doc.blocks.push_back(
        kelvara_test::block_of({kelvara_test::space(), kelvara_test::role_cell("hang_open"),
                                kelvara_test::role_cell("line_break")}));
    doc.blocks.push_back(kelvara_test::block_of(
        {kelvara_test::role_cell("cases_palette", 0x07), kelvara_test::space()}));
    const Json out = render(inked, doc);
    EXPECT_EQ(out["blocks"][0]["cells"].dump(), "[]");
    EXPECT_EQ(out["blocks"][1]["cells"].dump(), R"([{"dots":[1,2,3],"role":"cases_palette"}])");
}

TEST(CellsRenderer, ResultIsIndependentOfTheDocument) {
    ir::BrailleDocument doc;
    doc.metadata->operator[]("k") = 1;
    doc.blocks.push_back(kelvara_test::block_of({ir::BrailleCell({1})}));
    const kr::CellsRenderer renderer;
    Json first = render(renderer, doc);
    first["metadata"]["added"] = true;
    first["blocks"][0]["cells"][0]["dots"] = Json::array();
    EXPECT_FALSE(doc.metadata->contains("added"));
    EXPECT_EQ(render(renderer, doc)["blocks"][0]["cells"][0]["dots"].dump(), "[1]");
}

// A block's entry written as text: JSON's indented layout, nested as deep as
// asked, key order and nulls as in the tree.
TEST(CellsRenderer, BlockTextLaysTheEntryOut) {
    const ir::BrailleBlock heading{
        .block_type = "heading",
        .cells = {ir::BrailleCell::from_mask(0x03, std::string("zh_initial"), Span(4, 5),
                                             std::string("\xE6\x88\x91")),
                  kelvara_test::space()},
        .id = "h1",
        .heading_level = 2,
        .align = std::nullopt,
        .quote_depth = std::nullopt};
    std::string out = "[";
    kr::CellsRenderer().append_block_text(heading, out, 2, 1);
    EXPECT_EQ(out,
              "[{\n"
              "    \"block_type\": \"heading\",\n"
              "    \"id\": \"h1\",\n"
              "    \"heading_level\": 2,\n"
              "    \"cells\": [\n"
              "      {\n"
              "        \"dots\": [\n"
              "          1,\n"
              "          2\n"
              "        ],\n"
              "        \"role\": \"zh_initial\",\n"
              "        \"source_span\": [\n"
              "          4,\n"
              "          5\n"
              "        ],\n"
              "        \"source_text\": \"\xE6\x88\x91\"\n"
              "      },\n"
              "      {\n"
              "        \"dots\": [],\n"
              "        \"role\": \"space\"\n"
              "      }\n"
              "    ]\n"
              "  }");
    std::string empty;
    kr::CellsRenderer().append_block_text(ir::BrailleBlock{}, empty, 4, 0);
    EXPECT_EQ(empty,
              "{\n    \"block_type\": \"paragraph\",\n    \"id\": null,\n"
              "    \"heading_level\": null,\n    \"cells\": []\n}");
}

// The text is the library's own dump of the tree's entry, at any depth and
// indent, for strings it must escape or repair too.
TEST(CellsRenderer, BlockTextIsTheDumpOfTheEntry) {
    const auto cell = [](std::string role, std::string text) {
        return ir::BrailleCell::from_mask(0x3F, std::move(role), Span(0, 1), std::move(text));
    };
    const std::vector<ir::BrailleBlock> blocks = {
        ir::BrailleBlock{},
        kelvara_test::block_of({kelvara_test::space(), kelvara_test::marker(0x80),
                                kelvara_test::role_cell("line_break")}),
        kelvara_test::block_of({cell("zh_final", "say \"hi\""), cell("custom\\role", "tab\there"),
                                cell("x", "line\nbreak\r\f\b"), cell("x", "\x01\x1F\x7F"),
                                cell("x", "bad \xFF\xC3 bytes \xE6\x88"),
                                cell("x", "\xF0\xA0\x80\x80"), cell("x", "")},
                               "list_item"),
        ir::BrailleBlock{.block_type = "quote\"d",
                         .cells = {kelvara_test::content(0x12, 1000000, 1000003)},
                         .id = "id\nwith break",
                         .heading_level = -9000000000,
                         .align = std::nullopt,
                         .quote_depth = std::nullopt},
    };
    for (const bool blanks : {true, false}) {
        const kr::CellsRenderer renderer("cells", blanks);
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            ir::BrailleDocument doc;
            doc.blocks.push_back(blocks[b]);
            const Json entry = render(renderer, doc)["blocks"][0];
            for (const int indent : {1, 2, 4}) {
                for (const int depth : {0, 1, 2, 3}) {
                    std::string expected;
                    const std::string margin(static_cast<std::size_t>(indent * depth), ' ');
                    for (const char c :
                         entry.dump(indent, ' ', false, Json::error_handler_t::replace)) {
                        expected += c;
                        if (c == '\n') expected += margin;
                    }
                    std::string out;
                    renderer.append_block_text(blocks[b], out, indent, depth);
                    EXPECT_EQ(out, expected) << "block " << b << " indent " << indent << " depth "
                                             << depth << " blanks " << blanks;
                }
            }
        }
    }
}

}  // namespace
