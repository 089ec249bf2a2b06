#include "kelvara_ide/core/plugins.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvara_ide::core;

// Collects the warnings of one discovery run.
struct LogCapture {
    std::vector<std::string> lines;
    DiscoveryLog sink() {
        return [this](const std::string& message) { lines.push_back(message); };
    }
};

// Sets KELVARA_ENABLE_PLUGINS for one test and unsets it afterwards.
class PluginSwitch {
  public:
    explicit PluginSwitch(const char* value) {
        if (value == nullptr) {
            unsetenv("KELVARA_ENABLE_PLUGINS");
        } else {
            setenv("KELVARA_ENABLE_PLUGINS", value, 1);
        }
    }
    ~PluginSwitch() { unsetenv("KELVARA_ENABLE_PLUGINS"); }
    PluginSwitch(const PluginSwitch&) = delete;
    PluginSwitch& operator=(const PluginSwitch&) = delete;
};

// ---- the switch ----

struct SwitchCase {
    const char* value;  // null: unset
    bool enabled;
};

class PluginSwitchValues : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(PluginSwitchValues, AreTrimmedAndCaseFolded) {
    PluginSwitch on(GetParam().value);
    EXPECT_EQ(third_party_plugins_enabled(), GetParam().enabled)
        << (GetParam().value != nullptr ? GetParam().value : "(unset)");
}

INSTANTIATE_TEST_SUITE_P(Table, PluginSwitchValues,
                         ::testing::Values(SwitchCase{nullptr, false}, SwitchCase{"", false},
                                           SwitchCase{"0", false}, SwitchCase{"off", false},
                                           SwitchCase{"no", false}, SwitchCase{"enable", false},
                                           SwitchCase{"y", false}, SwitchCase{"2", false},
                                           SwitchCase{"true1", false}, SwitchCase{" TRUE ", true},
                                           SwitchCase{"Yes", true}, SwitchCase{"1", true},
                                           SwitchCase{"ON", true}, SwitchCase{"\ttrue\n", true}));

TEST(PluginSwitchReading, IsNotCached) {
    PluginSwitch off("off");
    EXPECT_FALSE(third_party_plugins_enabled());
    setenv("KELVARA_ENABLE_PLUGINS", "on", 1);
    EXPECT_TRUE(third_party_plugins_enabled());
}

// ---- built-in modules ----

// A table of modules whose register() calls are recorded in `registered`.
struct Modules {
    std::vector<std::string> registered;
    std::vector<std::string> loaded;

    BuiltinModule with_register(const std::string& name) {
        return {name, [this, name] {
                    loaded.push_back(name);
                    return LoadedObject{
                        .call = {}, .register_fn = [this, name] { registered.push_back(name); }};
                }};
    }
    BuiltinModule without_register(const std::string& name) {
        return {name, [this, name] {
                    loaded.push_back(name);
                    return LoadedObject{};
                }};
    }
    static BuiltinModule broken(const std::string& name) {
        return {name, []() -> LoadedObject { throw std::runtime_error("module body failed"); }};
    }
    static BuiltinModule register_throws(const std::string& name) {
        return {name, [] {
                    return LoadedObject{.call = {}, .register_fn = [] {
                                            throw std::runtime_error("duplicate id 'x'");
                                        }};
                }};
    }
};

TEST(BuiltinDiscovery, ChosenModuleNamesReplaceTheBuiltInList) {
    constexpr std::string_view builtin[] = {"brf", "unicode_txt"};
    struct Case {
        std::optional<std::vector<std::string>> chosen;
        std::vector<std::string> loaded;
    };
    const Case cases[] = {
        {std::nullopt, {"brf", "unicode_txt"}},
        {std::vector<std::string>{}, {}},
        {std::vector<std::string>{"pdf", "brf"}, {"pdf", "brf"}},
    };
    for (const Case& c : cases) EXPECT_EQ(module_names_or(c.chosen, builtin), c.loaded);
    EXPECT_TRUE(module_names_or(std::nullopt, {}).empty());
}

TEST(BuiltinDiscovery, SkipsEmptyAndPrivateNamesSilently) {
    Modules modules;
    const ModuleTable table{modules.with_register("_hidden"), modules.with_register("alpha")};
    const std::vector<std::string> names{"", "_hidden", "alpha"};
    LogCapture log;
    discover_builtin_modules(table, names, {.log = log.sink()});
    EXPECT_EQ(modules.loaded, std::vector<std::string>{"alpha"});
    EXPECT_EQ(modules.registered, std::vector<std::string>{"alpha"});
    EXPECT_TRUE(log.lines.empty());
}

