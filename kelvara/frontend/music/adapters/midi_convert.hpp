#pragma once
// A standard MIDI file read as a score, for the "midi" music source
// adapter; the bytes are decoded by our own reader (midi_file.hpp).
//
// Each track that plays notes becomes one part (for a single-track file,
// each channel). A track that plays both hands of a keyboard (one channel
// of its own, a keyboard program or none, notes beyond either staff's
// ledger lines, both sides of middle C sounding at once) is one part of two
// staves: middle C and above the right hand, below it the left. Times are read in ticks and
// quantized to a grid of twelfths of a quarter note: every note-on and note-off snaps to the nearer
// of the sixteenth grid and the eighth-triplet grid. A file with a note starting on an odd 32nd of
// the beat is read on a grid of 24 a quarter instead, the nearer of the 32nd and eighth-triplet
// grids. A note of a 32nd or less that starts on the grid and runs straight into a note three times
// as long that starts off it is a grace note, played on the beat: the main note is written from the
// grace note's onset. Notes that start together form a chord; a note sounding into the next onset
// is cut there, so each part is one voice, with rests filling the gaps. Measures follow the time
// signatures of the tempo map (4/4 when there is none), a first bar shorter
// than the bar of the signature after it being a pickup in that signature;
// a note crossing a bar line, or lasting a value no single note can show, is
// split into tied notes of plain, dotted or triplet values. Rests never run
// over a beat (but a half of a bar of four beats is one rest), and a note
// off the beat that needs a dot or a tie first reaches the beat, as print
// writes them. Tempo changes become metronome marks (the file cannot tell a
// printed mark from the tempo it was played at) and the first key signature
// the key. Pitches are spelt on the line of fifths in a window around the
// key, read as minor when the signature says so or its notes sound in the
// relative minor; accidentals follow print, with a courtesy accidental on a
// step the last accidental altered otherwise.
//
// Everything is capped: the payload, the tracks and the events (by the
// reader), the notes and the measures. The work grows in step with the
// events and the measures. A file that breaks a rule or a budget raises
// MidiConvertError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/music/adapters/midi_file.hpp"

namespace kelvara::frontend::music {

// A part for every track the reader takes: General MIDI songs give a track
// to each drum and sound (two dozen is common). What the parts cost is capped
// by the measures of all parts together, as many as sixteen parts of the
// longest score make.
inline constexpr std::size_t MIDI_MAX_PARTS = MIDI_MAX_TRACKS;
inline constexpr std::size_t MIDI_MAX_NOTES = 100000;
inline constexpr std::size_t MIDI_MAX_MEASURES = 20000;
inline constexpr std::size_t MIDI_MAX_PART_MEASURES = 16 * MIDI_MAX_MEASURES;
// The grid: divisions of a quarter note in the written MusicXML.
inline constexpr std::int64_t MIDI_DIVISIONS = 12;

// `bytes` is the whole file. Returns the partwise MusicXML tree, one that
// XML text can carry (ValueError otherwise). Throws MidiConvertError. A
// percussion part (General MIDI channel 10) is left out, its name (empty
// when it has none) added to `left_out` when given; the name of each part
// parted into hands, a guess from the pitches, to `by_hands`.
core::ElementPtr convert_midi(std::string_view bytes, std::vector<std::string>* left_out = nullptr,
                              std::vector<std::string>* by_hands = nullptr);
// The same score as the text core::tostring gives its tree, written a
// measure at a time: the tree is never held whole.
std::string convert_midi_text(std::string_view bytes, std::vector<std::string>* left_out = nullptr,
                              std::vector<std::string>* by_hands = nullptr);

namespace midi_detail {
// A tick position snapped to the grid, in twelfths of a quarter note.
std::int64_t quantize(std::int64_t ticks, std::int64_t ppqn);
// The same on the grid of 24 a quarter: the nearer of the 32nd grid and the
// eighth-triplet grid.
std::int64_t quantize_fine(std::int64_t ticks, std::int64_t ppqn);
// Whether a note starting here asks for the finer grid: it starts on an odd
// 32nd of the beat, which neither the 16th nor the triplet grid holds.
bool starts_on_32nd(std::int64_t ticks, std::int64_t ppqn);
}  // namespace midi_detail

}  // namespace kelvara::frontend::music
