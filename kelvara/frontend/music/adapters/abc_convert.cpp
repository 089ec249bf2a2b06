#include "kelvara/frontend/music/adapters/abc_convert.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/core/xml.hpp"

namespace kelvara::frontend::music {

namespace {

// ---- lengths ---------------------------------------------------------------

// A length as a fraction of a whole note, kept reduced. Every factor is
// capped, so the products stay far inside 64 bits.
struct Frac {
    std::int64_t num = 0;
    std::int64_t den = 1;
};

Frac frac(std::int64_t num, std::int64_t den) {
    const std::int64_t g = std::gcd(num, den);
    return g == 0 ? Frac{0, 1} : Frac{num / g, den / g};
}
Frac operator*(Frac a, Frac b) { return frac(a.num * b.num, a.den * b.den); }
bool operator==(Frac a, Frac b) { return a.num == b.num && a.den == b.den; }

// ---- the tune as read --------------------------------------------------------

struct Key {
    int fifths = 0;
    std::optional<std::string> mode = "major";
    // The steps' alterations where the key field's own accidentals (K:D exp
    // _b ^f) make a set no signature of `fifths` holds; absent otherwise.
    std::optional<std::array<int, 7>> alters;
};

struct Meter {
    std::string beats;  // "3", "2+3"
    int beat_type = 4;
    std::optional<std::string> symbol;  // "common", "cut"
    int beats_total = 4;
};

struct Clef {
    std::string sign = "G";
    int line = 2;
    friend bool operator==(const Clef&, const Clef&) = default;
};

struct Note {
    bool rest = false;
    bool invisible = false;
    int measure_rest = 0;  // whole-bar rest (its length is the bar's)
    char step = 'C';
    int octave = 4;
    int alter = 0;
    std::optional<int> accidental;  // written accidental
    Frac written{1, 4};
    int tuplet_actual = 0;  // 0: not in a tuplet
    int tuplet_normal = 0;
    bool tuplet_start = false;
    bool tuplet_stop = false;
    bool chord = false;  // a member after the chord's first note
    int grace = 0;       // 1 grace, 2 slashed grace
    bool tie_start = false;
    bool tie_stop = false;
    std::vector<int> slur_starts;
    std::vector<int> slur_stops;
    std::vector<std::string> decorations;
};

struct Direction {
    enum class Kind { words, dynamics, wedge, segno, coda, metronome } kind = Kind::words;
    std::string text;                      // words, dynamics mark, wedge type
    std::optional<std::string> placement;  // "above" / "below"
    Frac beat_unit{1, 4};                  // metronome
    std::int64_t per_minute = 0;
};

struct Harmony {
    char root = 'C';
    int root_alter = 0;
    std::string kind;
    std::string kind_text;
    std::optional<std::pair<char, int>> bass;
};

struct Attributes {
    std::optional<Key> key;
    std::optional<std::optional<Meter>> meter;  // set; inner absent: "none"
    std::optional<Clef> clef;
    bool first = false;  // the part's opening attributes (with divisions)
};

using Event = std::variant<Note, Direction, Harmony, Attributes>;

struct Measure {
    std::vector<Event> events;
    bool has_notes = false;
    bool left_forward = false;
    std::optional<std::string> left_style;
    std::optional<std::string> right_style;
    bool right_backward = false;
    std::optional<std::string> ending_start;
    std::optional<std::string> ending_stop_type;
    std::string ending_number;
};

struct Voice {
    std::string id;
    std::string name;
    // The last element is the open measure.
    std::vector<Measure> measures{Measure{}};
    Key key;
    std::array<int, 7> key_alters{};
    // What the written signature gives each step: differs from key_alters
    // only under a key of accidentals no standard signature holds.
    std::array<int, 7> signature_alters{};
    std::map<std::pair<char, int>, int> bar_accidentals;
    Frac unit{1, 8};
    std::optional<Meter> meter;
    Clef clef;
    // The clef in force at the voice's first note (a later change of clef
    // is no opening clef).
    Clef opening_clef;
    bool started = false;
    std::vector<int> slur_stack;
    std::size_t pending_slurs = 0;
    int tuplet_left = 0;
    int tuplet_actual = 0;
    int tuplet_normal = 0;
    bool tuplet_first = false;
    std::vector<std::tuple<char, int, int>> tie_pitches;
    // The notes of the last note or chord: (measure, event) indices.
    std::vector<std::pair<std::size_t, std::size_t>> last_group;
    Frac broken{1, 1};
    std::vector<std::string> decorations;
    std::optional<std::string> open_ending;
};

constexpr std::string_view STEPS = "CDEFGAB";

// The letters ABC 2.1 sets aside for decorations a tune assigns with U:
// (H to W, h to w) but for those with a preset decoration (H L M O P S T u
// v), which the reader knows by name.
constexpr std::string_view UNASSIGNED_DECORATION_LETTERS = "IJKNQRUVWhijklmnopqrstw";

// The preset ones by name, before a note or a chord or inside a chord.
std::optional<std::string_view> preset_decoration(char letter) {
    switch (letter) {
        case 'H':
            return "fermata";
        case 'L':
            return "accent";
        case 'M':
            return "lowermordent";
        case 'O':
            return "coda";
        case 'P':
            return "uppermordent";
        case 'S':
            return "segno";
        case 'T':
            return "trill";
        case 'u':
            return "upbow";
        case 'v':
            return "downbow";
        default:
            return std::nullopt;
    }
}

// The decorations a note carries in MusicXML: (group, sign), no group for a
// sign of its own.
const std::map<std::string, std::pair<std::string, std::string>, std::less<>>& note_marks() {
    static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> marks = {
        {"staccato", {"articulations", "staccato"}},
        {"accent", {"articulations", "accent"}},
        {">", {"articulations", "accent"}},
        {"emphasis", {"articulations", "accent"}},
        {"tenuto", {"articulations", "tenuto"}},
        {"wedge", {"articulations", "staccatissimo"}},
        {"marcato", {"articulations", "strong-accent"}},
        {"^", {"articulations", "strong-accent"}},
        {"breath", {"articulations", "breath-mark"}},
        {"trill", {"ornaments", "trill-mark"}},
        {"lowermordent", {"ornaments", "mordent"}},
        {"mordent", {"ornaments", "mordent"}},
        {"uppermordent", {"ornaments", "inverted-mordent"}},
        {"pralltriller", {"ornaments", "inverted-mordent"}},
        {"turn", {"ornaments", "turn"}},
        {"invertedturn", {"ornaments", "inverted-turn"}},
        {"roll", {"ornaments", "other-ornament"}},
        {"upbow", {"technical", "up-bow"}},
        {"downbow", {"technical", "down-bow"}},
        {"open", {"technical", "open-string"}},
        {"snap", {"technical", "snap-pizzicato"}},
        {"plus", {"technical", "stopped"}},
        {"+", {"technical", "stopped"}},
        {"thumb", {"technical", "thumb-position"}},
        {"fermata", {"", "fermata"}},
        {"invertedfermata", {"", "fermata"}},
        {"arpeggio", {"", "arpeggiate"}},
    };
    return marks;
}

// A "'" or "," right after the "(" of a slur or the "-" of a tie only asks
// for it above or below the notes (ABC 2.1); braille places neither, so the
// hint is passed over.
void skip_placement(std::string_view line, std::size_t& i) {
    if (i < line.size() && (line[i] == '\'' || line[i] == ',')) ++i;
}

// "+:" carries on the field of the line before it (ABC 2.1).
bool is_field_continuation(std::string_view line) { return line.substr(0, 2) == "+:"; }

int step_index(char step) { return static_cast<int>(STEPS.find(step)); }

std::array<int, 7> alters_of(int fifths) {
    std::array<int, 7> alters{};
    constexpr std::string_view sharps = "FCGDAEB";
    constexpr std::string_view flats = "BEADGCF";
    for (int i = 0; i < std::min(std::abs(fifths), 14); ++i) {
        const char step = fifths > 0 ? sharps[i % 7] : flats[i % 7];
        alters[step_index(step)] += fifths > 0 ? 1 : -1;
    }
    return alters;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- the reader ------------------------------------------------------------

// A pitch is held open by one tie at most, so the list stays as short as the
// pitches a voice can name.
void open_tie(Voice& v, const Note& n) {
    const auto pitch = std::make_tuple(n.step, n.octave, n.alter);
    if (std::find(v.tie_pitches.begin(), v.tie_pitches.end(), pitch) == v.tie_pitches.end()) {
        v.tie_pitches.push_back(pitch);
    }
}

// A voice as written into a part: on which staff (0 in a part of one staff)
// and under which MusicXML voice number.
struct Member {
    std::size_t voice = 0;
    int staff = 0;
    int number = 1;
};

// The staves that each brace of a %%staves or %%score directive joins, as
// abcm2ps reads it: a voice id alone is a staff, voices in parentheses share
// one staff, "|" only draws bar lines through. A brace holding anything
// else (a bracket, another brace) yields nothing for that brace.
std::vector<std::vector<std::vector<std::string>>> braced_staves(std::string_view directive) {
    std::vector<std::vector<std::vector<std::string>>> braces;
    std::vector<std::vector<std::string>> staves;
    bool in_brace = false;
    bool in_parens = false;
    bool broken = false;
    for (std::size_t i = 0; i < directive.size();) {
        const char c = directive[i];
        if (c == ' ' || c == '\t' || c == '|' || c == '*') {
            ++i;
        } else if (c == '{') {
            broken = in_brace;
            in_brace = true;
            in_parens = false;
            staves.clear();
            ++i;
        } else if (c == '}') {
            if (in_brace && !in_parens && !broken) braces.push_back(staves);
            in_brace = false;
            broken = false;
            ++i;
        } else if (c == '(') {
            if (in_parens) broken = true;
            in_parens = true;
            if (in_brace) staves.emplace_back();
            ++i;
        } else if (c == ')') {
            in_parens = false;
            ++i;
        } else if (c == '[' || c == ']') {
            if (in_brace) broken = true;
            ++i;
        } else {
            const auto end = directive.find_first_of(" \t|*{}()[]", i);
            const std::string id(
                directive.substr(i, end == std::string_view::npos ? end : end - i));
            if (in_brace) {
                if (!in_parens || staves.empty()) staves.emplace_back();
                staves.back().push_back(id);
            }
            i = end == std::string_view::npos ? directive.size() : end;
        }
    }
    return braces;
}

// The accidentals of a key field's word ("^f", "_b_e", "=c"), as (step,
// alteration); absent unless the whole word is accidentals.
std::optional<std::vector<std::pair<std::size_t, int>>> key_accidentals_of(std::string_view word) {
    std::vector<std::pair<std::size_t, int>> found;
    for (std::size_t k = 0; k < word.size();) {
        int alter = 0;
        const std::size_t start = k;
        for (; k < word.size() && (word[k] == '^' || word[k] == '_' || word[k] == '='); ++k) {
            alter = word[k] == '=' ? 0 : alter + (word[k] == '^' ? 1 : -1);
        }
        if (k == start || k >= word.size()) return std::nullopt;
        const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(word[k])));
        if (STEPS.find(up) == std::string_view::npos) return std::nullopt;
        for (++k; k < word.size() && (word[k] == ',' || word[k] == '\''); ++k) {
        }
        found.emplace_back(static_cast<std::size_t>(step_index(up)), std::clamp(alter, -2, 2));
    }
    if (found.empty()) return std::nullopt;
    return found;
}

class Reader {
  public:
    explicit Reader(std::size_t line_offset) : line_number_(line_offset) {}

