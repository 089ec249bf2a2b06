#include "kelvara/core/registry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/error_message.hpp"

namespace kelvara::core {
namespace {

// Test doubles: a family base, and an interface that only some members of
// the family implement.
struct Adapter {
    virtual ~Adapter() = default;
    std::string label;
    explicit Adapter(std::string l = {}) : label(std::move(l)) {}
};

struct Speaker : Adapter {
    static constexpr std::string_view protocol_name = "Speaker";
    using Adapter::Adapter;
    virtual std::string speak() const { return label; }
};

using AdapterRegistry = Registry<Adapter>;

AdapterRegistry::Loader making(std::string label, std::atomic<int>* calls = nullptr) {
    return [label = std::move(label), calls]() -> std::shared_ptr<Adapter> {
        if (calls != nullptr) ++*calls;
        return std::make_shared<Adapter>(label);
    };
}

using kelvara_test::message_of;

// ---- registration -------------------------------------------------------

struct RefusalCase {
    const char* what;
    std::string name;
    bool with_loader;
    std::optional<std::string> extra;
    std::vector<std::string> probe;
    const char* message;
    bool type_error;
};

class RegistryRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RegistryRefusal, RefusesBeforeAnyChange) {
    const auto& c = GetParam();
    AdapterRegistry registry("zh_analyzer");
    registry.register_adapter("jieba", making("jieba"));
    const auto cached = registry.get("jieba");
    const auto generation = registry.generation();

