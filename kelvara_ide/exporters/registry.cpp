#include "kelvara_ide/exporters/registry.hpp"

#include <iterator>

#include "kelvara_ide/exporters/builtin/modules.hpp"

namespace kelvara_ide::exporters {

ExporterRegistry& exporter_registry() {
    static ExporterRegistry registry;
    return registry;
}

void discover_builtin_exporters(const DiscoverExportersOptions& options) {
    const std::vector<std::string> names = options.module_names.value_or(std::vector<std::string>(
        std::begin(BUILTIN_EXPORTER_MODULES), std::end(BUILTIN_EXPORTER_MODULES)));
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
    core::LoadEntryPointOptions load = options;
    load.kind = "exporter";
    core::load_entry_points(std::string(group), core::call_zero_arg, load);
}

}  // namespace kelvara_ide::exporters
