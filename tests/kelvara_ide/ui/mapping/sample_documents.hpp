#pragma once
// Hand-built IR documents shared by the mapping tests.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/ir/document.hpp"

// Readable spans in failure messages.
namespace kelvara::core {
inline void PrintTo(const Span& span, std::ostream* out) { *out << span.to_string(); }
}  // namespace kelvara::core

namespace mapping_test {

using namespace kelvara::ir;

inline BlockFields text_fields(std::string text) {
    BlockFields fields;
    fields.text = std::move(text);
    return fields;
}

inline BlockFields child_fields(std::vector<BlockPtr> blocks) {
    BlockFields fields;
    fields.blocks = std::move(blocks);
    return fields;
}

inline BlockPtr paragraph(std::string text) {
    return std::make_shared<Paragraph>(text_fields(std::move(text)));
}

inline BlockPtr list_of(std::vector<std::string> items, bool ordered = false) {
    std::vector<BlockPtr> blocks;
    for (auto& item : items) blocks.push_back(std::make_shared<ListItem>(text_fields(item)));
    return std::make_shared<List>(child_fields(std::move(blocks)), ordered);
}

inline BlockPtr table_of(std::vector<std::vector<std::string>> rows) {
    std::vector<BlockPtr> row_blocks;
    for (auto& row : rows) {
        std::vector<BlockPtr> cells;
        for (auto& cell : row) cells.push_back(std::make_shared<TableCell>(text_fields(cell)));
        row_blocks.push_back(std::make_shared<TableRow>(child_fields(std::move(cells))));
    }
    return std::make_shared<Table>(child_fields(std::move(row_blocks)));
}

inline DocumentIR document_of(std::vector<BlockPtr> blocks) {
    DocumentFields fields;
    fields.blocks = std::move(blocks);
    return DocumentIR(std::move(fields));
}

// A heading "Title", a list one/two, a table (a, b) / (c, ""), a paragraph
// "End": six leaves at display offsets 0, 6, 10, 14, 19, 23.
inline DocumentIR six_leaf_document() {
    return document_of({std::make_shared<Heading>(text_fields("Title"), 1), list_of({"one", "two"}),
                        table_of({{"a", "b"}, {"c", ""}}), paragraph("End")});
}

}  // namespace mapping_test
