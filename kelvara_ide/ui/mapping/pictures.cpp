#include "kelvara_ide/ui/mapping/pictures.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara_ide::ui::mapping {

namespace {

using kelvara::core::Element;

// The attribute names a picture reference may sit under.
constexpr std::string_view REFERENCE_NAMES[] = {"href", "{http://www.w3.org/1999/xlink}href",
                                                "xlink:href"};

// The element's name without its namespace ("{uri}image" -> "image").
std::string_view local_name(const std::string& tag) {
    const std::size_t close = tag.starts_with('{') ? tag.find('}') : std::string::npos;
    return close == std::string::npos ? std::string_view(tag)
                                      : std::string_view(tag).substr(close + 1);
}

// How the image adapter marks a figure whose picture it could not read or
// size: the figure's root carries this error and names the picture in its
// <desc>.
constexpr std::string_view PICTURE_UNREADABLE = "cannot read image / SVG size";
constexpr std::string_view ERROR_ATTRIBUTE = "data-bk-error";

std::optional<std::string> refused_by_adapter(const Element& root) {
    const std::string* error = root.get(ERROR_ATTRIBUTE);
    if (error == nullptr || *error != PICTURE_UNREADABLE) return std::nullopt;
    for (const auto& child : root.children) {
        if (child && child->is_element() && local_name(child->tag) == "desc" && child->text &&
            !child->text->empty()) {
            return *child->text;
        }
    }
    return std::nullopt;
}

void add_once(std::vector<std::string>& out, const std::string& name) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
}

void collect_from_tree(const Element& root, const kelvara::core::GraphicAssetResolver* resolver,
                       std::vector<std::string>& out) {
    if (const std::optional<std::string> refused = refused_by_adapter(root)) {
        add_once(out, *refused);
        return;
    }
    std::vector<const Element*> stack{&root};
    while (!stack.empty()) {
        const Element* element = stack.back();
        stack.pop_back();
        // Children pushed last first, so the walk goes in document order.
        for (auto it = element->children.rbegin(); it != element->children.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
        if (!element->is_element() || local_name(element->tag) != "image") continue;
        for (const std::string_view attribute : REFERENCE_NAMES) {
            const std::string* reference = element->get(attribute);
            if (reference == nullptr || reference->empty()) continue;
            if (!reference->starts_with("data:") && !picture_available(resolver, *reference)) {
                add_once(out, *reference);
            }
            break;
        }
    }
}

}  // namespace

std::optional<std::string> refused_picture(const kelvara::core::Element& figure_root) {
    return refused_by_adapter(figure_root);
}

bool picture_available(const kelvara::core::GraphicAssetResolver* resolver,
                       const std::string& name) {
    if (resolver == nullptr) return false;
    try {
        return (*resolver)(name).has_value();
    } catch (const kelvara::core::Error&) {
        // A refusal (outside the folder, too large): not to be had either.
        return false;
    }
}

std::vector<std::string> unreadable_pictures(const kelvara::ir::DocumentIR& document,
                                             const kelvara::core::GraphicAssetResolver* resolver) {
    std::vector<std::string> out;
    std::vector<const kelvara::ir::Block*> stack;
    for (auto it = document.blocks.rbegin(); it != document.blocks.rend(); ++it) {
        if (*it) stack.push_back(it->get());
    }
    while (!stack.empty()) {
        const kelvara::ir::Block* block = stack.back();
        stack.pop_back();
        for (auto it = block->blocks.rbegin(); it != block->blocks.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
        if (block->kind() != kelvara::ir::BlockKind::graphic) continue;
        const auto& figure = static_cast<const kelvara::ir::EmbeddedBlock&>(*block);
        if (figure.tree) collect_from_tree(*figure.tree, resolver, out);
    }
    return out;
}

}  // namespace kelvara_ide::ui::mapping
