#include "kelvara_ide/ui/panes/builtin/modules.hpp"

#include "kelvara_ide/ui/panes/builtin/ir.hpp"

namespace kelvara_ide::ui::panes::builtin {

const core::ModuleTable& builtin_pane_module_table() {
    static const core::ModuleTable table = {
        {.name = "kelvara_ide.ui.panes.builtin.ir",
         .load = [] { return core::LoadedObject{.call = {}, .register_fn = &register_ir_pane}; }},
    };
    return table;
}

}  // namespace kelvara_ide::ui::panes::builtin