TEST(BuiltinDiscovery, PackagePrefixesBareNamesAndFullNamesAreTakenWhole) {
    Modules modules;
    const ModuleTable table{modules.with_register("kelvara_ide.ui.panes.builtin.source"),
                            modules.with_register("kelvara_ide.storage.local")};
    LogCapture log;
    const std::vector<std::string> bare{"source"};
    discover_builtin_modules(
        table, bare,
        {.package = "kelvara_ide.ui.panes.builtin", .kind = "pane", .log = log.sink()});
    const std::vector<std::string> full{"kelvara_ide.storage.local"};
    discover_builtin_modules(table, full, {.log = log.sink()});
    EXPECT_EQ(modules.registered, (std::vector<std::string>{"kelvara_ide.ui.panes.builtin.source",
                                                            "kelvara_ide.storage.local"}));
    EXPECT_TRUE(log.lines.empty());
}

TEST(BuiltinDiscovery, FailuresAreLoggedAndTheRestStillRegister) {
    Modules modules;
    const ModuleTable table{Modules::broken("pkg.broken"), modules.without_register("pkg.bare"),
                            Modules::register_throws("pkg.dup"), modules.with_register("pkg.good")};
    const std::vector<std::string> names{"broken", "missing", "bare", "dup", "good"};
    LogCapture log;
    discover_builtin_modules(table, names, {.package = "pkg", .kind = "pane", .log = log.sink()});
    EXPECT_EQ(modules.registered, std::vector<std::string>{"pkg.good"});
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "failed to import builtin pane pkg.broken: module body failed",
                  "failed to import builtin pane pkg.missing: No module named 'pkg.missing'",
                  "builtin pane pkg.bare lacks a callable register()",
                  "builtin pane pkg.dup register() raised: duplicate id 'x'",
              }));
}

TEST(BuiltinDiscovery, WithoutRegisterOnlyLoadFailuresAreLogged) {
    Modules modules;
    const ModuleTable table{modules.with_register("storage.local"),
                            modules.without_register("storage.bare"),
                            Modules::broken("storage.broken")};
    const std::vector<std::string> names{"storage.local", "storage.bare", "storage.broken"};
    LogCapture log;
    discover_builtin_modules(table, names,
                             {.call_register = false, .kind = "storage module", .log = log.sink()});
    EXPECT_EQ(modules.loaded, (std::vector<std::string>{"storage.local", "storage.bare"}));
    EXPECT_TRUE(modules.registered.empty());
    EXPECT_EQ(log.lines,
              std::vector<std::string>{
                  "failed to import builtin storage module storage.broken: module body failed"});
}

TEST(BuiltinDiscovery, ASecondRunRegistersAgain) {
    Modules modules;
    const ModuleTable table{modules.with_register("a")};
    const std::vector<std::string> names{"a"};
    discover_builtin_modules(table, names, {.log = [](const std::string&) {}});
    discover_builtin_modules(table, names, {.log = [](const std::string&) {}});
    EXPECT_EQ(modules.registered, (std::vector<std::string>{"a", "a"}));
}

// ---- callbacks ----

TEST(DiscoveryCallbacks, ModuleRegisterLabelsWithKindAndOptionalName) {
    LogCapture log;
    call_module_register(LoadedObject{}, {.log = log.sink()});
    call_module_register(LoadedObject{}, {.name = "", .kind = "command", .log = log.sink()});
    call_module_register(LoadedObject{}, {.name = "x.y", .kind = "command", .log = log.sink()});
    EXPECT_EQ(log.lines, (std::vector<std::string>{"plugin lacks a callable register()",
                                                   "command lacks a callable register()",
                                                   "command x.y lacks a callable register()"}));
}

TEST(DiscoveryCallbacks, ZeroArgCallsOrRefusesANonCallable) {
    int calls = 0;
    call_zero_arg(LoadedObject{.call = [&] { ++calls; }, .register_fn = {}});
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(call_zero_arg(LoadedObject{}), kelvara::core::TypeError);
}

// ---- the default log ----

TEST(DiscoveryDefaultLog, WarnsUnderTheDiscoveryCategory) {
    // Every category is collected: the warning must come from this one alone.
    const kelvara_test::QtLogCapture log("", /*warnings_only=*/true);
    call_module_register(LoadedObject{}, {.name = "x", .kind = "command"});
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "kelvara_ide.core.discovery | command x lacks a callable register()"});
}

// ---- plug-ins from the folder ----

