#pragma once
// One answer to "is this a usable physical measurement?" (a resolution in
// dots per inch, a page size in millimetres), shared by the tactile raster,
// which reports a bad value as an invalid value, and the tactile profile
// loader, which reports it as a ConfigurationError naming the file.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/core/json.hpp"

namespace kelvara::core {

// Builds the error to throw from one message text.
using ErrorFactory = std::function<std::exception_ptr(const std::string& message)>;

// A factory for an error kind constructible from a message.
template <class E>
ErrorFactory error_factory() {
    return [](const std::string& message) { return std::make_exception_ptr(E(message)); };
}

struct MeasureOptions {
    ErrorFactory error;  // empty: ValueError
};

// `value` converted to a double when it is a number (or text writing one)
// that is finite and > 0. Booleans, other kinds, text that is no number,
// NaN, infinities and values <= 0 are refused through `options.error` with
// "<what> must be a number, got <value>", "<what> must be a finite number,
// got <num>" or "<what> must be > 0, got <num>".
// Text that writes a decimal number, read the way measurements and SVG
// attribute numbers are read: white space around it, an optional sign, digits
// with an optional point and exponent (single underscores between digits, any
// script's decimal digits), or inf / infinity / nan in any case. Absent for
// anything else; an overflowing numeral gives the signed infinity.
std::optional<double> parse_number_text(std::string_view text);

double as_positive_finite(const Json& value, std::string_view what,
                          const MeasureOptions& options = {});

}  // namespace kelvara::core
