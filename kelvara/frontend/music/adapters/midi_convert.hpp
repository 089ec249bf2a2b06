#pragma once
// Our own reading of a standard MIDI file as a score, used by the "midi"
// music source adapter. The file is parsed by libsmf; the score is ours.
//
// Each track that plays notes becomes one part (for a single-track file,
// each channel). Times are read in ticks and quantized to a grid of twelfths
// of a quarter note: every note-on and note-off snaps to the nearer of the
// sixteenth grid and the eighth-triplet grid. Notes that start together form
// a chord; a note sounding into the next onset is cut there, so each part is
// one voice, with rests filling the gaps. Measures follow the time
// signatures of the tempo map (4/4 when there is none); a note crossing a bar
// line, or lasting a value no single note can show, is split into tied notes
// of plain, dotted or triplet values. Tempo changes become metronome marks
// and the first key signature the key. Pitches are spelt with sharps, or
// with flats in a flat key.
//
// The file is checked before libsmf sees it (header, chunk sizes, track
// count) and everything is capped: the payload, the tracks, the notes and
// the measures. A file that breaks a rule or a budget raises
// MidiConvertError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::frontend::music {

inline constexpr std::size_t MIDI_MAX_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t MIDI_MAX_TRACKS = 64;
inline constexpr std::size_t MIDI_MAX_PARTS = 16;
inline constexpr std::size_t MIDI_MAX_NOTES = 100000;
inline constexpr std::size_t MIDI_MAX_MEASURES = 20000;
// The grid: divisions of a quarter note in the written MusicXML.
inline constexpr std::int64_t MIDI_DIVISIONS = 12;

class MidiConvertError : public core::ValueError {
  public:
    explicit MidiConvertError(std::string message) : core::Error(std::move(message)) {}
};

// `bytes` is the whole file. Returns partwise MusicXML text. Throws
// MidiConvertError.
std::string convert_midi(std::string_view bytes);

namespace midi_detail {
// A tick position snapped to the grid, in twelfths of a quarter note.
std::int64_t quantize(std::int64_t ticks, std::int64_t ppqn);
}  // namespace midi_detail

}  // namespace kelvara::frontend::music
