#include "kelvara_ide/core/block_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/pipeline/results.hpp"

namespace {

using kelvara_ide::core::block_cache_key;
using kelvara_ide::core::BlockCache;
using kelvara_ide::core::BlockCacheStats;

struct Entry {
    std::string source_hash;
    int payload = 0;
};

using Cache = BlockCache<Entry>;

std::shared_ptr<const Entry> entry(const std::string& key, int payload = 0) {
    return std::make_shared<const Entry>(Entry{key, payload});
}

BlockCacheStats counts(std::int64_t hits, std::int64_t misses, std::int64_t evictions,
                       std::int64_t puts) {
    return BlockCacheStats{hits, misses, evictions, puts};
}

// The engine's compiled block meets the stored-entry requirement as it is.
static_assert(kelvara_ide::core::HasSourceHash<kelvara::pipeline::CompiledBlock>);
static_assert(!kelvara_ide::core::HasSourceHash<int>);
// The cache keeps views of an entry's key, so a key it would have to convert
// (into a temporary) is refused.
struct ConvertedKey {
    const char* source_hash = "";
};
static_assert(!kelvara_ide::core::HasSourceHash<ConvertedKey>);

TEST(BlockCacheCapTest, RefusesCapsBelowOneWithTheValueInTheMessage) {
    for (std::int64_t bad : {0, -1, -1024}) {
        try {
            Cache cache(bad);
            FAIL() << "cap " << bad << " was accepted";
        } catch (const kelvara::core::ValueError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "max_entries must be >= 1, got " + std::to_string(bad));
        }
    }
    EXPECT_EQ(Cache().max_entries(), 1024);
    EXPECT_EQ(Cache::DEFAULT_MAX_ENTRIES, 1024);
}

TEST(BlockCacheCapTest, RejectedSetMaxEntriesLeavesCapAndEntries) {
    Cache cache(3);
    cache.put(entry("a"));
    cache.put(entry("b"));
    EXPECT_THROW(cache.set_max_entries(0), kelvara::core::ValueError);
    EXPECT_EQ(cache.max_entries(), 3);
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cache.stats(), counts(0, 0, 0, 2));
}

TEST(BlockCacheCapTest, ShrinkEvictsColdestAndGrowKeepsAll) {
    Cache cache(10);
    for (const char* key : {"a", "b", "c", "d", "e"}) {
        cache.put(entry(key));
    }
    cache.set_max_entries(2);
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(cache.stats().evictions, 3);
    cache.set_max_entries(10);
    cache.set_max_entries(10);
    EXPECT_EQ(cache.size(), 2U);
    EXPECT_EQ(cache.stats().evictions, 3);
}

TEST(BlockCacheRecencyTest, GetRefreshesRecencySoTheUntouchedEntryLeaves) {
    Cache cache(2);
    cache.put(entry("A"));
    cache.put(entry("B"));
    ASSERT_TRUE(cache.get("A"));
    cache.put(entry("C"));
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(cache.stats(), counts(1, 0, 1, 3));
    EXPECT_FALSE(cache.contains("B"));
}

TEST(BlockCacheRecencyTest, MembershipTestDoesNotRefreshOrCount) {
    Cache cache(2);
    cache.put(entry("A"));
    cache.put(entry("B"));
    EXPECT_TRUE(cache.contains("A"));
    EXPECT_FALSE(cache.contains("missing"));
    cache.put(entry("C"));
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(cache.stats(), counts(0, 0, 1, 3));
}

TEST(BlockCacheRecencyTest, PeekFindsTheEntryAndAHandleWithoutRefreshOrCount) {
    Cache cache(2);
    const auto a = entry("a", 1);
    cache.put(a);
    cache.put(entry("b"));
    const auto before = cache.stats();
    Cache::Handle handle;
    EXPECT_EQ(cache.peek("a", handle), a);
    EXPECT_EQ(cache.peek("missing", handle), nullptr);
    EXPECT_EQ(cache.stats(), before);
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"a", "b"})) << "recency unchanged";
    EXPECT_EQ(cache.get(handle), a) << "the handle names the peeked key";
    cache.put(entry("c"));
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"a", "c"}));
}

