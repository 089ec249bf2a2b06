#include "kelvara/frontend/music/adapters/midi_convert.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::frontend::music {

namespace {

[[noreturn]] void fail(const std::string& what) { throw MidiConvertError(what); }

// General MIDI's channel 10 (9 counted from 0) plays percussion: its key
// numbers choose instruments, they are no pitches.
constexpr int PERCUSSION_CHANNEL = 9;

struct RawNote {
    std::int64_t on;
    std::int64_t off;
    int pitch;
    int group;  // the part it belongs to, before numbering
};

struct TimeSignature {
    std::int64_t tick;
    int beats;
    int beat_type;
};

struct Tempo {
    std::int64_t tick;
    std::int64_t per_minute;
};

struct KeyChange {
    std::int64_t tick;
    int fifths;
    bool minor;
};

struct Song {
    std::vector<RawNote> notes;
    // The groups with notes on the percussion channel, and those with notes
    // on any other.
    std::set<int> drum_groups;
    std::set<int> pitched_groups;
    // By group: the channels it plays notes on and the programs it selects.
    std::map<int, std::set<int>> channels;
    std::map<int, std::set<int>> programs;
    std::map<int, std::string> names;  // by group
    std::vector<TimeSignature> signatures;
    std::vector<Tempo> tempi;
    std::optional<std::pair<int, bool>> key;  // fifths, minor
    std::vector<KeyChange> key_changes;       // every key event after the start
};

// A part played on the percussion channel alone is a drum part.
bool is_drum_part(const Song& song, int group) {
    return song.drum_groups.contains(group) && !song.pitched_groups.contains(group);
}

// A text event's bytes as UTF-8. The file format names no character set:
// bytes that are not UTF-8 come from the 8-bit sets sequencers wrote, read
// as Latin-1 (each byte its own code point), so a name keeps its letters.
std::string text_of(std::string_view bytes) {
    if (core::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    for (const char byte : bytes) core::append_utf8(out, static_cast<unsigned char>(byte));
    return out;
}

// Notes are paired on (group, pitch): a note-off, or a note-on of velocity
// zero, ends the earliest note of that pitch still sounding.
Song read_song(const MidiFile& file) {
    Song song;
    std::map<std::pair<int, int>, std::deque<std::int64_t>> sounding;  // (group, pitch) -> ons
    const bool single = file.format == 0;
    for (std::size_t index = 0; index < file.tracks.size(); ++index) {
        const int t = static_cast<int>(index) + 1;
        std::int64_t track_end = 0;
        for (const MidiEvent& e : file.tracks[index].events) {
            const std::int64_t tick = e.tick;
            track_end = std::max(track_end, tick);
            if (e.status == 0xFF) {
                const std::string_view data = e.data;
                if (e.meta_type == 0x03 && !data.empty()) {
                    song.names.emplace(single ? -1 : t, text_of(data));
                } else if (e.meta_type == 0x51 && data.size() == 3) {
                    const std::int64_t us = (static_cast<unsigned char>(data[0]) << 16) |
                                            (static_cast<unsigned char>(data[1]) << 8) |
                                            static_cast<unsigned char>(data[2]);
                    if (us > 0) song.tempi.push_back({tick, (60000000 + us / 2) / us});
                } else if (e.meta_type == 0x58 && data.size() >= 2) {
                    const int beats = static_cast<unsigned char>(data[0]);
                    const int power = static_cast<unsigned char>(data[1]);
                    if (beats > 0 && beats <= 64 && power <= 4) {
                        song.signatures.push_back({tick, beats, 1 << power});
                    }
                } else if (e.meta_type == 0x59 && data.size() >= 2) {
                    const int fifths = static_cast<signed char>(data[0]);
                    if (fifths >= -7 && fifths <= 7) {
                        if (!song.key) song.key = {fifths, data[1] != 0};
                        if (tick > 0) song.key_changes.push_back({tick, fifths, data[1] != 0});
                    }
                }
                continue;
            }
            const int kind = e.status & 0xF0;
            const int channel = e.status & 0x0F;
            if (kind == 0xC0 && !e.data.empty()) {
                song.programs[single ? channel : t].insert(static_cast<unsigned char>(e.data[0]));
            }
            if (kind != 0x80 && kind != 0x90) continue;
            const int pitch = static_cast<unsigned char>(e.data[0]);
            const int velocity = static_cast<unsigned char>(e.data[1]);
            const int group = single ? channel : t;
            auto& ons = sounding[{group, pitch}];
            if (kind == 0x90 && velocity > 0) {
                (channel == PERCUSSION_CHANNEL ? song.drum_groups : song.pitched_groups)
                    .insert(group);
                song.channels[group].insert(channel);
                ons.push_back(tick);
            } else if (!ons.empty()) {
                song.notes.push_back({ons.front(), tick, pitch, group});
                ons.pop_front();
                if (song.notes.size() > MIDI_MAX_NOTES) {
                    fail("more than " + std::to_string(MIDI_MAX_NOTES) + " notes");
                }
            }
        }
        // Notes still sounding at the end of their track stop there.
        for (auto& [key, ons] : sounding) {
            for (const std::int64_t on : ons) {
                song.notes.push_back({on, std::max(track_end, on), key.second, key.first});
            }
            ons.clear();
        }
        if (song.notes.size() > MIDI_MAX_NOTES) {
            fail("more than " + std::to_string(MIDI_MAX_NOTES) + " notes");
        }
    }
    return song;
}

// ---- written values ----------------------------------------------------------

struct Value {
    std::int64_t units;
    std::string_view type;
    bool dotted;
    bool triplet;
};

// Every length a single note shows on the grid, longest first; 1 closes the
// list, so any length splits into these.
constexpr std::array<Value, 13> VALUES = {{
    {48, "whole", false, false},
    {36, "half", true, false},
    {24, "half", false, false},
    {18, "quarter", true, false},
    {16, "half", false, true},
    {12, "quarter", false, false},
    {9, "eighth", true, false},
    {8, "quarter", false, true},
    {6, "eighth", false, false},
    {4, "eighth", false, true},
    {3, "16th", false, false},
    {2, "16th", false, true},
    {1, "32nd", false, true},
}};

// The same on the finer grid of 24 a quarter, which adds the 32nd, the
// dotted 16th and the 16th triplet.
constexpr std::array<Value, 16> FINE_VALUES = {{
    {96, "whole", false, false},
    {72, "half", true, false},
    {48, "half", false, false},
    {36, "quarter", true, false},
    {32, "half", false, true},
    {24, "quarter", false, false},
    {18, "eighth", true, false},
    {16, "quarter", false, true},
    {12, "eighth", false, false},
    {9, "16th", true, false},
    {8, "eighth", false, true},
    {6, "16th", false, false},
    {4, "16th", false, true},
    {3, "32nd", false, false},
    {2, "32nd", false, true},
    {1, "64th", false, true},
}};

std::vector<const Value*> split(std::int64_t units, bool fine) {
    std::vector<const Value*> parts;
    const auto take = [&](const auto& values) {
        for (const Value& v : values) {
            while (units >= v.units) {
                parts.push_back(&v);
                units -= v.units;
            }
        }
    };
    if (fine) {
        take(FINE_VALUES);
    } else {
        take(VALUES);
    }
    return parts;
}

// The beats of a bar as print shows them: the beat in grid units, and
// whether its two halves are shown (a bar of four beats).
struct Meter {
    std::int64_t beat;
    bool halves;
};

Meter meter_of(int beats, int beat_type, std::int64_t divisions) {
    std::int64_t beat = 4 * divisions / beat_type;
    // 6/8, 9/8, 12/16: the beat is the dotted value of three.
    if (beats % 3 == 0 && beats > 3 && beat_type >= 8) {
        beat *= 3;
        beats /= 3;
    }
    return {std::max<std::int64_t>(beat, 1), beats == 4};
}

// The written pieces of a rest from `from` to `to` (from the bar line): a
// rest never runs over a beat, but two whole beats that make a half of a
// bar of four are one rest.
std::vector<const Value*> rest_pieces(std::int64_t from, std::int64_t to, const Meter& meter,
                                      bool fine) {
    std::vector<const Value*> out;
    for (std::int64_t at = from; at < to;) {
        std::int64_t next = std::min(to, (at / meter.beat + 1) * meter.beat);
        if (meter.halves && at % (2 * meter.beat) == 0 && at + 2 * meter.beat <= to) {
            next = at + 2 * meter.beat;
        }
        for (const Value* v : split(next - at, fine)) out.push_back(v);
        at = next;
    }
    return out;
}

// The written pieces of a note: its value as one note or tied notes, longest
// first; but a note starting off the beat that needs a dot or a tie first
// reaches the beat, so that the beat is seen.
std::vector<const Value*> note_pieces(std::int64_t from, std::int64_t to, const Meter& meter,
                                      bool fine) {
    auto whole = split(to - from, fine);
    const std::int64_t beat_end = (from / meter.beat + 1) * meter.beat;
    const bool plain = whole.size() == 1 && !whole[0]->dotted;
    if (from % meter.beat == 0 || plain || beat_end >= to) return whole;
    auto out = split(beat_end - from, fine);
    for (const Value* v : split(to - beat_end, fine)) out.push_back(v);
    return out;
}

struct Chord {
    std::int64_t start;
    std::int64_t end;
    std::vector<int> pitches;  // empty: a rest
    bool grace = false;        // sounds before `start`, taking no time
    std::vector<int> fifths;   // each pitch's place on the line of fifths (C 0, G 1, F -1)
    // Per pitch: a note struck before `start` and still sounding (tied in
    // from the chord before), and one sounding on past `end` (tied on).
    std::vector<bool> held_in = {};
    std::vector<bool> held_on = {};
};

core::ElementPtr add(core::Element& parent, std::string tag, std::optional<std::string> text = {}) {
    auto e = core::make_element(std::move(tag));
    e->text = std::move(text);
    return parent.append(std::move(e));
}

struct Spelled {
    char step;
    int alter;
    int octave;
};

// The alteration a key signature gives each step, C to B.
std::array<int, 7> key_alterations(int fifths) {
    static constexpr std::string_view sharp_order = "FCGDAEB";
    static constexpr std::string_view flat_order = "BEADGCF";
    static constexpr std::string_view steps = "CDEFGAB";
    std::array<int, 7> alters{};
    const int count = std::min(std::abs(fifths), 7);
    for (int i = 0; i < count; ++i) {
        const char step = (fifths > 0 ? sharp_order : flat_order)[static_cast<std::size_t>(i)];
        alters[steps.find(step)] = fifths > 0 ? 1 : -1;
    }
    return alters;
}

std::size_t step_index(char step) { return std::string_view("CDEFGAB").find(step); }

// The accidentals in force in one measure: the key's, and those written on
// a step in an octave since the bar line (MIDI octaves run from -1 to 9).
// As print does, a note whose step last showed another accidental, in any
// octave of this measure or in the measure before, shows its own again as a
// courtesy.
struct MeasureAccidentals {
    static constexpr int NONE = 100;
    std::array<int, 7> key{};
    // The last accidental shown on each step: from the measure before, then
    // in this one.
    std::array<int, 7> last = none_by_step();
    std::array<int, 7> shown = none_by_step();  // in this measure only, for the next
    std::array<int, 7 * 11> written = filled();

    static std::array<int, 7 * 11> filled() {
        std::array<int, 7 * 11> out{};
        out.fill(NONE);
        return out;
    }
    static std::array<int, 7> none_by_step() {
        std::array<int, 7> out{};
        out.fill(NONE);
        return out;
    }

    // The accidental a note of this spelling must show, if any, and what
    // it leaves in force.
    std::optional<std::string_view> accidental_for(const Spelled& p) {
        const std::size_t step = step_index(p.step);
        const std::size_t at = static_cast<std::size_t>(std::clamp(p.octave + 1, 0, 10)) * 7 + step;
        const int in_force = written[at] != NONE ? written[at] : key[step];
        const bool courtesy = written[at] == NONE && last[step] != NONE && last[step] != p.alter;
        if (p.alter == in_force && !courtesy) return std::nullopt;
        written[at] = last[step] = shown[step] = p.alter;
        return name(p.alter);
    }

    static std::optional<std::string_view> name(int alter) {
        switch (alter) {
            case 2:
                return "double-sharp";
            case 1:
                return "sharp";
            case -1:
                return "flat";
            case 0:
                return "natural";
            case -2:
                return "flat-flat";
            default:
                return std::nullopt;
        }
    }
};

// The step and alteration of a place on the line of fifths (F -1, C 0, G 1),
// in the octave that makes it sound `midi`.
Spelled spelled_at(int midi, int fifths) {
    static constexpr std::string_view steps = "FCGDAEB";
    static constexpr std::array<int, 7> natural = {5, 0, 7, 2, 9, 4, 11};
    const int shifted = fifths + 1;
    const int index = ((shifted % 7) + 7) % 7;
    const int alter = (shifted - index) / 7;
    const int octave = (midi - alter - natural[static_cast<std::size_t>(index)]) / 12 - 1;
    return {steps[static_cast<std::size_t>(index)], alter, octave};
}

Spelled pitch_element(core::Element& note, int midi, int fifths) {
    const Spelled s = spelled_at(midi, fifths);
    auto p = add(note, "pitch");
    add(*p, "step", std::string(1, s.step));
    if (s.alter != 0) add(*p, "alter", std::to_string(s.alter));
    add(*p, "octave", std::to_string(s.octave));
    return s;
}

// Pitch spelling on the line of fifths (Temperley, "The Cognition of Basic
// Musical Structures", 2001, ch. 5): of the names a key sounds the same,
// take the one nearest the key's centre, so every pitch falls in a window of
// twelve neighbouring fifths. A major key's window runs from its minor third
// to its raised fifth (C: E flat to G sharp); a minor key's is a fifth
// sharper, so that its raised sixth and seventh, and the leading tone of its
// dominant, are sharps (D minor: E flat to G sharp).
double key_centre(int fifths, bool minor) { return fifths + (minor ? 3.5 : 2.5); }

int nearest_fifths(int midi, double centre) {
    const int pitch_class = ((midi % 12) + 12) % 12;
    const int base = (7 * pitch_class) % 12;  // 7 is its own inverse mod 12
    const int low = static_cast<int>(std::ceil(centre - 6.0));
    return low + ((base - low) % 12 + 12) % 12;
}

// Whether the notes sit better in the relative minor than in the major of
// the key signature: the correlation of the time each pitch class sounds with
// Krumhansl and Kessler's key profiles (Krumhansl, "Cognitive Foundations of
// Musical Pitch", 1990).
bool sounds_minor(const std::vector<RawNote>& notes, int fifths) {
    static constexpr std::array<double, 12> major = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                     2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
    static constexpr std::array<double, 12> minor = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                     2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
    std::array<double, 12> time{};
    for (const RawNote& n : notes) {
        time[static_cast<std::size_t>(n.pitch % 12)] += static_cast<double>(n.off - n.on);
    }
    const auto correlation = [&](const std::array<double, 12>& profile, int tonic) {
        double mean_t = 0, mean_p = 0;
        for (int i = 0; i < 12; ++i) {
            mean_t += time[static_cast<std::size_t>(i)] / 12;
            mean_p += profile[static_cast<std::size_t>(i)] / 12;
        }
        double cross = 0, var_t = 0, var_p = 0;
        for (int i = 0; i < 12; ++i) {
            const double t = time[static_cast<std::size_t>((i + tonic) % 12)] - mean_t;
            const double q = profile[static_cast<std::size_t>(i)] - mean_p;
            cross += t * q;
            var_t += t * t;
            var_p += q * q;
        }
        return var_t > 0 ? cross / std::sqrt(var_t * var_p) : 0.0;
    };
    const int major_tonic = ((7 * fifths) % 12 + 12) % 12;
    return correlation(minor, (major_tonic + 9) % 12) > correlation(major, major_tonic);
}

// One written piece of a chord (or rest). A pitch outside the key, or one
// changed since the bar line, shows its accidental as print does; a note
// tied over from before keeps the accidental of the note it continues.
// Writes one piece of a chord (or a rest); returns its first note element,
// which carries a tuplet's bracket.
// `tie_stop` and `tie_start` tie every pitch (a value split into pieces, or
// over a bar line); `chord_begins` and `chord_ends` say the piece opens or
// closes the chord, where a pitch held in from the chord before, or on into
// the next, is tied alone. `staff` is the hand's staff (1 or 2) of a part
// written by hands, 0 in a part of one staff.
core::Element* write_piece(core::Element& measure, const Chord& c, const Value& v, bool tie_stop,
                           bool tie_start, MeasureAccidentals& accidentals, int staff,
                           bool chord_begins = false, bool chord_ends = false) {
    const std::size_t count = c.pitches.empty() ? 1 : c.pitches.size();
    core::Element* first = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        auto note = add(measure, "note");
        if (first == nullptr) first = note.get();
        if (i > 0) add(*note, "chord");
        std::optional<std::string_view> accidental;
        bool stop = tie_stop;
        bool start = tie_start;
        if (c.pitches.empty()) {
            add(*note, "rest");
        } else {
            stop = stop || (chord_begins && i < c.held_in.size() && c.held_in[i]);
            start = start || (chord_ends && i < c.held_on.size() && c.held_on[i]);
            const Spelled spelled = pitch_element(*note, c.pitches[i], c.fifths[i]);
            if (!stop) accidental = accidentals.accidental_for(spelled);
        }
        add(*note, "duration", std::to_string(v.units));
        if (stop) add(*note, "tie")->set("type", "stop");
        if (start) add(*note, "tie")->set("type", "start");
        add(*note, "voice", staff == 2 ? "2" : "1");
        add(*note, "type", std::string(v.type));
        if (v.dotted) add(*note, "dot");
        if (accidental) add(*note, "accidental", std::string(*accidental));
        if (v.triplet) {
            auto tm = add(*note, "time-modification");
            add(*tm, "actual-notes", "3");
            add(*tm, "normal-notes", "2");
        }
        if (staff > 0) add(*note, "staff", std::to_string(staff));
        if (stop || start) {
            auto notations = add(*note, "notations");
            if (stop) add(*notations, "tied")->set("type", "stop");
            if (start) add(*notations, "tied")->set("type", "start");
        }
    }
    return first;
}

// A grace note, slashed: it takes no time and shows its accidental as any
// other note does.
void write_grace(core::Element& measure, const Chord& c, MeasureAccidentals& accidentals,
                 int staff) {
    auto note = add(measure, "note");
    add(*note, "grace")->set("slash", "yes");
    const Spelled spelled = pitch_element(*note, c.pitches[0], c.fifths[0]);
    const auto accidental = accidentals.accidental_for(spelled);
    add(*note, "voice", staff == 2 ? "2" : "1");
    add(*note, "type", "eighth");
    if (accidental) add(*note, "accidental", std::string(*accidental));
    if (staff > 0) add(*note, "staff", std::to_string(staff));
}

// The notes of one measure's triplet group, bracketed with <tuplet> start and
// stop (the time modification alone sets no tuplet sign): a group opens at a
// triplet piece and closes once it fills three notes of its shortest value
// (a quarter for eighth triplets), or where a plain value or the bar line
// ends it.
class TripletGroups {
  public:
    void add_piece(core::Element* note, const Value& v) {
        if (!v.triplet) {
            close();
            return;
        }
        if (first_ == nullptr) first_ = note;
        last_ = note;
        units_ += v.units;
        shortest_ = shortest_ == 0 ? v.units : std::min(shortest_, v.units);
        if (units_ % (3 * shortest_) == 0) close();
    }
    void close() {
        if (first_ != nullptr) {
            bracket(*first_, "start");
            bracket(*last_, "stop");
        }
        first_ = last_ = nullptr;
        units_ = shortest_ = 0;
    }

