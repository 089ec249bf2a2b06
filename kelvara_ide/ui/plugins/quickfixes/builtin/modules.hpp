#pragma once
// The table that resolves the names of BUILTIN_PROVIDER_MODULES to the
// built-in quick-fix provider units: full unit name -> the unit's
// registration. Loading a unit registers nothing; discovery calls each
// registration explicitly, in the fixed order of BUILTIN_PROVIDER_MODULES.
#include "kelvara_ide/core/plugins.hpp"

namespace kelvara_ide::ui::plugins::quickfixes::builtin {

// The units this build carries, by full name
// ("kelvara_ide.ui.plugins.quickfixes.builtin.ignore_any", ...). A name of
// BUILTIN_PROVIDER_MODULES missing here is logged by discovery as a unit that
// failed to load.
const core::ModuleTable& builtin_provider_module_table();

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
