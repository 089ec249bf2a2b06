#pragma once
// CSS style sheets of a drawing (the <style> elements of SVG 1.1 §6.4)
// cascaded into the style attribute of the elements they select, so that a
// reader of style attributes sees what the sheet sets.
//
// The cascade is CSS2's (§6.4): presentation attributes lie below every
// sheet rule (the reader already lets a style attribute win over them);
// among rules the higher specificity wins, then the later rule; the
// element's own style attribute wins over any normal rule; a rule's
// !important declaration wins over the style attribute, and the style
// attribute's own !important declarations over those.
//
// Read: type selectors, the universal selector, .class and #id, attribute
// tests ([a], [a=v], [a~=v], [a|=v], [a^=v], [a$=v], [a*=v]), :not() of
// one such simple selector, compounds of them (rect.bar[fill]), the
// descendant, child (>), adjacent (+) and following sibling (~)
// combinators, groups separated by commas (Selectors Level 3). Dynamic
// pseudo-classes (:hover, :focus, :active, :visited) select nothing in a
// drawing at rest and are dropped quietly (under :not() they hold).
// @media blocks are read for a printed page (Media Queries Level 4): the
// types print and all hold, the rest do not; of the features, a light
// colour scheme and (monochrome) hold, a dark scheme and (color) do not.
// A block that holds is read in its place, one that does not is passed
// over quietly; one whose query asks what a tactile page cannot answer
// (its width, its pointer) is skipped. Any other selector (structural
// pseudo-classes, namespaces, pseudo-elements), every other at-rule but
// @charset, and sheets of a type other than text/css are skipped and named
// in `skipped`. Comments are removed; declarations are written as the
// sheet has them, `!important` taken off.
//
// The tree is walked with an explicit stack; matching follows each
// element's chain of ancestors and the siblings before them, so cost grows
// with rules, elements, depth and the siblings a + or ~ step passes.
#include <string>
#include <vector>

#include "kelvara/core/xml.hpp"

namespace kelvara::core {

struct StyledTree {
    // A copy of the tree with the sheets cascaded; null when the tree holds
    // no <style> element or its sheets no rule that is read (nothing to
    // apply: the tree reads as it is).
    ElementPtr tree;
    // What was skipped, each named once in the order met ("@media",
    // "selector a[href]", "style type text/xsl").
    std::vector<std::string> skipped;
};

// True when the tree holds a <style> element (tags without namespace).
bool has_style_element(const Element& root);

// The tree with its style sheets applied (see above).
StyledTree apply_style_sheets(const Element& root);

}  // namespace kelvara::core
