#include "kelvara/ir/inline_list.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// A source whose make() gives a list of fixed nodes, or, with none, fresh
// prose nodes at every call, as a frontend run does; it counts its calls,
// fails the first `failures` of them and, given a door, makes nothing until
// every reader has come to it.
class CountingSource final : public kelvara::ir::InlineSource {
  public:
    explicit CountingSource(std::vector<InlinePtr> nodes, bool hold = true)
        : nodes_(std::move(nodes)), hold_(hold) {}
    explicit CountingSource(std::size_t prose_words) : prose_words_(prose_words) {}

    mutable std::atomic<int> calls{0};
    mutable std::atomic<int> failures{0};
    // Counted down by each reader just before its read.
    std::latch* door = nullptr;

  protected:
    InlineList make() const override {
        ++calls;
        if (door != nullptr) door->wait();
        if (failures.fetch_sub(1) > 0) throw std::runtime_error("the make failed");
        InlineList list(prose_words_ > 0 ? ::make(prose(prose_words_)).nodes : nodes_);
        if (hold_) list.hold();
        return list;
    }

  private:
    std::vector<InlinePtr> nodes_;
    std::size_t prose_words_ = 0;
    bool hold_ = true;
};

// Every read of a deferred list gives what a held list of the made nodes
// gives, for every shape a held list takes, copies too; one make serves
// them all, and nothing is made before the first read.
TEST(InlineList, DeferredListReadsAsTheListItsSourceMakes) {
    std::vector<std::string> with_marks = prose(150);
    with_marks.insert(with_marks.begin() + 40, "P");
    with_marks.insert(with_marks.begin() + 41, "_");
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"one word", {"W2"}},
        {"a sentence", prose(12)},
        {"across groups of places", prose(100)},
        {"marks of their own among the words", with_marks},
        {"spaces of their own", {"W2", "S", "W1", "S", "W2", "_", "W1", "_", "W2"}},
        {"null entries", {"W2", "0", "_", "W1", "_", "W2", "0", "W2", "_", "W1"}},
        {"every node its own owner", {"P", "P", "S", "P", "S", "P"}},
    };
    for (const auto& [name, shape] : cases) {
        for (const bool hold : {true, false}) {
            SCOPED_TRACE(std::string(name) + (hold ? ", made held" : ", made built"));
            const Made made = make(shape);
            const auto source = std::make_shared<CountingSource>(made.nodes, hold);
            const InlineList list = InlineList::deferred(made.nodes.size(), source);
            ASSERT_TRUE(list.deferred());
            EXPECT_FALSE(list.held());
            EXPECT_FALSE(list.held_narrow());
            EXPECT_EQ(list.size(), made.nodes.size());
            EXPECT_FALSE(list.empty());
            EXPECT_FALSE(list.made_now());
            EXPECT_EQ(source->calls.load(), 0);

            expect_reads(list, made.nodes);
            EXPECT_TRUE(list.made_now());
            const InlineList copy = list;
            EXPECT_TRUE(copy.deferred());
            expect_reads(copy, made.nodes);
            const std::vector<InlinePtr> nodes = list.to_vector();
            ASSERT_EQ(nodes.size(), made.nodes.size());
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                EXPECT_EQ(nodes[i].get(), made.nodes[i].get());
            }
            EXPECT_EQ(list.at(0).get(), made.nodes[0].get());
            EXPECT_THROW((void)list.at(made.nodes.size()), std::out_of_range);
            EXPECT_EQ(list.front().get(), made.nodes.front().get());
            EXPECT_EQ(list.back().get(), made.nodes.back().get());
            EXPECT_EQ(source->calls.load(), 1);
        }
    }
    // No list for no nodes or no source.
    const auto source = std::make_shared<CountingSource>(std::vector<InlinePtr>{});
    EXPECT_FALSE(InlineList::deferred(0, source).deferred());
    EXPECT_TRUE(InlineList::deferred(0, source).empty());
    EXPECT_FALSE(InlineList::deferred(3, nullptr).deferred());
}

// Nodes made from a source that makes new objects at every call are made
// once: a node read and dropped is the same object at the next read, from
// any copy, and a raw() address stays valid while the list stands.
TEST(InlineList, DeferredNodesAreMadeOnceAndKept) {
    const auto source = std::make_shared<CountingSource>(40);
    const InlineList list = InlineList::deferred(79, source);
    const kelvara::ir::InlineNode* first = list.raw(6);
    const std::weak_ptr<const kelvara::ir::InlineNode> watch = list[6];
    EXPECT_FALSE(watch.expired());
    InlineList copy = list;
    EXPECT_EQ(copy.raw(6), first);
    EXPECT_EQ(copy[6].get(), first);
    EXPECT_EQ(first->surface, "x");  // the fourth word, of one character
    EXPECT_EQ(source->calls.load(), 1);
    // A node read outlives the list and its source.
    InlinePtr kept = copy[8];
    copy = InlineList();
    EXPECT_EQ(list.raw(8), kept.get());
    EXPECT_EQ(source->calls.load(), 1);
}

