// The fuzzers' seed corpora stay inputs their readers accept: a seed that a
// change of format made invalid would leave a fuzzer stuck at the first
// check again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/json_linear.hpp"
#include "kelvara/frontend/math/entry.hpp"
#include "kelvara/frontend/zh/pinyin_dict.hpp"
#include "kelvara/input/docx.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/serialize.hpp"
#include "kelvara/plugin/context.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

fs::path corpus(const char* harness) {
    return kelvara_test::data_dir() / ".." / ".." / "fuzz" / "corpus" / harness;
}

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    return out;
}

TEST(FuzzSeeds, DocumentSeedsLoadAsADocumentABlockOrAnInlineNode) {
    const auto seeds = files_in(corpus("ir_document"));
    ASSERT_GE(seeds.size(), 6u);
    for (const fs::path& seed : seeds) {
        const auto value =
            kelvara::core::parse_json_text(kelvara_test::read_file(seed), {.max_depth = 512});
        const std::string name = seed.filename().string();
        if (name.ends_with("_block.json")) {
            EXPECT_NO_THROW((void)kelvara::ir::block_from_dict(value)) << name;
        } else if (name.ends_with("_inline.json")) {
            EXPECT_NO_THROW((void)kelvara::ir::inline_from_dict(value)) << name;
        } else {
            EXPECT_NO_THROW((void)to_dict(kelvara::ir::document_from_dict(value))) << name;
        }
    }
}

TEST(FuzzSeeds, PinyinSeedsAreCompleteDictionaries) {
    const auto seeds = files_in(corpus("pinyin_dict"));
    ASSERT_GE(seeds.size(), 2u);
    for (const fs::path& seed : seeds) {
        const std::string text = kelvara_test::read_file(seed);
        std::vector<unsigned char> bytes(text.begin(), text.end());
        std::shared_ptr<const kelvara::frontend::zh::PinyinDictionary> dict;
        ASSERT_NO_THROW(dict = kelvara::frontend::zh::PinyinDictionary::from_bytes(
                            std::move(bytes), seed.filename().string()))
            << seed;
        // 行 reads xing2 or hang2 in every seed.
        EXPECT_EQ(dict->candidates(U'\u884C').size(), 2u) << seed;
    }
}

TEST(FuzzSeeds, MathMLSeedsReachTheNormalizer) {
    // The hostile seeds (an entity declaration, a tree too deep) are refused;
    // every other one is read as MathML.
    const auto seeds = files_in(corpus("math_mathml"));
    ASSERT_GE(seeds.size(), 4u);
    const kelvara::core::MathContext ctx("cn_current", {.source = "mathml"});
    for (const fs::path& seed : seeds) {
        const std::string bytes = kelvara_test::read_file(seed);
        const auto tree = kelvara::frontend::math::parse_math_tree(
            kelvara::frontend::math::FormulaBytes{bytes}, ctx);
        ASSERT_NE(tree, nullptr) << seed;
        ASSERT_FALSE(tree->children.empty()) << seed;
        const std::string name = seed.filename().string();
        const bool hostile = name.starts_with("entity") || name.starts_with("deep");
        EXPECT_EQ(tree->children[0]->tag == "merror", hostile) << name;
    }
}

TEST(FuzzSeeds, WordSeedsAreReadableDocuments) {
    const auto seeds = files_in(corpus("word_docx"));
    ASSERT_GE(seeds.size(), 3u);
    for (const fs::path& seed : seeds) {
        const std::string bytes = kelvara_test::read_file(seed);
        const auto doc = kelvara::input::docx_detail::parse_docx_bytes(
            bytes, seed, {.language = "en", .profile = "cn_current"});
        EXPECT_FALSE(doc.blocks.empty()) << seed;
    }
}

}  // namespace