    void header_field(char field, const std::string& value);
    void body_line(std::string_view line);
    void end_header() { in_body_ = true; }
    void finish();

    std::string title;
    std::string composer;
    // Voice overlays (&) met, whose notes run on in their voice.
    std::size_t overlays = 0;
    // Decoration letters without a preset meaning met, and which letters.
    std::size_t unread_decorations = 0;
    std::string unread_letters;
    // Meters written beside the first of a meter field, left out.
    std::size_t meters_left_out = 0;
    // Decorations by name with no sign written ("!trem1!", "!1!"), the
    // first few names, and how many marks.
    std::vector<std::string> unwritten_names;
    std::size_t unwritten_decorations = 0;
    // Endings named by text, written as words without an ending bracket.
    std::size_t text_endings = 0;
    // The first meter field that could not be read, as written.
    std::string meters_unread;
    std::size_t meters_unread_count = 0;
    // Notes of a microtone, written with the nearest accidental.
    std::size_t microtones = 0;
    // Notes that carry a key field's accidental no standard signature holds.
    std::size_t key_accidentals_on_notes = 0;
    std::vector<Voice> voices;
    // The tune's first %%staves or %%score directive, as written.
    std::optional<std::string> staves;
    // The parts to write, in the order of their first voice.
    std::vector<std::vector<Member>> parts;

    [[noreturn]] void fail(const std::string& what) const {
        throw AbcConvertError("line " + std::to_string(line_number_) + ": " + what);
    }
    void next_line() { ++line_number_; }

  private:
    Voice& voice();
    Voice& voice_by_id(const std::string& id);
    Measure& measure() { return voice().measures.back(); }
    void group_parts();
    void field(char field, const std::string& value, bool inline_field);
    void set_key(Voice& v, const std::string& value, bool announce);
    void set_meter(Voice& v, const std::string& value, bool announce);
    // A change of key, meter or clef at the voice's place in its measure.
    static void announce_change(Voice& v, Attributes change);
    std::optional<Meter> parse_meter(const std::string& value);
    // Absent for a meter that cannot be read (kept in meters_unread).
    std::optional<std::optional<Meter>> read_meter(const std::string& value);
    void tempo(const std::string& value);

    std::int64_t number(std::string_view line, std::size_t& i);
    Frac length(std::string_view line, std::size_t& i);
    void note(std::string_view line, std::size_t& i, bool in_chord, int grace, Note* out);
    void chord(std::string_view line, std::size_t& i);
    void grace_group(std::string_view line, std::size_t& i);
    void bar(std::string_view line, std::size_t& i);
    void close_measure(Voice& v);
    void start_ending(Voice& v, std::string number);
    void stop_ending(Voice& v, Measure& m);
    void quoted(std::string_view line, std::size_t& i);
    // Writes a decoration; with `only_known`, one the writer has no sign
    // for is refused (false) instead of being carried silently.
    bool decoration(const std::string& name, bool only_known = false);
    // A decoration letter a U: field gave a name to, or absent.
    std::optional<std::string> user_decoration(char letter) const;
    void close_slur();
    void tuplet(std::string_view line, std::size_t& i);
    void place(Note note, bool chord_member);
    void apply_broken(int level, bool first_longer);
    void count_note();
    // Passes over a decoration letter with no preset meaning, counting it.
    bool skip_unassigned_letter(char c, std::size_t& i);
    void count_unread_letter(char c);
    // Counts a decoration the writer has no sign for.
    void count_unwritten(const std::string& name);
    void count_element();

