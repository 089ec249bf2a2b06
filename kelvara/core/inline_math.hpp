#pragma once
// The text form in which an unconverted inline formula travels inside the
// text of a paragraph: an "island" "$" U+001D <dialect> U+001D <payload> "$".
// The Word reader writes islands, the text segmentation finds them and the
// text normalization decodes them; all three rely on this codec alone.
//
// The payload is flattened (runs of white space become one space, edges
// trimmed) and escaped so that it never holds "$" or a line break:
// U+001E becomes U+001E U+001E and "$" becomes U+001E U+001F.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvara::core::inline_math {

inline constexpr char32_t TAG = 0x1D;             // ends the opening "$" and the dialect name
inline constexpr char32_t DOLLAR = 0x1E;          // escape character inside the payload
inline constexpr char32_t ESCAPED_DOLLAR = 0x1F;  // U+001E U+001F stands for "$"

// The dialect of an island that carries inline code rather than a formula
// (a reader's code span or address); the normalization makes it a code run.
inline constexpr std::string_view CODE_SOURCE = "code";

struct Island {
    std::string source;   // dialect name, e.g. "omml"
    std::string payload;  // decoded (unescaped) payload

    bool operator==(const Island&) const = default;
};

// The 25 white-space characters that flattening folds (Unicode white space
// without U+001C..U+001F).
bool is_flattenable_space(char32_t cp) noexcept;

// The tagged island for `payload` in dialect `source`. Never fails.
std::string wrap(std::string_view source, std::string_view payload);

// True when `piece` starts with "$" U+001D and ends with "$". Does not check
// the rest of the layout.
bool is_tagged(std::string_view piece) noexcept;

// Inverse of wrap (up to flattening). Throws ValueError "not a tagged
// inline-math island" or "malformed tagged inline-math island: <repr>".
Island unwrap(std::string_view island);

// The payload of `island` as it stands in it, still escaped, when `island`
// is a tagged island in dialect `source`; an empty view otherwise (and for
// an island with no payload). A view into `island`, so that a caller keeps
// the payload's offsets.
std::u32string_view escaped_payload(std::u32string_view island, std::string_view source) noexcept;

// Undoes the payload escaping; a lone U+001E reads as "$" (the earlier form).
std::string decode_payload(std::string_view field);

// "mathml" when `body`, without leading white space, starts with "<math";
// otherwise "latex".
std::string sniff_untagged_source(std::string_view body);

// The usual rule for an untagged "$...$" formula in running text, so that
// shell variables and prices stay text: the "$" at `i` may open one when a
// character that is not white space follows it, and the "$" at `j` may
// close one when a character that is not white space stands before it and
// no decimal digit after it. Both are false for a position that holds no "$".
bool opens_dollar_formula(std::u32string_view text, std::size_t i) noexcept;
bool closes_dollar_formula(std::u32string_view text, std::size_t j) noexcept;
// Whether an untagged body holds Chinese or Japanese prose (a Han, hiragana
// or katakana character, a CJK mark or a full-width form): "$" signs around
// such a stretch are text, as in
// "$HOME 中的……“忘掉”$HOME", whatever stands beside them. A body of Chinese
// or Japanese letters alone ($表面$) is one word set as a formula, as pandoc
// reads it, and no prose; so is one holding no CJK mark whose letters stand
// among TeX's math, a control word or a script ($表面积=4\pi r^2$).
bool holds_cjk_prose(std::u32string_view body) noexcept;

}  // namespace kelvara::core::inline_math
