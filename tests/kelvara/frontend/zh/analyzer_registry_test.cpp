#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/models/asset_registry.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"
#include "kelvara/frontend/zh/analyzer/adapters/auto.hpp"
#include "kelvara/frontend/zh/analyzer/adapters/jieba.hpp"
#include "kelvara/frontend/zh/analyzer/registry.hpp"
#include "support/error_message.hpp"

namespace kelvara::frontend::zh {
namespace {

using AnalyzerRegistry = core::Registry<ChineseAnalyzer>;
using Names = std::vector<std::string>;

// ---- the process-wide registry ---------------------------------------------

// Runs first in this program: the registry is built on first use with exactly
// the five built-in registrations, one generation step each.
TEST(AnalyzerRegistry, BuiltOnFirstUseWithTheFiveBuiltins) {
    AnalyzerRegistry& registry = analyzer_registry();
    EXPECT_EQ(registry.generation(), 5U);
    EXPECT_EQ(&registry, &analyzer_registry());
    EXPECT_EQ(registry.subsystem(), "zh_analyzer");
    ASSERT_TRUE(registry.protocol().has_value());
    EXPECT_EQ(registry.protocol()->name, "ChineseAnalyzer");
    const Names all = {"auto", "char", "hanlp", "jieba", "thulac"};
    EXPECT_EQ(registry.names(), all);
    EXPECT_EQ(list_analyzers(), all);
    // Listing loads nothing and reading never moves the generation.
    EXPECT_EQ(registry.generation(), 5U);
    // The model manager sees the HanLP model once the analyzers exist.
    EXPECT_TRUE(core::models::get_asset("hanlp_mtl_electra_small_zh").has_value());
}

TEST(AnalyzerRegistry, AvailabilityFollowsTheProbesWithoutLoading) {
    AnalyzerRegistry& registry = analyzer_registry();
    const auto generation = registry.generation();
    // This installation ships the jieba resource but neither THULAC nor HanLP.
    ASSERT_TRUE(jieba_probe()());
    const Names expected = {"auto", "char", "jieba"};
    EXPECT_EQ(registry.available_names(), expected);
    EXPECT_EQ(available_analyzers(), expected);
    EXPECT_TRUE(registry.available("auto"));
    EXPECT_TRUE(registry.available("char"));
    EXPECT_FALSE(registry.available("hanlp"));
    EXPECT_FALSE(registry.available("thulac"));
    EXPECT_FALSE(registry.available("nope"));
    EXPECT_EQ(registry.generation(), generation);
}

TEST(AnalyzerRegistry, EnginesNotInstalledFailWhenChosenByName) {
    for (const char* name : {"hanlp", "thulac"}) {
        try {
            analyzer_registry().get(name);
            ADD_FAILURE() << name << " loaded";
        } catch (const std::exception& error) {
            EXPECT_TRUE(core::is_candidate_unavailable(error)) << name << ": " << error.what();
        }
    }
}

TEST(AnalyzerRegistry, UnknownNameListsTheRegisteredOnes) {
    EXPECT_EQ(kelvara_test::message_of<core::UnknownAdapterError>(
                  [] { analyzer_registry().get("nope"); }),
              "no adapter named 'nope' registered for subsystem 'zh_analyzer'; available: "
              "['auto', 'char', 'hanlp', 'jieba', 'thulac']");
    // Also a missing-key error.
    EXPECT_THROW(analyzer_registry().get(""), core::KeyError);
}

TEST(AnalyzerRegistry, AutoIsOneSharedInstanceUntilTheCacheIsCleared) {
    AnalyzerRegistry& registry = analyzer_registry();
    const auto first = registry.get("auto");
    EXPECT_EQ(registry.get("auto"), first);
    const auto* automatic = dynamic_cast<const AutoChineseAnalyzer*>(first.get());
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->name(), "auto");
    EXPECT_EQ(automatic->preferred(), (Names{"thulac", "hanlp", "jieba", "char"}));
    // THULAC and HanLP are each skipped; the delegate is the registry's jieba.
    EXPECT_EQ(automatic->load_delegate(), registry.get("jieba"));

