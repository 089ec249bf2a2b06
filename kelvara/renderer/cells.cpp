#include "kelvara/renderer/cells.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <string_view>

#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/serialize.hpp"
#include "kelvara/renderer/braille_input.hpp"

namespace kelvara::renderer {

namespace {

// A string as the JSON library writes it: valid UTF-8 with nothing to escape
// (every role and nearly every source text) is copied as it stands; any
// other goes through the library itself, so that its escapes and its
// replacement of bad bytes are the ones a whole-tree dump gives.
void append_string(std::string& out, std::string_view text) {
    bool plain = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"' || c == '\\') {
            plain = false;
            break;
        }
    }
    if (plain && core::is_valid_utf8(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += core::Json(std::string(text))
               .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void append_integer(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// A line break and the blanks of nesting `level`.
void next_line(std::string& out, int indent, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
}

// `"key": ` on a new line at `level`.
void open_member(std::string& out, std::string_view key, int indent, int level) {
    next_line(out, indent, level);
    out += '"';
    out += key;
    out += "\": ";
}

}  // namespace

core::Json CellsRenderer::cell_list(const std::vector<ir::BrailleCell>& cells) const {
    core::Json out = core::Json::array();
    for (const ir::BrailleCell& cell : cells) {
        if (keep(cell)) out.push_back(to_dict(cell));
    }
    return out;
}

core::Json CellsRenderer::render_json(const ir::BrailleSequence& sequence) const {
    return cell_list(sequence.cells);
}

core::Json CellsRenderer::render_json(const ir::BrailleDocument& document) const {
    core::Json out = core::Json::object();
    out["type"] = "braille_document";
    out["metadata"] = document.metadata.get();
    core::Json blocks = core::Json::array();
    for (const ir::BrailleBlock& block : document.blocks) {
        core::Json entry = core::Json::object();
        entry["block_type"] = block.block_type;
        entry["id"] = block.id ? core::Json(*block.id) : core::Json(nullptr);
        entry["heading_level"] =
            block.heading_level ? core::Json(*block.heading_level) : core::Json(nullptr);
        if (block.quote_depth) entry["quote_depth"] = *block.quote_depth;
        entry["cells"] = cell_list(block.cells);
        blocks.push_back(std::move(entry));
    }
    out["blocks"] = std::move(blocks);
    return out;
}

void CellsRenderer::append_block_text(const ir::BrailleBlock& block, std::string& out, int indent,
                                      int depth) const {
    // The layout of the library's indented dump: a container opens its
    // first member on a new line one level in, and closes on a line of its
    // own at its level; an empty one is "[]".
    out += '{';
    open_member(out, "block_type", indent, depth + 1);
    append_string(out, block.block_type);
    out += ',';
    open_member(out, "id", indent, depth + 1);
    if (block.id) {
        append_string(out, *block.id);
    } else {
        out += "null";
    }
    out += ',';
    open_member(out, "heading_level", indent, depth + 1);
    if (block.heading_level) {
        append_integer(out, *block.heading_level);
    } else {
        out += "null";
    }
    out += ',';
    if (block.quote_depth) {
        open_member(out, "quote_depth", indent, depth + 1);
        append_integer(out, *block.quote_depth);
        out += ',';
    }
    open_member(out, "cells", indent, depth + 1);
    out += '[';
    const int cell_level = depth + 2;
    const int member_level = depth + 3;
    bool any_cell = false;
    for (const ir::BrailleCell& cell : block.cells) {
        if (!keep(cell)) continue;
        if (any_cell) out += ',';
        any_cell = true;
        next_line(out, indent, cell_level);
        out += '{';
        open_member(out, "dots", indent, member_level);
        out += '[';
        bool any_dot = false;
        for (int dot = core::MIN_DOT; dot <= core::MAX_DOT; ++dot) {
            if (!(cell.dot_mask() & core::dot_bit(dot))) continue;
            if (any_dot) out += ',';
            any_dot = true;
            next_line(out, indent, member_level + 1);
            append_integer(out, dot);
        }
        if (any_dot) next_line(out, indent, member_level);
        out += ']';
        if (const auto& role = cell.role()) {
            out += ',';
            open_member(out, "role", indent, member_level);
            append_string(out, *role);
        }
        if (const std::optional<core::Span> span = cell.source_span()) {
            out += ',';
            open_member(out, "source_span", indent, member_level);
            out += '[';
            next_line(out, indent, member_level + 1);
            append_integer(out, span->start());
            out += ',';
            next_line(out, indent, member_level + 1);
            append_integer(out, span->end());
            next_line(out, indent, member_level);
            out += ']';
        }
        if (const auto& text = cell.source_text()) {
            out += ',';
            open_member(out, "source_text", indent, member_level);
            append_string(out, *text);
        }
        next_line(out, indent, cell_level);
        out += '}';
    }
    if (any_cell) next_line(out, indent, depth + 1);
    out += ']';
    next_line(out, indent, depth);
    out += '}';
}

core::RenderOutput CellsRenderer::render(const Input& ir) const {
    return core::RenderedJson{visit_braille(
        name_, ir, [this](const auto& source) { return core::JsonValue(render_json(source)); })};
}

std::shared_ptr<core::Renderer> load_cells() { return std::make_shared<CellsRenderer>(); }

}  // namespace kelvara::renderer
