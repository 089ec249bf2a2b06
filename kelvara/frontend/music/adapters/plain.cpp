#include "kelvara/frontend/music/adapters/plain.hpp"

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"

namespace kelvara::frontend::music {

std::string PlainMusicSourceAdapter::to_musicxml(std::string_view src,
                                                 const core::MusicContext*) const {
    const std::string text = core::to_utf8(core::to_u32(src, core::OnInvalidUtf8::replace));
    return music_error_wrap(text, "plain music source unsupported -- declare a real source");
}

std::shared_ptr<core::MusicSourceAdapter> load_plain_adapter() {
    return std::make_shared<PlainMusicSourceAdapter>();
}

}  // namespace kelvara::frontend::music
