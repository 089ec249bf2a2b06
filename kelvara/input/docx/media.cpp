#include "kelvara/input/docx/media.hpp"

namespace kelvara::input::docx {

// Pictures are not read yet: no image map, no placeholders.
ImageBlobs build_image_blob_map(const Package&) { return {}; }

std::vector<ir::BlockPtr> convert_drawing(const core::Element&, const WalkSettings&) { return {}; }

std::vector<ir::BlockPtr> convert_pict(const core::Element&, const WalkSettings&) { return {}; }

}  // namespace kelvara::input::docx