    std::size_t line_number_;
    bool in_body_ = false;
    std::optional<int> current_;
    // Letters given a decoration by U: fields ("U:T=!trill!").
    std::map<char, std::string> user_decorations_;
    // What the header set, for voices made later.
    Key key_;
    std::optional<Meter> meter_;
    std::optional<Frac> unit_;
    std::optional<Direction> header_tempo_;
    std::size_t notes_ = 0;
    std::size_t measures_ = 0;
};

Voice& Reader::voice() {
    if (!current_) {
        if (voices.empty()) voice_by_id("");
        current_ = 0;
    }
    return voices[static_cast<std::size_t>(*current_)];
}

Voice& Reader::voice_by_id(const std::string& id) {
    for (std::size_t i = 0; i < voices.size(); ++i) {
        if (voices[i].id == id) {
            current_ = static_cast<int>(i);
            return voices[i];
        }
    }
    if (voices.size() >= ABC_MAX_VOICES) {
        fail("more than " + std::to_string(ABC_MAX_VOICES) + " voices");
    }
    Voice v;
    v.id = id;
    v.key = key_;
    v.key_alters = key_.alters.value_or(alters_of(key_.fifths));
    v.signature_alters = alters_of(key_.fifths);
    v.meter = meter_;
    if (unit_) {
        v.unit = *unit_;
    } else if (meter_ && meter_->beats_total * 4 < 3 * meter_->beat_type) {
        v.unit = Frac{1, 16};
    }
    voices.push_back(std::move(v));
    current_ = static_cast<int>(voices.size() - 1);
    return voices.back();
}

std::optional<Meter> Reader::parse_meter(const std::string& raw) {
    const std::string value = trim(raw);
    if (value.empty() || lower(value) == "none") return std::nullopt;
    if (value == "C") return Meter{"4", 4, "common", 4};
    if (value == "C|") return Meter{"2", 2, "cut", 2};
    {
        // Meters written side by side ("2/4 3/4", as abcm2ps prints them,
        // some in brackets that only group them for print): the first is
        // written and the others counted, to be reported.
        std::vector<std::string> words;
        std::string word;
        for (const char c : value + " ") {
            if (c != ' ' && c != '\t') {
                word.push_back(c);
            } else if (!word.empty()) {
                while (!word.empty() && word.front() == '(') word.erase(0, 1);
                while (!word.empty() && word.back() == ')') word.pop_back();
                words.push_back(std::move(word));
                word.clear();
            }
        }
        const bool side_by_side =
            words.size() > 1 && std::all_of(words.begin(), words.end(), [](const std::string& w) {
                return w.find('/') != std::string::npos || w == "C" || w == "C|";
            });
        if (side_by_side) {
            for (std::size_t k = 1; k < words.size(); ++k) (void)parse_meter(words[k]);
            meters_left_out += words.size() - 1;
            return parse_meter(words[0]);
        }
    }
    const auto slash = value.find('/');
    if (slash == std::string::npos) fail("meter '" + value + "' is not n/m, C or C|");
    std::string beats;
    int total = 0;
    int term = 0;
    bool any = false;
    for (const char c : value.substr(0, slash)) {
        if (is_digit(c)) {
            term = term * 10 + (c - '0');
            if (term > ABC_MAX_NUMBER) fail("meter '" + value + "' is too large");
            beats.push_back(c);
            any = true;
        } else if (c == '+') {
            total += term;
            term = 0;
            beats.push_back('+');
        } else if (c != '(' && c != ')' && c != ' ') {
            fail("meter '" + value + "' is not n/m, C or C|");
        }
    }
    total += term;
    std::size_t i = 0;
    const std::string rest = trim(value.substr(slash + 1));
    std::int64_t beat_type = 0;
    while (i < rest.size() && is_digit(rest[i])) {
        beat_type = beat_type * 10 + (rest[i++] - '0');
        if (beat_type > ABC_MAX_NUMBER) fail("meter '" + value + "' is too large");
    }
    if (!any || total == 0 || beat_type == 0 || i != rest.size()) {
        fail("meter '" + value + "' is not n/m, C or C|");
    }
    return Meter{beats, static_cast<int>(beat_type), std::nullopt, total};
}

std::optional<std::optional<Meter>> Reader::read_meter(const std::string& value) {
    // A meter that is not n/m, C or C| (abcm2ps's "M:2", "M:c.") loses only
    // its time signature, never the tune.
    try {
        return parse_meter(value);
    } catch (const AbcConvertError&) {
        if (meters_unread.empty()) meters_unread = trim(value);
        ++meters_unread_count;
        return std::nullopt;
    }
}

void Reader::set_meter(Voice& v, const std::string& value, bool announce) {
    const auto meter = read_meter(value);
    if (!meter) return;  // the meter in force stays
    v.meter = *meter;
    if (announce) {
        Attributes attributes;
        attributes.meter = v.meter;
        announce_change(v, std::move(attributes));
    }
}

void Reader::announce_change(Voice& v, Attributes change) {
    // Fields given one after another with no note between (K: then M:) are
    // one change, written together as print sets them (a key and a meter
    // side by side, the Music Braille Code's signatures); a later field of
    // the same kind replaces the earlier.
    std::vector<Event>& events = v.measures.back().events;
    if (!events.empty()) {
        if (auto* last = std::get_if<Attributes>(&events.back()); last && !last->first) {
            if (change.key) last->key = change.key;
            if (change.meter) last->meter = change.meter;
            if (change.clef) last->clef = change.clef;
            return;
        }
    }
    events.emplace_back(std::move(change));
}

void Reader::set_key(Voice& v, const std::string& value, bool announce) {
    std::vector<std::string> words;
    {
        std::string word;
        for (const char c : value + " ") {
            if (c == ' ' || c == '\t') {
                if (!word.empty()) words.push_back(std::move(word));
                word.clear();
            } else {
                word.push_back(c);
            }
        }
    }
    // Accidentals written onto the tonic ("C^f^c^a", as abcmidi's examples
    // write them) are words of their own.
    if (!words.empty() && !words[0].empty() &&
        STEPS.find(static_cast<char>(std::toupper(static_cast<unsigned char>(words[0][0])))) !=
            std::string_view::npos) {
        const auto glued = words[0].find_first_of("^_=", 1);
        if (glued != std::string::npos && key_accidentals_of(words[0].substr(glued))) {
            words.insert(words.begin() + 1, words[0].substr(glued));
            words[0].erase(glued);
        }
    }
    Key key;
    std::optional<Clef> clef;
    std::size_t w = 0;
    // A clef may be named without "clef=" (ABC 2.1, clefs): "K:bass" gives
    // the clef and keeps the key, its first letter no tonic.
    const auto names_clef = [](const std::string& word) {
        const std::string lowered = lower(word);
        for (const std::string_view name : {"treble", "bass", "alto", "tenor", "perc"}) {
            if (lowered.rfind(name, 0) == 0) return true;
        }
        return false;
    };
    if (!words.empty() && !words[0].empty() && words[0].find('=') == std::string::npos &&
        !names_clef(words[0])) {
        const std::string& tonic = words[0];
        const std::string tonic_lower = lower(tonic);
        if (tonic_lower == "none") {
            key = Key{0, std::nullopt, std::nullopt};
            w = 1;
        } else if (tonic_lower == "hp") {
            key = Key{0, std::nullopt, std::nullopt};
            w = 1;
        } else if (std::string_view("ABCDEFG").find(static_cast<char>(std::toupper(
                       static_cast<unsigned char>(tonic[0])))) != std::string_view::npos) {
            static const std::map<char, int> major = {{'C', 0}, {'G', 1}, {'D', 2}, {'A', 3},
                                                      {'E', 4}, {'B', 5}, {'F', -1}};
            int fifths =
                major.at(static_cast<char>(std::toupper(static_cast<unsigned char>(tonic[0]))));
            std::size_t i = 1;
            if (i < tonic.size() && tonic[i] == '#') {
                fifths += 7;
                ++i;
            } else if (i < tonic.size() && tonic[i] == 'b') {
                fifths -= 7;
                ++i;
            }
            std::string mode = lower(tonic.substr(i));
            w = 1;
            if (mode.empty() && words.size() > 1 && words[1].find('=') == std::string::npos &&
                std::isalpha(static_cast<unsigned char>(words[1][0])) && lower(words[1]) != "exp" &&
                lower(words[1]).substr(0, 3) != "bas" && lower(words[1]).substr(0, 3) != "tre" &&
                lower(words[1]).substr(0, 3) != "alt" && lower(words[1]).substr(0, 3) != "ten") {
                mode = lower(words[1]);
                w = 2;
            }
            static const std::array<std::tuple<std::string_view, int, std::string_view>, 9> modes{{
                {"maj", 0, "major"},
                {"ion", 0, "ionian"},
                {"min", -3, "minor"},
                {"aeo", -3, "aeolian"},
                {"mix", -1, "mixolydian"},
                {"dor", -2, "dorian"},
                {"phr", -4, "phrygian"},
                {"lyd", 1, "lydian"},
                {"loc", -5, "locrian"},
            }};
            std::string mode_name = "major";
            if (mode == "m") {
                fifths -= 3;
                mode_name = "minor";
            } else if (!mode.empty()) {
                bool found = false;
                for (const auto& [prefix, shift, name] : modes) {
                    if (mode.substr(0, 3) == prefix) {
                        fifths += shift;
                        mode_name = std::string(name);
                        found = true;
                        break;
                    }
                }
                if (!found) fail("key '" + trim(value) + "' has an unknown mode");
            }
            key = Key{fifths, mode_name, std::nullopt};
        }
    }
    // The key's own accidentals (ABC 2.1, key: "K:D Phr ^f" changes the
    // key's, "K:D exp _b ^f" gives them all), in octave-free steps.
    bool explicit_accidentals = false;
    std::vector<std::pair<std::size_t, int>> key_accidentals;
    const auto read_accidentals = [&key_accidentals](std::string_view word) {
        const auto found = key_accidentals_of(word);
        if (found) key_accidentals.insert(key_accidentals.end(), found->begin(), found->end());
        return found.has_value();
    };
    for (; w < words.size(); ++w) {
        std::string word = lower(words[w]);
        if (word == "exp") {
            explicit_accidentals = true;
            continue;
        }
        if (read_accidentals(words[w])) continue;
        if (word.rfind("clef=", 0) == 0) word = word.substr(5);
        // A digit after the name puts the clef on that staff line (ABC 2.1,
        // clefs: bass3 is the F clef on the third line, alto4 the C clef on
        // the fourth).
        const auto on_line = [&word](std::string_view name, int usual) {
            const char digit = word.size() > name.size() ? word[name.size()] : '\0';
            return digit >= '1' && digit <= '5' ? digit - '0' : usual;
        };
        if (word.rfind("treble", 0) == 0) {
            clef = Clef{"G", on_line("treble", 2)};
        } else if (word.rfind("bass", 0) == 0) {
            clef = Clef{"F", on_line("bass", 4)};
        } else if (word.rfind("alto", 0) == 0) {
            clef = Clef{"C", on_line("alto", 3)};
        } else if (word.rfind("tenor", 0) == 0) {
            clef = Clef{"C", on_line("tenor", 4)};
        } else if (word.rfind("perc", 0) == 0) {
            clef = Clef{"percussion", 0};
        }
    }
    const bool key_given =
        !words.empty() && w > 0 && words[0].find('=') == std::string::npos && !names_clef(words[0]);
    if (key_given && (explicit_accidentals || !key_accidentals.empty())) {
        std::array<int, 7> alters =
            explicit_accidentals ? std::array<int, 7>{} : alters_of(key.fifths);
        for (const auto& [s, alter] : key_accidentals) alters[s] = alter;
        std::optional<int> standard;
        for (int f = -7; f <= 7 && !standard; ++f) {
            if (alters_of(f) == alters) standard = f;
        }
        if (standard) {
            // A set that is a signature is written as one.
            if (*standard != key.fifths) key.mode.reset();
            key.fifths = *standard;
        } else {
            // The signature of the tonic and mode (none for "exp") is
            // written; the other accidentals go on the notes.
            if (explicit_accidentals) key = Key{0, std::nullopt, std::nullopt};
            key.alters = alters;
        }
    }
    Attributes attributes;
    if (key_given || words.empty()) {
        v.key = key;
        v.key_alters = key.alters.value_or(alters_of(key.fifths));
        v.signature_alters = alters_of(key.fifths);
        attributes.key = key;
    }
    if (clef) {
        v.clef = *clef;
        attributes.clef = clef;
    }
    if (announce && (attributes.key || attributes.clef)) announce_change(v, std::move(attributes));
}

void Reader::tempo(const std::string& raw) {
    Direction d;
    d.kind = Direction::Kind::metronome;
    std::string value = raw;
    std::string words;
    while (true) {
        const auto open = value.find('"');
        if (open == std::string::npos) break;
        const auto close = value.find('"', open + 1);
        if (close == std::string::npos) fail("tempo '" + trim(raw) + "' has an unclosed quote");
        if (!words.empty()) words += ' ';
        words.append(value, open + 1, close - open - 1);
        value.erase(open, close - open + 1);
    }
    value = trim(value);
    const auto eq = value.find('=');
    std::string bpm = eq == std::string::npos ? value : trim(value.substr(eq + 1));
    d.beat_unit = voice().unit;
    if (eq != std::string::npos) {
        Frac unit{0, 1};
        std::size_t i = 0;
        const std::string left = trim(value.substr(0, eq));
        // Several units ("1/8 3/8=…") add up; one is the usual case.
        std::int64_t n = 0;
        std::int64_t m = 0;
        bool slash = false;
        for (const char c : left + " ") {
            if (is_digit(c)) {
                (slash ? m : n) = (slash ? m : n) * 10 + (c - '0');
                if (n > ABC_MAX_NUMBER || m > ABC_MAX_NUMBER) fail("tempo is too large");
            } else if (c == '/') {
                slash = true;
            } else if (c == ' ') {
                if (n > 0 && m > 0) unit = frac(unit.num * m + n * unit.den, unit.den * m);
                n = m = 0;
                slash = false;
            }
            ++i;
        }
        if (unit.num > 0) d.beat_unit = unit;
    }
    std::int64_t per_minute = 0;
    for (const char c : bpm) {
        if (!is_digit(c)) break;
        per_minute = per_minute * 10 + (c - '0');
        if (per_minute > 100000) fail("tempo is too large");
    }
    d.per_minute = per_minute;
    Direction text{.kind = Direction::Kind::words, .text = words, .placement = "above"};
    if (!in_body_) {
        if (per_minute > 0) header_tempo_ = d;
        return;
    }
    if (!words.empty()) measure().events.emplace_back(text);
    if (per_minute > 0) measure().events.emplace_back(d);
}

void Reader::header_field(char field_letter, const std::string& value) {
    field(field_letter, value, false);
}

void Reader::field(char letter, const std::string& value, bool inline_field) {
    switch (letter) {
        case 'T':
            if (!in_body_ && title.empty()) title = trim(value);
            break;
        case 'C':
            if (!in_body_ && composer.empty()) composer = trim(value);
            break;
        case 'M':
            if (in_body_) {
                set_meter(voice(), value, true);
            } else {
                meter_ = read_meter(value).value_or(std::nullopt);
            }
            break;
        case 'L': {
            std::string text = trim(value);
            std::size_t i = 0;
            const Frac unit = length(text, i);
            if (i != text.size() || unit.num != 1) fail("unit length '" + text + "' is not 1/n");
            if (in_body_) {
                voice().unit = unit;
            } else {
                unit_ = unit;
            }
            break;
        }
        case 'K':
            if (in_body_) {
                set_key(voice(), value, true);
            } else {
                Voice scratch;
                set_key(scratch, value, false);
                key_ = scratch.key;
                for (Voice& v : voices) set_key(v, value, false);
                if (voices.empty()) {
                    // The clef of the K: line belongs to the voice that the
                    // tune opens with.
                    Voice& v = voice_by_id("");
                    set_key(v, value, false);
                    current_.reset();
                }
            }
            break;
        case 'Q':
            tempo(value);
            break;
        case 'V': {
            const std::string text = trim(value);
            const std::string id = text.substr(0, text.find_first_of(" \t"));
            if (id.empty()) fail("voice field without an id");
            // A voice declared before any music replaces the unnamed one.
            if (voices.size() == 1 && voices[0].id.empty() && !voices[0].started) voices[0].id = id;
            Voice& v = voice_by_id(id);
            for (const std::string_view key : {"name=", "nm="}) {
                const auto at = text.find(key);
                if (at == std::string::npos) continue;
                std::size_t start = at + key.size();
                std::size_t end;
                if (start < text.size() && text[start] == '"') {
                    ++start;
                    end = text.find('"', start);
                } else {
                    end = text.find_first_of(" \t", start);
                }
                v.name = text.substr(start, end == std::string::npos ? end : end - start);
                break;
            }
            const auto clef_at = text.find("clef=");
            if (clef_at != std::string::npos) set_key(v, text.substr(clef_at), v.started);
            (void)inline_field;
            break;
        }
        case 'U': {
            // "U:T=!trill!" gives a letter a decoration (ABC 2.1, user
            // defined symbols); "!nil!" takes it away.
            const std::string text = trim(value);
            const auto eq = text.find('=');
            if (text.empty() || eq == std::string::npos || trim(text.substr(0, eq)).size() != 1) {
                break;
            }
            const char letter = trim(text.substr(0, eq))[0];
            std::string name = trim(text.substr(eq + 1));
            if (name.size() >= 2 && (name.front() == '!' || name.front() == '+') &&
                name.back() == name.front()) {
                name = name.substr(1, name.size() - 2);
            }
            // Only H to W and h to w may be given one: other letters are notes.
            const bool assignable =
                (letter >= 'H' && letter <= 'W') || (letter >= 'h' && letter <= 'w');
            if (!assignable || name.empty()) break;
            user_decorations_[letter] = name;
            break;
        }
        default:
            break;  // fields that carry no music here (lyrics, notes, history ...)
    }
}

std::int64_t Reader::number(std::string_view line, std::size_t& i) {
    std::int64_t value = 0;
    while (i < line.size() && is_digit(line[i])) {
        value = value * 10 + (line[i++] - '0');
        if (value > ABC_MAX_NUMBER) fail("number larger than " + std::to_string(ABC_MAX_NUMBER));
    }
    return value;
}

Frac Reader::length(std::string_view line, std::size_t& i) {
    std::int64_t num = 1;
    if (i < line.size() && is_digit(line[i])) num = number(line, i);
    std::int64_t den = 1;
    while (i < line.size() && line[i] == '/') {
        ++i;
        if (i < line.size() && is_digit(line[i])) {
            den *= number(line, i);
        } else {
            den *= 2;
        }
        if (den == 0 || den > ABC_MAX_NUMBER * 64) fail("note length denominator out of range");
    }
    if (num == 0) fail("note length of zero");
    return frac(num, den);
}

void Reader::count_element() {
    if (++notes_ > ABC_MAX_NOTES) {
        fail("more than " + std::to_string(ABC_MAX_NOTES) + " notes and marks");
    }
}

bool Reader::skip_unassigned_letter(char c, std::size_t& i) {
    // A letter ABC 2.1 leaves for U: to give a decoration (abcm2ps presets
    // some): its sign is not known here, so it is left out and reported,
    // never read as a note.
    if (UNASSIGNED_DECORATION_LETTERS.find(c) == std::string_view::npos) return false;
    count_unread_letter(c);
    ++i;
    return true;
}

void Reader::count_unread_letter(char c) {
    if (unread_letters.find(c) == std::string::npos) unread_letters.push_back(c);
    ++unread_decorations;
}

void Reader::count_note() {
    if (++notes_ > ABC_MAX_NOTES) fail("more than " + std::to_string(ABC_MAX_NOTES) + " notes");
}

void Reader::note(std::string_view line, std::size_t& i, bool in_chord, int grace, Note* out) {
    Voice& v = voice();
    Note n;
    n.grace = grace;
    std::optional<int> accidental;
    int signs = 0;
    while (i < line.size() && (line[i] == '^' || line[i] == '_' || line[i] == '=')) {
        const int shift = line[i] == '^' ? 1 : line[i] == '_' ? -1 : 0;
        if (line[i] == '=') {
            accidental = 0;
        } else {
            accidental = accidental.value_or(0) + shift;
        }
        ++signs;
        ++i;
    }
    if (signs == 1 && accidental && *accidental != 0 && i < line.size() &&
        (is_digit(line[i]) || line[i] == '/')) {
        // A microtone: a sharp or flat with a fraction of a semitone ("^/"
        // a quarter tone up, "_3/2" three quarters down; ABC 2.1,
        // accidentals). The nearest accidental is written, a half step
        // going to the sharp or flat the sign names, and the note counted.
        std::int64_t num = is_digit(line[i]) ? number(line, i) : 1;
        std::int64_t den = 1;
        if (i < line.size() && line[i] == '/') {
            ++i;
            den = i < line.size() && is_digit(line[i]) ? number(line, i) : 2;
        }
        if (den == 0) fail("microtone with a denominator of zero");
        const bool half_way = (2 * num) % den == 0 && (2 * num / den) % 2 == 1;
        const std::int64_t steps =
            half_way ? 1 : std::min<std::int64_t>((2 * num + den) / (2 * den), 2);
        accidental = *accidental * static_cast<int>(steps);
        ++microtones;
    }
    if (i >= line.size()) fail("accidental without a note");
    const char c = line[i++];
    if (c == 'z' || c == 'x') {
        if (accidental) fail("accidental before a rest");
        n.rest = true;
        n.invisible = c == 'x';
    } else if (c == 'Z' || c == 'X') {
        n.rest = true;
        n.invisible = c == 'X';
        std::int64_t bars = 1;
        if (i < line.size() && is_digit(line[i])) bars = number(line, i);
        n.measure_rest = static_cast<int>(std::max<std::int64_t>(bars, 1));
    } else {
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (STEPS.find(upper) == std::string_view::npos) {
            fail(std::string("unexpected character '") + c + "'");
        }
        n.step = upper;
        n.octave = c == upper ? 4 : 5;
        while (i < line.size() && (line[i] == '\'' || line[i] == ',')) {
            n.octave += line[i++] == '\'' ? 1 : -1;
            if (n.octave < -2 || n.octave > 12) fail("octave out of range");
        }
        const auto key = std::make_pair(n.step, n.octave);
        if (accidental) {
            n.accidental = accidental;
            n.alter = *accidental;
            if (!grace) v.bar_accidentals[key] = *accidental;
        } else if (const auto found = v.bar_accidentals.find(key);
                   found != v.bar_accidentals.end()) {
            n.alter = found->second;
        } else {
            const auto s = static_cast<std::size_t>(step_index(n.step));
            n.alter = v.key_alters[s];
            if (n.alter != v.signature_alters[s]) {
                // An accidental of the key field that the written signature
                // cannot show is written on the note, once a bar as print
                // would write it.
                n.accidental = n.alter;
                if (!grace) v.bar_accidentals[key] = n.alter;
                ++key_accidentals_on_notes;
            }
        }
    }
    if (!n.measure_rest) n.written = v.unit * length(line, i);
    if (i < line.size() && line[i] == '-' && !n.rest) {
        n.tie_start = true;
        ++i;
        skip_placement(line, i);
    }
    count_note();
    if (out != nullptr) {
        *out = std::move(n);
        return;
    }
    (void)in_chord;
    place(std::move(n), false);
}

// Adds a note (or a chord's first note when `chord_member` is false) to the
// open measure, with everything pending on the voice.
void Reader::place(Note n, bool chord_member) {
    Voice& v = voice();
    if (!v.started) v.opening_clef = v.clef;
    v.started = true;
    if (n.measure_rest > 0) {
        if (n.measure_rest > static_cast<int>(ABC_MAX_NUMBER)) fail("multi-bar rest too long");
        const int bars = n.measure_rest;
        for (int b = 0; b < bars; ++b) {
            Note rest = n;
            rest.measure_rest = 1;
            Measure& m = v.measures.back();
            m.events.emplace_back(std::move(rest));
            m.has_notes = true;
            if (b + 1 < bars) close_measure(v);
        }
        v.last_group.clear();
        return;
    }
    // Ties: a note of a pitch that a tie left open closes it.
    if (!n.rest && !n.grace) {
        const auto pitch = std::make_tuple(n.step, n.octave, n.alter);
        const auto open = std::find(v.tie_pitches.begin(), v.tie_pitches.end(), pitch);
        if (open != v.tie_pitches.end()) {
            n.tie_stop = true;
            v.tie_pitches.erase(open);
        }
    }
    if (!chord_member && !n.grace) {
        n.written = n.written * v.broken;
        v.broken = Frac{1, 1};
        if (v.tuplet_left > 0) {
            n.tuplet_actual = v.tuplet_actual;
            n.tuplet_normal = v.tuplet_normal;
            n.tuplet_start = v.tuplet_first;
            v.tuplet_first = false;
            n.tuplet_stop = --v.tuplet_left == 0;
        }
        for (std::size_t s = 0; s < v.pending_slurs; ++s) {
            v.slur_stack.push_back(static_cast<int>(v.slur_stack.size()) + 1);
            n.slur_starts.push_back(v.slur_stack.back());
        }
        v.pending_slurs = 0;
        n.decorations = std::move(v.decorations);
        v.decorations.clear();
    }
    Measure& m = v.measures.back();
    if (!n.grace) m.has_notes = true;
    if (n.tie_start && !n.rest) open_tie(v, n);
    const bool is_grace = n.grace != 0;
    m.events.emplace_back(std::move(n));
    if (is_grace) return;
    const std::pair<std::size_t, std::size_t> ref{v.measures.size() - 1, m.events.size() - 1};
    if (!chord_member) v.last_group.clear();
    v.last_group.push_back(ref);
}

void Reader::chord(std::string_view line, std::size_t& i) {
    Voice& v = voice();
    std::vector<Note> members;
    std::vector<std::string> inner_decorations;
    std::size_t closes = 0;
    while (true) {
        if (i >= line.size()) fail("chord not closed with ']'");
        const char c = line[i];
        if (c == ']') {
            ++i;
            break;
        }
        if (c == ' ') {
            ++i;
            continue;
        }
        if (c == '!' || c == '+') {
            const auto end = line.find(c, i + 1);
            if (end == std::string_view::npos) fail("decoration not closed");
            count_element();
            inner_decorations.emplace_back(line.substr(i + 1, end - i - 1));
            if (!note_marks().contains(inner_decorations.back())) {
                count_unwritten(inner_decorations.back());
            }
            i = end + 1;
            continue;
        }
        if (c == '.' || c == '~') {
            inner_decorations.emplace_back(c == '.' ? "staccato" : "roll");
            ++i;
            continue;
        }
        if (c == ')') {
            // A slur that ends on the chord (abcm2ps writes "[CA)]").
            ++closes;
            ++i;
            continue;
        }
        if (const auto name = user_decoration(c)) {
            if (note_marks().contains(*name)) {
                inner_decorations.push_back(*name);
            } else if (*name != "nil") {
                count_unread_letter(c);
            }
            ++i;
            continue;
        }
        if (const auto name = preset_decoration(c)) {
            inner_decorations.emplace_back(*name);
            ++i;
            continue;
        }
        if (skip_unassigned_letter(c, i)) continue;
        Note n;
        note(line, i, true, 0, &n);
        if (n.rest) fail("rest inside a chord");
        members.push_back(std::move(n));
    }
    if (members.empty()) return;
    const Frac outer = length(line, i);
    bool tie_all = false;
    if (i < line.size() && line[i] == '-') {
        tie_all = true;
        ++i;
        skip_placement(line, i);
    }
    const Frac written = members.front().written * outer;
    for (auto& d : inner_decorations) v.decorations.push_back(std::move(d));
    bool first = true;
    for (Note& n : members) {
        n.written = written;
        n.tie_start = n.tie_start || tie_all;
        n.chord = !first;
        place(std::move(n), !first);
        if (first) {
            // Broken rhythm and tuplets scale the first note; the members
            // take its final length.
            Measure& m = v.measures.back();
            const Note& placed = std::get<Note>(m.events.back());
            members.front().written = placed.written;
            for (Note& other : members) {
                other.written = placed.written;
                other.tuplet_actual = placed.tuplet_actual;
                other.tuplet_normal = placed.tuplet_normal;
            }
        }
        first = false;
    }
    for (std::size_t k = 0; k < closes; ++k) close_slur();
}

// The slash after the opening brace ("{/gAB}") makes the whole group
// acciaccaturas, as print draws one stroke through the group's first stem:
// every note of it is a short grace note, none a long appoggiatura.
void Reader::grace_group(std::string_view line, std::size_t& i) {
    int kind = 1;
    if (i < line.size() && line[i] == '/') {
        kind = 2;
        ++i;
    }
    Voice& v = voice();
    // Slurs may start and end among grace notes (ABC 2.1, "{(AB}c)"): one
    // opened here starts on the next grace note, one closed here ends on
    // the last; one opened before the braces still starts on the main note.
    std::size_t opened = 0;
    std::optional<std::pair<std::size_t, std::size_t>> last;
    std::vector<std::string> grace_marks;
    while (true) {
        if (i >= line.size()) fail("grace notes not closed with '}'");
        const char c = line[i];
        if (c == '}') {
            ++i;
            break;
        }
        if (c == ' ') {
            ++i;
            continue;
        }
        if (c == '(') {
            ++i;
            skip_placement(line, i);
            if (v.slur_stack.size() + v.pending_slurs + opened >= ABC_MAX_SLUR_DEPTH) {
                fail("slurs nested deeper than " + std::to_string(ABC_MAX_SLUR_DEPTH));
            }
            ++opened;
            continue;
        }
        if (c == ')') {
            ++i;
            if (opened > 0) {
                --opened;
            } else if (last && !v.slur_stack.empty()) {
                std::get<Note>(v.measures[last->first].events[last->second])
                    .slur_stops.push_back(v.slur_stack.back());
                v.slur_stack.pop_back();
            } else {
                close_slur();
            }
            continue;
        }
        // A decoration inside the braces ("{.A.B}", as abcm2ps writes
        // them) is the next grace note's.
        if (c == '!' || c == '+') {
            const auto end = line.find(c, i + 1);
            if (end == std::string_view::npos) fail("decoration not closed");
            count_element();
            grace_marks.emplace_back(line.substr(i + 1, end - i - 1));
            if (!note_marks().contains(grace_marks.back())) count_unwritten(grace_marks.back());
            i = end + 1;
            continue;
        }
        if (c == '.' || c == '~') {
            count_element();
            grace_marks.emplace_back(c == '.' ? "staccato" : "roll");
            ++i;
            continue;
        }
        // A chord of grace notes ("{[FA]}"): its members sound together.
        const bool in_chord = c == '[';
        if (in_chord) ++i;
        bool first = true;
        while (true) {
            if (in_chord) {
                while (i < line.size() && line[i] == ' ') ++i;
                if (i >= line.size()) fail("chord not closed with ']'");
                if (line[i] == ']') {
                    ++i;
                    break;
                }
            }
            Note n;
            note(line, i, false, kind, &n);
            if (n.rest) fail("rest among grace notes");
            n.tie_start = false;
            n.chord = !first;
            if (first) {
                n.decorations = std::move(grace_marks);
                grace_marks.clear();
                for (; opened > 0; --opened) {
                    v.slur_stack.push_back(static_cast<int>(v.slur_stack.size()) + 1);
                    n.slur_starts.push_back(v.slur_stack.back());
                }
            }
            place(std::move(n), first ? false : true);
            if (first)
                last = std::make_pair(v.measures.size() - 1, v.measures.back().events.size() - 1);
            first = false;
            if (!in_chord) break;
        }
    }
    v.pending_slurs += opened;
}

void Reader::stop_ending(Voice& v, Measure& m) {
    if (!v.open_ending) return;
    m.ending_stop_type = m.right_backward ? "stop" : "discontinue";
    m.ending_number = *v.open_ending;
    v.open_ending.reset();
}

void Reader::start_ending(Voice& v, std::string number) {
    if (v.open_ending && v.measures.size() > 1) stop_ending(v, v.measures[v.measures.size() - 2]);
    v.open_ending.reset();
    Measure& m = v.measures.back();
    m.ending_start = number;
    v.open_ending = std::move(number);
}

void Reader::close_measure(Voice& v) {
    if (++measures_ > ABC_MAX_MEASURES) {
        fail("more than " + std::to_string(ABC_MAX_MEASURES) + " measures");
    }
    v.measures.emplace_back();
    v.bar_accidentals.clear();
}

void Reader::bar(std::string_view line, std::size_t& i) {
    Voice& v = voice();
    std::string run;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '|' || c == ':' || c == ']' ||
            (c == '[' && i + 1 < line.size() && line[i + 1] == '|')) {
            run.push_back(c);
            ++i;
        } else {
            break;
        }
    }
    std::string ending;
    while (i < line.size() && (is_digit(line[i]) || line[i] == ',' || line[i] == '-')) {
        ending.push_back(line[i++]);
        if (ending.size() > 16) fail("ending number too long");
    }
    const auto first_bar = run.find_first_not_of(':');
    const auto last_bar = run.find_last_not_of(':');
    const bool backward = first_bar == std::string::npos || first_bar > 0;
    const bool forward = first_bar == std::string::npos || last_bar + 1 < run.size();
    const std::string core =
        first_bar == std::string::npos ? "" : run.substr(first_bar, last_bar - first_bar + 1);
    std::optional<std::string> style;
    if (core == "||") style = "light-light";
    if (core == "|]" || core == "]") style = "light-heavy";
    if (core == "[|") style = "heavy-light";
    const bool closes_volta = backward || core == "||" || core == "|]";

    Measure& m = v.measures.back();
    if (m.has_notes) {
        m.right_style = style;
        m.right_backward = backward;
        if (closes_volta) stop_ending(v, m);
        close_measure(v);
    } else if (backward && v.measures.size() > 1) {
        Measure& previous = v.measures[v.measures.size() - 2];
        previous.right_backward = true;
        if (closes_volta) stop_ending(v, previous);
    } else if (style == "heavy-light") {
        m.left_style = style;
    }
    if (forward) v.measures.back().left_forward = true;
    if (!ending.empty()) start_ending(v, ending);
}

