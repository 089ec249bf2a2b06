#pragma once
// Readers of the members of the studio's domain records (overrides, warning
// cases and their journal entries, identities). They throw the three kinds
// that a tolerant list reader passes over: KeyError for a missing member,
// TypeError for a member of the wrong JSON kind, ValueError for a value that
// does not parse.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/datetime.hpp"

namespace kelvara_ide::domain::record_json {

// Members of a record that this build does not know (written by a newer
// build or by hand), name and value in file order. They ride along with the
// typed fields so that saving the record writes them back untouched.
using UnknownMembers = std::vector<std::pair<std::string, kelvara::core::Json>>;

// The members of `raw` whose names are not in `known`, in their order;
// nothing when `raw` is no object.
UnknownMembers unknown_members(const kelvara::core::Json& raw,
                               std::initializer_list<std::string_view> known);

// Appends `members` to the object `out` in their order, after what it holds;
// a name `out` already has is never written twice.
void append_unknown_members(kelvara::core::Json& out, const UnknownMembers& members);

// A record of a list that the reader could not take (a member of the wrong
// type, a null payload, a span out of range, an element that is no object):
// kept as it stood, with its place in the list, so that a save writes it
// back unchanged instead of dropping it.
struct HeldRecord {
    // Its index in the list as read.
    std::size_t position = 0;
    kelvara::core::Json value;
    // Why the reader refused it, for the log and the report.
    std::string reason;
    bool operator==(const HeldRecord&) const = default;
};
using HeldRecords = std::vector<HeldRecord>;

// The JSON array of `records` with each held record put back at its place
// (a place past the end lands at the end), in order of their places.
kelvara::core::Json with_held_records(std::vector<kelvara::core::Json> records,
                                      const HeldRecords& held);

// TypeError "<what> must be an object, not <kind>".
void require_object(const kelvara::core::Json& raw, const char* what);

// The member, or KeyError naming it in its literal form.
const kelvara::core::Json& required(const kelvara::core::Json& raw, const char* key);

// A string value, or TypeError "<key> must be a string, not <kind>".
std::string text_of(const kelvara::core::Json& value, const char* key);

// The member's text; absent when the member is missing or null.
std::optional<std::string> optional_text(const kelvara::core::Json& raw, const char* key);

// The member's text; `fallback` when the member is missing.
std::string text_or(const kelvara::core::Json& raw, const char* key, std::string fallback);

// An ISO 8601 text: TypeError when no string, ValueError when it does not parse.
DateTime date_time_from(const kelvara::core::Json& value, const char* key);

// A payload copied into a new object: an object as it is, an array of
// [key, value] pairs, or the empty text as an empty object; anything else
// fails.
kelvara::core::Json payload_from(const kelvara::core::Json& value);

// A record's enumerations are written by name: each has one table of its
// values and their names, read both ways.
template <class E, std::size_t N>
using NameTable = std::array<std::pair<E, std::string_view>, N>;

// The name of `value`, or `fallback` for a value the table lacks.
template <class E, std::size_t N>
constexpr std::string_view name_in(const NameTable<E, N>& table, E value,
                                   std::string_view fallback) noexcept {
    for (const auto& [entry, name] : table) {
        if (entry == value) return name;
    }
    return fallback;
}

// The value named `text` exactly, or absent.
template <class E, std::size_t N>
constexpr std::optional<E> value_named(const NameTable<E, N>& table,
                                       std::string_view text) noexcept {
    for (const auto& [entry, name] : table) {
        if (name == text) return entry;
    }
    return std::nullopt;
}

}  // namespace kelvara_ide::domain::record_json
