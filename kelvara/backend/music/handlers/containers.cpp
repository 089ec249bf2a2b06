// The score, part and measure walk: every element reaches its handler in
// document order, with the reading-state resets of each level and the
// blank boundary cells by which the music layouts find parts and measures.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/handlers/text_values.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/music_roles.hpp"

namespace kelvara::backend::music::handlers {

namespace {

std::vector<const Element*> element_children(const Element& elem) {
    std::vector<const Element*> out;
    out.reserve(elem.children.size());
    for (const auto& child : elem.children) {
        if (child && child->is_element()) out.push_back(child.get());
    }
    return out;
}

// Puts a provenance field back however the walk below it ends.
class RestoreOnExit {
  public:
    explicit RestoreOnExit(std::optional<std::string>& field) : field_(field), saved_(field) {}
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;
    ~RestoreOnExit() { field_ = std::move(saved_); }

  private:
    std::optional<std::string>& field_;
    std::optional<std::string> saved_;
};

void set_if_present(std::optional<std::string>& field, const std::string* value) {
    if (value != nullptr && !value->empty()) field = *value;
}

bool is_note(const Element& elem) { return elem.tag == "note"; }

bool is_grace(const Element& elem) { return find_child(elem, "grace") != nullptr; }

std::optional<std::int64_t> positive_child(const Element& elem, std::string_view tag) {
    const std::optional<std::string> text = first_child_text(elem, tag);
    if (!text || text->empty() || text->size() > 9) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value > 0 ? std::optional<std::int64_t>(value) : std::nullopt;
}

// The beat of a meter in divisions of a quarter: the note of the beat type,
// or three of them in a compound meter (6/8, 9/8, 12/16: a dotted beat).
void read_timing(MusicBrailleContext& mctx, const Element& attributes) {
    if (const auto divisions = positive_child(attributes, "divisions")) {
        mctx.divisions = divisions;
        mctx.beat_length.reset();
    }
    if (!mctx.divisions) return;
    const Element* time = find_child(attributes, "time");
    const auto beats = time != nullptr ? positive_child(*time, "beats") : std::nullopt;
    const auto beat_type = time != nullptr ? positive_child(*time, "beat-type") : std::nullopt;
    if (beats && beat_type && (*mctx.divisions * 4) % *beat_type == 0) {
        std::int64_t beat = *mctx.divisions * 4 / *beat_type;
        if (*beats % 3 == 0 && *beats > 3 && *beat_type >= 8) beat *= 3;
        mctx.beat_length = beat;
    }
}

// The children of a measure of one voice with each direction that a
// <backup> set back in time moved to stand before the note sounding where
// it takes effect, as print sets it above that note. MuseScore writes a
// tempo change in the middle of a measure after the measure's notes, behind
// a <backup> to its place; read in document order it would follow the
// notes it comes before, and a <forward> returns to the end of the notes.
// A direction behind a <backup> that no such <forward> closes (the backup
// was to another staff's notes, left out of this hand) stays where it is.
// The children are returned as they are when a note follows a <backup> (a
// voice or staff read over the same time), when a duration cannot be read,
// or when nothing was set back.
// In a measure of several voices (`first_voice` given) the other voices'
// notes may follow a <backup>; a direction is set back only from a stretch
// after a <backup> that holds no note, and goes before a note of the first
// voice, the upper one, above which print sets it. A <forward> naming a
// voice is a silence of that voice, and such a measure is left as it is.
std::vector<const Element*> at_their_onsets(std::vector<const Element*> children,
                                            const std::string* first_voice = nullptr) {
    // Nothing is set back in a measure without a <backup>: most measures.
    if (std::none_of(children.begin(), children.end(),
                     [](const Element* child) { return child->tag == "backup"; })) {
        return children;
    }
    struct Placed {
        const Element* elem;
        std::int64_t onset;
        bool set_back;
    };
    std::vector<Placed> placed;
    placed.reserve(children.size());
    std::int64_t cursor = 0;
    std::int64_t reached = 0;
    bool any_set_back = false;
    bool backed = false;
    bool without_note = false;  // no note since the last <backup>
    const auto in_first_voice = [&](const Element& note) {
        if (first_voice == nullptr) return true;
        const std::string voice = trim_text(first_child_text(note, "voice").value_or(""));
        return (voice.empty() ? std::string("1") : voice) == *first_voice;
    };
    std::vector<std::size_t> pending;  // set back, waiting for the return
    for (const Element* child : children) {
        if (is_note(*child)) {
            if (backed && in_first_voice(*child)) return children;
            // A direction just before another voice's notes is that voice's.
            without_note = false;
            pending.clear();
            if (find_child(*child, "chord") != nullptr || is_grace(*child)) {
                placed.push_back({child, cursor, false});
                continue;
            }
            const auto duration = positive_child(*child, "duration");
            if (!duration) return children;
            placed.push_back({child, cursor, false});
            cursor += *duration;
            reached = std::max(reached, cursor);
        } else if (child->tag == "backup" || child->tag == "forward") {
            const auto duration = positive_child(*child, "duration");
            if (!duration) return children;
            if (first_voice != nullptr && find_child(*child, "voice") != nullptr) return children;
            backed = backed || child->tag == "backup";
            without_note = without_note || child->tag == "backup";
            cursor += child->tag == "backup" ? -*duration : *duration;
            placed.push_back({child, cursor, false});
            if (child->tag == "forward" && cursor == reached) {
                for (const std::size_t k : pending) placed[k].set_back = true;
                any_set_back = any_set_back || !pending.empty();
                pending.clear();
            }
        } else {
            if (child->tag == "direction" && cursor < reached && without_note)
                pending.push_back(placed.size());
            placed.push_back({child, cursor, false});
        }
    }
    if (!any_set_back) return children;
    // Each set-back direction goes before the first note that begins at or
    // after its place, and before the grace notes leading into that note; a
    // direction with no such note (its place inside the last note) stays
    // where it stood. The notes begin in time order, so a halving search
    // finds that note.
    std::vector<std::vector<const Element*>> before(placed.size());
    std::vector<std::size_t> starts;  // indices of the notes that begin a time
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const Element& elem = *placed[k].elem;
        if (is_note(elem) && find_child(elem, "chord") == nullptr && !is_grace(elem) &&
            in_first_voice(elem))
            starts.push_back(k);
    }
    for (Placed& item : placed) {
        if (!item.set_back) continue;
        const auto target = std::partition_point(starts.begin(), starts.end(), [&](std::size_t k) {
            return placed[k].onset < item.onset;
        });
        if (target == starts.end()) {
            item.set_back = false;
            continue;
        }
        // It also goes before a direction written in place at a later time
        // (the next tempo of an accelerando, written before its note), so
        // that the markings keep their order in time.
        std::size_t k = *target;
        while (k > 0 && !placed[k - 1].set_back &&
               ((is_note(*placed[k - 1].elem) && is_grace(*placed[k - 1].elem)) ||
                (placed[k - 1].elem->tag == "direction" && placed[k - 1].onset > item.onset)))
            --k;
        before[k].push_back(item.elem);
    }
    std::vector<const Element*> out;
    out.reserve(children.size());
    for (std::size_t k = 0; k < placed.size(); ++k) {
        out.insert(out.end(), before[k].begin(), before[k].end());
        if (!placed[k].set_back) out.push_back(placed[k].elem);
    }
    return out;
}

// A view of `measure` holding its element children in the order given.
std::shared_ptr<const Element> in_order(const Element& measure,
                                        const std::vector<const Element*>& order) {
    std::unordered_map<const Element*, const core::ElementChild*> nodes;
    nodes.reserve(measure.children.size());
    for (const auto& child : measure.children) {
        if (child) nodes.emplace(child.get(), &child);
    }
    core::ElementPtr view = core::make_element(measure.tag, measure.attributes);
    view->children.reserve(order.size());
    for (const Element* elem : order) {
        view->children.emplace_back(
            std::const_pointer_cast<Element>(std::shared_ptr<const Element>(*nodes.at(elem))));
    }
    return view;
}

}  // namespace

