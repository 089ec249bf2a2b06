// Slurs planned over whole voices. How a slur is written depends on how
// many notes it covers, which the note that opens it cannot tell: up to four
// notes take one slur sign after every note but the last, a longer slur the
// sign doubled after its first note and single after its next-to-last. So
// before the walk, every voice of every part (each staff of a multi-staff
// part on its own) is read once, its slurs are matched start to stop by
// number, and the signs due after each note are kept in the context.
//
// A chord counts as one note; its members share one entry, so the signs
// follow the whole chord. Rests are not counted. A slur that never ends in
// its voice is written as a slur to the next note, and said so, with the
// part and the measure of the note that opens it, as a warning of the walk
// would carry them.
#include <algorithm>
#include <map>
#include <optional>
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
                    if (at->second < i) spans.push_back({at->second, i});
                    open.erase(at);
                } else if (type == "start") {
                    starts.push_back(slur);
                }
            }
        }
        for (const Element* slur : starts) open.insert_or_assign(slur_number(*slur), i);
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
    for (const Span& span : spans) mark(signs, span);
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (signs[i] == SlurSigns::none) continue;
        for (const Element* note : units[i]) mctx.slur_signs.insert_or_assign(note, signs[i]);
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

SlurSigns slur_signs_after(const MusicBrailleContext& mctx, const Element& note) {
    const auto at = mctx.slur_signs.find(&note);
    return at == mctx.slur_signs.end() ? SlurSigns::none : at->second;
}

void emit_slur_signs(CellList& cells, MusicBrailleContext& mctx, SlurSigns signs) {
    const int count = signs == SlurSigns::doubled ? 2 : signs == SlurSigns::single ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        emit_required_entity(
            cells, mctx,
            {.topic = "slur",
             .entity = "simple_short_slur",
             .role = "music_slur",
             .source_text = signs == SlurSigns::doubled ? "slur(doubled)" : "slur"});
    }
}

}  // namespace kelvara::backend::music::handlers
