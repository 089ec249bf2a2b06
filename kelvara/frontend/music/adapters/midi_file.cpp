#include "kelvara/frontend/music/adapters/midi_file.hpp"

namespace kelvara::frontend::music {

namespace {

[[noreturn]] void fail(const std::string& what) { throw MidiConvertError(what); }

std::uint32_t be32(std::string_view b, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

std::uint32_t be16(std::string_view b, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1]));
}

// Walks the events of one MTrk chunk's body. Errors name the byte of the
// file where the fault lies. `out` is null for a track that is checked but
// not kept; `events` counts the events kept over the whole file.
class TrackWalker {
  public:
    TrackWalker(std::string_view track, std::size_t body_offset, MidiTrack* out,
                std::size_t& events)
        : track_(track), body_offset_(body_offset), out_(out), events_(events) {}

    void walk() {
        // The channel status in force. The file format lets a meta or system
        // exclusive event cancel it, but files in use go on with the channel
        // status after a text event, as players read them: it stays in force.
        int running = 0;
        std::int64_t time = 0;
        while (at_ < track_.size()) {
            time += number();
            if (time > 0x7FFFFFFF) fault("track longer than 2^31 ticks");
            if (at_ >= track_.size()) fault("delta time without an event");
            int status = byte(at_);
            if (status & 0x80) {
                ++at_;
            } else if (running == 0) {
                fault("data byte without a status");
            } else {
                status = running;
            }
            if (status == 0xFF) {
                if (at_ >= track_.size()) fault("meta event without a type");
                const auto type = static_cast<std::uint8_t>(byte(at_));
                ++at_;
                const std::uint32_t length = number();
                if (length > track_.size() - at_) fault("meta event runs past the track");
                keep(time, 0xFF, type, track_.substr(at_, length));
                at_ += length;
                if (type == 0x2F) {
                    if (length != 0 || at_ != track_.size()) {
                        fault("end of track before the end of its chunk");
                    }
                    return;
                }
            } else if (status == 0xF7) {
                // An escape packet carries raw bytes for a device, nothing a
                // score can use; it is refused rather than guessed at.
                fault("escaped (F7) system exclusive is not supported");
            } else if (status == 0xF0) {
                const std::uint32_t length = number();
                if (length > track_.size() - at_) fault("system exclusive runs past the track");
                keep(time, 0xF0, 0, track_.substr(at_, length));
                at_ += length;
            } else if (status > 0xF0) {
                fault("system message in a file");
            } else {
                const int kind = status & 0xF0;
                const std::size_t data = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
                if (data > track_.size() - at_) fault("channel message cut short");
                for (std::size_t i = 0; i < data; ++i) {
                    if (byte(at_ + i) & 0x80) {
                        at_ += i;
                        fault("status byte inside a channel message");
                    }
                }
                keep(time, static_cast<std::uint8_t>(status), 0, track_.substr(at_, data));
                at_ += data;
                running = status;
            }
        }
        fault("track without an end-of-track event");
    }

  private:
    int byte(std::size_t at) const { return static_cast<unsigned char>(track_[at]); }

    [[noreturn]] void fault(const std::string& what) const {
        fail("malformed track at byte " + std::to_string(body_offset_ + at_) + ": " + what);
    }

    // A variable-length number of at most four bytes.
    std::uint32_t number() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= track_.size()) fault("number cut short");
            const int b = byte(at_++);
            value = (value << 7) | static_cast<std::uint32_t>(b & 0x7F);
            if (!(b & 0x80)) return value;
        }
        fault("number longer than four bytes");
    }

    void keep(std::int64_t tick, std::uint8_t status, std::uint8_t type, std::string_view data) {
        if (out_ == nullptr) return;
        if (++events_ > MIDI_MAX_EVENTS) {
            fail("more than " + std::to_string(MIDI_MAX_EVENTS) + " events");
        }
        out_->events.push_back({tick, status, type, data});
    }

    std::string_view track_;
    std::size_t body_offset_;
    MidiTrack* out_;
    std::size_t& events_;
    std::size_t at_ = 0;
};

}  // namespace

MidiFile read_midi_file(std::string_view b) {
    if (b.size() > MIDI_MAX_BYTES) {
        fail("midi file larger than " + std::to_string(MIDI_MAX_BYTES) + " bytes");
    }
    if (b.size() < 14 || b.substr(0, 4) != "MThd")
        fail("not a standard MIDI file (no MThd header)");
    const std::uint32_t header_length = be32(b, 4);
    if (header_length < 6 || header_length > b.size() - 8) fail("MThd header of a bad length");
    MidiFile file;
    file.format = static_cast<int>(be16(b, 8));
    const std::uint32_t tracks = be16(b, 10);
    const std::uint32_t division = be16(b, 12);
    if (file.format > 1) fail("MIDI format " + std::to_string(file.format) + " is not supported");
    if (division & 0x8000u) fail("SMPTE time division is not supported");
    if (division == 0) fail("time division of zero ticks per quarter note");
    if (tracks == 0) fail("MIDI file without tracks");
    if (tracks > MIDI_MAX_TRACKS) {
        fail("more than " + std::to_string(MIDI_MAX_TRACKS) + " tracks");
    }
    file.ppqn = division;
    file.tracks.reserve(tracks);
    // Bytes of the header past the six that this reader knows are skipped.
    std::size_t at = 8 + header_length;
    std::size_t events = 0;
    std::uint32_t found = 0;
    while (at < b.size()) {
        if (b.size() - at < 8) fail("truncated chunk header at byte " + std::to_string(at));
        const std::uint32_t length = be32(b, at + 4);
        if (length > b.size() - at - 8) fail("chunk runs past the end of the file");
        if (b.substr(at, 4) == "MTrk") {
            MidiTrack* kept = nullptr;
            if (++found <= tracks) kept = &file.tracks.emplace_back();
            TrackWalker(b.substr(at + 8, length), at + 8, kept, events).walk();
        }
        at += 8 + std::size_t{length};
    }
    if (found < tracks)
        fail("MIDI file declares " + std::to_string(tracks) + " tracks but holds " +
             std::to_string(found));
    return file;
}

}  // namespace kelvara::frontend::music
