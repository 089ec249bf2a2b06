#include "kelvara/frontend/music/adapters/optional.hpp"

#include <string>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::frontend::music {

std::shared_ptr<core::MusicSourceAdapter> load_midi_adapter() {
    throw core::ModuleNotFoundError("No module named '" + std::string(MIDI_MODULE) + "'",
                                    std::string(MIDI_MODULE));
}

}  // namespace kelvara::frontend::music
