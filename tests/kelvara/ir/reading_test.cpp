#include "kelvara/ir/reading.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/inline_json.hpp"
#include "kelvara/ir/reading_sharing.hpp"

namespace {

using kelvara::ir::Reading;
using kelvara::ir::set_reading_sharing;

// A reading stands for an optional text: every way of asking gives the
// answer std::optional<std::string> would.
TEST(Reading, AnswersAsTheOptionalTextItHolds) {
    struct Case {
        const char* name;
        Reading reading;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"default", Reading(), std::nullopt},
        {"nullopt", Reading(std::nullopt), std::nullopt},
        {"absent optional", Reading(std::optional<std::string>()), std::nullopt},
        {"empty text", Reading(""), std::string()},
        {"text", Reading(std::string("yin2 hang2")), std::string("yin2 hang2")},
        {"view", Reading(std::string_view("de5")), std::string("de5")},
        {"optional text", Reading(std::optional<std::string>("ワタシ")), std::string("ワタシ")},
        {"long text", Reading(std::string(200, 'a')), std::string(200, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.reading.has_value(), c.expected.has_value());
        EXPECT_EQ(static_cast<bool>(c.reading), c.expected.has_value());
        EXPECT_EQ(static_cast<std::optional<std::string>>(c.reading), c.expected);
        EXPECT_TRUE(c.reading == c.expected);
        EXPECT_TRUE(c.expected == c.reading);
        EXPECT_EQ(c.reading.value_or("<none>"), c.expected.value_or("<none>"));
        EXPECT_EQ(c.reading == std::nullopt, !c.expected);
        if (c.expected) {
            EXPECT_EQ(*c.reading, *c.expected);
            EXPECT_EQ(c.reading->size(), c.expected->size());
            EXPECT_EQ(c.reading.value(), *c.expected);
            EXPECT_TRUE(c.reading == *c.expected);
            EXPECT_TRUE(c.reading == c.expected->c_str());
            EXPECT_EQ(c.reading.view(), std::optional<std::string_view>(*c.expected));
        } else {
            EXPECT_THROW((void)c.reading.value(), std::bad_optional_access);
            EXPECT_EQ(c.reading.view(), std::nullopt);
        }
    }
}

TEST(Reading, ComparesByTextNotByHolder) {
    EXPECT_EQ(Reading("ni3"), Reading(std::string("ni3")));
    EXPECT_NE(Reading("ni3"), Reading("ni2"));
    // An empty reading is a reading, not an absent one.
    EXPECT_NE(Reading(""), Reading());
    EXPECT_NE(Reading(""), std::optional<std::string>());
    EXPECT_NE(Reading(), std::optional<std::string>(""));
    EXPECT_TRUE(Reading() == Reading());
    EXPECT_TRUE(Reading("a") != "b");
    EXPECT_TRUE(Reading() != "");
}

TEST(Reading, EqualTextsShareOneCopy) {
    set_reading_sharing(true);
    // Sharing holds until the table fills (the last test here fills it).
    if (Reading::shared_count() >= Reading::shared_capacity) GTEST_SKIP();
    const std::string text = "shared text that recurs";
    const Reading first(text);
    const std::size_t count = Reading::shared_count();
    const Reading second{std::string_view(text)};
    EXPECT_EQ(&*first, &*second);
    EXPECT_EQ(Reading::shared_count(), count);
    const Reading copied = second;
    EXPECT_EQ(&*copied, &*first);
    (void)Reading("a text seen for the first time here");
    EXPECT_EQ(Reading::shared_count(), count + 1);
}

// A process that does not keep its blocks leaves each reading its own copy
// and the table untouched; sharing on again finds the texts shared before.
TEST(Reading, WithSharingOffEachReadingKeepsItsOwnCopy) {
    set_reading_sharing(true);
    const Reading before("kept while sharing");
    set_reading_sharing(false);
    const std::size_t count = Reading::shared_count();
    const Reading a("kept while sharing");
    const Reading b("kept while sharing");
    const Reading fresh("never shared text");
    EXPECT_NE(&*a, &*b);
    EXPECT_NE(&*a, &*before);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, before);
    EXPECT_EQ(fresh, "never shared text");
    EXPECT_EQ(Reading::shared_count(), count);
    set_reading_sharing(true);
    EXPECT_EQ(&*Reading("kept while sharing"), &*before);
}

// A text its optional gives up is taken over where the reading keeps a copy
// of its own, and found in the table as any other where sharing is on.
TEST(Reading, TakesOverTheTextOfAnOptionalGivenUp) {
    set_reading_sharing(false);
    for (const std::string& text : {std::string("ni3 hao3"), std::string(200, 'b')}) {
        std::optional<std::string> given = text;
        const char* const held = given->data();
        const Reading taken(std::move(given));
        EXPECT_EQ(taken, text);
        // A long text keeps its buffer: nothing was copied.
        if (text.size() > 100) {
            EXPECT_EQ(taken->data(), held);
        }
    }
    EXPECT_EQ(Reading(std::optional<std::string>()), std::nullopt);
    set_reading_sharing(true);
    if (Reading::shared_count() >= Reading::shared_capacity) GTEST_SKIP();
    const Reading shared("taken over while sharing");
    const Reading taken(std::optional<std::string>("taken over while sharing"));
    EXPECT_EQ(&*taken, &*shared);
}

