#include "kelvara/frontend/music/adapters/midi.hpp"

#include "kelvara/frontend/music/adapters/midi_convert.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"

namespace kelvara::frontend::music {

core::SourceTree MidiSourceAdapter::to_musicxml_tree(std::string_view src,
                                                     const core::MusicContext*) const {
    if (src.empty()) return core::SourceFailure{"", "empty midi payload"};
    try {
        return convert_midi(src);
    } catch (const MidiConvertError& error) {
        return core::SourceFailure{"", "partitura error: " + error.message()};
    }
}

core::SourceTree MidiSourceAdapter::to_musicxml_tree_text(std::string_view text,
                                                          const core::MusicContext*) const {
    return core::SourceFailure{std::string(text), "midi source requires bytes input, got str"};
}

std::string MidiSourceAdapter::to_musicxml(std::string_view src, const core::MusicContext*) const {
    // The text of to_musicxml_tree's answer, made without the tree.
    if (src.empty()) return musicxml_text(core::SourceFailure{"", "empty midi payload"});
    try {
        return convert_midi_text(src);
    } catch (const MidiConvertError& error) {
        return musicxml_text(core::SourceFailure{"", "partitura error: " + error.message()});
    }
}

std::string MidiSourceAdapter::to_musicxml_text(std::string_view text,
                                                const core::MusicContext* ctx) const {
    return musicxml_text(to_musicxml_tree_text(text, ctx));
}

std::shared_ptr<core::MusicSourceAdapter> load_midi_adapter() {
    return std::make_shared<MidiSourceAdapter>();
}

}  // namespace kelvara::frontend::music