    auto attempt = [&] {
        registry.register_adapter(c.name, c.with_loader ? making("new") : nullptr,
                                  {.extra = c.extra, .probe = module_probe(c.probe)});
    };
    if (c.type_error) {
        EXPECT_EQ(message_of<TypeError>(attempt), c.message);
    } else {
        EXPECT_EQ(message_of<ValueError>(attempt), c.message);
    }
    EXPECT_EQ(registry.generation(), generation);
    EXPECT_EQ(registry.names(), std::vector<std::string>{"jieba"});
    EXPECT_EQ(registry.get("jieba"), cached);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistryRefusal,
    ::testing::Values(
        RefusalCase{
            "empty name", "", true, std::nullopt, {}, "adapter name must not be empty", false},
        RefusalCase{"null loader",
                    "jieba",
                    false,
                    std::nullopt,
                    {},
                    "loader for adapter 'jieba' must be callable, got NoneType",
                    true},
        RefusalCase{"empty extra",
                    "jieba",
                    true,
                    "",
                    {},
                    "extra for adapter 'jieba' must be a non-empty str naming a kelvara-components "
                    "extras group, got ''",
                    false},
        RefusalCase{"empty probe module",
                    "jieba",
                    true,
                    "jieba",
                    {"jieba", ""},
                    "probe contains an empty module name; omit probe entirely to declare no "
                    "third-party dependency",
                    false},
        RefusalCase{"single empty probe",
                    "x",
                    true,
                    std::nullopt,
                    {""},
                    "probe contains an empty module name; omit probe entirely to declare no "
                    "third-party dependency",
                    false}));

TEST(RegistryNames, SortedByCodePointWhateverTheOrderOfRegistration) {
    AdapterRegistry registry("pinyin");
    for (const char* name : {"b", "\xE4\xB8\xAD", "a", "B", "auto"}) {
        registry.register_adapter(name, making(name));
    }
    const std::vector<std::string> expected{"B", "a", "auto", "b", "\xE4\xB8\xAD"};
    EXPECT_EQ(registry.names(), expected);
    EXPECT_EQ(registry.available_names(), expected);
    EXPECT_TRUE(registry.has("auto"));
    EXPECT_FALSE(registry.has("Auto"));
}

TEST(RegistryRegister, AgainReplacesTheWholeRegistration) {
    AdapterRegistry registry("pinyin");
    std::atomic<int> old_calls = 0;
    registry.register_adapter(
        "g2pm", making("old", &old_calls),
        {.extra = "g2pm", .probe = module_probe({"no.such.module.anywhere"})});
    const auto before = registry.generation();
    EXPECT_EQ(registry.get("g2pm")->label, "old");
    EXPECT_FALSE(registry.available("g2pm"));

    registry.register_adapter("g2pm", []() -> std::shared_ptr<Adapter> {
        throw ModuleNotFoundError("No module named 'g2pM'", "g2pM");
    });
    EXPECT_EQ(registry.generation(), before + 1);
    EXPECT_TRUE(registry.available("g2pm")) << "the probe went with the old registration";
    EXPECT_THROW(registry.get("g2pm"), ModuleNotFoundError) << "and so did the extra";
    EXPECT_EQ(old_calls, 1);

    registry.register_adapter("g2pm", making("new"));
    registry.register_adapter("g2pm", making("newer"));
    EXPECT_EQ(registry.generation(), before + 3) << "an identical registration still counts";
    EXPECT_EQ(registry.get("g2pm")->label, "newer");
}

// ---- generation ---------------------------------------------------------

struct GenerationCase {
    const char* operation;
    std::function<void(AdapterRegistry&)> apply;
    std::uint64_t advance;
};

class RegistryGeneration : public ::testing::TestWithParam<GenerationCase> {};

TEST_P(RegistryGeneration, AdvancesOnlyOnChangesToWhatNamesResolveTo) {
    AdapterRegistry registry("renderer");
    registry.register_adapter("unicode", making("unicode"));
    const auto before = registry.generation();
    GetParam().apply(registry);
    EXPECT_EQ(registry.generation(), before + GetParam().advance) << GetParam().operation;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistryGeneration,
    ::testing::Values(
        GenerationCase{"register", [](auto& r) { r.register_adapter("brf", making("brf")); }, 1},
        GenerationCase{"unregister", [](auto& r) { r.unregister("unicode"); }, 1},
        GenerationCase{"unregister unknown", [](auto& r) { r.unregister("never"); }, 1},
        GenerationCase{"clear empty cache", [](auto& r) { r.clear_cache(); }, 1},
        GenerationCase{"clear loaded cache",
                       [](auto& r) {
                           r.get("unicode");
                           r.clear_cache();
                       },
                       1},
        GenerationCase{"empty overriding scope", [](auto& r) { auto scope = r.overriding(); }, 1},
        GenerationCase{
            "overriding with an adapter",
            [](auto& r) { auto scope = r.overriding({.name = "x", .loader = making("x")}); }, 2},
        GenerationCase{"refused register",
                       [](auto& r) {
                           try {
                               r.register_adapter("", making(""));
                           } catch (const ValueError&) {
                           }
                       },
                       0},
        GenerationCase{"reads and loads",
                       [](auto& r) {
                           r.get("unicode");
                           r.get("unicode");
                           r.has("unicode");
                           r.names();
                           r.available("unicode");
                           r.available_names();
                       },
                       0}));

// ---- loading ------------------------------------------------------------

TEST(RegistryGet, LoadsOnceAndSharesTheInstance) {
    AdapterRegistry registry("math.source");
    std::atomic<int> calls = 0;
    registry.register_adapter("latex", making("latex", &calls));
    EXPECT_EQ(calls, 0) << "registration never loads";
    const auto first = registry.get("latex");
    EXPECT_EQ(registry.get("latex"), first);
    EXPECT_EQ(calls, 1);
    registry.clear_cache();
    EXPECT_NE(registry.get("latex"), first);
    EXPECT_EQ(calls, 2);
}

TEST(RegistryGet, UnknownNameListsEveryRegisteredName) {
    AdapterRegistry empty("zh_analyzer");
    EXPECT_EQ(message_of<UnknownAdapterError>([&] { empty.get("jieba"); }),
              "no adapter named 'jieba' registered for subsystem 'zh_analyzer'; available: []");

    AdapterRegistry registry("zh_analyzer");
    registry.register_adapter("char", making("char"));
    registry.register_adapter("auto", making("auto"),
                              {.probe = module_probe({"no.such.module.anywhere"})});
    EXPECT_EQ(message_of<KeyError>([&] { registry.get("hanlp"); }),
              "no adapter named 'hanlp' registered for subsystem 'zh_analyzer'; available: "
              "['auto', 'char']");
}

struct LoadFailureCase {
    const char* what;
    std::function<std::shared_ptr<Adapter>()> loader;
    std::optional<std::string> extra;
    // Expected: MissingExtraError with this missing module (outer optional
    // set), or the loader's own failure arriving unchanged.
    bool missing_extra;
    std::optional<std::string> missing_module;
};

std::function<std::shared_ptr<Adapter>()> not_found(std::optional<std::string> module) {
    return [module]() -> std::shared_ptr<Adapter> {
        throw ModuleNotFoundError("No module named " + module.value_or("?"), module);
    };
}

class RegistryLoadFailure : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P(RegistryLoadFailure, MapsOnlyMissingOutsideModulesToTheExtra) {
    const auto& c = GetParam();
    AdapterRegistry registry("zh_analyzer");
    registry.register_adapter("hanlp", c.loader, {.extra = c.extra, .probe = nullptr});
    try {
        registry.get("hanlp");
        FAIL() << "loaded";
    } catch (const MissingExtraError& e) {
        if (!c.missing_extra) {
            EXPECT_EQ(e.adapter(), "thulac") << c.what << ": the loader's own error, unchanged";
            EXPECT_FALSE(cause_of(e));
            return;
        }
        EXPECT_EQ(e.adapter(), "hanlp");
        EXPECT_EQ(e.extra(), *c.extra);
        EXPECT_EQ(e.missing_module(), c.missing_module);
        std::string expected =
            "adapter 'hanlp' requires optional dependency group 'hanlp'. This build lacks the "
            "HanLP analyzer, and no Debian package provides it.";
        if (c.missing_module) expected += "\n(the missing import was: " + *c.missing_module + ")";
        EXPECT_EQ(e.message(), expected);
        ASSERT_TRUE(cause_of(e)) << "the module-not-found failure travels as the cause";
        EXPECT_THROW(std::rethrow_if_nested(e), ModuleNotFoundError);
    } catch (const Error& e) {
        EXPECT_FALSE(c.missing_extra) << c.what << ": " << e.what();
    }
    // A failed load leaves no trace: the next get runs the loader again.
    EXPECT_ANY_THROW(registry.get("hanlp"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistryLoadFailure,
    ::testing::Values(
        LoadFailureCase{"outside module", not_found("hanlp.pretrained"), "hanlp", true,
                        "hanlp.pretrained"},
        LoadFailureCase{"no extra registered", not_found("hanlp"), std::nullopt, false, {}},
        LoadFailureCase{"engine module", not_found("kelvara.frontend.zh"), "hanlp", false, {}},
        LoadFailureCase{"engine root", not_found("kelvara"), "hanlp", false, {}},
        LoadFailureCase{"studio is outside", not_found("kelvara_ide.panes"), "hanlp", true,
                        "kelvara_ide.panes"},
        LoadFailureCase{"unnamed module", not_found(std::nullopt), "hanlp", true, std::nullopt},
        LoadFailureCase{"broken import",
                        []() -> std::shared_ptr<Adapter> { throw ImportError("DLL load failed"); },
                        "hanlp",
                        false,
                        {}},
        LoadFailureCase{
            "loader's own missing extra",
            []() -> std::shared_ptr<Adapter> { throw MissingExtraError("thulac", "thulac"); },
            "hanlp",
            false,
            {}}));

TEST(RegistryGet, ModuleFailureWithoutExtraArrivesUnchanged) {
    AdapterRegistry registry("zh_analyzer");
    registry.register_adapter("x", not_found("kelvara.frontend.zh.gone"),
                              {.extra = "x", .probe = nullptr});
    try {
        registry.get("x");
        FAIL();
    } catch (const ModuleNotFoundError& e) {
        EXPECT_EQ(e.name(), "kelvara.frontend.zh.gone");
    }
    registry.register_adapter(
        "broken", []() -> std::shared_ptr<Adapter> { throw ImportError("symbol not found"); },
        {.extra = "broken", .probe = nullptr});
    EXPECT_EQ(message_of<ImportError>([&] { registry.get("broken"); }), "symbol not found");
}

TEST(RegistryGet, NullInstanceFailsEveryTimeAndCachesNothing) {
    AdapterRegistry registry("music.source");
    std::atomic<int> calls = 0;
    registry.register_adapter("abc", [&]() -> std::shared_ptr<Adapter> {
        ++calls;
        return nullptr;
    });
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(message_of<TypeError>([&] { registry.get("abc"); }),
                  "loader for adapter 'abc' in subsystem 'music.source' returned None; a loader "
                  "must return the adapter instance");
    }
    EXPECT_EQ(calls, 2);
}

TEST(RegistryGet, ConformanceIsTestedAtFirstLoadNotAtRegistration) {
    Registry<Adapter> registry("renderer", protocol_of<Speaker, Adapter>());
    std::atomic<int> calls = 0;
    registry.register_adapter("mute", making("mute", &calls));
    registry.register_adapter("talker", [] { return std::make_shared<Speaker>("hello"); });
    EXPECT_EQ(calls, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(message_of<TypeError>([&] { registry.get("mute"); }),
                  "adapter 'mute' in subsystem 'renderer' does not conform to protocol Speaker");
    }
    EXPECT_EQ(calls, 2) << "a refused instance is not cached";
    auto talker = std::dynamic_pointer_cast<Speaker>(registry.get("talker"));
    ASSERT_TRUE(talker);
    EXPECT_EQ(talker->speak(), "hello");
    EXPECT_EQ(registry.protocol()->name, "Speaker");
}

TEST(RegistryGet, ARegistryOfTheInterfaceItselfNeedsNoRuntimeTest) {
    Registry<Speaker> registry("renderer", protocol_of<Speaker>());
    registry.register_adapter("s", [] { return std::make_shared<Speaker>("s"); });
    EXPECT_EQ(registry.get("s")->speak(), "s");
    EXPECT_FALSE(registry.protocol()->conforms);
}

TEST(RegistryGet, ALoaderMayCallBackIntoItsRegistry) {
    AdapterRegistry registry("zh_analyzer");
    registry.register_adapter("char", making("char"));
    registry.register_adapter("auto", [&registry]() -> std::shared_ptr<Adapter> {
        EXPECT_TRUE(registry.has("char"));
        EXPECT_EQ(registry.names().size(), 2u);
        return std::make_shared<Adapter>("auto -> " + registry.get("char")->label);
    });
    EXPECT_EQ(registry.get("auto")->label, "auto -> char");
}

TEST(RegistryGet, ALoaderThatAsksForItselfIsRefusedNotRecursedInto) {
    AdapterRegistry registry("zh_analyzer");
    registry.register_adapter("a", [&registry]() { return registry.get("b"); });
    registry.register_adapter("b", [&registry]() { return registry.get("a"); });
    const std::string cycle =
        "loader for adapter 'a' in subsystem 'zh_analyzer' asked for 'a' again while loading "
        "it; a loader must not depend on itself";
    EXPECT_EQ(message_of<RuntimeError>([&] { registry.get("a"); }), cycle);
    // The failed load leaves no mark behind: a fixed loader loads normally.
    registry.register_adapter("b", making("b"));
    EXPECT_EQ(registry.get("a")->label, "b");
}

// ---- threads ------------------------------------------------------------

TEST(RegistryThreads, RacingThreadsRunTheLoaderOnce) {
    constexpr int thread_count = 16;
    AdapterRegistry registry("zh_analyzer");
    std::atomic<int> calls = 0;
    // The loader returns only once every thread has come to its get, so the
    // others meet the load under way rather than a cached instance.
    std::latch at_get(thread_count);
    registry.register_adapter("jieba", [&]() -> std::shared_ptr<Adapter> {
        ++calls;
        at_get.wait();
        return std::make_shared<Adapter>("jieba");
    });
    std::latch start(thread_count);
    std::vector<std::shared_ptr<Adapter>> seen(thread_count);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            at_get.count_down();
            seen[i] = registry.get("jieba");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls, 1);
    for (const auto& instance : seen) EXPECT_EQ(instance, seen.front());
}

TEST(RegistryThreads, CachedReadsNeverWaitForALoader) {
    AdapterRegistry registry("zh_analyzer");
    registry.register_adapter("char", making("char"));
    const auto cached = registry.get("char");
    std::promise<void> loading;
    std::promise<void> release;
    auto release_future = release.get_future().share();
    registry.register_adapter("slow", [&]() -> std::shared_ptr<Adapter> {
        loading.set_value();
        release_future.wait();
        return std::make_shared<Adapter>("slow");
    });
    const auto generation = registry.generation();
    auto slow = std::async(std::launch::async, [&] { return registry.get("slow"); });
    loading.get_future().wait();
    // The slow loader holds the registry's lock now.
    auto reader = std::async(std::launch::async, [&] {
        return std::make_pair(registry.get("char"), registry.generation());
    });
    const bool done = reader.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(done) << "a cached get or a generation read waited for a loader";
    const auto [instance, seen_generation] = reader.get();
    EXPECT_EQ(instance, cached);
    EXPECT_EQ(seen_generation, generation);
    EXPECT_EQ(slow.get()->label, "slow");
}

TEST(RegistryThreads, ConcurrentChangesAndReadsStayConsistent) {
    AdapterRegistry registry("renderer");
    registry.register_adapter("a", making("a"));
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            registry.register_adapter("a", making('a' + std::to_string(i)));
            registry.clear_cache();
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            std::uint64_t last = 0;
            while (!stop) {
                auto instance = registry.get("a");
                EXPECT_EQ(instance->label.front(), 'a');
                const auto now = registry.generation();
                EXPECT_GE(now, last) << "the generation never goes back";
                last = now;
            }
        });
    }
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(registry.generation(), 601u);
}

