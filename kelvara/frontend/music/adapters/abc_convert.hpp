#pragma once
// Our own converter from ABC notation (the ABC 2.1 standard) to partwise
// MusicXML, used by the "abc" music source adapter.
//
// A file may hold several tunes (each starts at an "X:" line); only the first
// is converted, and the count is reported so the adapter can say how many
// were dropped. Text without any "X:" line is read as one tune, so a short
// fragment in a document needs no header.
//
// Covered: the header fields T, C, M, L, K (key, mode and clef), Q and V;
// inline fields [K:] [M:] [L:] [V:] [Q:]; notes with accidentals, octave marks
// and lengths; rests (z, x and multi-bar Z); broken rhythm; bar lines,
// repeats and first/second endings; chords; ties; slurs; tuplets (p:q:r);
// grace notes; decorations (the one-letter ones and !name!/+name+); chord
// symbols and annotations in quotes; several voices, each written as a part,
// but for two staves that a brace of %%staves or %%score joins, which are
// one keyboard part.
// Lyrics lines, voice overlay and the decoration letters with no preset
// meaning (those left for U: to assign, unless a U: field names a sign) are
// skipped, and counted so that the adapter can say what the braille leaves
// out; so are microtones, unusual keys, unreadable meters and text endings,
// which are written as near as the braille can.
//
// Budgets keep hostile text cheap: the text, the notes, the measures, the
// voices, the slur nesting, the tuplet and length numbers and the
// multi-bar rests are all capped, and work is linear in the text. A text
// past a budget, or malformed beyond what can be read, raises
// AbcConvertError with a message that says where.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::frontend::music {

inline constexpr std::size_t ABC_MAX_TEXT_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t ABC_MAX_NOTES = 100000;
inline constexpr std::size_t ABC_MAX_MEASURES = 20000;
inline constexpr std::size_t ABC_MAX_VOICES = 32;
inline constexpr std::size_t ABC_MAX_SLUR_DEPTH = 16;
// Largest number read in a length, a tuplet or a multi-bar rest.
inline constexpr std::int64_t ABC_MAX_NUMBER = 1024;
// Largest MusicXML divisions value the note lengths may need.
inline constexpr std::int64_t ABC_MAX_DIVISIONS = 1 << 20;

class AbcConvertError : public core::ValueError {
  public:
    explicit AbcConvertError(std::string message) : core::Error(std::move(message)) {}
};

struct AbcConversion {
    // Tunes found in the text (at least 1 for text that is not empty).
    std::size_t tunes = 0;
    // In the first tune: the lyrics lines (w: and W:), whose words are not
    // written, and the voice overlays (&), whose notes run on in their voice.
    std::size_t lyric_lines = 0;
    std::size_t overlays = 0;
    // In the first tune: the lines of its text blocks (%%begintext to
    // %%endtext), printed text that is not written.
    std::size_t text_lines = 0;
    // In the first tune: decoration letters with no preset meaning (the
    // ones ABC leaves for U: to assign), left out, and which letters.
    std::size_t unread_decorations = 0;
    std::string unread_letters;
    // In the first tune: meters written beside the first of a meter field
    // ("2/4 3/4"), of which only the first is written.
    std::size_t meters_left_out = 0;
    // In the first tune: meter fields that are not n/m, C or C| (the first
    // as written), whose time signature is not written.
    std::string meters_unread;
    std::size_t meters_unread_count = 0;
    // In the first tune: notes of a microtone ("^/c"), written with the
    // nearest accidental; notes that carry an accidental of the key field
    // that no standard signature holds; endings named by text, written as
    // words.
    std::size_t microtones = 0;
    std::size_t key_accidentals_on_notes = 0;
    std::size_t text_endings = 0;
    // In the first tune: decorations by name that have no sign here
    // ("!trem1!", "!1!"), the first few names, and how many marks.
    std::vector<std::string> unwritten_names;
    std::size_t unwritten_decorations = 0;
    // The first tune as a MusicXML tree, one that XML text can carry
    // (ValueError otherwise); null when it holds no music at all.
    core::ElementPtr score;
};

// `text` is UTF-8. Throws AbcConvertError.
AbcConversion convert_abc(std::string_view text);

}  // namespace kelvara::frontend::music
