#pragma once
// The life of a warning case as review work: pure verbs that take a case
// and return the case that results. They alone enforce the state machine
// (open -> claimed -> suggested -> submitted -> approved / rejected, with
// unclaim and reopen back to open) and the event log: every change of
// status, every comment, suggestion and adoption appends exactly one event,
// so the history reads from the events alone.
//
// A verb that does not apply returns absent: the caller keeps the case it
// had and stores nothing. Every verb that stamps times takes one instant,
// `at` when given (used as it comes) or else the current UTC time, and puts
// it into every time it sets. No side effects; safe on any thread.
#include <optional>
#include <string>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"

namespace kelvara_ide::domain {

// The changed case, or absent when the verb leaves the case as it was.
using CaseChange = std::optional<WarningCase>;

// From "open", "rejected" or "claimed" (a renewed claim restarts its clock):
// "claimed" with `actor` as assignee; the reviewer stays.
CaseChange claim(const WarningCase& item, const Identity& actor,
                 std::optional<DateTime> at = std::nullopt);
// From "claimed", "suggested" or "submitted" back to "open"; the assignee
// and claim time go, the suggestions stay.
CaseChange unclaim(const WarningCase& item, const Identity& actor,
                   std::optional<DateTime> at = std::nullopt);
// The timer's release: from "claimed" or "suggested" with an assignee back
// to "open"; the event names the released assignee.
CaseChange auto_unclaim(const WarningCase& item, std::optional<DateTime> at = std::nullopt);

struct AddCommentArgs {
    Identity author{};
    // Kept exactly as given; callers refuse blank text.
    std::string text{};
    std::optional<DateTime> at = std::nullopt;
};
// In any status; the status stays.
CaseChange add_comment(const WarningCase& item, AddCommentArgs args);

struct AddSuggestionArgs {
    Identity author{};
    // The override kind the suggestion proposes.
    std::string kind{};
    // Copied; a value that is no object is stored as an empty object.
    kelvara::core::Json payload = kelvara::core::Json::object();
    std::string note{};
    std::optional<DateTime> at = std::nullopt;
};
// In any status; "open" and "claimed" become "suggested", others stay.
CaseChange add_suggestion(const WarningCase& item, AddSuggestionArgs args);

// From "suggested" to "submitted".
CaseChange submit(const WarningCase& item, const Identity& actor,
                  std::optional<DateTime> at = std::nullopt);
// From "submitted" to "approved" / "rejected" with the reviewer recorded; a
// note that is not empty goes into the event's payload.
CaseChange approve(const WarningCase& item, const Identity& reviewer, const std::string& note = {},
                   std::optional<DateTime> at = std::nullopt);
CaseChange reject(const WarningCase& item, const Identity& reviewer, const std::string& note = {},
                  std::optional<DateTime> at = std::nullopt);
// From "approved" or "rejected" back to "open" without assignee, reviewer
// or claim time; the history stays.
CaseChange reopen(const WarningCase& item, const Identity& actor,
                  std::optional<DateTime> at = std::nullopt);

struct AdoptSuggestionArgs {
    std::string suggestion_id{};
    std::string override_id{};
    Identity actor{};
    std::optional<DateTime> at = std::nullopt;
};
// Marks the suggestion as having become the override (once only), links the
// override unless linked already and appends an "adopt" event. Absent when
// the case has no such suggestion or it was adopted before.
CaseChange adopt_suggestion(const WarningCase& item, AdoptSuggestionArgs args);

// Appends the override id to the linked overrides; no event, no time.
CaseChange link_override(const WarningCase& item, const std::string& override_id);

// A "claimed" case whose claim is at least AUTO_UNCLAIM_AFTER old at `now`
// (absent: the current UTC time). A claim time without offset counts as UTC.
bool is_stale_claim(const WarningCase& item, std::optional<DateTime> now = std::nullopt);

}  // namespace kelvara_ide::domain
