#include "kelvara/api/music.hpp"

#include "kelvara/frontend/music/registry.hpp"

namespace kelvara::api::music {

core::Registry<core::MusicSourceAdapter>& music_source_registry() {
    return frontend::music::music_source_registry();
}

}  // namespace kelvara::api::music
