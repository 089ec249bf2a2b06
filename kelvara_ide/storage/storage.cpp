#include "kelvara_ide/storage/storage.hpp"

#include <iterator>
#include <utility>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara_ide/storage/local.hpp"

namespace kelvara_ide::storage {

StorageProviderRegistry::StorageProviderRegistry()
    : core::ProviderRegistry<StorageProvider>("StorageProviderRegistry") {}

void StorageProviderRegistry::register_item(Item item, core::RegisterOptions options) {
    // The type system already refuses anything that is not a provider; only
    // the empty pointer is left to refuse, with the registry untouched.
    if (!item) {
        throw kelvara::core::TypeError("object " + kelvara::core::repr_none() +
                                       " does not implement the StorageProvider protocol");
    }
    core::ProviderRegistry<StorageProvider>::register_item(std::move(item), options);
}

StorageProviderRegistry& storage_provider_registry() {
    static StorageProviderRegistry registry;
    return registry;
}

const core::ModuleTable& builtin_storage_module_table() {
    static const core::ModuleTable table = {
        core::BuiltinModule{
            .name = std::string(BUILTIN_STORAGE_MODULES[0]),
            .load = [] { return core::LoadedObject{.call = {}, .register_fn = &register_module}; },
        },
    };
    return table;
}

void discover_builtin_storage_providers(const core::ModuleTable& table) {
    const std::vector<std::string> names =
        core::module_names_or(std::nullopt, BUILTIN_STORAGE_MODULES);
    core::discover_builtin_modules(
        table, names,
        {.package = std::nullopt, .call_register = false, .kind = "storage module", .log = {}});
}

void discover_entry_point_storage_providers(const core::LoadEntryPointOptions& options) {
    core::load_registering_hooks(STORAGE_ENTRY_POINT_GROUP, "storage provider", options);
}

}  // namespace kelvara_ide::storage
