#include "kelvara_ide/input/registry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fake_adapter.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "support/error_message.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace kelvara_ide::input;
using kelvara_test::adapter;
using kelvara_test::message_of;

TEST(InputRegistry, EmptyRegistryListsNothingAndHasNoFallback) {
    InputRegistry registry;
    EXPECT_TRUE(registry.suffixes().empty());
    EXPECT_TRUE(registry.ids().empty());
    EXPECT_EQ(registry.get("plain"), nullptr);
    EXPECT_EQ(message_of<kelvara_ide::core::LookupError>([&] { registry.for_suffix(".txt"); }),
              "no input adapter registered");
}

TEST(InputRegistry, SuffixesAreEveryClaimedSuffixOnceInLowerCase) {
    InputRegistry registry;
    registry.register_adapter(adapter("plain", {".txt"}), {.as_default = true});
    registry.register_adapter(adapter("markdown", {".markdown", ".MD"}));
    registry.register_adapter(adapter("other", {".md"}));
    EXPECT_EQ(registry.suffixes(), (std::set<std::string>{".markdown", ".md", ".txt"}));
    EXPECT_EQ(registry.ids(), (std::vector<std::string>{"markdown", "other", "plain"}));
}

TEST(InputRegistry, ResolvesClaimedSuffixesElseTheFallback) {
    InputRegistry registry;
    const auto plain = adapter("plain", {".txt"});
    const auto markdown = adapter("markdown", {".md"});
    registry.register_adapter(plain, {.as_default = true});
    registry.register_adapter(markdown);
    EXPECT_EQ(registry.for_suffix(".md"), markdown);
    EXPECT_EQ(registry.for_suffix(".MD"), markdown);
    EXPECT_EQ(registry.for_suffix(".rtf"), plain);
    EXPECT_EQ(registry.for_suffix(""), plain);
}

TEST(InputRegistry, FirstAdapterIsTheFallbackUntilAnotherIsRegisteredAsDefault) {
    InputRegistry registry;
    const auto first = adapter("first", {".a"});
    const auto second = adapter("second", {".b"});
    const auto third = adapter("third", {".c"});
    registry.register_adapter(first);
    registry.register_adapter(second);
    EXPECT_EQ(registry.for_suffix(".zzz"), first);
    registry.register_adapter(third, {.as_default = true});
    EXPECT_EQ(registry.for_suffix(".zzz"), third);
}

TEST(InputRegistry, ReplacingAnIdRepointsOnlyTheSuffixesTheNewAdapterClaims) {
    InputRegistry registry;
    const auto old_word = adapter("word", {".doc", ".docx"});
    const auto new_word = adapter("word", {".docx"});
    registry.register_adapter(old_word, {.as_default = true});
    registry.register_adapter(new_word);
    EXPECT_EQ(registry.get("word"), new_word);
    EXPECT_EQ(registry.for_suffix(".docx"), new_word);
    EXPECT_EQ(registry.for_suffix(".doc"), old_word);
    // The fallback is looked up by id, so it follows the replacement.
    EXPECT_EQ(registry.for_suffix(".zzz"), new_word);
}

TEST(InputRegistry, RefusesANullAdapterUnchanged) {
    InputRegistry registry;
    EXPECT_EQ(message_of<kelvara::core::TypeError>([&] { registry.register_adapter(nullptr); }),
              "object None does not implement InputAdapter");
    EXPECT_TRUE(registry.ids().empty());
}

TEST(InputRegistry, SnapshotAndRestoreBringBackAllThreeIndices) {
    InputRegistry registry;
    const auto plain = adapter("plain", {".txt"});
    registry.register_adapter(plain);
    const InputRegistry::Snapshot taken = registry.snapshot();
    registry.register_adapter(adapter("md", {".md"}), {.as_default = true});
    registry.restore(taken);
    EXPECT_EQ(registry.ids(), std::vector<std::string>{"plain"});
    EXPECT_EQ(registry.suffixes(), std::set<std::string>{".txt"});
    EXPECT_EQ(registry.for_suffix(".md"), plain);
    registry.clear();
    EXPECT_TRUE(registry.ids().empty());
    EXPECT_THROW(registry.for_suffix(".txt"), kelvara_ide::core::LookupError);
    registry.restore(taken);
    EXPECT_EQ(registry.for_suffix(".txt"), plain);
}

