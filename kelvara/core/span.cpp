#include "kelvara/core/span.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_integer.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/span_json.hpp"

namespace kelvara::core {

void Span::refuse_range(const std::string& start, const std::string& end) {
    throw ValueError("invalid span: start=" + start + " end=" + end);
}

void Span::refuse_offsets(std::int64_t start, std::int64_t end) {
    refuse_range(std::to_string(start), std::to_string(end));
}

namespace {

// Converts one loosely typed offset to a plain integer (booleans and every
// fractional number refused, never truncated).
std::int64_t int_offset(const Json& value, const Json& start, const Json& end) {
    if (value.is_boolean()) {
        throw ValueError("span offsets must be integers, not bool; got start=" + repr(start) +
                         " end=" + repr(end));
    }
    if (value.is_number_integer()) {
        if (const auto integer = json_int64(value)) return *integer;
        // An integer, but past what a span can hold.
        throw ValueError("invalid span: start=" + repr(start) + " end=" + repr(end));
    }
    throw ValueError("span offsets must be integers, not " + kind_name(value) +
                     "; got start=" + repr(start) + " end=" + repr(end));
}

}  // namespace

Span span_from_values(const Json& start, const Json& end) {
    const std::int64_t s = int_offset(start, start, end);
    const std::int64_t e = int_offset(end, start, end);
    return Span(s, e);
}

Span span_from_tuple(const Json& value) {
    if (!value.is_array() || value.size() != 2) {
        throw ValueError("span must be a 2-element sequence; got " + repr(value));
    }
    return span_from_values(value[0], value[1]);
}

Json span_to_json(const Span& span) { return Json::array({span.start(), span.end()}); }

Span Span::merge(const Span& other) const noexcept {
    return Span(Unchecked{}, std::min(start_, other.start_), std::max(end_, other.end_));
}

Span Span::shift(std::int64_t offset) const {
    std::int64_t s = 0;
    std::int64_t e = 0;
    if (__builtin_add_overflow(start_, offset, &s) || __builtin_add_overflow(end_, offset, &e)) {
        throw ValueError("invalid span: " + to_string() + " shifted by " + std::to_string(offset) +
                         " leaves the offset range");
    }
    return Span(s, e);
}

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
