#include "kelvara/frontend/music/adapters/midi_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/midi_bytes.hpp"

namespace {

namespace music = kelvara::frontend::music;
using kelvara_test::big_endian;
using kelvara_test::midi_file_bytes;
using kelvara_test::midi_number;
using Track = kelvara_test::MidiTrackBytes;

// Where the first track's events start in a file of one MThd of length 6:
// the 14 header bytes and the 8 of the MTrk chunk header.
constexpr std::size_t FIRST_BODY = 22;

std::string header(int format, int tracks, int ppqn = 480, std::uint32_t length = 6) {
    return "MThd" + big_endian(length, 4) + big_endian(static_cast<std::uint32_t>(format), 2) +
           big_endian(static_cast<std::uint32_t>(tracks), 2) +
           big_endian(static_cast<std::uint32_t>(ppqn), 2) + std::string(length - 6, '\0');
}

std::string chunk(std::string_view id, std::string_view body) {
    return std::string(id) + big_endian(static_cast<std::uint32_t>(body.size()), 4) +
           std::string(body);
}

// One file of one track whose body is exactly `body` (no end of track added).
std::string one_track(std::string_view body) { return header(1, 1) + chunk("MTrk", body); }

std::string error_of(const std::string& bytes) {
    try {
        (void)music::read_midi_file(bytes);
    } catch (const music::MidiConvertError& error) {
        return error.message();
    }
    return "no error";
}

// An event as "tick status type data", data as bytes in hex.
std::vector<std::string> events_of(const music::MidiTrack& track) {
    std::vector<std::string> out;
    for (const music::MidiEvent& e : track.events) {
        std::string line = std::to_string(e.tick) + " " + std::to_string(e.status) + " " +
                           std::to_string(e.meta_type) + " ";
        static constexpr char hex[] = "0123456789abcdef";
        for (const char c : e.data) {
            line += hex[static_cast<unsigned char>(c) >> 4];
            line += hex[static_cast<unsigned char>(c) & 0xF];
        }
        out.push_back(line);
    }
    return out;
}

TEST(MidiFileReader, DecodesEveryKindOfEvent) {
    Track t;
    t.event(0, {0x90, 0x3C, 0x50})                 // note-on
        .event(10, {0x40, 0x50})                   // running status: another note-on
        .event(470, {0x3C, 0x00})                  // and its velocity-zero end
        .event(0x0FFFFF, {0xC1, 0x05})             // program change after a long delta
        .event(0, {0x06})                          // running status of one data byte
        .event(0, {0xF0, 0x03, 0x7E, 0x01, 0xF7})  // system exclusive
        .event(1, {0xB2, 0x07, 0x64});             // a controller, status again
    // A text event longer than 127 bytes: its length takes two bytes.
    const std::string text(200, 'x');
    t.data += midi_number(2) + "\xFF\x01" + midi_number(200) + text;
    const std::string bytes = midi_file_bytes({t}, 1, 96);
    const auto file = music::read_midi_file(bytes);
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.ppqn, 96);
    ASSERT_EQ(file.tracks.size(), 1u);
    const std::int64_t late = 480 + 0x0FFFFF;
    std::string hex_x;
    for (int i = 0; i < 200; ++i) hex_x += "78";
    const std::vector<std::string> expected = {
        "0 144 0 3c50",
        "10 144 0 4050",
        "480 144 0 3c00",
        std::to_string(late) + " 193 0 05",
        std::to_string(late) + " 193 0 06",
        std::to_string(late) + " 240 0 7e01f7",
        std::to_string(late + 1) + " 178 0 0764",
        std::to_string(late + 3) + " 255 1 " + hex_x,
        std::to_string(late + 3) + " 255 47 ",
    };
    EXPECT_EQ(events_of(file.tracks[0]), expected);
}

// Files in use go on with the channel status after a meta or system
// exclusive event (a chord name as a text event between two notes): the
// data bytes after it belong to the channel message before it.
TEST(MidiFileReader, ChannelStatusLastsPastMetaAndSystemExclusive) {
    Track t;
    t.event(0, {0x92, 0x2D, 0x64})                 // note-on, channel 3
        .event(0, {0xFF, 0x01, 0x02, 0x41, 0x37})  // text "A7"
        .event(240, {0x3D, 0x64})                  // another note-on, no status byte
        .event(0, {0xF0, 0x01, 0xF7})              // system exclusive
        .event(240, {0x2D, 0x00});                 // the first note's end, no status byte
    // The events' data views these bytes: they outlive the file read from them.
    const std::string bytes = midi_file_bytes({t});
    const auto file = music::read_midi_file(bytes);
    ASSERT_EQ(file.tracks.size(), 1u);
    const std::vector<std::string> expected = {
        "0 146 0 2d64", "0 255 1 4137",   "240 146 0 3d64",
        "240 240 0 f7", "480 146 0 2d00", "480 255 47 ",
    };
    EXPECT_EQ(events_of(file.tracks[0]), expected);
}

