#pragma once
// The table that resolves the names of BUILTIN_EXPORTER_MODULES to the
// built-in braille formats: full unit name -> the unit's registration.
// Loading a unit does nothing by itself; discovery calls its registration,
// so discovering again registers fresh exporters under the same ids.
#include "kelvara_ide/core/plugins.hpp"

namespace kelvara_ide::exporters::builtin {

// "kelvara_ide.exporters.builtin.brf", ".unicode_txt", ".proofread_json".
const core::ModuleTable& builtin_exporter_module_table();

}  // namespace kelvara_ide::exporters::builtin
