#pragma once
// Embedded equation-editor objects (w:object): the map of OLE object bytes by
// relationship id, and the inline MathML island an object becomes.
#include <optional>
#include <string>

#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx/package.hpp"
#include "kelvara/input/docx/walk.hpp"

namespace kelvara::input::docx {

OleBlobs build_ole_blob_map(const Package& package);

// The island of an equation object, or absent when the object is no equation.
std::optional<std::string> ole_object_to_inline_math(const core::Element& object,
                                                     const OleBlobs& ole_blobs);

}  // namespace kelvara::input::docx