TEST(MidiFileReader, TracksAndChunks) {
    const std::string note = Track{}.note(0, 60, 480).event(0, {0xFF, 0x2F, 0x00}).data;
    const std::string other = Track{}.note(0, 62, 240).event(0, {0xFF, 0x2F, 0x00}).data;
    struct Case {
        std::string name, bytes;
        std::vector<std::size_t> events;  // per kept track
    };
    const Case cases[] = {
        {"two tracks", header(1, 2) + chunk("MTrk", note) + chunk("MTrk", other), {3, 3}},
        {"a chunk of another kind is skipped",
         header(1, 2) + chunk("XFIH", "ab") + chunk("MTrk", note) + chunk("Xtra", "") +
             chunk("MTrk", other),
         {3, 3}},
        {"tracks past the declared count are not kept",
         header(1, 1) + chunk("MTrk", note) + chunk("MTrk", other),
         {3}},
        {"a longer header is skipped", header(1, 1, 480, 10) + chunk("MTrk", note), {3}},
        {"a single-track file", header(0, 1) + chunk("MTrk", note), {3}},
        {"a track of its end alone",
         header(1, 1) + chunk("MTrk", std::string("\0\xFF\x2F\0", 4)),
         {1}},
    };
    for (const Case& c : cases) {
        const auto file = music::read_midi_file(c.bytes);
        std::vector<std::size_t> counts;
        for (const auto& t : file.tracks) counts.push_back(t.events.size());
        EXPECT_EQ(counts, c.events) << c.name;
    }
    // The second kept track holds the other note.
    const std::string two =
        header(1, 2) + chunk("XFIH", "ab") + chunk("MTrk", note) + chunk("MTrk", other);
    const auto file = music::read_midi_file(two);
    EXPECT_EQ(events_of(file.tracks[1])[1], "240 128 0 3e00");
}

TEST(MidiFileReader, RefusesBrokenFilesWithTheFaultyByte) {
    using namespace std::string_literals;
    const std::string end = std::string("\0\xFF\x2F\0", 4);
    std::string many_tracks = header(1, 65);
    std::string program_changes = Track{}.event(0, {0xC0, 1}).data;
    while (program_changes.size() < music::MIDI_MAX_BYTES - 40) program_changes += '\0' + "\x01"s;
    struct Case {
        std::string bytes, message;
    };
    const Case cases[] = {
        {"MThd", "not a standard MIDI file (no MThd header)"},
        {header(1, 1).replace(4, 4, big_endian(5, 4)) + chunk("MTrk", end),
         "MThd header of a bad length"},
        {header(1, 1, 480, 6).replace(4, 4, big_endian(1000, 4)), "MThd header of a bad length"},
        {header(1, 0) + chunk("MTrk", end), "MIDI file without tracks"},
        {header(1, 1, 0) + chunk("MTrk", end), "time division of zero ticks per quarter note"},
        {many_tracks, "more than 64 tracks"},
        {header(1, 1) + "MTr", "truncated chunk header at byte 14"},
        {header(1, 1) + "MTrk" + big_endian(100, 4) + end, "chunk runs past the end of the file"},
        {header(1, 2) + chunk("MTrk", end), "MIDI file declares 2 tracks but holds 1"},
        {header(1, 1) + chunk("MTrk", end) + chunk("MTrk", "\x00\x3C"s),
         "malformed track at byte 35: data byte without a status"},
        {one_track("\x00\xFF\x01\x05"
                   "ab"s),
         "malformed track at byte " + std::to_string(FIRST_BODY + 4) +
             ": meta event runs past the track"},
        {one_track("\x00\xF0\x7F\x01"s), "malformed track at byte " +
                                             std::to_string(FIRST_BODY + 3) +
                                             ": system exclusive runs past the track"},
        {one_track("\x80\x80\x80\x80\x01\x90\x3C\x40"s), "malformed track at byte " +
                                                             std::to_string(FIRST_BODY + 4) +
                                                             ": number longer than four bytes"},
        {one_track("\x81"s),
         "malformed track at byte " + std::to_string(FIRST_BODY + 1) + ": number cut short"},
        {one_track("\x00"s), "malformed track at byte " + std::to_string(FIRST_BODY + 1) +
                                 ": delta time without an event"},
        {one_track("\x00\xFF"s), "malformed track at byte " + std::to_string(FIRST_BODY + 2) +
                                     ": meta event without a type"},
        {one_track("\x00\x90\x3C\x90\x00"s), "malformed track at byte " +
                                                 std::to_string(FIRST_BODY + 3) +
                                                 ": status byte inside a channel message"},
        {one_track("\x00\xF8"s), "malformed track at byte " + std::to_string(FIRST_BODY + 2) +
                                     ": system message in a file"},
        {one_track(end + end), "malformed track at byte " + std::to_string(FIRST_BODY + 4) +
                                   ": end of track before the end of its chunk"},
        {one_track("\x00\xFF\x2F\x01\x00"s), "malformed track at byte " +
                                                 std::to_string(FIRST_BODY + 5) +
                                                 ": end of track before the end of its chunk"},
        {one_track("\x00\xC0\x01"s), "malformed track at byte " + std::to_string(FIRST_BODY + 3) +
                                         ": track without an end-of-track event"},
        // Deltas of 2^28 - 1 ticks pass 2^31 ticks at the ninth.
        {one_track([] {
             std::string body;
             for (int i = 0; i < 9; ++i) body += "\xFF\xFF\xFF\x7F\xC0\x01"s;
             return body;
         }()),
         "malformed track at byte " + std::to_string(FIRST_BODY + 8 * 6 + 4) +
             ": track longer than 2^31 ticks"},
        {midi_file_bytes({Track{program_changes}}), "more than 500000 events"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.message) << c.message;
}

}  // namespace
