#pragma once
// The pass-through MusicXML adapter and the soft-failure score: a score that
// cannot be converted is answered with a well-formed document whose single
// `music-error` element carries the reason and the input, never an error.
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::music {

// "<score-partwise><music-error data-reason=...>surface</music-error></score-partwise>",
// characters XML forbids removed and markup escaped. Never fails. The text
// form, for readers that keep a score as text.
std::string music_error_wrap(std::string_view surface, std::string_view reason);

// The same soft-failure score as a tree, equal to the parse of
// music_error_wrap's text (line ends in the surface read as XML reads them).
core::ElementPtr music_error_tree(std::string_view surface, std::string_view reason);

// An adapter's answer as MusicXML text: the tree written out, or the
// soft-failure score's text.
std::string musicxml_text(const core::SourceTree& answer);

// Printable ASCII kept, every other byte written \xNN (backslash doubled).
std::string printable_bytes(std::string_view bytes);

// Decodes by XML's own rules, trims, drops the prologue and returns the text
// when it is well-formed under the entity-refusing parser; a soft-failure
// score otherwise.
class MusicXMLSourceAdapter final : public core::MusicSourceAdapter {
  public:
    explicit MusicXMLSourceAdapter(std::string source = "musicxml") : source_(std::move(source)) {}
    std::string source() const override { return source_; }
    // Bytes are decoded by XML's rules (byte-order mark, declared encoding).
    std::string to_musicxml(std::string_view src,
                            const core::MusicContext* ctx = nullptr) const override;
    // to_musicxml of bytes the caller gives up: UTF-8 that decodes as it
    // stands becomes the text in place, without a second copy of the score.
    std::string to_musicxml_owned(std::string src, const core::MusicContext* ctx = nullptr) const;
    // Text is taken as it is: a declared encoding is not applied again.
    std::string to_musicxml_text(std::string_view text,
                                 const core::MusicContext* ctx = nullptr) const override;
    // The tree of the same checks: the score is parsed once.
    core::SourceTree to_musicxml_tree(std::string_view src,
                                      const core::MusicContext* ctx = nullptr) const override;
    core::SourceTree to_musicxml_tree_text(std::string_view text,
                                           const core::MusicContext* ctx = nullptr) const override;

  private:
    std::string source_;
};

std::shared_ptr<core::MusicSourceAdapter> load_musicxml_adapter();

}  // namespace kelvara::frontend::music
