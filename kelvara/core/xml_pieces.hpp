#pragma once
// The safe XML parser of xml.hpp for a document read piece by piece: as each
// element closes, a callback sees it whole and may drop it from the tree, so
// that a large document is held only as far as it is still open.
#include <functional>
#include <vector>

#include "kelvara/core/xml.hpp"

namespace kelvara::core {

// Called as each element closes while a tree is being parsed, with the
// element complete and the elements it stands in, still being built (the
// root first, its parent last). Answering true drops the element from its
// parent at once, together with its tail.
using XmlElementClosed =
    std::function<bool(Element& element, const std::vector<Element*>& ancestors)>;

// safe_fromstring of raw bytes, under the same refusals, handing every
// closing element but the root to `on_close`. Returns the root without the
// elements that were dropped. An exception thrown by `on_close` ends the
// parse and passes through unchanged.
ElementPtr safe_fromstring_in_pieces(XmlBytes bytes, const XmlElementClosed& on_close);

}  // namespace kelvara::core
