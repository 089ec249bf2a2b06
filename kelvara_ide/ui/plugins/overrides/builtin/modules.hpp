#pragma once
// The table that resolves the names of BUILTIN_HANDLER_MODULES to the
// built-in override handler units: full unit name -> the unit's
// registration. Loading a unit registers nothing; discovery calls each
// registration explicitly, in the fixed order of BUILTIN_HANDLER_MODULES.
#include "kelvara_ide/core/plugins.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {

// The units this build carries, by full name
// ("kelvara_ide.ui.plugins.overrides.builtin.merge", ...). A name of
// BUILTIN_HANDLER_MODULES missing here is logged by discovery as a unit that
// failed to load.
const core::ModuleTable& builtin_handler_module_table();

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
