#include "kelvara/core/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "support/error_message.hpp"

namespace kelvara::core {
namespace {

// What a backend's handlers receive: the output they append to, and the tag.
using Dispatcher = LazyTagDispatcher<std::vector<std::string>&, std::string_view>;

Dispatcher::Handler writing(std::string label) {
    return [label](std::vector<std::string>& out, std::string_view tag) {
        out.push_back(label + ":" + std::string(tag));
    };
}

Dispatcher::Loader counting_loader(std::atomic<int>& calls, Dispatcher::Table table,
                                   Dispatcher::Handler fallback) {
    return [&calls, table, fallback] {
        ++calls;
        return std::make_pair(table, fallback);
    };
}

std::string run(Dispatcher& dispatcher, std::string_view tag) {
    std::vector<std::string> out;
    dispatcher.resolve(tag)(out, tag);
    return out.at(0);
}

TEST(LazyTagDispatcher, LoadsOnFirstResolveOnly) {
    std::atomic<int> calls = 0;
    Dispatcher dispatcher(
        counting_loader(calls, {{"mi", writing("identifier")}}, writing("unsupported")));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(dispatcher.is_loaded());
    EXPECT_EQ(run(dispatcher, "mi"), "identifier:mi");
    EXPECT_EQ(run(dispatcher, "mo"), "unsupported:mo");
    EXPECT_EQ(run(dispatcher, "mi"), "identifier:mi");
    EXPECT_EQ(calls, 1);
}

struct ResolveCase {
    const char* tag;
    const char* result;
};

class LazyTagDispatcherResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(LazyTagDispatcherResolve, MatchesTagsExactlyElseFallsBack) {
    std::atomic<int> calls = 0;
    Dispatcher dispatcher(
        counting_loader(calls, {{"mi", writing("identifier")}, {"mfrac", writing("fraction")}},
                        writing("fallback")));
    EXPECT_EQ(run(dispatcher, GetParam().tag), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LazyTagDispatcherResolve,
    ::testing::Values(ResolveCase{"mi", "identifier:mi"}, ResolveCase{"mfrac", "fraction:mfrac"},
                      ResolveCase{"MI", "fallback:MI"}, ResolveCase{"mi ", "fallback:mi "},
                      ResolveCase{"", "fallback:"}, ResolveCase{"{ns}mi", "fallback:{ns}mi"}));

TEST(LazyTagDispatcher, EmptyTableAlwaysFallsBack) {
    std::atomic<int> calls = 0;
    Dispatcher dispatcher(counting_loader(calls, {}, writing("fallback")));
    EXPECT_EQ(run(dispatcher, "note"), "fallback:note");
    EXPECT_EQ(run(dispatcher, "rest"), "fallback:rest");
}

TEST(LazyTagDispatcher, AFailedLoadLeavesItUnloaded) {
    int calls = 0;
    Dispatcher dispatcher([&calls]() -> std::pair<Dispatcher::Table, Dispatcher::Handler> {
        if (++calls == 1) throw ImportError("handlers not ready");
        return {Dispatcher::Table{{"note", writing("note")}}, writing("fallback")};
    });
    EXPECT_THROW(dispatcher.resolve("note"), ImportError);
    EXPECT_FALSE(dispatcher.is_loaded());
    EXPECT_EQ(run(dispatcher, "note"), "note:note");
    EXPECT_EQ(run(dispatcher, "rest"), "fallback:rest");
    EXPECT_EQ(calls, 2);
}

TEST(LazyTagDispatcher, MissingFallbackFailsEveryResolve) {
    std::atomic<int> calls = 0;
    Dispatcher dispatcher(counting_loader(calls, {{"mi", writing("identifier")}}, nullptr));
    for (const char* tag : {"mi", "mo", "mi"}) {
        EXPECT_EQ(kelvara_test::message_of<AssertionFailure>([&] { dispatcher.resolve(tag); }),
                  "tag dispatcher loaded a table without a fallback handler")
            << tag;
    }
    EXPECT_EQ(calls, 1) << "the table was stored; the defect is reported, not reloaded";
}

TEST(LazyTagDispatcher, CompileThreadsShareOneLoad) {
    constexpr int thread_count = 16;
    std::atomic<int> calls = 0;
    // The load ends only once every thread has come to its resolve, so the
    // others meet the load under way rather than a table already stored.
    std::latch at_resolve(thread_count);
    Dispatcher dispatcher([&calls, &at_resolve] {
        ++calls;
        at_resolve.wait();
        return std::make_pair(Dispatcher::Table{{"mi", writing("identifier")}},
                              writing("fallback"));
    });
    std::latch start(thread_count);
    std::vector<std::string> results(thread_count);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            at_resolve.count_down();
            results[i] = run(dispatcher, i % 2 == 0 ? "mi" : "mtext");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls, 1);
    for (int i = 0; i < thread_count; ++i) {
        EXPECT_EQ(results[i], i % 2 == 0 ? "identifier:mi" : "fallback:mtext");
    }
}

}  // namespace
}  // namespace kelvara::core
