// Slurs planned over whole voices. How a slur is written depends on how
// many notes it covers, which the note that opens it cannot tell: up to four
// notes take one slur sign after every note but the last, a longer slur the
// sign doubled after its first note and single after its next-to-last. So
// before the walk, every voice of every part (each staff of a multi-staff
// part on its own) is read once, its slurs are matched start to stop by
// number, and the signs due after each note are kept in the context.
//
// Slurs inside or across another (a phrase over short slurs) cannot all be
// written with the sign between notes: the inner slurs' signs would fall
// where the reader expects the phrase's last sign, and the phrase would
// seem to end at the first of them. The longer slur is then written as a
// bracket slur, opened before its first note and closed after its last,
// and the others as they would be alone. A slur that would be a bracket
// but shares a note with a bracket already chosen (a phrase inside a phrase
// over short slurs, or two long slurs crossing) takes the second form of
// the bracket signs, so that each closing sign names the bracket it ends;
// of two such brackets, the one that opens first keeps the first form.
// There are only the two forms: a slur that would share a note with a
// bracket of each form keeps the ordinary signs. Slurs that only meet on a
// note are not nested; they are written one after the other as before.
//
// A chord counts as one note; its members share one entry, so the signs
// follow the whole chord. Rests are not counted. A slur that never ends in
// its voice is written as a slur to the next note, and said so, with the
// part and the measure of the note that opens it, as a warning of the walk
// would carry them.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/ascii.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::backend::music::handlers {
namespace {

// The notes of one chord (or a single note), in source order.
using Unit = std::vector<const Element*>;

// One voice of a part: its units and, for each, the number of the measure
// it stands in (absent when the measure has none).
struct Stream {
    std::vector<Unit> units;
    std::vector<const std::string*> measures;
    // Starts of slurs that never end in the voice, whose warning is given
    // elsewhere.
    std::set<const Element*> unended = {};
    // Starts whose number starts again before they end.
    std::set<const Element*> dropped = {};
};

std::string text_or(const Element& note, std::string_view tag, std::string_view fallback) {
    std::string value = first_child_text(note, tag).value_or("");
    return value.empty() ? std::string(fallback) : value;
}

std::string slur_number(const Element& slur) {
    const std::string* number = slur.get("number");
    const std::string value = number == nullptr ? std::string() : trim_text(*number);
    return value.empty() ? std::string("1") : value;
}

std::string slur_type(const Element& slur) {
    const std::string* type = slur.get("type");
    return type == nullptr ? std::string() : core::ascii_lowered(trim_text(*type));
}

// An attribute's value, absent when it is missing or empty.
std::optional<std::string> given(const std::string* value) {
    if (value == nullptr || value->empty()) return std::nullopt;
    return *value;
}

SlurSigns stronger(SlurSigns a, SlurSigns b) { return a > b ? a : b; }

struct Span {
    std::size_t first;
    std::size_t last;
};

std::size_t length(const Span& span) { return span.last - span.first + 1; }

// The notes two spans have in common.
std::size_t shared(const Span& a, const Span& b) {
    const std::size_t first = std::max(a.first, b.first);
    const std::size_t last = std::min(a.last, b.last);
    return first > last ? 0 : last - first + 1;
}

bool same(const Span& a, const Span& b) { return a.first == b.first && a.last == b.last; }

// How a span is written: with the signs between notes, or as a bracket
// slur of the first or the second form.
enum class Bracket : std::uint8_t { none, first, second };

// Which spans are written as bracket slurs: longest first, a span that
// shares two notes or more with a shorter (or equally long, later) span;
// the first form when it shares no note with a bracket of that form
// already chosen, else the second form when it shares none with one of
// the second.
std::vector<Bracket> brackets_of(const std::vector<Span>& spans) {
    std::vector<std::size_t> order(spans.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&spans](std::size_t a, std::size_t b) {
        return length(spans[a]) > length(spans[b]);
    });
    std::vector<Bracket> bracket(spans.size(), Bracket::none);
    const auto clear_of = [&spans, &bracket](const Span& span, Bracket form) {
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (bracket[i] == form && shared(span, spans[i]) > 0) return false;
        }
        return true;
    };
    for (std::size_t at = 0; at < order.size(); ++at) {
        const Span& outer = spans[order[at]];
        bool holds_another = false;
        for (std::size_t later = at + 1; later < order.size() && !holds_another; ++later) {
            const Span& inner = spans[order[later]];
            holds_another = !same(outer, inner) && shared(outer, inner) >= 2;
        }
        if (!holds_another) continue;
        if (clear_of(outer, Bracket::first)) {
            bracket[order[at]] = Bracket::first;
        } else if (clear_of(outer, Bracket::second)) {
            bracket[order[at]] = Bracket::second;
        }
    }
    // Brackets that share notes always differ in form, so the forms of each
    // group of brackets linked that way may be swapped: the group's first
    // bracket to open (the longer of two opening together) takes the first
    // form, and the second form is the second bracket's.
    std::vector<bool> seen(spans.size(), false);
    for (std::size_t start = 0; start < spans.size(); ++start) {
        if (bracket[start] == Bracket::none || seen[start]) continue;
        std::vector<std::size_t> group{start};
        seen[start] = true;
        for (std::size_t at = 0; at < group.size(); ++at) {
            for (std::size_t i = 0; i < spans.size(); ++i) {
                if (bracket[i] == Bracket::none || seen[i]) continue;
                if (shared(spans[group[at]], spans[i]) == 0) continue;
                seen[i] = true;
                group.push_back(i);
            }
        }
        std::size_t lead = group.front();
        for (const std::size_t i : group) {
            const Span& span = spans[i];
            const Span& best = spans[lead];
            if (span.first < best.first ||
                (span.first == best.first && length(span) > length(best))) {
                lead = i;
            }
        }
        if (bracket[lead] == Bracket::first) continue;
        for (const std::size_t i : group) {
            bracket[i] = bracket[i] == Bracket::first ? Bracket::second : Bracket::first;
        }
    }
    return bracket;
}

