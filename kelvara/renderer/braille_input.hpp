#pragma once
// Dispatch of a renderer's input to the braille document or sequence it
// reads. A braille renderer handed a tactile raster (or a null pointer) is
// a caller error: TypeError naming the renderer. Also the walk shared by the
// renderers that write one symbol per cell.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvara/ir/braille.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::renderer {

[[noreturn]] void refuse_non_braille_input(const std::string& renderer_name);

// Calls `f` with the document or sequence behind `ir`.
template <class F>
auto visit_braille(const std::string& renderer_name, const core::Renderer::Input& ir, F&& f) {
    if (const auto* document = std::get_if<const ir::BrailleDocument*>(&ir);
        document && *document) {
        return f(**document);
    }
    if (const auto* sequence = std::get_if<const ir::BrailleSequence*>(&ir);
        sequence && *sequence) {
        return f(**sequence);
    }
    refuse_non_braille_input(renderer_name);
}

// One run of cells written as text: a forced line break becomes
// `line_break`, a sentinel cell writes nothing, and every other cell is
// appended by `write_cell(out, cell)`.
template <class WriteCell>
std::string write_cell_run(const std::vector<ir::BrailleCell>& cells, std::string_view line_break,
                           std::size_t bytes_per_cell, WriteCell&& write_cell) {
    std::string out;
    out.reserve(cells.size() * bytes_per_cell);
    for (const ir::BrailleCell& cell : cells) {
        const ir::RoleClass role = cell.role_class();
        if (role == ir::RoleClass::line_break) {
            out += line_break;
        } else if (role == ir::RoleClass::sentinel) {
            continue;
        } else {
            write_cell(out, cell);
        }
    }
    return out;
}

// A document's blocks, each written by `write_block(cells)`, joined by
// `separator`.
template <class WriteBlock>
std::string join_blocks(const ir::BrailleDocument& document, std::string_view separator,
                        WriteBlock&& write_block) {
    // A document of one block (the command line renders block by block)
    // is that block's text as written, not a copy of it.
    if (document.blocks.size() == 1) return std::string(write_block(document.blocks.front().cells));
    std::string out;
    bool first = true;
    for (const ir::BrailleBlock& block : document.blocks) {
        if (!first) out += separator;
        first = false;
        out += write_block(block.cells);
    }
    return out;
}

}  // namespace kelvara::renderer