    registry.clear_cache();
    const auto second = registry.get("auto");
    EXPECT_NE(second, first);
    EXPECT_EQ(dynamic_cast<const AutoChineseAnalyzer&>(*second).load_delegate(),
              registry.get("jieba"));
}

// ---- the automatic walk, over a registry of its own --------------------------

struct Labelled final : ChineseAnalyzer {
    explicit Labelled(std::string label_) : label(std::move(label_)) {}
    std::vector<ChineseToken> analyze(std::string_view,
                                      const core::FrontendContext*) const override {
        return {ChineseToken{.surface = label}};
    }
    std::string label;
};

class AutoWalk : public ::testing::Test {
  protected:
    // Registers `name` with a loader that counts its runs and returns a
    // Labelled analyzer.
    void good(const std::string& name) {
        registry.register_adapter(name, [this, name]() -> std::shared_ptr<ChineseAnalyzer> {
            ++runs[name];
            return std::make_shared<Labelled>(name);
        });
    }
    // Registers `name` with a loader that counts its runs and throws.
    template <class Thrower>
    void failing(const std::string& name, Thrower thrower) {
        registry.register_adapter(name,
                                  [this, name, thrower]() -> std::shared_ptr<ChineseAnalyzer> {
                                      ++runs[name];
                                      thrower();
                                      return nullptr;
                                  });
    }
    AutoChineseAnalyzer make(Names preferred) {
        return AutoChineseAnalyzer({.preferred = std::move(preferred), .registry = &registry});
    }
    std::string label_of(const AutoChineseAnalyzer& automatic) {
        return dynamic_cast<const Labelled&>(*automatic.load_delegate()).label;
    }

