#include "kelvara/ir/inline_list.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/inline.hpp"

namespace {

using kelvara::core::Span;
using kelvara::ir::InlineList;
using kelvara::ir::InlinePtr;
using kelvara::ir::shared_space;

// The nodes of a list as a shape is written: "W2" a word of two characters
// (all of a list's words in one array, as a frontend holds them), "U2" such
// a word handed out without an owner (as the common words are), "_" the
// shared space where the node before ends, "S" a space of its own there,
// "_5" the shared space at offset 5 wherever it falls, "P" a mark of its own
// allocation, "0" a null entry. Offsets run on from the words' lengths.
struct Made {
    std::vector<InlinePtr> nodes;
    std::shared_ptr<kelvara::ir::Word[]> words;
};

Made make(const std::vector<std::string>& shape) {
    std::size_t word_count = 0;
    for (const std::string& part : shape) word_count += part[0] == 'W' || part[0] == 'U' ? 1 : 0;
    Made made;
    made.words = std::make_shared<kelvara::ir::Word[]>(word_count);
    std::size_t placed = 0;
    std::int64_t at = 0;
    for (const std::string& part : shape) {
        switch (part[0]) {
            case 'W':
            case 'U': {
                const std::int64_t length = std::stoll(part.substr(1));
                kelvara::ir::Word& word = made.words[placed++];
                word.surface = std::string(static_cast<std::size_t>(length), 'x');
                word.span = Span(at, at + length);
                word.reading = "x1";
                at += length;
                made.nodes.push_back(part[0] == 'W' ? InlinePtr(made.words, &word)
                                                    : InlinePtr(InlinePtr(), &word));
                break;
            }
            case '_':
                made.nodes.push_back(part.size() > 1 ? shared_space(std::stoll(part.substr(1)))
                                                     : shared_space(at));
                break;
            case 'S':
                made.nodes.push_back(std::make_shared<kelvara::ir::Space>("", Span(at, at)));
                break;
            case 'P':
                made.nodes.push_back(std::make_shared<kelvara::ir::Punct>("。", Span(at, at + 1)));
                at += 1;
                break;
            default:
                made.nodes.push_back(nullptr);
                break;
        }
    }
    return made;
}

// Words and shared spaces between them, `words` of each, as Chinese prose
// gives them.
std::vector<std::string> prose(std::size_t words) {
    std::vector<std::string> shape;
    for (std::size_t i = 0; i < words; ++i) {
        if (i > 0) shape.push_back("_");
        shape.push_back(i % 3 == 0 ? "W1" : "W2");
    }
    return shape;
}

void expect_reads(const InlineList& list, const std::vector<InlinePtr>& nodes) {
    ASSERT_EQ(list.size(), nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.raw(i), nodes[i].get());
        const InlinePtr read = list[i];
        EXPECT_EQ(read.get(), nodes[i].get());
        // A node without an owner is handed out without one.
        EXPECT_EQ(read.use_count() == 0, nodes[i].use_count() == 0);
    }
    std::size_t i = 0;
    for (const InlinePtr& node : list) {
        ASSERT_LT(i, nodes.size());
        EXPECT_EQ(node.get(), nodes[i++].get());
    }
    EXPECT_EQ(i, nodes.size());
}

