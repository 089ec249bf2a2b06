#include "kelvara_ide/ui/plugins/overrides/builtin/modules.hpp"

#include <string>
#include <string_view>

#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/delete_space.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/ignore_warning.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/insert_space.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/math_source.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/merge.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/music_annotate.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/music_element.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/music_locate.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/pinyin.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/split.hpp"

namespace kelvara_ide::ui::plugins::overrides::builtin {
namespace {

core::BuiltinModule unit(std::string_view bare_name, void (*register_fn)()) {
    return core::BuiltinModule{
        .name = std::string(core::BUILTIN_HANDLER_PACKAGE) + "." + std::string(bare_name),
        .load =
            [register_fn] { return core::LoadedObject{.call = {}, .register_fn = register_fn}; },
    };
}

}  // namespace

const core::ModuleTable& builtin_handler_module_table() {
    // One line per handler unit, in the order of BUILTIN_HANDLER_MODULES.
    static const core::ModuleTable table = {
        unit("pinyin", &register_pinyin_handler),
        unit("ignore_warning", &register_ignore_warning_handler),
        unit("split", &register_split_handler),
        unit("merge", &register_merge_handler),
        unit("math_source", &register_math_source_handler),
        unit("insert_space", &register_insert_space_handler),
        unit("delete_space", &register_delete_space_handler),
        unit("music_element", &register_music_element_handler),
        unit("music_annotate", &register_music_annotate_handler),
        unit("music_locate", &register_music_locate_handler),
    };
    return table;
}

}  // namespace kelvara_ide::ui::plugins::overrides::builtin
