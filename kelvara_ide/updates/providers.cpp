#include "kelvara_ide/updates/providers.hpp"

#include <QLoggingCategory>
#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <vector>

#include "kelvara_ide/updates/remote.hpp"

namespace kelvara_ide::updates {
namespace {

Q_LOGGING_CATEGORY(providers_log, "kelvara_ide.updates", QtInfoMsg)

bool has_provider(const UpdateProviderRegistry& registry, const std::string& name) {
    const std::vector<std::string> names = registry.names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

UpdateProviderRegistry& update_provider_registry() {
    static UpdateProviderRegistry registry("UpdateProviderRegistry");
    return registry;
}

const core::ModuleTable& builtin_update_module_table() {
    static const core::ModuleTable table = {
        core::BuiltinModule{
            .name = std::string(BUILTIN_UPDATE_MODULES[0]),
            .load =
                [] {
                    return core::LoadedObject{.call = {}, .register_fn = [] {
                                                  update_provider_registry().register_item(
                                                      std::make_shared<NoopUpdateProvider>(),
                                                      {.as_default = true});
                                              }};
                },
        },
        core::BuiltinModule{
            .name = std::string(BUILTIN_UPDATE_MODULES[1]),
            .load =
                [] {
                    return core::LoadedObject{
                        .call = {}, .register_fn = [] { register_remote_update_provider(); }};
                },
        },
    };
    return table;
}

void discover_builtin_update_providers(const core::ModuleTable& table) {
    const std::vector<std::string> names =
        core::module_names_or(std::nullopt, BUILTIN_UPDATE_MODULES);
    core::discover_builtin_modules(
        table, names,
        {.package = std::nullopt, .call_register = true, .kind = "update provider", .log = {}});
}

void discover_entry_point_update_providers(const core::LoadEntryPointOptions& options) {
    register_plugin_update_providers([&] {
        core::load_registering_hooks(UPDATES_ENTRY_POINT_GROUP, "update provider", options);
    });
}

void register_plugin_update_providers(const std::function<void()>& register_plugins) {
    auto& registry = update_provider_registry();
    const std::optional<std::string> before_default = registry.default_name();
    std::map<std::string, UpdateProviderRegistry::Item> builtins;
    for (const std::string_view name : BUILTIN_UPDATE_PROVIDERS) {
        const std::string key(name);
        if (has_provider(registry, key)) builtins.emplace(key, registry.get(key));
    }
    try {
        register_plugins();
    } catch (const std::exception& error) {
        qCWarning(providers_log, "update provider plug-ins failed: %s", error.what());
    }
    for (const auto& [name, item] : builtins) {
        if (has_provider(registry, name) && registry.get(name) == item) continue;
        qCWarning(providers_log,
                  "update provider %s from a plug-in cannot replace the built-in provider %s",
                  name.c_str(), name.c_str());
        registry.register_item(item);
    }
    if (registry.default_name() != before_default) {
        qCWarning(providers_log,
                  "update provider %s from a plug-in cannot be the default; keeping %s",
                  registry.default_name().value_or("(none)").c_str(),
                  before_default.value_or("(none)").c_str());
        if (before_default) registry.set_default(*before_default);
    }
}

}  // namespace kelvara_ide::updates
