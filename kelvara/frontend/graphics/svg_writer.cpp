#include "kelvara/frontend/graphics/svg_writer.hpp"

namespace kelvara::frontend::graphics {

std::string escape_attribute(std::string_view value) {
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

std::string escape_content(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

void SvgNode::write(std::string& out) const {
    out += '<';
    out += tag;
    for (const auto& [name, value] : attributes) {
        out += ' ';
        out += name;
        out += "=\"";
        out += escape_attribute(value);
        out += '"';
    }
    const bool has_text = text && !text->empty();
    if (!has_text && children.empty()) {
        out += " />";
        return;
    }
    out += '>';
    if (has_text) out += escape_content(*text);
    for (const auto& child : children) child.write(out);
    out += "</";
    out += tag;
    out += '>';
}

std::string SvgNode::str() const {
    std::string out;
    write(out);
    return out;
}

}  // namespace kelvara::frontend::graphics
