#pragma once
// What a record kind of the IR declares about its fields, apart from the
// JSON form: the wire-type table its loader checks values against, and the
// XML trees some fields hold. The record headers need these; the readers and
// writers of the JSON form (serde.hpp) build on them.
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::ir::serde {

// ---------------------------------------------------------------------------
// Wire types

// The kinds a converted field value can have. Each has the name the messages
// use: null ("null" in the list of accepted kinds, NoneType for a value),
// bool, int, float, str, list, tuple, dict, Span, Element.
enum class WireKind { null, boolean, integer, real, string, list, tuple, mapping, span, element };

// Name of a kind as a message names the type of a value (NoneType for null).
KELVARA_API std::string_view wire_kind_name(WireKind kind) noexcept;

// The kinds the declared field types of the IR give (declaration order kept).
namespace wire {
inline const std::vector<WireKind> string{WireKind::string};
inline const std::vector<WireKind> optional_string{WireKind::string, WireKind::null};
inline const std::vector<WireKind> integer{WireKind::integer};
inline const std::vector<WireKind> optional_integer{WireKind::integer, WireKind::null};
inline const std::vector<WireKind> boolean{WireKind::boolean};
inline const std::vector<WireKind> optional_span{WireKind::span, WireKind::null};
inline const std::vector<WireKind> optional_element{WireKind::element, WireKind::null};
// Any list of records (blocks, inline nodes, components, cells, braille blocks).
inline const std::vector<WireKind> list{WireKind::list};
// A fixed tuple (the dots of a cell).
inline const std::vector<WireKind> tuple{WireKind::tuple};
// A mapping from string to any value.
inline const std::vector<WireKind> mapping{WireKind::mapping};
}  // namespace wire

// One entry of a wire-type table: a field and the kinds its value may have.
struct WireField {
    std::string name{};
    std::vector<WireKind> accepted{};
};

// A record kind's wire-type table, written beside the kind from its declared
// field types. A field declared as any value has no entry and is not checked.
// Tables are built once (function-local statics) and only read afterwards.
class KELVARA_API WireTypes {
  public:
    WireTypes() = default;
    WireTypes(std::initializer_list<WireField> fields) : fields_(fields) {}
    explicit WireTypes(std::vector<WireField> fields) : fields_(std::move(fields)) {}

    // The accepted kinds of `field`, or null when the field has no entry.
    const std::vector<WireKind>* find(std::string_view field) const noexcept;
    const std::vector<WireField>& fields() const noexcept { return fields_; }

  private:
    std::vector<WireField> fields_;
};

// The names of the accepted kinds in their order, later duplicates dropped,
// joined with " or ": "str or null", "Span or null".
KELVARA_API std::string type_names(const std::vector<WireKind>& allowed);

// Checks a field value the loader has already turned into something that
// is not JSON (a Span, an XML element, a tuple of dots, a list of built
// records) against the table: only its kind is needed. Refuses with
// ValueError "{what} field {key} must be {names}, got {type}".
KELVARA_API void check_wire_kind(const WireTypes& types, std::string_view key, WireKind kind,
                                 std::string_view what);

// ---------------------------------------------------------------------------
// XML-tree fields

// The root element of an XML tree as a record field holds it: normalized
// (namespaces stripped) before it is frozen, then only read, so that records
// sharing it between threads never see it change.
using XmlTree = std::shared_ptr<const core::Element>;

// The element and its subtree as XML text, without an XML declaration.
KELVARA_API std::string serialize_xml_tree(const core::Element& elem);

}  // namespace kelvara::ir::serde