bool Reader::decoration(const std::string& raw, bool only_known) {
    count_element();
    Voice& v = voice();
    const std::string name = raw;
    static const std::map<std::string, std::string, std::less<>> dynamics = {
        {"ppppp", "ppppp"}, {"pppp", "pppp"},   {"ppp", "ppp"}, {"pp", "pp"}, {"p", "p"},
        {"mp", "mp"},       {"mf", "mf"},       {"f", "f"},     {"ff", "ff"}, {"fff", "fff"},
        {"ffff", "ffff"},   {"fffff", "fffff"}, {"sfz", "sfz"}, {"sf", "sf"}, {"fp", "fp"},
        {"sfp", "sfp"},     {"rfz", "rfz"}};
    Measure& m = v.measures.back();
    if (const auto found = dynamics.find(name); found != dynamics.end()) {
        m.events.emplace_back(Direction{
            .kind = Direction::Kind::dynamics, .text = found->second, .placement = "below"});
        return true;
    }
    static const std::map<std::string, std::string, std::less<>> wedges = {
        {"crescendo(", "crescendo"},   {"<(", "crescendo"},
        {"crescendo)", "stop"},        {"<)", "stop"},
        {"diminuendo(", "diminuendo"}, {">(", "diminuendo"},
        {"diminuendo)", "stop"},       {">)", "stop"}};
    if (const auto found = wedges.find(name); found != wedges.end()) {
        m.events.emplace_back(
            Direction{.kind = Direction::Kind::wedge, .text = found->second, .placement = "below"});
        return true;
    }
    if (name == "segno" || name == "coda") {
        m.events.emplace_back(
            Direction{.kind = name == "segno" ? Direction::Kind::segno : Direction::Kind::coda,
                      .text = "",
                      .placement = "above"});
        return true;
    }
    static const std::map<std::string, std::string, std::less<>> words = {
        {"D.C.", "D.C."},
        {"D.S.", "D.S."},
        {"fine", "Fine"},
        {"dacapo", "D.C."},
        {"dacoda", "D.C. al Coda"},
        {"D.C.alcoda", "D.C. al Coda"},
        {"D.S.alcoda", "D.S. al Coda"},
        {"D.C.alfine", "D.C. al Fine"},
        {"D.S.alfine", "D.S. al Fine"}};
    if (const auto found = words.find(name); found != words.end()) {
        m.events.emplace_back(
            Direction{.kind = Direction::Kind::words, .text = found->second, .placement = "above"});
        return true;
    }
    if (!note_marks().contains(name)) {
        if (only_known) return false;
        count_unwritten(name);
    }
    v.decorations.push_back(name);
    return true;
}

