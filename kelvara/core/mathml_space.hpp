#pragma once
// A MathML space of print an em wide or more (\quad, \qquad) parts two
// formulas, or a formula and its condition; thinner spaces are the spacing
// of one expression. The math front end keeps such spaces for the writer and
// the writer turns them into a blank, so both ask this one test.
#include "kelvara/core/xml.hpp"

namespace kelvara::core {

// True when `elem`'s "width" is written in em and is at least 1em. Looks at
// the width only: the callers decide which elements and line breaks count.
bool has_wide_em_width(const Element& elem);

}  // namespace kelvara::core
