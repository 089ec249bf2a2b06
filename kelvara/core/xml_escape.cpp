#include "kelvara/core/xml_escape.hpp"

namespace kelvara::core {

std::string escape_xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

std::string quote_xml_attribute(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size() + 2);
    bool has_double = false;
    bool has_single = false;
    for (const char ch : value) {
        switch (ch) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '\n':
                escaped += "&#10;";
                break;
            case '\r':
                escaped += "&#13;";
                break;
            case '\t':
                escaped += "&#9;";
                break;
            default:
                has_double = has_double || ch == '"';
                has_single = has_single || ch == '\'';
                escaped += ch;
        }
    }
    if (!has_double) return '"' + escaped + '"';
    if (!has_single) return '\'' + escaped + '\'';
    std::string out = "\"";
    for (const char ch : escaped) {
        if (ch == '"') {
            out += "&quot;";
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string escape_xml_attribute(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#09;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace kelvara::core
