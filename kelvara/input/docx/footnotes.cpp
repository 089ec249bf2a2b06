#include "kelvara/input/docx/footnotes.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/docx/blocks.hpp"
#include "kelvara/input/docx/rels.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

// Page-layout notes (the separator lines), not content.
bool is_separator_type(const std::optional<std::string>& type) {
    return type && (*type == "separator" || *type == "continuationSeparator");
}

}  // namespace

FootnoteMap build_footnote_map(const Package& package, core::WarningCollector* warnings,
                               bool* unreadable) {
    FootnoteMap out;
    std::set<std::string, std::less<>> warned;
    // A broken notes part costs its notes, not the document.
    const auto lost = [&](const std::string& partname, const std::string& reason) {
        if (unreadable != nullptr) *unreadable = true;
        if (warnings != nullptr && warned.insert(partname).second) {
            warnings->warn("DOCX_FOOTNOTES_UNREADABLE",
                           "could not read the footnotes " + core::repr(partname) +
                               " in the document: " + reason +
                               "; the footnote references stay as empty notes",
                           {.surface = partname, .source = "input.docx"});
        }
    };
    for (const auto& [rel_id, partname] : iter_rel_parts(package, RT_FOOTNOTES)) {
        core::ElementPtr root;
        try {
            root = package.part_xml(partname);
        } catch (const core::XmlParseError& error) {
            lost(partname, error.message());
            continue;
        } catch (const BadZipError& error) {
            lost(partname, error.message());
            continue;
        }
        if (local_of(*root) != "footnotes") {
            continue;
        }
        for (auto& child : root->children) {
            if (!child || local_of(*child) != "footnote" ||
                is_separator_type(ns_attr(*child, W_PREFIX, "type"))) {
                continue;
            }
            const auto id = ns_attr(*child, W_PREFIX, "id");
            if (id && !id->empty()) {
                out.insert_or_assign(*id, std::shared_ptr<const core::Element>(child));
            }
        }
    }
    return out;
}

std::shared_ptr<ir::Footnote> footnote_block(const core::Element& ref,
                                             const WalkSettings& settings) {
    const auto id = ns_attr(ref, W_PREFIX, "id");
    if (!id || id->empty() || settings.footnotes == nullptr) {
        return nullptr;
    }
    const auto found = settings.footnotes->find(*id);
    if (found == settings.footnotes->end()) {
        if (settings.footnotes_unreadable) {
            return std::make_shared<ir::Footnote>(ir::BlockFields{.text = std::string()}, *id);
        }
        return nullptr;
    }
    // Notes do not nest: inside a note every reference resolves to nothing,
    // which also keeps a note that names itself from recursing.
    static const FootnoteMap no_footnotes;
    WalkSettings inner = settings;
    inner.footnotes = &no_footnotes;
    inner.notes = nullptr;
    std::vector<std::string> contributions;
    for (const core::Element* child : iter_effective_body_children(*found->second)) {
        if (local_of(*child) != "p") {
            continue;  // tables and other block content of a note are dropped
        }
        for (const auto& block : convert_paragraph(*child, inner)) {
            if (const auto* math = dynamic_cast<const ir::MathBlock*>(block.get())) {
                contributions.push_back(
                    core::inline_math::wrap(math->source, math->text.value_or("")));
            } else if (block->text && !block->text->empty()) {
                contributions.push_back(*block->text);
            }
        }
    }
    std::string text;
    for (std::size_t i = 0; i < contributions.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += contributions[i];
    }
    return std::make_shared<ir::Footnote>(ir::BlockFields{.text = std::move(text)}, *id);
}

std::string note_mark(std::int64_t number) { return "[" + std::to_string(number) + "]"; }

std::string NoteCollector::add(std::shared_ptr<ir::Footnote> note) {
    ++last_number_;
    note->ref = std::to_string(last_number_);
    waiting_.push_back(std::move(note));
    return note_mark(last_number_);
}

void NoteCollector::add_marked(std::shared_ptr<ir::Footnote> note, std::string mark) {
    note->ref = std::string(core::strip_white_space(mark));
    waiting_.push_back(std::move(note));
}

std::vector<ir::BlockPtr> NoteCollector::take(std::size_t count) {
    count = std::min(count, waiting_.size());
    std::vector<ir::BlockPtr> out(waiting_.begin(),
                                  waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

}  // namespace kelvara::input::docx
