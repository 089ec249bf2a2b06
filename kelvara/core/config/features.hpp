#pragma once
// ProfileFeatures: a profile's feature table read once, when the profile is
// built, into the typed switches and choices the backends consult. Nothing
// reads the JSON table while translating; a backend asks the record.
//
// Every field starts at the value a reader takes when its key is unset. A
// switch (a bool field) is on when its stored value is true in the loose
// sense the table has always been read with: false, null, 0, 0.0, "" and an
// empty group read as off, anything else as on. A choice (an enum field)
// takes the stored text when it is one the engine writes, and otherwise the
// form the engine writes instead. A mark table keeps the entries of the
// expected shape and skips the others.
//
// Whatever is not as a reader expects (a value of another kind than the key
// declares, a choice the engine does not write, an entry of a mark table of
// the wrong shape) is listed in `problems`, each naming its key, so that the
// loader can report it once instead of a backend on every element.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/config/ordered_map.hpp"
#include "kelvara/core/json_value.hpp"

namespace kelvara::core::config {

// "music.octave_rule": when a note is given an octave mark.
enum class OctaveRule { interval16, every_measure, always };
// "music.bar_line_print": how a bar line outside the always-written styles
// is printed ("skip" prints nothing).
enum class BarLinePrint { skip, dotted, space };
// "music.lyrics_form": "marker" (word signs) or "inline" (the syllables
// through the text path).
enum class LyricsForm { marker, inline_text };
// "music.tuplet_form": the sign of a triplet.
enum class TupletForm { single_cell, three_cell };

// One thing the typing found amiss: the warning code, the dotted key and the
// message (without any file name; the loader adds its own location).
struct FeatureProblem {
    std::string code;
    std::string key;
    std::string message;
    friend bool operator==(const FeatureProblem&, const FeatureProblem&) = default;
};

// How Word documents are read.
struct InputFeatures {
    // "input.docx.detect_chemistry": on only for the boolean true.
    bool docx_detect_chemistry = false;
    // "input.docx.mathtype_fallback": the fallback for embedded equation
    // objects; a value that is no text reads as "off".
    std::string docx_mathtype_fallback = "off";
    // "input.markdown.link_addresses": a Markdown link's address is written
    // after its text; on only for the boolean true.
    bool markdown_link_addresses = false;
};

struct MathFeatures {
    bool atomic_script_lower_digit = false;
    bool number_sign = true;
    bool op_spacing = true;
    bool simplify_fraction = true;
    bool simplify_script = true;
};

struct MusicFeatures {
    bool accidental_persist_in_measure = true;
    BarLinePrint bar_line_print = BarLinePrint::skip;
    // Repeats are always written as repeat signs; an expansion asked for is
    // only reported.
    bool expand_repeats = false;
    bool in_accord_marker = true;
    LyricsForm lyrics_form = LyricsForm::marker;
    // "music.measure_separator": a blank between measures only while it is
    // the text "space".
    bool measure_separator_space = true;
    // "music.measure_numbers": each measure carries its number, which the
    // music layout writes at the start of a braille line.
    bool measure_numbers = true;
    // "music.layout": the name of the music layout scheme a laid-out score
    // takes (schemes register at run time, so the name is checked where the
    // layout is chosen; an unknown one lays out in the single-line format).
    std::string layout = "single_line";
    OctaveRule octave_rule = OctaveRule::interval16;
    bool show_chord_symbols = true;
    bool show_clef = true;
    bool show_dynamics = true;
    bool show_fingering = true;
    bool show_key_signature = true;
    bool show_lyrics = true;
    bool show_ornaments = true;
    bool show_string_techniques = true;
    bool show_time_signature = true;
    bool show_words = true;
    TupletForm tuplet_form = TupletForm::single_cell;
    // The words that stand where a score could not be read.
    std::string unreadable_score_note = "score could not be read";
    bool value_signs = true;
    // "music.dot_form", "music.dynamics_form", "music.in_accord_form" and
    // "music.volta_style" each have one written form; another choice is
    // only reported, so they hold no field.
};

struct NumberFeatures {
    // "number.sign": a number sign before digit runs of prose and lists.
    bool sign = true;
    // "number.blank_after_digits": a blank, not the connector, between a
    // digit run and the word joined to it; on only for the boolean true.
    bool blank_after_digits = false;
};

// The marks of prose rewritten by their neighbours (mark -> mark), and the
// straight quotes written as an opening and a closing mark by turns.
struct PunctuationFeatures {
    OrderedMap<std::pair<std::string, std::string>> straight_quotes{};
    // "punctuation.apostrophes": mark -> [apostrophe, opening]: a closing
    // quote that typesetters also set as the apostrophe (’), written as the
    // apostrophe named where it stands in a Latin word, unless it closes the
    // opening mark named.
    OrderedMap<std::pair<std::string, std::string>> apostrophes{};
    OrderedMap<std::string> stop_after_word{};
    // "punctuation.ends_formula": mark -> the mark of prose it is where it
    // is the last token of a formula or of one of its lines (x = 1, closing
    // a line of an alignment): the sentence's mark, not the formula's.
    OrderedMap<std::string> ends_formula{};
    OrderedMap<std::string> between_numbers{};
    OrderedMap<std::string> sign_of_number{};
    OrderedMap<std::string> dot_run{};
    OrderedMap<std::string> prose_forms{};
    // "punctuation.untranscribable_note": the transcriber's note that prose
    // writes for a character no table writes, "{code}" standing for its code
    // points; empty: the placeholder cell alone.
    std::string untranscribable_note{};
};

struct ListFeatures {
    // As stored; a stored value that is no text is kept as its JSON text.
    std::string ordered_marker = ".";
    std::string unordered_marker = "\u00b7";
    // "list.blank_after_ordinal": one blank between an item's number (with
    // its ordered marker) and the item's text, as Japanese braille writes
    // the full stop after a heading's or an item's number.
    bool blank_after_ordinal = false;
};

struct ZhFeatures {
    bool tone = true;
    bool tone_omit_neutral = true;
    // The registered tone strategy's name. Strategies register at run time,
    // so the name is checked where the policy is built.
    std::string tone_strategy = "basic";
    // Set when the stored strategy is no text: its literal form, for the
    // error of the policy lookup.
    std::string tone_strategy_not_text{};
};

struct GraphicsFeatures {
    // "graphics.key_heading": the word that heads the key band of a tactile
    // figure (its labels sent to the key), in the profile's language and
    // translated as a label is; empty: the key has no heading line.
    std::string key_heading{};
};

struct ProfileFeatures {
    InputFeatures input{};
    MathFeatures math{};
    MusicFeatures music{};
    NumberFeatures number{};
    PunctuationFeatures punctuation{};
    ListFeatures list{};
    ZhFeatures zh{};
    GraphicsFeatures graphics{};
    std::vector<FeatureProblem> problems{};
};

// Types a feature table (a JSON object of groups; any other value reads as
// an empty table). Never throws for the table's content.
KELVARA_API ProfileFeatures read_profile_features(const JsonValue& features);

// The problems of `after` that `before` does not have, in order: what an
// override brought in.
KELVARA_API std::vector<FeatureProblem> new_feature_problems(const ProfileFeatures& before,
                                                             const ProfileFeatures& after);

}  // namespace kelvara::core::config
