#pragma once
// Numbers printed to a fixed number of digits, beside repr.hpp's shortest
// forms (both made in repr.cpp, the one owner of value printing): for
// messages that quote a computed figure and for layouts that fix the digits.
#include <string>

#include "kelvara/api/export.hpp"

namespace kelvara::core {

// A number as printf's "%.<significant>g" writes it in the C locale (1e+06,
// 0.0001, 123457), for messages that quote a computed figure to a few digits.
// Non-finite values print as nan, inf and -inf (a NaN without its sign);
// `significant` lies in [0, 100].
KELVARA_API std::string format_general(double value, int significant = 6);

// A number as printf's "%.<decimals>f" writes it in the C locale, for fixed
// layouts (a PDF's numbers, a translated message's {:.2f}); non-finite
// values as format_general. `decimals` lies in [0, 100].
KELVARA_API std::string format_fixed(double value, int decimals);

}  // namespace kelvara::core
