#include "kelvara/backend/music/context.hpp"

#include "kelvara/core/warning.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::music {

void PendingHairpins::open(const std::string& number, std::string kind) {
    open_.insert_or_assign(number, std::move(kind));
}

std::optional<std::string> PendingHairpins::close(const std::string& number) {
    const auto it = open_.find(number);
    if (it == open_.end()) return std::nullopt;
    std::string kind = std::move(it->second);
    open_.erase(it);
    return kind;
}

void PendingHairpins::keep_only(const PendingHairpins& kept) {
    std::erase_if(open_, [&kept](const auto& entry) {
        const auto it = kept.open_.find(entry.first);
        return it == kept.open_.end() || it->second != entry.second;
    });
}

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