std::string measure_separator(const MusicBrailleContext& mctx) {
    // Any value of the switch but "space" turns the separator off.
    return mctx.profile.typed_features().music.measure_separator_space ? "space" : "";
}

std::string_view measure_boundary_role(const MusicBrailleContext& mctx) {
    return mctx.rest_in_count ? ir::MUSIC_LAYOUT_REST_MEASURE_SEP : "music_measure_sep";
}

ir::BrailleCell boundary_cell(const MusicBrailleContext& mctx, std::string_view role) {
    return ir::BrailleCell::from_mask(0, std::string(role), mctx.span, std::nullopt);
}

void emit_score_partwise(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    plan_slurs(mctx, elem);
    emit_score_headings(cells, mctx, elem);
    mctx.score_measure_count = 0;
    for (const Element* child : element_children(elem)) {
        if (child->tag != "part") continue;
        std::size_t count = 0;
        for (const Element* inner : element_children(*child)) count += inner->tag == "measure";
        mctx.score_measure_count = std::max(mctx.score_measure_count, count);
    }
    bool part_seen = false;
    for (const Element* child : element_children(elem)) {
        if (child->tag == "part") {
            if (part_seen) cells.push_back(boundary_cell(mctx, "music_part_sep"));
            part_seen = true;
        }
        emit_element(cells, mctx, *child);
    }
}

