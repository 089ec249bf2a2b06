#pragma once
// The one entry into the math frontend: one formula, in the dialect its
// context's `source` names, into the math IR (the normalized MathML tree).
//
// The adapter registered under the source converts the formula into a MathML
// tree (parsed once, or built in code), and `normalize` tidies that tree. A formula that cannot be
// read never makes the entry fail: it comes back as an `merror` tree, which
// the backend writes as one unknown cell with a warning. Only a source
// without an adapter (unregistered, or its optional library missing), or a
// failure of that fallback itself, gives no tree, with a warning that says
// so. The strict-mode error and programming errors always pass through: a
// strict run stops at its first diagnostic with the real code, and a defect
// in our code must never pass for unreadable input.
//
// Stateless and safe to call from several compile threads at once; warnings
// go to the collector of the context passed in (source "frontend.math").
#include <string_view>

#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::math {

// A formula held as bytes, handed to the adapter undecoded (each adapter
// decodes by its own rule).
struct FormulaBytes {
    std::string_view data;
};

// `formula` is the formula's source exactly as the caller holds it; a
// formula taken from prose keeps its delimiters ($...$, \(...\), \[...\]),
// which the adapter removes. Returns the root of the tree, owned by the
// caller and read-only from then on, or null when no adapter could be had.
core::ElementPtr parse_math_tree(std::string_view formula, const core::MathContext& ctx);
core::ElementPtr parse_math_tree(FormulaBytes formula, const core::MathContext& ctx);

}  // namespace kelvara::frontend::math