void mark(std::vector<SlurSigns>& signs, const Span& span) {
    const std::size_t notes = span.last - span.first + 1;
    if (notes <= 4) {
        for (std::size_t i = span.first; i < span.last; ++i) {
            signs[i] = stronger(signs[i], SlurSigns::single);
        }
        return;
    }
    signs[span.first] = stronger(signs[span.first], SlurSigns::doubled);
    signs[span.last - 1] = stronger(signs[span.last - 1], SlurSigns::single);
}

void plan_stream(MusicBrailleContext& mctx, const std::string* part_id, const Stream& stream) {
    const std::vector<Unit>& units = stream.units;
    std::vector<SlurSigns> signs(units.size(), SlurSigns::none);
    std::map<std::string, std::size_t> open;  // slur number -> first unit
    std::vector<Span> spans;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::vector<const Element*> starts;
        // Stops first: a slur may end on the note where the next one starts.
        for (const Element* note : units[i]) {
            const Element* notations = find_child(*note, "notations");
            if (notations == nullptr) continue;
            for (const Element* slur : find_children(*notations, "slur")) {
                const std::string type = slur_type(*slur);
                if (type == "stop") {
                    const auto at = open.find(slur_number(*slur));
                    if (at == open.end()) continue;
                    // Two slurs over the same notes are one set of signs.
                    const Span span{at->second, i};
                    if (at->second < i &&
                        std::none_of(spans.begin(), spans.end(),
                                     [&span](const Span& s) { return same(s, span); })) {
                        spans.push_back(span);
                    }
                    open.erase(at);
                } else if (type == "start" && !stream.dropped.contains(slur)) {
                    starts.push_back(slur);
                }
            }
        }
        for (const Element* slur : starts) {
            if (!stream.unended.contains(slur)) {
                open.insert_or_assign(slur_number(*slur), i);
                continue;
            }
            // As it would be at the end of the voice: a slur to the next
            // note, in place of an open slur of its number.
            open.erase(slur_number(*slur));
            signs[i] = stronger(signs[i], SlurSigns::single);
        }
    }
    for (const auto& [number, first] : open) {
        // Never closed in this voice (a slur to another staff, or a cut
        // score): it reaches the next note at least.
        const std::optional<std::string> outer_part = mctx.current_part_id;
        const std::optional<std::string> outer_measure = mctx.current_measure_number;
        mctx.current_part_id = given(part_id);
        mctx.current_measure_number = given(stream.measures[first]);
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "slur number " + number +
                      " does not end in its voice; written as a slur to the next note");
        mctx.current_part_id = outer_part;
        mctx.current_measure_number = outer_measure;
        signs[first] = stronger(signs[first], SlurSigns::single);
    }
    std::vector<SlurMarks> marks(units.size());
    // The length of the bracket of each form that opens or closes on a unit.
    std::vector<std::size_t> first_length(units.size(), 0);
    std::vector<std::size_t> second_length(units.size(), 0);
    const std::vector<Bracket> bracket = brackets_of(spans);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const Span& span = spans[i];
        if (bracket[i] == Bracket::first) {
            marks[span.first].opens_bracket = true;
            marks[span.last].closes_bracket = true;
            first_length[span.first] = first_length[span.last] = length(span);
        } else if (bracket[i] == Bracket::second) {
            marks[span.first].opens_second_bracket = true;
            marks[span.last].closes_second_bracket = true;
            second_length[span.first] = second_length[span.last] = length(span);
        } else {
            mark(signs, span);
        }
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        marks[i].second_bracket_outside = first_length[i] > 0 && second_length[i] > first_length[i];
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        SlurMarks& unit = marks[i];
        unit.after = signs[i];
        if (unit.after == SlurSigns::none && !unit.opens_bracket && !unit.closes_bracket &&
            !unit.opens_second_bracket && !unit.closes_second_bracket) {
            continue;
        }
        for (const Element* note : units[i]) mctx.slur_signs.insert_or_assign(note, unit);
    }
}

}  // namespace