TEST(BlockCacheRecencyTest, ReplacingAKeyKeepsSizeAndMakesItMostRecent) {
    Cache cache(2);
    cache.put(entry("A", 1));
    cache.put(entry("B"));
    cache.put(entry("A", 2));
    EXPECT_EQ(cache.size(), 2U);
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(cache.stats(), counts(0, 0, 0, 3));
    auto got = cache.get("A");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, 2);
}

TEST(BlockCacheRecencyTest, KeysReadFromTheEntriesStayGoodWhenEntriesAreReplacedOrLeave) {
    // Keys of a block hash's length live on the heap, so a key read from an
    // entry that was freed would show as a wrong or failed lookup.
    const auto key = [](char c) { return std::string(64, c) + "|ov"; };
    Cache cache(2);
    Cache::Handle first;
    cache.put(entry(key('a'), 1), first);
    cache.put(entry(key('b'), 1));
    // Replacing an entry under its key leaves the old one to be freed.
    cache.put(entry(key('a'), 2));
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{key('b'), key('a')}));
    ASSERT_TRUE(cache.get(first));
    EXPECT_EQ(cache.get(first)->payload, 2);
    Cache::Handle handle;
    ASSERT_TRUE(cache.peek(key('a'), handle));
    EXPECT_EQ(cache.peek(key('a'), handle)->payload, 2);
    EXPECT_TRUE(cache.contains(key('b')));
    // A new key evicts the coldest; the replaced key is found and evicted by
    // its new entry's text.
    cache.put(entry(key('c'), 3));
    EXPECT_FALSE(cache.contains(key('b')));
    EXPECT_TRUE(cache.contains(key('a')));
    cache.put(entry(key('d'), 4));
    EXPECT_FALSE(cache.contains(key('a')));
    EXPECT_FALSE(cache.get(first));
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{key('c'), key('d')}));
    EXPECT_EQ(cache.get(key('d'))->payload, 4);
    EXPECT_EQ(cache.size(), 2U);
}

// An entry may hold its key packed: the cache then finds it by the text it
// was made from, whatever its form, and gives the texts back.
struct PackedEntry {
    kelvara_ide::core::CacheKey source_hash;
    int payload = 0;
};
static_assert(kelvara_ide::core::HasSourceHash<PackedEntry>);

TEST(BlockCacheRecencyTest, PackedKeysAreFoundByTheirTexts) {
    using PackedCache = BlockCache<PackedEntry>;
    const auto packed = [](const std::string& key, int payload) {
        return std::make_shared<const PackedEntry>(
            PackedEntry{kelvara_ide::core::CacheKey(key), payload});
    };
    const std::vector<std::string> keys = {
        std::string(64, 'a'),
        std::string(64, 'b'),
        std::string(64, 'a') + "|ov",
        "short",
        std::string("\xff") + std::string(32, '\xaa'),
        "",
    };
    PackedCache cache(static_cast<std::int64_t>(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        cache.put(packed(keys[i], static_cast<int>(i)));
    }
    EXPECT_EQ(cache.size(), keys.size()) << "no two texts share a place";
    EXPECT_EQ(cache.keys(), keys);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(cache.contains(keys[i])) << keys[i];
        PackedCache::Handle handle;
        ASSERT_TRUE(cache.peek(keys[i], handle)) << keys[i];
        EXPECT_EQ(cache.get(handle)->payload, static_cast<int>(i)) << keys[i];
        EXPECT_EQ(cache.get(keys[i])->payload, static_cast<int>(i)) << keys[i];
    }
    EXPECT_FALSE(cache.contains(std::string(64, 'c')));
    EXPECT_FALSE(cache.contains(std::string(64, 'A')));
    // Replaced under its text, whichever form the new entry holds it in.
    cache.put(packed(keys[0], 10));
    EXPECT_EQ(cache.size(), keys.size());
    EXPECT_EQ(cache.get(keys[0])->payload, 10);
    EXPECT_EQ(cache.keys().back(), keys[0]);
}

