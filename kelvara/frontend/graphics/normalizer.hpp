#pragma once
// The graphics IR: the SVG text of any graphic source adapter, parsed into
// the element tree that the tactile rasterizer walks.
//
// The tree has no namespaces in element names (attribute keys keep theirs),
// no white-space-only text or tails, no comments or declarations, at most
// MAX_SVG_DEPTH levels, and `data-bk-gid` on every element: its pre-order
// index from "0" at the root, the key by which rasters, the studio's panes
// and diagnostics name an element. An element of another namespace than
// SVG's and the root's keeps it in `data-bk-foreign`. Text that does not parse, or nests too
// deep, gives a bare error tree (a lone `svg` with `data-bk-error`, no id).
// Every pass walks with an explicit stack; no shared state.
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::graphics {

inline constexpr std::int64_t MAX_SVG_DEPTH = 200;

core::ElementPtr normalize(std::string_view svg);
// The same for a source adapter's answer, parsed already: the tree is tidied
// in place; a failure with a surface becomes the error document's tree
// (numbered like any tree), one without a surface the bare error tree.
core::ElementPtr normalize(core::SourceTree answer);

// A lone `svg` whose only attribute is `data-bk-error` = `reason`.
core::ElementPtr error_svg(std::string reason);

// Writes `data-bk-gid` on every element, in pre-order from 0.
void assign_gids(core::Element& root);

}  // namespace kelvara::frontend::graphics
