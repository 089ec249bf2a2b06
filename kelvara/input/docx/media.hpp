#pragma once
// Embedded pictures: the image map of a document, and the ImageAlt
// placeholders of w:drawing and w:pict.
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx/package.hpp"
#include "kelvara/input/docx/walk.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input::docx {

ImageBlobs build_image_blob_map(const Package& package);
std::vector<ir::BlockPtr> convert_drawing(const core::Element& drawing,
                                          const WalkSettings& settings);
std::vector<ir::BlockPtr> convert_pict(const core::Element& pict, const WalkSettings& settings);

}  // namespace kelvara::input::docx