void emit_part(CellList& cells, MusicBrailleContext& mctx, const Element& elem) {
    RestoreOnExit restore(mctx.current_part_id);
    set_if_present(mctx.current_part_id, elem.get("id"));
    emit_part_heading(cells, mctx, elem);
    const std::string separator = measure_separator(mctx);
    const PartStaves staff_set = part_staff_set(elem);
    mctx.text_event_syllable = text_event_syllable(staff_set);
    warn_tablature_left_out(mctx, staff_set);
    const std::vector<std::string> staves = staff_streams(staff_set);
    if (staves.empty()) {
        reset_part_reading_state(mctx);
        emit_measures(cells, mctx, element_children(elem), separator);
    } else {
        emit_staff_streams(cells, mctx, elem, staves, separator);
    }
}

void emit_measures(CellList& cells, MusicBrailleContext& mctx,
                   const std::vector<const Element*>& children, const std::string& separator) {
    bool measure_seen = false;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const Element* child = children[i];
        if (child->tag == "measure") {
            plan_measure_rests(mctx, [&](std::size_t k, bool first) {
                if (i + k >= children.size() || children[i + k]->tag != "measure") {
                    return RestFit::none;
                }
                return is_measure_of_rest(*children[i + k], first);
            });
            if (measure_seen && separator == "space") {
                cells.push_back(boundary_cell(mctx, measure_boundary_role(mctx)));
            }
            measure_seen = true;
        }
        emit_element(cells, mctx, *child);
    }
    emit_lacking_measures(cells, mctx,
                          static_cast<std::size_t>(
                              std::count_if(children.begin(), children.end(),
                                            [](const Element* c) { return c->tag == "measure"; })),
                          measure_seen && separator == "space");
}

namespace {

// Children of a measure that write nothing in braille.
bool writes_nothing(const Element& child) {
    if (child.tag == "print") return true;
    if (child.tag == "direction") return direction_prints_nothing(child);
    if (child.tag != "attributes") return false;
    for (const Element* inner : element_children(child)) {
        if (inner->tag != "divisions" && inner->tag != "measure-style") return false;
    }
    return true;
}

// A rest written as the measure rest (emit_rest): marked so, or without a
// value, or a whole rest; never dotted.
bool is_measure_rest_note(const Element& note) {
    const Element* rest = find_child(note, "rest");
    if (rest == nullptr || find_child(note, "dot") != nullptr) return false;
    if (find_child(note, "grace") != nullptr || find_child(note, "chord") != nullptr) return false;
    const std::string* measure = rest->get("measure");
    if (measure != nullptr && trim_text(*measure) == "yes") return true;
    const std::optional<std::string> type = first_child_text(note, "type");
    return !type || trim_text(*type) == "whole";
}

// A sign at the measure's end that may follow the rest of a run's last
// measure: a bar line with a repeat, an ending or a double or final double
// bar style, or a direction. It stands after the run's rest, where it stood
// after that measure's own rest, and ends the run there, as the print ends
// its multiple rest at such a sign (the count itself: Music Braille Code
// 1997, 4.3). A plain bar line is not one of them.
bool may_follow_run(const Element& child) {
    if (child.tag == "direction") return true;
    if (child.tag != "barline") return false;
    const std::string* location = child.get("location");
    if (location != nullptr && trim_text(*location) != "right") return false;
    bool written = false;
    for (const Element* inner : element_children(child)) {
        if (inner->tag == "repeat" || inner->tag == "ending") {
            written = true;
        } else if (inner->tag == "bar-style") {
            const std::string style = lower_text(trim_text(inner->text.value_or("")));
            written = written || style == "light-heavy" || style == "light-light" ||
                      style == "heavy-light" || style == "heavy-heavy";
        } else {
            return false;
        }
    }
    return written;
}

// A measure in which the part writes neither a note nor a rest (only a
// <forward>, or nothing at all) keeps its place with the measure rest, in
// every format: a part with no note in a measure shows the whole rest there
// (Music Braille Code 2015, bar-over-bar format; a silent measure is a
// measure of rest, and a measure that shows nothing reads as lost). In the
// single-line format each such measure writes its own rest.
void emit_silent_measure_rest(CellList& cells, MusicBrailleContext& mctx,
                              std::size_t measure_start) {
    for (std::size_t i = measure_start; i < cells.size(); ++i) {
        const auto& role = cells[i].role();
        if (role == "music_note" || role == "music_rest" || role == "music_unknown" ||
            role == ir::MUSIC_LAYOUT_MEASURE_REST) {
            return;
        }
    }
    emit_cells_for_entity(cells, mctx,
                          {.topic = "rests",
                           .entity = rest_entity_name("whole"),
                           .role = ir::MUSIC_REST,
                           .source_text = "rest:whole"});
}

}  // namespace