void Reader::count_unwritten(const std::string& name) {
    // Named once each, the first few: the count says how many marks.
    if (unwritten_names.size() < 6 &&
        std::find(unwritten_names.begin(), unwritten_names.end(), name) == unwritten_names.end()) {
        unwritten_names.push_back(name);
    }
    ++unwritten_decorations;
}

std::optional<std::string> Reader::user_decoration(char letter) const {
    const auto found = user_decorations_.find(letter);
    if (found == user_decorations_.end()) return std::nullopt;
    return found->second;
}

void Reader::close_slur() {
    Voice& v = voice();
    if (v.pending_slurs > 0) {
        --v.pending_slurs;  // "()" around nothing
    } else if (!v.slur_stack.empty() && !v.last_group.empty()) {
        const auto [mi, ei] = v.last_group.front();
        std::get<Note>(v.measures[mi].events[ei]).slur_stops.push_back(v.slur_stack.back());
        v.slur_stack.pop_back();
    }
}

void Reader::quoted(std::string_view line, std::size_t& i) {
    const auto end = line.find('"', i);
    if (end == std::string_view::npos) fail("text in quotes not closed");
    std::string text(line.substr(i, end - i));
    i = end + 1;
    count_element();
    Measure& m = measure();
    if (!text.empty() && std::string_view("^_<>@").find(text[0]) != std::string_view::npos) {
        const char where = text[0];
        m.events.emplace_back(Direction{.kind = Direction::Kind::words,
                                        .text = text.substr(1),
                                        .placement = where == '_' ? "below" : "above"});
        return;
    }
    // A chord symbol: root, accidental, kind, optional "/bass".
    const auto read_pitch = [&](std::size_t& k) -> std::optional<std::pair<char, int>> {
        if (k >= text.size() || STEPS.find(text[k]) == std::string_view::npos) return std::nullopt;
        const char step = text[k++];
        int alter = 0;
        if (k < text.size() && text[k] == '#') {
            alter = 1;
            ++k;
        } else if (k < text.size() && text[k] == 'b') {
            alter = -1;
            ++k;
        }
        return std::make_pair(step, alter);
    };
    std::size_t k = 0;
    const auto root = read_pitch(k);
    if (!root) {
        m.events.emplace_back(
            Direction{.kind = Direction::Kind::words, .text = text, .placement = "above"});
        return;
    }
    Harmony h;
    h.root = root->first;
    h.root_alter = root->second;
    const auto slash = text.find('/', k);
    std::string kind = text.substr(k, slash == std::string::npos ? slash : slash - k);
    if (slash != std::string::npos) {
        std::size_t b = slash + 1;
        h.bass = read_pitch(b);
    }
    static const std::map<std::string, std::string, std::less<>> kinds = {
        {"", "major"},
        {"maj", "major"},
        {"m", "minor"},
        {"min", "minor"},
        {"-", "minor"},
        {"7", "dominant"},
        {"maj7", "major-seventh"},
        {"M7", "major-seventh"},
        {"m7", "minor-seventh"},
        {"min7", "minor-seventh"},
        {"dim", "diminished"},
        {"o", "diminished"},
        {"dim7", "diminished-seventh"},
        {"o7", "diminished-seventh"},
        {"aug", "augmented"},
        {"+", "augmented"},
        {"m7b5", "half-diminished"},
        {"6", "major-sixth"},
        {"m6", "minor-sixth"},
        {"9", "dominant-ninth"},
        {"maj9", "major-ninth"},
        {"m9", "minor-ninth"},
        {"sus4", "suspended-fourth"},
        {"sus", "suspended-fourth"},
        {"sus2", "suspended-second"},
        {"11", "dominant-11th"},
        {"13", "dominant-13th"},
    };
    const auto found = kinds.find(kind);
    h.kind = found == kinds.end() ? "other" : found->second;
    h.kind_text = kind;
    m.events.emplace_back(std::move(h));
}

