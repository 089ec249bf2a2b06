#include "kelvara/frontend/music/adapters/midi.hpp"

#include "kelvara/frontend/music/adapters/midi_convert.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"

namespace kelvara::frontend::music {

std::string MidiSourceAdapter::to_musicxml(std::string_view src, const core::MusicContext*) const {
    if (src.empty()) return music_error_wrap("", "empty midi payload");
    try {
        return convert_midi(src);
    } catch (const MidiConvertError& error) {
        return music_error_wrap("", "partitura error: " + error.message());
    }
}

std::string MidiSourceAdapter::to_musicxml_text(std::string_view text,
                                                const core::MusicContext*) const {
    return music_error_wrap(text, "midi source requires bytes input, got str");
}

std::shared_ptr<core::MusicSourceAdapter> load_midi_adapter() {
    return std::make_shared<MidiSourceAdapter>();
}

}  // namespace kelvara::frontend::music