  private:
    static void bracket(core::Element& note, std::string type) {
        core::Element* notations = nullptr;
        for (auto& child : note.children) {
            if (child->tag == "notations") notations = child.get();
        }
        if (notations == nullptr) notations = add(note, "notations").get();
        add(*notations, "tuplet")->set("type", std::move(type));
    }

    core::Element* first_ = nullptr;
    core::Element* last_ = nullptr;
    std::int64_t units_ = 0;
    std::int64_t shortest_ = 0;
};

void metronome(core::Element& measure, std::int64_t per_minute) {
    auto d = add(measure, "direction");
    d->set("placement", "above");
    auto m = add(*add(*d, "direction-type"), "metronome");
    add(*m, "beat-unit", "quarter");
    add(*m, "per-minute", std::to_string(per_minute));
    add(*d, "sound")->set("tempo", std::to_string(per_minute));
}

}  // namespace

namespace midi_detail {

std::int64_t quantize(std::int64_t ticks, std::int64_t ppqn) {
    const std::int64_t sixteenth = (8 * ticks + ppqn) / (2 * ppqn);  // nearest k of k*ppqn/4
    const std::int64_t triplet = (6 * ticks + ppqn) / (2 * ppqn);    // nearest j of j*ppqn/3
    const std::int64_t miss_sixteenth = std::llabs(12 * ticks - 3 * sixteenth * ppqn);
    const std::int64_t miss_triplet = std::llabs(12 * ticks - 4 * triplet * ppqn);
    return miss_triplet < miss_sixteenth ? 4 * triplet : 3 * sixteenth;
}

std::int64_t quantize_fine(std::int64_t ticks, std::int64_t ppqn) {
    const std::int64_t thirty_second = (16 * ticks + ppqn) / (2 * ppqn);  // nearest k of k*ppqn/8
    const std::int64_t triplet = (6 * ticks + ppqn) / (2 * ppqn);         // nearest j of j*ppqn/3
    const std::int64_t miss_32nd = std::llabs(24 * ticks - 3 * thirty_second * ppqn);
    const std::int64_t miss_triplet = std::llabs(24 * ticks - 8 * triplet * ppqn);
    return miss_triplet < miss_32nd ? 8 * triplet : 3 * thirty_second;
}

bool starts_on_32nd(std::int64_t ticks, std::int64_t ppqn) {
    // An odd 32nd of the beat, within a 256th note, and clear of the
    // eighth-triplet grid by more than a 128th.
    const std::int64_t k = (16 * ticks + ppqn) / (2 * ppqn);  // nearest k of k*ppqn/8
    if (k % 2 == 0) return false;
    const std::int64_t j = (6 * ticks + ppqn) / (2 * ppqn);  // nearest j of j*ppqn/3
    return 8 * std::llabs(8 * ticks - k * ppqn) <= ppqn &&
           32 * std::llabs(3 * ticks - j * ppqn) > 3 * ppqn;
}

}  // namespace midi_detail

