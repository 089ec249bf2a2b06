#include "kelvara/frontend/music/registry.hpp"

#include <optional>
#include <string>

#include "kelvara/frontend/music/adapters/abc.hpp"
#include "kelvara/frontend/music/adapters/midi.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"
#include "kelvara/frontend/music/adapters/mxl.hpp"
#include "kelvara/frontend/music/adapters/plain.hpp"

namespace kelvara::frontend::music {

namespace {

// Registration order is the order of this table.
void register_builtin(core::Registry<core::MusicSourceAdapter>& registry) {
    registry.register_builtins({
        {"musicxml", load_musicxml_adapter},
        {"mxl", load_mxl_adapter},
        {"plain", load_plain_adapter},
        // Both converters are our own and built in: nothing to probe for.
        {"midi", load_midi_adapter, {.extra = std::string(MIDI_EXTRA)}},
        {"abc", load_abc_adapter, {.extra = std::string(ABC_EXTRA)}},
    });
}

}  // namespace

core::Registry<core::MusicSourceAdapter>& music_source_registry() {
    static core::Registry<core::MusicSourceAdapter> instance(
        std::string(MUSIC_SOURCE_SUBSYSTEM), core::protocol_of<core::MusicSourceAdapter>());
    static const bool registered = (register_builtin(instance), true);
    (void)registered;
    return instance;
}

}  // namespace kelvara::frontend::music
