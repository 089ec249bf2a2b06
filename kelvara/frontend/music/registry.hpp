#pragma once
// The registry "music.source" of music source adapters, filled once with the
// built-in adapters ("abc", "midi", "musicxml", "mxl", "plain"). Adapters are
// registered as loaders: an adapter's outside library is needed only when it
// is first requested.
#include "kelvara/core/registry.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::music {

inline constexpr std::string_view MUSIC_SOURCE_SUBSYSTEM = "music.source";

core::Registry<core::MusicSourceAdapter>& music_source_registry();

}  // namespace kelvara::frontend::music
