#pragma once
// What every IR record family (document blocks, inline nodes, braille IR)
// shares when it turns into plain JSON and back: the omission rule, the
// payload guards with their messages, the typed-child check, XML-tree fields
// and the per-field wire-type check. The record modules pass in what differs
// (the factory, the expected kind, the words of the messages); this module
// knows none of the record types.
//
// A loader treats its payload as untrusted decoded JSON and answers any shape
// with a built record or with one of two refusals naming the field: a
// ValueError for a shape the field may not carry, a TypeError (from
// typed_child only) for a nested record of the wrong kind.
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/field_types.hpp"

namespace kelvara::ir::serde {

using core::Json;

// ---------------------------------------------------------------------------
// Wire types (the tables themselves are in field_types.hpp)

// Kind of a decoded JSON value. A boolean is never an integer, an integer is
// never a real and a real is never an integer (3.0 is a real).
KELVARA_API WireKind wire_kind_of(const Json& value) noexcept;

// Checks a field value that is still a decoded JSON value (a scalar, a list
// or mapping kept raw) against the table; returns `value` itself. Refuses
// with ValueError:
//   "{what} field {key} must be {names}, got a bool ({value})"
//   "{what} field {key} must be {names}, got {type}"
KELVARA_API const Json& check_wire_value(const WireTypes& types, std::string_view key,
                                         const Json& value, std::string_view what);

// ---------------------------------------------------------------------------
// Omission rule

// True when a document-IR payload leaves the field out: the value is null,
// equals the declared default, or is an empty list. `declared_default` is
// std::nullopt (no_default) for a field that declares none (a fresh list).
KELVARA_API bool is_omittable(const Json& value, const std::optional<Json>& declared_default);
inline constexpr std::nullopt_t no_default = std::nullopt;

// ---------------------------------------------------------------------------
// Payload guards

// A mapping, or a list holding a mapping, under a field the loader has no
// branch for: ValueError "field {key} carries a nested IR payload but has no
// deserialization branch; ...". Anything else passes.
KELVARA_API void reject_unhandled_nested_payload(std::string_view key, const Json& value);

// The payload itself when it is an object; otherwise ValueError
// "{what} payload must be an object, got {type}".
KELVARA_API const Json& require_payload_object(const Json& payload, std::string_view what);

// The payload itself when it is an object whose "type" equals `expected`;
// otherwise ValueError "{what} payload must carry type {expected}, got {tag}".
// A tagged root is also held to max_payload_depth (require_payload_depth).
KELVARA_API const Json& require_payload_type(const Json& payload, std::string_view expected,
                                             std::string_view what);

// The "type" tag of a payload whose tag selects the record kind. ValueError
// "{what} payload must be an object, got {type}", or
// "missing 'type' in {what} payload" when the tag is absent or null.
KELVARA_API const Json& require_payload_tag(const Json& payload, std::string_view what);

// Calls `read(key, value)` for each key of the payload, in payload order,
// that the kind declares in `fields`; "type" and undeclared keys are skipped.
// (`Payload` is always Json: as a template parameter it lets this header get
// by with the declaration of Json, the body being compiled in the .cpp files
// that call it, which include the JSON library.)
template <class Read, std::same_as<Json> Payload>
void for_each_declared_field(const Payload& payload, const std::vector<std::string>& fields,
                             Read read) {
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        const std::string& key = it.key();
        if (key == "type") continue;
        for (const std::string& field : fields) {
            if (field == key) {
                read(key, it.value());
                break;
            }
        }
    }
}

// The list under `key` (the payload's own, not a copy), or an empty list when
// the key is absent; null or any other value: ValueError
// "{what} field {key} must be a list, got {type}".
KELVARA_API const Json& payload_list(const Json& payload, std::string_view key,
                                     std::string_view what);

// A copy of the mapping under `key`, or an empty mapping when the key is
// absent; null or any other value: ValueError
// "{what} field {key} must be an object, got {type}".
KELVARA_API Json payload_mapping(const Json& payload, std::string_view key, std::string_view what);

// How deep a decoded IR payload may nest (arrays and objects; a scalar is
// depth 0). A real document IR is a few levels deep (document, table, row,
// cell, inline, span) plus whatever metadata holds; the limit keeps the
// recursive loaders, copies and messages far from the end of the stack.
inline constexpr std::size_t max_payload_depth = 512;

// Walks the payload with an explicit stack; refuses a deeper one with
// ValueError "{what} payload nests deeper than {limit} levels".
KELVARA_API void require_payload_depth(const Json& payload, std::string_view what,
                                       std::size_t limit = max_payload_depth);

