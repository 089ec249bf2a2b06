#pragma once

// The unit macros of siunitx inside the unit argument of \si, \unit, \SI and
// \qty, spelled out as the unit symbols they print: \kilo\gram is "kg",
// \metre\per\second is "m\cdot s^{-1}" (siunitx's default per-mode, power),
// \ohm is the capital omega its ohm sign is canonically, \square\metre and
// \metre\squared are "m^{2}". The names and symbols are siunitx's own unit,
// prefix and power declarations. Print separates units by a thin space,
// which braille drops, so that "m s" would read as "ms", the millisecond:
// the units are joined by the centred dot, the inter-unit product siunitx
// itself offers (and GB 3102 writes, N·m).

#include <optional>
#include <string>
#include <string_view>

namespace kelvara::frontend::math::adapters {

// The unit argument `raw` (without its braces) with every siunitx unit,
// prefix, power and qualifier macro replaced by the LaTeX of what it
// prints, to be read as upright letters; text between the macros is kept as
// it stands. Absent when `raw` holds no such macro, so that a unit typed as
// letters (\si{m/s}) is read exactly as before.
std::optional<std::string> expand_si_units(std::string_view raw);

}  // namespace kelvara::frontend::math::adapters
