#include "kelvara_ide/domain/dirty_tracker.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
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
