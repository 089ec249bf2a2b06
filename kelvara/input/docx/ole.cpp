#include "kelvara/input/docx/ole.hpp"

namespace kelvara::input::docx {

// Equation objects are not read yet: no object becomes an island.
OleBlobs build_ole_blob_map(const Package&) { return {}; }

std::optional<std::string> ole_object_to_inline_math(const core::Element&, const OleBlobs&) {
    return std::nullopt;
}

}  // namespace kelvara::input::docx
