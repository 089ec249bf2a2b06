#pragma once
// The JSON form of the inline nodes: writing a node (and a date's component)
// as its object and reading it back. Apart from inline.hpp so that code which
// only builds or walks nodes never sees a JSON type; serialize.hpp, which the
// writers and readers of the whole document include, brings this header too.
#include "kelvara/api/export.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara::ir {

// The node's object: "type", "surface", "span" when present, then the kind's
// own fields in declaration order unless omittable. A kind derived outside
// the engine (InlineKind::view) writes no fields of its own.
KELVARA_API core::Json to_dict(const InlineNode& node);

// "digits" always, then the component's other fields when present.
KELVARA_API core::Json to_dict(const DateComponent& component);

// The kind registered under a tag read from JSON. ValueError:
//   "inline node 'type' must be a string, got {type}"
//   "unknown inline node type: {tag}" (the failed lookup attached as its cause)
KELVARA_API const InlineKindInfo& inline_node_for(const core::Json& tag);

// Rebuilds one node from its decoded JSON object. Refuses malformed payloads
// with ValueError naming the field (see serde.hpp for the shared messages).
KELVARA_API InlinePtr from_dict(const core::Json& payload);
// The same loader under the name the document module uses for it.
inline InlinePtr inline_from_dict(const core::Json& payload) { return from_dict(payload); }

namespace detail {
// from_dict without its depth probe, for the block loader, which has probed
// the whole document already.
KELVARA_API InlinePtr inline_from_checked_dict(const core::Json& payload);
}  // namespace detail

}  // namespace kelvara::ir
