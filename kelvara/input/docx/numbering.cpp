#include "kelvara/input/docx/numbering.hpp"

#include "kelvara/input/docx/package.hpp"
#include "kelvara/input/docx/props.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

constexpr std::string_view NUMBERING_TYPE_SUFFIX = "/numbering";

std::string attr(const core::Element& elem, std::string_view name) {
    return ns_attr(elem, W_PREFIX, name).value_or("");
}

const core::Element* w_child(const core::Element& elem, std::string_view name) {
    return first(elem, std::string(W_PREFIX) + std::string(name));
}

// Level → ordered, from the w:lvl children of an abstract definition.
std::map<std::int64_t, bool> level_formats(const core::Element& abstract) {
    std::map<std::int64_t, bool> out;
    for (const auto& child : abstract.children) {
        if (!child || local_of(*child) != "lvl") continue;
        const auto level = parse_decimal_integer(attr(*child, "ilvl"));
        if (!level) continue;
        // A level without a format shows decimal numbers, the format's default.
        std::string format = "decimal";
        if (const auto* num_fmt = w_child(*child, "numFmt")) format = attr(*num_fmt, "val");
        out.emplace(*level, format != "bullet" && format != "none" && !format.empty());
    }
    return out;
}

}  // namespace

Numbering Numbering::from_part(const core::Element& root) {
    std::map<std::string, std::map<std::int64_t, bool>, std::less<>> abstracts;
    for (const auto& child : root.children) {
        if (child && local_of(*child) == "abstractNum") {
            abstracts.emplace(attr(*child, "abstractNumId"), level_formats(*child));
        }
    }
    Numbering numbering;
    for (const auto& child : root.children) {
        if (!child || local_of(*child) != "num") continue;
        const auto* abstract_id = w_child(*child, "abstractNumId");
        if (abstract_id == nullptr) continue;
        const auto found = abstracts.find(attr(*abstract_id, "val"));
        if (found == abstracts.end()) continue;
        auto levels = found->second;
        // A level override may bring a level definition of its own.
        for (const auto& override_slot : child->children) {
            if (!override_slot || local_of(*override_slot) != "lvlOverride") continue;
            for (const auto& [level, ordered] : level_formats(*override_slot)) {
                levels[level] = ordered;
            }
        }
        numbering.lists_.emplace(attr(*child, "numId"), std::move(levels));
    }
    return numbering;
}

std::optional<bool> Numbering::ordered(std::string_view num_id, std::int64_t level) const {
    const auto list = lists_.find(num_id);
    if (list == lists_.end()) return std::nullopt;
    const auto found = list->second.find(level);
    if (found == list->second.end()) return std::nullopt;
    return found->second;
}

Numbering build_numbering(const Package& package) {
    for (const auto& rel : package.relationships()) {
        if (rel.is_external || !rel.type.ends_with(NUMBERING_TYPE_SUFFIX)) continue;
        try {
            return Numbering::from_part(*package.part_xml(rel.target_partname));
        } catch (const core::Error&) {
            // Unreadable definitions only cost the lists their numbers.
            return {};
        }
    }
    return {};
}

}  // namespace kelvara::input::docx