// A thread that has read an instance keeps a copy of what it saw; every
// change to the registry must still reach it.
struct SeenChange {
    const char* what;
    std::function<void(AdapterRegistry&)> change;
    std::string expected;  // the label the thread reads next
};

class RegistryThreadCopy : public ::testing::TestWithParam<SeenChange> {};

TEST_P(RegistryThreadCopy, AChangeReachesAThreadThatReadTheOldInstance) {
    AdapterRegistry registry("zh_resolver");
    // Each load of "a" is told apart by its number: v1, v2, ...
    std::atomic<int> loads = 0;
    registry.register_adapter("a", [&]() -> std::shared_ptr<Adapter> {
        return std::make_shared<Adapter>("v" + std::to_string(++loads));
    });
    std::promise<void> first_read;
    std::promise<void> changed;
    auto worker = std::async(std::launch::async, [&]() -> std::string {
        // Read twice so the second read comes from this thread's own copy.
        EXPECT_EQ(registry.get("a")->label, "v1");
        EXPECT_EQ(registry.get("a")->label, "v1");
        first_read.set_value();
        changed.get_future().wait();
        try {
            return registry.get("a")->label;
        } catch (const UnknownAdapterError&) {
            return "<unknown>";
        }
    });
    first_read.get_future().wait();
    GetParam().change(registry);
    changed.set_value();
    EXPECT_EQ(worker.get(), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RegistryThreadCopy,
    ::testing::Values(
        SeenChange{"registering the name again",
                   [](AdapterRegistry& r) { r.register_adapter("a", making("new")); }, "new"},
        SeenChange{"unregistering it", [](AdapterRegistry& r) { r.unregister("a"); }, "<unknown>"},
        SeenChange{"clearing the cache", [](AdapterRegistry& r) { r.clear_cache(); }, "v2"},
        SeenChange{"clearing the cache, then loading afresh on the changing thread",
                   [](AdapterRegistry& r) {
                       r.clear_cache();
                       EXPECT_EQ(r.get("a")->label, "v2");
                   },
                   "v2"},
        SeenChange{"an override scope that replaced the name and has ended",
                   [](AdapterRegistry& r) {
                       auto scope = r.overriding({.name = "a", .loader = making("x")});
                       EXPECT_EQ(r.get("a")->label, "x");
                   },
                   "v1"}));

TEST(RegistryThreadCopy, ClearingTheCacheGivesTheReaderAFreshInstance) {
    AdapterRegistry registry("zh_resolver");
    std::atomic<int> calls = 0;
    registry.register_adapter("a", making("a", &calls));
    const auto before = registry.get("a");
    ASSERT_EQ(registry.get("a"), before);
    registry.clear_cache();
    const auto after = registry.get("a");
    EXPECT_NE(after, before);
    EXPECT_EQ(calls, 2);
}

TEST(RegistryThreadCopy, ANewRegistryNeverAnswersWithAnOldOnesInstance) {
    // Made and destroyed in turn, often at one address: each must load its own.
    for (int round = 0; round < 8; ++round) {
        AdapterRegistry registry("renderer");
        const std::string label = "round " + std::to_string(round);
        registry.register_adapter("a", making(label));
        ASSERT_EQ(registry.get("a")->label, label);
        ASSERT_EQ(registry.get("a")->label, label);
    }
}

// ---- availability -------------------------------------------------------

class RegistryAvailable : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("kelvara-registry-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_ / "engines" / "present");
        std::filesystem::create_directories(root_ / "engines" / "leftover");
        std::ofstream(root_ / "engines" / "present" / "module.so") << "code";
        std::ofstream(root_ / "engines" / "single.so") << "code";
        ::setenv("KELVARA_MODULE_PATH", (root_.string() + ":/nonexistent").c_str(), 1);
        declare_module("declared.here", [] { return std::filesystem::path("/opt/declared.so"); });
        declare_module("declared.absent", [] { return std::nullopt; });
        declare_module("declared.failing",
                       []() -> std::optional<std::filesystem::path> { throw ImportError("bad"); });
        declare_module("declared.broken", []() -> std::optional<std::filesystem::path> {
            throw RuntimeError("locator defect");
        });
    }
    void TearDown() override {
        ::unsetenv("KELVARA_MODULE_PATH");
        for (const char* name :
             {"declared.here", "declared.absent", "declared.failing", "declared.broken"}) {
            forget_module(name);
        }
        std::filesystem::remove_all(root_);
    }

    bool available_with(std::vector<std::string> probe) {
        AdapterRegistry registry("zh_analyzer");
        registry.register_adapter("x", making("x"),
                                  {.extra = std::nullopt, .probe = module_probe(std::move(probe))});
        return registry.available("x");
    }

    std::filesystem::path root_;
};