void plan_slurs(MusicBrailleContext& mctx, const Element& score) {
    mctx.slur_signs.clear();
    for (const Element* part : find_children(score, "part")) {
        // (staff, voice) -> the chords and notes of that voice.
        std::map<std::pair<std::string, std::string>, Stream> streams;
        for (const Element* measure : find_children(*part, "measure")) {
            for (const Element* note : find_children(*measure, "note")) {
                if (find_child(*note, "rest") != nullptr) continue;
                auto& stream =
                    streams[{text_or(*note, "staff", "1"), text_or(*note, "voice", "1")}];
                if (find_child(*note, "chord") != nullptr && !stream.units.empty()) {
                    stream.units.back().push_back(note);
                } else {
                    stream.units.push_back({note});
                    stream.measures.push_back(measure->get("number"));
                }
            }
        }
        for (const auto& [key, stream] : streams) plan_stream(mctx, part->get("id"), stream);
    }
}

bool SlurPlanner::add(const Element& measure, std::size_t seq) {
    bool clean = true;
    std::set<std::pair<std::string, std::string>> seen;
    std::size_t ordinal = 0;
    for (const Element* note : find_children(measure, "note")) {
        const std::size_t at = ordinal++;
        if (find_child(*note, "rest") != nullptr) continue;
        std::pair<std::string, std::string> key{text_or(*note, "staff", "1"),
                                                text_or(*note, "voice", "1")};
        const bool first_here = seen.insert(key).second;
        auto found = voices_.find(key);
        if (found == voices_.end()) found = voices_.emplace(key, Voice{}).first;
        Voice& voice = found->second;
        const bool joins = find_child(*note, "chord") != nullptr && voice.has_units;
        if (joins && first_here) clean = false;
        if (!joins || voice.unit.empty()) {
            settle(voice);
            voice.unit_seq = seq;
            voice.unit_measure = measure.get("number");
        }
        voice.has_units = true;
        voice.unit.push_back(note);
        const Element* notations = find_child(*note, "notations");
        if (notations == nullptr) continue;
        for (const Element* slur : find_children(*notations, "slur")) {
            const std::string type = slur_type(*slur);
            if (type == "stop") voice.stops.push_back(slur_number(*slur));
            if (type != "start") continue;
            Start start{.number = slur_number(*slur), .slur = slur, .note = at};
            const auto known = known_.find({seq, at, start.number});
            if (known != known_.end() && known->second == Fate::dropped) {
                ++dropped_met_;
                voice.unit_dropped.push_back(slur);
                continue;
            }
            start.unended = known != known_.end();
            if (start.unended) {
                unended_met_.push_back({.at = {seq, at, start.number},
                                        .staff = key.first,
                                        .voice = key.second,
                                        .measure = given(measure.get("number"))});
            }
            voice.starts.push_back(std::move(start));
        }
    }
    // A chord's notes are one unit; a measure's last unit is settled here,
    // which is exact unless the next measure opens with more of its chord.
    for (auto& [key, voice] : voices_) settle(voice);
    return clean;
}

void SlurPlanner::settle(Voice& voice) {
    if (voice.unit.empty()) return;
    // A unit while the voice is at rest that opens nothing is in no slur.
    const bool in_slurs = !voice.open.empty() || !voice.starts.empty();
    for (const std::string& number : voice.stops) {
        voice.open.erase(number);
        voice.started.erase(number);
    }
    for (Start& start : voice.starts) {
        if (start.unended) {
            // Written with the unit's signs; it closes an open slur of its
            // number as a later start would.
            voice.open.erase(start.number);
            voice.started.erase(start.number);
            if (mctx_ != nullptr) voice.unended.insert(start.slur);
            continue;
        }
        const StartAt here{voice.unit_seq, start.note, start.number};
        const auto earlier = voice.started.find(start.number);
        if (earlier != voice.started.end() && earlier->second.at != here) {
            dropped_.push_back(earlier->second.at);
        }
        voice.started.insert_or_assign(
            start.number,
            Open{.at = here, .staff = {}, .voice = {}, .measure = given(voice.unit_measure)});
        voice.open.insert(std::move(start.number));
    }
    voice.stops.clear();
    voice.starts.clear();
    if (in_slurs && mctx_ != nullptr) {
        // Kept only while the unit is: the planning matches them by address.
        voice.dropped.insert(voice.unit_dropped.begin(), voice.unit_dropped.end());
    }
    voice.unit_dropped.clear();
    if (in_slurs) {
        if (!voice.since) voice.since = voice.unit_seq;
        // Without a context nothing is planned: only the stretches count.
        if (mctx_ != nullptr) {
            voice.units.push_back(std::move(voice.unit));
            voice.measures.push_back(voice.unit_measure);
        }
    }
    voice.unit.clear();
    if (voice.open.empty()) plan(voice);
}

