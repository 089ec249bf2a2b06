#pragma once
// The roles of the cells by which the music backend tells the music layout
// where a braille line may show more than the running music: cells that only
// a line start, a divided measure or a heading gives a place. They are
// sentinels (SENTINEL_ROLES): the plain renderers, which write a score as one
// run, skip them; a music layout scheme writes a copy of such a cell, under
// the role named beside it, where it applies, and drops it everywhere else.
// Every such role begins "music_lay_", and no other music role does; the
// names are short enough to be held without an allocation, as a score has
// about as many of these cells as notes.
#include <string_view>

namespace kelvara::ir {

// A heading line of the score: the title (centred), the composer (at the
// right margin) and the part or instrument name (centred).
inline constexpr std::string_view MUSIC_LAYOUT_TITLE = "music_lay_title";
inline constexpr std::string_view MUSIC_TITLE = "music_title";
inline constexpr std::string_view MUSIC_LAYOUT_COMPOSER = "music_lay_comp";
inline constexpr std::string_view MUSIC_COMPOSER = "music_composer";
inline constexpr std::string_view MUSIC_LAYOUT_PART_NAME = "music_lay_part";
inline constexpr std::string_view MUSIC_PART_NAME = "music_part_name";
// The short name of a part of a score for several instruments, with the
// point after it (New International Manual 20-1): the bar-over-bar format
// begins each of the part's lines with it and lists it with the part's name
// before the music; shown as MUSIC_PART_NAME.
inline constexpr std::string_view MUSIC_LAYOUT_PART_ABBREVIATION = "music_lay_abbr";
// The number sign and lower-cell digits of the measure they begin; written
// at the start of a braille line that starts in this measure.
inline constexpr std::string_view MUSIC_LAYOUT_MEASURE_NUMBER = "music_lay_num";
inline constexpr std::string_view MUSIC_MEASURE_NUMBER = "music_measure_number";
// The octave mark of a note written without one; kept when the note is the
// first of a braille line, which always shows its octave.
inline constexpr std::string_view MUSIC_LAYOUT_OCTAVE = "music_lay_oct";
inline constexpr std::string_view MUSIC_OCTAVE = "music_octave";
// A place between two notes where a measure may be divided between lines;
// its cell is the music hyphen, written at the end of the first line. Where
// the timing is known its source text is the beat it stands at, as
// MUSIC_DIVISION_AT then the offset from the measure's start in quarter
// notes, a reduced fraction "n/d": bar over bar divides every part of a
// parallel at one beat.
inline constexpr std::string_view MUSIC_LAYOUT_HYPHEN = "music_lay_hyph";
inline constexpr std::string_view MUSIC_DIVISION_AT = "at:";
inline constexpr std::string_view MUSIC_HYPHEN = "music_hyphen";
// The hand sign that begins every line of one hand of keyboard music.
inline constexpr std::string_view MUSIC_LAYOUT_HAND_SIGN = "music_lay_hand";
inline constexpr std::string_view MUSIC_HAND_SIGN = "music_hand_sign";
// A silence of four or more measures is written once, as the number of its
// measures (number sign, upper-cell digits) before one measure rest (Music
// Braille Code 2015, multiple measures of rest; Code 1997, 4.3). The count
// cells hold MUSIC_REST_COUNT, an ordinary role; the rest of each later
// measure of the run is this sentinel, which only a format that writes every
// measure (bar over bar) shows, under MUSIC_REST, leaving out the count.
// So is the whole rest of each measure a part lacks before the score's
// longest part ends.
inline constexpr std::string_view MUSIC_LAYOUT_MEASURE_REST = "music_lay_rest";
// The boundary before such a measure, in place of "music_measure_sep"
// (before a lacking measure too): only the bar-over-bar format parts
// measures there.
inline constexpr std::string_view MUSIC_LAYOUT_REST_MEASURE_SEP = "music_lay_rsep";
// The music prefix after a tempo mark's number that only a format writing
// every measure (bar over bar) writes: there a counted run of rests shows
// its rest right after the number, where the other formats write the run's
// count or nothing. Shown under "music_tempo_bpm", the role of the mark.
inline constexpr std::string_view MUSIC_LAYOUT_REST_PREFIX = "music_lay_rpre";
inline constexpr std::string_view MUSIC_REST = "music_rest";
inline constexpr std::string_view MUSIC_REST_COUNT = "music_rest_count";

}  // namespace kelvara::ir
