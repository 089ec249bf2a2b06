// The IR package surface: one include offers every IR contract, as the very
// types the concrete modules define.
#include "kelvara/ir/ir.hpp"

#include "kelvara/core/json_value_json.hpp"

// The surface holds its JSON values through core::JsonValue and names Json by
// its declaration only, so including it does not compile the whole JSON
// library; this file fails to build when one of its headers pulls it in.
#ifdef INCLUDE_NLOHMANN_JSON_HPP_
#error "an IR header includes <nlohmann/json.hpp>; hold JSON values as core::JsonValue"
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace ir = kelvara::ir;

TEST(IrSurface, OffersTheDocumentAndInlineIr) {
    const auto word = std::make_shared<ir::Word>("x", kelvara::core::Span(0, 1));
    const auto paragraph =
        std::make_shared<ir::Paragraph>(ir::BlockFields{.inlines = {word}, .text = "x"});
    const ir::DocumentIR document(ir::DocumentFields{.blocks = {paragraph}});
    const ir::DocumentIR back = ir::document_from_dict(to_dict(document));
    EXPECT_TRUE(back == document);
    static_assert(std::is_base_of_v<ir::Block, ir::EmbeddedBlock>);
    static_assert(std::is_base_of_v<ir::EmbeddedBlock, ir::GraphicBlock>);
    static_assert(std::is_base_of_v<ir::InlineNode, ir::PhoneticInline>);
}

// Records with JSON fields stay values: copied, moved and compared whole.
TEST(IrSurface, RecordsWithJsonFieldsAreValues) {
    static_assert(std::is_nothrow_move_constructible_v<ir::BrailleDocument> &&
                  std::is_nothrow_move_constructible_v<kelvara::core::JsonValue>);
    ir::BrailleDocument first;
    first.metadata.get()["title"] = "t";
    first.blocks.push_back(ir::BrailleBlock{});
    const ir::BrailleDocument copy = first;
    first.metadata.get()["title"] = "changed";
    EXPECT_EQ(copy.metadata->at("title"), "t");
    EXPECT_NE(copy, first);
    first.metadata.get()["title"] = "t";
    const ir::BrailleDocument moved = std::move(first);
    EXPECT_EQ(moved, copy);

    ir::DocumentIR document(
        ir::DocumentFields{.metadata = kelvara::core::Json{{"language", "ja"}}});
    const ir::DocumentIR other = document;
    EXPECT_TRUE(other == document);
    document.metadata.get()["language"] = "zh-CN";
    EXPECT_EQ(other.metadata->at("language"), "ja");
    EXPECT_FALSE(other == document);
}

TEST(IrSurface, OffersTheBrailleIrAndTheBlankCell) {
    EXPECT_TRUE(ir::BLANK_CELL.is_blank());
    EXPECT_EQ(ir::BLANK_CELL.role(), "space");
    const ir::BrailleCell cell{1, 2};
    EXPECT_EQ(ir::braille_cell_from_dict(to_dict(cell)), cell);
    static_assert(std::is_class_v<ir::BrailleSequence> && std::is_class_v<ir::BrailleBlock> &&
                  std::is_class_v<ir::BrailleDocument> && std::is_class_v<ir::TactileRaster>);
}

// The engine headers a header includes ("kelvara/..." paths).
std::vector<std::string> engine_includes(const std::filesystem::path& header) {
    std::vector<std::string> out;
    std::istringstream lines(kelvara_test::read_file(header));
    const std::string directive = "#include \"";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(directive + "kelvara/", 0) != 0) continue;
        const auto end = line.find('"', directive.size());
        if (end != std::string::npos) {
            out.push_back(line.substr(directive.size(), end - directive.size()));
        }
    }
    return out;
}

TEST(IrSurface, BringsInTheCorePrimitivesOnly) {
    // Neither the surface nor the modules behind it may pull in the profile
    // and table loader, a frontend, a backend or a renderer: downstream code
    // depends on the IR alone.
    const std::filesystem::path root = kelvara_test::data_dir().parent_path().parent_path();
    std::set<std::string> seen;
    std::vector<std::string> pending;
    for (const auto& entry : std::filesystem::directory_iterator(root / "kelvara" / "ir")) {
        pending.push_back("kelvara/ir/" + entry.path().filename().string());
    }
    ASSERT_FALSE(pending.empty());
    while (!pending.empty()) {
        const std::string header = pending.back();
        pending.pop_back();
        if (!seen.insert(header).second) continue;
        // The export mark and the general error kinds are the API's own,
        // in the lowest layer of all (kelvara/layers.txt).
        const bool api_value_types =
            header == "kelvara/api/export.hpp" || header == "kelvara/api/error_kinds.hpp";
        const bool allowed =
            header.rfind("kelvara/ir/", 0) == 0 || api_value_types ||
            (header.rfind("kelvara/core/", 0) == 0 && header.rfind("kelvara/core/config/", 0) != 0);
        EXPECT_TRUE(allowed) << header;
        ASSERT_TRUE(std::filesystem::exists(root / header)) << header;
        for (std::string& next : engine_includes(root / header)) pending.push_back(std::move(next));
    }
    EXPECT_TRUE(seen.count("kelvara/ir/ir.hpp"));
    EXPECT_TRUE(seen.count("kelvara/core/span.hpp"));
    EXPECT_TRUE(seen.count("kelvara/core/measure.hpp"));
}

}  // namespace
