// Grace notes, tuplets and the signs that follow a note: ties, slurs,
// glissandos, ornaments, tremolos, fingerings and string techniques.
#include "kelvara/backend/music/handlers/handlers.hpp"

namespace kelvara::backend::music::handlers {

void emit_appoggiatura(CellList&, MusicBrailleContext&, const Element&) {}

void emit_tuplet_marker(CellList&, MusicBrailleContext&, const Element&) {}

void emit_notations_post_note(CellList&, MusicBrailleContext&, const Element&, bool) {}

}  // namespace kelvara::backend::music::handlers
