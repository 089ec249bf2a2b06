#pragma once
// Embedded pictures: the image map of a document (relationship id to asset
// name and bytes, built once), and the ImageAlt placeholders of w:drawing
// (DrawingML, one per blip, grouped members included) and w:pict (VML, one
// per imagedata). A picture whose bytes are not in the package still gives a
// placeholder, without target, so that its existence is not lost.
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx/package.hpp"
#include "kelvara/input/docx/walk.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input::docx {

// A picture the archive cannot give (a damaged member) is left out of the map,
// so that its placeholders carry no target, with one warning
// DOCX_IMAGE_UNREADABLE per part into `warnings`.
ImageBlobs build_image_blob_map(const Package& package, core::WarningCollector* warnings = nullptr);

// One placeholder per referenced picture of the drawing, in document order.
// A picture with no description (descr, title) raises
// DOCX_IMAGE_NO_DESCRIPTION into the settings' warnings; its placeholder stays
// empty.
std::vector<ir::BlockPtr> convert_drawing(const core::Element& drawing,
                                          const WalkSettings& settings);
// One placeholder per v:imagedata of the picture, in document order; those
// inside a text box are left to the box's paragraphs.
std::vector<ir::BlockPtr> convert_pict(const core::Element& pict, const WalkSettings& settings);

// The placeholder for one picture: target the asset name (none without
// `asset`). The text is the description alone: without one it stays empty
// rather than spelling out a file name.
ir::BlockPtr image_alt(std::string alt, const ImageBlob* asset);

// "word/media/image1.png" (or with a leading "/") gives "media/image1.png";
// a part outside word/ keeps its whole path.
std::string asset_name_of(std::string_view partname);

}  // namespace kelvara::input::docx