void emit_lacking_measures(CellList& cells, const MusicBrailleContext& mctx, std::size_t written,
                           bool separated) {
    for (std::size_t k = written; separated && k < mctx.score_measure_count; ++k) {
        cells.push_back(boundary_cell(mctx, ir::MUSIC_LAYOUT_REST_MEASURE_SEP));
        emit_silent_rest(cells, mctx);
    }
}

void emit_silent_rest(CellList& cells, const MusicBrailleContext& mctx) {
    emit_cells_for_entity(cells, mctx,
                          {.topic = "rests",
                           .entity = rest_entity_name("whole"),
                           .role = ir::MUSIC_LAYOUT_MEASURE_REST,
                           .source_text = "rest:whole"});
}

RestFit is_measure_of_rest(const Element& measure, bool first) {
    const std::vector<const Element*> children = element_children(measure);
    std::size_t notes = 0;
    bool after_rest = false;
    bool closed = false;
    for (const Element* child : children) {
        if (is_note(*child)) {
            if (++notes > 1 || !is_measure_rest_note(*child)) return RestFit::none;
            after_rest = true;
            continue;
        }
        // A direction the print does not show (a playback tempo, an empty
        // text) neither breaks a run nor ends it: the print's multiple rest
        // goes on over it (Music Braille Code 1997, 4.3).
        if (writes_nothing(*child)) continue;
        // A step back or forward in time writes no sign: one staff's view
        // of a keyboard measure keeps the other staff's time so, around a
        // rest that is all the staff prints there.
        if (child->tag == "backup" || child->tag == "forward") continue;
        if (!first && after_rest && may_follow_run(*child)) {
            closed = true;
            continue;
        }
        // Before the rest of a run's first measure anything may stand.
        if (after_rest || !first) return RestFit::none;
    }
    if (notes != 1) return RestFit::none;
    return closed ? RestFit::ends : RestFit::goes_on;
}

void plan_measure_rests(MusicBrailleContext& mctx,
                        const std::function<RestFit(std::size_t, bool)>& rest_at) {
    mctx.rest_count = 0;
    mctx.rest_in_count = false;
    if (mctx.counted_rests_left > 0) {
        --mctx.counted_rests_left;
        mctx.rest_in_count = true;
        return;
    }
    if (rest_at(0, true) == RestFit::none) return;
    std::size_t run = 1;
    while (run < MAX_COUNTED_REST_RUN) {
        const RestFit fit = rest_at(run, false);
        if (fit == RestFit::none) break;
        ++run;
        if (fit == RestFit::ends) break;
    }
    if (run < MIN_COUNTED_REST_RUN) return;
    mctx.rest_count = run;
    mctx.counted_rests_left = run - 1;
}

void emit_measure(CellList& cells, MusicBrailleContext& mctx, const Element& measure) {
    const std::shared_ptr<const Element> printed = without_unprinted_voices(measure);
    const Element& elem = printed ? *printed : measure;
    const std::size_t measure_start = cells.size();
    if (mctx.octave_rule == "every_measure" || mctx.after_in_accord) mctx.prev_pitch.reset();
    mctx.after_in_accord = false;
    mctx.music_in_measure = false;
    mctx.text_hyphen_end.reset();
    mctx.measure_accidentals = {};
    mctx.chord_root.reset();
    mctx.chord_previous.reset();
    // Values are told apart by the count of each measure on its own.
    mctx.prev_value_shape.reset();
    mctx.value_category_by_shape.clear();
    mctx.told_value_range.reset();
    const Element* outer_measure = mctx.current_measure;
    mctx.current_measure = &elem;
    RestoreOnExit restore(mctx.current_measure_number);
    set_if_present(mctx.current_measure_number, elem.get("number"));
    emit_measure_number(cells, mctx, elem);
    emit_hand_sign(cells, mctx);
    for (const Element* child : element_children(elem)) {
        if (child->tag == "attributes") read_timing(mctx, *child);
    }
    const std::vector<std::string> voices = scan_voices(elem);
    if (voices.size() <= 1) {
        emit_note_sequence(cells, mctx, at_their_onsets(element_children(elem)));
    } else {
        const std::vector<const Element*> children = element_children(elem);
        const std::vector<const Element*> placed = at_their_onsets(children, &voices.front());
        if (placed == children) {
            emit_multi_voice(cells, mctx, elem, voices);
        } else {
            emit_multi_voice(cells, mctx, *in_order(elem, placed), voices);
        }
    }
    // A pickup whose only notes are out of print prints empty and short: it
    // is not a silent whole measure.
    const std::string* implicit = elem.get("implicit");
    if (!printed || implicit == nullptr || trim_text(*implicit) != "yes" ||
        !find_children(elem, "note").empty()) {
        emit_silent_measure_rest(cells, mctx, measure_start);
    }
    close_clefs(cells, mctx, measure_start);
    close_word_expressions(cells, mctx, measure_start);
    separate_tempo_numbers(cells, mctx, measure_start);
    mctx.rest_count = 0;
    mctx.rest_in_count = false;
    mctx.current_measure = outer_measure;
}