TEST(InputParsers, OnlyMusicXmlIsHiddenFromEditingAndOnlyMarkdownTakesInlineFigures) {
    struct ParserCase {
        std::string parser;
        bool editable;
        bool inline_figures;
    };
    const std::vector<ParserCase> cases = {
        {"musicxml", false, false}, {"markdown", true, true},  {"plain", true, false},
        {"abc", true, false},       {"MusicXML", true, false}, {"Markdown", true, false},
        {"", true, false},          {"latex", true, false},
    };
    for (const ParserCase& c : cases) {
        SCOPED_TRACE(c.parser);
        EXPECT_EQ(parser_is_editable(c.parser), c.editable);
        EXPECT_EQ(parser_supports_inline_figures(c.parser), c.inline_figures);
    }
}

// Discovery works on the process-wide registry; each test puts it back.
class InputDiscovery : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = input_registry().snapshot();
        input_registry().clear();
    }
    void TearDown() override { input_registry().restore(saved_); }

    std::vector<std::string> logged;
    kelvara_ide::core::DiscoveryLog log = [this](const std::string& line) {
        logged.push_back(line);
    };

  private:
    InputRegistry::Snapshot saved_;
};

TEST_F(InputDiscovery, BuiltinDiscoveryRegistersTheSevenAdaptersWithPlainAsDefault) {
    discover_builtin_input_adapters({.table = nullptr, .log = log});
    const std::vector<std::string> seven = {"abc", "markdown", "midi", "musicxml",
                                            "mxl", "plain",    "word"};
    EXPECT_EQ(input_registry().ids(), seven);
    EXPECT_EQ(input_registry().for_suffix(".unknown")->adapter_id(), "plain");
    EXPECT_EQ(input_registry().for_suffix(".MD")->adapter_id(), "markdown");
    EXPECT_TRUE(logged.empty());

    // Again: the same ids, and a plug-in's default moved back to "plain".
    input_registry().register_adapter(adapter("vendor.plain", {".bml"}), {.as_default = true});
    discover_builtin_input_adapters({.table = nullptr, .log = log});
    EXPECT_EQ(input_registry().for_suffix(".unknown")->adapter_id(), "plain");
    EXPECT_EQ(input_registry().for_suffix(".bml")->adapter_id(), "vendor.plain");
    EXPECT_TRUE(logged.empty());
}

TEST_F(InputDiscovery, ABrokenBuiltinModuleIsLoggedAndSkipped) {
    using kelvara_ide::core::BuiltinModule;
    using kelvara_ide::core::LoadedObject;
    const kelvara_ide::core::ModuleTable failing_load = {BuiltinModule{
        .name = "kelvara_ide.input.builtin",
        .load = []() -> LoadedObject { throw kelvara::core::ValueError("no such format"); }}};
    EXPECT_NO_THROW(discover_builtin_input_adapters({.table = &failing_load, .log = log}));
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(
        logged[0].rfind("failed to import builtin input adapter kelvara_ide.input.builtin: ", 0),
        0U)
        << logged[0];
    EXPECT_TRUE(input_registry().ids().empty());
    // Without built-ins the first open fails plainly.
    EXPECT_EQ(
        message_of<kelvara_ide::core::LookupError>([] { input_registry().for_suffix(".txt"); }),
        "no input adapter registered");

    logged.clear();
    const kelvara_ide::core::ModuleTable failing_register = {BuiltinModule{
        .name = "kelvara_ide.input.builtin", .load = [] {
            return LoadedObject{
                .call = {}, .register_fn = [] { throw kelvara::core::RuntimeError("half way"); }};
        }}};
    EXPECT_NO_THROW(discover_builtin_input_adapters({.table = &failing_register, .log = log}));
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_NE(logged[0].find("builtin input adapter kelvara_ide.input.builtin register() raised"),
              std::string::npos)
        << logged[0];
}

