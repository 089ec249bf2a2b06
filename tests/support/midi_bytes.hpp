#pragma once
// Standard MIDI File bytes written by hand, for the MIDI tests and the MIDI
// bench: a track is a string of (delta ticks, raw bytes) events, and a file
// is a header followed by its tracks, each closed by its end of track.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kelvara_test {

// `value` as `bytes` big-endian bytes.
inline std::string big_endian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

// A variable-length number: seven bits a byte, high bit set on all but the
// last.
inline std::string midi_number(std::uint32_t value) {
    std::string out(1, static_cast<char>(value & 0x7F));
    for (value >>= 7; value > 0; value >>= 7) {
        out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    }
    return out;
}

struct MidiTrackBytes {
    std::string data;
    // One event: its delta time, then its bytes as given (a data byte first
    // means running status).
    MidiTrackBytes& event(std::uint32_t delta, std::initializer_list<int> bytes) {
        data += midi_number(delta);
        for (const int b : bytes) data.push_back(static_cast<char>(b));
        return *this;
    }
    MidiTrackBytes& note(std::uint32_t delta, int pitch, std::uint32_t length) {
        event(delta, {0x90, pitch, 80});
        return event(length, {0x80, pitch, 0});
    }
};

// The header, then each track in an MTrk chunk with its end of track added.
inline std::string midi_file_bytes(std::vector<MidiTrackBytes> tracks, int format = 1,
                                   int ppqn = 480) {
    std::string out = "MThd" + big_endian(6, 4) +
                      big_endian(static_cast<std::uint32_t>(format), 2) +
                      big_endian(static_cast<std::uint32_t>(tracks.size()), 2) +
                      big_endian(static_cast<std::uint32_t>(ppqn), 2);
    for (MidiTrackBytes& t : tracks) {
        t.event(0, {0xFF, 0x2F, 0x00});
        out += "MTrk" + big_endian(static_cast<std::uint32_t>(t.data.size()), 4) + t.data;
    }
    return out;
}

// `notes` eighth notes (240 ticks at 480 a quarter) climbing and falling
// over two octaves, in one track; `running` leaves out every status byte
// after the first (note-offs as note-ons of velocity zero).
inline MidiTrackBytes midi_melody(std::size_t notes, bool running = false) {
    MidiTrackBytes t;
    t.data.reserve(notes * 8);
    for (std::size_t i = 0; i < notes; ++i) {
        const int pitch = 48 + static_cast<int>(i % 24);
        if (running) {
            if (i == 0) {
                t.event(0, {0x90, pitch, 80});
            } else {
                t.event(0, {pitch, 80});
            }
            t.event(240, {pitch, 0});
        } else {
            t.note(0, pitch, 240);
        }
    }
    return t;
}

// Controller events (volume changes, running status) until the track's
// data holds at least `bytes` bytes.
inline MidiTrackBytes midi_controllers(std::size_t bytes) {
    MidiTrackBytes t;
    t.data.reserve(bytes + 4);
    t.event(0, {0xB0, 7, 100});
    for (int i = 0; t.data.size() < bytes; ++i) t.event(1, {7, i & 0x7F});
    return t;
}

}  // namespace kelvara_test
