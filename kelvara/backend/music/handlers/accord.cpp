// Measures of several voices, written in accord.
#include "kelvara/backend/music/handlers/handlers.hpp"

namespace kelvara::backend::music::handlers {

std::vector<std::string> scan_voices(const Element&) { return {}; }

void emit_multi_voice(CellList&, MusicBrailleContext&, const Element&,
                      const std::vector<std::string>&) {}

}  // namespace kelvara::backend::music::handlers
