#include "kelvara/ir/serde.hpp"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_linear.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"

namespace kelvara::ir::serde {

using core::kind_name;
using core::repr;
using core::TypeError;
using core::ValueError;

std::string_view wire_kind_name(WireKind kind) noexcept {
    switch (kind) {
        case WireKind::null:
            return "NoneType";
        case WireKind::boolean:
            return "bool";
        case WireKind::integer:
            return "int";
        case WireKind::real:
            return "float";
        case WireKind::string:
            return "str";
        case WireKind::list:
            return "list";
        case WireKind::tuple:
            return "tuple";
        case WireKind::mapping:
            return "dict";
        case WireKind::span:
            return "Span";
        case WireKind::element:
            return "Element";
    }
    return "object";
}

WireKind wire_kind_of(const Json& value) noexcept {
    switch (value.type()) {
        case Json::value_t::null:
            return WireKind::null;
        case Json::value_t::boolean:
            return WireKind::boolean;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return WireKind::integer;
        case Json::value_t::number_float:
            return WireKind::real;
        case Json::value_t::string:
            return WireKind::string;
        case Json::value_t::array:
        case Json::value_t::binary:
            return WireKind::list;
        case Json::value_t::object:
        case Json::value_t::discarded:
            return WireKind::mapping;
    }
    return WireKind::mapping;
}

const std::vector<WireKind>* WireTypes::find(std::string_view field) const noexcept {
    for (const WireField& entry : fields_) {
        if (entry.name == field) return &entry.accepted;
    }
    return nullptr;
}

std::string type_names(const std::vector<WireKind>& allowed) {
    std::vector<WireKind> seen;
    std::string out;
    for (WireKind kind : allowed) {
        if (std::find(seen.begin(), seen.end(), kind) != seen.end()) continue;
        seen.push_back(kind);
        if (!out.empty()) out += " or ";
        out += kind == WireKind::null ? std::string_view("null") : wire_kind_name(kind);
    }
    return out;
}

namespace {

bool accepts(const std::vector<WireKind>& allowed, WireKind kind) {
    return std::find(allowed.begin(), allowed.end(), kind) != allowed.end();
}

[[noreturn]] void refuse_kind(std::string_view what, std::string_view key,
                              const std::vector<WireKind>& allowed, std::string_view got) {
    throw ValueError(std::string(what) + " field " + repr(key) + " must be " + type_names(allowed) +
                     ", got " + std::string(got));
}

}  // namespace

const Json& check_wire_value(const WireTypes& types, std::string_view key, const Json& value,
                             std::string_view what) {
    const std::vector<WireKind>* allowed = types.find(key);
    if (allowed == nullptr) return value;
    const WireKind kind = wire_kind_of(value);
    if (kind == WireKind::boolean && !accepts(*allowed, WireKind::boolean)) {
        refuse_kind(what, key, *allowed, "a bool (" + repr(value.get<bool>()) + ")");
    }
    if (!accepts(*allowed, kind)) refuse_kind(what, key, *allowed, kind_name(value));
    return value;
}

void check_wire_kind(const WireTypes& types, std::string_view key, WireKind kind,
                     std::string_view what) {
    const std::vector<WireKind>* allowed = types.find(key);
    if (allowed == nullptr || accepts(*allowed, kind)) return;
    refuse_kind(what, key, *allowed, wire_kind_name(kind));
}

bool is_omittable(const Json& value, const std::optional<Json>& declared_default) {
    if (value.is_null()) return true;
    // Same kind first: a boolean never equals an integer default here.
    if (declared_default && wire_kind_of(value) == wire_kind_of(*declared_default) &&
        value == *declared_default) {
        return true;
    }
    return value.is_array() && value.empty();
}

void reject_unhandled_nested_payload(std::string_view key, const Json& value) {
    bool nested = value.is_object();
    if (value.is_array()) {
        nested = std::any_of(value.begin(), value.end(),
                             [](const Json& entry) { return entry.is_object(); });
    }
    if (!nested) return;
    throw ValueError(
        "field " + repr(key) +
        " carries a nested IR payload but has no deserialization branch; register it in the "
        "deserializer \u2014 serialization is type-driven while deserialization dispatches on "
        "field name, so the two must be kept in sync");
}

const Json& require_payload_object(const Json& payload, std::string_view what) {
    if (payload.is_object()) return payload;
    throw ValueError(std::string(what) + " payload must be an object, got " + kind_name(payload));
}

const Json& require_payload_tag(const Json& payload, std::string_view what) {
    require_payload_object(payload, what);
    const auto tag = payload.find("type");
    if (tag == payload.end() || tag->is_null()) {
        throw ValueError("missing 'type' in " + std::string(what) + " payload");
    }
    return *tag;
}

const Json& require_payload_type(const Json& payload, std::string_view expected,
                                 std::string_view what) {
    require_payload_object(payload, what);
    // Every tagged root passes here first; the loaders, copies and messages
    // after it walk the payload recursively, so its depth is bounded now.
    require_payload_depth(payload, what);
    const auto it = payload.find("type");
    const bool matches =
        it != payload.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
    if (!matches) {
        const std::string tag = it == payload.end() ? core::repr_none() : repr(*it);
        throw ValueError(std::string(what) + " payload must carry type " + repr(expected) +
                         ", got " + tag);
    }
    return payload;
}

const Json& payload_list(const Json& payload, std::string_view key, std::string_view what) {
    static const Json empty_list = Json::array();
    const auto it = payload.find(key);
    if (it == payload.end()) return empty_list;
    if (it->is_array()) return *it;
    throw ValueError(std::string(what) + " field " + repr(key) + " must be a list, got " +
                     kind_name(*it));
}

Json payload_mapping(const Json& payload, std::string_view key, std::string_view what) {
    const auto it = payload.find(key);
    if (it == payload.end()) return Json::object();
    if (it->is_object()) return *it;
    throw ValueError(std::string(what) + " field " + repr(key) + " must be an object, got " +
                     kind_name(*it));
}

void require_payload_depth(const Json& payload, std::string_view what, std::size_t limit) {
    std::vector<std::pair<const Json*, std::size_t>> stack{{&payload, 0}};
    while (!stack.empty()) {
        const auto [value, depth] = stack.back();
        stack.pop_back();
        if (!value->is_array() && !value->is_object()) continue;
        if (depth + 1 > limit) {
            throw ValueError(std::string(what) + " payload nests deeper than " +
                             std::to_string(limit) + " levels");
        }
        for (const Json& entry : *value) stack.emplace_back(&entry, depth + 1);
    }
}

Json parse_payload_json(std::string_view text, std::string_view what, std::size_t limit) {
    // A leading byte-order mark is skipped, as the JSON library always did
    // for payloads.
    Json value;
    const auto problem =
        core::read_json_text(text, {.max_depth = limit, .refuse_byte_order_mark = false}, value);
    if (!problem) return value;
    if (problem->kind == core::JsonProblem::Kind::too_deep) {
        throw ValueError(std::string(what) + " payload nests deeper than " + std::to_string(limit) +
                         " levels");
    }
    core::throw_for_json_problem(
        *problem,
        ValueError(std::string(what) + " payload is not valid JSON: " + problem->message()));
}

void refuse_typed_child(std::string_view label, std::string_view expected, std::string_view child,
                        std::string_view kind, std::string_view tag_printed) {
    throw TypeError(std::string(label) + " expects " + std::string(expected) + "; got " +
                    std::string(child) + " (" + std::string(kind) + " type " +
                    std::string(tag_printed) + ")");
}

void refuse_typed_object(std::string_view label, std::string_view expected, std::string_view child,
                         std::string_view kind, const Json& payload) {
    const auto it = payload.find("type");
    const std::string tag = it == payload.end() ? core::repr_none() : core::repr(*it);
    refuse_typed_child(label, expected, child, kind, tag);
}

void refuse_typed_value(std::string_view label, std::string_view expected, std::string_view kind,
                        const Json& payload) {
    const std::string name = core::kind_name(payload);
    refuse_typed_child(label, expected, name, kind, core::repr(name));
}

std::string serialize_xml_tree(const core::Element& elem) { return core::tostring(elem); }

XmlTree deserialize_xml_tree(const Json& value, std::string_view label, std::string_view fmt) {
    if (value.is_null()) return nullptr;
    if (!value.is_string()) {
        throw ValueError(std::string(label) + " must be None, a " + std::string(fmt) +
                         " string, or an ET.Element; got " + kind_name(value));
    }
    core::ElementPtr root;
    try {
        root = core::safe_fromstring(value.get_ref<const std::string&>());
    } catch (const core::XmlParseError& error) {
        core::throw_with_cause(ValueError(std::string(label) + " is not well-formed " +
                                          std::string(fmt) + ": " + error.message()));
    }
    core::strip_namespace(*root);
    return root;
}

XmlTree deserialize_xml_tree(core::ElementPtr elem, std::string_view, std::string_view) {
    if (elem) core::strip_namespace(*elem);
    return elem;
}

}  // namespace kelvara::ir::serde
