#include "kelvara_ide/domain/case_store.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace kelvara_ide::domain {

CaseKey case_key_for_warning(const kelvara::core::Warning& warning) {
    CaseKey key{.code = warning.code, .surface = warning.surface};
    if (warning.span) key.span = warning.span->to_tuple();
    if (warning.anchor) {
        CaseAnchor anchor;
        for (const auto& [name, value] : *warning.anchor)
            anchor.emplace(name, kelvara::core::Json(value));
        key.anchor = std::move(anchor);
    }
    return key;
}

CaseStore::CaseStore(CaseStoreCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

std::optional<WarningCase> CaseStore::get(const std::string& case_id) const {
    const auto found = cases_.find(case_id);
    if (found == cases_.end()) return std::nullopt;
    return found->second;
}

std::optional<WarningCase> CaseStore::case_for_warning(
    const kelvara::core::Warning& warning) const {
    return get(derive_case_id(case_key_for_warning(warning)));
}

void CaseStore::sync_warning_cases(const std::vector<kelvara::core::Warning>& warnings) {
    using SurfaceKey = std::pair<std::string, std::optional<std::string>>;
    using Entry = std::pair<std::string, std::optional<CaseSpan>>;

    // Index the warnings and mint the missing cases.
    std::set<std::string> live_ids;
    std::map<SurfaceKey, std::vector<Entry>> live_by_surface;
    for (const auto& warning : warnings) {
        const auto key = case_key_for_warning(warning);
        const auto id = derive_case_id(key);
        live_ids.insert(id);
        live_by_surface[{warning.code, warning.surface}].emplace_back(id, key.span);
        if (!cases_.contains(id)) cases_.emplace(id, new_case(key));
    }

    // Engaged cases whose warning is gone, grouped by code and surface in
    // ascending id order (the map iterates that way).
    std::vector<std::pair<SurfaceKey, std::vector<std::string>>> orphans;
    for (const auto& [id, item] : cases_) {
        if (live_ids.contains(id) || item.status == WarningStatus::open) continue;
        SurfaceKey key{item.code, item.surface};
        auto group = std::find_if(orphans.begin(), orphans.end(),
                                  [&](const auto& g) { return g.first == key; });
        if (group == orphans.end()) {
            orphans.emplace_back(key, std::vector<std::string>{id});
        } else {
            group->second.push_back(id);
        }
    }

    // An engaged case follows its warning when exactly one engaged case of a
    // code and surface vanished and exactly one open case could be it.
    for (const auto& [key, orphan_ids] : orphans) {
        if (orphan_ids.size() != 1) continue;
        std::vector<Entry> candidates;
        if (const auto live = live_by_surface.find(key); live != live_by_surface.end()) {
            for (const auto& entry : live->second) {
                const auto target = cases_.find(entry.first);
                if (target != cases_.end() && target->second.status == WarningStatus::open) {
                    candidates.push_back(entry);
                }
            }
        }
        if (candidates.size() != 1) continue;
        const auto& [target_id, target_span] = candidates.front();
        auto moved = cases_.at(orphan_ids.front());
        moved.case_id = target_id;
        moved.span = target_span;
        cases_.insert_or_assign(target_id, std::move(moved));
        cases_.erase(orphan_ids.front());
    }

    // Open cases without a live warning go.
    std::erase_if(cases_, [&](const auto& item) {
        return !live_ids.contains(item.first) && item.second.status == WarningStatus::open;
    });
}

void CaseStore::link_override(const std::string& case_id, const std::string& override_id) {
    const auto found = cases_.find(case_id);
    if (found == cases_.end()) return;
    auto& linked = found->second.linked_overrides;
    if (std::find(linked.begin(), linked.end(), override_id) != linked.end()) return;
    linked.push_back(override_id);
    if (callbacks_.mark_dirty) callbacks_.mark_dirty(true);
    if (callbacks_.request_publish) callbacks_.request_publish();
}

}  // namespace kelvara_ide::domain
