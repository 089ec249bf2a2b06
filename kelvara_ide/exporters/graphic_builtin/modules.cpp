#include "kelvara_ide/exporters/graphic_builtin/modules.hpp"

#include <string>
#include <string_view>

#include "kelvara_ide/exporters/graphic_builtin/bmp.hpp"
#include "kelvara_ide/exporters/graphic_builtin/bmp_mono.hpp"
#include "kelvara_ide/exporters/graphic_builtin/braille_preview.hpp"
#include "kelvara_ide/exporters/graphic_builtin/pdf.hpp"
#include "kelvara_ide/exporters/graphic_builtin/png.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"

namespace kelvara_ide::exporters::graphic_builtin {
namespace {

core::BuiltinModule unit(std::string_view bare_name, void (*register_fn)()) {
    return core::BuiltinModule{
        .name = std::string(BUILTIN_GRAPHIC_EXPORTER_PACKAGE) + "." + std::string(bare_name),
        .load =
            [register_fn] { return core::LoadedObject{.call = {}, .register_fn = register_fn}; },
    };
}

}  // namespace

const core::ModuleTable& builtin_graphic_exporter_module_table() {
    static const core::ModuleTable table = {
        unit("bmp", &register_bmp_exporter),
        unit("bmp_mono", &register_bmp_mono_exporter),
        unit("png", &register_png_exporter),
        unit("pdf", &register_pdf_exporter),
        unit("braille_preview", &register_braille_preview_exporter),
    };
    return table;
}

}  // namespace kelvara_ide::exporters::graphic_builtin
