#include "kelvara/frontend/graphics/normalizer.hpp"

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

core::ElementPtr tidy(core::ElementPtr root) {
    // Before any other pass, so none of them sees a deeper tree.
    if (core::tree_depth_exceeds(*root, MAX_SVG_DEPTH)) {
        return error_svg("drawing nested deeper than 200 levels");
    }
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
