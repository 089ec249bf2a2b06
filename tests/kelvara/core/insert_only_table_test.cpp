#include "kelvara/core/insert_only_table.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::core {
namespace {

using Table = InsertOnlyTable<std::string, 4>;

// Adds `text` the way the table's users do: find, reserve, publish; the
// entry the table holds for it, or null when it is full.
const std::string* add(Table& table, std::vector<std::unique_ptr<std::string>>& owned,
                       const std::string& text, std::size_t hash) {
    const auto same = [&text](const std::string& entry) { return entry == text; };
    if (const std::string* found = table.find(hash, same)) return found;
    if (!table.reserve()) return nullptr;
    auto made = std::make_unique<std::string>(text);
    const std::string* placed = table.publish(hash, made.get(), same);
    if (placed == made.get()) owned.push_back(std::move(made));
    return placed;
}

TEST(InsertOnlyTable, FindsWhatItHoldsAcrossCollidingHashesAndStopsAtItsBound) {
    Table table;
    ASSERT_TRUE(table.ready());
    std::vector<std::unique_ptr<std::string>> owned;
    // Every key on one probe: each must still be told apart by `matches`.
    const std::string* a = add(table, owned, "a", 7);
    const std::string* b = add(table, owned, "b", 7);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(add(table, owned, "a", 7), a);
    EXPECT_EQ(table.size(), 2U);
    EXPECT_EQ(table.find(7, [](const std::string& e) { return e == "c"; }), nullptr);

    ASSERT_NE(add(table, owned, "c", 1), nullptr);
    ASSERT_NE(add(table, owned, "d", 2), nullptr);
    // Full: nothing new, but what it holds is still found.
    EXPECT_EQ(add(table, owned, "e", 3), nullptr);
    EXPECT_EQ(table.size(), 4U);
    EXPECT_EQ(add(table, owned, "b", 7), b);
}

TEST(InsertOnlyTable, APublishThatLosesARaceGetsTheWinnersEntryAndGivesItsRoomBack) {
    Table table;
    const auto same = [](const std::string& e) { return e == "x"; };
    const std::string first = "x";
    const std::string second = "x";
    ASSERT_TRUE(table.reserve());
    ASSERT_TRUE(table.reserve());
    // Both reserved before either published, as two threads would.
    EXPECT_EQ(table.publish(5, &first, same), &first);
    EXPECT_EQ(table.publish(5, &second, same), &first);
    EXPECT_EQ(table.size(), 1U);
}

TEST(InsertOnlyTable, ThreadsAddingTheSameKeysAtOnceEndWithOneEntryEach) {
    InsertOnlyTable<std::string, 64> table;
    std::vector<std::vector<std::unique_ptr<std::string>>> owned(8);
    std::vector<std::vector<const std::string*>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 32; ++k) {
                const std::string text = "key" + std::to_string(k);
                const auto same = [&text](const std::string& e) { return e == text; };
                const std::string* found = table.find(static_cast<std::size_t>(k % 5), same);
                if (found == nullptr && table.reserve()) {
                    auto made = std::make_unique<std::string>(text);
                    found = table.publish(static_cast<std::size_t>(k % 5), made.get(), same);
                    if (found == made.get()) owned[t].push_back(std::move(made));
                }
                seen[t].push_back(found);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(table.size(), 32U);
    for (std::size_t t = 1; t < 8; ++t) EXPECT_EQ(seen[t], seen[0]);
    for (const std::string* entry : seen[0]) EXPECT_NE(entry, nullptr);
}

}  // namespace
}  // namespace kelvara::core
