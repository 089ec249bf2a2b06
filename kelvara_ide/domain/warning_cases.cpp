#include "kelvara_ide/domain/warning_cases.hpp"

#include <QLoggingCategory>
#include <QString>
#include <nlohmann/json.hpp>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/digest.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara_ide/domain/ids.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/record_json.hpp"

Q_LOGGING_CATEGORY(warning_cases_log, "kelvara_ide.domain.warning_cases")

namespace kelvara_ide::domain {

using kelvara::core::Json;

namespace {

using record_json::date_time_from;
using record_json::optional_text;
using record_json::payload_from;
using record_json::require_object;
using record_json::required;
using record_json::text_of;
using record_json::text_or;

constexpr record_json::NameTable<WarningStatus, 6> STATUS_NAMES = {{
    {WarningStatus::open, "open"},
    {WarningStatus::claimed, "claimed"},
    {WarningStatus::suggested, "suggested"},
    {WarningStatus::submitted, "submitted"},
    {WarningStatus::approved, "approved"},
    {WarningStatus::rejected, "rejected"},
}};

DateTime required_date_time(const Json& raw, const char* key) {
    return date_time_from(required(raw, key), key);
}

// A time that never fails the case: anything but a parsable, non-empty text
// is absent.
std::optional<DateTime> lenient_date_time(const Json& raw, const char* key) {
    const auto found = raw.find(key);
    if (found == raw.end() || !found->is_string()) return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return parse_iso(text);
}

// ValueError when a list read from a file is longer than we read.
void check_entries(std::size_t count, std::string_view field) {
    if (count > MAX_JOURNAL_ENTRIES) {
        throw kelvara::core::ValueError(std::string(field) + " holds " + std::to_string(count) +
                                        " entries; at most " + std::to_string(MAX_JOURNAL_ENTRIES) +
                                        " are read");
    }
}

// Walks a payload before it is copied: ValueError when it nests deeper than
// MAX_JOURNAL_PAYLOAD_DEPTH or holds more than MAX_JOURNAL_ENTRIES entries
// in all. The walk keeps its own stack, so a deep value cannot exhaust ours.
void check_payload(const Json& payload) {
    struct Pending {
        const Json* value;
        std::size_t depth;
    };
    std::vector<Pending> stack{{&payload, 0}};
    std::size_t entries = 0;
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        if (!next.value->is_structured()) continue;
        if (next.depth >= MAX_JOURNAL_PAYLOAD_DEPTH) {
            throw kelvara::core::ValueError("payload nests deeper than " +
                                            std::to_string(MAX_JOURNAL_PAYLOAD_DEPTH) + " levels");
        }
        entries += next.value->size();
        if (entries > MAX_JOURNAL_ENTRIES) {
            throw kelvara::core::ValueError("payload holds more than " +
                                            std::to_string(MAX_JOURNAL_ENTRIES) + " entries");
        }
        for (const auto& child : *next.value) {
            if (child.is_structured()) stack.push_back({&child, next.depth + 1});
        }
    }
}

// The member "payload" copied into a new object; an empty one when missing.
Json payload_or_empty_member(const Json& raw) {
    const auto found = raw.find("payload");
    if (found == raw.end()) return Json::object();
    check_payload(*found);
    return payload_from(*found);
}

// An object decodes as an identity (its failure fails the case); anything
// else is absent.
std::optional<Identity> lenient_identity(const Json& raw, const char* key) {
    const auto found = raw.find(key);
    if (found == raw.end() || !found->is_object()) return std::nullopt;
    return Identity::from_dict(*found);
}

std::int64_t span_element(const Json& value) {
    if (auto number = integer_from_json(value, true)) return *number;
    if (value.is_string()) {
        throw kelvara::core::ValueError("invalid span element: " + kelvara::core::repr(value));
    }
    throw kelvara::core::TypeError("span elements must be integers, not " +
                                   kelvara::core::kind_name(value));
}

// Decodes each element of a sub-record list, dropping (and logging) the
// ones that fail; a value that is no array gives nothing.
template <class Record>
std::vector<Record> load_each(const Json& raw, const char* key, std::string_view what) {
    std::vector<Record> out;
    const auto found = raw.find(key);
    if (found == raw.end() || !found->is_array()) return out;
    check_entries(found->size(), key);
    out.reserve(found->size());
    for (const auto& element : *found) {
        try {
            out.push_back(Record::from_dict(element));
        } catch (const kelvara::core::KeyError& error) {
            qCWarning(warning_cases_log).noquote() << QString::fromStdString(
                "skipped malformed " + std::string(what) + " in warning case: " + error.message());
        } catch (const kelvara::core::TypeError& error) {
            qCWarning(warning_cases_log).noquote() << QString::fromStdString(
                "skipped malformed " + std::string(what) + " in warning case: " + error.message());
        } catch (const kelvara::core::ValueError& error) {
            qCWarning(warning_cases_log).noquote() << QString::fromStdString(
                "skipped malformed " + std::string(what) + " in warning case: " + error.message());
        }
    }
    return out;
}

template <class Record>
Json dump_all(const std::vector<Record>& records) {
    Json out = Json::array();
    for (const auto& record : records) out.push_back(record.to_dict());
    return out;
}

Json payload_copy(const std::optional<Json>& payload) {
    if (!payload || !payload->is_object()) return Json::object();
    return *payload;
}

// The anchor as JSON with sorted keys, ", " and ": " separators and
// non-ASCII characters written as themselves.
std::string anchor_text(const std::optional<CaseAnchor>& anchor) {
    if (!anchor || anchor->empty()) return {};
    const auto write = [](const Json& value) {
        return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : *anchor) {
        if (!first) out += ", ";
        first = false;
        out += write(Json(key));
        out += ": ";
        out += write(value);
    }
    out += "}";
    return out;
}

}  // namespace

