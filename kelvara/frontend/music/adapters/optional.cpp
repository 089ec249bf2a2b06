#include "kelvara/frontend/music/adapters/optional.hpp"

#include <string>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"

namespace kelvara::frontend::music {

std::shared_ptr<core::MusicSourceAdapter> load_midi_adapter() {
    throw core::ModuleNotFoundError("No module named '" + std::string(MIDI_MODULE) + "'",
                                    std::string(MIDI_MODULE));
}

std::shared_ptr<core::MusicSourceAdapter> load_abc_adapter() {
    throw core::ModuleNotFoundError("No module named '" + std::string(ABC_MODULE) + "'",
                                    std::string(ABC_MODULE));
}

std::shared_ptr<core::MusicSourceAdapter> load_mxl_adapter() {
    throw core::MissingExtraError("mxl", std::string(MXL_EXTRA),
                                  "compressed MusicXML (.mxl) is not read by this build; "
                                  "export the score as uncompressed .musicxml");
}

}  // namespace kelvara::frontend::music
