// The `auto` resolver's walk over a private registry, and its
// NO_PINYIN_ENGINE report.
#include "kelvara/frontend/zh/pinyin/adapters/auto.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/zh/pinyin/adapters/null.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::zh {
namespace {

using ResolverRegistry = core::Registry<PinyinResolver>;

// Marks every token it reads with its own name.
class Marking final : public PinyinResolver {
  public:
    explicit Marking(std::string mark) : mark_(std::move(mark)) {}
    std::vector<ChineseToken> resolve(std::span<const ChineseToken> tokens,
                                      const core::FrontendContext*) const override {
        std::vector<ChineseToken> out(tokens.begin(), tokens.end());
        for (auto& t : out) t.pinyin = mark_;
        return out;
    }

  private:
    std::string mark_;
};

const std::string NO_ENGINE_MESSAGE =
    "no pinyin engine is installed, so Chinese words have no reading and produce no braille "
    "cells; install one with `apt install unicode-data` (or g2pm / g2pw), or select "
    "an installed resolver";

const std::vector<ChineseToken> TOKENS = {
    ChineseToken{.surface = "银行", .span = core::Span(0, 2)}};

// A registry shaped like the shipped one on a machine with no pinyin engine.
struct NoEngineMachine {
    ResolverRegistry registry{"pinyin", core::protocol_of<PinyinResolver>()};
    std::atomic<int> g2pm_loads{0};

