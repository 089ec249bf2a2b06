#include "kelvara_ide/domain/datetime.hpp"

#include <cstdio>

namespace kelvara_ide::domain {
namespace {

using namespace std::chrono;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos`, advancing it.
std::optional<int> read_digits(std::string_view text, std::size_t& pos, std::size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
}

bool valid_date(int y, int m, int d) {
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    return year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}
        .ok();
}

}  // namespace

DateTime utc_from_time_point(system_clock::time_point point) {
    const auto micros = time_point_cast<microseconds>(point);
    const auto day_point = floor<days>(micros);
    const year_month_day date{day_point};
    const hh_mm_ss clock{micros - day_point};
    DateTime out;
    out.year = static_cast<int>(date.year());
    out.month = static_cast<int>(static_cast<unsigned>(date.month()));
    out.day = static_cast<int>(static_cast<unsigned>(date.day()));
    out.hour = static_cast<int>(clock.hours().count());
    out.minute = static_cast<int>(clock.minutes().count());
    out.second = static_cast<int>(clock.seconds().count());
    out.microsecond = static_cast<int>(clock.subseconds().count());
    out.offset_minutes = 0;
    return out;
}

DateTime utc_now() { return utc_from_time_point(system_clock::now()); }

std::int64_t to_unix_micros(const DateTime& value) {
    const sys_days date =
        year_month_day{year{value.year}, month{static_cast<unsigned>(value.month)},
                       day{static_cast<unsigned>(value.day)}};
    std::int64_t seconds = static_cast<std::int64_t>(date.time_since_epoch().count()) * 86400 +
                           value.hour * 3600 + value.minute * 60 + value.second -
                           static_cast<std::int64_t>(value.offset_minutes.value_or(0)) * 60;
    return seconds * 1'000'000 + value.microsecond;
}

std::string to_iso(const DateTime& value) {
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", value.year,
                               value.month, value.day, value.hour, value.minute, value.second);
    std::string out(buffer, static_cast<std::size_t>(length));
    if (value.microsecond != 0) {
        length = std::snprintf(buffer, sizeof buffer, ".%06d", value.microsecond);
        out.append(buffer, static_cast<std::size_t>(length));
    }
    if (value.offset_minutes) {
        const int offset = *value.offset_minutes;
        const int magnitude = offset < 0 ? -offset : offset;
        length = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset < 0 ? '-' : '+',
                               magnitude / 60, magnitude % 60);
        out.append(buffer, static_cast<std::size_t>(length));
    }
    return out;
}

std::optional<DateTime> parse_iso(std::string_view text) {
    DateTime out;
    std::size_t pos = 0;
    const auto y = read_digits(text, pos, 4);
    if (!y || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    const auto mo = read_digits(text, pos, 2);
    if (!mo || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    const auto d = read_digits(text, pos, 2);
    if (!d || !valid_date(*y, *mo, *d)) return std::nullopt;
    out.year = *y;
    out.month = *mo;
    out.day = *d;
    if (pos == text.size()) return out;  // a date alone is midnight, without zone
    if (text[pos++] != 'T') return std::nullopt;

    const auto h = read_digits(text, pos, 2);
    if (!h || pos >= text.size() || text[pos++] != ':') return std::nullopt;
    const auto mi = read_digits(text, pos, 2);
    if (!mi || *h > 23 || *mi > 59) return std::nullopt;
    out.hour = *h;
    out.minute = *mi;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        const auto s = read_digits(text, pos, 2);
        if (!s || *s > 59) return std::nullopt;
        out.second = *s;
        if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
            ++pos;
            std::size_t digits = 0;
            int fraction = 0;
            while (pos < text.size() && is_digit(text[pos])) {
                if (digits == 6) return std::nullopt;  // finer than we store
                fraction = fraction * 10 + (text[pos] - '0');
                ++digits;
                ++pos;
            }
            if (digits == 0) return std::nullopt;
            for (std::size_t i = digits; i < 6; ++i) fraction *= 10;
            out.microsecond = fraction;
        }
    }
    if (pos == text.size()) return out;
    if (text[pos] == 'Z' && pos + 1 == text.size()) {
        out.offset_minutes = 0;
        return out;
    }
    if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
    const int sign = text[pos++] == '-' ? -1 : 1;
    const auto oh = read_digits(text, pos, 2);
    if (!oh) return std::nullopt;
    int om = 0;
    if (pos < text.size()) {
        if (text[pos] == ':') ++pos;
        const auto minutes = read_digits(text, pos, 2);
        if (!minutes || *minutes > 59) return std::nullopt;
        om = *minutes;
    }
    if (pos != text.size() || *oh > 23) return std::nullopt;
    out.offset_minutes = sign * (*oh * 60 + om);
    return out;
}

}  // namespace kelvara_ide::domain