TEST_F(RegistryAvailable, AnswersFromProbesWithoutLoading) {
    AdapterRegistry registry("zh_analyzer");
    std::atomic<int> calls = 0;
    registry.register_adapter("x", making("x", &calls),
                              {.extra = "x", .probe = module_probe({"engines.present"})});
    EXPECT_TRUE(registry.available("x"));
    EXPECT_FALSE(registry.available("unregistered"));
    EXPECT_EQ(calls, 0);
}

struct ProbeCase {
    std::vector<std::string> probe;
    bool available;
};

class RegistryProbes : public RegistryAvailable, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(RegistryProbes, EveryModuleMustBeFound) {
    EXPECT_EQ(available_with(GetParam().probe), GetParam().available);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistryProbes,
    ::testing::Values(ProbeCase{{}, true}, ProbeCase{{"engines.present"}, true},
                      ProbeCase{{"engines.single"}, true}, ProbeCase{{"declared.here"}, true},
                      ProbeCase{{"engines.present", "engines.single", "engines.present"}, true},
                      ProbeCase{{"engines.present", "engines.missing"}, false},
                      ProbeCase{{"engines.leftover"}, false},  // a folder without code
                      ProbeCase{{"declared.absent"}, false},
                      ProbeCase{{"declared.failing"}, false},  // lookup fails: import failure
                      ProbeCase{{"engines..present"}, false},  // lookup fails: invalid value
                      ProbeCase{{".engines"}, false}, ProbeCase{{"engines/../x"}, false}));

