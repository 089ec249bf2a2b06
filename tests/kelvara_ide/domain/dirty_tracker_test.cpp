#include "kelvara_ide/domain/dirty_tracker.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kelvara_ide::domain::DirtyTracker;

// A tracker whose callback records each value it was called with and the
// flag it could read at that moment.
struct Recorder {
    std::vector<bool> values;
    std::vector<bool> seen_flags;
    DirtyTracker tracker{[this](bool dirty) {
        values.push_back(dirty);
        seen_flags.push_back(tracker.is_dirty());
    }};
};

TEST(DirtyTrackerEdges, OnlyRealTransitionsReachTheCallback) {
    Recorder r;
    EXPECT_FALSE(r.tracker.is_dirty());
    r.tracker.mark(false);  // already clean
    EXPECT_TRUE(r.values.empty());
    r.tracker.mark(true);
    r.tracker.mark(true);  // one notice per edge, not per keystroke
    r.tracker.mark(true);
    EXPECT_EQ(r.values, std::vector<bool>{true});
    EXPECT_TRUE(r.tracker.is_dirty());
    r.tracker.mark(false);
    r.tracker.mark(false);
    EXPECT_EQ(r.values, (std::vector<bool>{true, false}));
    EXPECT_FALSE(r.tracker.is_dirty());
}

TEST(DirtyTrackerEdges, CallbackSeesTheNewState) {
    Recorder r;
    r.tracker.mark(true);
    r.tracker.mark(false);
    EXPECT_EQ(r.seen_flags, (std::vector<bool>{true, false}));
}

TEST(DirtyTrackerEdges, CallbackErrorReachesCallerAfterTheFlagChanged) {
    int calls = 0;
    DirtyTracker tracker([&](bool) {
        ++calls;
        throw std::runtime_error("subscriber failed");
    });
    EXPECT_THROW(tracker.mark(true), std::runtime_error);
    EXPECT_TRUE(tracker.is_dirty());
    tracker.mark(true);  // no edge, so no second failure
    EXPECT_EQ(calls, 1);
}

}  // namespace

namespace {

using kelvara_ide::domain::CleanText;

TEST(CleanTextMatch, TellsTheRememberedTextFromEveryOther) {
    struct Case {
        const char* remembered;
        const char* asked;
        bool same;
    };
    const Case cases[] = {
        {"", "", true},          {"", "a", false},
        {"abc", "abc", true},    {"abc", "abd", false},    // same length, one byte apart
        {"abc", "ab", false},                              // a prefix
        {"abc", "abcd", false},                            // longer
        {"中文", "中文", true},  {"中文", "中字", false},  // same length in bytes
        {"a\nb", "a\rb", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CleanText(c.remembered).matches(c.asked), c.same)
            << "'" << c.remembered << "' asked with '" << c.asked << "'";
    }
    EXPECT_TRUE(CleanText().matches(""));
    EXPECT_FALSE(CleanText().matches(" "));
}

TEST(CleanTextMatch, ALongTextIsLetGoOfOnceItsDigestIsTaken) {
    // Past the size whose digest is taken beside the caller, the clean
    // point holds the text only until then; it still tells the text, and
    // any text equal to it, from every other.
    for (const std::size_t size : {CleanText::DIGEST_BESIDE_FROM - 1, CleanText::DIGEST_BESIDE_FROM,
                                   CleanText::DIGEST_BESIDE_FROM + 4096}) {
        auto text = std::make_shared<const std::string>(size, 'x');
        const std::weak_ptr<const std::string> watch = text;
        const CleanText clean{kelvara_ide::core::SharedText(text)};
        std::string same = *text;
        text.reset();
        EXPECT_TRUE(clean.matches(same)) << size;
        EXPECT_TRUE(watch.expired()) << size;
        same[size / 2] = 'y';
        EXPECT_FALSE(clean.matches(same)) << size;
        same.pop_back();
        EXPECT_FALSE(clean.matches(same)) << size;
        // A copy tells the same text.
        const CleanText copy = clean;
        same = std::string(size, 'x');
        EXPECT_TRUE(copy.matches(same)) << size;
    }
}

}  // namespace
