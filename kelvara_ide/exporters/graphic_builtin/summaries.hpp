#pragma once
// The summary line shared by the four image formats.
#include <cstddef>
#include <string>

#include "kelvara/ir/tactile.hpp"

namespace kelvara_ide::exporters::graphic_builtin {

// "export.summary.tactile_image" with the raster's size and the file's length.
std::string image_summary(const kelvara::ir::TactileRaster& raster, std::size_t bytes);

}  // namespace kelvara_ide::exporters::graphic_builtin
