#pragma once
// Chemistry in the mhchem notation (`\ce{...}`, or bare formula text such as
// "2H2 + O2 -> 2H2O") as MathML, by a small bounded scan of our own: school
// chemistry only (element symbols with counts, coefficients, "+", reaction
// connectors with up to two conditions, gas and precipitate arrows, charges,
// groups and complexes, state labels, isotopes, hydrate dots, double and
// triple bonds).
//
// A formula the scan reads comes back as
//   <math xmlns="<MathML>" data-bk-chem="1">...</math>
// and the root's `data-bk-chem` is the only thing said about chemistry: every
// braille decision is the math backend's. A formula outside the subset is one
// `merror` document (merror_wrap); a single character that no rule reads is a
// soft `merror` in place and the rest of the formula still converts.
//
// Everything here is a pure function of its arguments; the adapter holds only
// its source name, so one instance serves every thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::math::adapters {

// `\ce` content outside the supported subset. Caught only by convert_ce
// (whole-formula error document) and by the reaction-condition builder (the
// condition is then carried as text).
class ChemParseError : public core::KelvaraError {
  public:
    explicit ChemParseError(std::string message) : Error(std::move(message)) {}
};

// Groups nested deeper than this are carried as text, not parsed.
inline constexpr int CHEM_MAX_DEPTH = 64;
// Reaction conditions restart the group depth, so the scan also counts every
// level it enters, groups and conditions alike; past this many the whole
// formula fails instead of the stack.
inline constexpr int CHEM_MAX_NESTING = 256;
// Longest `\ce` content (code points, after trimming) that convert_ce scans.
inline constexpr std::size_t CHEM_MAX_LENGTH = 10'000;

class ChemMathSourceAdapter final : public core::MathSourceAdapter {
  public:
    explicit ChemMathSourceAdapter(std::string source = "chem") : source_(std::move(source)) {}
    std::string source() const override { return source_; }
    // One `\ce{...}` or bare formula text, math delimiters allowed around it;
    // never throws for any text. `ctx` is not read.
    std::string to_mathml(std::string_view formula,
                          const core::MathContext* ctx = nullptr) const override;
    // The same for a formula given as bytes, which must be UTF-8 ("non-utf8
    // bytes" otherwise, the bytes in their printable form as surface).
    std::string to_mathml_bytes(std::string_view bytes,
                                const core::MathContext* ctx = nullptr) const override;

  private:
    std::string source_;
};

// A new adapter named "chem"; no optional dependency.
std::shared_ptr<core::MathSourceAdapter> load_chem_adapter();

// The content of exactly one `\ce{...}` (white space allowed around it and
// between "\ce" and "{"), untrimmed; absent when the text is anything else.
// Braces pair up without escapes: "\ce{A ->[{cat}] B}" gives "A ->[{cat}] B".
std::optional<std::string> extract_ce_inner(std::string_view text);

// The MathML document of `\ce` content or bare formula text; never throws for
// any text (an unreadable formula is an merror document).
std::string convert_ce(std::string_view inner);

// Every match of the element-symbol pattern (an ASCII capital and the ASCII
// lowercase letters after it), left to right, repeats kept, anywhere in the
// text: "NaCl" gives "Na", "Cl".
std::vector<std::string> find_elements(std::string_view formula);

// The soft, inline error around one character the scan cannot place.
std::string soft_unknown_mathml(std::string_view ch);

}  // namespace kelvara::frontend::math::adapters
