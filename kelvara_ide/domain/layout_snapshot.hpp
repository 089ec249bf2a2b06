#pragma once
// The braille layout a project carries, so that reopening it restores the
// layout it was saved with. Defaults and bounds are the preferences' braille
// layout constants; only from_dict coerces, a snapshot built directly is
// taken as it is.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/domain/record_json.hpp"

namespace kelvara_ide::domain::project {

struct LayoutSnapshot {
    std::int64_t line_width = DEFAULT_BRAILLE_LINE_WIDTH;
    std::int64_t page_height = DEFAULT_BRAILLE_PAGE_HEIGHT;
    bool show_page_numbers = DEFAULT_BRAILLE_SHOW_PAGE_NUMBERS;
    bool show_page_break_marker = DEFAULT_BRAILLE_SHOW_PAGE_BREAK_MARKER;
    std::string page_number_position{DEFAULT_BRAILLE_PAGE_NUMBER_POSITION};
    std::int64_t paragraph_indent = DEFAULT_BRAILLE_PARAGRAPH_INDENT;
    std::string music_scheme{DEFAULT_BRAILLE_MUSIC_SCHEME};
    // Members this build does not know, written back after the seven.
    record_json::UnknownMembers unknown_members{};

    bool operator==(const LayoutSnapshot&) const = default;

    // The seven keys in field order, values unchanged, then the unknown members.
    kelvara::core::Json to_dict() const;
    // Never fails: a value of the wrong kind takes the field's default, an
    // integer is pinned into its range (upper bound first), a choice outside
    // its set takes the default. Other keys are kept as unknown members; a
    // non-object reads as all defaults.
    static LayoutSnapshot from_dict(const kelvara::core::Json& raw);
};

// The tolerant coercers the project reader and LayoutSnapshot::from_dict read
// with. Each takes a member (null when the member is missing) and never
// fails. An integer is a JSON number written without fraction or exponent,
// never a boolean.
namespace detail {
// A member of `object`, or null when `object` is no object or lacks it.
const kelvara::core::Json& member(const kelvara::core::Json& object, std::string_view key);
// `value` when it is a non-empty string, else `fallback`.
std::string coerce_str(const kelvara::core::Json& value, std::string_view fallback);
// `value` when it is a non-empty string, else absent.
std::optional<std::string> coerce_optional_str(const kelvara::core::Json& value);
// `value` when it is an integer that fits 64 bits, else `fallback`.
std::int64_t coerce_int(const kelvara::core::Json& value, std::int64_t fallback);
// `value` when it is a JSON boolean, else `fallback`.
bool coerce_bool(const kelvara::core::Json& value, bool fallback);
// `value` when it is a string equal to one of `allowed`, else `fallback`.
std::string coerce_choice(const kelvara::core::Json& value,
                          const std::vector<std::string_view>& allowed, std::string_view fallback);
}  // namespace detail

}  // namespace kelvara_ide::domain::project