namespace {

// Where the converted score goes, a measure at a time.
class ScoreWriter {
  public:
    virtual ~ScoreWriter() = default;
    // The root with its part list, before any part.
    virtual void begin(core::ElementPtr root) = 0;
    virtual void begin_part(core::ElementPtr part) = 0;
    virtual void measure(core::ElementPtr measure) = 0;
    virtual void end_part() = 0;
};

// The whole tree.
class TreeWriter final : public ScoreWriter {
  public:
    void begin(core::ElementPtr root) override { root_ = std::move(root); }
    void begin_part(core::ElementPtr part) override { part_ = root_->append(std::move(part)); }
    void measure(core::ElementPtr measure) override { part_->append(std::move(measure)); }
    void end_part() override { part_.reset(); }
    core::ElementPtr finish() {
        core::check_writable_tree(*root_);
        return std::move(root_);
    }

  private:
    core::ElementPtr root_;
    core::ElementPtr part_;
};

// The text tostring gives the whole tree, written a measure at a time and
// each measure let go: a long file's score is never held as a tree.
class TextWriter final : public ScoreWriter {
  public:
    void begin(core::ElementPtr root) override {
        core::check_writable_tree(*root);
        auto [open, close] = around_placeholder(*root);
        text_ = std::move(open);
        for (const auto& child : root->children) text_ += core::tostring(*child);
        root_close_ = std::move(close);
    }
    void begin_part(core::ElementPtr part) override {
        core::check_writable_tree(*part);
        auto [open, close] = around_placeholder(*part);
        text_ += open;
        part_close_ = std::move(close);
    }
    void measure(core::ElementPtr measure) override {
        core::check_writable_tree(*measure);
        text_ += core::tostring(*measure);
    }
    void end_part() override { text_ += part_close_; }
    std::string finish() { return std::move(text_) + root_close_; }

