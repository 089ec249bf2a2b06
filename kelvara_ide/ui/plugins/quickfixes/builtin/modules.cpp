#include "kelvara_ide/ui/plugins/quickfixes/builtin/modules.hpp"

#include <string>
#include <string_view>

#include "kelvara_ide/core/quick_fixes.hpp"

namespace kelvara_ide::ui::plugins::quickfixes::builtin {
namespace {

[[maybe_unused]] core::BuiltinModule unit(std::string_view bare_name, void (*register_fn)()) {
    return core::BuiltinModule{
        .name = std::string(core::BUILTIN_PROVIDER_PACKAGE) + "." + std::string(bare_name),
        .load =
            [register_fn] { return core::LoadedObject{.call = {}, .register_fn = register_fn}; },
    };
}

}  // namespace

const core::ModuleTable& builtin_provider_module_table() {
    // One line per provider unit, in the order of BUILTIN_PROVIDER_MODULES.
    static const core::ModuleTable table = {};
    return table;
}

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
