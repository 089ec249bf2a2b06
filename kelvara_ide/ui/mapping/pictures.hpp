#pragma once
// The pictures a document's figures name but that cannot be had: what a
// tactile export reports as missing from its pages, where the compile left
// only a warning.
#include <optional>
#include <string>
#include <vector>

namespace kelvara::core {
class GraphicAssetResolver;
struct Element;
}  // namespace kelvara::core

namespace kelvara::ir {
class DocumentIR;
}  // namespace kelvara::ir

namespace kelvara_ide::ui::mapping {

// The pictures named by the figures of `document` (nested blocks included)
// that cannot be had, in document order, each name once: a picture figure
// whose picture the image adapter could not read or size (the name its
// error document gives), and every other picture reference (<image href>,
// also xlink:href) that is not a data: URI and that `resolver` does not
// give (no answer, or a refusal). With no resolver every such reference counts: nothing can
// give it. Pure; safe on any thread the resolver is.
// The picture a figure made by the image adapter names when the adapter
// could not read or size it (the figure's SVG root is then its error
// document); absent for every other figure.
std::optional<std::string> refused_picture(const kelvara::core::Element& figure_root);

// True when `resolver` gives the picture `name`: it answers with bytes
// rather than nothing or a refusal. False without a resolver.
bool picture_available(const kelvara::core::GraphicAssetResolver* resolver,
                       const std::string& name);

std::vector<std::string> unreadable_pictures(const kelvara::ir::DocumentIR& document,
                                             const kelvara::core::GraphicAssetResolver* resolver);

}  // namespace kelvara_ide::ui::mapping