TEST_F(RegistryAvailable, OtherLookupFailuresReachTheCaller) {
    EXPECT_THROW(available_with({"declared.broken"}), RuntimeError);
}

TEST_F(RegistryAvailable, AvailableNamesKeepsTheOrderOfNames) {
    AdapterRegistry registry("pinyin");
    registry.register_adapter("g2pw", making("g2pw"),
                              {.extra = "g2pw", .probe = module_probe({"g2pW"})});
    registry.register_adapter("dict", making("dict"));
    registry.register_adapter("auto", making("auto"),
                              {.extra = std::nullopt, .probe = module_probe({"declared.here"})});
    EXPECT_EQ(registry.available_names(), (std::vector<std::string>{"auto", "dict"}));
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"auto", "dict", "g2pw"}));
}

TEST(RegistryProbe, IsAFunctionAskedAfreshOnlyByAvailable) {
    AdapterRegistry registry("ja_analyzer");
    std::atomic<int> asked = 0;
    std::atomic<bool> present = false;
    registry.register_adapter("mecab", making("mecab"), {.extra = "mecab", .probe = [&] {
                                                             ++asked;
                                                             return present.load();
                                                         }});
    EXPECT_EQ(asked, 0) << "registering asks nothing";
    EXPECT_EQ(registry.get("mecab")->label, "mecab");
    EXPECT_EQ(asked, 0) << "loading asks nothing: get stays the authority";
    EXPECT_FALSE(registry.available("mecab"));
    present = true;
    EXPECT_TRUE(registry.available("mecab"));
    EXPECT_EQ(registry.available_names(), std::vector<std::string>{"mecab"});
    EXPECT_EQ(asked, 3);
}

