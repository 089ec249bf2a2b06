#include "kelvara/renderer/cells.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
                                          .align = "center"});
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

}  // namespace
