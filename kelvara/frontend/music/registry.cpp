#include "kelvara/frontend/music/registry.hpp"

#include <optional>
#include <string>

#include "kelvara/frontend/music/adapters/musicxml.hpp"
#include "kelvara/frontend/music/adapters/mxl.hpp"
#include "kelvara/frontend/music/adapters/optional.hpp"
#include "kelvara/frontend/music/adapters/plain.hpp"

namespace kelvara::frontend::music {

namespace {

using LoadFn = std::shared_ptr<core::MusicSourceAdapter> (*)();

struct BuiltinAdapter {
    std::string_view name;
    LoadFn load;
    std::optional<std::string_view> extra;
    std::optional<std::string_view> probe_module;
};

// Registration order is the order of this table.
const BuiltinAdapter BUILTIN_ADAPTERS[] = {
    {"musicxml", load_musicxml_adapter, std::nullopt, std::nullopt},
    {"mxl", load_mxl_adapter, std::nullopt, std::nullopt},
    {"plain", load_plain_adapter, std::nullopt, std::nullopt},
    {"midi", load_midi_adapter, MIDI_EXTRA, MIDI_MODULE},
    {"abc", load_abc_adapter, ABC_EXTRA, ABC_MODULE},
};

void register_builtin(core::Registry<core::MusicSourceAdapter>& registry) {
    for (const auto& builtin : BUILTIN_ADAPTERS) {
        registry.register_adapter(
            std::string(builtin.name), builtin.load,
            {.extra = builtin.extra ? std::optional<std::string>(*builtin.extra) : std::nullopt,
             .probe = builtin.probe_module
                          ? core::module_probe({std::string(*builtin.probe_module)})
                          : nullptr});
    }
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
