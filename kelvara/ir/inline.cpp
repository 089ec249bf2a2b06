#include "kelvara/ir/inline.hpp"

#include <nlohmann/json.hpp>
#include <typeinfo>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/span_json.hpp"
#include "kelvara/ir/inline_json.hpp"
#include "kelvara/ir/serde.hpp"

namespace kelvara::ir {

using core::Json;
using core::kind_name;
using core::repr;
using core::ValueError;
using serde::WireKind;

namespace {

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json();
}

Json optional_text(const Reading& value) { return value ? Json(*value) : Json(); }

// Adds a field unless the omission rule leaves it out.
void put(Json& out, std::string_view key, Json value, const std::optional<Json>& declared_default) {
    if (serde::is_omittable(value, declared_default)) return;
    out[std::string(key)] = std::move(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparing

bool InlineNode::own_fields_equal(const InlineNode&) const { return true; }

bool operator==(const InlineNode& a, const InlineNode& b) {
    if (&a == &b) return true;
    if (typeid(a) != typeid(b) || a.kind() != b.kind()) return false;
    return a.surface == b.surface && a.span == b.span && a.own_fields_equal(b);
}

bool Word::own_fields_equal(const InlineNode& other) const {
    return reading == static_cast<const Word&>(other).reading;
}

bool Date::own_fields_equal(const InlineNode& other) const {
    return components == static_cast<const Date&>(other).components;
}

bool MathInline::own_fields_equal(const InlineNode& other) const {
    const auto& that = static_cast<const MathInline&>(other);
    return source == that.source && tree == that.tree;
}

bool Unknown::own_fields_equal(const InlineNode& other) const {
    return reason == static_cast<const Unknown&>(other).reason;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Appends the kind's own fields (after "span") under the omission rule.
void write_own_fields(const InlineNode& node, Json& out) {
    switch (node.kind()) {
        case InlineKind::word:
            put(out, "reading", optional_text(static_cast<const Word&>(node).reading), Json());
            return;
        case InlineKind::date: {
            const auto& components = static_cast<const Date&>(node).components;
            if (components.empty()) return;
            Json written = Json::array();
            for (const DateComponent& component : components) written.push_back(to_dict(component));
            out["components"] = std::move(written);
            return;
        }
        case InlineKind::math_inline: {
            const auto& math = static_cast<const MathInline&>(node);
            put(out, "source", Json(math.source), Json(MathInline::default_source));
            if (math.tree) out["tree"] = serde::serialize_xml_tree(*math.tree);
            return;
        }
        case InlineKind::unknown:
            put(out, "reason", optional_text(static_cast<const Unknown&>(node).reason), Json());
            return;
        case InlineKind::number:
        case InlineKind::punct:
        case InlineKind::latin_word:
        case InlineKind::code_inline:
        case InlineKind::phonetic_inline:
        case InlineKind::space:
        case InlineKind::connector:
        case InlineKind::view:
            return;
    }
}

}  // namespace

Json to_dict(const InlineNode& node) {
    Json out = Json::object();
    out["type"] = std::string(node.tag());
    out["surface"] = node.surface;
    if (node.span) out["span"] = core::span_to_json(*node.span);
    write_own_fields(node, out);
    return out;
}

Json to_dict(const DateComponent& component) {
    Json out = Json::object();
    out["digits"] = component.digits;
    if (component.digits_span) out["digits_span"] = core::span_to_json(*component.digits_span);
    if (component.marker) out["marker"] = *component.marker;
    if (component.marker_span) out["marker_span"] = core::span_to_json(*component.marker_span);
    if (component.reading) out["reading"] = *component.reading;
    return out;
}

std::string DateComponent::surface() const { return marker ? digits + *marker : digits; }

std::optional<Span> DateComponent::span() const {
    std::vector<Span> halves;
    if (digits_span) halves.push_back(*digits_span);
    if (marker_span) halves.push_back(*marker_span);
    return core::merge_spans(halves);
}

// ---------------------------------------------------------------------------
// Registry

namespace {

InlineKindInfo plain_info(InlineKind kind, std::string_view type, std::string_view name) {
    return InlineKindInfo{
        .kind = kind,
        .type = type,
        .name = name,
        .fields = {"surface", "span"},
        .wire_types = {{"surface", serde::wire::string}, {"span", serde::wire::optional_span}},
    };
}

template <class Plain>
InlineKindInfo plain_info() {
    return plain_info(Plain::inline_kind, Plain::type, Plain::name);
}

InlineKindInfo with_field(InlineKindInfo info, std::string field, std::vector<WireKind> kinds) {
    info.fields.push_back(field);
    std::vector<serde::WireField> table = info.wire_types.fields();
    table.push_back({std::move(field), std::move(kinds)});
    info.wire_types = serde::WireTypes(std::move(table));
    return info;
}

std::vector<InlineKindInfo> build_registry() {
    using namespace serde::wire;
    std::vector<InlineKindInfo> kinds;
    kinds.push_back(with_field(plain_info(Word::inline_kind, Word::type, Word::name), "reading",
                               optional_string));
    kinds.push_back(plain_info<Number>());
    kinds.push_back(
        with_field(plain_info(Date::inline_kind, Date::type, Date::name), "components", list));
    kinds.push_back(plain_info<Punct>());
    kinds.push_back(plain_info<LatinWord>());
    kinds.push_back(plain_info<CodeInline>());
    kinds.push_back(plain_info<PhoneticInline>());
    kinds.push_back(with_field(
        with_field(plain_info(MathInline::inline_kind, MathInline::type, MathInline::name),
                   "source", string),
        "tree", optional_element));
    kinds.push_back(plain_info<Space>());
    kinds.push_back(plain_info<Connector>());
    kinds.push_back(with_field(plain_info(Unknown::inline_kind, Unknown::type, Unknown::name),
                               "reason", optional_string));
    return kinds;
}

}  // namespace

const std::vector<InlineKindInfo>& inline_kinds() {
    static const std::vector<InlineKindInfo> registry = build_registry();
    return registry;
}

const InlineKindInfo& inline_node_for(std::string_view tag) {
    for (const InlineKindInfo& info : inline_kinds()) {
        if (info.type == tag) return info;
    }
    try {
        throw core::KeyError(repr(tag));
    } catch (const core::KeyError&) {
        core::throw_with_cause(ValueError("unknown inline node type: " + repr(tag)));
    }
}

const InlineKindInfo& inline_node_for(const Json& tag) {
    if (!tag.is_string()) {
        throw ValueError("inline node 'type' must be a string, got " + kind_name(tag));
    }
    return inline_node_for(std::string_view(tag.get_ref<const std::string&>()));
}

const serde::WireTypes& date_component_wire_types() {
    using namespace serde::wire;
    static const serde::WireTypes table{
        {"digits", string},           {"digits_span", optional_span},
        {"marker", optional_string},  {"marker_span", optional_span},
        {"reading", optional_string},
    };
    return table;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

constexpr std::string_view date_component_what = "date component";

bool ends_with_span(std::string_view key) {
    return key.size() >= 5 && key.substr(key.size() - 5) == "_span";
}

// A span field's value: null stays absent, anything else must be a pair.
std::optional<Span> read_span(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return core::span_from_tuple(value);
}

std::optional<std::string> text_or_absent(const Json& checked) {
    if (checked.is_null()) return std::nullopt;
    return checked.get<std::string>();
}

DateComponent date_component(const Json& payload) {
    serde::require_payload_object(payload, date_component_what);
    const serde::WireTypes& types = date_component_wire_types();
    DateComponent out;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        const std::string& key = it.key();
        if (types.find(key) == nullptr) continue;
        if (ends_with_span(key)) {
            const std::optional<Span> span = read_span(it.value());
            serde::check_wire_kind(types, key, span ? WireKind::span : WireKind::null,
                                   date_component_what);
            (key == "digits_span" ? out.digits_span : out.marker_span) = span;
            continue;
        }
        const Json& value = serde::check_wire_value(types, key, it.value(), date_component_what);
        if (key == "digits") {
            out.digits = value.get<std::string>();
        } else if (key == "marker") {
            out.marker = text_or_absent(value);
        } else {
            out.reading = text_or_absent(value);
        }
    }
    return out;
}

// The converted values of one node payload, by field.
struct NodeValues {
    std::string surface;
    std::optional<Span> span;
    std::optional<std::string> reading;
    std::vector<DateComponent> components;
    std::string source{MathInline::default_source};
    serde::XmlTree tree;
    std::optional<std::string> reason;
};

void read_field(const InlineKindInfo& info, const std::string& what, const std::string& key,
                const Json& value, NodeValues& out) {
    const serde::WireTypes& types = info.wire_types;
    if (key == "span") {
        out.span = read_span(value);
        serde::check_wire_kind(types, key, out.span ? WireKind::span : WireKind::null, what);
        return;
    }
    if (key == "components" && value.is_array()) {
        std::vector<DateComponent> components;
        components.reserve(value.size());
        for (const Json& entry : value) components.push_back(date_component(entry));
        serde::check_wire_kind(types, key, WireKind::list, what);
        out.components = std::move(components);
        return;
    }
    if (key == "tree") {
        out.tree = serde::deserialize_xml_tree(value, "MathInline.tree", "MathML");
        serde::check_wire_kind(types, key, out.tree ? WireKind::element : WireKind::null, what);
        return;
    }
    serde::reject_unhandled_nested_payload(key, value);
    serde::check_wire_value(types, key, value, what);
    if (key == "surface") {
        out.surface = value.get<std::string>();
    } else if (key == "reading") {
        out.reading = text_or_absent(value);
    } else if (key == "source") {
        out.source = value.get<std::string>();
    } else if (key == "reason") {
        out.reason = text_or_absent(value);
    }
    // A "components" value that is not a list never gets here: the wire check
    // refuses it.
}

InlinePtr build(const InlineKindInfo& info, NodeValues v) {
    switch (info.kind) {
        case InlineKind::word:
            return std::make_shared<Word>(std::move(v.surface), v.span, std::move(v.reading));
        case InlineKind::number:
            return std::make_shared<Number>(std::move(v.surface), v.span);
        case InlineKind::date:
            return std::make_shared<Date>(std::move(v.surface), v.span, std::move(v.components));
        case InlineKind::punct:
            return std::make_shared<Punct>(std::move(v.surface), v.span);
        case InlineKind::latin_word:
            return std::make_shared<LatinWord>(std::move(v.surface), v.span);
        case InlineKind::code_inline:
            return std::make_shared<CodeInline>(std::move(v.surface), v.span);
        case InlineKind::phonetic_inline:
            return std::make_shared<PhoneticInline>(std::move(v.surface), v.span);
        case InlineKind::math_inline:
            return std::make_shared<MathInline>(std::move(v.surface), v.span, std::move(v.source),
                                                std::move(v.tree));
        case InlineKind::space:
            return std::make_shared<Space>(std::move(v.surface), v.span);
        case InlineKind::connector:
            return std::make_shared<Connector>(std::move(v.surface), v.span);
        case InlineKind::unknown:
            return std::make_shared<Unknown>(std::move(v.surface), v.span, std::move(v.reason));
        case InlineKind::view:
            break;
    }
    throw core::AssertionFailure("inline kind " + repr(info.type) + " has no constructor");
}

}  // namespace

namespace detail {

// The loader without the depth probe, for the block loader, which has already
// probed the whole document.
InlinePtr inline_from_checked_dict(const Json& payload) {
    const InlineKindInfo& info = inline_node_for(serde::require_payload_tag(payload, "inline"));
    const std::string what = std::string(info.name) + " node";
    NodeValues values;
    serde::for_each_declared_field(payload, info.fields,
                                   [&](const std::string& key, const Json& value) {
                                       read_field(info, what, key, value, values);
                                   });
    return build(info, std::move(values));
}

}  // namespace detail

InlinePtr from_dict(const Json& payload) {
    // The depth probe comes before anything prints a value of the payload.
    serde::require_payload_object(payload, "inline");
    serde::require_payload_depth(payload, "inline");
    return detail::inline_from_checked_dict(payload);
}

}  // namespace kelvara::ir

std::size_t std::hash<kelvara::ir::DateComponent>::operator()(
    const kelvara::ir::DateComponent& c) const noexcept {
    std::size_t h = std::hash<std::string>()(c.digits);
    const auto mix = [&h](std::size_t v) { h = h * 1000003u ^ v; };
    mix(c.digits_span ? std::hash<kelvara::core::Span>()(*c.digits_span) : 0x9e37u);
    mix(c.marker ? std::hash<std::string>()(*c.marker) : 0x7f4au);
    mix(c.marker_span ? std::hash<kelvara::core::Span>()(*c.marker_span) : 0x51edu);
    mix(c.reading ? std::hash<std::string>()(*c.reading) : 0x2c1bu);
    return h;
}
