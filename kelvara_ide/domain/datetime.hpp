#pragma once
// Calendar date-times as the studio's files carry them: to the microsecond,
// with or without a UTC offset. QDateTime keeps milliseconds only, so the
// project file, the dictionary and the case journal use this instead.
//
// Text form written: YYYY-MM-DDTHH:MM:SS, then ".ffffff" only when the
// microseconds are not zero, then "+HH:MM"/"-HH:MM" only when the value
// carries an offset (UTC is "+00:00").
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara_ide::domain {

struct DateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    // Minutes east of UTC; absent for a time without zone.
    std::optional<int> offset_minutes = std::nullopt;

    // Field by field: the same instant written with two offsets is unequal,
    // which is what a round trip of stored text needs.
    bool operator==(const DateTime&) const = default;
};

// The current time in UTC, carrying the offset +00:00.
DateTime utc_now();

// The UTC date-time (offset +00:00) of a point in time.
DateTime utc_from_time_point(std::chrono::system_clock::time_point point);

// Microseconds since 1970-01-01T00:00:00 UTC; a value without offset is
// taken as UTC. Used to order times.
std::int64_t to_unix_micros(const DateTime& value);

std::string to_iso(const DateTime& value);

// Reads ISO 8601 extended text: a date alone (midnight, no offset), or a date,
// "T" and HH:MM[:SS[.f...]] with an optional "Z" (UTC) or +HH:MM / -HH:MM
// (also +HHMM and +HH) offset. A fraction of one to six digits is read as
// that many decimal places. Absent when the text is anything else or names an
// impossible date or time.
std::optional<DateTime> parse_iso(std::string_view text);

}  // namespace kelvara_ide::domain