TEST(Reading, CopyMoveAndAssignKeepTheText) {
    Reading a("jia3");
    Reading b = a;
    Reading c = std::move(a);
    EXPECT_FALSE(a.has_value());  // NOLINT(bugprone-use-after-move): a move leaves it absent
    EXPECT_EQ(b, "jia3");
    EXPECT_EQ(c, "jia3");
    b = Reading();
    EXPECT_FALSE(b.has_value());
    b = c;
    EXPECT_EQ(b, "jia3");
    b = std::optional<std::string>("yi3");
    EXPECT_EQ(b, "yi3");
    b.reset();
    EXPECT_FALSE(b.has_value());
    const Reading& same = c;
    c = same;
    EXPECT_EQ(c, "jia3");
}

// A borrowed text is read in place; a copy never depends on its holder,
// whether sharing is on or off, and a move keeps pointing at the holder.
TEST(Reading, ABorrowedTextIsReadInPlaceAndCopiesTakeTheirOwn) {
    for (const bool sharing : {false, true}) {
        SCOPED_TRACE(sharing ? "sharing" : "not sharing");
        set_reading_sharing(sharing);
        for (const std::string& text :
             {std::string(), std::string("bei3 jing1"), std::string(120, 'z')}) {
            auto holder = std::make_unique<std::string>(text);
            const Reading borrowed = Reading::borrowing(*holder);
            ASSERT_TRUE(borrowed.has_value());
            EXPECT_EQ(&*borrowed, holder.get());
            EXPECT_EQ(borrowed, text);
            EXPECT_EQ(borrowed.view(), std::optional<std::string_view>(text));
            Reading copied = borrowed;
            Reading assigned;
            assigned = borrowed;
            EXPECT_NE(&*copied, holder.get());
            EXPECT_NE(&*assigned, holder.get());
            Reading moved = Reading::borrowing(*holder);
            const Reading target = std::move(moved);
            EXPECT_EQ(&*target, holder.get());
            EXPECT_FALSE(moved.has_value());  // NOLINT(bugprone-use-after-move)
            // The holder goes (overwritten first, so that a copy still reading
            // it would show): the copies keep the text.
            holder->assign(300, '#');
            holder.reset();
            EXPECT_EQ(copied, text);
            EXPECT_EQ(assigned, text);
            EXPECT_EQ(copied, Reading(text));
        }
    }
    set_reading_sharing(true);
}

// A word copied out of an array that holds its reading's text keeps its
// reading once the array is gone.
TEST(Reading, AWordCopiedFromABorrowingWordOutlivesTheText) {
    set_reading_sharing(false);
    auto text = std::make_unique<std::string>("zhong1 guo2");
    auto word = std::make_unique<kelvara::ir::Word>("中国", kelvara::core::Span(0, 2),
                                                    Reading::borrowing(*text));
    const kelvara::ir::Word copy = *word;
    EXPECT_EQ(copy, *word);
    word.reset();
    text.reset();
    EXPECT_EQ(copy.reading, "zhong1 guo2");
    set_reading_sharing(true);
}

TEST(Reading, ThreadsInterningTogetherAgreeOnOneCopy) {
    set_reading_sharing(true);
    // Sharing holds until the table fills (the last test here fills it).
    if (Reading::shared_count() >= Reading::shared_capacity) GTEST_SKIP();
    constexpr int threads = 6;
    constexpr int texts = 300;
    std::vector<std::vector<const std::string*>> seen(threads);
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < texts; ++i) {
                const Reading reading("race " + std::to_string(i));
                seen[t].push_back(&*reading);
            }
        });
    }
    for (auto& thread : pool) thread.join();
    for (int t = 1; t < threads; ++t) EXPECT_EQ(seen[t], seen[0]);
}

TEST(Reading, WordCopiesShareTheirReading) {
    set_reading_sharing(true);
    // Sharing holds until the table fills (the last test here fills it).
    if (Reading::shared_count() >= Reading::shared_capacity) GTEST_SKIP();
    const kelvara::ir::Word word("银行", kelvara::core::Span(0, 2), "yin2 hang2");
    const kelvara::ir::Word copy = word;
    EXPECT_EQ(&*copy.reading, &*word.reading);
    EXPECT_EQ(copy, word);
    EXPECT_EQ(kelvara::ir::to_dict(word).dump(),
              R"({"type":"word","surface":"银行","span":[0,2],"reading":"yin2 hang2"})");
    const kelvara::ir::Word bare("x", kelvara::core::Span(0, 1));
    EXPECT_EQ(kelvara::ir::to_dict(bare).dump(), R"({"type":"word","surface":"x","span":[0,1]})");
    EXPECT_NE(bare, kelvara::ir::Word("x", kelvara::core::Span(0, 1), ""));
}

// Once the shared table is full a reading keeps a copy of its own, which
// copies, moves and frees like any value.
TEST(Reading, AFullTableLeavesEachReadingItsOwnCopy) {
    set_reading_sharing(true);
    for (std::size_t i = 0; Reading::shared_count() < Reading::shared_capacity; ++i) {
        (void)Reading("fill " + std::to_string(i));
    }
    const Reading a("after the table filled");
    const Reading b("after the table filled");
    EXPECT_NE(&*a, &*b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Reading::shared_count(), Reading::shared_capacity);
    Reading copy = a;
    EXPECT_NE(&*copy, &*a);
    EXPECT_EQ(copy, a);
    Reading moved = std::move(copy);
    EXPECT_EQ(moved, "after the table filled");
    moved = a;
    EXPECT_EQ(moved, a);
    moved = Reading("fill 0");  // a shared one over an owned one
    EXPECT_EQ(moved, "fill 0");
    // Texts shared before the table filled are still found.
    EXPECT_EQ(&*Reading("fill 0"), &*Reading(std::string("fill 0")));
}

}  // namespace
