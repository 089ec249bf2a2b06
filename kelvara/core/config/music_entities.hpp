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

// Every entry the backend may write, each topic's entries together. A
// profile that declares music tables must define all of them.
const std::vector<MusicEntityRef>& required_music_entities();

}  // namespace kelvara::core::config
