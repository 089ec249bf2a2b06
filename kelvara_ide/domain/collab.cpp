#include "kelvara_ide/domain/collab.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "kelvara_ide/domain/ids.hpp"

namespace kelvara_ide::domain {

using kelvara::core::Json;

namespace {

DateTime instant(const std::optional<DateTime>& at) { return at ? *at : utc_now(); }

bool status_in(const WarningCase& item, std::initializer_list<WarningStatus> allowed) {
    return std::find(allowed.begin(), allowed.end(), item.status) != allowed.end();
}

// The case with `status`, the activity time and one more event.
WarningCase moved(const WarningCase& item, WarningStatus status, std::string_view kind,
                  const Identity& actor, const DateTime& now,
                  std::optional<Json> payload = std::nullopt) {
    WarningCase out = item;
    out.status = status;
    out.last_activity_at = now;
    out.events.push_back(new_event(
        {.kind = std::string(kind), .actor = actor, .payload = std::move(payload), .at = now}));
    return out;
}

CaseChange decide(const WarningCase& item, WarningStatus status, std::string_view kind,
                  const Identity& reviewer, const std::string& note,
                  const std::optional<DateTime>& at) {
    if (item.status != WarningStatus::submitted) return std::nullopt;
    Json payload = Json::object();
    if (!note.empty()) payload["note"] = note;
    auto out = moved(item, status, kind, reviewer, instant(at), std::move(payload));
    out.reviewer = reviewer;
    return out;
}

}  // namespace

CaseChange claim(const WarningCase& item, const Identity& actor, std::optional<DateTime> at) {
    if (!status_in(item, {WarningStatus::open, WarningStatus::rejected, WarningStatus::claimed})) {
        return std::nullopt;
    }
    const auto now = instant(at);
    auto out = moved(item, WarningStatus::claimed, event_kind::claim, actor, now);
    out.assignee = actor;
    out.claimed_at = now;
    return out;
}

CaseChange unclaim(const WarningCase& item, const Identity& actor, std::optional<DateTime> at) {
    if (!status_in(item,
                   {WarningStatus::claimed, WarningStatus::suggested, WarningStatus::submitted})) {
        return std::nullopt;
    }
    auto out = moved(item, WarningStatus::open, event_kind::unclaim, actor, instant(at));
    out.assignee.reset();
    out.claimed_at.reset();
    return out;
}

CaseChange auto_unclaim(const WarningCase& item, std::optional<DateTime> at) {
    if (!item.assignee || !status_in(item, {WarningStatus::claimed, WarningStatus::suggested})) {
        return std::nullopt;
    }
    auto out =
        moved(item, WarningStatus::open, event_kind::auto_unclaim, *item.assignee, instant(at));
    out.assignee.reset();
    out.claimed_at.reset();
    return out;
}

CaseChange add_comment(const WarningCase& item, AddCommentArgs args) {
    const auto now = instant(args.at);
    Comment comment{.comment_id = new_id("cmt"),
                    .author = args.author,
                    .text = std::move(args.text),
                    .created_at = now};
    Json payload = Json::object();
    payload["comment_id"] = comment.comment_id;
    WarningCase out = item;
    out.comments.push_back(std::move(comment));
    return moved(out, item.status, event_kind::comment, args.author, now, std::move(payload));
}

CaseChange add_suggestion(const WarningCase& item, AddSuggestionArgs args) {
    const auto now = instant(args.at);
    // One level deep, as new_suggestion copies it; a value that is no object
    // is kept as an empty one.
    Suggestion suggestion{
        .suggestion_id = new_id("sug"),
        .author = args.author,
        .kind = std::move(args.kind),
        .payload = args.payload.is_object() ? std::move(args.payload) : Json::object(),
        .note = std::move(args.note),
        .created_at = now,
        .adopted_as = std::nullopt};
    Json payload = Json::object();
    payload["suggestion_id"] = suggestion.suggestion_id;
    const auto status = status_in(item, {WarningStatus::open, WarningStatus::claimed})
                            ? WarningStatus::suggested
                            : item.status;
    WarningCase out = item;
    out.suggestions.push_back(std::move(suggestion));
    return moved(out, status, event_kind::suggest, args.author, now, std::move(payload));
}

CaseChange submit(const WarningCase& item, const Identity& actor, std::optional<DateTime> at) {
    if (item.status != WarningStatus::suggested) return std::nullopt;
    return moved(item, WarningStatus::submitted, event_kind::submit, actor, instant(at));
}

CaseChange approve(const WarningCase& item, const Identity& reviewer, const std::string& note,
                   std::optional<DateTime> at) {
    return decide(item, WarningStatus::approved, event_kind::approve, reviewer, note, at);
}

CaseChange reject(const WarningCase& item, const Identity& reviewer, const std::string& note,
                  std::optional<DateTime> at) {
    return decide(item, WarningStatus::rejected, event_kind::reject, reviewer, note, at);
}

CaseChange reopen(const WarningCase& item, const Identity& actor, std::optional<DateTime> at) {
    if (!status_in(item, {WarningStatus::approved, WarningStatus::rejected})) return std::nullopt;
    auto out = moved(item, WarningStatus::open, event_kind::reopen, actor, instant(at));
    out.assignee.reset();
    out.reviewer.reset();
    out.claimed_at.reset();
    return out;
}

CaseChange adopt_suggestion(const WarningCase& item, AdoptSuggestionArgs args) {
    const auto first =
        std::find_if(item.suggestions.begin(), item.suggestions.end(),
                     [&](const Suggestion& s) { return s.suggestion_id == args.suggestion_id; });
    if (first == item.suggestions.end() || first->adopted_as) return std::nullopt;
    WarningCase out = item;
    for (auto& suggestion : out.suggestions) {
        if (suggestion.suggestion_id == args.suggestion_id)
            suggestion.adopted_as = args.override_id;
    }
    auto& linked = out.linked_overrides;
    if (std::find(linked.begin(), linked.end(), args.override_id) == linked.end()) {
        linked.push_back(args.override_id);
    }
    Json payload = Json::object();
    payload["suggestion_id"] = args.suggestion_id;
    payload["override_id"] = args.override_id;
    return moved(out, item.status, event_kind::adopt, args.actor, instant(args.at),
                 std::move(payload));
}

CaseChange link_override(const WarningCase& item, const std::string& override_id) {
    const auto& linked = item.linked_overrides;
    if (std::find(linked.begin(), linked.end(), override_id) != linked.end()) return std::nullopt;
    WarningCase out = item;
    out.linked_overrides.push_back(override_id);
    return out;
}

bool is_stale_claim(const WarningCase& item, std::optional<DateTime> now) {
    if (item.status != WarningStatus::claimed || !item.claimed_at) return false;
    const auto elapsed = to_unix_micros(instant(now)) - to_unix_micros(*item.claimed_at);
    return elapsed >= std::chrono::microseconds(AUTO_UNCLAIM_AFTER).count();
}

}  // namespace kelvara_ide::domain
