#pragma once
// Readers of the members of the studio's domain records (overrides, warning
// cases and their journal entries, identities). They throw the three kinds
// that a tolerant list reader passes over: KeyError for a missing member,
// TypeError for a member of the wrong JSON kind, ValueError for a value that
// does not parse.
#include <optional>
#include <string>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/datetime.hpp"

namespace kelvara_ide::domain::record_json {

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

}  // namespace kelvara_ide::domain::record_json
