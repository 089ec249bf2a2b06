#pragma once
// The leaf of the Word reader: the two namespaces it needs, namespace-blind
// tag and attribute accessors, element serialisation, and the two island
// forms in which an equation sits inside paragraph text (deferred Office Math
// for the math frontend, or ready MathML between "$" signs).
//
// Word XML is matched by local name whatever its namespace; only `w:` child
// lookups and `w:`/`r:` attributes are qualified, and an attribute that some
// producers write bare is read qualified first, bare second (ns_attr).
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/core/xml.hpp"

namespace kelvara::input::docx {

inline constexpr std::string_view W_NS =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view R_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view W_PREFIX =
    "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}";
inline constexpr std::string_view R_PREFIX =
    "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}";
inline constexpr std::string_view INLINE_MATH_OPEN = "$<math";
inline constexpr std::string_view INLINE_MATH_CLOSE = "</math>$";

using core::Element;

// The tag's local part ("{ns}p" gives "p").
std::string local(std::string_view tag);
// Local name of an element child; "" for comments and processing
// instructions, which every walk of the reader skips.
std::string local_of(const Element& node);

// The element and its subtree as self-contained XML text (namespace
// declarations included, no XML declaration).
std::string serialize(const Element& elem);

// First direct element child whose tag is exactly `qname`, or null.
const Element* first(const Element& elem, std::string_view qname);
// First direct element child whose local name is `local_name`, or null.
const Element* first_local(const Element& elem, std::string_view local_name);

// The qualified attribute `prefix` + `name` when present and non-empty,
// otherwise the bare attribute `name` as found (absent, or possibly empty).
std::optional<std::string> ns_attr(const Element& elem, std::string_view prefix,
                                   std::string_view name);

// Deferred island of an inline m:oMath: wrap("omml", serialize(omath)).
std::string inline_math_as_text(const Element& omath);
// Eager island of ready MathML: "$" + flattened MathML with "$" as "&#36;" + "$".
std::string wrap_inline_math(std::string_view mathml);
// Every run of white space becomes one space; both ends trimmed.
std::string flatten_xml(std::string_view xml);

}  // namespace kelvara::input::docx
