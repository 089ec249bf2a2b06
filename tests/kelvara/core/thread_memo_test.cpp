#include "kelvara/core/thread_memo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelvara::core::ThreadMemo;

struct Instance {
    explicit Instance(std::string name, int* alive) : name(std::move(name)), alive(alive) {
        ++*alive;
    }
    ~Instance() { --*alive; }
    std::string name;
    int* alive;
};

// A registry in miniature: hands out a new instance per lookup, as a
// registry does after a change, and counts the lookups.
struct Source {
    int alive = 0;
    int lookups = 0;
    std::shared_ptr<Instance> make(const std::string& key) {
        ++lookups;
        return std::make_shared<Instance>(key, &alive);
    }
};

TEST(ThreadMemo, LooksUpAgainOnlyWhenTheGenerationOrTheKeyChanges) {
    struct Step {
        std::uint64_t generation;
        std::string key;
        int lookups_after;
    };
    const std::vector<Step> steps = {
        {1, "zh", 1}, {1, "zh", 1}, {2, "zh", 2}, {2, "zh", 2},
        {2, "ja", 3}, {2, "zh", 4}, {1, "zh", 5},
    };
    Source source;
    ThreadMemo<Instance> memo;
    for (const Step& step : steps) {
        const ThreadMemo<Instance>::Use use(memo, step.generation, step.key,
                                            [&] { return source.make(step.key); });
        ASSERT_TRUE(use);
        EXPECT_EQ(use->name, step.key);
        EXPECT_EQ(source.lookups, step.lookups_after) << step.key << " at " << step.generation;
        // The memo keeps one instance between uses, none it replaced.
        EXPECT_EQ(source.alive, 1);
    }
}

TEST(ThreadMemo, AnInstanceReplacedWhileInUseLivesUntilTheOutermostUseEnds) {
    Source source;
    ThreadMemo<Instance> memo;
    {
        const ThreadMemo<Instance>::Use outer(memo, 1, "zh", [&] { return source.make("zh"); });
        Instance* const first = outer.get();
        {
            // A registry change seen by a lookup nested in the first use.
            const ThreadMemo<Instance>::Use inner(memo, 2, "zh", [&] { return source.make("zh"); });
            EXPECT_NE(inner.get(), first);
            EXPECT_EQ(source.alive, 2);
        }
        EXPECT_EQ(source.alive, 2);
        EXPECT_EQ(first->name, "zh");  // still readable: the outer use holds it
    }
    EXPECT_EQ(source.alive, 1);
}

TEST(ThreadMemo, ANullLookupIsNotKeptAndLeavesTheHeldInstance) {
    Source source;
    ThreadMemo<Instance> memo;
    Instance* held = nullptr;
    {
        const ThreadMemo<Instance>::Use use(memo, 1, "zh", [&] { return source.make("zh"); });
        held = use.get();
    }
    int null_lookups = 0;
    for (int i = 0; i < 2; ++i) {
        const ThreadMemo<Instance>::Use use(memo, 1, "xx", [&] {
            ++null_lookups;
            return std::shared_ptr<Instance>();
        });
        EXPECT_FALSE(use);
    }
    EXPECT_EQ(null_lookups, 2);
    const ThreadMemo<Instance>::Use again(memo, 1, "zh", [&] { return source.make("zh"); });
    EXPECT_EQ(again.get(), held);
    EXPECT_EQ(source.lookups, 1);
}

// As the engine declares its memos: inside the function every thread calls,
// so that each thread's memo is made, and released, with the thread.
ThreadMemo<Instance>& this_thread_memo() {
    thread_local ThreadMemo<Instance> memo;
    return memo;
}

TEST(ThreadMemo, EachThreadKeepsItsOwnInstance) {
    Source sources[2];
    std::string seen[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                const ThreadMemo<Instance>::Use use(this_thread_memo(), 1, "zh", [&] {
                    return sources[i].make(i == 0 ? "first thread" : "second thread");
                });
                seen[i] = use->name;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(seen[0], "first thread");
    EXPECT_EQ(seen[1], "second thread");
    for (const Source& source : sources) {
        EXPECT_EQ(source.lookups, 1);
        // The thread's memo released its instance when the thread ended.
        EXPECT_EQ(source.alive, 0);
    }
}

}  // namespace
