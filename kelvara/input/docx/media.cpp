#include "kelvara/input/docx/media.hpp"

#include <functional>
#include <set>

#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/docx/rels.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

std::string trimmed_attribute(const core::Element& elem, std::string_view name) {
    const std::string* value = elem.get(name);
    return value == nullptr ? std::string() : std::string(core::strip_white_space(*value));
}

// The first of the unqualified attributes whose value is not empty, trimmed.
// A value of blanks counts as given and trims to empty.
std::string first_given(const core::Element& elem, std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
        const std::string* value = elem.get(name);
        if (value != nullptr && !value->empty()) {
            return std::string(core::strip_white_space(*value));
        }
    }
    return {};
}

// Every element of the subtree in document order (the root first), walked
// with an explicit stack so that deep nesting costs no call stack. Below an
// element named `skip` nothing is visited.
void for_each_element(const core::Element& root,
                      const std::function<void(const core::Element&)>& visit,
                      std::string_view skip = {}) {
    std::vector<const core::Element*> stack{&root};
    while (!stack.empty()) {
        const core::Element* node = stack.back();
        stack.pop_back();
        if (!node->is_element()) {
            continue;
        }
        visit(*node);
        if (!skip.empty() && node != &root && local_of(*node) == skip) continue;
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (*it) {
                stack.push_back(it->get());
            }
        }
    }
}

// A picture that carries no description of its own (LibreOffice writes
// descr="" and no title, whatever alt text its source had): its place is
// kept, empty, and the reader is told, so that nothing is lost unsaid. Its
// name is the writer's label ("Image1"), which reads as noise, not as a
// description: it only tells which picture.
void warn_no_description(const WalkSettings& settings, const std::string& name) {
    if (settings.warnings == nullptr) return;
    const std::string which =
        name.empty() ? std::string("a picture") : "picture " + core::repr(name);
    settings.warnings->warn(
        "DOCX_IMAGE_NO_DESCRIPTION",
        which +
            " has no description (alt text); its place is left empty: give "
            "it a description in the document to have it read",
        {.surface = name.empty() ? std::nullopt : std::optional<std::string>(name),
         .source = "input.docx"});
}

const ImageBlob* lookup(const WalkSettings& settings, const std::optional<std::string>& rel_id) {
    if (settings.image_blobs == nullptr || !rel_id || rel_id->empty()) {
        return nullptr;
    }
    const auto found = settings.image_blobs->find(*rel_id);
    return found == settings.image_blobs->end() ? nullptr : &found->second;
}

}  // namespace

std::string asset_name_of(std::string_view partname) {
    while (!partname.empty() && partname.front() == '/') {
        partname.remove_prefix(1);
    }
    if (partname.starts_with("word/")) {
        partname.remove_prefix(5);
    }
    return std::string(partname);
}

ImageBlobs build_image_blob_map(const Package& package, core::WarningCollector* warnings) {
    ImageBlobs out;
    std::set<std::string, std::less<>> warned;
    for (const auto& [rel_id, partname] : iter_rel_parts(package, RT_IMAGE)) {
        std::string bytes;
        try {
            bytes = package.part_bytes(partname);
        } catch (const BadZipError& error) {
            if (warnings != nullptr && warned.insert(partname).second) {
                warnings->warn("DOCX_IMAGE_UNREADABLE",
                               "could not read the picture " + core::repr(partname) +
                                   " in the document: " + error.message(),
                               {.surface = partname, .source = "input.docx"});
            }
            continue;
        }
        if (bytes.empty()) {
            continue;
        }
        out.insert_or_assign(rel_id, ImageBlob{asset_name_of(partname), std::move(bytes)});
    }
    return out;
}

ir::BlockPtr image_alt(std::string alt, const ImageBlob* asset) {
    std::optional<std::string> target;
    if (asset != nullptr) {
        target = asset->asset_name;
    }
    return std::make_shared<ir::ImageAlt>(ir::BlockFields{.text = std::move(alt)},
                                          std::move(target));
}

std::vector<ir::BlockPtr> convert_drawing(const core::Element& drawing,
                                          const WalkSettings& settings) {
    // A lone picture's cNvPr is where writers put the file name (pandoc
    // writes it as descr), so only the members of a group, which have no
    // docPr of their own, take their text from it.
    std::size_t blips = 0;
    for_each_element(drawing, [&](const core::Element& node) {
        if (local_of(node) == "blip") ++blips;
    });
    const bool grouped = blips > 1;
    std::vector<ir::BlockPtr> out;
    std::string drawing_alt;
    std::string drawing_name;
    std::string member_alt;
    for_each_element(drawing, [&](const core::Element& node) {
        const std::string name = local_of(node);
        if (name == "docPr") {
            // Its name is Word's automatic label or the file name, never a
            // description.
            if (drawing_alt.empty()) {
                drawing_alt = first_given(node, {"descr", "title"});
                drawing_name = trimmed_attribute(node, "name");
            }
        } else if (name == "cNvPr") {
            if (grouped) member_alt = first_given(node, {"descr", "title"});
        } else if (name == "blip") {
            std::optional<std::string> rel_id = ns_attr(node, R_PREFIX, "embed");
            if (!rel_id || rel_id->empty()) {
                rel_id = ns_attr(node, R_PREFIX, "link");
            }
            std::string alt = member_alt.empty() ? drawing_alt : member_alt;
            if (alt.empty()) warn_no_description(settings, drawing_name);
            out.push_back(image_alt(std::move(alt), lookup(settings, rel_id)));
        }
    });
    return out;
}

std::vector<ir::BlockPtr> convert_pict(const core::Element& pict, const WalkSettings& settings) {
    std::vector<ir::BlockPtr> out;
    std::string shape_alt;
    // A text box's pictures are its paragraphs', read with the box's text.
    for_each_element(
        pict,
        [&](const core::Element& node) {
            const std::string name = local_of(node);
            if (name == "shape") {
                shape_alt = trimmed_attribute(node, "alt");
            } else if (name == "imagedata") {
                if (shape_alt.empty()) warn_no_description(settings, {});
                out.push_back(
                    image_alt(shape_alt, lookup(settings, ns_attr(node, R_PREFIX, "id"))));
            }
        },
        "txbxContent");
    return out;
}

}  // namespace kelvara::input::docx
