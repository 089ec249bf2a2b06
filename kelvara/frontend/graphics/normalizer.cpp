#include "kelvara/frontend/graphics/normalizer.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/frontend/graphics/adapters/svg.hpp"

namespace kelvara::frontend::graphics {

core::ElementPtr error_svg(std::string reason) {
    return core::make_element("svg", {{"data-bk-error", std::move(reason)}});
}

void assign_gids(core::Element& root) {
    std::int64_t next = 0;
    std::vector<core::Element*> stack{&root};
    while (!stack.empty()) {
        core::Element* node = stack.back();
        stack.pop_back();
        // Comments and processing instructions take a number but no id.
        const std::int64_t id = next++;
        if (node->is_element()) node->set("data-bk-gid", std::to_string(id));
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
    }
}

namespace {

constexpr std::string_view SVG_NAMESPACE = "http://www.w3.org/2000/svg";

// The namespace of a tag as the parser writes it ("{uri}local"); empty for
// none.
std::string_view tag_namespace(const std::string& tag) {
    if (tag.empty() || tag.front() != '{') return {};
    const std::size_t close = tag.find('}');
    if (close == std::string::npos) return {};
    return std::string_view(tag).substr(1, close - 1);
}

// Marks the elements of another namespace than SVG's (and the root's) with
// `data-bk-foreign`, their namespace, before the names lose it: an editor's
// own elements (Inkscape's sodipodi:namedview) are no part of the drawing,
// and SVG 1.1 §23 has them passed over, not reported as SVG it lacks.
void mark_foreign(core::Element& root) {
    const std::string root_namespace(tag_namespace(root.tag));
    std::vector<core::Element*> stack{&root};
    while (!stack.empty()) {
        core::Element* node = stack.back();
        stack.pop_back();
        if (!node->is_element()) continue;
        const std::string_view ns = tag_namespace(node->tag);
        if (!ns.empty() && ns != SVG_NAMESPACE && ns != root_namespace) {
            node->set("data-bk-foreign", std::string(ns));
        }
        for (auto& child : node->children) {
            if (child) stack.push_back(child.get());
        }
    }
}

core::ElementPtr tidy(core::ElementPtr root) {
    // Before any other pass, so none of them sees a deeper tree.
    if (core::tree_depth_exceeds(*root, MAX_SVG_DEPTH)) {
        return error_svg("drawing nested deeper than 200 levels");
    }
    mark_foreign(*root);
    core::strip_namespace(*root);
    core::strip_whitespace_text(*root);
    assign_gids(*root);
    return root;
}

}  // namespace

core::ElementPtr normalize(std::string_view svg) {
    core::ElementPtr root;
    try {
        root = core::safe_fromstring(svg);
    } catch (const core::XmlParseError& error) {
        return error_svg("parse error: " + std::string(error.what()));
    }
    return tidy(std::move(root));
}

core::ElementPtr normalize(core::SourceTree answer) {
    if (auto* tree = std::get_if<core::ElementPtr>(&answer)) return tidy(std::move(*tree));
    auto& failure = std::get<core::SourceFailure>(answer);
    if (!failure.surface) return error_svg(std::move(failure.reason));
    return tidy(adapters::svg_error_tree(*failure.surface, failure.reason));
}

}  // namespace kelvara::frontend::graphics