void Reader::tuplet(std::string_view line, std::size_t& i) {
    Voice& v = voice();
    const std::int64_t p = number(line, i);
    std::int64_t q = 0;
    std::int64_t r = 0;
    if (i < line.size() && line[i] == ':') {
        ++i;
        q = number(line, i);
        if (i < line.size() && line[i] == ':') {
            ++i;
            r = number(line, i);
        }
    }
    if (p < 2) fail("tuplet of fewer than 2 notes");
    if (q == 0) {
        const bool compound = v.meter && v.meter->beats_total % 3 == 0 && v.meter->beats_total > 3;
        switch (p) {
            case 2:
            case 4:
            case 8:
                q = 3;
                break;
            case 3:
            case 6:
                q = 2;
                break;
            default:
                q = compound ? 3 : 2;
        }
        if (p == 4 || p == 8) q = 3;
    }
    if (r == 0) r = p;
    v.tuplet_actual = static_cast<int>(p);
    v.tuplet_normal = static_cast<int>(q);
    v.tuplet_left = static_cast<int>(r);
    v.tuplet_first = true;
}

void Reader::apply_broken(int level, bool first_longer) {
    Voice& v = voice();
    if (v.last_group.empty()) fail("broken rhythm without a note before it");
    const std::int64_t half = std::int64_t{1} << level;  // 2, 4, 8
    const Frac longer = frac(2 * half - 1, half);
    const Frac shorter = frac(1, half);
    const Frac before = first_longer ? longer : shorter;
    for (const auto& [mi, ei] : v.last_group) {
        Note& n = std::get<Note>(v.measures[mi].events[ei]);
        n.written = n.written * before;
    }
    v.broken = first_longer ? shorter : longer;
    // The next broken rhythm needs a note of its own before it.
    v.last_group.clear();
}

void Reader::body_line(std::string_view line) {
    if (line.size() >= 2 && std::isalpha(static_cast<unsigned char>(line[0])) && line[1] == ':') {
        // w: lyrics, W:, and other text fields leave the music alone.
        field(line[0], std::string(line.substr(2)), false);
        return;
    }
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        switch (c) {
            case ' ':
            case '\t':
            case '`':
            case '\\':
            case '$':
            case 'y':
                ++i;
                break;
            case '&':
                ++overlays;
                ++i;
                break;
            case '"':
                ++i;
                quoted(line, i);
                break;
            case '!':
            case '+': {
                const auto end = line.find(c, i + 1);
                if (end == std::string_view::npos && c == '!' &&
                    line.find_first_not_of(" \t", i + 1) == std::string_view::npos) {
                    // A lone "!" ending the line is the line break of ABC
                    // before 2.0 (abcmidi's own examples use it): the braille
                    // lays out its own lines.
                    ++i;
                    break;
                }
                if (end == std::string_view::npos) fail("decoration not closed");
                decoration(std::string(line.substr(i + 1, end - i - 1)));
                i = end + 1;
                break;
            }
            case '.':
                decoration("staccato");
                ++i;
                break;
            case '~':
                decoration("roll");
                ++i;
                break;
            case '{':
                ++i;
                grace_group(line, i);
                break;
            case '(':
                ++i;
                if (i < line.size() && is_digit(line[i])) {
                    tuplet(line, i);
                } else {
                    skip_placement(line, i);
                    Voice& v = voice();
                    if (v.slur_stack.size() + v.pending_slurs >= ABC_MAX_SLUR_DEPTH) {
                        fail("slurs nested deeper than " + std::to_string(ABC_MAX_SLUR_DEPTH));
                    }
                    ++v.pending_slurs;
                }
                break;
            case ')':
                ++i;
                close_slur();
                break;
            case '>':
            case '<': {
                int level = 0;
                while (i < line.size() && line[i] == c && level < 3) {
                    ++level;
                    ++i;
                }
                apply_broken(level, c == '>');
                break;
            }
            case '-':
                // A tie after a space or a decoration: the last note's.
                ++i;
                skip_placement(line, i);
                if (Voice& v = voice(); !v.last_group.empty()) {
                    for (const auto& [mi, ei] : v.last_group) {
                        Note& n = std::get<Note>(v.measures[mi].events[ei]);
                        if (n.rest || n.tie_start) continue;
                        n.tie_start = true;
                        open_tie(v, n);
                    }
                }
                break;
            case '|':
            case ':':
                bar(line, i);
                break;
            case '[':
                if (i + 2 < line.size() && std::isalpha(static_cast<unsigned char>(line[i + 1])) &&
                    line[i + 2] == ':') {
                    const auto end = line.find(']', i);
                    if (end == std::string_view::npos) fail("inline field not closed with ']'");
                    field(line[i + 1], std::string(line.substr(i + 3, end - i - 3)), true);
                    i = end + 1;
                } else if (i + 1 < line.size() && line[i + 1] == '|') {
                    bar(line, i);
                } else if (i + 1 < line.size() && line[i + 1] == '"') {
                    // An ending named by text ("[\"last time\""): the text is
                    // written as print shows it, the bracket left out.
                    const auto end = line.find('"', i + 2);
                    if (end == std::string_view::npos) fail("text in quotes not closed");
                    count_element();
                    measure().events.emplace_back(
                        Direction{.kind = Direction::Kind::words,
                                  .text = std::string(line.substr(i + 2, end - i - 2)),
                                  .placement = "above"});
                    ++text_endings;
                    i = end + 1;
                } else if (i + 1 < line.size() && is_digit(line[i + 1])) {
                    ++i;
                    std::string number;
                    while (i < line.size() &&
                           (is_digit(line[i]) || line[i] == ',' || line[i] == '-')) {
                        number.push_back(line[i++]);
                        if (number.size() > 16) fail("ending number too long");
                    }
                    start_ending(voice(), number);
                } else {
                    ++i;
                    chord(line, i);
                }
                break;
            case ']':
                ++i;  // a stray closing bracket (end of an empty chord)
                break;
            default:
                if (is_digit(c) || static_cast<unsigned char>(c) >= 0x80) {
                    ++i;  // a stray number, or a character outside ABC's music set
                    break;
                }
                if (const auto name = user_decoration(c)) {
                    // A name the writer has no sign for is left out and
                    // reported like a letter with no meaning.
                    if (*name != "nil" && !decoration(*name, true)) count_unread_letter(c);
                    ++i;
                    break;
                }
                if (const auto name = preset_decoration(c)) {
                    decoration(std::string(*name));
                    ++i;
                    break;
                }
                if (skip_unassigned_letter(c, i)) break;
                note(line, i, false, 0, nullptr);
        }
    }
}

void Reader::finish() {
    for (Voice& v : voices) {
        if (v.measures.size() > 1 && !v.measures.back().has_notes) {
            // Keep what the empty last measure carried over for the one before.
            v.measures.pop_back();
            if (v.open_ending) stop_ending(v, v.measures.back());
        } else if (v.open_ending) {
            stop_ending(v, v.measures.back());
        }
    }
    std::erase_if(voices, [](const Voice& v) { return !v.started; });
    group_parts();
    std::vector<bool> leads(voices.size(), false);
    for (const auto& part : parts) leads[part.front().voice] = true;
    for (std::size_t vi = 0; vi < voices.size(); ++vi) {
        Voice& v = voices[vi];
        Attributes opening;
        opening.first = true;
        opening.key = v.key;
        opening.meter = v.meter;
        opening.clef = v.clef;
        // The opening attributes state the voice's first key, meter and clef:
        // those set before its first note.
        auto& events = v.measures.front().events;
        Key key = key_;
        std::optional<Meter> meter = meter_;
        Clef clef;
        for (auto it = events.begin(); it != events.end();) {
            if (auto* a = std::get_if<Attributes>(&*it); a != nullptr) {
                if (a->key) key = *a->key;
                if (a->meter) meter = *a->meter;
                if (a->clef) clef = *a->clef;
                it = events.erase(it);
                continue;
            }
            if (std::holds_alternative<Note>(*it)) break;
            ++it;
        }
        (void)opening;
        Attributes first{.key = key, .meter = meter, .clef = clef, .first = true};
        // The voice's own clef from its V: line or header K: when no change
        // came before the first note.
        if (clef == Clef{} && !(v.opening_clef == Clef{})) first.clef = v.opening_clef;
        events.insert(events.begin(), std::move(first));
        // The tempo is said once for a part, by its first voice.
        if (header_tempo_ && leads[vi]) events.insert(events.begin() + 1, *header_tempo_);
    }
}

// Voices that a brace of the staves directive joins on two staves form one
// keyboard part, written on staff 1 and staff 2; every other voice is a part
// of its own. A brace is read only when each voice it names was written and
// all of them hold the same number of measures, so the part's measures line
// up; otherwise its voices stay separate parts.
void Reader::group_parts() {
    std::vector<int> joined(voices.size(), -1);
    std::vector<std::vector<Member>> keyboards;
    const auto braces = staves ? braced_staves(*staves) : decltype(braced_staves("")){};
    for (const auto& brace : braces) {
        if (brace.size() != 2 || brace[0].empty() || brace[1].empty()) continue;
        std::vector<Member> members;
        bool usable = true;
        for (std::size_t s = 0; s < brace.size() && usable; ++s) {
            for (const std::string& id : brace[s]) {
                const auto found = std::find_if(voices.begin(), voices.end(),
                                                [&](const Voice& v) { return v.id == id; });
                const auto index = static_cast<std::size_t>(found - voices.begin());
                if (found == voices.end() || joined[index] >= 0 ||
                    found->measures.size() !=
                        voices[members.empty() ? index : members[0].voice].measures.size() ||
                    std::any_of(members.begin(), members.end(),
                                [&](const Member& m) { return m.voice == index; })) {
                    usable = false;
                    break;
                }
                members.push_back(
                    Member{index, static_cast<int>(s) + 1, static_cast<int>(members.size()) + 1});
            }
        }
        if (!usable) continue;
        for (const Member& m : members) joined[m.voice] = static_cast<int>(keyboards.size());
        keyboards.push_back(std::move(members));
    }
    parts.clear();
    for (std::size_t i = 0; i < voices.size(); ++i) {
        if (joined[i] < 0) {
            parts.push_back({Member{i, 0, 1}});
        } else if (keyboards[static_cast<std::size_t>(joined[i])].front().voice == i) {
            parts.push_back(keyboards[static_cast<std::size_t>(joined[i])]);
        }
    }
}