std::string_view to_string(WarningStatus status) noexcept {
    return record_json::name_in(STATUS_NAMES, status, "open");
}

std::optional<WarningStatus> warning_status_from_string(std::string_view text) noexcept {
    return record_json::value_named(STATUS_NAMES, text);
}

// ---------------------------------------------------------------------------

Json Comment::to_dict() const {
    Json out = Json::object();
    out["comment_id"] = comment_id;
    out["author"] = author.to_dict();
    out["text"] = text;
    out["created_at"] = to_iso(created_at);
    record_json::append_unknown_members(out, unknown_members);
    return out;
}

Comment Comment::from_dict(const Json& raw) {
    require_object(raw, "comment");
    Comment out;
    out.comment_id = text_of(required(raw, "comment_id"), "comment_id");
    out.author = Identity::from_dict(required(raw, "author"));
    out.text = text_or(raw, "text", "");
    out.created_at = required_date_time(raw, "created_at");
    out.unknown_members =
        record_json::unknown_members(raw, {"comment_id", "author", "text", "created_at"});
    return out;
}

Json Suggestion::to_dict() const {
    Json out = Json::object();
    out["suggestion_id"] = suggestion_id;
    out["author"] = author.to_dict();
    out["kind"] = kind;
    out["payload"] = payload.is_object() ? payload : Json::object();
    out["note"] = note;
    out["created_at"] = to_iso(created_at);
    if (adopted_as) out["adopted_as"] = *adopted_as;
    record_json::append_unknown_members(out, unknown_members);
    return out;
}

Suggestion Suggestion::from_dict(const Json& raw) {
    require_object(raw, "suggestion");
    Suggestion out;
    out.suggestion_id = text_of(required(raw, "suggestion_id"), "suggestion_id");
    out.author = Identity::from_dict(required(raw, "author"));
    out.kind = text_of(required(raw, "kind"), "kind");
    out.payload = payload_or_empty_member(raw);
    out.note = text_or(raw, "note", "");
    out.created_at = required_date_time(raw, "created_at");
    out.adopted_as = optional_text(raw, "adopted_as");
    out.unknown_members = record_json::unknown_members(
        raw, {"suggestion_id", "author", "kind", "payload", "note", "created_at", "adopted_as"});
    return out;
}

Json WarningEvent::to_dict() const {
    Json out = Json::object();
    out["event_id"] = event_id;
    out["kind"] = kind;
    out["actor"] = actor.to_dict();
    out["at"] = to_iso(at);
    if (payload.is_object() && !payload.empty()) out["payload"] = payload;
    record_json::append_unknown_members(out, unknown_members);
    return out;
}

WarningEvent WarningEvent::from_dict(const Json& raw) {
    require_object(raw, "event");
    WarningEvent out;
    out.event_id = text_of(required(raw, "event_id"), "event_id");
    out.kind = text_of(required(raw, "kind"), "kind");
    out.actor = Identity::from_dict(required(raw, "actor"));
    out.at = required_date_time(raw, "at");
    out.payload = payload_or_empty_member(raw);
    out.unknown_members =
        record_json::unknown_members(raw, {"event_id", "kind", "actor", "at", "payload"});
    return out;
}