TEST(BlockCacheRecencyTest, StoresTheSharedEntryWithoutCopying) {
    Cache cache;
    auto stored = entry("k", 7);
    cache.put(stored);
    EXPECT_EQ(cache.get("k").get(), stored.get());
}

TEST(BlockCacheHandleTest, LookupByHandleActsAsLookupByKey) {
    Cache cache(3);
    cache.put(entry("A", 1));
    cache.put(entry("B", 2));
    cache.put(entry("C", 3));
    Cache::Handle a;
    ASSERT_TRUE(cache.get("A", a));
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"B", "C", "A"}));
    // Taken back after other keys were used, the handle refreshes A again,
    // counts a hit and gives the entry stored now, a replacement included.
    ASSERT_TRUE(cache.get("B"));
    cache.put(entry("A", 10));
    ASSERT_TRUE(cache.get("C"));
    const auto got = cache.get(a);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, 10);
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(cache.stats(), counts(4, 0, 0, 4));
}

TEST(BlockCacheHandleTest, PutGivesAHandleToTheStoredKeyEvenWhenItEvicts) {
    Cache cache(2);
    Cache::Handle a;
    Cache::Handle b;
    Cache::Handle c;
    cache.put(entry("A", 1), a);
    cache.put(entry("B", 2), b);
    // C evicts A: A's handle is refused, B's still names B, C's own is good.
    cache.put(entry("C", 3), c);
    EXPECT_EQ(cache.get(a), nullptr);
    ASSERT_TRUE(cache.get(b));
    EXPECT_EQ(cache.get(b)->payload, 2);
    const auto got = cache.get(c);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, 3);
    // Replacing a stored key names the same key.
    Cache::Handle again;
    cache.put(entry("B", 20), again);
    EXPECT_EQ(cache.get(again)->payload, 20);
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(cache.stats(), counts(4, 0, 1, 4));
}

TEST(BlockCacheHandleTest, HandleIsRefusedOnceAnEntryHasLeft) {
    struct Case {
        const char* what;
        void (*change)(Cache&);
    };
    // B is made the coldest key first, so each change takes B itself out.
    const Case cases[] = {
        {"eviction of its key", [](Cache& c) { c.put(entry("C")); }},
        {"eviction by a lower cap", [](Cache& c) { c.set_max_entries(1); }},
        {"clear", [](Cache& c) { c.clear(); }},
        {"clear, then its place taken by new keys",
         [](Cache& c) {
             c.clear();
             c.put(entry("C"));
             c.put(entry("B"));
         }},
        {"clear beside, then its place taken by the same key",
         [](Cache& c) {
             c.clear_beside();
             c.put(entry("A"));
             c.put(entry("B"));
         }},
        {"eviction, then its place taken by a new key",
         [](Cache& c) {
             c.put(entry("C"));
             c.put(entry("D"));
         }},
    };
    for (const Case& c : cases) {
        Cache cache(2);
        cache.put(entry("A"));
        cache.put(entry("B"));
        Cache::Handle b;
        ASSERT_TRUE(cache.get("B", b));
        ASSERT_TRUE(cache.get("A"));
        c.change(cache);
        const auto before = cache.stats();
        const auto keys = cache.keys();
        EXPECT_EQ(cache.get(b), nullptr) << c.what;
        // Refused: nothing counted, nothing moved.
        EXPECT_EQ(cache.stats(), before) << c.what;
        EXPECT_EQ(cache.keys(), keys) << c.what;
    }
    // A handle never filled in, or left by a miss, names nothing.
    Cache cache;
    cache.put(entry("A"));
    Cache::Handle none;
    EXPECT_EQ(cache.get(none), nullptr);
    EXPECT_EQ(cache.get("missing", none), nullptr);
    EXPECT_EQ(cache.get(none), nullptr);
    EXPECT_EQ(cache.stats(), counts(0, 1, 0, 1));
}

