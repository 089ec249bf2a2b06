#pragma once
// The names of the music table entries the music backend writes, shared by
// the backend (which builds entity names from them) and the profile
// validator (which refuses a profile whose music tables lack one of them).
// Keeping both on this one list means a sign the backend can write is never
// silently missing from a shipped profile.
#include <array>
#include <string_view>
#include <vector>

namespace kelvara::core::config {

// One (topic, entity) pair of the profile's music tables.
struct MusicEntityRef {
    std::string_view topic;
    std::string_view entity;
    friend bool operator==(const MusicEntityRef&, const MusicEntityRef&) = default;
};

// Note steps as MusicXML writes them, C to B.
inline constexpr std::array<std::string_view, 7> MUSIC_STEPS = {"C", "D", "E", "F", "G", "A", "B"};

// Bases of the note entities (topic "notes"); an entity is a base, "_" and
// a step. Braille shares one shape between two note values (whole and 16th,
// half and 32nd, ...).
inline constexpr std::array<std::string_view, 6> MUSIC_NOTE_BASES = {
    "whole_or_16th", "half_or_32nd", "quarter_or_64th", "eighth_or_128th", "note_256th", "breve_a"};

// Topic "rests", in the order of MUSIC_NOTE_BASES.
inline constexpr std::array<std::string_view, 6> MUSIC_REST_ENTITIES = {
    "whole_or_16th_rest",   "half_or_32nd_rest", "quarter_or_64th_rest",
    "eighth_or_128th_rest", "rest_256th",        "breve_rest_a"};

// Topic "octaves", indexed by octave number 0 to 8.
inline constexpr std::array<std::string_view, 9> MUSIC_OCTAVE_ENTITIES = {
    "below_first_octave", "first_octave", "second_octave",  "third_octave",        "fourth_octave",
    "fifth_octave",       "sixth_octave", "seventh_octave", "above_seventh_octave"};

// Topic "accidentals_key": the accidentals a note can carry.
inline constexpr std::array<std::string_view, 9> MUSIC_ACCIDENTAL_ENTITIES = {
    "sharp",
    "flat",
    "natural",
    "double_sharp",
    "double_flat",
    "quarter_step_sharp",
    "quarter_step_flat",
    "three_quarter_step_sharp",
    "three_quarter_step_flat"};

// Topic "notes": the value signs (larger values, smaller values, 256ths)
// and the added-value dot.
inline constexpr std::string_view MUSIC_VALUE_SIGN_LARGE = "value_sign_8ths_and_larger";
inline constexpr std::string_view MUSIC_VALUE_SIGN_SMALL = "value_sign_16ths_and_smaller";
inline constexpr std::string_view MUSIC_VALUE_SIGN_256 = "value_sign_256th_notes";
inline constexpr std::string_view MUSIC_DOT_ENTITY = "dot_added_value";

// Topic "intervals", indexed by diatonic distance 1 (second) to 6
// (seventh); whole octaves use MUSIC_INTERVAL_OCTAVE.
inline constexpr std::array<std::string_view, 6> MUSIC_INTERVAL_ENTITIES = {
    "second", "third", "fourth", "fifth", "sixth", "seventh"};
inline constexpr std::string_view MUSIC_INTERVAL_OCTAVE = "octave";

// The signs of the other handler families, by topic.
inline constexpr std::array<std::string_view, 6> MUSIC_CLEF_ENTITIES = {
    "g_clef_treble",     "g_clef_first_line", "f_clef_bass",
    "f_clef_third_line", "c_clef_alto",       "c_clef_fourth_line"};
inline constexpr std::array<std::string_view, 2> MUSIC_KEY_SIGNATURE_ENTITIES = {
    "four_sharp_signature", "four_flat_signature"};
inline constexpr std::array<std::string_view, 4> MUSIC_METER_ENTITIES = {
    "common_time", "alla_breve_cut_time", "four_four_time", "six_eight_time"};
inline constexpr std::array<std::string_view, 7> MUSIC_GENERAL_ENTITIES = {
    "final_double_bar", "sectional_double_bar", "print_dotted_bar_line", "bar_line_unusual",
    "print_bar_space",  "metronome_equals",     "music_prefix"};
// Topic "general": the signs the music layout writes at line starts and
// where a measure is divided.
inline constexpr std::string_view MUSIC_HYPHEN_ENTITY = "music_hyphen";
inline constexpr std::string_view MUSIC_RIGHT_HAND_ENTITY = "right_hand";
inline constexpr std::string_view MUSIC_LEFT_HAND_ENTITY = "left_hand";
inline constexpr std::string_view MUSIC_ABBREVIATION_POINT_ENTITY = "abbreviation_point";
inline constexpr std::array<std::string_view, 4> MUSIC_LAYOUT_ENTITIES = {
    MUSIC_HYPHEN_ENTITY, MUSIC_RIGHT_HAND_ENTITY, MUSIC_LEFT_HAND_ENTITY,
    MUSIC_ABBREVIATION_POINT_ENTITY};
inline constexpr std::array<std::string_view, 4> MUSIC_PRINT_REPEAT_ENTITIES = {
    "double_bar_dots_after", "double_bar_dots_before", "prima_volta", "seconda_volta"};
inline constexpr std::array<std::string_view, 1> MUSIC_IN_ACCORD_ENTITIES = {
    "full_measure_in_accord"};
inline constexpr std::array<std::string_view, 13> MUSIC_NUANCE_ENTITIES = {
    "dynamic_pp",         "dynamic_p",
    "dynamic_mf",         "dynamic_f",
    "dynamic_ff",         "dynamic_cresc",
    "dynamic_decresc",    "dynamic_dimin",
    "diverging_hairpin",  "diverging_hairpin_terminator",
    "converging_hairpin", "converging_hairpin_terminator",
    "word_sign"};
inline constexpr std::array<std::string_view, 4> MUSIC_DACAPO_ENTITIES = {
    "print_da_capo", "braille_segno_with_letter", "braille_dal_segno_letter_a",
    "print_encircled_cross_coda"};
inline constexpr std::array<std::string_view, 3> MUSIC_CHORD_SYMBOL_ENTITIES = {"sharp", "flat",
                                                                                "slash"};
inline constexpr std::array<std::string_view, 2> MUSIC_TIE_ENTITIES = {"tie_between_single_notes",
                                                                       "tie_between_chords"};
inline constexpr std::array<std::string_view, 5> MUSIC_SLUR_ENTITIES = {
    "simple_short_slur", "bracket_slur_opening", "bracket_slur_closing",
    "second_bracket_slur_opening", "second_bracket_slur_closing"};
inline constexpr std::array<std::string_view, 4> MUSIC_GROUPING_ENTITIES = {
    "triplet_single_cell", "triplet_three_cell", "group_of_two_notes", "group_of_ten_notes"};
inline constexpr std::array<std::string_view, 11> MUSIC_ORNAMENT_ENTITIES = {
    "short_appoggiatura",
    "long_appoggiatura",
    "short_appoggiatura_doubled",
    "glissando_line_between_notes",
    "trill",
    "turn_between_notes",
    "inverted_turn_between_notes",
    "upper_mordent",
    "lower_mordent",
    "arpeggio_upward",
    "arpeggio_downward"};
// The articulation signs written before a note, and the fermata after it.
inline constexpr std::array<std::string_view, 7> MUSIC_ARTICULATION_ENTITIES = {
    "staccato", "staccatissimo", "mezzo_staccato", "tenuto", "accent", "strong_accent", "fermata"};
// Tremolo strokes 1 to 5: repetition_8ths .. repetition_128ths and the
// alternation_ forms.
inline constexpr std::array<std::string_view, 5> MUSIC_TREMOLO_VALUES = {"8ths", "16ths", "32nds",
                                                                         "64ths", "128ths"};
inline constexpr std::array<std::string_view, 5> MUSIC_FINGERING_ENTITIES = {
    "first_finger", "second_finger", "third_finger", "fourth_finger", "fifth_finger"};
inline constexpr std::array<std::string_view, 6> MUSIC_STRING_ENTITIES = {
    "up_bow",          "down_bow",         "open_string",
    "left_hand_thumb", "natural_harmonic", "artificial_harmonic"};

// Every entry the backend may write, each topic's entries together. A
// profile that declares music tables must define all of them.
const std::vector<MusicEntityRef>& required_music_entities();

}  // namespace kelvara::core::config
