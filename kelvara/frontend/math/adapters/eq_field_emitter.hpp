#pragma once
// The MathML of EQ field nodes. Literal text is split into leaf atoms by the
// math text tokenizer (a comma never groups digits here: it separates
// arguments in this syntax); every construct becomes one element, except a
// zero displacement (nothing) and a list (its items' elements, one mrow
// when they are not exactly one). The elements carry bare tags; the caller
// places them under its namespaced root.
//
// The walk recurses along the nesting of argument lists, which the parser
// bounds (MAX_PARSE_DEPTH).
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/eq_field_syntax.hpp"

namespace kelvara::frontend::math::adapters::eq_field {

// Every run of neighbouring Text nodes of `nodes` joined into one.
NodeList collapse_text(const NodeList& nodes);

// The elements of a node list, in source order.
std::vector<core::ElementPtr> emit_sequence(const NodeList& nodes);

// A node list as exactly one element (an empty mrow when it has none).
core::ElementPtr emit_mrow(const NodeList& nodes);

// The elements of one node: none, one or more.
std::vector<core::ElementPtr> emit(const Node& node);

}  // namespace kelvara::frontend::math::adapters::eq_field
