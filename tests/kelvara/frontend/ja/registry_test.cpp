#include "kelvara/frontend/ja/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/ja/adapters/auto.hpp"
#include "kelvara/frontend/ja/adapters/kana.hpp"

namespace {

using namespace kelvara;
using frontend::ja::analyzer_registry;
using frontend::ja::AutoJapaneseAnalyzer;
using frontend::ja::JapaneseAnalyzer;
using frontend::ja::JapaneseToken;
using Loader = core::Registry<JapaneseAnalyzer>::Loader;

// Answers every text with one token carrying its own name as reading.
class NamedAnalyzer final : public JapaneseAnalyzer {
  public:
    explicit NamedAnalyzer(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    std::vector<JapaneseToken> analyze(std::string_view,
                                       const core::FrontendContext*) const override {
        return {JapaneseToken{.surface = "x", .reading = name_}};
    }

  private:
    std::string name_;
};

Loader engine(const std::string& name) {
    return [name] { return std::make_shared<NamedAnalyzer>(name); };
}
Loader absent(const std::string& name) {
    return [name]() -> std::shared_ptr<JapaneseAnalyzer> {
        throw core::MissingExtraError(name, name, {}, name);
    };
}

// Installs the three engine candidates for the life of the scope; the
// registry (registrations and cache) is restored when it ends.
struct Engines {
    core::Registry<JapaneseAnalyzer>::Scope scope = analyzer_registry().overriding();
    Engines(Loader janome, Loader fugashi, Loader sudachi) {
        analyzer_registry().register_adapter("janome", std::move(janome), {.extra = "janome"});
        analyzer_registry().register_adapter("fugashi", std::move(fugashi), {.extra = "fugashi"});
        analyzer_registry().register_adapter("sudachi", std::move(sudachi), {.extra = "sudachi"});
        // A cached auto analyzer keeps its earlier choice: start afresh.
        analyzer_registry().clear_cache();
    }
};

std::string auto_choice() {
    const auto tokens = analyzer_registry().get("auto")->analyze("x", nullptr);
    if (tokens.empty()) return "(none)";
    return tokens.front().reading.value_or("(kana)");
}

// Runs first in this program, so the registry is still as built.
TEST(JaAnalyzerRegistry, FiveBuiltInNamesAndGenerationFive) {
    auto& registry = analyzer_registry();
    EXPECT_EQ(registry.generation(), 5u);
    EXPECT_EQ(registry.subsystem(), "ja_analyzer");
    EXPECT_EQ(registry.names(),
              (std::vector<std::string>{"auto", "fugashi", "janome", "kana", "sudachi"}));
    EXPECT_TRUE(registry.available("auto"));
    EXPECT_TRUE(registry.available("kana"));
    EXPECT_EQ(registry.generation(), 5u);
}

TEST(JaAnalyzerRegistry, AutoAndKanaLoadAndAreCached) {
    auto& registry = analyzer_registry();
    const auto kana = registry.get("kana");
    EXPECT_EQ(kana->name(), "kana");
    EXPECT_EQ(registry.get("kana"), kana);
    const auto automatic = registry.get("auto");
    EXPECT_EQ(automatic->name(), "auto");
    EXPECT_EQ(registry.get("auto"), automatic);
    registry.clear_cache();
    EXPECT_NE(registry.get("auto"), automatic);
}

TEST(AutoJapaneseAnalyzer, FallsBackToTheRegistrysKanaInstance) {
    Engines engines(absent("janome"), absent("fugashi"), absent("sudachi"));
    const auto automatic =
        std::dynamic_pointer_cast<AutoJapaneseAnalyzer>(analyzer_registry().get("auto"));
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->delegate(), nullptr);  // nothing picked before the first call
    const std::string text = "私はコーヒー";
    const auto tokens = automatic->analyze(text, nullptr);
    EXPECT_EQ(tokens, analyzer_registry().get("kana")->analyze(text, nullptr));
    EXPECT_EQ(automatic->delegate(), analyzer_registry().get("kana"));
}

TEST(AutoJapaneseAnalyzer, PrefersJanomeThenFugashiThenSudachi) {
    const struct {
        bool janome, fugashi, sudachi;
        const char* expected;
    } cases[] = {
        {true, true, true, "janome"},    {false, true, true, "fugashi"},
        {false, false, true, "sudachi"}, {true, false, false, "janome"},
        {false, true, false, "fugashi"}, {false, false, false, "kana"},
    };
    for (const auto& c : cases) {
        Engines engines(c.janome ? engine("janome") : absent("janome"),
                        c.fugashi ? engine("fugashi") : absent("fugashi"),
                        c.sudachi ? engine("sudachi") : absent("sudachi"));
        const std::string choice = auto_choice();
        EXPECT_EQ(choice == "(kana)" ? std::string("kana") : choice, c.expected);
    }
}

TEST(AutoJapaneseAnalyzer, DelegateIsTheRegistrysInstanceOfTheChosenName) {
    Engines engines(absent("janome"), engine("fugashi"), engine("sudachi"));
    const auto automatic =
        std::dynamic_pointer_cast<AutoJapaneseAnalyzer>(analyzer_registry().get("auto"));
    ASSERT_TRUE(automatic);
    automatic->analyze("x", nullptr);
    EXPECT_EQ(automatic->delegate(), analyzer_registry().get("fugashi"));
}

TEST(AutoJapaneseAnalyzer, EveryUnavailableKindIsSkipped) {
    const std::vector<Loader> unavailable = {
        absent("janome"),
        []() -> std::shared_ptr<JapaneseAnalyzer> {
            throw core::ModelNotInstalledError("ipadic", std::filesystem::path("/nowhere"));
        },
        []() -> std::shared_ptr<JapaneseAnalyzer> {
            throw core::IncompatibleDependencyError("janome", {.dependency = "mecab",
                                                               .installed = "0.1",
                                                               .requirement = ">=1",
                                                               .reason = "too old"});
        },
        []() -> std::shared_ptr<JapaneseAnalyzer> { throw core::KeyError("'dictionary'"); },
    };
    for (const auto& loader : unavailable) {
        Engines engines(loader, engine("fugashi"), absent("sudachi"));
        EXPECT_EQ(auto_choice(), "fugashi");
    }
    Engines engines(engine("janome"), engine("fugashi"), absent("sudachi"));
    analyzer_registry().unregister("janome");
    EXPECT_EQ(auto_choice(), "fugashi");
}

TEST(AutoJapaneseAnalyzer, ChoiceStaysUntilTheCacheIsCleared) {
    Engines engines(engine("janome"), engine("fugashi"), absent("sudachi"));
    EXPECT_EQ(auto_choice(), "janome");
    analyzer_registry().unregister("janome");
    EXPECT_EQ(auto_choice(), "janome");  // the cached auto analyzer keeps its choice
    analyzer_registry().clear_cache();
    EXPECT_EQ(auto_choice(), "fugashi");
}

TEST(AutoJapaneseAnalyzer, BrokenEngineStopsThePickAndEveryCallTriesAgain) {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    Engines engines(
        [attempts]() -> std::shared_ptr<JapaneseAnalyzer> {
            ++*attempts;
            throw core::RuntimeError("dictionary is damaged");
        },
        engine("fugashi"), engine("sudachi"));
    const auto automatic =
        std::dynamic_pointer_cast<AutoJapaneseAnalyzer>(analyzer_registry().get("auto"));
    ASSERT_TRUE(automatic);
    EXPECT_THROW(automatic->analyze("x", nullptr), core::RuntimeError);
    EXPECT_THROW(automatic->analyze("x", nullptr), core::RuntimeError);
    EXPECT_EQ(attempts->load(), 2);
    EXPECT_EQ(automatic->delegate(), nullptr);
}

TEST(AutoJapaneseAnalyzer, NoCandidateAndNoKanaFailsForKana) {
    Engines engines(absent("janome"), absent("fugashi"), absent("sudachi"));
    analyzer_registry().unregister("kana");
    try {
        auto_choice();
        FAIL() << "no error";
    } catch (const core::UnknownAdapterError& error) {
        EXPECT_NE(std::string(error.what()).find("no adapter named 'kana'"), std::string::npos);
    }
}

TEST(AutoJapaneseAnalyzer, LoaderMakesAFreshAnalyzerWithoutChoice) {
    const auto a = frontend::ja::load_auto_analyzer();
    const auto b = frontend::ja::load_auto_analyzer();
    EXPECT_NE(a, b);
    EXPECT_EQ(a->name(), "auto");
    EXPECT_EQ(std::dynamic_pointer_cast<AutoJapaneseAnalyzer>(a)->delegate(), nullptr);
}

}  // namespace
