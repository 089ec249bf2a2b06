#include "kelvara_ide/ui/panes/builtin/modules.hpp"

#include <string>
#include <string_view>

#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_history.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_ir.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_preview.hpp"
#include "kelvara_ide/ui/panes/builtin/graphic_source.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "kelvara_ide/ui/panes/builtin/warnings.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"

namespace kelvara_ide::ui::panes::builtin {
namespace {

core::BuiltinModule unit(std::string_view bare_name, void (*register_fn)()) {
    return core::BuiltinModule{
        .name = std::string(BUILTIN_PANE_PACKAGE) + "." + std::string(bare_name),
        .load =
            [register_fn] { return core::LoadedObject{.call = {}, .register_fn = register_fn}; },
    };
}

}  // namespace

const core::ModuleTable& builtin_pane_module_table() {
    static const core::ModuleTable table = {
        unit("source", &register_source_pane),
        unit("ir", &register_ir_pane),
        unit("braille", &register_braille_pane),
        unit("warnings", &register_warnings_pane),
        unit("overrides", &register_overrides_pane),
        unit("graphic_source", &register_graphic_source_pane),
        unit("graphic_ir", &register_graphic_ir_pane),
        unit("graphic_preview", &register_graphic_preview_pane),
        unit("graphic_history", &register_graphic_history_pane),
    };
    return table;
}

}  // namespace kelvara_ide::ui::panes::builtin