void SlurPlanner::plan(Voice& voice) {
    if (mctx_ != nullptr && !voice.units.empty()) {
        Stream stream{std::move(voice.units), std::move(voice.measures), std::move(voice.unended),
                      std::move(voice.dropped)};
        plan_stream(*mctx_, part_id_ ? &*part_id_ : nullptr, stream);
    }
    voice.units.clear();
    voice.measures.clear();
    voice.unended.clear();
    voice.dropped.clear();
    voice.since.reset();
}

std::optional<std::size_t> SlurPlanner::unsettled_from() const {
    std::optional<std::size_t> first;
    for (const auto& [key, voice] : voices_) {
        if (voice.since && (!first || *voice.since < *first)) first = voice.since;
    }
    return first;
}

void SlurPlanner::finish() {
    for (auto& [key, voice] : voices_) {
        settle(voice);
        plan(voice);
    }
}

std::vector<SlurPlanner::Open> SlurPlanner::open_slurs() const {
    std::vector<Open> out;
    for (const auto& [key, voice] : voices_) {
        for (const auto& [number, open] : voice.started) {
            Open found = open;
            found.staff = key.first;
            found.voice = key.second;
            out.push_back(std::move(found));
        }
    }
    return out;
}

SlurMarks slur_marks_of(const MusicBrailleContext& mctx, const Element& note) {
    const auto at = mctx.slur_signs.find(&note);
    return at == mctx.slur_signs.end() ? SlurMarks{} : at->second;
}

namespace {

void emit_bracket_sign(CellList& cells, MusicBrailleContext& mctx, bool second, bool opening) {
    static constexpr std::string_view entities[2][2] = {
        {"bracket_slur_closing", "bracket_slur_opening"},
        {"second_bracket_slur_closing", "second_bracket_slur_opening"}};
    static constexpr std::string_view sources[2][2] = {
        {"slur(bracket_close)", "slur(bracket_open)"},
        {"slur(second_bracket_close)", "slur(second_bracket_open)"}};
    emit_required_entity(cells, mctx,
                         {.topic = "slur",
                          .entity = entities[second][opening],
                          .role = "music_slur",
                          .source_text = std::string(sources[second][opening])});
}

}  // namespace

void emit_bracket_slur_opening(CellList& cells, MusicBrailleContext& mctx, const Element& note) {
    const SlurMarks marks = slur_marks_of(mctx, note);
    // Two brackets opening on one note: the outer opens first.
    const bool second_first = marks.second_bracket_outside;
    if (second_first && marks.opens_second_bracket) emit_bracket_sign(cells, mctx, true, true);
    if (marks.opens_bracket) emit_bracket_sign(cells, mctx, false, true);
    if (!second_first && marks.opens_second_bracket) emit_bracket_sign(cells, mctx, true, true);
}

void emit_slur_signs(CellList& cells, MusicBrailleContext& mctx, const SlurMarks& marks) {
    const SlurSigns signs = marks.after;
    const int count = signs == SlurSigns::doubled ? 2 : signs == SlurSigns::single ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        emit_required_entity(
            cells, mctx,
            {.topic = "slur",
             .entity = "simple_short_slur",
             .role = "music_slur",
             .source_text = signs == SlurSigns::doubled ? "slur(doubled)" : "slur"});
    }
    // The phrase closes after the slur signs of its last note, before a tie;
    // of two brackets closing on one note, the inner first.
    const bool second_last = marks.second_bracket_outside;
    if (!second_last && marks.closes_second_bracket) emit_bracket_sign(cells, mctx, true, false);
    if (marks.closes_bracket) emit_bracket_sign(cells, mctx, false, false);
    if (second_last && marks.closes_second_bracket) emit_bracket_sign(cells, mctx, true, false);
}

}  // namespace kelvara::backend::music::handlers