// A scratch folder laid out like the program folder's `plugins`, holding the
// sample library as libsample.so and the chosen fixture manifests.
class PluginFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = root_ / "plugins";
        fs::create_directories(folder_);
        fs::copy_file(KELVARA_SAMPLE_PLUGIN, folder_ / "libsample.so");
    }

    void add_manifest(const std::string& fixture) {
        fs::copy_file(kelvara_test::data_dir() / "kelvara_ide" / "plugins" / fixture,
                      folder_ / fixture);
    }

    // A counter of the copy of the sample library in this test's folder.
    int counter(const char* symbol) const {
        const fs::path library = fs::canonical(folder_ / "libsample.so");
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) {
            return 0;  // never loaded
        }
        auto* read = reinterpret_cast<int (*)()>(dlsym(handle, symbol));
        const int value = read != nullptr ? read() : -1;
        dlclose(handle);
        return value;
    }

    std::vector<std::string> run(const std::string& group, bool module_callback,
                                 LogCapture& log) const {
        std::vector<std::string> seen;
        load_entry_points(group,
                          [&](const LoadedObject& loaded) {
                              seen.emplace_back("loaded");
                              if (module_callback) {
                                  call_module_register(loaded, {.log = log.sink()});
                              } else {
                                  call_zero_arg(loaded);
                              }
                          },
                          {.kind = group == "kelvara_ide.commands" ? "command" : "exporter",
                           .log = log.sink(),
                           .folder = folder_});
        return seen;
    }

    kelvara_test::ScratchDir scratch_{"kelvara_plugins"};
    const fs::path root_ = scratch_.path();
    fs::path folder_;
};

TEST_F(PluginFolder, SwitchedOffNothingIsLookedUpLoadedOrLogged) {
    add_manifest("sample.json");
    add_manifest("not_object.json");
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "off", "no", "enable"}) {
        PluginSwitch off(value);
        LogCapture log;
        EXPECT_TRUE(run("kelvara_ide.exporters", false, log).empty());
        EXPECT_TRUE(log.lines.empty());
    }
    EXPECT_EQ(counter("kelvara_sample_hook_calls"), 0);
}

