#include "kelvara/frontend/math/utils.hpp"

#include <array>
#include <cstdio>
#include <utility>
#include <variant>

#include "kelvara/core/text.hpp"
#include "kelvara/core/xml_decode.hpp"

namespace kelvara::frontend::math {

namespace {

bool wrapped_in(std::string_view text, std::string_view open, std::string_view close) {
    return text.size() >= open.size() && text.starts_with(open) && text.ends_with(close);
}

}  // namespace

std::string strip_math_delimiters(std::string_view text) {
    if (text.size() >= 2 && text.front() == '$' && text.back() == '$') {
        return std::string(text.substr(1, text.size() - 2));
    }
    // Two characters on each side; "\(" and "\)" cannot overlap, so a text
    // that has both is at least four long.
    if (wrapped_in(text, "\\(", "\\)") || wrapped_in(text, "\\[", "\\]")) {
        return std::string(text.substr(2, text.size() - 4));
    }
    return std::string(text);
}

std::string merror_wrap(std::string_view surface, std::string_view reason) {
    std::string out = "<math xmlns=\"";
    out += MATHML_NS;
    out += "\"><merror data-reason=";
    out += quote_attribute(core::strip_xml_invalid_chars(reason));
    out += "><mtext>";
    out += escape_text(core::strip_xml_invalid_chars(surface));
    out += "</mtext></merror></math>";
    return out;
}

core::ElementPtr merror_tree(std::string_view surface, std::string_view reason) {
    const std::string ns = "{" + std::string(MATHML_NS) + "}";
    auto math = core::make_element(ns + "math");
    auto merror = math->append(core::make_element(
        ns + "merror", {{"data-reason", core::strip_xml_invalid_chars(reason)}}));
    auto text = merror->append(core::make_element(ns + "mtext"));
    std::string echoed = core::normalize_xml_line_ends(core::strip_xml_invalid_chars(surface));
    if (!echoed.empty()) text->text = std::move(echoed);
    return math;
}

core::XmlWriteOptions mathml_write_options() {
    return {.namespaces = core::XmlNamespaces::at_use,
            .root_declarations = {{"", std::string(MATHML_NS)}}};
}

std::string mathml_text(const core::SourceTree& answer) {
    if (const auto* failure = std::get_if<core::SourceFailure>(&answer)) {
        return merror_wrap(failure->surface.value_or(""), failure->reason);
    }
    const auto& tree = std::get<core::ElementPtr>(answer);
    if (!tree) throw core::ValueError("the math source adapter answered with no tree");
    return core::tostring(*tree, mathml_write_options());
}

std::optional<std::string> decode_source_bytes(std::string_view bytes, bool xml) {
    if (!xml) {
        if (!core::is_valid_utf8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    try {
        return core::decode_xml_bytes(bytes);
    } catch (const core::XmlDecodeError&) {
        return std::nullopt;
    }
}

std::string printable_bytes(std::string_view bytes) {
    const bool has_single = bytes.find('\'') != std::string_view::npos;
    const bool has_double = bytes.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out = "b";
    out += quote;
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == quote) {
            out += '\\';
            out += ch;
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (byte >= 0x20 && byte <= 0x7E) {
            out += ch;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(byte));
            out += hex;
        }
    }
    out += quote;
    return out;
}

core::ElementPtr mtext(std::string text) {
    auto element = core::make_element("mtext");
    element->text = std::move(text);
    return element;
}

core::ElementPtr mrow_wrap(std::vector<core::ElementPtr> children) {
    if (children.size() == 1) return std::move(children.front());
    auto row = core::make_element("mrow");
    for (auto& child : children) row->append(std::move(child));
    return row;
}

const AccentForm* accent_form(std::string_view chr) noexcept {
    static constexpr std::array<AccentForm, 15> FORMS = {{
        {"\u0302", "^", "true"},        // hat
        {"\u0303", "~", "false"},       // tilde
        {"\u0304", "\u00AF", "false"},  // bar (macron)
        {"\u0305", "\u00AF", "false"},  // bar (overline)
        {"\u20D7", "\u2192", "true"},   // vector arrow
        {"\u0307", "\u02D9", "false"},  // dot
        {"\u0308", "\u00A8", "false"},  // double dot
        {"\u20DB", "\u20DB", "false"},  // triple dot
        {"\u20DC", "\u20DC", "false"},  // four dots
        {"\u030C", "\u02C7", ""},       // check
        {"\u0306", "\u02D8", ""},       // breve
        {"\u0301", "\u00B4", ""},       // acute
        {"\u0300", "`", ""},            // grave
        {"\u030A", "\u02DA", ""},       // ring
        {"_", "\u00AF", "false"},       // pandoc's underline (\underline), the low line
    }};
    for (const AccentForm& form : FORMS)
        if (form.chr == chr) return &form;
    return nullptr;
}

}  // namespace kelvara::frontend::math
