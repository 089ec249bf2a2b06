#pragma once
// Score elements built by hand for the label tests.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"

namespace mapping_test {

using kelvara::core::ElementPtr;
using kelvara::core::XmlAttribute;

inline ElementPtr el(std::string tag, std::vector<ElementPtr> children = {},
                     std::vector<XmlAttribute> attributes = {}) {
    auto e = kelvara::core::make_element(std::move(tag), std::move(attributes));
    for (auto& child : children) e->append(child);
    return e;
}

inline ElementPtr tx(std::string tag, std::string text, std::vector<XmlAttribute> attributes = {}) {
    auto e = kelvara::core::make_element(std::move(tag), std::move(attributes));
    e->text = std::move(text);
    return e;
}

inline ElementPtr pitch(std::string step, std::string octave) {
    return el("pitch", {tx("step", std::move(step)), tx("octave", std::move(octave))});
}

// A music row of the given kind over `elem` (null for none).
inline std::shared_ptr<const kelvara_ide::ui::mapping::MusicXmlNode> music_row(std::string kind,
                                                                               ElementPtr elem) {
    auto node = std::make_shared<kelvara_ide::ui::mapping::MusicXmlNode>();
    node->tag = elem ? elem->tag : kind;
    node->kind = std::move(kind);
    node->elem = std::move(elem);
    return node;
}

inline ElementPtr direction(std::vector<ElementPtr> markers) {
    return el("direction", {el("direction-type", std::move(markers))});
}

}  // namespace mapping_test