    AnalyzerRegistry registry{"zh_analyzer", core::protocol_of<ChineseAnalyzer>()};
    std::map<std::string, int> runs;
};

// A candidate whose probe finds its engine absent is passed over without
// running its loader, which could leave a model folder behind.
TEST_F(AutoWalk, CandidateWhoseProbeSaysAbsentIsNotLoaded) {
    registry.register_adapter("absent",
                              [this]() -> std::shared_ptr<ChineseAnalyzer> {
                                  ++runs["absent"];
                                  return std::make_shared<Labelled>("absent");
                              },
                              {.probe = [] { return false; }});
    good("present");
    const AutoChineseAnalyzer automatic = make({"absent", "present"});
    EXPECT_EQ(label_of(automatic), "present");
    EXPECT_EQ(runs["absent"], 0);
    EXPECT_EQ(runs["present"], 1);
}

TEST_F(AutoWalk, UnavailableCandidatesAreSkipped) {
    struct Case {
        const char* what;
        std::function<void()> thrower;
    };
    const std::vector<Case> cases = {
        {"missing extra", [] { throw core::MissingExtraError("x", "x"); }},
        {"model not installed", [] { throw core::ModelNotInstalledError("m", "/nowhere"); }},
        {"incompatible dependency",
         [] {
             throw core::IncompatibleDependencyError("x", {"d", "1", "<1", "old"});
         }},
        {"missing key", [] { throw core::KeyError("k"); }},
        {"unknown adapter", [] { throw core::UnknownAdapterError("u"); }},
        {"file not found", [] { throw core::FileNotFoundError("f"); }},
        {"permission refused", [] { throw core::PermissionError("p"); }},
        {"operating-system error", [] { throw core::OSError("o"); }},
        {"filesystem error",
         [] {
             throw std::filesystem::filesystem_error(
                 "f", std::make_error_code(std::errc::no_such_file_or_directory));
         }},
        {"system error",
         [] { throw std::system_error(std::make_error_code(std::errc::permission_denied)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runs.clear();
        failing("broken", c.thrower);
        good("fallback");
        good("later");
        const auto automatic = make({"auto", "unregistered", "broken", "fallback", "later"});
        EXPECT_EQ(label_of(automatic), "fallback");
        EXPECT_EQ(runs["broken"], 1);
        EXPECT_EQ(runs["fallback"], 1);
        EXPECT_EQ(runs["later"], 0);  // never loaded after a success
        // The delegate is the registry's own instance, kept from now on.
        EXPECT_EQ(automatic.load_delegate(), registry.get("fallback"));
        EXPECT_EQ(runs["broken"], 1);
        registry.clear_cache();
    }
}

TEST_F(AutoWalk, OtherFailuresStopTheWalkAndTheNextCallWalksAgain) {
    struct Case {
        const char* what;
        std::function<void()> thrower;
    };
    const std::vector<Case> cases = {
        {"attribute error", [] { throw core::AttributeError("no such member"); }},
        {"assertion", [] { throw core::AssertionFailure("assert"); }},
        {"logic error", [] { throw std::out_of_range("index"); }},
        {"broken engine", [] { throw core::RuntimeError("engine crashed"); }},
        {"invalid value", [] { throw core::ValueError("bad data"); }},
        {"own module missing",
         [] { throw core::ModuleNotFoundError("gone", "kelvara.frontend.zh.missing"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runs.clear();
        failing("broken", c.thrower);
        good("fallback");
        const auto automatic = make({"broken", "fallback"});
        EXPECT_ANY_THROW(automatic.load_delegate());
        EXPECT_ANY_THROW(automatic.analyze("中", nullptr));
        // Failures are not cached: the walk starts again from the first one.
        EXPECT_EQ(runs["broken"], 2);
        EXPECT_EQ(runs["fallback"], 0);
    }
}

TEST_F(AutoWalk, ARefusedInstanceStopsTheWalk) {
    registry.register_adapter("null", [] { return std::shared_ptr<ChineseAnalyzer>(); });
    good("fallback");
    const auto automatic = make({"null", "fallback"});
    EXPECT_EQ(kelvara_test::message_of<core::TypeError>([&] { automatic.load_delegate(); }),
              "loader for adapter 'null' in subsystem 'zh_analyzer' returned None; a loader must "
              "return the adapter instance");
}

TEST_F(AutoWalk, AllUnavailableRethrowsTheLastCandidatesOwnFailure) {
    failing("first", [] { throw core::MissingExtraError("first", "first"); });
    failing("second", [] { throw core::FileNotFoundError("second: no model file"); });
    const auto automatic = make({"first", "second"});
    EXPECT_EQ(kelvara_test::message_of<core::FileNotFoundError>([&] { automatic.load_delegate(); }),
              "second: no model file");
    // The last one is an unregistered name: its UnknownAdapterError comes back.
    const auto ending_unknown = make({"first", "gone"});
    EXPECT_EQ(kelvara_test::message_of<core::UnknownAdapterError>(
                  [&] { ending_unknown.load_delegate(); }),
              "no adapter named 'gone' registered for subsystem 'zh_analyzer'; available: "
              "['first', 'second']");
}

TEST_F(AutoWalk, NoCandidateToTry) {
    good("auto");
    for (const Names& preferred : {Names{}, Names{"auto"}, Names{"auto", "auto"}}) {
        const auto automatic = make(preferred);
        EXPECT_EQ(kelvara_test::message_of<core::UnknownAdapterError>(
                      [&] { automatic.analyze("中", nullptr); }),
                  "auto Chinese analyzer has no candidates");
    }
    EXPECT_EQ(runs["auto"], 0);
    // A record with another name may delegate to a candidate called "auto".
    const AutoChineseAnalyzer renamed(
        {.name = "mine", .preferred = {"auto"}, .registry = &registry});
    EXPECT_EQ(label_of(renamed), "auto");
}

TEST_F(AutoWalk, TheChoiceIsKeptAcrossReRegistration) {
    good("first");
    good("second");
    const auto automatic = make({"first", "second"});
    EXPECT_EQ(automatic.analyze("中", nullptr), (std::vector<ChineseToken>{{.surface = "first"}}));
    registry.unregister("first");
    registry.clear_cache();
    EXPECT_EQ(label_of(automatic), "first");
    // A fresh instance walks again.
    EXPECT_EQ(label_of(make({"first", "second"})), "second");
}

TEST_F(AutoWalk, FailuresOfTheDelegatesAnalyzePassThroughAndKeepTheDelegate) {
    struct Throwing final : ChineseAnalyzer {
        std::vector<ChineseToken> analyze(std::string_view,
                                          const core::FrontendContext*) const override {
            throw core::RuntimeError("analyze failed");
        }
    };
    registry.register_adapter("throwing", [this]() -> std::shared_ptr<ChineseAnalyzer> {
        ++runs["throwing"];
        return std::make_shared<Throwing>();
    });
    good("fallback");
    const auto automatic = make({"throwing", "fallback"});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            kelvara_test::message_of<core::RuntimeError>([&] { automatic.analyze("中", nullptr); }),
            "analyze failed");
    }
    EXPECT_EQ(runs["throwing"], 1);
    EXPECT_EQ(runs["fallback"], 0);
}

TEST_F(AutoWalk, ConcurrentFirstCallsAgreeOnOneDelegate) {
    constexpr int threads = 8;
    std::atomic<int> loads{0};
    // The loader returns only once every thread has asked for the delegate,
    // so the others meet the walk under way rather than its choice made.
    std::latch at_load(threads);
    registry.register_adapter("slow", [&loads, &at_load]() -> std::shared_ptr<ChineseAnalyzer> {
        ++loads;
        at_load.wait();
        return std::make_shared<Labelled>("slow");
    });
    const auto automatic = make({"slow"});
    std::latch start(threads);
    std::vector<std::shared_ptr<ChineseAnalyzer>> seen(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            start.arrive_and_wait();
            at_load.count_down();
            seen[i] = automatic.load_delegate();
        });
    }
    for (auto& t : pool) t.join();
    EXPECT_EQ(loads.load(), 1);
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(AutoChineseAnalyzer, LoaderGivesDefaults) {
    const auto loaded = load_auto_analyzer();
    const auto& automatic = dynamic_cast<const AutoChineseAnalyzer&>(*loaded);
    EXPECT_EQ(automatic.name(), "auto");
    EXPECT_EQ(automatic.preferred(), (Names{"thulac", "hanlp", "jieba", "char"}));
    EXPECT_NE(load_auto_analyzer(), loaded);
}

}  // namespace
}  // namespace kelvara::frontend::zh
