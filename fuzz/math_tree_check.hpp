#pragma once
// What every math source adapter's harness also checks: the adapter's tree
// answer normalizes to the same tree as its text answer, and a tree that XML
// text could not carry is refused on both roads alike.
#include <cstdlib>
#include <string_view>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/normalizer.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::fuzz {

inline void check_tree_answer(const core::MathSourceAdapter& adapter, std::string_view input,
                              bool as_bytes) {
    core::ElementPtr from_text;
    core::ElementPtr from_tree;
    bool text_refused = false;
    bool tree_refused = false;
    try {
        from_text = frontend::math::normalize(as_bytes ? adapter.to_mathml_bytes(input)
                                                       : adapter.to_mathml(input));
    } catch (const core::ValueError&) {
        text_refused = true;
    }
    try {
        from_tree = frontend::math::normalize(as_bytes ? adapter.to_mathml_tree_bytes(input)
                                                       : adapter.to_mathml_tree(input));
    } catch (const core::ValueError&) {
        tree_refused = true;
    }
    if (text_refused != tree_refused) std::abort();
    if (!text_refused && !core::trees_equal(*from_text, *from_tree)) std::abort();
}

}  // namespace kelvara::fuzz
