#include "kelvara_ide/updates/providers.hpp"

#include <iterator>
#include <vector>

namespace kelvara_ide::updates {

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
    core::load_registering_hooks(UPDATES_ENTRY_POINT_GROUP, "update provider", options);
}

}  // namespace kelvara_ide::updates
