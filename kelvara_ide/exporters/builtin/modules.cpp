#include "kelvara_ide/exporters/builtin/modules.hpp"

#include <string>
#include <string_view>

#include "kelvara_ide/exporters/builtin/brf.hpp"
#include "kelvara_ide/exporters/builtin/proofread_json.hpp"
#include "kelvara_ide/exporters/builtin/unicode_txt.hpp"
#include "kelvara_ide/exporters/registry.hpp"

namespace kelvara_ide::exporters::builtin {
namespace {

core::BuiltinModule unit(std::string_view bare_name, void (*register_fn)()) {
    return core::BuiltinModule{
        .name = std::string(BUILTIN_EXPORTER_PACKAGE) + "." + std::string(bare_name),
        .load =
            [register_fn] { return core::LoadedObject{.call = {}, .register_fn = register_fn}; },
    };
}

}  // namespace

const core::ModuleTable& builtin_exporter_module_table() {
    static const core::ModuleTable table = {
        unit("brf", &register_brf_exporter),
        unit("unicode_txt", &register_unicode_txt_exporter),
        unit("proofread_json", &register_proofread_json_exporter),
    };
    return table;
}

}  // namespace kelvara_ide::exporters::builtin
