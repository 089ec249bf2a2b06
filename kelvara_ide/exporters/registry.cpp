#include "kelvara_ide/exporters/registry.hpp"

#include <iterator>

#include "kelvara_ide/exporters/builtin/modules.hpp"

namespace kelvara_ide::exporters {

ExporterRegistry& exporter_registry() {
    static ExporterRegistry registry;
    return registry;
}

void discover_builtin_exporters(const DiscoverExportersOptions& options) {
    const std::vector<std::string> names =
        core::module_names_or(options.module_names, BUILTIN_EXPORTER_MODULES);
    const core::ModuleTable& table =
        options.table != nullptr ? *options.table : builtin::builtin_exporter_module_table();
    core::discover_builtin_modules(table, names,
                                   {.package = options.package,
                                    .call_register = true,
                                    .kind = "exporter",
                                    .log = options.log});
}

void discover_entry_point_exporters(std::string_view group,
                                    const core::LoadEntryPointOptions& options) {
    core::load_registering_hooks(group, "exporter", options);
}

}  // namespace kelvara_ide::exporters
