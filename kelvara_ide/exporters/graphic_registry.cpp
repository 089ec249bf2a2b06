#include "kelvara_ide/exporters/graphic_registry.hpp"

#include <iterator>

#include "kelvara_ide/exporters/graphic_builtin/modules.hpp"

namespace kelvara_ide::exporters {

GraphicExporterRegistry& graphic_exporter_registry() {
    static GraphicExporterRegistry registry;
    return registry;
}

void discover_builtin_graphic_exporters(const DiscoverGraphicExportersOptions& options) {
    const std::vector<std::string> names =
        core::module_names_or(options.module_names, BUILTIN_GRAPHIC_EXPORTER_MODULES);
    const core::ModuleTable& table = options.table != nullptr
                                         ? *options.table
                                         : graphic_builtin::builtin_graphic_exporter_module_table();
    core::discover_builtin_modules(table, names,
                                   {.package = options.package,
                                    .call_register = true,
                                    .kind = "graphic_exporter",
                                    .log = options.log});
}

void discover_entry_point_graphic_exporters(std::string_view group,
                                            const core::LoadEntryPointOptions& options) {
    core::load_registering_hooks(group, "graphic_exporter", options);
}

}  // namespace kelvara_ide::exporters