// A long document's coordinator keeps one handle per block.
static_assert(sizeof(Cache::Handle) == 2 * sizeof(void*));

TEST(BlockCacheHandleTest, HandleOutlivesTheEvictionOfOtherKeys) {
    // A full cache evicts on every new key; the keys it keeps are still
    // found by their handles, pass after pass.
    Cache cache(3);
    Cache::Handle kept;
    cache.put(entry("kept", 1), kept);
    for (int i = 0; i < 20; ++i) {
        cache.put(entry("new" + std::to_string(i), i));
        const auto got = cache.get(kept);
        ASSERT_TRUE(got) << "after new key " << i;
        EXPECT_EQ(got->payload, 1);
    }
    EXPECT_EQ(cache.size(), 3U);
    EXPECT_EQ(cache.stats().evictions, 18);
}

TEST(BlockCacheHandleTest, RenewingARunActsAsGetByHandleInOrderUntilOneNoLongerHolds) {
    // Four keys, renewed as a run of handles with the entries the caller
    // holds. Each case spoils one of them (or none); the run renews those
    // before it, in the run's order, and stops there with nothing done for
    // it or the rest.
    struct Case {
        const char* what;
        // Which handle of the run is spoiled and how (-1: none).
        int spoiled;
        void (*spoil)(Cache&, std::vector<std::shared_ptr<const Entry>>&);
        std::size_t renewed;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"every handle holds", -1, nullptr, 4, {"E", "D", "B", "A", "C"}},
        {"the third key was replaced by another entry",
         2,
         [](Cache& c, std::vector<std::shared_ptr<const Entry>>&) { c.put(entry("A", 9)); },
         2,
         {"C", "E", "A", "D", "B"}},
        {"the caller holds another entry than the cache",
         0,
         [](Cache&, std::vector<std::shared_ptr<const Entry>>& held) { held[0] = entry("D"); },
         0,
         {"A", "B", "C", "D", "E"}},
        {"the second key was evicted",
         1,
         [](Cache& c, std::vector<std::shared_ptr<const Entry>>&) {
             c.set_max_entries(3);
             c.set_max_entries(8);
         },
         1,
         {"C", "E", "D"}},
    };
    for (const Case& c : cases) {
        Cache cache(8);
        std::vector<Cache::Handle> handles(4);
        std::vector<std::shared_ptr<const Entry>> held;
        const std::vector<std::string> names = {"D", "B", "A", "C"};
        for (const char* key : {"A", "B", "C", "D"}) cache.put(entry(key));
        for (std::size_t i = 0; i < names.size(); ++i) {
            held.push_back(cache.peek(names[i], handles[i]));
        }
        cache.put(entry("E"));
        if (c.spoil != nullptr) c.spoil(cache, held);
        const auto before = cache.stats();
        const std::size_t renewed = cache.renew_while(
            handles.size(), [&](std::size_t i) -> const Cache::Handle& { return handles[i]; },
            [&](std::size_t i) { return held[i].get(); });
        EXPECT_EQ(renewed, c.renewed) << c.what;
        EXPECT_EQ(cache.keys(), c.keys) << c.what;
        auto after = before;
        after.hits += static_cast<std::int64_t>(c.renewed);
        EXPECT_EQ(cache.stats(), after) << c.what;
    }
}

