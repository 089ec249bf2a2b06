#include "kelvara/frontend/music/adapters/midi.hpp"

#include <string>
#include <utility>
#include <variant>

#include "kelvara/frontend/music/adapters/midi_convert.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"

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

}  // namespace

core::SourceTree MidiSourceAdapter::to_musicxml_tree(std::string_view src,
                                                     const core::MusicContext*) const {
    auto made = converted<core::ElementPtr>(src, convert_midi);
    if (auto* failure = std::get_if<core::SourceFailure>(&made)) return std::move(*failure);
    return std::move(std::get<core::ElementPtr>(made));
}

core::SourceTree MidiSourceAdapter::to_musicxml_tree_text(std::string_view text,
                                                          const core::MusicContext*) const {
    return core::SourceFailure{std::string(text), "midi source requires bytes input, got str"};
}

std::string MidiSourceAdapter::to_musicxml(std::string_view src, const core::MusicContext*) const {
    // The text of to_musicxml_tree's answer, made without the tree.
    auto made = converted<std::string>(src, convert_midi_text);
    if (auto* failure = std::get_if<core::SourceFailure>(&made)) return musicxml_text(*failure);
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
