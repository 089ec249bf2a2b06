#pragma once
// The music frontend's entry point for a program built against the engine:
// the registry of score formats, each adapter writing its format as MusicXML
// ("abc", "midi", "musicxml", "mxl", "plain"), where a program converts a
// score or adds a format of its own.
#include "kelvara/core/export.hpp"
#include "kelvara/core/registry.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::api::music {

// The registry "music.source", filled with the built-in adapters on first
// use; an adapter's outside library is loaded when it is first requested.
KELVARA_API core::Registry<core::MusicSourceAdapter>& music_source_registry();

}  // namespace kelvara::api::music
