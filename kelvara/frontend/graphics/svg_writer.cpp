#include "kelvara/frontend/graphics/svg_writer.hpp"

#include "kelvara/core/xml_escape.hpp"

namespace kelvara::frontend::graphics {

std::string escape_attribute(std::string_view value) { return core::escape_xml_attribute(value); }

std::string escape_content(std::string_view value) { return core::escape_xml_text(value); }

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
