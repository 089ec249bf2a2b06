#pragma once
// Span: a half-open range [start, end) of code-point offsets into a source text.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"

namespace kelvara::core {

// What a span accepts as an offset: any integer type or integer-valued
// enumeration, never bool (Span(true, true) must not quietly become
// Span(1, 1)) and never a floating-point number (3.9 is not truncated).
template <class V>
concept SpanOffset = (std::integral<V> && !std::same_as<std::remove_cv_t<V>, bool>) ||
                     (std::is_enum_v<V> && std::integral<std::underlying_type_t<V>> &&
                      !std::same_as<std::underlying_type_t<V>, bool>);

class KELVARA_API Span {
  public:
    // Throws ValueError "invalid span: start=.. end=.." when start < 0 or
    // end < start (or an offset lies beyond what a span can hold).
    template <SpanOffset A, SpanOffset B>
    Span(A start, B end) {
        const auto s = plain(start);
        const auto e = plain(end);
        if (!fits(s) || !fits(e)) refuse_range(std::to_string(s), std::to_string(e));
        start_ = static_cast<std::int64_t>(s);
        end_ = static_cast<std::int64_t>(e);
        check();
    }

    // From loosely typed offsets and the JSON pair form: span_from_values,
    // span_from_tuple and span_to_json (span_json.hpp).

    std::int64_t start() const noexcept { return start_; }
    std::int64_t end() const noexcept { return end_; }
    std::int64_t length() const noexcept { return end_ - start_; }
    bool is_empty() const noexcept { return start_ == end_; }

    bool contains(const Span& other) const noexcept {
        return start_ <= other.start_ && other.end_ <= end_;
    }
    bool overlaps(const Span& other) const noexcept {
        return start_ < other.end_ && other.start_ < end_;
    }
    Span merge(const Span& other) const noexcept;
    Span shift(std::int64_t offset) const;

    std::pair<std::int64_t, std::int64_t> to_tuple() const noexcept { return {start_, end_}; }
    // "Span(start=3, end=5)".
    std::string to_string() const;

    friend bool operator==(const Span&, const Span&) = default;

  private:
    friend class OptionalSpan;
    struct Unchecked {};
    constexpr Span(Unchecked, std::int64_t start, std::int64_t end) noexcept
        : start_(start), end_(end) {}

    template <class V>
    static auto plain(V v) noexcept {
        if constexpr (std::is_enum_v<V>) {
            return +static_cast<std::underlying_type_t<V>>(v);
        } else {
            return +v;
        }
    }
    template <class V>
    static bool fits(V v) noexcept {
        if constexpr (std::is_signed_v<V>) {
            return static_cast<long long>(v) >= std::numeric_limits<std::int64_t>::min() &&
                   static_cast<long long>(v) <= std::numeric_limits<std::int64_t>::max();
        } else {
            return static_cast<unsigned long long>(v) <=
                   static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
        }
    }
    // Inline: every cell's span passes here when it is read back.
    void check() const {
        if (start_ < 0 || end_ < start_) refuse_offsets(start_, end_);
    }
    [[noreturn]] static void refuse_offsets(std::int64_t start, std::int64_t end);
    [[noreturn]] static void refuse_range(const std::string& start, const std::string& end);

    std::int64_t start_;
    std::int64_t end_;
};

// A span or none in half the room of a span, for the records a long text
// holds millions of (inline nodes, blocks): std::optional<Span> spends a word
// of its own on the flag, and a span's 64-bit offsets reach far past any text
// within the readers' ceilings (50 million code points unless loosened);
// inline nodes count from the start of their leaf besides.
// Offsets are held in 32 bits each, and none as a start past its end, which
// no span can have: every span whose offsets fit 32 bits is held, and one
// that does not is refused where it is given (ValueError "invalid span:
// start=.. end=..", as a span refuses offsets it cannot hold), never cut.
// It reads and is assigned as std::optional<Span> is, and converts to that
// type wherever one is asked for; the span it gives is a value.
class OptionalSpan {
  public:
    // The largest offset held.
    static constexpr std::int64_t max_offset = std::numeric_limits<std::uint32_t>::max();

    constexpr OptionalSpan() noexcept = default;
    constexpr OptionalSpan(std::nullopt_t) noexcept {}
    OptionalSpan(const Span& span) { assign(span); }
    OptionalSpan(const std::optional<Span>& span) {
        if (span) assign(*span);
    }

    OptionalSpan& operator=(std::nullopt_t) noexcept {
        reset();
        return *this;
    }
    OptionalSpan& operator=(const Span& span) {
        assign(span);
        return *this;
    }
    OptionalSpan& operator=(const std::optional<Span>& span) {
        if (span) {
            assign(*span);
        } else {
            reset();
        }
        return *this;
    }

    bool has_value() const noexcept { return start_ <= end_; }
    explicit operator bool() const noexcept { return has_value(); }

    // What `->` reads through: the span is made on the spot, not stored.
    struct Arrow {
        Span held;
        const Span* operator->() const noexcept { return &held; }
    };

    // The span; it must be present.
    Span operator*() const noexcept { return Span(Span::Unchecked{}, start_, end_); }
    Arrow operator->() const noexcept { return Arrow{**this}; }
    // The span; std::bad_optional_access when absent.
    Span value() const {
        if (!has_value()) throw std::bad_optional_access();
        return **this;
    }
    Span value_or(const Span& fallback) const noexcept { return has_value() ? **this : fallback; }

    void reset() noexcept {
        start_ = NONE_START;
        end_ = NONE_END;
    }

    operator std::optional<Span>() const noexcept {
        return has_value() ? std::optional<Span>(**this) : std::nullopt;
    }

    // None has the one pair of offsets reset() gives it.
    friend bool operator==(const OptionalSpan&, const OptionalSpan&) noexcept = default;
    friend bool operator==(const OptionalSpan& a, std::nullopt_t) noexcept {
        return !a.has_value();
    }
    // None's pair, a start past its end, is no span's.
    friend bool operator==(const OptionalSpan& a, const Span& b) noexcept {
        return a.start_ == b.start() && a.end_ == b.end();
    }
    friend bool operator==(const OptionalSpan& a, const std::optional<Span>& b) noexcept {
        return b ? a == *b : !a.has_value();
    }

  private:
    static constexpr std::uint32_t NONE_START = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint32_t NONE_END = 0;

    // A span's start never passes its end: the end alone tells whether both fit.
    void assign(const Span& span) {
        if (span.end() > max_offset) Span::refuse_offsets(span.start(), span.end());
        start_ = static_cast<std::uint32_t>(span.start());
        end_ = static_cast<std::uint32_t>(span.end());
    }

    std::uint32_t start_ = NONE_START;
    std::uint32_t end_ = NONE_END;
};

// The bounding span of all items; absent when there are none.
KELVARA_API std::optional<Span> merge_spans(const std::vector<Span>& spans);

}  // namespace kelvara::core

template <>
struct std::hash<kelvara::core::Span> {
    std::size_t operator()(const kelvara::core::Span& s) const noexcept {
        return std::hash<std::int64_t>()(s.start()) * 1000003u ^ std::hash<std::int64_t>()(s.end());
    }
};