// ---- the writer ------------------------------------------------------------

struct Writer {
    std::int64_t divisions = 1;

    static core::ElementPtr text_element(std::string tag, std::string text) {
        auto e = core::make_element(std::move(tag));
        e->text = core::strip_xml_invalid_chars(text);
        return e;
    }

    static core::ElementPtr child(core::Element& parent, std::string tag) {
        return parent.append(core::make_element(std::move(tag)));
    }

    static void add_text(core::Element& parent, std::string tag, std::string text) {
        parent.append(text_element(std::move(tag), std::move(text)));
    }

    // The note's length in divisions.
    std::int64_t duration_of(const Note& n, const std::optional<Meter>& meter) const {
        Frac quarters = n.written * Frac{4, 1};
        if (n.measure_rest) {
            quarters =
                meter ? frac(std::int64_t{meter->beats_total} * 4, meter->beat_type) : Frac{4, 1};
        } else if (n.tuplet_actual) {
            quarters = quarters * frac(n.tuplet_normal, n.tuplet_actual);
        }
        return quarters.num * divisions / quarters.den;
    }

    static std::optional<std::pair<std::string, int>> type_of(Frac written) {
        static const std::array<std::pair<std::string_view, Frac>, 11> types{{
            {"breve", {2, 1}},
            {"whole", {1, 1}},
            {"half", {1, 2}},
            {"quarter", {1, 4}},
            {"eighth", {1, 8}},
            {"16th", {1, 16}},
            {"32nd", {1, 32}},
            {"64th", {1, 64}},
            {"128th", {1, 128}},
            {"256th", {1, 256}},
            {"512th", {1, 512}},
        }};
        for (int dots = 0; dots <= 3; ++dots) {
            // A value with d dots lasts base * (2 - 1/2^d).
            const Frac factor = frac((std::int64_t{2} << dots) - 1, std::int64_t{1} << dots);
            for (const auto& [name, base] : types) {
                if (base * factor == written) return std::make_pair(std::string(name), dots);
            }
        }
        return std::nullopt;
    }

    void note(core::Element& measure, const Note& n, const std::optional<Meter>& meter,
              const Member& member) const {
        auto e = child(measure, "note");
        if (n.invisible) e->set("print-object", "no");
        if (n.grace) {
            auto g = child(*e, "grace");
            if (n.grace == 2) g->set("slash", "yes");
        }
        if (n.chord) child(*e, "chord");
        if (n.rest) {
            auto r = child(*e, "rest");
            if (n.measure_rest) r->set("measure", "yes");
        } else {
            auto p = child(*e, "pitch");
            add_text(*p, "step", std::string(1, n.step));
            if (n.alter != 0) add_text(*p, "alter", std::to_string(n.alter));
            add_text(*p, "octave", std::to_string(n.octave));
        }
        if (!n.grace) add_text(*e, "duration", std::to_string(duration_of(n, meter)));
        if (n.tie_stop) child(*e, "tie")->set("type", "stop");
        if (n.tie_start) child(*e, "tie")->set("type", "start");
        add_text(*e, "voice", std::to_string(member.number));
        if (n.measure_rest) {
            add_text(*e, "type", "whole");
        } else if (const auto type = type_of(n.written)) {
            add_text(*e, "type", type->first);
            for (int d = 0; d < type->second; ++d) child(*e, "dot");
        }
        if (n.accidental) {
            static const std::map<int, std::string> names = {
                {-2, "flat-flat"}, {-1, "flat"}, {0, "natural"}, {1, "sharp"}, {2, "double-sharp"}};
            const auto found = names.find(*n.accidental);
            if (found != names.end()) add_text(*e, "accidental", found->second);
        }
        if (n.tuplet_actual) {
            auto tm = child(*e, "time-modification");
            add_text(*tm, "actual-notes", std::to_string(n.tuplet_actual));
            add_text(*tm, "normal-notes", std::to_string(n.tuplet_normal));
        }
        if (member.staff > 0) add_text(*e, "staff", std::to_string(member.staff));
        notations(*e, n);
    }

    static void notations(core::Element& note, const Note& n) {
        core::ElementPtr notations;
        const auto get = [&]() -> core::Element& {
            if (!notations) notations = child(note, "notations");
            return *notations;
        };
        if (n.tie_stop) child(get(), "tied")->set("type", "stop");
        if (n.tie_start) child(get(), "tied")->set("type", "start");
        for (const int s : n.slur_stops) {
            auto slur = child(get(), "slur");
            slur->set("type", "stop");
            slur->set("number", std::to_string(s));
        }
        for (const int s : n.slur_starts) {
            auto slur = child(get(), "slur");
            slur->set("type", "start");
            slur->set("number", std::to_string(s));
        }
        if (n.tuplet_start && !n.chord) child(get(), "tuplet")->set("type", "start");
        if (n.tuplet_stop && !n.chord) child(get(), "tuplet")->set("type", "stop");
        const auto& marks = note_marks();
        std::map<std::string, core::ElementPtr> groups;
        for (const std::string& d : n.decorations) {
            const auto found = marks.find(d);
            if (found == marks.end()) continue;  // a decoration without a MusicXML sign
            const auto& [group, tag] = found->second;
            if (group.empty()) {
                auto e = child(get(), tag);
                if (d == "invertedfermata") e->set("type", "inverted");
                continue;
            }
            auto& holder = groups[group];
            if (!holder) holder = child(get(), group);
            auto e = child(*holder, tag);
            if (d == "roll") e->text = "roll";
        }
    }

    static void direction(core::Element& measure, const Direction& d, int staff) {
        auto e = child(measure, "direction");
        if (d.placement) e->set("placement", *d.placement);
        auto type = child(*e, "direction-type");
        switch (d.kind) {
            case Direction::Kind::words:
                add_text(*type, "words", d.text);
                break;
            case Direction::Kind::dynamics:
                child(*child(*type, "dynamics"), d.text);
                break;
            case Direction::Kind::wedge:
                child(*type, "wedge")->set("type", d.text);
                break;
            case Direction::Kind::segno:
                child(*type, "segno");
                break;
            case Direction::Kind::coda:
                child(*type, "coda");
                break;
            case Direction::Kind::metronome: {
                auto m = child(*type, "metronome");
                const auto unit = type_of(d.beat_unit);
                add_text(*m, "beat-unit", unit ? unit->first : "quarter");
                for (int i = 0; unit && i < unit->second; ++i) child(*m, "beat-unit-dot");
                add_text(*m, "per-minute", std::to_string(d.per_minute));
                // Quarter notes per minute for playback.
                const Frac per_quarter = d.beat_unit * Frac{4, 1};
                const std::int64_t tempo = d.per_minute * per_quarter.num / per_quarter.den;
                if (staff > 0) add_text(*e, "staff", std::to_string(staff));
                child(*e, "sound")->set("tempo", std::to_string(tempo));
                return;
            }
        }
        if (staff > 0) add_text(*e, "staff", std::to_string(staff));
        // The jump mark is read from the sound, as MusicXML writers give it
        // beside the sign: an ABC tune's one segno is the first, "a".
        if (d.kind == Direction::Kind::segno) child(*e, "sound")->set("segno", "a");
        if (d.kind == Direction::Kind::coda) child(*e, "sound")->set("coda", "coda");
    }

    static void harmony(core::Element& measure, const Harmony& h) {
        auto e = child(measure, "harmony");
        auto root = child(*e, "root");
        add_text(*root, "root-step", std::string(1, h.root));
        if (h.root_alter) add_text(*root, "root-alter", std::to_string(h.root_alter));
        auto kind = text_element("kind", h.kind);
        kind->set("text", core::strip_xml_invalid_chars(h.kind_text));
        e->append(kind);
        if (h.bass) {
            auto bass = child(*e, "bass");
            add_text(*bass, "bass-step", std::string(1, h.bass->first));
            if (h.bass->second) add_text(*bass, "bass-alter", std::to_string(h.bass->second));
        }
    }

    // In a keyboard part the key and meter are said once, by the part's first
    // voice (`key_meter`); a clef names its staff; the opening also gives the
    // staff count and the second staff's clef (`lower_clef`).
    void attributes(core::Element& measure, const Attributes& a, const Member& member,
                    bool key_meter, const std::optional<Clef>& lower_clef) const {
        auto e = child(measure, "attributes");
        if (a.first && key_meter) add_text(*e, "divisions", std::to_string(divisions));
        if (a.key && key_meter) {
            auto key = child(*e, "key");
            add_text(*key, "fifths", std::to_string(a.key->fifths));
            if (a.key->mode) add_text(*key, "mode", *a.key->mode);
        }
        if (a.meter && key_meter) {
            if (*a.meter) {
                const Meter& m = **a.meter;
                auto time = child(*e, "time");
                if (m.symbol) time->set("symbol", *m.symbol);
                add_text(*time, "beats", m.beats);
                add_text(*time, "beat-type", std::to_string(m.beat_type));
            } else if (!a.first) {
                auto time = child(*e, "time");
                time->set("print-object", "no");
                child(*time, "senza-misura");
            }
        }
        if (lower_clef) add_text(*e, "staves", "2");
        const auto add_clef = [&](const Clef& c, int staff) {
            auto clef = child(*e, "clef");
            if (staff > 0) clef->set("number", std::to_string(staff));
            add_text(*clef, "sign", c.sign);
            if (c.line > 0) add_text(*clef, "line", std::to_string(c.line));
        };
        if (a.clef) add_clef(*a.clef, member.staff);
        if (lower_clef) add_clef(*lower_clef, 2);
        if (e->children.empty()) {
            measure.children.pop_back();
        }
    }

    static void barline(core::Element& measure, bool left, const Measure& m) {
        const bool repeat = left ? m.left_forward : m.right_backward;
        const std::optional<std::string> ending_type =
            left ? (m.ending_start ? std::optional<std::string>("start") : std::nullopt)
                 : m.ending_stop_type;
        std::optional<std::string> style = left ? m.left_style : m.right_style;
        if (!style && repeat) style = left ? "heavy-light" : "light-heavy";
        if (!style && !repeat && !ending_type) return;
        auto e = child(measure, "barline");
        e->set("location", left ? "left" : "right");
        if (style) add_text(*e, "bar-style", *style);
        if (ending_type) {
            auto ending = child(*e, "ending");
            std::string number = left ? *m.ending_start : m.ending_number;
            std::replace(number.begin(), number.end(), ',', ' ');
            ending->set("number", number);
            ending->set("type", *ending_type);
            if (left) ending->text = number + ".";
        }
        if (repeat) child(*e, "repeat")->set("direction", left ? "forward" : "backward");
    }
};

