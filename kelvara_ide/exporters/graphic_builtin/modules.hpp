#pragma once
// The table that resolves the names of BUILTIN_GRAPHIC_EXPORTER_MODULES to
// the built-in tactile formats: full unit name -> the unit's registration.
#include "kelvara_ide/core/plugins.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

// "kelvara_ide.exporters.graphic_builtin.bmp", ".bmp_mono", ".png", ".pdf",
// ".braille_preview".
const core::ModuleTable& builtin_graphic_exporter_module_table();

}  // namespace kelvara_ide::exporters::graphic_builtin
