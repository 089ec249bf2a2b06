#include "kelvara/frontend/music/adapters/midi.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/frontend/music/adapters/midi_convert.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::music {

namespace {

// What `convert` makes of the bytes of a MIDI file, or the failure as both
// the tree and the text forms tell it.
template <typename Made, typename Convert>
std::variant<Made, core::SourceFailure> converted(std::string_view src, Convert convert) {
    if (src.empty()) return core::SourceFailure{"", "empty midi payload"};
    try {
        return convert(src);
    } catch (const MidiConvertError& error) {
        return core::SourceFailure{"", "partitura error: " + error.message()};
    }
}

// One warning for each percussion part the score leaves out, naming it.
void warn_left_out(const std::vector<std::string>& left_out, const core::MusicContext* ctx) {
    if (ctx == nullptr) return;
    for (const std::string& name : left_out) {
        ctx->warnings->warn("MUSIC_UNSUPPORTED_NOTATION",
                            "the percussion part " +
                                (name.empty() ? "without a name" : '"' + name + '"') +
                                " (General MIDI channel 10) is left out: its drum keys name "
                                "instruments and no staff places, so nothing of it but its "
                                "rests could be written",
                            {.source = "frontend.music.midi"});
    }
}

// One warning for each part the reader parted into hands: the file keeps no
// staves, so which hand plays a note is guessed from its pitch.
void warn_by_hands(const std::vector<std::string>& by_hands, const core::MusicContext* ctx) {
    if (ctx == nullptr) return;
    for (const std::string& name : by_hands) {
        ctx->warnings->warn("MUSIC_UNSUPPORTED_NOTATION",
                            "the part " + (name.empty() ? "without a name" : '"' + name + '"') +
                                " plays both hands of a keyboard on one track: it is written as "
                                "the right hand (middle C and above) and the left hand (below "
                                "middle C), a guess from the pitches; check the hands against "
                                "the print",
                            {.source = "frontend.music.midi"});
    }
}

}  // namespace

core::SourceTree MidiSourceAdapter::to_musicxml_tree(std::string_view src,
                                                     const core::MusicContext* ctx) const {
    std::vector<std::string> left_out;
    std::vector<std::string> by_hands;
    auto made = converted<core::ElementPtr>(
        src, [&](std::string_view bytes) { return convert_midi(bytes, &left_out, &by_hands); });
    if (auto* failure = std::get_if<core::SourceFailure>(&made)) return std::move(*failure);
    warn_left_out(left_out, ctx);
    warn_by_hands(by_hands, ctx);
    return std::move(std::get<core::ElementPtr>(made));
}

core::SourceTree MidiSourceAdapter::to_musicxml_tree_text(std::string_view text,
                                                          const core::MusicContext*) const {
    return core::SourceFailure{std::string(text), "midi source requires bytes input, got str"};
}

std::string MidiSourceAdapter::to_musicxml(std::string_view src,
                                           const core::MusicContext* ctx) const {
    // The text of to_musicxml_tree's answer, made without the tree.
    std::vector<std::string> left_out;
    std::vector<std::string> by_hands;
    auto made = converted<std::string>(src, [&](std::string_view bytes) {
        return convert_midi_text(bytes, &left_out, &by_hands);
    });
    if (auto* failure = std::get_if<core::SourceFailure>(&made)) return musicxml_text(*failure);
    warn_left_out(left_out, ctx);
    warn_by_hands(by_hands, ctx);
    return std::move(std::get<std::string>(made));
}

std::string MidiSourceAdapter::to_musicxml_text(std::string_view text,
                                                const core::MusicContext* ctx) const {
    return musicxml_text(to_musicxml_tree_text(text, ctx));
}

std::shared_ptr<core::MusicSourceAdapter> load_midi_adapter() {
    return std::make_shared<MidiSourceAdapter>();
}

}  // namespace kelvara::frontend::music