TEST(InlineList, DeferredNodesAreOneObjectAcrossThreads) {
    const auto source = std::make_shared<CountingSource>(60);
    const InlineList list = InlineList::deferred(119, source);
    constexpr std::size_t THREADS = 8;
    // The make ends only once every thread has come to its read, so the
    // others meet it under way rather than nodes already made.
    std::latch door(THREADS);
    source->door = &door;
    std::vector<std::vector<const kelvara::ir::InlineNode*>> seen(THREADS);
    std::vector<InlinePtr> read(THREADS);
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Each thread reads its own copy, in one of the ways a reader does.
            const InlineList mine = list;
            start.arrive_and_wait();
            door.count_down();
            if (t % 2 == 0) read[t] = mine[t];
            for (std::size_t i = 0; i < mine.size(); ++i) seen[t].push_back(mine.raw(i));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(source->calls.load(), 1);
    for (std::size_t t = 0; t < THREADS; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
        if (read[t]) {
            EXPECT_EQ(read[t].get(), seen[0][t]);
        }
    }
}

// Lists deferred to one source are equal unmade; against any other list a
// deferred one compares its made nodes, as a held list compares its own.
TEST(InlineList, DeferredListsCompareTheirNodes) {
    const Made made = make(prose(20));
    const auto source = std::make_shared<CountingSource>(made.nodes);
    const InlineList list = InlineList::deferred(made.nodes.size(), source);
    const InlineList copy = list;
    EXPECT_TRUE(list == copy);
    EXPECT_TRUE(list.same_source(copy));
    EXPECT_FALSE(list.made_now());

    const auto other_source = std::make_shared<CountingSource>(made.nodes);
    const InlineList other = InlineList::deferred(made.nodes.size(), other_source);
    EXPECT_FALSE(list.same_source(other));
    // Of another count: unequal without a make.
    EXPECT_FALSE(list == InlineList::deferred(made.nodes.size() - 1, source));
    EXPECT_FALSE(list ==
                 InlineList(std::vector<InlinePtr>(made.nodes.begin() + 1, made.nodes.end())));
    EXPECT_FALSE(list.made_now());

    InlineList held(made.nodes);
    held.hold();
    ASSERT_TRUE(held.held());
    EXPECT_TRUE(list == held);
    EXPECT_TRUE(held == list);
    EXPECT_TRUE(list == InlineList(made.nodes));
    EXPECT_TRUE(list == other);
    // Equal nodes that are other objects are other nodes.
    const InlineList fresh =
        InlineList::deferred(made.nodes.size(), std::make_shared<CountingSource>(20));
    EXPECT_FALSE(list == fresh);
    std::vector<InlinePtr> changed = made.nodes;
    changed[4] = std::make_shared<kelvara::ir::Punct>("，", Span(0, 1));
    EXPECT_FALSE(list == InlineList(changed));
}

// A failed make leaves the list unmade and the read throws what it threw;
// the next read makes the nodes. A make of the wrong count is refused so.
TEST(InlineList, DeferredMakeThatFailsLeavesTheListUnmade) {
    const Made made = make(prose(10));
    const auto source = std::make_shared<CountingSource>(made.nodes);
    source->failures = 2;
    const InlineList list = InlineList::deferred(made.nodes.size(), source);
    EXPECT_THROW((void)list[0], std::runtime_error);
    EXPECT_FALSE(list.made_now());
    EXPECT_THROW((void)list.raw(3), std::runtime_error);
    EXPECT_FALSE(list.made_now());
    EXPECT_EQ(list.size(), made.nodes.size());
    expect_reads(list, made.nodes);
    EXPECT_EQ(source->calls.load(), 3);

    // Threads that wait for a make that fails make the nodes themselves.
    const auto slow = std::make_shared<CountingSource>(made.nodes);
    slow->failures = 1;
    const InlineList waited = InlineList::deferred(made.nodes.size(), slow);
    std::atomic<int> thrown{0};
    std::latch start(4);
    // The failing make ends only once every thread has come to its read.
    std::latch door(4);
    slow->door = &door;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            door.count_down();
            try {
                EXPECT_EQ(waited.raw(2), made.nodes[2].get());
            } catch (const std::runtime_error&) {
                ++thrown;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(thrown.load(), 1);
    EXPECT_EQ(slow->calls.load(), 2);

    const auto miscounted = std::make_shared<CountingSource>(made.nodes);
    const InlineList short_list = InlineList::deferred(made.nodes.size() + 1, miscounted);
    EXPECT_THROW((void)short_list[0], std::logic_error);
    EXPECT_FALSE(short_list.made_now());
}

// An edit of a deferred list makes the nodes and turns the list built.
TEST(InlineList, DeferredListEditsTurnBuilt) {
    const Made made = make(prose(10));
    InlineList list =
        InlineList::deferred(made.nodes.size(), std::make_shared<CountingSource>(made.nodes));
    const auto mark = std::make_shared<kelvara::ir::Punct>("，", Span(0, 1));
    list.set(0, mark);
    EXPECT_FALSE(list.deferred());
    EXPECT_EQ(list[0], mark);
    EXPECT_EQ(list[1].get(), made.nodes[1].get());
    EXPECT_EQ(list.size(), made.nodes.size());
    list.push_back(mark);
    EXPECT_EQ(list.size(), made.nodes.size() + 1);
}

}  // namespace
