#pragma once
// A parsed formula's tree as the engine's own XML tree, for a program that
// puts it into the document IR, whose math nodes hold that tree
// (ir::serde::XmlTree). The API's math header holds it only by handle, so
// this sits beside the facade rather than among the API's narrow headers,
// which name no engine type.
#include <memory>
#include <utility>

#include "kelvara/api/math.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::api::math {

struct MathTree::Held {
    std::shared_ptr<const core::Element> element;
};

// The handle of `element`; the null tree for a null element.
inline MathTree math_tree(std::shared_ptr<const core::Element> element) {
    if (!element) return {};
    return MathTree(
        std::make_shared<const MathTree::Held>(MathTree::Held{.element = std::move(element)}));
}

// The tree itself; null for the null tree.
inline std::shared_ptr<const core::Element> element_of(const MathTree& tree) {
    return tree ? tree.held()->element : nullptr;
}

}  // namespace kelvara::api::math
