#include "kelvara/ir/clone.hpp"

#include <string>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::ir {

namespace {

template <class Kind>
std::shared_ptr<Block> copy_as(const Block& block) {
    return std::make_shared<Kind>(static_cast<const Kind&>(block));
}

}  // namespace

std::shared_ptr<Block> clone_block(const Block& block) {
    switch (block.kind()) {
        case BlockKind::heading:
            return copy_as<Heading>(block);
        case BlockKind::paragraph:
            return copy_as<Paragraph>(block);
        case BlockKind::list:
            return copy_as<List>(block);
        case BlockKind::list_item:
            return copy_as<ListItem>(block);
        case BlockKind::table:
            return copy_as<Table>(block);
        case BlockKind::table_row:
            return copy_as<TableRow>(block);
        case BlockKind::table_cell:
            return copy_as<TableCell>(block);
        case BlockKind::quote:
            return copy_as<Quote>(block);
        case BlockKind::footnote:
            return copy_as<Footnote>(block);
        case BlockKind::code_block:
            return copy_as<CodeBlock>(block);
        case BlockKind::math_block:
            return copy_as<MathBlock>(block);
        case BlockKind::score:
            return copy_as<ScoreBlock>(block);
        case BlockKind::music_block:
            return copy_as<MusicBlock>(block);
        case BlockKind::image_alt:
            return copy_as<ImageAlt>(block);
        case BlockKind::graphic:
            return copy_as<GraphicBlock>(block);
        case BlockKind::block:
        case BlockKind::embedded:
            break;
    }
    throw core::TypeError("cannot copy a block of the abstract kind " +
                          std::string(block.class_name()));
}

}  // namespace kelvara::ir
