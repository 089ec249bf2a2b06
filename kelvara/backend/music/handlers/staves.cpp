// Multi-staff parts (BANA §29): a part whose notes stand on several staves is
// written as one stream per staff, parted like separate parts, so that the
// bar-over-bar layout aligns the hands. Each stream walks per-staff views of
// the measures: its own notes, clef and directions, the shared key, time,
// bar lines and everything else.
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/handlers/text_values.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::music::handlers {

namespace {

std::string staff_value(const Element& elem) {
    std::string staff = first_child_text(elem, "staff").value_or("");
    return staff.empty() ? std::string("1") : staff;
}

// A view holds the source tree's own child nodes: nothing below the view's
// element is copied. The views are only read (handed out as const), so
// sharing the nodes of a frozen tree with them is safe.
core::ElementPtr shared_node(const core::ElementChild& child) {
    return std::const_pointer_cast<Element>(std::shared_ptr<const Element>(child));
}

core::ElementPtr empty_view_of(const Element& elem) {
    return core::make_element(elem.tag, elem.attributes);
}

std::string staff_of_note(const Element& note) { return staff_value(note); }

std::string staff_of_direction(const Element& direction) { return staff_value(direction); }

std::shared_ptr<const Element> attributes_for_staff(const Element& attrs, std::string_view staff) {
    core::ElementPtr view = empty_view_of(attrs);
    for (const auto& child : attrs.children) {
        if (!child) continue;
        if (child->is_element() && child->tag == "staves") continue;
        if (child->is_element() && child->tag == "clef") {
            const std::string* number = child->get("number");
            const bool mine = number ? *number == staff : staff == "1";
            if (!mine) continue;
        }
        view->children.emplace_back(shared_node(child));
    }
    return view;
}

}  // namespace

std::shared_ptr<const Element> measure_for_staff(const Element& measure, std::string_view staff) {
    core::ElementPtr view = empty_view_of(measure);
    bool own_note = false;
    std::optional<std::size_t> first_other_note;
    // Where the measure steps back in time, the time another staff's notes
    // took is kept as a <forward> in their place, so that each <backup> of
    // the view still lands where it did in the measure (a direction set
    // back to one of this staff's notes is found there).
    const bool backs_up = std::any_of(
        measure.children.begin(), measure.children.end(), [](const core::ElementChild& child) {
            return child && child->is_element() && child->tag == "backup";
        });
    std::int64_t other_time = 0;
    const auto keep_other_time = [&] {
        if (other_time <= 0) return;
        core::ElementPtr forward = core::make_element("forward");
        core::ElementPtr duration = core::make_element("duration");
        duration->text = std::to_string(other_time);
        forward->append(std::move(duration));
        view->children.emplace_back(std::move(forward));
        other_time = 0;
    };
    for (const auto& child : measure.children) {
        if (!child) continue;
        if (child->is_element() && child->tag == "note") {
            if (staff_of_note(*child) != staff) {
                if (!first_other_note) first_other_note = view->children.size();
                if (backs_up && find_child(*child, "chord") == nullptr &&
                    find_child(*child, "grace") == nullptr) {
                    const std::optional<std::int64_t> duration =
                        parse_optional_integer(first_child_text(*child, "duration"));
                    if (duration && *duration > 0 && *duration < (std::int64_t{1} << 40))
                        other_time += *duration;
                }
                continue;
            }
            own_note = true;
        }
        keep_other_time();
        if (child->is_element() && child->tag == "attributes") {
            view->children.emplace_back(
                std::const_pointer_cast<Element>(attributes_for_staff(*child, staff)));
            continue;
        }
        if (child->is_element() && child->tag == "direction" && staff_of_direction(*child) != staff)
            continue;
        view->children.emplace_back(shared_node(child));
    }
    keep_other_time();
    // A staff with no note in a measure where another staff of the part
    // plays (one that begins at a later measure, or ends before the part
    // does) is silent there: its measure takes the measure rest, so that
    // the blank after the hand sign is not read as the measure's end.
    if (!own_note && first_other_note) {
        core::ElementPtr rest = core::make_element("note");
        rest->append(core::make_element("rest", {{"measure", "yes"}}));
        core::ElementPtr staff_number = core::make_element("staff");
        staff_number->text = std::string(staff);
        rest->append(std::move(staff_number));
        view->children.insert(
            view->children.begin() + static_cast<std::ptrdiff_t>(*first_other_note),
            std::move(rest));
    }
    return view;
}

namespace {

constexpr std::size_t KEPT_SYLLABLES = 2;

void add_note_syllables(const Element& note, PartSyllables& syllables) {
    const bool chord = find_child(note, "chord") != nullptr;
    using FirstNote = PartSyllables::FirstNote;
    if (syllables.first_note == FirstNote::in && !chord) syllables.first_note = FirstNote::after;
    if (syllables.first_note == FirstNote::before && find_child(note, "rest") == nullptr) {
        syllables.first_note = FirstNote::in;
    }
    for (const auto& lyric : note.children) {
        if (!lyric || !lyric->is_element() || lyric->tag != "lyric") continue;
        const Element* text = find_child(*lyric, "text");
        if (text == nullptr) continue;
        if (!text->text) continue;
        const std::string_view value = core::strip_white_space(*text->text);
        if (value.empty()) continue;
        if (syllables.first_note != FirstNote::in) syllables.off_first_note = true;
        if (syllables.texts.size() < KEPT_SYLLABLES) syllables.texts.emplace(value);
    }
}

}  // namespace

std::optional<std::string> text_event_syllable(const PartStaves& staves) {
    const PartSyllables& syllables = staves.syllables;
    if (syllables.off_first_note || syllables.texts.size() != 1) return std::nullopt;
    const std::string& text = *syllables.texts.begin();
    const auto blank =
        std::find_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
    if (blank == text.end()) return std::nullopt;
    return text;
}

void add_measure_staves(const Element& measure, PartStaves& staves) {
    for (const auto& child : measure.children) {
        if (!child || !child->is_element()) continue;
        if (child->tag == "note") {
            staves.noted.insert(staff_of_note(*child));
            add_note_syllables(*child, staves.syllables);
        }
        if (child->tag != "attributes") continue;
        for (const auto& clef : child->children) {
            if (!clef || !clef->is_element() || clef->tag != "clef") continue;
            if (upper_text(first_child_text(*clef, "sign").value_or("")) != "TAB") continue;
            const std::string* number = clef->get("number");
            staves.tablature.insert(number != nullptr && !number->empty() ? *number
                                                                          : std::string("1"));
        }
    }
}

namespace {

// The noted staves that are not tablature; none when every one is.
std::vector<std::string> notation_staves(const PartStaves& staves) {
    std::vector<std::string> kept;
    for (const std::string& staff : staves.noted) {
        if (!staves.tablature.contains(staff)) kept.push_back(staff);
    }
    return kept;
}

}  // namespace

std::vector<std::string> staff_streams(const PartStaves& staves) {
    if (staves.noted.size() < 2) return {};
    std::vector<std::string> kept = notation_staves(staves);
    // std::set orders by bytes: staff "10" before "2", as text comparison asks.
    if (kept.empty()) return {staves.noted.begin(), staves.noted.end()};
    return kept;
}

void warn_tablature_left_out(MusicBrailleContext& mctx, const PartStaves& staves) {
    if (staves.noted.size() < 2 || notation_staves(staves).empty()) return;
    for (const std::string& staff : staves.noted) {
        if (!staves.tablature.contains(staff)) continue;
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "tablature staff " + staff +
                      " is not written: braille music writes the notes of the part's staff "
                      "notation, which the tablature repeats");
    }
}

