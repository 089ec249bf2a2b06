// The main part read in pieces gives the blocks the walk over the whole tree
// gives, for every shape of body the reader knows.
#include "kelvara/input/docx/stream.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/input/docx.hpp"
#include "kelvara/input/docx/blocks.hpp"
#include "kelvara/ir/serialize.hpp"
#include "tests/kelvara/input/docx/docx_builder.hpp"

namespace {

using namespace kelvara::input::docx;

std::string run(const std::string& text, const std::string& props = "") {
    return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") +
           "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

const std::string SUPER = "<w:vertAlign w:val=\"superscript\"/>";
const std::string ITEM =
    "<w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>";

const std::vector<std::string> BODIES = {
    "<w:p>" + run("plain ") + run("text") + "</w:p>",
    "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:jc w:val=\"center\"/></w:pPr>" + run("Title") +
        "</w:p>",
    // Properties after the runs are still the paragraph's.
    "<w:p>" + run("late") + "<w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr></w:p>",
    "<w:p>" + run("x") + run("2", SUPER) + run(" and H") + run("2", SUPER) + run("O") + "</w:p>",
    "<w:p>" + ITEM + run("one") + "</w:p><w:p>" + ITEM + run("two") + "</w:p><w:p>" + run("after") +
        "</w:p>",
    "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText>"
    "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
        run("7") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + run(" pages") + "</w:p>",
    // A field left open at the paragraph's end.
    "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText>"
    "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
        run("open") + "</w:p>",
    "<w:tbl><w:tblPr/><w:tblGrid/><w:tr><w:tc><w:p>" + run("a") + "</w:p></w:tc><w:tc><w:p>" +
        run("b") + "</w:p></w:tc></w:tr><w:sdt><w:sdtContent><w:tr><w:tc><w:p>" + run("c") +
        "</w:p></w:tc></w:tr></w:sdtContent></w:sdt><w:del><w:tr><w:tc><w:p>" + run("gone") +
        "</w:p></w:tc></w:tr></w:del><w:tr/></w:tbl>",
    "<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p>" + run("inner") +
        "</w:p></w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>",
    "<w:sdt><w:sdtContent><w:p>" + run("wrapped") + "</w:p><w:tbl><w:tr><w:tc><w:p>" + run("cell") +
        "</w:p></w:tc></w:tr></w:tbl></w:sdtContent></w:sdt>",
    "<w:ins><w:p>" + run("inserted") + "</w:p></w:ins><w:del><w:p>" + run("deleted") +
        "</w:p></w:del>",
    "<w:p><w:ins>" + run("in ") + "</w:ins><w:del>" + run("out") + "</w:del><w:hyperlink>" +
        run("link") + "</w:hyperlink></w:p>",
    "<w:p>" + run("before") +
        "<m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></m:oMathPara>" + run("after") +
        "</w:p><m:oMathPara><m:oMath><m:r><m:t>y</m:t></m:r></m:oMath></m:oMathPara>",
    "<w:p/><w:p><w:pPr/></w:p>" + std::string("<w:sectPr/>"),
};

TEST(DocxBodyStream, PiecesGiveTheBlocksOfTheWholeTree) {
    for (const auto& body : BODIES) {
        const std::string zip = kelvara::test::build_docx_body(body);
        const auto streamed = kelvara::input::docx_detail::parse_docx_bytes(
            zip, "a.docx", {.language = "en", .profile = "p"});
        const auto package = Package::open(zip);
        ASSERT_NE(package->body(), nullptr);
        const auto whole = iter_body_blocks(*package->body(), {});
        ASSERT_EQ(streamed.blocks.size(), whole.size()) << body;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(to_dict(*streamed.blocks[i]).dump(), to_dict(*whole[i]).dump()) << body;
        }
    }
}

TEST(DocxBodyStream, ReadChildrenAreDroppedFromTheTree) {
    const std::string zip = kelvara::test::build_docx_body(
        "<w:p><w:pPr/>" + run("a") + run("b") + "</w:p><w:tbl><w:tr><w:tc><w:p>" + run("c") +
        "</w:p></w:tc></w:tr></w:tbl>");
    auto package = Package::open(zip, {.defer_main = true});
    EXPECT_EQ(package->body(), nullptr);
    BodyStream stream({});
    std::size_t largest_open = 0;
    package->read_main_in_pieces(
        [&](kelvara::core::Element& element, const std::vector<kelvara::core::Element*>& open) {
            // Under the body, the open paragraph holds its properties and the
            // closing child, nothing it has handed on.
            if (open.size() == 3) largest_open = std::max(largest_open, open[2]->children.size());
            return stream.on_close(element, open);
        });
    EXPECT_EQ(largest_open, 2U);
    ASSERT_NE(package->body(), nullptr);
    EXPECT_TRUE(package->body()->children.empty());
    const auto blocks = stream.finish();
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_EQ(blocks[0]->text, "ab");
    EXPECT_EQ(blocks[1]->kind(), kelvara::ir::BlockKind::table);
}

}  // namespace