  private:
    // The element's start and end tags as tostring writes them around its
    // children: those of a copy holding one placeholder child instead, cut
    // apart there.
    static std::pair<std::string, std::string> around_placeholder(const core::Element& element) {
        auto shell = core::make_element(element.tag);
        shell->attributes = element.attributes;
        const std::string mark = core::tostring(*shell->append(core::make_element("placeholder")));
        const std::string text = core::tostring(*shell);
        const std::size_t at = text.rfind(mark);
        return {text.substr(0, at), text.substr(at + mark.size())};
    }

    std::string text_;
    std::string root_close_;
    std::string part_close_;
};

// Whether a tick lies within a 256th note of the grid of `parts` a quarter.
bool near_grid(std::int64_t ticks, std::int64_t ppqn, std::int64_t parts) {
    const std::int64_t k = (2 * parts * ticks + ppqn) / (2 * ppqn);
    return 64 * std::llabs(parts * ticks - k * ppqn) <= parts * ppqn;
}

// Removes from a part's notes its grace notes, and returns them. A grace
// note is played on the beat and takes its time from the main note, so it
// is a note no longer than a 32nd that starts on the 16th or triplet grid
// and runs straight into a note at least three times its length that starts
// off both. The main note takes the grace note's onset, where it is written.
// A 32nd starting off the beat, or one that leads to a note on the grid,
// keeps its value.
std::vector<RawNote> take_graces(std::vector<RawNote>& notes, std::int64_t ppqn) {
    const auto on_grid = [&](std::int64_t tick) {
        return near_grid(tick, ppqn, 4) || near_grid(tick, ppqn, 3);
    };
    std::sort(notes.begin(), notes.end(), [](const RawNote& a, const RawNote& b) {
        return a.on != b.on ? a.on < b.on : a.pitch < b.pitch;
    });
    std::vector<bool> grace(notes.size(), false);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const RawNote& n = notes[i];
        const std::int64_t length = n.off - n.on;
        if (64 * length > 9 * ppqn || !on_grid(n.on)) continue;
        std::size_t next = i + 1;
        while (next < notes.size() && notes[next].on == n.on) ++next;
        // Alone at its onset, and the next onset starts as it ends.
        if (next != i + 1 || (i > 0 && notes[i - 1].on == n.on) || next == notes.size()) continue;
        const std::int64_t main_on = notes[next].on;
        if (32 * std::llabs(main_on - n.off) > ppqn || on_grid(main_on)) continue;
        bool long_enough = true;
        for (std::size_t m = next; m < notes.size() && notes[m].on == main_on; ++m) {
            long_enough = long_enough && notes[m].off - notes[m].on >= 3 * length;
        }
        if (!long_enough) continue;
        grace[i] = true;
        for (std::size_t m = next; m < notes.size() && notes[m].on == main_on; ++m) {
            notes[m].on = n.on;
        }
    }
    std::vector<RawNote> graces;
    std::vector<RawNote> kept;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        (grace[i] ? graces : kept).push_back(notes[i]);
    }
    notes = std::move(kept);
    return graces;
}

