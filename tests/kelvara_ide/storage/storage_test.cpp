#include "kelvara_ide/storage/storage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "support/error_message.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara_ide::core::BuiltinModule;
using kelvara_ide::core::LoadedObject;
using kelvara_ide::core::LookupError;
using kelvara_ide::core::ModuleTable;
using kelvara_ide::core::NotFoundError;
using kelvara_ide::domain::project::Project;
using namespace kelvara_ide::storage;
using kelvara_test::message_of;

class FakeStorage : public StorageProvider {
  public:
    explicit FakeStorage(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    std::vector<ProjectMeta> list_projects() override { return {}; }
    Project load_project(const std::string& project_id) override {
        throw NotFoundError(project_id);
    }
    std::string save_project(const Project&, const std::optional<std::string>& id) override {
        return id.value_or("fake");
    }
    void delete_project(const std::string&) override {}

  private:
    std::string name_;
};

std::shared_ptr<StorageProvider> fake(const std::string& name) {
    return std::make_shared<FakeStorage>(name);
}

// ---- the registry ----

TEST(StorageRegistry, EmptyRegistryHasNoNamesAndNoDefault) {
    StorageProviderRegistry registry;
    EXPECT_TRUE(registry.names().empty());
    EXPECT_EQ(registry.default_name(), std::nullopt);
    EXPECT_THROW(registry.default_item(), LookupError);
    EXPECT_EQ(message_of<std::exception>([&] { registry.default_item(); }),
              "no StorageProviderRegistry entry registered");
    EXPECT_THROW(registry.get("local"), NotFoundError);
    EXPECT_THROW(registry.set_default("local"), NotFoundError);
}

TEST(StorageRegistry, NullIsRefusedWithTheProtocolMessageAndChangesNothing) {
    StorageProviderRegistry registry;
    registry.register_item(fake("a"));
    for (const bool as_default : {false, true}) {
        EXPECT_EQ(message_of<std::exception>(
                      [&] { registry.register_item(nullptr, {.as_default = as_default}); }),
                  "object None does not implement the StorageProvider protocol");
        EXPECT_THROW(registry.register_item(nullptr), kelvara::core::TypeError);
    }
    EXPECT_EQ(registry.names(), std::vector<std::string>{"a"});
    EXPECT_EQ(registry.default_name(), "a");
}

TEST(StorageRegistry, FirstRegisteredIsDefaultUntilOneAsksForIt) {
    StorageProviderRegistry registry;
    auto b = fake("b");
    registry.register_item(b);
    registry.register_item(fake("a"));
    EXPECT_EQ(registry.default_name(), "b");
    EXPECT_EQ(registry.default_item(), b);
    auto c = fake("c");
    registry.register_item(c, {.as_default = true});
    EXPECT_EQ(registry.default_item(), c);
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"a", "b", "c"}));
    registry.set_default("a");
    EXPECT_EQ(registry.default_name(), "a");
}

TEST(StorageRegistry, SameNameReplacesAndKeepsTheDefault) {
    StorageProviderRegistry registry;
    registry.register_item(fake("a"));
    registry.register_item(fake("b"));
    auto replacement = fake("a");
    registry.register_item(replacement);
    EXPECT_EQ(registry.get("a"), replacement);
    EXPECT_EQ(registry.default_item(), replacement);
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"a", "b"}));
}

// ---- discovery ----

