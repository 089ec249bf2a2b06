// Chords: the written note chosen by the clef, the other members as
// intervals, one chord tie.
#include "kelvara/backend/music/handlers/handlers.hpp"

namespace kelvara::backend::music::handlers {

void emit_chord_run(CellList& cells, MusicBrailleContext& mctx,
                    const std::vector<const Element*>& members) {
    mctx.chord_root.reset();
    for (std::size_t i = 0; i < members.size(); ++i) {
        emit_note(cells, mctx, *members[i], i == 0 ? ChordRole::root : ChordRole::interval);
    }
}

bool chord_written_is_top(const MusicBrailleContext& mctx) {
    if (mctx.current_clef_sign == "G") return true;
    return mctx.current_clef_sign == "C" && mctx.current_clef_line != 4;
}

}  // namespace kelvara::backend::music::handlers
