// A part written on several staves: one stream per staff.
#include "kelvara/backend/music/handlers/handlers.hpp"

namespace kelvara::backend::music::handlers {

std::vector<std::string> part_staves(const Element&) { return {}; }

void emit_staff_streams(CellList&, MusicBrailleContext&, const Element&,
                        const std::vector<std::string>&, const std::string&) {}

}  // namespace kelvara::backend::music::handlers
