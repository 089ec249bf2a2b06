#pragma once
// The table that resolves the names of BUILTIN_PANE_MODULES to the built-in
// pane units: full unit name -> the unit's registration. Loading a unit does
// nothing by itself; discovery calls its registration explicitly, so
// discovering again after a clear registers every pane again.
#include "kelvara_ide/core/plugins.hpp"

namespace kelvara_ide::ui::panes::builtin {

// The units this build carries, by full name
// ("kelvara_ide.ui.panes.builtin.source", ...). A name of
// BUILTIN_PANE_MODULES that is not here is logged by discovery as a unit that
// failed to load.
const core::ModuleTable& builtin_pane_module_table();

}  // namespace kelvara_ide::ui::panes::builtin
