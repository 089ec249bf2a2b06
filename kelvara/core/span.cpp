#include "kelvara/core/span.hpp"

#include <cmath>
#include <limits>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::core {

namespace {

[[noreturn]] void refuse_range(std::int64_t start, std::int64_t end) {
    throw ValueError("invalid span: start=" + std::to_string(start) +
                     " end=" + std::to_string(end));
}

// Converts one loosely typed offset to a plain integer (booleans and every
// fractional number refused, never truncated).
std::int64_t int_offset(const Json& value, const Json& start, const Json& end) {
    if (value.is_boolean()) {
        throw ValueError("span offsets must be integers, not bool; got start=" + repr(start) +
                         " end=" + repr(end));
    }
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
    }
    throw ValueError("span offsets must be integers, not " + kind_name(value) +
                     "; got start=" + repr(start) + " end=" + repr(end));
}

}  // namespace

Span::Span(std::int64_t start, std::int64_t end) : start_(start), end_(end) {
    if (start < 0 || end < start) refuse_range(start, end);
}

Span Span::from_values(const Json& start, const Json& end) {
    const std::int64_t s = int_offset(start, start, end);
    const std::int64_t e = int_offset(end, start, end);
    return Span(s, e);
}

Span Span::from_tuple(const Json& value) {
    if (!value.is_array() || value.size() != 2) {
        throw ValueError("span must be a 2-element sequence; got " + repr(value));
    }
    return from_values(value[0], value[1]);
}

Span Span::merge(const Span& other) const noexcept {
    return Span(Unchecked{}, std::min(start_, other.start_), std::max(end_, other.end_));
}

Span Span::shift(std::int64_t offset) const { return Span(start_ + offset, end_ + offset); }

std::string Span::to_string() const {
    return "Span(start=" + std::to_string(start_) + ", end=" + std::to_string(end_) + ")";
}

std::optional<Span> merge_spans(const std::vector<Span>& spans) {
    if (spans.empty()) return std::nullopt;
    Span out = spans.front();
    for (std::size_t i = 1; i < spans.size(); ++i) out = out.merge(spans[i]);
    return out;
}

}  // namespace kelvara::core