// Middle C: it and the notes above are the right hand's in a track read as
// both hands, those below the left's.
constexpr int MIDDLE_C = 60;

// Keyboard music is written by hands (Music Braille Code 2015, keyboard
// music: the right-hand and left-hand signs), but a MIDI track keeps no
// staves. A track is read as both hands only where nothing else fits: its
// notes are on one channel that no other track plays (two tracks on one
// channel are one keyboard's staves already), with a piano or organ program
// or none (General MIDI starts every channel on the piano); they reach
// beyond what either staff holds with three ledger lines (below A3 and
// above G4); and notes on both sides of middle C sound at once, as two hands
// play them.
bool plays_both_hands(const Song& song, int group, const std::vector<RawNote>& notes) {
    const auto channels = song.channels.find(group);
    if (channels == song.channels.end() || channels->second.size() != 1) return false;
    const int channel = *channels->second.begin();
    for (const auto& [other, played] : song.channels) {
        if (other != group && played.contains(channel)) return false;
    }
    if (const auto programs = song.programs.find(group); programs != song.programs.end()) {
        for (const int program : programs->second) {
            if (program > 23 || (program > 7 && program < 16)) return false;
        }
    }
    constexpr int BELOW_TREBLE_LEDGERS = 57;  // A3
    constexpr int ABOVE_BASS_LEDGERS = 67;    // G4
    const auto [low, high] =
        std::minmax_element(notes.begin(), notes.end(),
                            [](const RawNote& a, const RawNote& b) { return a.pitch < b.pitch; });
    if (low == notes.end() || low->pitch >= BELOW_TREBLE_LEDGERS ||
        high->pitch <= ABOVE_BASS_LEDGERS) {
        return false;
    }
    // (tick, starts, right hand): at one tick the ends come first.
    std::vector<std::tuple<std::int64_t, bool, bool>> events;
    for (const RawNote& n : notes) {
        if (n.off <= n.on) continue;
        events.emplace_back(n.on, true, n.pitch >= MIDDLE_C);
        events.emplace_back(n.off, false, n.pitch >= MIDDLE_C);
    }
    std::sort(events.begin(), events.end());
    std::array<std::int64_t, 2> sounding{0, 0};  // left, right
    for (const auto& [tick, starts, right] : events) {
        sounding[right ? 1 : 0] += starts ? 1 : -1;
        if (starts && sounding[0] > 0 && sounding[1] > 0) return true;
    }
    return false;
}

