#pragma once
// One line per block, so that a table of cases states whole documents:
// "tag text@start-end key=value ..." with nested blocks in braces.
#include <string>
#include <vector>

#include "kelvara/ir/document.hpp"

namespace kelvara_test {

inline std::string describe_block(const kelvara::ir::Block& block) {
    using kelvara::ir::BlockKind;
    std::string out(block.tag());
    if (block.text) out += " '" + *block.text + "'";
    if (block.span)
        out += "@" + std::to_string(block.span->start()) + "-" + std::to_string(block.span->end());
    if (block.align) out += " align=" + *block.align;
    switch (block.kind()) {
        case BlockKind::heading:
            out +=
                " level=" + std::to_string(static_cast<const kelvara::ir::Heading&>(block).level);
            break;
        case BlockKind::list: {
            const auto& list = static_cast<const kelvara::ir::List&>(block);
            out += list.ordered ? " ordered" : " unordered";
            if (list.start) out += " start=" + std::to_string(*list.start);
            break;
        }
        case BlockKind::code_block: {
            const auto& language = static_cast<const kelvara::ir::CodeBlock&>(block).language;
            out += " language=" + (language ? *language : std::string("None"));
            break;
        }
        case BlockKind::image_alt: {
            const auto& target = static_cast<const kelvara::ir::ImageAlt&>(block).target;
            out += " target=" + (target ? *target : std::string("None"));
            break;
        }
        case BlockKind::footnote: {
            const auto& ref = static_cast<const kelvara::ir::Footnote&>(block).ref;
            out += " ref=" + (ref ? *ref : std::string("None"));
            break;
        }
        case BlockKind::math_block:
        case BlockKind::graphic:
        case BlockKind::score:
            out += " source=" + static_cast<const kelvara::ir::EmbeddedBlock&>(block).source;
            break;
        default:
            break;
    }
    if (!block.blocks.empty()) {
        out += " {";
        for (std::size_t k = 0; k < block.blocks.size(); ++k) {
            if (k > 0) out += "; ";
            out += describe_block(*block.blocks[k]);
        }
        out += "}";
    }
    return out;
}

inline std::vector<std::string> describe_blocks(const kelvara::ir::DocumentIR& document) {
    std::vector<std::string> out;
    for (const auto& block : document.blocks) out.push_back(describe_block(*block));
    return out;
}

}  // namespace kelvara_test
