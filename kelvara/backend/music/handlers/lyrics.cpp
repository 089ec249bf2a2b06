// Lyrics, as word-sign markers or inline text.
#include "kelvara/backend/music/handlers/handlers.hpp"

namespace kelvara::backend::music::handlers {

void emit_lyrics(CellList&, MusicBrailleContext&, const Element&) {}

}  // namespace kelvara::backend::music::handlers
