#pragma once
// Small IR documents built by hand for the override tests: words, spaces,
// paragraphs, lists and tables, and a one-line picture of a block's inline
// children to compare against.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara_test::ir_build {

namespace ir = kelvara::ir;

inline ir::InlinePtr word(const std::string& surface,
                          std::optional<std::string> reading = std::nullopt) {
    return std::make_shared<ir::Word>(surface, std::nullopt, std::move(reading));
}
inline ir::InlinePtr spanned(const std::string& surface, std::int64_t start, std::int64_t end,
                             std::optional<std::string> reading = std::nullopt) {
    return std::make_shared<ir::Word>(surface, kelvara::core::Span(start, end), std::move(reading));
}
inline ir::InlinePtr space() { return std::make_shared<ir::Space>(); }

inline ir::BlockPtr para(std::vector<ir::InlinePtr> inlines) {
    return std::make_shared<ir::Paragraph>(ir::BlockFields{.inlines = std::move(inlines)});
}
// A list of one item per element of `items`.
inline ir::BlockPtr list_of(std::vector<std::vector<ir::InlinePtr>> items) {
    ir::BlockFields fields;
    for (auto& item : items) {
        fields.blocks.push_back(
            std::make_shared<ir::ListItem>(ir::BlockFields{.inlines = std::move(item)}));
    }
    return std::make_shared<ir::List>(std::move(fields));
}
// A table of rows of cells.
inline ir::BlockPtr table_of(std::vector<std::vector<std::vector<ir::InlinePtr>>> rows) {
    ir::BlockFields fields;
    for (auto& row : rows) {
        ir::BlockFields row_fields;
        for (auto& cell : row) {
            row_fields.blocks.push_back(
                std::make_shared<ir::TableCell>(ir::BlockFields{.inlines = std::move(cell)}));
        }
        fields.blocks.push_back(std::make_shared<ir::TableRow>(std::move(row_fields)));
    }
    return std::make_shared<ir::Table>(std::move(fields));
}
inline ir::DocumentIR doc(std::vector<ir::BlockPtr> blocks) {
    return ir::DocumentIR(ir::DocumentFields{.blocks = std::move(blocks)});
}

// The children of top-level block b as "surface[reading]@start-end" items, a
// Space as "_" (with its span when it has one).
inline std::string children_text(const ir::DocumentIR& d, std::size_t b) {
    std::string out;
    for (const auto& node : d.blocks.at(b)->inlines) {
        if (!out.empty()) out += " ";
        out += node->kind() == ir::InlineKind::space ? std::string("_") : node->surface;
        if (node->kind() == ir::InlineKind::word) {
            if (const auto& r = static_cast<const ir::Word&>(*node).reading) out += "[" + *r + "]";
        }
        if (node->span) {
            out +=
                '@' + std::to_string(node->span->start()) + "-" + std::to_string(node->span->end());
        }
    }
    return out;
}

}  // namespace kelvara_test::ir_build
