#pragma once
// "abc": scores in ABC notation, converted to MusicXML by our own converter
// (abc_convert.hpp). Bad input never raises: it yields the soft-failure
// score. A file of several tunes is translated from its first tune, with one
// MUSIC_UNSUPPORTED_NOTATION warning (source "frontend.music.abc") when a
// context is given.
#include <memory>
#include <string>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::music {

inline constexpr std::string_view ABC_EXTRA = "abc";

class AbcSourceAdapter final : public core::MusicSourceAdapter {
  public:
    std::string source() const override { return "abc"; }
    // Text and the same text as UTF-8 bytes give the same result.
    std::string to_musicxml(std::string_view src,
                            const core::MusicContext* ctx = nullptr) const override;
    core::SourceTree to_musicxml_tree(std::string_view src,
                                      const core::MusicContext* ctx = nullptr) const override;
    core::SourceTree to_musicxml_tree_text(std::string_view text,
                                           const core::MusicContext* ctx = nullptr) const override {
        return to_musicxml_tree(text, ctx);
    }
};

std::shared_ptr<core::MusicSourceAdapter> load_abc_adapter();

}  // namespace kelvara::frontend::music