TEST(InlineList, HeldListReadsTheNodesItWasBuiltFrom) {
    struct Case {
        const char* name;
        std::vector<std::string> shape;
        bool held;
    };
    std::vector<std::string> with_marks = prose(150);
    with_marks.insert(with_marks.begin() + 40, "P");
    with_marks.insert(with_marks.begin() + 41, "_");
    with_marks.insert(with_marks.begin() + 99, "P");
    const std::vector<Case> cases = {
        {"one word", {"W2"}, false},
        {"a sentence", prose(12), true},
        {"across groups of places", prose(100), true},
        {"marks of their own among the words", with_marks, true},
        {"a space first and two in a row", {"_", "W2", "_", "_", "W1", "_", "W2", "_", "W1"}, true},
        {"a space not at the end of the node before",
         {"W2", "_1", "W2", "_7", "W1", "_", "W2", "_", "W1"},
         true},
        {"spaces of their own",
         {"W2", "S", "W1", "S", "W2", "_", "W1", "_", "W2", "_", "W2"},
         true},
        {"null entries", {"W2", "0", "_", "W1", "_", "W2", "0", "W2", "_", "W1"}, true},
        {"every node its own owner", {"P", "P", "S", "P", "S", "P"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Made made = make(c.shape);
        InlineList list(made.nodes);
        list.hold();
        EXPECT_EQ(list.held(), c.held);
        expect_reads(list, made.nodes);
        const InlineList copy = list;
        expect_reads(copy, made.nodes);
        EXPECT_EQ(copy.held(), c.held);
    }
}

// Nodes that all lie in one array are stored in four bytes each, whatever
// else the list holds; they read back as they went in, copies too.
TEST(InlineList, HeldNodesOfOneArrayAreStoredNarrow) {
    struct Case {
        const char* name;
        std::vector<std::string> shape;
    };
    std::vector<std::string> long_prose = prose(300);
    long_prose.insert(long_prose.begin() + 151, "U2");
    const std::vector<Case> cases = {
        {"a sentence", prose(12)},
        {"many groups of places, one word without an owner", long_prose},
        {"words only", {"W2", "W1", "W2", "W1", "W2"}},
        {"an odd count of stored nodes", {"W2", "_", "W1", "W2", "_", "W1", "W3"}},
        {"words without an owner first and last",
         {"U1", "_", "W2", "_", "W2", "_", "W1", "_", "W2", "_", "U2"}},
        {"null entries first, amid and last",
         {"0", "W2", "_", "W1", "0", "W2", "_", "W1", "_", "W2", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Made made = make(c.shape);
        InlineList list(made.nodes);
        list.hold();
        ASSERT_TRUE(list.held());
        EXPECT_TRUE(list.held_narrow());
        expect_reads(list, made.nodes);
        const InlineList copy = list;
        EXPECT_TRUE(copy.held_narrow());
        expect_reads(copy, made.nodes);
        EXPECT_TRUE(copy == list);
    }
}

// Four bytes reach 2^31 - 1 steps of 8 bytes from the lowest node; a node
// one step further makes the list store whole addresses. The nodes are
// only addressed here, never read.
TEST(InlineList, HeldNodesTooFarApartAreStoredWhole) {
    const auto keeper = std::make_shared<int>(0);
    const auto low = reinterpret_cast<std::uintptr_t>(keeper.get()) & ~std::uintptr_t{7};
    const std::uintptr_t reach = (std::uintptr_t{0x7FFFFFFF} - 1) * 8;
    const auto at = [&](std::uintptr_t address) {
        return InlinePtr(keeper, reinterpret_cast<const kelvara::ir::InlineNode*>(address));
    };
    struct Case {
        const char* name;
        std::vector<std::uintptr_t> addresses;
        bool narrow;
    };
    const std::vector<Case> cases = {
        {"the farthest reach, highest last", {low, low + 8, low + reach}, true},
        {"the farthest reach, lowest last", {low + reach, low + 64, low}, true},
        {"one step beyond", {low, low + 8, low + reach + 8}, false},
        {"one step beyond, first", {low + reach + 8, low + 16, low}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InlinePtr> nodes;
        for (const std::uintptr_t address : c.addresses) nodes.push_back(at(address));
        // Enough nodes that even whole addresses take less room than the
        // shared pointers.
        for (std::uintptr_t k = 1; k <= 16; ++k) nodes.push_back(at(low + 8 * k));
        nodes.push_back(nullptr);
        InlineList list(nodes);
        list.hold();
        ASSERT_TRUE(list.held());
        EXPECT_EQ(list.held_narrow(), c.narrow);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            EXPECT_EQ(list.raw(i), nodes[i].get()) << i;
            EXPECT_EQ(list[i].get(), nodes[i].get()) << i;
        }
        const InlineList copy = list;
        EXPECT_EQ(copy.held_narrow(), c.narrow);
        EXPECT_TRUE(copy == list);
    }
}

TEST(InlineList, SpacesPastTheSharedTableAreStored) {
    // The last shared offset is implied; past it a separator is a node of
    // its own, which the held list stores.
    std::vector<std::string> shape{"W" + std::to_string(kelvara::ir::SHARED_SPACE_OFFSETS - 6)};
    for (int i = 0; i < 6; ++i) shape.insert(shape.end(), {"_", "W1"});
    for (int i = 0; i < 3; ++i) shape.insert(shape.end(), {"S", "W1"});
    const Made made = make(shape);
    ASSERT_EQ(made.nodes[11]->span,
              Span(kelvara::ir::SHARED_SPACE_OFFSETS - 1, kelvara::ir::SHARED_SPACE_OFFSETS - 1));
    ASSERT_GT(made.nodes[13].use_count(), 0);
    InlineList list(made.nodes);
    list.hold();
    EXPECT_TRUE(list.held());
    expect_reads(list, made.nodes);
}

TEST(InlineList, NodeReadFromAHeldListKeepsItsAllocationAlive) {
    InlinePtr kept;
    std::weak_ptr<kelvara::ir::Word[]> words;
    {
        Made made = make(prose(20));
        words = made.words;
        InlineList list(std::move(made.nodes));
        made.words.reset();
        list.hold();
        ASSERT_TRUE(list.held());
        kept = list[4];
        EXPECT_FALSE(words.expired());
    }
    EXPECT_FALSE(words.expired());
    EXPECT_EQ(kept->surface, "xx");
    EXPECT_EQ(kept->span, Span(3, 5));
    kept.reset();
    EXPECT_TRUE(words.expired());
}

TEST(InlineList, EditsOfAHeldListChangeOnlyTheirNode) {
    const Made made = make(prose(30));
    InlineList list(made.nodes);
    list.hold();
    ASSERT_TRUE(list.held());
    const auto mark = std::make_shared<kelvara::ir::Punct>("，", Span(0, 1));
    list.set(2, mark);
    EXPECT_FALSE(list.held());
    std::vector<InlinePtr> expected = made.nodes;
    expected[2] = mark;
    expect_reads(list, expected);

    InlineList grown(made.nodes);
    grown.hold();
    grown.push_back(mark);
    expected = made.nodes;
    expected.push_back(mark);
    expect_reads(grown, expected);
    EXPECT_EQ(grown.to_vector(), expected);
}

TEST(InlineList, ReadsPastTheEndAreRefused) {
    const Made made = make(prose(20));
    InlineList list(made.nodes);
    list.hold();
    EXPECT_NO_THROW((void)list.at(list.size() - 1));
    EXPECT_THROW((void)list.at(list.size()), std::out_of_range);
    EXPECT_THROW((void)InlineList().at(0), std::out_of_range);
}

TEST(InlineList, SharedSpacesAreOneNodePerOffset) {
    for (const std::int64_t offset :
         {std::int64_t{0}, std::int64_t{17}, kelvara::ir::SHARED_SPACE_OFFSETS - 1}) {
        SCOPED_TRACE(offset);
        const InlinePtr space = shared_space(offset);
        ASSERT_NE(space, nullptr);
        EXPECT_EQ(space, shared_space(offset));
        EXPECT_EQ(space->kind(), kelvara::ir::InlineKind::space);
        EXPECT_EQ(space->surface, "");
        EXPECT_EQ(space->span, Span(offset, offset));
        EXPECT_EQ(space.use_count(), 0);
    }
    EXPECT_EQ(shared_space(-1), nullptr);
    EXPECT_EQ(shared_space(kelvara::ir::SHARED_SPACE_OFFSETS), nullptr);
}

// Threads that meet every offset at once, in orders of their own, all get
// the one node of each offset.
TEST(InlineList, SharedSpacesAreOneNodeAcrossThreads) {
    constexpr int threads = 6;
    const auto offsets = static_cast<std::size_t>(kelvara::ir::SHARED_SPACE_OFFSETS);
    std::vector<std::vector<const kelvara::ir::InlineNode*>> seen(
        threads, std::vector<const kelvara::ir::InlineNode*>(offsets));
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (std::size_t i = 0; i < offsets; ++i) {
                // Every thread walks the offsets from a start of its own.
                const std::size_t at = (i * 7 + static_cast<std::size_t>(t) * 641) % offsets;
                seen[static_cast<std::size_t>(t)][at] =
                    shared_space(static_cast<std::int64_t>(at)).get();
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (std::size_t at = 0; at < offsets; ++at) {
        const InlinePtr space = shared_space(static_cast<std::int64_t>(at));
        ASSERT_NE(space, nullptr);
        const auto offset = static_cast<std::int64_t>(at);
        ASSERT_EQ(space->span, Span(offset, offset));
        ASSERT_EQ(space->surface, "");
        for (int t = 0; t < threads; ++t)
            ASSERT_EQ(seen[static_cast<std::size_t>(t)][at], space.get());
    }
}

// The table of spaces is the same nodes, offset by offset, without owners.
TEST(InlineList, SharedSpaceTableHoldsEveryOffsetsNode) {
    const auto table = kelvara::ir::shared_spaces();
    ASSERT_EQ(table.size(), static_cast<std::size_t>(kelvara::ir::SHARED_SPACE_OFFSETS));
    for (std::size_t offset = 0; offset < table.size(); ++offset) {
        const InlinePtr space = shared_space(static_cast<std::int64_t>(offset));
        ASSERT_EQ(table[offset].get(), space.get()) << offset;
        EXPECT_EQ(table[offset].use_count(), 0) << offset;
    }
}

}  // namespace
