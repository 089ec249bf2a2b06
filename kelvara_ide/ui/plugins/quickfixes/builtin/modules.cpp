#include "kelvara_ide/ui/plugins/quickfixes/builtin/modules.hpp"

#include <string>
#include <string_view>

#include "kelvara_ide/core/quick_fixes.hpp"
#include "kelvara_ide/ui/plugins/quickfixes/builtin/ignore_any.hpp"
#include "kelvara_ide/ui/plugins/quickfixes/builtin/low_confidence_pinyin.hpp"
#include "kelvara_ide/ui/plugins/quickfixes/builtin/math_source.hpp"
#include "kelvara_ide/ui/plugins/quickfixes/builtin/music_locate.hpp"
#include "kelvara_ide/ui/plugins/quickfixes/builtin/supply_pinyin.hpp"

namespace kelvara_ide::ui::plugins::quickfixes::builtin {
namespace {

core::BuiltinModule unit(std::string_view bare_name, void (*register_fn)()) {
    return core::BuiltinModule{
        .name = std::string(core::BUILTIN_PROVIDER_PACKAGE) + "." + std::string(bare_name),
        .load =
            [register_fn] { return core::LoadedObject{.call = {}, .register_fn = register_fn}; },
    };
}

}  // namespace

const core::ModuleTable& builtin_provider_module_table() {
    // One line per provider unit, in the order of BUILTIN_PROVIDER_MODULES.
    static const core::ModuleTable table = {
        unit("low_confidence_pinyin", &register_low_confidence_pinyin_provider),
        unit("supply_pinyin", &register_supply_pinyin_provider),
        unit("math_source", &register_math_source_provider),
        unit("music_locate", &register_music_locate_provider),
        unit("ignore_any", &register_ignore_any_provider),
    };
    return table;
}

}  // namespace kelvara_ide::ui::plugins::quickfixes::builtin