TEST(BlockCacheHandleTest, RenewingARunWithRepeatsOrdersEachKeyByItsLastPlace) {
    // Six keys stored A to F; a run of handles naming some of them more than
    // once (a document of identical blocks) renews as get() of each in turn
    // would: every key ends where it came last. A spoiled key stops the run
    // after a repeat as before one; a second renewal of the same run is not
    // taken for a repeat of the first.
    struct Case {
        const char* what;
        std::string run;
        bool replace_c;
        int rounds;
        std::size_t renewed;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"a repeat far from the first", "BABCA", false, 1, 5, {"D", "E", "F", "B", "C", "A"}},
        {"one stretch three times over", "ABCABCABC", false, 1, 9, {"D", "E", "F", "A", "B", "C"}},
        {"a repeat at once", "AABBC", false, 1, 5, {"D", "E", "F", "A", "B", "C"}},
        {"a key replaced after a repeat", "ABAC", true, 1, 3, {"D", "E", "F", "C", "B", "A"}},
        {"the same run twice", "CBA", false, 2, 3, {"D", "E", "F", "C", "B", "A"}},
        {"the same run with repeats twice", "CACB", false, 2, 4, {"D", "E", "F", "A", "C", "B"}},
    };
    for (const Case& c : cases) {
        Cache cache(8);
        for (const char* key : {"A", "B", "C", "D", "E", "F"}) cache.put(entry(key));
        std::vector<Cache::Handle> handles(c.run.size());
        std::vector<std::shared_ptr<const Entry>> held;
        for (std::size_t i = 0; i < c.run.size(); ++i) {
            held.push_back(cache.peek(std::string(1, c.run[i]), handles[i]));
        }
        if (c.replace_c) cache.put(entry("C", 9));
        std::size_t renewed = 0;
        for (int round = 0; round < c.rounds; ++round) {
            renewed = cache.renew_while(
                handles.size(), [&](std::size_t i) -> const Cache::Handle& { return handles[i]; },
                [&](std::size_t i) { return held[i].get(); });
        }
        EXPECT_EQ(renewed, c.renewed) << c.what;
        EXPECT_EQ(cache.keys(), c.keys) << c.what;
    }
}

TEST(BlockCacheStatsTest, MissCountsAndReturnsNull) {
    Cache cache;
    EXPECT_EQ(cache.get("nothing"), nullptr);
    EXPECT_EQ(cache.stats(), counts(0, 1, 0, 0));
}

TEST(BlockCacheStatsTest, ClearKeepsCountersAndCapResetKeepsEntries) {
    Cache cache(4);
    cache.put(entry("a"));
    cache.put(entry("b"));
    (void)cache.get("a");
    (void)cache.get("x");
    cache.clear();
    EXPECT_EQ(cache.size(), 0U);
    EXPECT_EQ(cache.max_entries(), 4);
    EXPECT_EQ(cache.stats(), counts(1, 1, 0, 2));

    cache.put(entry("c"));
    cache.reset_stats();
    EXPECT_EQ(cache.stats(), counts(0, 0, 0, 0));
    EXPECT_TRUE(cache.contains("c"));
}

TEST(BlockCacheStatsTest, KeysIsASnapshot) {
    Cache cache(2);
    cache.put(entry("a"));
    auto keys = cache.keys();
    cache.put(entry("b"));
    cache.put(entry("c"));
    EXPECT_EQ(keys, (std::vector<std::string>{"a"}));
}

TEST(BlockCacheKeyTest, JoinsBlockHashAndOverrideIds) {
    EXPECT_EQ(block_cache_key("abc"), "abc");
    EXPECT_EQ(block_cache_key("abc", {"o1"}), "abc|o1");
    EXPECT_EQ(block_cache_key("abc", {"o1", "o2"}), "abc|o1|o2");
    EXPECT_NE(block_cache_key("abc", {"o1"}), block_cache_key("abc", {"o2"}));
}