struct ProbeFailureCase {
    const char* what;
    std::function<bool()> probe;
};

class RegistryProbeFailure : public ::testing::TestWithParam<ProbeFailureCase> {};

TEST_P(RegistryProbeFailure, ImportAndValueFailuresReadAsAbsent) {
    AdapterRegistry registry("zh_analyzer");
    registry.register_adapter("x", making("x"), {.extra = "x", .probe = GetParam().probe});
    EXPECT_FALSE(registry.available("x")) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistryProbeFailure,
    ::testing::Values(
        ProbeFailureCase{"import", []() -> bool { throw ImportError("broken library"); }},
        ProbeFailureCase{"module", []() -> bool { throw ModuleNotFoundError("gone", "x"); }},
        ProbeFailureCase{"value", []() -> bool { throw ValueError("bad name"); }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RegistryProbe, OtherFailuresReachTheCaller) {
    AdapterRegistry registry("zh_analyzer");
    registry.register_adapter("x", making("x"),
                              {.probe = []() -> bool { throw RuntimeError("probe defect"); }});
    EXPECT_THROW(registry.available("x"), RuntimeError);
}

TEST(ModuleProbe, AnEmptyListDeclaresNoDependency) { EXPECT_EQ(module_probe({}), nullptr); }

TEST(FindModuleOrigin, RefusesMalformedNames) {
    EXPECT_EQ(message_of<ValueError>([] { find_module_origin(""); }), "Empty module name");
    EXPECT_EQ(message_of<ValueError>([] { find_module_origin("a..b"); }),
              "invalid module name: 'a..b'");
}

// ---- overriding ---------------------------------------------------------

TEST(RegistryOverriding, WithoutArgumentsUndoesEveryChangeMadeInside) {
    AdapterRegistry registry("renderer");
    registry.register_adapter("unicode", making("unicode"));
    registry.register_adapter("brf", making("brf"));
    const auto cached = registry.get("unicode");
    const auto before = registry.generation();
    {
        auto scope = registry.overriding();
        scope.registry().register_adapter("pdf", making("pdf"));
        registry.unregister("brf");
        registry.register_adapter("unicode", making("other"));
        EXPECT_EQ(registry.get("unicode")->label, "other");
        EXPECT_EQ(registry.generation(), before + 3);
    }
    EXPECT_EQ(registry.generation(), before + 4);
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"brf", "unicode"}));
    EXPECT_EQ(registry.get("unicode"), cached) << "the instance cached before comes back";
}

