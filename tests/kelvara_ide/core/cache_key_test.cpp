#include "kelvara_ide/core/cache_key.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using kelvara_ide::core::CacheKey;

const std::string HASH = "0123456789abcdef00ff10e0a5c3b7d9fedcba9876543210ffffffff00000000";

std::string repeated(const std::string& part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

struct Case {
    std::string text;
    bool packed;
};

// Every text a key is made from comes back as given; only a hash as the
// engine writes it is packed.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {HASH, true},
        {std::string(64, '0'), true},
        {std::string(64, 'f'), true},
        {"", false},
        {"k", false},
        {"salted", false},
        {HASH + "|A:3", false},
        {HASH.substr(0, 63), false},
        {HASH + "0", false},
        {"0123456789ABCDEF00FF10E0A5C3B7D9FEDCBA9876543210FFFFFFFF00000000", false},
        {"0123456789abcdef00ff10e0a5c3b7d9fedcba9876543210ffffffff0000000g", false},
        {std::string(64, ' '), false},
        // Texts that begin with the marker bytes, and one that reads like a
        // packed hash byte for byte.
        {repeated("61", 32), true},
        {std::string("\xff") + std::string(32, 'a'), false},
        {std::string("\xfe") + "x", false},
        {std::string("\xfe"), false},
        {std::string("\xff"), false},
    };
    return all;
}

TEST(CacheKey, GivesBackEveryTextAndPacksOnlyTheEngineHashes) {
    static_assert(sizeof(CacheKey) <= 48);
    for (const auto& c : cases()) {
        const CacheKey key(c.text);
        EXPECT_EQ(key.str(), c.text) << c.text;
        EXPECT_EQ(key.packed(), c.packed) << c.text;
        if (c.packed) {
            EXPECT_EQ(key.bytes().size(), 33u) << c.text;
        }
        EXPECT_TRUE(key == c.text) << c.text;
        // Copies and moves keep the text.
        const CacheKey copy(key);
        EXPECT_EQ(copy.str(), c.text) << c.text;
        CacheKey assigned;
        assigned = copy;
        EXPECT_EQ(assigned.bytes(), key.bytes()) << c.text;
        CacheKey moved(std::move(assigned));
        EXPECT_EQ(moved.str(), c.text) << c.text;
    }
}

TEST(CacheKey, ALookedUpTextHasTheBytesOfItsKeyAndNoOther) {
    std::set<std::string> seen;
    for (const auto& c : cases()) {
        const CacheKey key(c.text);
        CacheKey::Room room;
        const std::string bytes(CacheKey::bytes_of(c.text, room));
        EXPECT_EQ(bytes, std::string(key.bytes())) << c.text;
        EXPECT_TRUE(seen.insert(bytes).second) << "two texts share bytes: " << c.text;
        for (const auto& other : cases()) {
            if (other.text == c.text) continue;
            EXPECT_FALSE(key == other.text) << c.text << " vs " << other.text;
        }
    }
}

}  // namespace
