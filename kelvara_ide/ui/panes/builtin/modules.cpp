#include "kelvara_ide/ui/panes/builtin/modules.hpp"

namespace kelvara_ide::ui::panes::builtin {

const core::ModuleTable& builtin_pane_module_table() {
    static const core::ModuleTable table = {};
    return table;
}

}  // namespace kelvara_ide::ui::panes::builtin
