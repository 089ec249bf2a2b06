#pragma once
// The Office Math element dispatch and the routines every handler is built
// from. A handler takes one OMML element and returns the MathML elements
// that stand where it stood (none, one or several), with bare tags.
//
// Matching: children are found by local name alone, whatever their
// namespace; a setting is the `val` attribute of a named child of a property
// element, in the Office Math namespace first, then unqualified.
//
// Depth: `convert` counts the handler calls in progress on this thread and
// flattens an element that would run at a level above MAX_CONVERT_DEPTH.
// Handlers reach nested content only through convert (wrap_children,
// mrow_of), so that count bounds the whole recursion.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/xml.hpp"

namespace kelvara::frontend::math::adapters::omml {

using Elements = std::vector<core::ElementPtr>;

// The tag without its "{namespace}".
std::string_view local(std::string_view tag) noexcept;

// Direct child elements named `name` (local name), in document order.
std::vector<const core::Element*> children_with(const core::Element& elem, std::string_view name);
// The first of them, or null.
const core::Element* first_child(const core::Element& elem, std::string_view name);

// One element through the handler table (flattened when unlisted or too deep).
Elements convert(const core::Element& node);
// Appends convert(node) to `parent`.
void append_converted(core::Element& parent, const core::Element& node);
// The converted direct children of `node`, concatenated, without wrapper.
Elements wrap_children(const core::Element& node);
// wrap_children as exactly one element: itself, an mrow of several, or an
// empty mrow.
core::ElementPtr mrow_of(const core::Element& node);
// Appends every converted child of `node` to `parent`.
void append_children_of(core::Element& parent, const core::Element& node);

// The `val` of `child_name` inside the first `pr_name` child of `node`.
std::optional<std::string> math_property(const core::Element& node, std::string_view pr_name,
                                         std::string_view child_name);
// The `val` of the first `child_name` child of `pr` (absent when `pr` is
// null). An empty value is the empty text, not absent.
std::optional<std::string> math_property_of(const core::Element* pr, std::string_view child_name);

// Handler calls in progress on this thread.
int convert_depth() noexcept;

// The element's own text (before its first child), trimmed of white space;
// empty when it has none.
std::string_view trimmed_text(const core::Element& node) noexcept;

// A new element with a bare tag and, when given, a text.
core::ElementPtr element(std::string tag, std::optional<std::string> text = std::nullopt);

// Runs, fractions, scripts and radicals.
Elements convert_run(const core::Element& node);
// How a run stands in a word set in upright type (\mathrm{for\ }, which
// pandoc writes as one plain-style run for each letter, then one of the
// four-per-em space): its letter, a word space, or neither.
enum class UprightPiece { none, letter, word_space };
UprightPiece upright_piece(const core::Element& run);
// The text of a run's m:t children, joined.
std::string run_text(const core::Element& run);
Elements convert_fraction(const core::Element& node);
Elements convert_ssub(const core::Element& node);
Elements convert_ssup(const core::Element& node);
Elements convert_ssubsup(const core::Element& node);
Elements convert_spre(const core::Element& node);
Elements convert_radical(const core::Element& node);

// N-ary operators, function applications and delimiters.
Elements convert_nary(const core::Element& node);
Elements convert_func(const core::Element& node);
Elements convert_delim(const core::Element& node);

// Tables, limits, decorations, boxes and phantoms.
Elements convert_matrix(const core::Element& node);
Elements convert_eqarr(const core::Element& node);
Elements convert_lim_low(const core::Element& node);
Elements convert_lim_upp(const core::Element& node);
Elements convert_group_chr(const core::Element& node);
Elements convert_bar(const core::Element& node);
Elements convert_acc(const core::Element& node);
Elements convert_box(const core::Element& node);
Elements convert_border_box(const core::Element& node);
Elements convert_phant(const core::Element& node);

}  // namespace kelvara::frontend::math::adapters::omml
