#pragma once
// A bounded reader of Standard MIDI Files (formats 0 and 1, ticks per quarter
// note), used by the "midi" music source adapter.
//
// One pass over the bytes: the MThd header, then every chunk in file order.
// Chunks of other kinds are skipped; the first MTrk chunks, as many as the
// header declares, are the tracks (later ones are checked, not kept). Each
// track is walked once: delta times and lengths are variable-length numbers
// of at most four bytes, every length is checked against the bytes left in
// its chunk, running status follows a channel message only, data bytes are
// below 0x80, a track's time fits in 31 bits, and the end-of-track event
// closes the chunk exactly. Events keep views into the caller's bytes, which
// must outlive the result. The payload, the tracks and the events are capped.
// A file that breaks a rule or a cap raises MidiConvertError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::frontend::music {

inline constexpr std::size_t MIDI_MAX_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t MIDI_MAX_TRACKS = 64;
// Over all tracks. A file within the byte cap holds fewer than 530,000
// events, so this bounds the memory of the decoded events (32 bytes each).
inline constexpr std::size_t MIDI_MAX_EVENTS = 500000;

class MidiConvertError : public core::ValueError {
  public:
    explicit MidiConvertError(std::string message) : core::Error(std::move(message)) {}
};

struct MidiEvent {
    std::int64_t tick;  // from the start of its track
    // 0x80-0xEF: a channel message (running status resolved); 0xF0: system
    // exclusive; 0xFF: a meta event.
    std::uint8_t status;
    std::uint8_t meta_type;  // meta events only
    // A channel message's data bytes, or the payload of a meta or system
    // exclusive event (after its length).
    std::string_view data;
};

struct MidiTrack {
    std::vector<MidiEvent> events;  // in file order, the end of track last
};

struct MidiFile {
    int format = 0;
    std::int64_t ppqn = 0;
    std::vector<MidiTrack> tracks;
};

// `bytes` is the whole file. Throws MidiConvertError.
MidiFile read_midi_file(std::string_view bytes);

}  // namespace kelvara::frontend::music