TEST_F(PluginFolder, EntryPointsOfAGroupComeFromTheManifest) {
    add_manifest("sample.json");
    LogCapture log;
    const auto hooks =
        iter_entry_points("kelvara_ide.exporters", {.log = log.sink(), .folder = folder_});
    ASSERT_EQ(hooks.size(), 3U);
    EXPECT_EQ(hooks[0].name, "missing_symbol");
    EXPECT_EQ(hooks[2].name, "sample_hook");
    EXPECT_EQ(hooks[2].value, "libsample.so:kelvara_sample_hook");
    EXPECT_EQ(hooks[2].group, "kelvara_ide.exporters");
    EXPECT_TRUE(
        iter_entry_points("kelvara_ide.llm", {.log = log.sink(), .folder = folder_}).empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(PluginFolder, FailedLoadAndFailedCallbackAreLoggedAndTheNextStillRuns) {
    add_manifest("sample.json");
    PluginSwitch on(" TRUE ");
    LogCapture log;
    const auto seen = run("kelvara_ide.exporters", false, log);
    EXPECT_EQ(seen.size(), 2U);  // the hook with the missing symbol never loaded
    EXPECT_EQ(counter("kelvara_sample_hook_calls"), 1);
    ASSERT_EQ(log.lines.size(), 2U);
    EXPECT_EQ(log.lines[0].rfind("failed to load exporter entry point 'missing_symbol': symbol "
                                 "'kelvara_no_such_symbol' not found",
                                 0),
              0U)
        << log.lines[0];
    EXPECT_EQ(log.lines[1], "exporter entry point 'refusing_hook' failed: sample hook refused");
}

TEST_F(PluginFolder, RegisteringHooksAreCalledUnderTheKindGivenAndOnlyWhenSwitchedOn) {
    add_manifest("sample.json");
    for (const char* kind : {"pane", "storage provider"}) {
        const int before = counter("kelvara_sample_hook_calls");
        {
            PluginSwitch off(nullptr);
            LogCapture log;
            load_registering_hooks("kelvara_ide.exporters", kind,
                                   {.log = log.sink(), .folder = folder_});
            EXPECT_EQ(counter("kelvara_sample_hook_calls"), before) << kind;
            EXPECT_TRUE(log.lines.empty()) << kind;
        }
        PluginSwitch on("on");
        LogCapture log;
        load_registering_hooks("kelvara_ide.exporters", kind,
                               {.kind = "ignored", .log = log.sink(), .folder = folder_});
        EXPECT_EQ(counter("kelvara_sample_hook_calls"), before + 1) << kind;
        ASSERT_EQ(log.lines.size(), 2U) << kind;
        EXPECT_EQ(log.lines[0].rfind("failed to load " + std::string(kind) + " entry point ", 0),
                  0U)
            << log.lines[0];
        EXPECT_EQ(log.lines[1],
                  std::string(kind) + " entry point 'refusing_hook' failed: sample hook refused");
    }
}

TEST_F(PluginFolder, CommandModulesRegisterAndABareOneIsReportedAsPlugin) {
    add_manifest("sample.json");
    PluginSwitch on("on");
    LogCapture log;
    EXPECT_EQ(run("kelvara_ide.commands", true, log).size(), 2U);
    EXPECT_EQ(counter("kelvara_sample_register_calls"), 1);
    EXPECT_EQ(counter("kelvara_sample_hook_calls"), 0);  // a function hook has no register()
    EXPECT_EQ(log.lines, std::vector<std::string>{"plugin lacks a callable register()"});
}

TEST_F(PluginFolder, MissingFolderHasNoEntryPointsAndNoWarning) {
    LogCapture log;
    EXPECT_TRUE(
        iter_entry_points("kelvara_ide.exporters", {.log = log.sink(), .folder = root_ / "absent"})
            .empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(PluginFolder, UntrustedOrMalformedManifestsAreSkippedWithOneWarningEach) {
    add_manifest("sample.json");
    for (const char* fixture :
         {"outside.json", "not_object.json", "bad_types.json", "bad_symbol.json"}) {
        add_manifest(fixture);
    }
    LogCapture log;
    const auto hooks =
        iter_entry_points("kelvara_ide.exporters", {.log = log.sink(), .folder = folder_});
    EXPECT_EQ(hooks.size(), 3U);  // sample.json still counts
    ASSERT_EQ(log.lines.size(), 4U);
    const std::vector<std::string> expected_parts{
        "bad_symbol.json: symbol 'system; rm' is not a C identifier",
        "bad_types.json: 'name' must be a non-empty string",
        "not_object.json: the manifest must be a JSON object",
        "outside.json: library '../libsample.so' must be a file name in the plug-in folder",
    };
    for (std::size_t i = 0; i < expected_parts.size(); ++i) {
        EXPECT_EQ(log.lines[i], "entry_points lookup failed for group 'kelvara_ide.exporters': " +
                                    expected_parts[i]);
    }
}

TEST_F(PluginFolder, SymlinksLeadingOutsideTheFolderAreRefused) {
    // A manifest and a library that live outside, reached through links.
    fs::copy_file(KELVARA_SAMPLE_PLUGIN, root_ / "libelsewhere.so");
    {
        std::ofstream out(folder_ / "linked_library.json");
        out << R"({"library": "libelsewhere.so", "entry_points": [)"
            << R"({"group": "kelvara_ide.exporters", "name": "x", "symbol": "kelvara_sample_hook"}]})";
    }
    fs::create_symlink(root_ / "libelsewhere.so", folder_ / "libelsewhere.so");
    fs::copy_file(kelvara_test::data_dir() / "kelvara_ide" / "plugins" / "sample.json",
                  root_ / "sample.json");
    fs::create_symlink(root_ / "sample.json", folder_ / "outside_manifest.json");

    PluginSwitch on("1");
    LogCapture log;
    EXPECT_TRUE(run("kelvara_ide.exporters", false, log).empty());
    ASSERT_EQ(log.lines.size(), 2U);
    EXPECT_EQ(log.lines[0],
              "entry_points lookup failed for group 'kelvara_ide.exporters': "
              "linked_library.json: 'libelsewhere.so' resolves outside the plug-in folder");
    EXPECT_EQ(log.lines[1],
              "entry_points lookup failed for group 'kelvara_ide.exporters': "
              "outside_manifest.json: 'outside_manifest.json' resolves outside the plug-in folder");
}

TEST_F(PluginFolder, OversizedOrNonRegularManifestsAreRefused) {
    {
        std::ofstream out(folder_ / "huge.json");
        out << std::string(MAX_PLUGIN_MANIFEST_BYTES + 1, ' ');
    }
    fs::create_directory(folder_ / "folder.json");
    LogCapture log;
    EXPECT_TRUE(
        iter_entry_points("kelvara_ide.exporters", {.log = log.sink(), .folder = folder_}).empty());
    ASSERT_EQ(log.lines.size(), 2U);
    EXPECT_NE(log.lines[0].find("folder.json: 'folder.json' is not a regular file"),
              std::string::npos)
        << log.lines[0];
    EXPECT_NE(log.lines[1].find("file is larger than"), std::string::npos) << log.lines[1];
}

}  // namespace
