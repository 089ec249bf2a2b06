#include "kelvara/input/docx/rels.hpp"

#include <algorithm>

#include "kelvara/core/xml.hpp"

namespace kelvara::input::docx {

namespace {

constexpr std::string_view DEFAULT_MAIN_PART = "/word/document.xml";

std::string fold(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string attribute(const core::Element& element, std::string_view name) {
    const std::string* value = element.get(name);
    return value == nullptr ? std::string() : *value;
}

}  // namespace

std::vector<Relationship> parse_relationships(std::string_view xml) {
    const auto root = core::safe_fromstring(core::XmlBytes{xml});
    std::vector<Relationship> out;
    for (const auto& child : root->children) {
        if (!child->is_element() || core::local_name(child->tag) != "Relationship") {
            continue;
        }
        Relationship relationship{
            .rel_id = attribute(*child, "Id"),
            .reltype = attribute(*child, "Type"),
            .is_external = attribute(*child, "TargetMode") == "External",
            .target_ref = attribute(*child, "Target"),
        };
        if (relationship.rel_id.empty() || relationship.reltype.empty() ||
            relationship.target_ref.empty()) {
            continue;
        }
        out.push_back(std::move(relationship));
    }
    return out;
}

std::string rels_part_name(std::string_view partname) {
    const auto slash = partname.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : partname.substr(0, slash);
    const std::string_view file =
        slash == std::string_view::npos ? partname : partname.substr(slash + 1);
    return std::string(folder) + "/_rels/" + std::string(file) + ".rels";
}

std::string resolve_target(std::string_view source_partname, std::string_view target_ref) {
    // A fragment or query names a place inside the part, not another part.
    target_ref = target_ref.substr(0, target_ref.find_first_of("#?"));
    if (target_ref.empty()) {
        return {};
    }
    std::vector<std::string_view> segments;
    auto push_path = [&](std::string_view path) {
        std::size_t at = 0;
        while (at <= path.size()) {
            const auto end = std::min(path.find('/', at), path.size());
            const std::string_view segment = path.substr(at, end - at);
            at = end + 1;
            if (segment.empty() || segment == ".") {
                continue;
            }
            if (segment == "..") {
                if (segments.empty()) {
                    return false;
                }
                segments.pop_back();
                continue;
            }
            segments.push_back(segment);
        }
        return true;
    };
    if (target_ref.front() != '/') {
        const auto slash = source_partname.rfind('/');
        if (slash != std::string_view::npos && !push_path(source_partname.substr(0, slash))) {
            return {};
        }
    }
    if (!push_path(target_ref) || segments.empty()) {
        return {};
    }
    std::string out;
    for (const auto segment : segments) {
        out += '/';
        out += segment;
    }
    return out;
}

PartMapPackage::PartMapPackage(std::vector<PackagePart> parts) : parts_(std::move(parts)) {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        by_folded_name_.emplace(fold(parts_[i].partname), i);
    }
    main_partname_ = std::string(DEFAULT_MAIN_PART);
    if (const PackagePart* package_rels = part("/_rels/.rels")) {
        for (const auto& relationship : parse_relationships(package_rels->blob)) {
            if (relationship.reltype == RT_OFFICE_DOCUMENT && !relationship.is_external) {
                const std::string name = resolve_target("/", relationship.target_ref);
                if (!name.empty()) {
                    main_partname_ = name;
                }
                break;
            }
        }
    }
    if (const PackagePart* main_rels = part(rels_part_name(main_partname_))) {
        main_relationships_ = parse_relationships(main_rels->blob);
    }
}

const PackagePart* PartMapPackage::part(std::string_view partname) const {
    const auto found = by_folded_name_.find(fold(partname));
    return found == by_folded_name_.end() ? nullptr : &parts_[found->second];
}

const PackagePart* PartMapPackage::target_part(const Relationship& relationship) const {
    if (relationship.is_external) {
        return nullptr;
    }
    const std::string name = resolve_target(main_partname_, relationship.target_ref);
    return name.empty() ? nullptr : part(name);
}

std::vector<std::pair<std::string, const PackagePart*>> iter_rel_parts(
    const DocumentPackage& document, std::string_view reltype) {
    std::vector<std::pair<std::string, const PackagePart*>> out;
    for (const auto& relationship : document.main_relationships()) {
        if (relationship.reltype != reltype || relationship.is_external) {
            continue;
        }
        const PackagePart* target = document.target_part(relationship);
        if (target == nullptr) {
            // A broken relationship must not stop an otherwise readable document.
            continue;
        }
        out.emplace_back(relationship.rel_id, target);
    }
    return out;
}

}  // namespace kelvara::input::docx