TEST(RegistryOverriding, InstallsAnAdapterWithoutProbeForItsScope) {
    AdapterRegistry registry("zh_analyzer");
    registry.register_adapter("jieba", making("jieba"),
                              {.extra = "jieba", .probe = module_probe({"no.such.module.x"})});
    EXPECT_FALSE(registry.available("jieba"));
    {
        auto scope =
            registry.overriding({.name = "jieba", .loader = making("fake"), .extra = std::nullopt});
        EXPECT_TRUE(registry.available("jieba"));
        EXPECT_EQ(registry.get("jieba")->label, "fake");
    }
    EXPECT_FALSE(registry.available("jieba"));
    EXPECT_EQ(registry.get("jieba")->label, "jieba");
}

TEST(RegistryOverriding, NameWithoutLoaderIsRefusedAfterRestoring) {
    AdapterRegistry registry("renderer");
    registry.register_adapter("unicode", making("unicode"));
    const auto before = registry.generation();
    EXPECT_EQ(message_of<ValueError>([&] { auto scope = registry.overriding({.name = "x"}); }),
              "overriding(name=...) requires a loader");
    EXPECT_EQ(registry.generation(), before + 1);
    EXPECT_EQ(registry.names(), std::vector<std::string>{"unicode"});

    EXPECT_EQ(message_of<ValueError>(
                  [&] { auto scope = registry.overriding({.name = "", .loader = making("x")}); }),
              "adapter name must not be empty");
    EXPECT_EQ(registry.generation(), before + 2);
}

