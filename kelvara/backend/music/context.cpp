#include "kelvara/backend/music/context.hpp"

#include "kelvara/core/context.hpp"
#include "kelvara/core/warning.hpp"

namespace kelvara::backend::music {

void MusicBrailleContext::warn(std::string code, std::string message,
                               MusicWarnDetails details) const {
    std::vector<core::Anchor::Entry> anchor;
    if (current_part_id) anchor.emplace_back("part_id", *current_part_id);
    if (current_measure_number) anchor.emplace_back("measure_number", *current_measure_number);
    backend.warnings->warn(
        std::move(code), std::move(message),
        {.surface = std::move(details.surface),
         .span = details.span,
         .candidates = std::move(details.candidates),
         .source = std::move(details.source),
         .anchor = anchor.empty() ? std::nullopt
                                  : std::optional<core::Anchor>(core::Anchor(std::move(anchor)))});
}

}  // namespace kelvara::backend::music
