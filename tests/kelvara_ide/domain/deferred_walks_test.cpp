// The walks of a document by surface over blocks whose inline nodes are
// deferred (a long document's kept blocks): they have every block made,
// find what they find over the nodes made, and a make that keeps failing
// reaches the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/inline_list.hpp"
#include "kelvara_ide/domain/overrides.hpp"

namespace {

namespace ir = kelvara::ir;
using kelvara::core::Span;

// The words of one block, made anew at every call; fails its first
// `failures` calls.
class WordsSource final : public ir::InlineSource {
  public:
    explicit WordsSource(std::vector<std::string> words, int fail_first = 0)
        : failures(fail_first), words_(std::move(words)) {}
    mutable std::atomic<int> calls{0};
    mutable std::atomic<int> failures;

  protected:
    ir::InlineList make() const override {
        ++calls;
        if (failures.fetch_sub(1) > 0) throw std::runtime_error("the make failed");
        std::vector<ir::InlinePtr> nodes;
        std::int64_t at = 0;
        for (const std::string& surface : words_) {
            auto word = std::make_shared<ir::Word>();
            word->surface = surface;
            word->span = Span(at, at + 1);
            ++at;
            nodes.push_back(std::move(word));
        }
        return ir::InlineList(std::move(nodes));
    }

  private:
    std::vector<std::string> words_;
};

struct Deferred {
    ir::DocumentIR doc;
    std::vector<std::shared_ptr<WordsSource>> sources;
};

// `blocks` paragraphs of the words below, each deferred to a source of its
// own, every third failing its first make.
Deferred deferred_document(std::size_t blocks, int failures) {
    const std::vector<std::string> words = {"银行", "的", "行长", "银行", "说"};
    Deferred out;
    for (std::size_t b = 0; b < blocks; ++b) {
        auto source = std::make_shared<WordsSource>(words, b % 3 == 0 ? failures : 0);
        auto block = std::make_shared<ir::Paragraph>(ir::BlockFields{.text = "银行的行长银行说"});
        block->inlines = ir::InlineList::deferred(words.size(), source);
        out.sources.push_back(std::move(source));
        out.doc.blocks.push_back(std::move(block));
    }
    return out;
}

TEST(DeferredWalks, WalksBySurfaceMakeEveryBlockOnceAndFindItsNodes) {
    for (const std::size_t blocks : {std::size_t{5}, std::size_t{300}}) {
        SCOPED_TRACE(blocks);
        Deferred deferred = deferred_document(blocks, 1);
        EXPECT_EQ(kelvara_ide::domain::count_surface_occurrences(deferred.doc, "银行"), 2 * blocks);
        const auto paths = kelvara_ide::domain::paths_by_surface(deferred.doc, "行长");
        ASSERT_EQ(paths.size(), blocks);
        for (std::size_t b = 0; b < blocks; ++b) {
            EXPECT_EQ(paths[b], (kelvara_ide::domain::NodePath{b, 2}));
            EXPECT_TRUE(deferred.doc.blocks[b]->inlines.made_now());
            // A failed make was tried again, and a made block is made once.
            EXPECT_EQ(deferred.sources[b]->calls.load(), b % 3 == 0 ? 2 : 1);
        }
        EXPECT_EQ(kelvara_ide::domain::count_surface_occurrences(deferred.doc, "说"), blocks);
        EXPECT_EQ(deferred.sources[1]->calls.load(), 1);
    }
}

TEST(DeferredWalks, AMakeThatKeepsFailingReachesTheCaller) {
    Deferred deferred = deferred_document(100, 1000);
    EXPECT_THROW((void)kelvara_ide::domain::count_surface_occurrences(deferred.doc, "银行"),
                 std::runtime_error);
    EXPECT_THROW((void)kelvara_ide::domain::paths_by_surface(deferred.doc, "银行"),
                 std::runtime_error);
    EXPECT_FALSE(deferred.doc.blocks[0]->inlines.made_now());
    EXPECT_TRUE(deferred.doc.blocks[1]->inlines.made_now());
}

}  // namespace