Json WarningCase::to_dict() const {
    Json out = Json::object();
    out["case_id"] = case_id;
    out["code"] = code;
    out["status"] = std::string(to_string(status));
    if (surface) out["surface"] = *surface;
    if (span) out["span"] = Json::array({span->first, span->second});
    if (assignee) out["assignee"] = assignee->to_dict();
    if (reviewer) out["reviewer"] = reviewer->to_dict();
    if (claimed_at) out["claimed_at"] = to_iso(*claimed_at);
    if (last_activity_at) out["last_activity_at"] = to_iso(*last_activity_at);
    if (!linked_overrides.empty()) out["linked_overrides"] = linked_overrides;
    if (!comments.empty()) out["comments"] = dump_all(comments);
    if (!suggestions.empty()) out["suggestions"] = dump_all(suggestions);
    if (!events.empty()) out["events"] = dump_all(events);
    record_json::append_unknown_members(out, unknown_members);
    return out;
}

WarningCase WarningCase::from_dict(const Json& raw) {
    require_object(raw, "warning case");
    // Evaluated in a fixed order so that the first failure reported is stable.
    WarningCase out;
    if (const auto found = raw.find("span");
        found != raw.end() && found->is_array() && found->size() == 2) {
        out.span = CaseSpan{span_element((*found)[0]), span_element((*found)[1])};
    }
    if (const auto found = raw.find("status"); found != raw.end() && found->is_string()) {
        out.status = warning_status_from_string(found->get_ref<const std::string&>())
                         .value_or(WarningStatus::open);
    }
    out.case_id = text_of(required(raw, "case_id"), "case_id");
    out.code = text_of(required(raw, "code"), "code");
    out.surface = optional_text(raw, "surface");
    out.assignee = lenient_identity(raw, "assignee");
    out.reviewer = lenient_identity(raw, "reviewer");
    out.claimed_at = lenient_date_time(raw, "claimed_at");
    out.last_activity_at = lenient_date_time(raw, "last_activity_at");
    if (const auto found = raw.find("linked_overrides"); found != raw.end()) {
        if (!found->is_array()) {
            throw kelvara::core::TypeError("linked_overrides must be a list, not " +
                                           kelvara::core::kind_name(*found));
        }
        check_entries(found->size(), "linked_overrides");
        for (const auto& id : *found)
            out.linked_overrides.push_back(text_of(id, "linked_overrides"));
    }
    out.comments = load_each<Comment>(raw, "comments", "comment");
    out.suggestions = load_each<Suggestion>(raw, "suggestions", "suggestion");
    out.events = load_each<WarningEvent>(raw, "events", "event");
    out.unknown_members = record_json::unknown_members(
        raw, {"case_id", "code", "status", "surface", "span", "assignee", "reviewer", "claimed_at",
              "last_activity_at", "linked_overrides", "comments", "suggestions", "events"});
    return out;
}

// ---------------------------------------------------------------------------

Comment new_comment(const Identity& author, std::string text) {
    return Comment{.comment_id = new_id("cmt"),
                   .author = author,
                   .text = std::move(text),
                   .created_at = utc_now()};
}

Suggestion new_suggestion(NewSuggestionArgs args) {
    return Suggestion{.suggestion_id = new_id("sug"),
                      .author = std::move(args.author),
                      .kind = std::move(args.kind),
                      .payload = payload_copy(std::move(args.payload)),
                      .note = std::move(args.note),
                      .created_at = utc_now(),
                      .adopted_as = std::nullopt};
}

WarningEvent new_event(NewEventArgs args) {
    auto event_id = new_id("evt");
    return WarningEvent{.event_id = std::move(event_id),
                        .kind = std::move(args.kind),
                        .actor = std::move(args.actor),
                        .at = args.at ? *args.at : utc_now(),
                        .payload = payload_copy(args.payload)};
}

std::string derive_case_id(const CaseKey& key) {
    static constexpr char US = '\x1f';
    std::string canonical = key.code;
    canonical += US;
    if (key.surface) canonical += *key.surface;
    canonical += US;
    canonical += key.span ? std::to_string(key.span->first) : std::string("-1");
    canonical += US;
    canonical += key.span ? std::to_string(key.span->second) : std::string("-1");
    canonical += US;
    canonical += anchor_text(key.anchor);
    return "wrn_" + kelvara::core::sha256_hex(canonical).substr(0, 32);
}

WarningCase new_case(const CaseKey& key) {
    WarningCase out;
    out.case_id = derive_case_id(key);
    out.code = key.code;
    out.surface = key.surface;
    out.span = key.span;
    return out;
}

}  // namespace kelvara_ide::domain