TEST(StorageDiscovery, BuiltinLoadsTheLocalModuleWithoutRegistering) {
    StorageProviderRegistry& global = storage_provider_registry();
    global.clear();
    unsetenv("KELVARA_ENABLE_PLUGINS");
    const kelvara_test::QtLogCapture log("kelvara_ide.core.discovery", /*warnings_only=*/true);
    discover_builtin_storage_providers();
    discover_builtin_storage_providers();  // a second call adds nothing
    discover_entry_point_storage_providers();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(global.names().empty());
    EXPECT_EQ(message_of<std::exception>([&] { global.default_item(); }),
              "no StorageProviderRegistry entry registered");

    // The hook of the module is not called, even one that would register.
    int loads = 0;
    const ModuleTable counting = {BuiltinModule{
        .name = "kelvara_ide.storage.local", .load = [&] {
            ++loads;
            return LoadedObject{.call = {}, .register_fn = [] {
                                    storage_provider_registry().register_item(fake("x"));
                                }};
        }}};
    discover_builtin_storage_providers(counting);
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(global.names().empty());
}

TEST(StorageDiscovery, AFailingBuiltinModuleIsOneWarningLine) {
    const kelvara_test::QtLogCapture log("kelvara_ide.core.discovery", /*warnings_only=*/true);
    const ModuleTable broken = {
        BuiltinModule{.name = "kelvara_ide.storage.local",
                      .load = []() -> LoadedObject { throw std::runtime_error("disk gone"); }}};
    EXPECT_NO_THROW(discover_builtin_storage_providers(broken));
    EXPECT_NO_THROW(discover_builtin_storage_providers(ModuleTable{}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "failed to import builtin storage module kelvara_ide.storage.local: disk gone",
                  "failed to import builtin storage module kelvara_ide.storage.local: "
                  "No module named 'kelvara_ide.storage.local'"}));
}

// A scratch plug-in folder with the sample storage plug-in and its manifest.
class StoragePluginFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = root_ / "plugins";
        fs::create_directories(folder_);
        fs::copy_file(KELVARA_SAMPLE_STORAGE_PLUGIN, folder_ / "libsample_storage.so");
        fs::copy_file(
            fs::path(KELVARA_TEST_DATA) / "kelvara_ide" / "storage" / "storage_plugin.json",
            folder_ / "storage_plugin.json");
        storage_provider_registry().clear();
    }
    void TearDown() override {
        unsetenv("KELVARA_ENABLE_PLUGINS");
        storage_provider_registry().clear();
    }

    std::vector<std::string> discover() {
        std::vector<std::string> lines;
        discover_entry_point_storage_providers(
            {.kind = "ignored",
             .log = [&](const std::string& line) { lines.push_back(line); },
             .folder = folder_});
        return lines;
    }

    kelvara_test::ScratchDir scratch_{"kelvara_storage_plugins"};
    const fs::path root_ = scratch_.path();
    fs::path folder_;
};

TEST_F(StoragePluginFolder, SwitchedOffNothingLoads) {
    unsetenv("KELVARA_ENABLE_PLUGINS");
    EXPECT_TRUE(discover().empty());
    setenv("KELVARA_ENABLE_PLUGINS", "off", 1);
    EXPECT_TRUE(discover().empty());
    EXPECT_TRUE(storage_provider_registry().names().empty());
}

TEST_F(StoragePluginFolder, EachFailureIsOneLineAndLaterHooksStillRegister) {
    setenv("KELVARA_ENABLE_PLUGINS", "on", 1);
    const std::vector<std::string> lines = discover();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0],
              "storage provider entry point 'null_provider' failed: "
              "object None does not implement the StorageProvider protocol");
    EXPECT_EQ(lines[1],
              "storage provider entry point 'offline_provider' failed: "
              "storage backend offline");
    EXPECT_EQ(lines[2].rfind("failed to load storage provider entry point 'missing_provider': ", 0),
              0U)
        << lines[2];
    // The plug-in's own provider class sits in the process-wide registry.
    StorageProviderRegistry& global = storage_provider_registry();
    EXPECT_EQ(global.names(), std::vector<std::string>{"plugin-empty"});
    EXPECT_EQ(global.default_name(), "plugin-empty");
    EXPECT_TRUE(global.default_item()->list_projects().empty());
    EXPECT_THROW(global.get("plugin-empty")->load_project("x"), NotFoundError);
}

}  // namespace