    NoEngineMachine() {
        registry.register_adapter("null", load_null_resolver);
        registry.register_adapter("g2pm",
                                  [this]() -> std::shared_ptr<PinyinResolver> {
                                      ++g2pm_loads;
                                      throw core::ModuleNotFoundError("No module named 'g2pM'",
                                                                      "g2pM");
                                  },
                                  {.extra = "g2pm"});
        registry.register_adapter("g2pw",
                                  []() -> std::shared_ptr<PinyinResolver> {
                                      throw core::ModelNotInstalledError("g2pw_polyphone_v2",
                                                                         "/nowhere/g2pw");
                                  },
                                  {.extra = "g2pw"});
        registry.register_adapter("pypinyin",
                                  []() -> std::shared_ptr<PinyinResolver> {
                                      throw core::ModuleNotFoundError("No module named 'pypinyin'",
                                                                      "pypinyin");
                                  },
                                  {.extra = "pypinyin"});
    }
    AutoPinyinResolver make_auto() { return AutoPinyinResolver({.registry = &registry}); }
};

std::size_t count_code(const core::WarningCollector& warnings, std::string_view code) {
    return warnings.by_code(code).size();
}

TEST(AutoResolverWalk, SkipsUnavailableEnginesAndTakesTheFirstThatLoads) {
    NoEngineMachine machine;
    machine.registry.register_adapter("pypinyin", [] { return std::make_shared<Marking>("dict"); },
                                      {.extra = "pypinyin"});
    const auto resolver = machine.make_auto();
    EXPECT_EQ(resolver.preferred(), (std::vector<std::string>{"g2pm", "g2pw", "pypinyin", "null"}));
    core::FrontendContext ctx("cn_current");
    const auto out = resolver.resolve(TOKENS, &ctx);
    EXPECT_EQ(out[0].pinyin, "dict");
    EXPECT_EQ(resolver.delegate_name(), "pypinyin");
    EXPECT_TRUE(ctx.warnings->empty());
    EXPECT_EQ(resolver.load_delegate(), machine.registry.get("pypinyin"));
    // Held: the walk does not run again.
    resolver.resolve(TOKENS, &ctx);
    EXPECT_EQ(machine.g2pm_loads, 1);
}

TEST(AutoResolverWalk, FirstCandidateThatLoadsWinsAndLaterOnesNeverLoad) {
    NoEngineMachine machine;
    bool later_loaded = false;
    machine.registry.register_adapter("g2pm", [] { return std::make_shared<Marking>("model"); });
    machine.registry.register_adapter("g2pw", [&]() -> std::shared_ptr<PinyinResolver> {
        later_loaded = true;
        return std::make_shared<Marking>("other");
    });
    const auto resolver = machine.make_auto();
    EXPECT_EQ(resolver.resolve(TOKENS, nullptr)[0].pinyin, "model");
    EXPECT_FALSE(later_loaded);
}

TEST(AutoResolverWalk, UnregisteredNamesAreSkipped) {
    NoEngineMachine machine;
    machine.registry.unregister("g2pm");
    AutoPinyinResolver resolver(
        {.preferred = {"auto", "not-there", "g2pm", "null"}, .registry = &machine.registry});
    EXPECT_TRUE(resolver.resolve(TOKENS, nullptr)[0].pinyin == std::nullopt);
    EXPECT_EQ(resolver.delegate_name(), "null");
}

TEST(AutoResolverWalk, NoCandidatesAtAll) {
    NoEngineMachine machine;
    for (const auto& preferred : {std::vector<std::string>{}, std::vector<std::string>{"auto"}}) {
        AutoPinyinResolver resolver({.preferred = preferred, .registry = &machine.registry});
        try {
            resolver.resolve(TOKENS, nullptr);
            FAIL();
        } catch (const core::UnknownAdapterError& error) {
            EXPECT_STREQ(error.what(), "auto pinyin resolver has no candidates");
        }
    }
}

TEST(AutoResolverWalk, EveryCandidateUnavailableRaisesTheLastOnesFailure) {
    NoEngineMachine machine;
    AutoPinyinResolver resolver(
        {.preferred = {"g2pm", "pypinyin", "g2pw"}, .registry = &machine.registry});
    EXPECT_THROW(resolver.resolve(TOKENS, nullptr), core::ModelNotInstalledError);
    AutoPinyinResolver other({.preferred = {"g2pw", "g2pm"}, .registry = &machine.registry});
    try {
        other.resolve(TOKENS, nullptr);
        FAIL();
    } catch (const core::MissingExtraError& error) {
        EXPECT_EQ(error.adapter(), "g2pm");
    }
    EXPECT_FALSE(other.delegate_name());
}

TEST(AutoResolverWalk, OtherFailuresStopTheWalkAndTheNextCallWalksAgain) {
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const std::vector<Case> cases = {
        {"operating-system error", [] { throw core::OSError("permission denied"); }},
        {"programming error", [] { throw core::AttributeError("no attribute"); }},
        {"broken engine", [] { throw core::RuntimeError("engine crashed"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoEngineMachine machine;
        machine.registry.register_adapter("g2pw", [&]() -> std::shared_ptr<PinyinResolver> {
            c.fail();
            return nullptr;
        });
        const auto resolver = machine.make_auto();
        EXPECT_ANY_THROW(resolver.resolve(TOKENS, nullptr));
        EXPECT_FALSE(resolver.delegate_name());
        EXPECT_ANY_THROW(resolver.resolve(TOKENS, nullptr));
        EXPECT_EQ(machine.g2pm_loads, 2);  // walked from the first candidate again
    }
}

TEST(AutoResolverWalk, DelegateStaysWhenTheChosenNameIsReRegistered) {
    NoEngineMachine machine;
    machine.registry.register_adapter("pypinyin",
                                      [] { return std::make_shared<Marking>("first"); });
    const auto resolver = machine.make_auto();
    resolver.resolve(TOKENS, nullptr);
    machine.registry.register_adapter("pypinyin",
                                      [] { return std::make_shared<Marking>("second"); });
    EXPECT_EQ(resolver.resolve(TOKENS, nullptr)[0].pinyin, "first");
}

// ---- NO_PINYIN_ENGINE ----

TEST(AutoResolverNoEngine, ReportedOncePerCollectorWithTheFixedMessage) {
    NoEngineMachine machine;
    const auto resolver = machine.make_auto();
    core::FrontendContext ctx("cn_current");
    const auto out = resolver.resolve(TOKENS, &ctx);
    EXPECT_EQ(out, TOKENS);
    ASSERT_EQ(ctx.warnings->size(), 1u);
    const auto& w = ctx.warnings->warnings()[0];
    EXPECT_EQ(w.code, "NO_PINYIN_ENGINE");
    EXPECT_EQ(w.message, NO_ENGINE_MESSAGE);
    EXPECT_EQ(w.level, core::WarningLevel::warn);
    EXPECT_EQ(w.source, "frontend.zh.pinyin");
    EXPECT_FALSE(w.surface);
    EXPECT_FALSE(w.span);
    EXPECT_TRUE(w.candidates.empty());
    EXPECT_FALSE(w.anchor);

    // Another hanzi run of the same compilation (a child context over the
    // same collector): nothing more.
    const core::FrontendContext same_compilation = ctx.child();
    resolver.resolve(TOKENS, &same_compilation);
    resolver.resolve(TOKENS, &ctx);
    EXPECT_EQ(count_code(*ctx.warnings, "NO_PINYIN_ENGINE"), 1u);
}

TEST(AutoResolverNoEngine, EveryLaterCompilationIsToldToo) {
    // A later compilation has a collector of its own; without the report it
    // would show only a flood of missing readings with no explanation.
    NoEngineMachine machine;
    const auto resolver = machine.make_auto();
    for (int compilation = 0; compilation < 3; ++compilation) {
        core::FrontendContext ctx("cn_current");
        resolver.resolve(TOKENS, &ctx);
        resolver.resolve(TOKENS, &ctx);
        EXPECT_EQ(count_code(*ctx.warnings, "NO_PINYIN_ENGINE"), 1u) << compilation;
    }
}

TEST(AutoResolverNoEngine, CallWithoutContextReportsAndMarksNothing) {
    NoEngineMachine machine;
    const auto resolver = machine.make_auto();
    EXPECT_EQ(resolver.resolve(TOKENS, nullptr), TOKENS);
    core::FrontendContext ctx("cn_current");
    resolver.resolve(TOKENS, &ctx);
    EXPECT_EQ(count_code(*ctx.warnings, "NO_PINYIN_ENGINE"), 1u);
}

TEST(AutoResolverNoEngine, NotReportedWhenAnEngineWasFound) {
    NoEngineMachine machine;
    machine.registry.register_adapter("g2pw", [] { return std::make_shared<Marking>("m"); });
    const auto resolver = machine.make_auto();
    core::FrontendContext ctx("cn_current");
    resolver.resolve(TOKENS, &ctx);
    EXPECT_TRUE(ctx.warnings->empty());
}

TEST(AutoResolverNoEngine, StrictModeRaisesOncePerCollector) {
    NoEngineMachine machine;
    const auto resolver = machine.make_auto();
    core::FrontendContext ctx("cn_current", {.mode = core::RunMode::strict});
    try {
        resolver.resolve(TOKENS, &ctx);
        FAIL();
    } catch (const core::StrictModeError& error) {
        EXPECT_EQ(error.warning().code, "NO_PINYIN_ENGINE");
    }
    EXPECT_EQ(resolver.resolve(TOKENS, &ctx), TOKENS);
}

TEST(AutoResolverNoEngine, ConcurrentFirstCallsOnOneCollectorReportOnce) {
    NoEngineMachine machine;
    const auto resolver = machine.make_auto();
    core::FrontendContext ctx("cn_current");
    constexpr int THREADS = 8;
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            resolver.resolve(TOKENS, &ctx);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(count_code(*ctx.warnings, "NO_PINYIN_ENGINE"), 1u);
    EXPECT_EQ(resolver.delegate_name(), "null");
}

}  // namespace
}  // namespace kelvara::frontend::zh