void reset_part_reading_state(MusicBrailleContext& mctx) {
    mctx.divisions.reset();
    mctx.beat_length.reset();
    mctx.prev_pitch.reset();
    mctx.after_in_accord = false;
    mctx.prev_value_category.reset();
    mctx.prev_value_shape.reset();
    mctx.value_category_by_shape.clear();
    mctx.told_value_range.reset();
    mctx.pending_hairpin.reset();
    mctx.current_clef_sign.reset();
    mctx.current_clef_line.reset();
    mctx.key_fifths.reset();
    mctx.rest_count = 0;
    mctx.rest_in_count = false;
    mctx.counted_rests_left = 0;
    mctx.pedal_lines_open = 0;
}

void emit_note_sequence(CellList& cells, MusicBrailleContext& mctx,
                        const std::vector<const Element*>& children) {
    // Where the last note event ended, and whether it was a grace note
    // (which stays on the line of the note it ornaments): a measure may be
    // divided before the next note, ahead of the signs that lead up to it.
    // Where the timing is known the measure is divided only where a beat
    // begins; without it, between any two notes.
    std::optional<std::size_t> after_note;
    bool after_grace = false;
    // The offset in the measure while the timing is followed; a flag and a
    // plain count, which GCC 12 at -O3 does not take for unset as it does an
    // optional's payload (GCC bug 80635).
    bool timed = true;
    std::int64_t offset = 0;
    std::size_t i = 0;
    while (i < children.size()) {
        const Element& child = *children[i];
        if (is_note(child) && find_child(child, "chord") == nullptr) {
            const std::int64_t beat = mctx.beat_length.value_or(mctx.divisions.value_or(0));
            const bool on_beat = !timed || beat <= 0 || offset % beat == 0;
            if (after_note && !after_grace && on_beat) {
                emit_division_point(
                    cells, mctx, *after_note,
                    timed && beat > 0 ? std::optional<std::int64_t>(offset) : std::nullopt);
            }
            mctx.text_hyphen_end.reset();
            after_grace = is_grace(child);
            if (!after_grace && timed) {
                const auto duration = positive_child(child, "duration");
                if (duration) {
                    offset += *duration;
                } else {
                    timed = false;
                }
            }
        } else if (child.tag == "backup" || child.tag == "forward") {
            // A cursor move inside one voice: the timing is no longer followed.
            timed = false;
        }
        const bool opens_chord = is_note(child) && find_child(child, "rest") == nullptr &&
                                 find_child(child, "chord") == nullptr;
        if (opens_chord) {
            std::vector<const Element*> members{&child};
            std::vector<const Element*> inserts;
            std::size_t j = i + 1;
            for (; j < children.size(); ++j) {
                const Element& next = *children[j];
                if (is_note(next)) {
                    if (find_child(next, "chord") == nullptr) break;
                    members.push_back(&next);
                } else {
                    inserts.push_back(&next);
                }
            }
            if (members.size() > 1) {
                emit_chord_run(cells, mctx, members);
                after_note = cells.size();
                for (const Element* insert : inserts) emit_element(cells, mctx, *insert);
                i = j;
                continue;
            }
        }
        emit_element(cells, mctx, child);
        if (is_note(child)) after_note = cells.size();
        ++i;
    }
}

void add_container_handlers(HandlerTable& table) {
    table.insert_or_assign("score-partwise", emit_score_partwise);
    table.insert_or_assign("part", emit_part);
    table.insert_or_assign("measure", emit_measure);
}

}  // namespace kelvara::backend::music::handlers