PartStaves part_staff_set(const Element& part) {
    PartStaves staves;
    for (const auto& measure : part.children) {
        if (measure && measure->is_element() && measure->tag == "measure") {
            add_measure_staves(*measure, staves);
        }
    }
    return staves;
}

std::vector<std::string> part_staves(const Element& part) {
    return staff_streams(part_staff_set(part));
}

void emit_staff_streams(CellList& cells, MusicBrailleContext& mctx, const Element& part,
                        const std::vector<std::string>& staves, const std::string& separator) {
    std::vector<const Element*> children;
    children.reserve(part.children.size());
    for (const auto& child : part.children) {
        if (child && child->is_element()) children.push_back(child.get());
    }
    if (staves.size() > MAX_STAFF_STREAMS) {
        // Every stream walks every shared element of the part again, so the
        // work grows with the number of staves times the part's length: a
        // part claiming more staves than any instrument has is walked once.
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "part uses " + std::to_string(staves.size()) + " staves; more than " +
                      std::to_string(MAX_STAFF_STREAMS) +
                      " are not split into staff streams (walked as one stream)");
        reset_part_reading_state(mctx);
        emit_measures(cells, mctx, children, separator);
        return;
    }
    for (std::size_t i = 0; i < staves.size(); ++i) {
        if (i > 0) cells.push_back(boundary_cell(mctx, "music_part_sep"));
        reset_part_reading_state(mctx);
        // Two staves of notation are the two hands of keyboard music; other
        // multi-staff parts (organ pedals, harp and the like) name no hand,
        // nor does a staff with the tablature of its notes beside it.
        if (staves.size() == 2) mctx.enter_keyboard_hand(i);
        // The views live as long as their stream is walked.
        std::vector<std::shared_ptr<const Element>> views;
        std::vector<const Element*> stream;
        stream.reserve(children.size());
        for (const Element* child : children) {
            if (child->tag == "measure") {
                views.push_back(measure_for_staff(*child, staves[i]));
                stream.push_back(views.back().get());
            } else {
                stream.push_back(child);
            }
        }
        emit_measures(cells, mctx, stream, separator);
        mctx.leave_keyboard_hand();
    }
}

}  // namespace kelvara::backend::music::handlers
