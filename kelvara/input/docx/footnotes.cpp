#include "kelvara/input/docx/footnotes.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/ordinal_label.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/docx/blocks.hpp"
#include "kelvara/input/docx/numbering.hpp"
#include "kelvara/input/docx/rels.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

// Page-layout notes (the separator lines), not content.
bool is_separator_type(const std::optional<std::string>& type) {
    return type && (*type == "separator" || *type == "continuationSeparator");
}

// The notes of every part of relationship type `reltype` (footnotes or
// endnotes: the same shape under other names), by id.
FootnoteMap build_note_map(const Package& package, std::string_view reltype,
                           std::string_view root_name, std::string_view note_name,
                           std::string_view code, std::string_view what,
                           core::WarningCollector* warnings, bool* unreadable) {
    FootnoteMap out;
    std::set<std::string, std::less<>> warned;
    // A broken notes part costs its notes, not the document.
    const auto lost = [&](const std::string& partname, const std::string& reason) {
        if (unreadable != nullptr) *unreadable = true;
        if (warnings != nullptr && warned.insert(partname).second) {
            warnings->warn(std::string(code),
                           "could not read the " + std::string(what) + " " + core::repr(partname) +
                               " in the document: " + reason + "; the " + std::string(note_name) +
                               " references stay as empty notes",
                           {.surface = partname, .source = "input.docx"});
        }
    };
    for (const auto& [rel_id, partname] : iter_rel_parts(package, reltype)) {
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
        if (local_of(*root) != root_name) {
            continue;
        }
        for (auto& child : root->children) {
            if (!child || local_of(*child) != note_name ||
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

}  // namespace

FootnoteMap build_footnote_map(const Package& package, core::WarningCollector* warnings,
                               bool* unreadable) {
    return build_note_map(package, RT_FOOTNOTES, "footnotes", "footnote",
                          "DOCX_FOOTNOTES_UNREADABLE", "footnotes", warnings, unreadable);
}

FootnoteMap build_endnote_map(const Package& package, core::WarningCollector* warnings,
                              bool* unreadable) {
    return build_note_map(package, RT_ENDNOTES, "endnotes", "endnote", "DOCX_ENDNOTES_UNREADABLE",
                          "endnotes", warnings, unreadable);
}

std::string endnote_format(const Package& package) {
    // Word numbers endnotes i, ii, iii unless the settings part says
    // otherwise (w:endnotePr/w:numFmt).
    std::string format = "lowerRoman";
    for (const auto& root : readable_rel_part_roots(package, RT_SETTINGS)) {
        for (const auto& child : root->children) {
            if (!child || !child->is_element() || local_of(*child) != "endnotePr") continue;
            for (const auto& pr : child->children) {
                if (!pr || !pr->is_element() || local_of(*pr) != "numFmt") continue;
                if (const auto value = ns_attr(*pr, W_PREFIX, "val"); value && !value->empty()) {
                    format = *value;
                }
            }
        }
    }
    return format;
}

std::shared_ptr<ir::Footnote> footnote_block(const core::Element& ref, const WalkSettings& settings,
                                             NoteKind kind) {
    const auto id = ns_attr(ref, W_PREFIX, "id");
    const FootnoteMap* notes = kind == NoteKind::end ? settings.endnotes : settings.footnotes;
    const bool unreadable =
        kind == NoteKind::end ? settings.endnotes_unreadable : settings.footnotes_unreadable;
    if (!id || id->empty() || notes == nullptr) {
        return nullptr;
    }
    const auto found = notes->find(*id);
    if (found == notes->end()) {
        if (unreadable) {
            return std::make_shared<ir::Footnote>(ir::BlockFields{.text = std::string()}, *id);
        }
        return nullptr;
    }
    // Notes do not nest: inside a note every reference resolves to nothing,
    // which also keeps a note that names itself from recursing.
    static const FootnoteMap no_footnotes;
    WalkSettings inner = settings;
    inner.footnotes = &no_footnotes;
    inner.endnotes = &no_footnotes;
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

std::string note_mark(std::int64_t number) {
    return std::string("[").append(std::to_string(number)).append("]");
}

std::string NoteCollector::add(std::shared_ptr<ir::Footnote> note) {
    ++last_number_;
    note->ref = std::to_string(last_number_);
    waiting_.push_back(std::move(note));
    return note_mark(last_number_);
}

std::string NoteCollector::add_end(std::shared_ptr<ir::Footnote> note) {
    ++last_end_number_;
    // A number the format cannot write (past the letters' or roman
    // numerals' range) is written in digits.
    std::string label;
    if (const auto numbering = list_numbering_of(end_format_)) {
        label = core::ordinal_label(last_end_number_, *numbering);
    }
    if (label.empty()) label = std::to_string(last_end_number_);
    note->ref = label;
    end_waiting_.push_back(std::move(note));
    return "[" + label + "]";
}

std::vector<ir::BlockPtr> NoteCollector::take_end() { return std::exchange(end_waiting_, {}); }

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
