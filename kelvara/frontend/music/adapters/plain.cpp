#include "kelvara/frontend/music/adapters/plain.hpp"

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"

namespace kelvara::frontend::music {

core::SourceTree PlainMusicSourceAdapter::to_musicxml_tree(std::string_view src,
                                                           const core::MusicContext*) const {
    return core::SourceFailure{core::to_utf8(core::to_u32(src, core::OnInvalidUtf8::replace)),
                               "plain music source unsupported -- declare a real source"};
}

std::string PlainMusicSourceAdapter::to_musicxml(std::string_view src,
                                                 const core::MusicContext* ctx) const {
    return musicxml_text(to_musicxml_tree(src, ctx));
}

std::shared_ptr<core::MusicSourceAdapter> load_plain_adapter() {
    return std::make_shared<PlainMusicSourceAdapter>();
}

}  // namespace kelvara::frontend::music
