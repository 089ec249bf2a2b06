#pragma once
// MathML (the tree or text a math source adapter returns) into the math IR:
// the element tree the math braille backend walks.
//
// Text is parsed with the entity-refusing XML parser; a tree nested
// deeper than MAX_MATHML_DEPTH is refused before anything else walks it. Then,
// in this order (each step relies on the ones before it): the namespace goes
// from every tag; `mspace` (but a line break), `mphantom` and invisible
// operators go, `mstyle` and `mpadded` become `mrow`; `semantics` and
// `maction` give way to the subtree they carry; `mfenced` becomes the `mrow`
// it stands for (its fences and separators as `mo`); a script slot that
// holds nothing (an empty row, or the zero-width space Office Math writers
// put in an empty group) goes with its script; a prime beside the term it
// marks becomes its superscript; an under-limit round an over-limit becomes
// the one element with both; single-child `mrow`s give way
// to their child; blank text goes; an accent written as its combining
// character takes the spacing mark the LaTeX reader writes; the second of two equal operators is
// marked as a likely typo; a comma grouping the digits of one number is
// marked tight; and a superscript ring after a number becomes a degree sign.
// The root itself is never rewritten, only what lies under it, but for an
// `mfenced` root, which becomes its `mrow` as well.
//
// Stateless; calls on different inputs may run on different threads.
#include <cstdint>
#include <string_view>

#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::math {

// The deepest element level a formula may reach; the root is level 1.
inline constexpr std::int64_t MAX_MATHML_DEPTH = 150;

// The normalized tree; the caller owns it. Malformed XML, a refused entity
// declaration and an over-deep tree come back as an `merror` tree whose
// `data-reason` says why; only other failures propagate.
core::ElementPtr normalize(std::string_view mathml);
// The same for a source adapter's answer, parsed already (or built in code):
// the tree is refused or tidied in place, a failure becomes its `merror`
// tree, exactly as the answer's text would have been. A tree that XML text
// cannot carry (or none at all) is refused with ValueError, as writing its
// text is.
core::ElementPtr normalize(core::SourceTree answer);

}  // namespace kelvara::frontend::math