TEST(RegistryOverriding, RestoresWhenItsBodyFails) {
    AdapterRegistry registry("renderer");
    const auto before = registry.generation();
    EXPECT_THROW(
        {
            auto scope = registry.overriding({.name = "x", .loader = making("x")});
            throw RuntimeError("body failed");
        },
        RuntimeError);
    EXPECT_FALSE(registry.has("x"));
    EXPECT_EQ(registry.generation(), before + 2);
}

TEST(RegistryOverriding, NestedScopesUnwindInReverseOrder) {
    AdapterRegistry registry("math.source");
    registry.register_adapter("latex", making("base"));
    const auto base = registry.get("latex");
    {
        auto outer = registry.overriding({.name = "latex", .loader = making("outer")});
        {
            auto inner = registry.overriding({.name = "latex", .loader = making("inner")});
            EXPECT_EQ(registry.get("latex")->label, "inner");
        }
        EXPECT_EQ(registry.get("latex")->label, "outer");
    }
    EXPECT_EQ(registry.get("latex"), base);
}

TEST(RegistryOverriding, RollsBackRegistrationsFromOtherThreads) {
    AdapterRegistry registry("renderer");
    {
        auto scope = registry.overriding();
        std::thread([&] { registry.register_adapter("png", making("png")); }).join();
        EXPECT_TRUE(registry.has("png")) << "the body runs without the lock";
    }
    EXPECT_FALSE(registry.has("png"));
}

}  // namespace
}  // namespace kelvara::core
