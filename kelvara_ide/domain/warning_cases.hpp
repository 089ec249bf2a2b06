#pragma once
// The warning-case journal: one reviewable case per engine warning, with its
// comments, suggestions and event log, and the JSON form stored under a
// project file's "warning_cases". Records are values, never changed in place.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/record_json.hpp"

namespace kelvara_ide::domain {

enum class WarningStatus { open, claimed, suggested, submitted, approved, rejected };
std::string_view to_string(WarningStatus status) noexcept;
std::optional<WarningStatus> warning_status_from_string(std::string_view text) noexcept;

// The event kinds the case verbs write. Stored kinds are kept as text, so an
// unknown kind read from a file survives a save.
namespace event_kind {
inline constexpr std::string_view claim = "claim";
inline constexpr std::string_view unclaim = "unclaim";
inline constexpr std::string_view comment = "comment";
inline constexpr std::string_view suggest = "suggest";
inline constexpr std::string_view submit = "submit";
inline constexpr std::string_view approve = "approve";
inline constexpr std::string_view reject = "reject";
inline constexpr std::string_view reopen = "reopen";
inline constexpr std::string_view auto_unclaim = "auto_unclaim";
inline constexpr std::string_view adopt = "adopt";
}  // namespace event_kind
inline constexpr std::array<std::string_view, 10> WARNING_EVENT_KINDS = {
    event_kind::claim,        event_kind::unclaim, event_kind::comment, event_kind::suggest,
    event_kind::submit,       event_kind::approve, event_kind::reject,  event_kind::reopen,
    event_kind::auto_unclaim, event_kind::adopt};

// A claim at least this old is released by the periodic check.
inline constexpr std::chrono::hours AUTO_UNCLAIM_AFTER{24};

// The most entries a case read from a file may hold in one list (its linked
// overrides, comments, suggestions or events) and in one payload (array
// elements and object members at every level together), and the deepest a
// payload may nest. The studio never comes near them; a hand-edited or
// hostile project beyond them is refused with a ValueError naming the list
// and the limit, instead of being copied into memory record by record.
inline constexpr std::size_t MAX_JOURNAL_ENTRIES = 100'000;
inline constexpr std::size_t MAX_JOURNAL_PAYLOAD_DEPTH = 64;

using CaseSpan = std::pair<std::int64_t, std::int64_t>;

struct Comment {
    std::string comment_id;
    Identity author;
    std::string text;
    DateTime created_at;
    // Members this build does not know, written back after the known ones.
    record_json::UnknownMembers unknown_members{};

    bool operator==(const Comment&) const = default;
    kelvara::core::Json to_dict() const;
    static Comment from_dict(const kelvara::core::Json& raw);
};

struct Suggestion {
    std::string suggestion_id;
    Identity author;
    std::string kind;
    // Always a JSON object.
    kelvara::core::Json payload = kelvara::core::Json::object();
    std::string note;
    DateTime created_at;
    std::optional<std::string> adopted_as = std::nullopt;
    // Members this build does not know, written back after the known ones.
    record_json::UnknownMembers unknown_members{};

    bool operator==(const Suggestion&) const = default;
    kelvara::core::Json to_dict() const;
    static Suggestion from_dict(const kelvara::core::Json& raw);
};

struct WarningEvent {
    std::string event_id;
    std::string kind;
    Identity actor;
    DateTime at;
    // Always a JSON object.
    kelvara::core::Json payload = kelvara::core::Json::object();
    // Members this build does not know, written back after the known ones.
    record_json::UnknownMembers unknown_members{};

    bool operator==(const WarningEvent&) const = default;
    kelvara::core::Json to_dict() const;
    static WarningEvent from_dict(const kelvara::core::Json& raw);
};

struct WarningCase {
    std::string case_id;
    std::string code;
    std::optional<std::string> surface = std::nullopt;
    std::optional<CaseSpan> span = std::nullopt;
    WarningStatus status = WarningStatus::open;
    std::optional<Identity> assignee = std::nullopt;
    std::optional<Identity> reviewer = std::nullopt;
    std::optional<DateTime> claimed_at = std::nullopt;
    std::optional<DateTime> last_activity_at = std::nullopt;
    std::vector<std::string> linked_overrides{};
    std::vector<Comment> comments{};
    std::vector<Suggestion> suggestions{};
    std::vector<WarningEvent> events{};
    // Members this build does not know, written back after the known ones.
    record_json::UnknownMembers unknown_members{};

    bool operator==(const WarningCase&) const = default;
    // Key order: case_id, code, status, surface, span, assignee, reviewer,
    // claimed_at, last_activity_at, linked_overrides, comments, suggestions,
    // events; optional ones only when set / not empty.
    kelvara::core::Json to_dict() const;
    // Fails only with KeyError / TypeError / ValueError. A malformed comment,
    // suggestion or event is dropped with a log line on
    // "kelvara_ide.domain.warning_cases"; the case keeps the rest. A list
    // longer than MAX_JOURNAL_ENTRIES fails the whole case (ValueError); a
    // payload beyond the caps fails only its suggestion or event.
    static WarningCase from_dict(const kelvara::core::Json& raw);
};

// Anchor of a warning: text keys to text (integers are accepted too).
using CaseAnchor = std::map<std::string, kelvara::core::Json>;

Comment new_comment(const Identity& author, std::string text);

struct NewSuggestionArgs {
    Identity author;
    std::string kind;
    kelvara::core::Json payload = kelvara::core::Json::object();
    std::string note;
};
Suggestion new_suggestion(NewSuggestionArgs args);

struct NewEventArgs {
    std::string kind;
    Identity actor;
    std::optional<kelvara::core::Json> payload = std::nullopt;
    std::optional<DateTime> at = std::nullopt;
};
WarningEvent new_event(NewEventArgs args);

struct CaseKey {
    std::string code;
    std::optional<std::string> surface = std::nullopt;
    std::optional<CaseSpan> span = std::nullopt;
    std::optional<CaseAnchor> anchor = std::nullopt;
};

// "wrn_" and the first 32 hex digits of the SHA-256 of
// code US surface US start US end US anchor-json (US = U+001F).
std::string derive_case_id(const CaseKey& key);
// An open case named by derive_case_id; the anchor is not stored.
WarningCase new_case(const CaseKey& key);

}  // namespace kelvara_ide::domain
