#include "kelvara_ide/domain/case_store.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara_ide/domain/collab.hpp"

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

bool holds_user_work(const WarningCase& item) {
    return item.status != WarningStatus::open || item.assignee || item.reviewer ||
           !item.comments.empty() || !item.suggestions.empty() || !item.events.empty() ||
           !item.linked_overrides.empty();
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

    // Cases holding the user's work whose warning is gone, grouped by code
    // and surface in ascending id order (the map iterates that way).
    std::vector<std::pair<SurfaceKey, std::vector<std::string>>> orphans;
    for (const auto& [id, item] : cases_) {
        if (live_ids.contains(id) || !holds_user_work(item)) continue;
        SurfaceKey key{item.code, item.surface};
        auto group = std::find_if(orphans.begin(), orphans.end(),
                                  [&](const auto& g) { return g.first == key; });
        if (group == orphans.end()) {
            orphans.emplace_back(key, std::vector<std::string>{id});
        } else {
            group->second.push_back(id);
        }
    }

    // An orphan follows its warning when it is the only one of its code and
    // surface and exactly one untouched case could be it: the move overwrites
    // that case, so one holding work of its own is never a candidate.
    for (const auto& [key, orphan_ids] : orphans) {
        if (orphan_ids.size() != 1) continue;
        std::vector<Entry> candidates;
        if (const auto live = live_by_surface.find(key); live != live_by_surface.end()) {
            for (const auto& entry : live->second) {
                const auto target = cases_.find(entry.first);
                if (target != cases_.end() && !holds_user_work(target->second)) {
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

    // Untouched cases without a live warning go; the user's comments,
    // suggestions and history stay, even on an open case.
    std::erase_if(cases_, [&](const auto& item) {
        return !live_ids.contains(item.first) && !holds_user_work(item.second);
    });
}

std::optional<WarningCase> CaseStore::mutate_case(const std::string& case_id,
                                                  std::optional<Identity> actor,
                                                  const CaseVerb& verb) {
    const auto found = cases_.find(case_id);
    if (found == cases_.end()) return std::nullopt;
    if (!actor && callbacks_.get_identity) actor = callbacks_.get_identity();
    if (!actor) return std::nullopt;
    auto updated = verb(found->second, *actor);
    if (!updated) return std::nullopt;
    // Stored before the callbacks run: a failing callback leaves the change.
    found->second = *updated;
    notify_changed();
    return updated;
}

void CaseStore::notify_changed() {
    if (callbacks_.mark_dirty) callbacks_.mark_dirty(true);
    if (callbacks_.request_publish) callbacks_.request_publish();
}

bool CaseStore::claim(const std::string& case_id, std::optional<Identity> actor) {
    return mutate_case(case_id, std::move(actor),
                       [](const WarningCase& item, const Identity& who) {
                           return domain::claim(item, who);
                       })
        .has_value();
}

bool CaseStore::unclaim(const std::string& case_id, std::optional<Identity> actor) {
    return mutate_case(case_id, std::move(actor),
                       [](const WarningCase& item, const Identity& who) {
                           return domain::unclaim(item, who);
                       })
        .has_value();
}

bool CaseStore::comment(const std::string& case_id, const std::string& text,
                        std::optional<Identity> author) {
    const auto cps = kelvara::core::to_u32(text, kelvara::core::OnInvalidUtf8::replace);
    if (std::all_of(cps.begin(), cps.end(), kelvara::core::is_white_space)) return false;
    return mutate_case(case_id, std::move(author),
                       [&](const WarningCase& item, const Identity& who) {
                           return add_comment(item, {.author = who, .text = text});
                       })
        .has_value();
}

bool CaseStore::suggest(const std::string& case_id, CaseSuggestArgs args) {
    return mutate_case(case_id, args.author,
                       [&](const WarningCase& item, const Identity& who) {
                           return add_suggestion(item, {.author = who,
                                                        .kind = args.kind,
                                                        .payload = args.payload,
                                                        .note = args.note});
                       })
        .has_value();
}

bool CaseStore::submit(const std::string& case_id, std::optional<Identity> actor) {
    return mutate_case(case_id, std::move(actor),
                       [](const WarningCase& item, const Identity& who) {
                           return domain::submit(item, who);
                       })
        .has_value();
}

bool CaseStore::approve(const std::string& case_id, CaseReviewArgs args) {
    return mutate_case(case_id, args.reviewer,
                       [&](const WarningCase& item, const Identity& who) {
                           return domain::approve(item, who, args.note);
                       })
        .has_value();
}

bool CaseStore::reject(const std::string& case_id, CaseReviewArgs args) {
    return mutate_case(case_id, args.reviewer,
                       [&](const WarningCase& item, const Identity& who) {
                           return domain::reject(item, who, args.note);
                       })
        .has_value();
}

bool CaseStore::reopen(const std::string& case_id, std::optional<Identity> actor) {
    return mutate_case(case_id, std::move(actor),
                       [](const WarningCase& item, const Identity& who) {
                           return domain::reopen(item, who);
                       })
        .has_value();
}

void CaseStore::check_stale_claims(std::optional<DateTime> now) {
    bool changed = false;
    // Entries are replaced while walking: walk the ids of a snapshot.
    std::vector<std::string> ids;
    ids.reserve(cases_.size());
    for (const auto& [id, item] : cases_) ids.push_back(id);
    for (const auto& id : ids) {
        auto& item = cases_.at(id);
        if (!is_stale_claim(item, now)) continue;
        auto released = auto_unclaim(item, now);
        if (!released) continue;
        item = std::move(*released);
        changed = true;
    }
    if (changed) notify_changed();
}

void CaseStore::link_override(const std::string& case_id, const std::string& override_id) {
    const auto found = cases_.find(case_id);
    if (found == cases_.end()) return;
    auto linked = domain::link_override(found->second, override_id);
    if (!linked) return;
    found->second = std::move(*linked);
    notify_changed();
}

void CaseStore::record_adoption(const std::string& case_id, const CaseAdoptionArgs& args) {
    const auto found = cases_.find(case_id);
    if (found == cases_.end()) return;
    auto adopted = adopt_suggestion(found->second, {.suggestion_id = args.suggestion_id,
                                                    .override_id = args.override_id,
                                                    .actor = args.actor});
    if (adopted) found->second = std::move(*adopted);
}

}  // namespace kelvara_ide::domain
