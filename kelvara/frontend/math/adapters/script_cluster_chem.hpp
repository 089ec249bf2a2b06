#pragma once
// The chemistry reading of a script cluster (H₂O, Fe³⁺, SO₄²⁻), tried first
// by the "script_cluster_chem" adapter. The cluster's atoms are rewritten as
// the text of a \ce formula (counts inline, a charge as "^{...}"), converted
// with the chemistry adapter's convert_ce, and the reading is kept only when
// the conversion is clean and the text looks chemical. The judgement is
// conservative: a lone one-letter symbol with a count (H₂) stays math.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelvara/frontend/math/adapters/script_cluster.hpp"

namespace kelvara::frontend::math::adapters {

// The chemistry MathML of the cluster, or absent when the cluster is not read
// as chemistry; then the caller builds scripts. Keeps no state, raises nothing.
std::optional<std::string> script_cluster_chem_reading(std::span<const ClusterAtom> atoms);

}  // namespace kelvara::frontend::math::adapters
