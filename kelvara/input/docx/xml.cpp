#include "kelvara/input/docx/xml.hpp"

#include <cstdint>
#include <string>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::input::docx {

std::string local(std::string_view tag) { return core::local_name(tag); }

std::string local_of(const Element& node) {
    if (!node.is_element()) return {};
    return core::local_name(node.tag);
}

std::string serialize(const Element& elem) { return core::tostring(elem); }

const Element* first(const Element& elem, std::string_view qname) {
    for (const auto& child : elem.children) {
        if (child && child->is_element() && child->tag == qname) return child.get();
    }
    return nullptr;
}

const Element* first_local(const Element& elem, std::string_view local_name) {
    for (const auto& child : elem.children) {
        if (child && child->is_element() && local_of(*child) == local_name) return child.get();
    }
    return nullptr;
}

std::optional<std::string> ns_attr(const Element& elem, std::string_view prefix,
                                   std::string_view name) {
    std::string qualified(prefix);
    qualified += name;
    if (const std::string* value = elem.get(qualified); value != nullptr && !value->empty()) {
        return *value;
    }
    if (const std::string* bare = elem.get(name); bare != nullptr) return *bare;
    return std::nullopt;
}

// The island folds every white space into one blank, which suits the
// layout between the XML's tags. Other white space in the XML is the
// formula's own (pandoc writes \quad as an em quad run): written as a
// character reference it reaches the reader as typed, as in a display.
std::string inline_math_as_text(const Element& omath) {
    const std::string xml = serialize(omath);
    std::string kept;
    kept.reserve(xml.size());
    std::size_t i = 0;
    while (i < xml.size()) {
        const auto step = core::decode_utf8_at(xml, i);
        const char32_t cp = step.cp;
        const bool xml_space = cp == U' ' || cp == U'\t' || cp == U'\n' || cp == U'\r';
        if (step.fault == core::Utf8Fault::none && !xml_space &&
            core::inline_math::is_flattenable_space(cp)) {
            kept += "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
        } else {
            kept.append(xml, i, step.length);
        }
        i += step.length;
    }
    return core::inline_math::wrap("omml", kept);
}

std::string flatten_xml(std::string_view xml) {
    std::string out;
    out.reserve(xml.size());
    bool pending_space = false;
    std::size_t i = 0;
    while (i < xml.size()) {
        const auto step = core::decode_utf8_at(xml, i);
        const std::size_t width = step.length;
        if (step.fault == core::Utf8Fault::none && core::is_white_space(step.cp)) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(xml.substr(i, width));
        }
        i += width;
    }
    return out;
}

std::string wrap_inline_math(std::string_view mathml) {
    const std::string flat = flatten_xml(mathml);
    std::string out = "$";
    for (const char c : flat) {
        if (c == '$') {
            out += "&#36;";
        } else {
            out += c;
        }
    }
    out += '$';
    return out;
}

}  // namespace kelvara::input::docx