std::int64_t lcm_capped(std::int64_t a, std::int64_t b) {
    const std::int64_t l = a / std::gcd(a, b) * b;
    if (l > ABC_MAX_DIVISIONS) {
        throw AbcConvertError("note lengths need more than " + std::to_string(ABC_MAX_DIVISIONS) +
                              " divisions of a quarter note");
    }
    return l;
}

core::ElementPtr write(const Reader& reader) {
    Writer writer;
    for (const Voice& v : reader.voices) {
        std::optional<Meter> meter;
        for (const Measure& m : v.measures) {
            for (const Event& event : m.events) {
                if (const auto* a = std::get_if<Attributes>(&event); a && a->meter)
                    meter = *a->meter;
                const auto* n = std::get_if<Note>(&event);
                if (n == nullptr || n->grace) continue;
                Frac quarters = n->written * Frac{4, 1};
                if (n->measure_rest) {
                    quarters = meter ? frac(std::int64_t{meter->beats_total} * 4, meter->beat_type)
                                     : Frac{4, 1};
                } else if (n->tuplet_actual) {
                    quarters = quarters * frac(n->tuplet_normal, n->tuplet_actual);
                }
                writer.divisions = lcm_capped(writer.divisions, quarters.den);
            }
        }
    }
    auto root = core::make_element("score-partwise", {{"version", "4.0"}});
    if (!reader.title.empty()) {
        Writer::add_text(*Writer::child(*root, "work"), "work-title", reader.title);
    }
    if (!reader.composer.empty()) {
        auto creator = Writer::text_element("creator", reader.composer);
        creator->set("type", "composer");
        Writer::child(*root, "identification")->append(creator);
    }
    auto part_list = Writer::child(*root, "part-list");
    for (std::size_t p = 0; p < reader.parts.size(); ++p) {
        const auto& part = reader.parts[p];
        auto score_part = Writer::child(*part_list, "score-part");
        score_part->set("id", "P" + std::to_string(p + 1));
        std::string name;
        for (const Member& m : part) {
            if (name.empty()) name = reader.voices[m.voice].name;
        }
        if (name.empty() && reader.parts.size() == 1) name = reader.title;
        // Beside other parts an unnamed one is labelled by its first voice.
        const Voice& lead = reader.voices[part.front().voice];
        if (name.empty() && !lead.id.empty()) name = "Voice " + lead.id;
        Writer::add_text(*score_part, "part-name", name);
    }
    for (std::size_t p = 0; p < reader.parts.size(); ++p) {
        const auto& members = reader.parts[p];
        auto part = Writer::child(*root, "part");
        part->set("id", "P" + std::to_string(p + 1));
        // The second staff's opening clef: that of its first voice.
        std::optional<Clef> lower_clef;
        for (const Member& m : members) {
            if (m.staff != 2 || lower_clef) continue;
            for (const Event& event : reader.voices[m.voice].measures.front().events) {
                if (const auto* a = std::get_if<Attributes>(&event); a && a->first && a->clef) {
                    lower_clef = *a->clef;
                }
            }
            if (!lower_clef) lower_clef = Clef{};
        }
        std::vector<std::optional<Meter>> meters(members.size());
        for (std::size_t mi = 0; mi < reader.voices[members.front().voice].measures.size(); ++mi) {
            auto measure = Writer::child(*part, "measure");
            measure->set("number", std::to_string(mi + 1));
            const Measure& m = reader.voices[members.front().voice].measures[mi];
            bool left_done = false;
            for (std::size_t k = 0; k < members.size(); ++k) {
                const Member& member = members[k];
                const Measure& mm = reader.voices[member.voice].measures[mi];
                // A clef is said by the first voice on its staff.
                const bool staff_lead =
                    std::find_if(members.begin(), members.end(), [&](const Member& o) {
                        return o.staff == member.staff;
                    }) == members.begin() + static_cast<std::ptrdiff_t>(k);
                std::int64_t elapsed = 0;
                for (const Event& event : mm.events) {
                    if (const auto* a = std::get_if<Attributes>(&event)) {
                        if (a->meter) meters[k] = *a->meter;
                        if (k == 0) {
                            writer.attributes(*measure, *a, member, true,
                                              a->first ? lower_clef : std::nullopt);
                        } else if (staff_lead && a->clef && !a->first) {
                            Attributes clef_only;
                            clef_only.clef = a->clef;
                            writer.attributes(*measure, clef_only, member, false, std::nullopt);
                        }
                        continue;
                    }
                    if (!left_done) {
                        Writer::barline(*measure, true, m);
                        left_done = true;
                    }
                    if (const auto* n = std::get_if<Note>(&event)) {
                        writer.note(*measure, *n, meters[k], member);
                        if (!n->chord && !n->grace) elapsed += writer.duration_of(*n, meters[k]);
                    } else if (const auto* d = std::get_if<Direction>(&event)) {
                        Writer::direction(*measure, *d, member.staff);
                    } else if (const auto* h = std::get_if<Harmony>(&event)) {
                        Writer::harmony(*measure, *h);
                    }
                }
                if (k + 1 < members.size() && elapsed > 0) {
                    auto backup = Writer::child(*measure, "backup");
                    Writer::add_text(*backup, "duration", std::to_string(elapsed));
                }
            }
            if (!left_done) Writer::barline(*measure, true, m);
            Writer::barline(*measure, false, m);
        }
    }
    core::check_writable_tree(*root);
    return root;
}

bool is_field_line(std::string_view line) {
    return line.size() >= 2 && std::isalpha(static_cast<unsigned char>(line[0])) && line[1] == ':';
}

// The line without its comment ("%" to the end, unless escaped as "\%").
std::string_view strip_comment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '%' && (i == 0 || line[i - 1] != '\\')) return line.substr(0, i);
    }
    return line;
}

}  // namespace

AbcConversion convert_abc(std::string_view text) {
    if (text.size() > ABC_MAX_TEXT_BYTES) {
        throw AbcConvertError("abc text longer than " + std::to_string(ABC_MAX_TEXT_BYTES) +
                              " bytes");
    }
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    std::vector<std::size_t> tune_starts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].substr(0, 2) == "X:") tune_starts.push_back(i);
    }
    AbcConversion result;
    result.tunes = std::max<std::size_t>(tune_starts.size(), 1);
    const std::size_t first = tune_starts.empty() ? 0 : tune_starts[0];
    const std::size_t last = tune_starts.size() > 1 ? tune_starts[1] : lines.size();

    Reader reader(first + 1);
    // U: fields of the file header, before the first tune, hold for every
    // tune (ABC 2.1, file structure).
    for (std::size_t i = 0; i < first; ++i) {
        const std::string_view line = strip_comment(lines[i]);
        if (line.substr(0, 2) == "U:") reader.header_field('U', std::string(line.substr(2)));
    }
    bool in_body = false;
    // The directive that closes the block being passed over ("endtext"
    // after "%%begintext"): a block's lines are typeset text or drawing
    // code (ABC 2.1, text directives; abcm2ps's %%beginps and %%beginsvg),
    // never music.
    std::optional<std::string> block_end;
    for (std::size_t i = first; i < last; ++i, reader.next_line()) {
        std::string_view line = lines[i];
        if (block_end) {
            const std::string_view word =
                strip_comment(line.substr(0, 2) == "%%" ? line.substr(2) : "");
            if (word.substr(0, block_end->size()) == *block_end) {
                block_end.reset();
            } else if (*block_end == "endtext") {
                ++result.text_lines;
            }
            continue;
        }
        if (line.substr(0, 7) == "%%begin") {
            std::string_view name = line.substr(7);
            name = name.substr(0, name.find_first_of(" \t%"));
            if (!name.empty()) {
                block_end = "end" + std::string(name);
                continue;
            }
        }
        // Directives are for typesetting, but for the first that says which
        // voices share a part (a later one only re-lays the page). ABC 2.1
        // lets an instruction field carry any directive: "I:score" is
        // "%%score".
        const bool directive_line = line.substr(0, 2) == "%%";
        if (directive_line || line.substr(0, 2) == "I:") {
            std::string_view directive = strip_comment(line.substr(2));
            if (!directive_line) {
                const std::size_t start = directive.find_first_not_of(" \t");
                directive.remove_prefix(start == std::string_view::npos ? directive.size() : start);
            }
            for (const std::string_view name : {"staves", "score"}) {
                if (directive.substr(0, name.size()) == name && !reader.staves &&
                    (directive.size() == name.size() || directive[name.size()] == ' ' ||
                     directive[name.size()] == '\t')) {
                    reader.staves = std::string(directive.substr(name.size()));
                }
            }
            if (directive_line) continue;
        }
        const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
        line = strip_comment(line);
        if (!blank && line.find_first_not_of(" \t") == std::string_view::npos) continue;
        // A field runs on over the "+:" lines after it (ABC 2.1). A header
        // field before K: that ends with "\" runs on to the next line too,
        // when that holds neither a field nor a directive: in the body, or
        // after K:, the next line may be music that must stay music.
        std::string field_text;
        if (is_field_line(line)) {
            field_text.assign(line);
            while (i + 1 < last) {
                const std::string_view next = strip_comment(lines[i + 1]);
                const auto end = field_text.find_last_not_of(" \t");
                const bool runs_on = !in_body && line[0] != 'K' && end != std::string::npos &&
                                     field_text[end] == '\\';
                if (is_field_continuation(next)) {
                    if (runs_on) field_text.erase(end);
                    field_text += ' ';
                    field_text += next.substr(2);
                } else if (runs_on && lines[i + 1].substr(0, 2) != "%%" && !is_field_line(next) &&
                           next.find_first_not_of(" \t") != std::string_view::npos) {
                    field_text.erase(end);
                    field_text += next;
                } else {
                    break;
                }
                ++i;
                reader.next_line();
            }
            line = field_text;
        } else if (is_field_continuation(line)) {
            continue;  // carries on a field this reader passed over
        }
        if (!in_body) {
            if (is_field_line(line)) {
                reader.header_field(line[0], std::string(line.substr(2)));
                if (line[0] == 'K') {
                    in_body = true;
                    reader.end_header();
                }
                continue;
            }
            if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
            // Music before any K: line: the header ends here.
            in_body = true;
            reader.end_header();
        }
        if (!tune_starts.empty() && blank && i > first) {
            // A blank line ends the tune.
            break;
        }
        if (line.size() >= 2 && (line[0] == 'w' || line[0] == 'W') && line[1] == ':') {
            ++result.lyric_lines;
        }
        reader.body_line(line);
    }
    reader.finish();
    result.overlays = reader.overlays;
    result.unread_decorations = reader.unread_decorations;
    result.unread_letters = reader.unread_letters;
    result.meters_left_out = reader.meters_left_out;
    result.meters_unread = reader.meters_unread;
    result.meters_unread_count = reader.meters_unread_count;
    result.microtones = reader.microtones;
    result.key_accidentals_on_notes = reader.key_accidentals_on_notes;
    result.text_endings = reader.text_endings;
    result.unwritten_names = reader.unwritten_names;
    result.unwritten_decorations = reader.unwritten_decorations;
    if (reader.voices.empty()) return result;
    result.score = write(reader);
    return result;
}

}  // namespace kelvara::frontend::music