TEST_F(InputDiscovery, PluginDiscoveryDoesNothingWhilePluginsAreOff) {
    ::unsetenv("KELVARA_ENABLE_PLUGINS");
    EXPECT_NO_THROW(discover_entry_point_input_adapters(
        ENTRY_POINT_GROUP, {.kind = "plugin", .log = log, .folder = "/nonexistent"}));
    EXPECT_TRUE(input_registry().ids().empty());
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(ENTRY_POINT_GROUP, "kelvara_ide.input");
}

TEST(InputRegistry, ASnapshotIsUntouchedByLaterRegistrations) {
    InputRegistry registry;
    const auto plain = adapter("plain", {".txt"});
    registry.register_adapter(plain);
    const InputRegistry::Snapshot taken = registry.snapshot();
    registry.restore(taken);
    // Changes after a restore reach the registry, not the snapshot it came from.
    registry.register_adapter(adapter("plain", {".TXT", ".text"}), {.as_default = true});
    registry.restore(taken);
    EXPECT_EQ(registry.get("plain"), plain);
    EXPECT_EQ(registry.suffixes(), std::set<std::string>{".txt"});
    EXPECT_EQ(registry.for_suffix(".text"), plain);
}

// A plug-in library in a plug-in folder, loaded with plug-ins switched on
// after the built-ins, as start-up does.
class InputPluginFolder : public InputDiscovery {
  protected:
    void SetUp() override {
        InputDiscovery::SetUp();
        namespace fs = std::filesystem;
        fs::create_directories(folder_);
        fs::copy_file(KELVARA_SAMPLE_INPUT_PLUGIN, folder_ / "libsample_input.so");
        fs::copy_file(fs::path(KELVARA_TEST_DATA) / "kelvara_ide" / "input" / "input_plugin.json",
                      folder_ / "input_plugin.json");
    }
    void TearDown() override {
        ::unsetenv("KELVARA_ENABLE_PLUGINS");
        InputDiscovery::TearDown();
    }

    void discover() {
        discover_builtin_input_adapters({.table = nullptr, .log = log});
        discover_entry_point_input_adapters(ENTRY_POINT_GROUP,
                                            {.kind = "ignored", .log = log, .folder = folder_});
    }

    kelvara_test::ScratchDir scratch_{"kelvara_input_plugins"};
    std::filesystem::path folder_ = scratch_.path() / "plugins";
};

TEST_F(InputPluginFolder, SwitchedOffOnlyTheBuiltinsAreThere) {
    ::unsetenv("KELVARA_ENABLE_PLUGINS");
    discover();
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(input_registry().for_suffix(".md")->adapter_id(), "markdown");
    EXPECT_EQ(input_registry().get("vendor.markdown"), nullptr);
}

TEST_F(InputPluginFolder, APluginTakesOverASuffixAndTheFallbackAndBrokenHooksAreSkipped) {
    ::setenv("KELVARA_ENABLE_PLUGINS", "on", 1);
    discover();
    ASSERT_EQ(logged.size(), 2U);
    EXPECT_EQ(logged[0], "input adapter entry point 'broken' failed: format library offline");
    EXPECT_EQ(logged[1].rfind("failed to load input adapter entry point 'missing': ", 0), 0U)
        << logged[1];
    // Claimed in upper case, indexed in lower case, after the built-in.
    EXPECT_EQ(input_registry().for_suffix(".md")->adapter_id(), "vendor.markdown");
    EXPECT_EQ(input_registry().for_suffix(".BML")->adapter_id(), "vendor.markdown");
    EXPECT_EQ(input_registry().for_suffix(".markdown")->adapter_id(), "markdown");
    // The plug-in that registered as default now takes every unclaimed suffix.
    EXPECT_EQ(input_registry().for_suffix(".unknown")->adapter_id(), "vendor.text");
    EXPECT_EQ(input_registry().for_suffix(".txt")->adapter_id(), "plain");
    EXPECT_TRUE(input_registry().suffixes().contains(".bml"));
}

}  // namespace
