// Room reserved ahead in a block cache changes nothing a caller can see: the
// same puts give the same entries, recency, evictions, handles and counters
// as in a cache that grew as they came.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/core/block_cache.hpp"

namespace {

using kelvara_ide::core::BlockCache;

struct Entry {
    std::string source_hash;
    int payload = 0;
};

using Cache = BlockCache<Entry>;

std::shared_ptr<const Entry> entry(const std::string& key, int payload) {
    return std::make_shared<const Entry>(Entry{key, payload});
}

// Puts keys 0..n-1, then every third key again (replaced in place), then
// looks every key up; records what each step gave.
std::vector<std::string> run(Cache& cache, int n) {
    std::vector<std::string> seen;
    std::vector<Cache::Handle> handles(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        cache.put(entry('k' + std::to_string(i), i), handles[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < n; i += 3) cache.put(entry('k' + std::to_string(i), -i));
    for (int i = 0; i < n; ++i) {
        const auto by_key = cache.get('k' + std::to_string(i));
        const auto by_handle = cache.get(handles[static_cast<std::size_t>(i)]);
        seen.push_back(std::to_string(i) + ":" + (by_key ? std::to_string(by_key->payload) : "-") +
                       "/" + (by_handle ? std::to_string(by_handle->payload) : "-"));
    }
    for (const auto& key : cache.keys()) seen.push_back(key);
    const auto stats = cache.stats();
    seen.push_back(std::to_string(stats.hits) + " " + std::to_string(stats.misses) + " " +
                   std::to_string(stats.evictions) + " " + std::to_string(stats.puts));
    seen.push_back(std::to_string(cache.size()));
    return seen;
}

TEST(BlockCacheReserveTest, ReservedRoomGivesWhatGrowingGives) {
    struct Case {
        std::int64_t cap;
        int keys;
        std::size_t reserved;
    };
    for (const Case c : {Case{1024, 1000, 1000}, Case{1024, 3000, 3000}, Case{10, 50, 5},
                         Case{1, 4, 100}, Case{5000, 4000, 0}}) {
        SCOPED_TRACE(std::to_string(c.cap) + " " + std::to_string(c.keys));
        Cache grown(c.cap);
        Cache reserved(c.cap);
        reserved.reserve(c.reserved);
        EXPECT_EQ(reserved.size(), 0U);
        EXPECT_EQ(run(reserved, c.keys), run(grown, c.keys));
        // Reserving again with entries stored keeps them all.
        const auto before = reserved.keys();
        reserved.reserve(reserved.size() + 500);
        EXPECT_EQ(reserved.keys(), before);
        EXPECT_EQ(reserved.max_entries(), c.cap);
    }
}

}  // namespace
