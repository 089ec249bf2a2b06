// The IR package surface: one include offers every IR contract, as the very
// types the concrete modules define.
#include "kelvara/ir/ir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace {

namespace ir = kelvara::ir;

TEST(IrSurface, OffersTheDocumentAndInlineIr) {
    const auto word = std::make_shared<ir::Word>("x", kelvara::core::Span(0, 1));
    const auto paragraph =
        std::make_shared<ir::Paragraph>(ir::BlockFields{.inlines = {word}, .text = "x"});
    const ir::DocumentIR document(ir::DocumentFields{.blocks = {paragraph}});
    const ir::DocumentIR back = ir::DocumentIR::from_dict(document.to_dict());
    EXPECT_TRUE(back == document);
    static_assert(std::is_base_of_v<ir::Block, ir::EmbeddedBlock>);
    static_assert(std::is_base_of_v<ir::EmbeddedBlock, ir::GraphicBlock>);
    static_assert(std::is_base_of_v<ir::InlineNode, ir::PhoneticInline>);
}

TEST(IrSurface, OffersTheBrailleIrAndTheBlankCell) {
    EXPECT_TRUE(ir::BLANK_CELL.is_blank());
    EXPECT_EQ(ir::BLANK_CELL.role(), "space");
    const ir::BrailleCell cell{1, 2};
    EXPECT_EQ(ir::BrailleCell::from_dict(cell.to_dict()), cell);
    static_assert(std::is_class_v<ir::BrailleSequence> && std::is_class_v<ir::BrailleBlock> &&
                  std::is_class_v<ir::BrailleDocument> && std::is_class_v<ir::TactileRaster>);
}

}  // namespace