// Decodes IR JSON text (a document, block, inline or braille payload read
// from a file or the proofreading JSON), checking the depth while the parser
// opens each array and object, so that a deep file is refused at the level
// where it passes the limit, before the rest of it is read or built:
// ValueError "{what} payload nests deeper than {limit} levels". Text that is
// not JSON: ValueError "{what} payload is not valid JSON: {detail}", with the
// library's error attached as the cause.
KELVARA_API Json parse_payload_json(std::string_view text, std::string_view what,
                                    std::size_t limit = max_payload_depth);

// ---------------------------------------------------------------------------
// Typed children

// Raises TypeError "{label} expects {expected}; got {child} ({kind} type {tag})".
// `tag_printed` is the tag already in printed form.
[[noreturn]] KELVARA_API void refuse_typed_child(std::string_view label, std::string_view expected,
                                                 std::string_view child, std::string_view kind,
                                                 std::string_view tag_printed);

// How a family rebuilds and recognises a child record.
template <class Record>
struct ChildRule {
    // Class name of the kind the child must be, for the message.
    std::string expected{};
    // True when a built child is of that kind (or one derived from it).
    std::function<bool(const Record&)> accepts{};
    // Builds a child from its mapping form; its own errors pass through.
    std::function<std::shared_ptr<const Record>(const Json&)> factory{};
    // Class name of a built child, for the message.
    std::function<std::string(const Record&)> class_name{};
};

// A child given in its JSON form: a mapping goes through the factory, then the
// built child must be of the expected kind; anything else is refused as a
// child of the wrong kind (its tag is the printed type name of the value).
// (`Payload` is always Json, for the reason given at for_each_declared_field.)
template <class Record, std::same_as<Json> Payload>
std::shared_ptr<const Record> typed_child(const Payload& payload, const ChildRule<Record>& rule,
                                          std::string_view label, std::string_view kind);

// A child that is already built is returned as the same object when it is of
// the expected kind, without calling the factory.
template <class Record>
std::shared_ptr<const Record> typed_child(const std::shared_ptr<const Record>& built,
                                          const ChildRule<Record>& rule, std::string_view label,
                                          std::string_view kind);

// ---------------------------------------------------------------------------
// XML-tree fields (XmlTree is in field_types.hpp)

// refuse_typed_child for an object payload, its "type" printed (None when
// absent), and for any other payload, named by its kind.
[[noreturn]] KELVARA_API void refuse_typed_object(std::string_view label, std::string_view expected,
                                                  std::string_view child, std::string_view kind,
                                                  const Json& payload);
[[noreturn]] KELVARA_API void refuse_typed_value(std::string_view label, std::string_view expected,
                                                 std::string_view kind, const Json& payload);

// A tree field's JSON value: null gives no tree; a string is parsed safely and
// stripped of namespaces; anything else is refused. Refusals (ValueError):
//   "{label} is not well-formed {fmt}: {error}"
//   "{label} must be None, a {fmt} string, or an ET.Element; got {type}"
KELVARA_API XmlTree deserialize_xml_tree(const Json& value, std::string_view label,
                                         std::string_view fmt);

// A tree handed over already built (still mutable, so not yet shared):
// stripped of namespaces in place and returned, frozen, as the same object
// (null stays null).
KELVARA_API XmlTree deserialize_xml_tree(core::ElementPtr elem, std::string_view label,
                                         std::string_view fmt);

// ---------------------------------------------------------------------------

template <class Record, std::same_as<Json> Payload>
std::shared_ptr<const Record> typed_child(const Payload& payload, const ChildRule<Record>& rule,
                                          std::string_view label, std::string_view kind) {
    if (payload.is_object()) {
        std::shared_ptr<const Record> child = rule.factory(payload);
        if (child && rule.accepts(*child)) return child;
        refuse_typed_object(label, rule.expected,
                            child ? rule.class_name(*child) : std::string("NoneType"), kind,
                            payload);
    }
    refuse_typed_value(label, rule.expected, kind, payload);
}

template <class Record>
std::shared_ptr<const Record> typed_child(const std::shared_ptr<const Record>& built,
                                          const ChildRule<Record>& rule, std::string_view label,
                                          std::string_view kind) {
    if (built && rule.accepts(*built)) return built;
    const std::string name = built ? rule.class_name(*built) : std::string("NoneType");
    refuse_typed_child(label, rule.expected, name, kind, core::repr(name));
}

}  // namespace kelvara::ir::serde
