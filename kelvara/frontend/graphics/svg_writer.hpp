#pragma once
// The one writer of the flat SVG documents the description adapters build
// (primitives, figures, pictures): attributes in the order set, in double
// quotes, with &, <, >, " escaped and tab, line feed and carriage return as
// "&#09;", "&#10;", "&#13;"; content with &, < and > escaped; an element
// without content as "<tag ... />".
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::frontend::graphics {

std::string escape_attribute(std::string_view value);
std::string escape_content(std::string_view value);

struct SvgNode {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes = {};
    // Content: text, or the children (a node holds one or the other).
    std::optional<std::string> text = std::nullopt;
    std::vector<SvgNode> children = {};

    void write(std::string& out) const;
    std::string str() const;
};

}  // namespace kelvara::frontend::graphics