// Many threads putting, getting and resizing at once: the cap holds, every
// operation is counted once, and the sanitizers see no race.
TEST(BlockCacheThreadTest, ConcurrentUseKeepsCapAndCounters) {
    constexpr int threads = 6;
    constexpr int rounds = 2000;
    Cache cache(64);
    std::atomic<int> start{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.fetch_add(1);
            while (start.load() < threads) {
                std::this_thread::yield();
            }
            for (int i = 0; i < rounds; ++i) {
                const std::string key = std::to_string((i * 7 + t) % 150);
                cache.put(entry(key, i));
                if (auto got = cache.get(key)) {
                    EXPECT_EQ(got->source_hash, key);
                }
                if (i % 97 == 0) {
                    cache.set_max_entries(32 + (i % 64));
                }
                EXPECT_LE(static_cast<std::int64_t>(cache.size()), 96);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const auto stats = cache.stats();
    EXPECT_EQ(stats.puts, threads * rounds);
    EXPECT_EQ(stats.hits + stats.misses, threads * rounds);
    EXPECT_LE(static_cast<std::int64_t>(cache.size()), cache.max_entries());
    EXPECT_EQ(cache.keys().size(), cache.size());
}

}  // namespace

// Renewing a run (stretches of keys that follow one another in the recency
// order, keys out of order, repeats, a key that was replaced) leaves the
// order and the counters that renewing each key by get(handle) in turn
// leaves, and stops at the same place.
TEST(BlockCacheTest, RenewingARunOrdersAsRenewingEachKeyInTurn) {
    std::mt19937 random(1709);
    for (int round = 0; round < 200; ++round) {
        Cache one_by_one(64);
        Cache together(64);
        const int stored = 1 + static_cast<int>(random() % 40);
        std::vector<Cache::Handle> handles_a(static_cast<std::size_t>(stored));
        std::vector<Cache::Handle> handles_b(static_cast<std::size_t>(stored));
        std::vector<std::shared_ptr<const Entry>> held;
        for (int k = 0; k < stored; ++k) {
            const auto e = entry('k' + std::to_string(k));
            held.push_back(e);
            one_by_one.put(e, handles_a[static_cast<std::size_t>(k)]);
            together.put(e, handles_b[static_cast<std::size_t>(k)]);
        }
        // Some earlier traffic, alike on both.
        for (int k = 0; k < 10; ++k) {
            const auto at = static_cast<std::size_t>(random() % static_cast<unsigned>(stored));
            (void)one_by_one.get(handles_a[at]);
            (void)together.get(handles_b[at]);
        }
        // The run: mostly ascending stretches, now and then a jump or a
        // repeat; at times one key replaced by another entry first.
        std::vector<std::size_t> run;
        std::size_t at = random() % static_cast<unsigned>(stored);
        const std::size_t length = 1 + random() % 60;
        for (std::size_t r = 0; r < length; ++r) {
            run.push_back(at);
            const auto pick = random() % 8;
            if (pick == 0) {
                at = random() % static_cast<unsigned>(stored);
            } else if (pick != 1) {
                at = (at + 1) % static_cast<std::size_t>(stored);
            }
        }
        if (random() % 4 == 0) {
            const auto replaced = "k" + std::to_string(random() % static_cast<unsigned>(stored));
            one_by_one.put(entry(replaced, 1));
            together.put(entry(replaced, 1));
        }
        std::size_t expected = 0;
        for (; expected < run.size(); ++expected) {
            const auto k = run[expected];
            Cache::Handle unused;
            const auto found = one_by_one.peek('k' + std::to_string(k), unused);
            if (found != held[k]) break;
            ASSERT_EQ(one_by_one.get(handles_a[k]), held[k]);
        }
        const std::size_t renewed = together.renew_while(
            run.size(), [&](std::size_t i) -> const Cache::Handle& { return handles_b[run[i]]; },
            [&](std::size_t i) { return held[run[i]].get(); });
        EXPECT_EQ(renewed, expected) << "round " << round;
        EXPECT_EQ(together.keys(), one_by_one.keys()) << "round " << round;
        EXPECT_EQ(together.stats(), one_by_one.stats()) << "round " << round;
    }
}
