#include "kelvara_ide/exporters/graphic_builtin/summaries.hpp"

#include "kelvara_ide/i18n/i18n.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

std::string image_summary(const kelvara::ir::TactileRaster& raster, std::size_t bytes) {
    return i18n::tr("export.summary.tactile_image",
                    {{"w", raster.width()}, {"h", raster.height()}, {"bytes", bytes}});
}

}  // namespace kelvara_ide::exporters::graphic_builtin
