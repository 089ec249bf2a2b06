#pragma once
// The math braille backend's entry points. translate_tree turns one
// normalized MathML tree into a flat list of braille cells; translate
// unpacks an inline math node and hands its tree on.
//
// A formula without a tree becomes one placeholder per surface character, a
// tree nested deeper than MAX_TREE_DEPTH one placeholder for the whole
// formula, each with one warning; everything else soft-fails inside the
// handlers. The received tree is never changed (the pipeline caches it and
// writes it into the proofreading output). Both entry points are reentrant:
// each call has its own context and output list.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/field_types.hpp"

namespace kelvara::core {
class BackendContext;
}
namespace kelvara::core::config {
class BrailleProfile;
}
namespace kelvara::ir {
class MathInline;
}

namespace kelvara::backend::math {

// The deepest element nesting translated; the root is at depth 1.
inline constexpr std::int64_t MAX_TREE_DEPTH = 150;

struct TranslateTreeOptions {
    // The formula's source text: provenance and the fallbacks.
    std::string_view surface = {};
    // The formula's leaf-local span; every cell carries it (or a narrower
    // `data-bk-span`).
    std::optional<core::Span> span = std::nullopt;
};

std::vector<ir::BrailleCell> translate_tree(const ir::serde::XmlTree& tree,
                                            core::BackendContext& ctx,
                                            const core::config::BrailleProfile& profile,
                                            const TranslateTreeOptions& options = {});

// The node's tree, surface and span through translate_tree.
std::vector<ir::BrailleCell> translate(const ir::MathInline& node, core::BackendContext& ctx,
                                       const core::config::BrailleProfile& profile);

}  // namespace kelvara::backend::math