void convert(std::string_view bytes, ScoreWriter& out, std::vector<std::string>* left_out,
             std::vector<std::string>* by_hands) {
    const MidiFile file = read_midi_file(bytes);
    Song song = read_song(file);
    if (song.notes.empty()) fail("MIDI file without notes");

    // Parts, in the order of their group number.
    std::map<int, std::vector<RawNote>> groups;
    for (const RawNote& n : song.notes) groups[n.group].push_back(n);
    if (groups.size() > MIDI_MAX_PARTS) {
        fail("more than " + std::to_string(MIDI_MAX_PARTS) + " parts");
    }
    std::set<int> hands;
    for (const auto& [group, notes] : groups) {
        if (!is_drum_part(song, group) && plays_both_hands(song, group, notes)) hands.insert(group);
    }
    // The finer grid only where some note starts on a 32nd that neither
    // coarser grid holds: a score without them reads as before.
    std::map<int, std::vector<RawNote>> graces;
    bool fine = false;
    for (auto& [group, notes] : groups) {
        graces[group] = take_graces(notes, file.ppqn);
        fine = fine || std::any_of(notes.begin(), notes.end(), [&](const RawNote& n) {
                   return midi_detail::starts_on_32nd(n.on, file.ppqn);
               });
    }
    const std::int64_t divisions = fine ? 2 * MIDI_DIVISIONS : MIDI_DIVISIONS;
    const auto q = [&](std::int64_t tick) {
        return fine ? midi_detail::quantize_fine(tick, file.ppqn)
                    : midi_detail::quantize(tick, file.ppqn);
    };

    // Each part's staves, each a line of chords: the right hand's and the
    // left's in a part read as both hands, else one.
    std::vector<std::vector<std::vector<Chord>>> lines;
    std::size_t staff_count = 0;
    std::int64_t total = 0;
    const auto make_line = [&](const std::vector<RawNote>& notes,
                               const std::vector<RawNote>& grace_notes) {
        // The notes struck at each onset, (pitch, end), a pitch once with its
        // longest end; and where each ends as played, without the shortest
        // written length a note is given (which may reach past the next
        // onset, and is no reason to hold the note on into it).
        std::map<std::int64_t, std::vector<std::pair<int, std::int64_t>>> onsets;
        std::map<std::pair<std::int64_t, int>, std::int64_t> played_end;
        // A note that starts on the triplet grid alone (the short note of a
        // swung pair) ends on it too, at least a triplet eighth on: an end on
        // the other grid would leave a piece no value writes.
        const std::int64_t triplet_eighth = fine ? 8 : 4;
        const auto played_end_of = [&](std::int64_t start, std::int64_t off) {
            if (start % 3 == 0) return off;
            return (off + triplet_eighth / 2) / triplet_eighth * triplet_eighth;
        };
        const auto end_of = [&](std::int64_t start, std::int64_t off) {
            return std::max(played_end_of(start, off),
                            start + (start % 3 == 0 ? 3 : triplet_eighth));
        };
        for (const RawNote& n : notes) {
            const std::int64_t start = q(n.on);
            const std::int64_t end = end_of(start, q(n.off));
            auto& struck = onsets[start];
            const auto same = std::find_if(struck.begin(), struck.end(),
                                           [&](const auto& m) { return m.first == n.pitch; });
            if (same == struck.end()) {
                struck.emplace_back(n.pitch, end);
            } else {
                same->second = std::max(same->second, end);
            }
            auto& played = played_end[{start, n.pitch}];
            played = std::max(played, played_end_of(start, q(n.off)));
        }
        std::map<std::int64_t, std::vector<int>> grace_at;
        for (const RawNote& g : grace_notes) grace_at[q(g.on)].push_back(g.pitch);
        std::vector<Chord> line;
        std::int64_t at = 0;
        // A note sounding on past the next onset (a voice holding while
        // another on the same track moves) goes on into the chords after it,
        // tied, instead of being cut at that onset: each chord holds what
        // sounds from its onset to the next.
        std::vector<std::pair<int, std::int64_t>> sounding;
        std::optional<std::size_t> before;  // the last chord's place in `line`
        for (auto it = onsets.begin(); it != onsets.end(); ++it) {
            std::vector<std::pair<int, std::int64_t>> members = it->second;
            std::vector<int> carried;
            for (const auto& [pitch, end] : sounding) {
                // A named copy: clang before 16 cannot capture a structured binding.
                const int held = pitch;
                const bool struck = std::any_of(members.begin(), members.end(),
                                                [held](const auto& m) { return m.first == held; });
                if (end <= it->first || struck) continue;
                members.emplace_back(pitch, end);
                carried.push_back(pitch);
            }
            std::sort(members.begin(), members.end());
            Chord c{it->first, it->first, {}, false, {}};
            for (const auto& [pitch, end] : members) {
                c.pitches.push_back(pitch);
                c.end = std::max(c.end, end);
                c.held_in.push_back(std::find(carried.begin(), carried.end(), pitch) !=
                                    carried.end());
            }
            c.held_on.assign(c.pitches.size(), false);
            if (before) {
                Chord& last = line[*before];
                for (std::size_t k = 0; k < last.pitches.size(); ++k) {
                    last.held_on[k] =
                        std::find(carried.begin(), carried.end(), last.pitches[k]) != carried.end();
                }
            }
            const auto next = std::next(it);
            if (next != onsets.end()) c.end = std::min(c.end, next->first);
            sounding.clear();
            for (const auto& [pitch, end] : members) {
                const bool held = std::find(carried.begin(), carried.end(), pitch) != carried.end();
                const std::int64_t played = held ? end : played_end[{it->first, pitch}];
                if (played > c.end) sounding.emplace_back(pitch, played);
            }
            if (c.start > at) line.push_back({at, c.start, {}, false, {}});
            if (const auto g = grace_at.find(c.start); g != grace_at.end()) {
                // Each grace note before its main note, in the order played.
                for (const int pitch : g->second)
                    line.push_back({c.start, c.start, {pitch}, true, {}});
            }
            at = c.end;
            line.push_back(std::move(c));
            before = line.size() - 1;
        }
        total = std::max(total, at);
        return line;
    };
    for (const auto& [group, notes] : groups) {
        std::vector<std::vector<Chord>> staves;
        if (hands.contains(group)) {
            const auto right = [](const RawNote& n) { return n.pitch >= MIDDLE_C; };
            std::array<std::vector<RawNote>, 2> hand_notes;
            std::array<std::vector<RawNote>, 2> hand_graces;
            for (const RawNote& n : notes) hand_notes[right(n) ? 0 : 1].push_back(n);
            for (const RawNote& n : graces[group]) hand_graces[right(n) ? 0 : 1].push_back(n);
            for (std::size_t h = 0; h < 2; ++h) {
                staves.push_back(make_line(hand_notes[h], hand_graces[h]));
            }
        } else {
            staves.push_back(make_line(notes, graces[group]));
        }
        staff_count += staves.size();
        lines.push_back(std::move(staves));
    }

    // Measures: (start, length, beats, beat type), each signature taking
    // effect at the first bar line at or after its position.
    std::sort(song.signatures.begin(), song.signatures.end(),
              [](const auto& a, const auto& b) { return a.tick < b.tick; });
    struct Bar {
        std::int64_t start;
        std::int64_t length;
        int beats;
        int beat_type;
    };
    std::vector<Bar> bars;
    {
        int beats = 4;
        int beat_type = 4;
        std::size_t next_signature = 0;
        for (std::int64_t at = 0; at < total;) {
            while (next_signature < song.signatures.size() &&
                   q(song.signatures[next_signature].tick) <= at) {
                beats = song.signatures[next_signature].beats;
                beat_type = song.signatures[next_signature].beat_type;
                ++next_signature;
            }
            const std::int64_t length = std::int64_t{beats} * 4 * divisions / beat_type;
            bars.push_back({at, length, beats, beat_type});
            if (bars.size() > MIDI_MAX_MEASURES) {
                fail("more than " + std::to_string(MIDI_MAX_MEASURES) + " measures");
            }
            if (bars.size() * staff_count > MIDI_MAX_PART_MEASURES) {
                fail("more than " + std::to_string(MIDI_MAX_PART_MEASURES) +
                     " measures in all parts");
            }
            at += length;
        }
    }
    // A first bar of its own signature, shorter than the bar of the signature
    // that follows it, is how a pickup is written to a MIDI file: it is read
    // as an upbeat in the main signature, numbered 0 as print does.
    const bool pickup = !song.signatures.empty() && q(song.signatures.front().tick) == 0 &&
                        bars.size() >= 2 && bars[0].length < bars[1].length &&
                        (bars[0].beats != bars[1].beats || bars[0].beat_type != bars[1].beat_type);
    if (pickup) {
        bars[0].beats = bars[1].beats;
        bars[0].beat_type = bars[1].beat_type;
    }

    // The key of each bar: the file's first key event from the start, and
    // each later one from the first bar line at or after its position, as a
    // time signature takes effect. A key not stated minor is judged minor or
    // major on the notes: the opening key on the whole file, as when it is
    // the only one, a later key on the notes that begin in its bars.
    struct BarKey {
        int fifths = 0;
        bool stated_minor = false;
        bool minor = false;
        bool operator==(const BarKey& other) const {
            return fifths == other.fifths && stated_minor == other.stated_minor;
        }
    };
    std::vector<BarKey> bar_keys(bars.size());
    {
        std::stable_sort(song.key_changes.begin(), song.key_changes.end(),
                         [](const auto& a, const auto& b) { return a.tick < b.tick; });
        BarKey current{song.key ? song.key->first : 0, song.key && song.key->second};
        std::size_t next_change = 0;
        for (std::size_t b = 0; b < bars.size(); ++b) {
            while (next_change < song.key_changes.size() &&
                   q(song.key_changes[next_change].tick) <= bars[b].start) {
                current = {song.key_changes[next_change].fifths,
                           song.key_changes[next_change].minor};
                ++next_change;
            }
            bar_keys[b] = current;
        }
        // The mode is heard in pitches: a percussion part's key numbers,
        // which choose drums, take no part.
        std::vector<RawNote> pitched;
        for (const RawNote& n : song.notes) {
            if (!is_drum_part(song, n.group)) pitched.push_back(n);
        }
        for (std::size_t b = 0; b < bars.size();) {
            std::size_t e = b;
            while (e < bars.size() && bar_keys[e] == bar_keys[b]) ++e;
            bool minor = bar_keys[b].stated_minor;
            if (!minor && b == 0) {
                minor = sounds_minor(pitched, bar_keys[b].fifths);
            } else if (!minor) {
                const std::int64_t from = bars[b].start;
                const std::int64_t to = bars[e - 1].start + bars[e - 1].length;
                std::vector<RawNote> held;
                for (const RawNote& n : pitched) {
                    if (q(n.on) >= from && q(n.on) < to) held.push_back(n);
                }
                minor = sounds_minor(held, bar_keys[b].fifths);
            }
            for (std::size_t k = b; k < e; ++k) bar_keys[k].minor = minor;
            b = e;
        }
        const auto bar_at = [&](std::int64_t tick) {
            const auto after =
                std::upper_bound(bars.begin(), bars.end(), tick,
                                 [](std::int64_t t, const Bar& bar) { return t < bar.start; });
            return after == bars.begin() ? std::size_t{0}
                                         : static_cast<std::size_t>(after - bars.begin()) - 1;
        };
        for (auto& staves : lines) {
            for (auto& line : staves) {
                for (Chord& c : line) {
                    if (c.pitches.empty() || bars.empty()) continue;
                    const BarKey& key = bar_keys[bar_at(c.start)];
                    const double centre = key_centre(key.fifths, key.minor);
                    for (const int pitch : c.pitches) {
                        c.fifths.push_back(nearest_fifths(pitch, centre));
                    }
                }
            }
        }
    }
    // Stable: of two tempo events at one tick the one read later is played.
    std::stable_sort(song.tempi.begin(), song.tempi.end(),
                     [](const auto& a, const auto& b) { return a.tick < b.tick; });

    // A drum part's key numbers name instruments, not staff places: nothing
    // of it can be written but its rests, which would tell a reader the
    // drums are silent. It is left out, and named.
    const auto written = [&](int group) { return !is_drum_part(song, group); };
    auto root = core::make_element("score-partwise", {{"version", "4.0"}});
    auto part_list = add(*root, "part-list");
    std::size_t index = 0;
    for (const auto& [group, notes] : groups) {
        const auto name = song.names.find(file.format == 0 ? -1 : group);
        std::string part_name = name != song.names.end() ? name->second : "";
        if (file.format == 0 && groups.size() > 1) {
            part_name = "Channel " + std::to_string(group + 1);
        }
        part_name = core::strip_xml_invalid_chars(part_name);
        if (!written(group)) {
            if (left_out != nullptr) left_out->push_back(part_name);
            continue;
        }
        if (hands.contains(group) && by_hands != nullptr) by_hands->push_back(part_name);
        auto score_part = add(*part_list, "score-part");
        score_part->set("id", std::string("P").append(std::to_string(++index)));
        add(*score_part, "part-name", part_name);
    }
    out.begin(std::move(root));
    index = 0;
    std::size_t line_index = 0;
    for (const auto& [group, notes] : groups) {
        const std::vector<std::vector<Chord>>& staves = lines[line_index++];
        if (!written(group)) continue;
        const bool by_hand = staves.size() > 1;
        double mean = 0;
        for (const RawNote& n : notes) mean += n.pitch;
        mean /= static_cast<double>(notes.size());
        auto part = core::make_element("part");
        part->set("id", std::string("P").append(std::to_string(++index)));
        out.begin_part(std::move(part));
        std::vector<std::size_t> chord_at(staves.size(), 0);
        std::size_t tempo_at = 0;
        std::optional<std::int64_t> last_tempo;
        std::vector<std::array<int, 7>> shown_before(staves.size(),
                                                     MeasureAccidentals::none_by_step());
        for (std::size_t b = 0; b < bars.size(); ++b) {
            const Bar& bar = bars[b];
            auto measure = core::make_element("measure");
            measure->set("number", std::to_string(pickup ? b : b + 1));
            if (pickup && b == 0) measure->set("implicit", "yes");
            const bool new_time =
                b == 0 || bar.beats != bars[b - 1].beats || bar.beat_type != bars[b - 1].beat_type;
            const bool new_key = b == 0 || bar_keys[b].fifths != bar_keys[b - 1].fifths;
            core::ElementPtr attributes;
            if (new_time || new_key) {
                attributes = add(*measure, "attributes");
                if (b == 0) add(*attributes, "divisions", std::to_string(divisions));
                if (new_key) {
                    auto key = add(*attributes, "key");
                    add(*key, "fifths", std::to_string(bar_keys[b].fifths));
                    if (song.key) add(*key, "mode", bar_keys[b].stated_minor ? "minor" : "major");
                }
            }
            if (new_time) {
                auto time = add(*attributes, "time");
                add(*time, "beats", std::to_string(bar.beats));
                add(*time, "beat-type", std::to_string(bar.beat_type));
                if (b == 0 && by_hand) {
                    // The right hand on the treble staff, the left on the bass.
                    add(*attributes, "staves", "2");
                    for (const auto& [number, sign, line] :
                         {std::tuple{"1", "G", "2"}, std::tuple{"2", "F", "4"}}) {
                        auto clef = add(*attributes, "clef");
                        clef->set("number", number);
                        add(*clef, "sign", sign);
                        add(*clef, "line", line);
                    }
                } else if (b == 0) {
                    auto clef = add(*attributes, "clef");
                    add(*clef, "sign", mean < 60 ? "F" : "G");
                    add(*clef, "line", mean < 60 ? "4" : "2");
                }
            }
            const std::int64_t bar_end = bar.start + bar.length;
            const Meter bar_meter = meter_of(bar.beats, bar.beat_type, divisions);
            // The bar's tempo changes, each on its grid point: of two on one
            // point only the later is played, and one that keeps the tempo
            // is no change.
            std::vector<std::pair<std::int64_t, std::int64_t>> bar_tempi;  // point, bpm
            while (tempo_at < song.tempi.size() && q(song.tempi[tempo_at].tick) < bar_end) {
                const std::int64_t at = std::max(q(song.tempi[tempo_at].tick), bar.start);
                const std::int64_t bpm = song.tempi[tempo_at++].per_minute;
                if (!bar_tempi.empty() && bar_tempi.back().first == at) bar_tempi.pop_back();
                bar_tempi.emplace_back(at, bpm);
            }
            std::erase_if(bar_tempi, [&](const auto& change) {
                const bool same = last_tempo == change.second;
                last_tempo = change.second;
                return same;
            });
            // A change stands before the note or rest of the first staff that
            // sounds when it takes effect, not at the bar line, which is
            // played at the tempo before it.
            std::size_t tempo_next = 0;
            const auto tempi_before = [&](std::int64_t end) {
                while (tempo_next < bar_tempi.size() && bar_tempi[tempo_next].first < end) {
                    metronome(*measure, bar_tempi[tempo_next++].second);
                }
            };
            for (std::size_t s = 0; s < staves.size(); ++s) {
                const std::vector<Chord>& line = staves[s];
                const int staff = by_hand ? static_cast<int>(s) + 1 : 0;
                if (s > 0) {
                    auto backup = add(*measure, "backup");
                    add(*backup, "duration", std::to_string(bar.length));
                }
                // Accidentals hold on their own staff (and in their octave).
                MeasureAccidentals accidentals{.key = key_alterations(bar_keys[b].fifths),
                                               .last = shown_before[s]};
                // A grace note on the bar line belongs to the bar it leads into.
                std::size_t& first = chord_at[s];
                while (first < line.size() && line[first].end <= bar.start &&
                       !(line[first].grace && line[first].start == bar.start)) {
                    ++first;
                }
                std::int64_t filled = bar.start;
                TripletGroups triplets;
                for (std::size_t c = first; c < line.size() && line[c].start < bar_end; ++c) {
                    const Chord& chord = line[c];
                    if (chord.grace) {
                        // A change on its main note stands before the grace notes.
                        if (s == 0) tempi_before(chord.start + 1);
                        triplets.close();
                        write_grace(*measure, chord, accidentals, staff);
                        continue;
                    }
                    const std::int64_t from = std::max(chord.start, bar.start);
                    const std::int64_t to = std::min(chord.end, bar_end);
                    if (chord.pitches.empty() && from == bar.start && to == bar_end) {
                        if (s == 0) tempi_before(bar_end);
                        auto note = add(*measure, "note");
                        add(*note, "rest")->set("measure", "yes");
                        add(*note, "duration", std::to_string(bar.length));
                        add(*note, "voice", staff == 2 ? "2" : "1");
                        add(*note, "type", "whole");
                        if (staff > 0) add(*note, "staff", std::to_string(staff));
                        filled = to;
                        continue;
                    }
                    const auto pieces =
                        chord.pitches.empty()
                            ? rest_pieces(from - bar.start, to - bar.start, bar_meter, fine)
                            : note_pieces(from - bar.start, to - bar.start, bar_meter, fine);
                    std::int64_t piece_end = from;
                    for (std::size_t p = 0; p < pieces.size(); ++p) {
                        piece_end += pieces[p]->units;
                        if (s == 0) tempi_before(piece_end);
                        const bool tied_in =
                            !chord.pitches.empty() && (p > 0 || chord.start < from);
                        const bool tied_out =
                            !chord.pitches.empty() && (p + 1 < pieces.size() || chord.end > to);
                        const bool begins = p == 0 && chord.start == from;
                        const bool ends = p + 1 == pieces.size() && chord.end == to;
                        triplets.add_piece(write_piece(*measure, chord, *pieces[p], tied_in,
                                                       tied_out, accidentals, staff, begins, ends),
                                           *pieces[p]);
                    }
                    filled = to;
                }
                if (filled < bar_end) {
                    // The last bar, filled up with rests.
                    const Chord rest{filled, bar_end, {}, false, {}};
                    std::int64_t piece_end = filled;
                    for (const Value* v :
                         rest_pieces(filled - bar.start, bar_end - bar.start, bar_meter, fine)) {
                        piece_end += v->units;
                        if (s == 0) tempi_before(piece_end);
                        triplets.add_piece(
                            write_piece(*measure, rest, *v, false, false, accidentals, staff), *v);
                    }
                }
                triplets.close();
                if (s == 0) tempi_before(bar_end);
                shown_before[s] = accidentals.shown;
            }
            if (b + 1 == bars.size()) {
                // A MIDI file holds one whole work and no bar lines: its
                // last measure ends the work, with the final double bar
                // (Music Braille Code 2015, bar lines: the final double bar
                // ends a composition or movement).
                auto barline = add(*measure, "barline");
                barline->set("location", "right");
                add(*barline, "bar-style", "light-heavy");
            }
            out.measure(std::move(measure));
        }
        out.end_part();
    }
}

}  // namespace

core::ElementPtr convert_midi(std::string_view bytes, std::vector<std::string>* left_out,
                              std::vector<std::string>* by_hands) {
    TreeWriter tree;
    convert(bytes, tree, left_out, by_hands);
    return tree.finish();
}

std::string convert_midi_text(std::string_view bytes, std::vector<std::string>* left_out,
                              std::vector<std::string>* by_hands) {
    TextWriter text;
    convert(bytes, text, left_out, by_hands);
    return text.finish();
}

}  // namespace kelvara::frontend::music
