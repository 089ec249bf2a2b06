#pragma once
// "midi": standard MIDI files, read by our own bounded reader (midi_file.hpp)
// and turned into a score by our own quantizer (midi_convert.hpp). A MIDI
// file is bytes: text is refused. Bad input never raises: it yields the
// soft-failure score, whose surface never echoes the file's bytes.
#include <memory>
#include <string>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::music {

inline constexpr std::string_view MIDI_EXTRA = "midi";

class MidiSourceAdapter final : public core::MusicSourceAdapter {
  public:
    std::string source() const override { return "midi"; }
    // `src` is the file's bytes.
    std::string to_musicxml(std::string_view src,
                            const core::MusicContext* ctx = nullptr) const override;
    // "midi source requires bytes input, got str", with the text as surface.
    core::SourceTree to_musicxml_tree(std::string_view src,
                                      const core::MusicContext* ctx = nullptr) const override;
    core::SourceTree to_musicxml_tree_text(std::string_view text,
                                           const core::MusicContext* ctx = nullptr) const override;
    std::string to_musicxml_text(std::string_view text,
                                 const core::MusicContext* ctx = nullptr) const override;
};

std::shared_ptr<core::MusicSourceAdapter> load_midi_adapter();

}  // namespace kelvara::frontend::music
