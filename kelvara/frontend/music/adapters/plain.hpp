#pragma once
// "plain": music without a declared format is reported, never guessed at.
#include <memory>
#include <string>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::music {

class PlainMusicSourceAdapter final : public core::MusicSourceAdapter {
  public:
    explicit PlainMusicSourceAdapter(std::string source = "plain") : source_(std::move(source)) {}
    std::string source() const override { return source_; }
    // Always the soft-failure score, the whole input (U+FFFD for bytes that
    // are not UTF-8) as its surface.
    std::string to_musicxml(std::string_view src,
                            const core::MusicContext* ctx = nullptr) const override;
    core::SourceTree to_musicxml_tree(std::string_view src,
                                      const core::MusicContext* ctx = nullptr) const override;
    core::SourceTree to_musicxml_tree_text(std::string_view text,
                                           const core::MusicContext* ctx = nullptr) const override {
        return to_musicxml_tree(text, ctx);
    }

  private:
    std::string source_;
};

std::shared_ptr<core::MusicSourceAdapter> load_plain_adapter();

}  // namespace kelvara::frontend::music
