#include "kelvara/frontend/segmentation.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/frontend/ja/chars.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::frontend {

namespace {

using core::is_ascii_alnum;

using core::is_letter;
using core::Segment;
using core::Span;

using Kind = core::SegmentKind;

// A set of ASCII signs as 128 bits, made while compiling: the scanners ask
// it of every character of a stretch, where searching the string that names
// the set took a loop each time. A sign past ASCII would write past the two
// words, which stops the build.
class AsciiSigns {
  public:
    consteval explicit AsciiSigns(std::u32string_view signs) {
        for (const char32_t c : signs) bits_[c >> 6] |= std::uint64_t{1} << (c & 63u);
    }
    constexpr AsciiSigns() noexcept = default;
    constexpr bool contains(char32_t c) const noexcept {
        return c < 128 && ((bits_[c >> 6] >> (c & 63u)) & 1u) != 0;
    }
    // For a set gathered from a text: adds an ASCII character, passes over
    // any other.
    constexpr void add(char32_t c) noexcept {
        if (c < 128) bits_[c >> 6] |= std::uint64_t{1} << (c & 63u);
    }
    // Whether the two sets share a character.
    constexpr bool meets(const AsciiSigns& other) const noexcept {
        return ((bits_[0] & other.bits_[0]) | (bits_[1] & other.bits_[1])) != 0;
    }

  private:
    std::uint64_t bits_[2] = {0, 0};
};

constexpr char32_t ISLAND_TAG = 0x1D;
constexpr std::u32string_view MATH_OPEN = U"<math";
constexpr std::u32string_view MATH_CLOSE = U"</math>";
constexpr char32_t LINE_FEED = U'\n';

constexpr std::array<char32_t, 14> BARE_MATH_OPERATORS = {U'(', U')', U'[', U']', U'{', U'}', U'+',
                                                          U'-', U'*', U'/', U'=', U'<', U'>', U'|'};

// The ASCII marks: printable, neither a letter nor a digit.
constexpr AsciiSigns PROSE_PASS_MARKS(U"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");

// Quotation marks that may stand around a bracket named in prose.
constexpr std::u32string_view PROSE_QUOTES = U"'\"`‘’“”「」『』";

constexpr std::array<char32_t, 18> IPA_DISTINCT_CHARS = {
    0x00E6, 0x00F0, 0x014B, 0x0251, 0x0252, 0x0254, 0x0259, 0x025C, 0x0261,
    0x026A, 0x0283, 0x028A, 0x028C, 0x0292, 0x02C8, 0x02CC, 0x02D0, 0x03B8};

bool is_hanzi(char32_t cp) {
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || cp == 0x3007 || (cp >= 0x20000 && cp <= 0x2FA1F) ||
           (cp >= 0x30000 && cp <= 0x323AF);
}

bool is_digit(char32_t cp) { return (cp >= U'0' && cp <= U'9') || (cp >= 0xFF10 && cp <= 0xFF19); }

// ASCII letters, their full-width forms (Ａ-Ｚ, ａ-ｚ), which Chinese text
// uses for the same words, and the accented Latin letters (café, Müller),
// which belong to the word they stand in.
bool is_latin(char32_t cp) {
    if (cp < 128) return is_letter(cp);
    const auto folded = core::fold_fullwidth(cp);
    if (folded && *folded < 128 && is_letter(*folded)) return true;
    return core::accented_latin_base(cp).has_value();
}

bool is_greek(char32_t cp) { return cp >= 0x370 && cp <= 0x3FF && is_letter(cp); }

// White space: Zs plus the controls and separators of bidirectional class
// WS, B or S (29 code points), the same set the island codec skips.
bool is_space(char32_t cp) { return core::is_white_space(cp); }

bool is_bare_operator(char32_t cp) {
    return std::find(BARE_MATH_OPERATORS.begin(), BARE_MATH_OPERATORS.end(), cp) !=
           BARE_MATH_OPERATORS.end();
}

bool is_ipa_distinct(char32_t cp) {
    return std::find(IPA_DISTINCT_CHARS.begin(), IPA_DISTINCT_CHARS.end(), cp) !=
           IPA_DISTINCT_CHARS.end();
}

// "." or "," for a decimal point or thousands separator (ASCII or full-width).
std::optional<char32_t> digit_separator(char32_t cp) {
    const char32_t folded = core::fold_fullwidth(cp).value_or(cp);
    if (folded == U'.' || folded == U',') return folded;
    return std::nullopt;
}

constexpr std::size_t NPOS = static_cast<std::size_t>(-1);

// Forward search for one character or substring with a per-scan cache:
// queries of one cache never go backwards, so each character of the text is
// searched over at most once (this keeps a line full of unmatched openers
// linear).
template <typename Needle>
class ForwardSearch {
  public:
    ForwardSearch(std::u32string_view text, Needle needle) : text_(text), needle_(needle) {}

    // First offset of the needle at or after `after`, or NPOS.
    std::size_t next(std::size_t after) {
        if (exhausted_) return NPOS;
        if (searched_ && found_ >= after) return found_;
        const auto at = text_.find(needle_, std::min(after, text_.size()));
        searched_ = true;
        if (at == std::u32string_view::npos) {
            exhausted_ = true;
            return NPOS;
        }
        found_ = at;
        return found_;
    }

  private:
    std::u32string_view text_;
    Needle needle_;
    bool searched_ = false;
    bool exhausted_ = false;
    std::size_t found_ = 0;
};

using OccurrenceCache = ForwardSearch<char32_t>;
using SubstringCache = ForwardSearch<std::u32string_view>;

bool opens_island(std::u32string_view text, std::size_t j) {
    if (j >= text.size()) return false;
    return text[j] == ISLAND_TAG || text.substr(j).starts_with(MATH_OPEN);
}

// Whether the text from `j` on, after white space, begins with "<math".
bool mathml_body(std::u32string_view text, std::size_t j) {
    while (j < text.size() && is_space(text[j])) ++j;
    return text.substr(std::min(j, text.size())).starts_with(MATH_OPEN);
}

// Whether the "$" at `j` reads as the close of a formula (prose follows it).
bool reads_as_island_close(std::u32string_view text, std::size_t j) {
    if (j == NPOS) return false;
    if (j + 1 >= text.size()) return true;
    const char32_t ch = text[j + 1];
    if (is_digit(ch) || ch == U'\\' || opens_island(text, j + 1)) return false;
    const Kind cat = char_category(ch);
    return cat == Kind::space || cat == Kind::punct || cat == Kind::hanzi_text ||
           cat == Kind::unknown;
}

// Whether a body between two "$" is the name of a variable of a template or
// a shell ($name$, $InstallDir$, $OFFICENAME$), which the text keeps with its
// dollars, rather than a formula: Latin letters only, four or more with a
// small letter among them, or five or more capitals. Products and figures
// that formulas name by letters ($ab$, $xyz$, $ABC$, $ABCD$) stay formulas.
bool names_a_variable(std::u32string_view body) {
    bool small = false;
    for (const char32_t c : body) {
        if (c >= U'a' && c <= U'z') {
            small = true;
        } else if (c < U'A' || c > U'Z') {
            return false;
        }
    }
    return body.size() >= (small ? 4u : 5u);
}

// Math regions in increasing start order. Every search goes through a cache
// whose queries only move forward, so the scan is linear even on a text made
// of "$" signs or of openers without a close.
std::vector<ProtectedRegion> inline_math_spans(std::u32string_view text) {
    std::vector<ProtectedRegion> out;
    const std::size_t n = text.size();
    OccurrenceCache dollar_after_open(text, U'$');   // close after an opener
    OccurrenceCache dollar_after_close(text, U'$');  // the "$" after a candidate close
    OccurrenceCache dollar_after_end(text, U'$');    // close after "</math>"
    OccurrenceCache lf_after_open(text, LINE_FEED);
    OccurrenceCache lf_after_close(text, LINE_FEED);
    SubstringCache math_close(text, MATH_CLOSE);
    // A line feed in [from, to).
    auto line_feed_between = [](OccurrenceCache& cache, std::size_t from, std::size_t to) {
        const std::size_t lf = cache.next(from);
        return lf != NPOS && lf < to;
    };

    std::size_t i = 0;
    while (i < n) {
        if (text[i] != U'$') {
            ++i;
            continue;
        }
        if (opens_island(text, i + 1)) {
            std::size_t close = NPOS;
            if (text[i + 1] == ISLAND_TAG) {
                close = dollar_after_open.next(i + 1);
            } else {
                const std::size_t end = math_close.next(i + 1);
                close = end == NPOS ? NPOS : dollar_after_end.next(end);
            }
            if (close != NPOS && !line_feed_between(lf_after_open, i + 1, close)) {
                out.push_back({i, close + 1, Kind::math_inline});
                i = close + 1;
            } else {
                ++i;
            }
            continue;
        }
        if (i + 1 < n && text[i + 1] == U'$') {
            i += opens_island(text, i + 2) ? 1 : 2;
            continue;
        }
        const std::size_t close = dollar_after_open.next(i + 1);
        if (close == NPOS || line_feed_between(lf_after_open, i + 1, close)) {
            ++i;
            continue;
        }
        if (opens_island(text, close + 1)) {
            ++i;
            continue;
        }
        auto next_reads_as_close = [&] {
            const std::size_t next = dollar_after_close.next(close + 1);
            return next != NPOS && !line_feed_between(lf_after_close, close + 1, next) &&
                   reads_as_island_close(text, next);
        };
        if (close + 1 < n && is_digit(text[close + 1])) {
            // A currency amount, unless a formula's close follows.
            if (next_reads_as_close()) {
                ++i;
            } else {
                i = close + 1;
            }
            continue;
        }
        if (i + 1 < n && is_digit(text[i + 1]) && !reads_as_island_close(text, close) &&
            next_reads_as_close()) {
            ++i;  // a price tag before a formula
            continue;
        }
        // Shell variables and prices: "$HOME and $PATH" holds no formula.
        // A MathML body is one whatever the blanks around it.
        if (!mathml_body(text, i + 1) &&
            (!core::inline_math::opens_dollar_formula(text, i) ||
             !core::inline_math::closes_dollar_formula(text, close) ||
             core::inline_math::holds_cjk_prose(text.substr(i + 1, close - i - 1)) ||
             names_a_variable(text.substr(i + 1, close - i - 1)))) {
            ++i;
            continue;
        }
        out.push_back({i, close + 1, Kind::math_inline});
        i = close + 1;
    }
    return out;
}

bool qualifies_as_phonetic(std::u32string_view text, std::size_t start, std::size_t end) {
    if (start >= end) return false;
    bool seen_ipa = false;
    for (std::size_t k = start; k < end; ++k) {
        const char32_t ch = text[k];
        if (is_space(ch)) continue;
        if (is_ipa_distinct(ch)) {
            seen_ipa = true;
        } else if (!is_latin(ch)) {
            return false;
        }
    }
    return seen_ipa;
}

std::vector<ProtectedRegion> phonetic_spans(std::u32string_view text) {
    std::vector<ProtectedRegion> out;
    const std::size_t n = text.size();
    OccurrenceCache slash(text, U'/');
    OccurrenceCache bracket(text, U']');
    OccurrenceCache line_feed(text, LINE_FEED);
    std::size_t i = 0;
    while (i < n) {
        OccurrenceCache* closer = text[i] == U'/' ? &slash : text[i] == U'[' ? &bracket : nullptr;
        if (closer == nullptr) {
            ++i;
            continue;
        }
        const std::size_t close = closer->next(i + 1);
        const std::size_t newline = line_feed.next(i + 1);
        if (close == NPOS || (newline != NPOS && newline < close)) {
            ++i;
            continue;
        }
        if (qualifies_as_phonetic(text, i + 1, close)) {
            out.push_back({i, close + 1, Kind::phonetic_inline});
            i = close + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// Shifting refuses a base offset that would push a span below zero (the
// span's own error) or past the 64-bit offset range (no silent wrap-around).
Span make_span(std::int64_t base, std::size_t start, std::size_t end) {
    return Span(start, end).shift(base);
}

// The code points [start, end) as UTF-8 in a string of exactly that size.
// One code point as core::append_utf8 writes it (a value that is no scalar
// value as U+FFFD), here inline: every segment's text is written this way.
char32_t scalar_or_replacement(char32_t cp) noexcept {
    return (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF ? char32_t{0xFFFD} : cp;
}

std::size_t width_of(char32_t cp) noexcept {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    return cp < 0x10000 ? 3 : 4;
}

std::string utf8_of(std::u32string_view text, std::size_t start, std::size_t end) {
    std::size_t bytes = 0;
    for (std::size_t k = start; k < end; ++k) bytes += width_of(scalar_or_replacement(text[k]));
    std::string out(bytes, '\0');
    char* at = out.data();
    const auto put = [&at](char32_t value) { *at++ = static_cast<char>(value); };
    for (std::size_t k = start; k < end; ++k) {
        const char32_t cp = scalar_or_replacement(text[k]);
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6));
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// U+2010 HYPHEN and U+2011 NON-BREAKING HYPHEN are what word processors and
// typesetters write for the hyphen-minus: read as "-" from decoding on, so
// that every pass and table after it treats them as the hyphen they mean.
constexpr bool is_typeset_hyphen(char32_t cp) noexcept { return cp == 0x2010 || cp == 0x2011; }

// Their UTF-8 (E2 80 90, E2 80 91) in a segment's text, cut from the
// input's bytes, written as "-"; the span still counts one character.
void fold_typeset_hyphens(std::string& surface) {
    std::size_t at = surface.find('\xE2');
    if (at == std::string::npos) return;
    std::size_t out = at;
    for (; at < surface.size(); ++at) {
        if (at + 2 < surface.size() && surface[at] == '\xE2' && surface[at + 1] == '\x80' &&
            (surface[at + 2] == '\x90' || surface[at + 2] == '\x91')) {
            surface[out++] = '-';
            at += 2;
            continue;
        }
        surface[out++] = surface[at];
    }
    surface.resize(out);
}

// The UTF-8 of characters [start, end) of a text decoded from `utf8`: cut
// from the input's own bytes at each character's offset, found once per
// text, rather than encoded again character by character (every segment's
// surface comes through here). The text decoded strictly, so both are the
// same bytes.
class ByteSlices {
  public:
    // `at` holds each character's byte offset and the text's size after
    // them, as the decoding wrote it; empty when the text is too long for
    // 32-bit offsets, and then every slice is encoded again.
    // `typeset_hyphens`: the input holds U+2010 or U+2011, which the
    // slices carry as "-" (the decoded text already does).
    ByteSlices(std::string_view utf8, const std::vector<std::uint32_t>& at, bool typeset_hyphens)
        : utf8_(utf8), at_(at), typeset_hyphens_(typeset_hyphens) {}

    std::string slice(std::u32string_view text, std::size_t start, std::size_t end) const {
        std::string out;
        slice_into(out, text, start, end);
        return out;
    }

    // The same bytes written into `out`, replacing what it held.
    void slice_into(std::string& out, std::u32string_view text, std::size_t start,
                    std::size_t end) const {
        if (at_.empty()) {
            out = utf8_of(text, start, end);
            return;
        }
        out.assign(utf8_.data() + at_[start], at_[end] - at_[start]);
        if (typeset_hyphens_) fold_typeset_hyphens(out);
    }

  private:
    std::string_view utf8_;
    const std::vector<std::uint32_t>& at_;
    bool typeset_hyphens_;
};

// One stretch outside the protected regions, with the classifier's answer for
// each of its characters already in `kinds` (same indices as `text`). Nothing
// outside [start, end) is looked at, so no run reaches across a region.
class Stretch {
  public:
    Stretch(std::u32string_view text, const std::vector<Kind>& kinds, std::size_t end,
            const ByteSlices& bytes)
        : text_(text), kinds_(kinds), end_(end), bytes_(bytes) {}

    // The end of the chunk that starts at `i`: one character for punctuation
    // and operators, a digit run with the separators between its digits, or
    // a maximal run of one kind.
    std::size_t chunk_end(std::size_t i) const {
        const Kind cat = kinds_[i];
        std::size_t j = i + 1;
        if (cat == Kind::punct || cat == Kind::math_op) return j;
        if (cat == Kind::digit_run) {
            // Digits since the last separator; whether a "," or a "." came.
            std::size_t group = 1;
            bool grouped = false;
            bool decimal = false;
            while (j < end_) {
                if (kinds_[j] == Kind::digit_run) {
                    ++j;
                    ++group;
                    continue;
                }
                const auto separator = digit_separator(text_[j]);
                if (!separator || j + 1 >= end_ || kinds_[j + 1] != Kind::digit_run) break;
                if (*separator == U',' && !groups_thousands(j, group, grouped, decimal)) break;
                grouped = grouped || *separator == U',';
                decimal = decimal || *separator == U'.';
                ++j;
                group = 0;
            }
            return j;
        }
        // A run of one kind is most of a prose text, and is read eight
        // kinds at a time (a kind is one byte): the first that differs is
        // the lowest byte of the two words that differs.
        static_assert(sizeof(Kind) == 1);
        const Kind* const kinds = kinds_.data();
        if (std::endian::native == std::endian::little) {
            const std::uint64_t same = 0x0101010101010101ULL * static_cast<std::uint8_t>(cat);
            while (j + 8 <= end_) {
                std::uint64_t word = 0;
                std::memcpy(&word, kinds + j, sizeof word);
                const std::uint64_t differs = word ^ same;
                if (differs != 0)
                    return j + static_cast<std::size_t>(std::countr_zero(differs) / 8);
                j += 8;
            }
        }
        while (j < end_ && kinds[j] == cat) ++j;
        return j;
    }

    // The segment of the chunk [i, j), written into `segment`: one the
    // result already holds, so that its text is made in its place rather
    // than moved there. A digit run that holds a non-ASCII character carries
    // its separators folded to ASCII.
    void make_into(Segment& segment, std::size_t i, std::size_t j, std::int64_t base) const {
        const Kind cat = kinds_[i];
        std::string& surface = segment.surface;
        bytes_.slice_into(surface, text_, i, j);
        if (cat == Kind::digit_run) {
            const std::u32string_view run = text_.substr(i, j - i);
            const bool non_ascii =
                std::any_of(run.begin(), run.end(), [](char32_t c) { return c > 0x7F; });
            if (non_ascii) {
                surface.clear();
                for (char32_t c : run) core::append_utf8(surface, digit_separator(c).value_or(c));
            }
        }
        segment.type = cat;
        segment.span = make_span(base, i, j);
    }

  private:
    std::u32string_view text_;
    const std::vector<Kind>& kinds_;
    std::size_t end_;
    const ByteSlices& bytes_;

    // A "," at `at` groups thousands only between groups of three digits
    // ("1,234,567"; the first group may be shorter), never after a decimal
    // point, so "3,15,27" is a list of three numbers.
    bool groups_thousands(std::size_t at, std::size_t group, bool grouped, bool decimal) const {
        if (decimal || group == 0 || group > 3 || (grouped && group != 3)) return false;
        std::size_t digits = 0;
        std::size_t k = at + 1;
        while (k < end_ && kinds_[k] == Kind::digit_run && digits <= 3) {
            ++digits;
            ++k;
        }
        return digits == 3;
    }
};

// The stretches between the protected regions, in order, as [start, end).
template <typename Visit>
void for_each_stretch(std::size_t length, const std::vector<ProtectedRegion>& regions,
                      Visit&& visit) {
    std::size_t cursor = 0;
    for (const ProtectedRegion& region : regions) {
        if (region.start > cursor) visit(cursor, region.start);
        cursor = region.end;
    }
    if (cursor < length) visit(cursor, length);
}

// Whether the Latin letters [m, run) are the conversion of a plain printf
// placeholder (%s, %d, %lu, %5d, %.2f): length letters and a conversion
// letter after a percent sign, a width or precision between them. Such a
// placeholder stands for a word or a number of the prose, not a variable of
// a formula.
bool placeholder_letters(std::u32string_view text, std::size_t m, std::size_t run,
                         std::size_t start) {
    constexpr std::u32string_view LENGTHS = U"hljztLq";
    constexpr std::u32string_view CONVERSIONS = U"diouxXeEfFgGaAcsp";
    if (run - m > 3 || CONVERSIONS.find(text[run - 1]) == std::u32string_view::npos) return false;
    for (std::size_t k = m; k + 1 < run; ++k)
        if (LENGTHS.find(text[k]) == std::u32string_view::npos) return false;
    std::size_t k = m;
    while (k > start && ((text[k - 1] >= U'0' && text[k - 1] <= U'9') || text[k - 1] == U'.')) --k;
    return k > start && text[k - 1] == U'%';
}

// Whether the "-" at `k`, still an operator, is the hyphen inside one Latin
// word (e-mail, order-only, ctrl-D): Latin letters on both sides and a word of
// two letters or more on one of them; two single letters (x-y) stay a
// difference.
bool word_hyphen(std::u32string_view text, const std::vector<Kind>& kinds, std::size_t k,
                 std::size_t start, std::size_t end) {
    if (text[k] != U'-' || kinds[k] != Kind::math_op || k <= start || k + 1 >= end ||
        kinds[k - 1] != Kind::latin_text || kinds[k + 1] != Kind::latin_text) {
        return false;
    }
    const bool long_left = k >= start + 2 && kinds[k - 2] == Kind::latin_text;
    const bool long_right = k + 2 < end && kinds[k + 2] == Kind::latin_text;
    return long_left || long_right;
}

// ASCII parentheses, square brackets and braces in Chinese or Japanese prose
// ("他来了(昨天)", "第(1)题", "系统(Linux)", "正文[^1]", "{书}") are the text's own
// brackets, not a formula, and read as punctuation. A pair is prose when it
// holds prose, or when it touches prose from outside or stands in a stretch
// that holds prose, and holds no formula:
// no operator, no Greek, and Latin only as words of two letters or more that
// the bracket does not follow directly ("(a+b)是和", "(x)" and "f(ab)" stay
// formulas); a hyphenated word ("(order-only)", "(ctrl-D)") is one such word.
// A bracket without its partner follows its neighbours.
void prose_brackets(std::u32string_view text, std::vector<Kind>& kinds, std::size_t start,
                    std::size_t end) {
    const auto is_prose = [&](std::size_t k) {
        return kinds[k] == Kind::hanzi_text || kinds[k] == Kind::ja_text;
    };
    const auto is_bracket = [&](std::size_t k) {
        if (kinds[k] != Kind::math_op) return false;
        const char32_t c = text[k];
        return c == U'(' || c == U')' || c == U'[' || c == U']' || c == U'{' || c == U'}';
    };
    const auto is_opening = [&](std::size_t k) {
        return text[k] == U'(' || text[k] == U'[' || text[k] == U'{';
    };
    const auto partner = [](char32_t open) {
        return open == U'(' ? U')' : open == U'[' ? U']' : U'}';
    };
    // A quotation mark around the bracket does not part it from the prose:
    // a bracket named in a message ("予期しない ')'", "缺少 \")\"") is a mark
    // of the text.
    const auto is_gap = [&](std::size_t k) {
        return kinds[k] == Kind::space ||
               (kinds[k] == Kind::punct && PROSE_QUOTES.find(text[k]) != std::u32string_view::npos);
    };
    const auto touches_prose = [&](std::size_t first, std::size_t last) {
        std::size_t before = first;
        while (before > start && is_gap(before - 1)) --before;
        std::size_t after = last + 1;
        while (after < end && is_gap(after)) ++after;
        return (before > start && is_prose(before - 1)) || (after < end && is_prose(after));
    };
    // Whether the Latin inside (o, k) is words of two letters or more, or
    // one capital standing alone in the brackets, the label of a choice or
    // a key ((A), (F)); f(x) and (x) stay formulas.
    const auto latin_words_only = [&](std::size_t o, std::size_t k) {
        if (o > start && (kinds[o - 1] == Kind::latin_text || kinds[o - 1] == Kind::digit_run ||
                          kinds[o - 1] == Kind::greek_text)) {
            return false;
        }
        for (std::size_t m = o + 1; m < k;) {
            if (kinds[m] != Kind::latin_text) {
                ++m;
                continue;
            }
            std::size_t run = m;
            while (run < k &&
                   (kinds[run] == Kind::latin_text || word_hyphen(text, kinds, run, o + 1, k)))
                ++run;
            const bool lone_capital = m == o + 1 && run == k && text[m] >= U'A' && text[m] <= U'Z';
            if (run - m < 2 && !lone_capital && !placeholder_letters(text, m, run, o + 1))
                return false;
            m = run;
        }
        return true;
    };
    // Most stretches hold no bracket; they cost one scan and nothing else.
    std::size_t first = start;
    while (first < end && !is_bracket(first)) ++first;
    if (first == end) return;
    // A pair of words in a stretch that holds prose ("语法 gedit [ --help ]",
    // "[OPTION]...") is the text's own, wherever it stands.
    bool stretch_has_prose = false;
    for (std::size_t k = start; k < end && !stretch_has_prose; ++k) stretch_has_prose = is_prose(k);
    std::vector<std::size_t> open;
    std::vector<bool> paired(end - first, false);
    for (std::size_t k = first; k < end; ++k) {
        if (!is_bracket(k)) continue;
        if (is_opening(k)) {
            open.push_back(k);
            continue;
        }
        if (open.empty() || partner(text[open.back()]) != text[k]) continue;
        const std::size_t o = open.back();
        open.pop_back();
        paired[o - first] = paired[k - first] = true;
        bool prose_inside = false;
        bool formula_inside = false;
        bool latin_inside = false;
        for (std::size_t m = o + 1; m < k; ++m) {
            prose_inside = prose_inside || is_prose(m);
            formula_inside =
                formula_inside ||
                (kinds[m] == Kind::math_op && !word_hyphen(text, kinds, m, o + 1, k)) ||
                kinds[m] == Kind::greek_text;
            latin_inside = latin_inside || kinds[m] == Kind::latin_text;
        }
        if (latin_inside && !latin_words_only(o, k)) formula_inside = true;
        if (prose_inside || (!formula_inside && (touches_prose(o, k) || stretch_has_prose))) {
            kinds[o] = Kind::punct;
            kinds[k] = Kind::punct;
        }
    }
    for (std::size_t k = first; k < end; ++k) {
        if (!paired[k - first] && is_bracket(k) && touches_prose(k, k)) kinds[k] = Kind::punct;
    }
}

// Signs that stand in prose rather than in a formula read as punctuation: a
// "*", "+" or "-" that starts a line and is followed by a blank (a list
// bullet), a "-" or "+" in front of a number that follows no operand (the
// sign of "温度-3.5℃"), and a "-" between two stretches of prose. A "-" between
// two Latin letters is the hyphen of one word when a word of two letters or
// more stands on one side (e-mail, Wi-Fi; x-y stays a difference).
void prose_signs(std::u32string_view text, std::vector<Kind>& kinds, std::size_t start,
                 std::size_t end) {
    const auto is_operand = [&](std::size_t k) {
        const Kind kind = kinds[k];
        return kind == Kind::digit_run || kind == Kind::latin_text || kind == Kind::greek_text ||
               (kind == Kind::math_op && (text[k] == U')' || text[k] == U']'));
    };
    for (std::size_t k = start; k < end; ++k) {
        if (kinds[k] != Kind::math_op) continue;
        const char32_t c = text[k];
        if (c != U'*' && c != U'+' && c != U'-') continue;
        // Asterisks written against a word of hanzi (见注*。, 重要*说明,
        // **失败**) mark a note or an emphasis: signs of prose, not a product,
        // which would take the computer-braille 16 that reads as the final
        // ing. They follow the word with no operand after them, or open it
        // where nothing stands before them but a blank, a mark or the start.
        if (c == U'*') {
            std::size_t last = k;
            while (last < end && text[last] == U'*' && kinds[last] == Kind::math_op) ++last;
            const bool after_word =
                k > start && kinds[k - 1] == Kind::hanzi_text && (last == end || !is_operand(last));
            const bool before_word =
                last < end && kinds[last] == Kind::hanzi_text &&
                (k == start || kinds[k - 1] == Kind::space || kinds[k - 1] == Kind::punct);
            if (after_word || before_word) {
                for (std::size_t m = k; m < last; ++m) kinds[m] = Kind::punct;
                k = last - 1;
                continue;
            }
        }
        // An asterisk quoted on its own in prose (以“*”标注) is the sign
        // itself, named: no product and no pattern, so the sign of prose.
        if (c == U'*' && k >= start + 2 && k + 1 < end && kinds[k - 2] == Kind::hanzi_text &&
            ((text[k - 1] == U'“' && text[k + 1] == U'”') ||
             (text[k - 1] == U'‘' && text[k + 1] == U'’'))) {
            kinds[k] = Kind::punct;
            continue;
        }
        // A hyphen inside a Latin word (e-mail, Wi-Fi) belongs to the word;
        // one between two stretches of prose is a mark of the prose.
        if (c == U'-' && k > start && k + 1 < end) {
            const Kind left = kinds[k - 1];
            const Kind right = kinds[k + 1];
            if (word_hyphen(text, kinds, k, start, end)) {
                kinds[k] = Kind::latin_text;
                continue;
            }
            const auto prose = [](Kind kind) {
                return kind == Kind::hanzi_text || kind == Kind::ja_text;
            };
            if (prose(left) && prose(right)) {
                kinds[k] = Kind::punct;
                continue;
            }
            // Two hyphens between stretches of prose (这是--例子) are the dash
            // converters write.
            if (prose(left) && right == Kind::math_op && text[k + 1] == U'-' && k + 2 < end &&
                prose(kinds[k + 2])) {
                kinds[k] = kinds[k + 1] = Kind::punct;
                ++k;
                continue;
            }
        }
        if (c == U'-') {
            const Kind left = k > start ? kinds[k - 1] : Kind::space;
            const Kind right = k + 1 < end ? kinds[k + 1] : Kind::space;
            const bool long_left =
                left == Kind::latin_text && k >= start + 2 && kinds[k - 2] == Kind::latin_text;
            // A hyphen between a word and a number (UTF-8, ISO-8859-1) is a
            // mark of the prose; one that ends a word (the prefix Meta- of a
            // key name) belongs to the word.
            if (long_left && right == Kind::digit_run) {
                kinds[k] = Kind::punct;
                continue;
            }
            if (long_left && (right == Kind::space || right == Kind::punct || k + 1 >= end)) {
                kinds[k] = Kind::latin_text;
                continue;
            }
            // A hyphen alone between marks ("-", （-）) is the mark itself.
            if ((left == Kind::punct || left == Kind::space) &&
                (right == Kind::punct || right == Kind::space) && k > start && k + 1 < end &&
                (left == Kind::punct || right == Kind::punct)) {
                kinds[k] = Kind::punct;
                continue;
            }
            // Three numbers joined by hyphens are a date (2016-12-14); two stay
            // a range or a difference.
            if (left == Kind::digit_run && right == Kind::digit_run) {
                std::size_t last = k + 1;
                while (last + 1 < end && kinds[last + 1] == Kind::digit_run) ++last;
                std::size_t first = k - 1;
                while (first > start && kinds[first - 1] == Kind::digit_run) --first;
                const bool third_after =
                    last + 2 < end && text[last + 1] == U'-' && kinds[last + 2] == Kind::digit_run;
                const bool third_before = first >= start + 2 && text[first - 1] == U'-' &&
                                          kinds[first - 2] == Kind::digit_run;
                if (third_after || third_before) {
                    kinds[k] = Kind::punct;
                    continue;
                }
            }
        }
        // A hyphen or two set off by blanks between words, one of them prose
        // or a Latin word of two letters or more (A - Download, 模式 -- 显示),
        // is a dash of the prose; between an operand and a single letter or
        // a number (x - y, n - 1) it stays a minus.
        if (c == U'-') {
            std::size_t after = k + 1;
            if (after < end && text[after] == U'-') ++after;
            if (k > start && after < end && kinds[k - 1] == Kind::space &&
                kinds[after] == Kind::space) {
                std::size_t left = k - 1;
                while (left > start && kinds[left] == Kind::space) --left;
                std::size_t right = after;
                while (right + 1 < end && kinds[right] == Kind::space) ++right;
                const auto wordlike = [&](std::size_t at, int step) {
                    if (kinds[at] == Kind::hanzi_text || kinds[at] == Kind::ja_text) return true;
                    const std::size_t next =
                        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + step);
                    return kinds[at] == Kind::latin_text && next >= start && next < end &&
                           kinds[next] == Kind::latin_text;
                };
                const auto plain = [&](std::size_t at) { return kinds[at] != Kind::math_op; };
                if (kinds[left] != Kind::space && kinds[right] != Kind::space && plain(left) &&
                    plain(right) && (wordlike(left, -1) || wordlike(right, 1))) {
                    for (std::size_t m = k; m < after; ++m) kinds[m] = Kind::punct;
                    k = after - 1;
                    continue;
                }
            }
        }
        std::size_t line = k;
        while (line > 0 && (text[line - 1] == U' ' || text[line - 1] == U'\t')) --line;
        const bool line_start = line == 0 || text[line - 1] == LINE_FEED;
        if (line_start && k + 1 < end && kinds[k + 1] == Kind::space) {
            kinds[k] = Kind::punct;
            continue;
        }
        if (c == U'*' || k + 1 >= end || kinds[k + 1] != Kind::digit_run) continue;
        std::size_t before = k;
        while (before > start && kinds[before - 1] == Kind::space) --before;
        if (before > start && (is_operand(before - 1) || kinds[before - 1] == Kind::math_op)) {
            continue;
        }
        kinds[k] = Kind::punct;
    }
}

// A printf placeholder with a position, a mapping key or a sign among its
// flags (%2$s, %(name)s, %1$.2f, %-20s, %#x) is one computer word after its
// percent sign, written character by character: its dollar, brackets and
// flags are no dollar, brackets, minus or number sign of the prose, and no
// blank parts them from the number before them. The percent sign stays the
// prose's, as in %s and %5d, which the prose already writes as one word. A
// percent sign after a letter or digit (50%) opens none. The end of the
// placeholder from the percent sign at `k`, or NPOS.
std::size_t printf_placeholder_end(std::u32string_view text, std::size_t k, std::size_t end) {
    const auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    std::size_t m = k + 1;
    // A mapping key, a name in brackets (Python's %(count)d): the brackets
    // belong to the placeholder, no brackets of the prose.
    bool keyed = false;
    if (m < end && text[m] == U'(') {
        std::size_t close = m + 1;
        while (close < end && (is_ascii_alnum(text[close]) || text[close] == U'_')) ++close;
        keyed = close > m + 1 && close < end && text[close] == U')';
        if (keyed) m = close + 1;
    }
    // A position: digits and a dollar.
    std::size_t position = m;
    while (!keyed && position < end && digit(text[position])) ++position;
    const bool positional = position > m && position < end && text[position] == U'$';
    if (positional) m = position + 1;
    bool sign = false;
    while (m < end && AsciiSigns(U"-+#0'").contains(text[m])) {
        sign = sign || text[m] != U'0';
        ++m;
    }
    if (!positional && !sign && !keyed) return NPOS;
    const auto skip_count = [&] {
        if (m < end && text[m] == U'*') {
            ++m;
        } else {
            while (m < end && digit(text[m])) ++m;
        }
    };
    skip_count();
    if (m < end && text[m] == U'.') {
        ++m;
        skip_count();
    }
    constexpr std::u32string_view LENGTHS = U"hljztLq";
    const std::size_t lengths = m;
    while (m < end && m - lengths < 2 && LENGTHS.find(text[m]) != std::u32string_view::npos) ++m;
    constexpr std::u32string_view CONVERSIONS = U"diouxXeEfFgGaAcspn";
    if (m >= end || CONVERSIONS.find(text[m]) == std::u32string_view::npos) return NPOS;
    ++m;
    if (m < end && is_ascii_alnum(text[m])) return NPOS;
    return m;
}

void prose_placeholders(std::u32string_view text, std::vector<Kind>& kinds, std::size_t start,
                        std::size_t end) {
    for (std::size_t k = start; k + 2 < end; ++k) {
        if (text[k] != U'%' || (k > start && is_ascii_alnum(text[k - 1]))) continue;
        const std::size_t last = printf_placeholder_end(text, k, end);
        if (last == NPOS) continue;
        for (std::size_t m = k + 1; m < last; ++m) kinds[m] = Kind::latin_text;
        k = last - 1;
    }
}

// A letter or "_": what a name of code starts with.
bool code_name_start(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_';
}

// A character a name of code holds after its first.
bool code_name_char(char32_t c) { return code_name_start(c) || (c >= U'0' && c <= U'9'); }

// A name qualified by "::" (APT::Get::Assume-Yes, std::string) is one
// computer word: its colons are no marks of the prose. Each name starts with
// a letter or "_" and holds letters, digits, "_" and hyphens between them.
void prose_scoped_names(std::u32string_view text, std::vector<Kind>& kinds, std::size_t start,
                        std::size_t end) {
    const auto letter = code_name_start;
    const auto name_char = code_name_char;
    // The end of the name from `at`, or `at` when none starts there.
    const auto name_end = [&](std::size_t at) {
        if (at >= end || !letter(text[at])) return at;
        std::size_t m = at + 1;
        while (m < end &&
               (name_char(text[m]) || (text[m] == U'-' && m + 1 < end && name_char(text[m + 1]))))
            ++m;
        return m;
    };
    const auto scope_at = [&](std::size_t at) {
        return at + 2 < end && text[at] == U':' && text[at + 1] == U':' && letter(text[at + 2]);
    };
    for (std::size_t k = start; k < end;) {
        if (!letter(text[k]) || (k > start && (name_char(text[k - 1]) || text[k - 1] == U':'))) {
            ++k;
            continue;
        }
        std::size_t last = name_end(k);
        if (!scope_at(last)) {
            k = last;
            continue;
        }
        while (scope_at(last)) last = name_end(last + 2);
        for (std::size_t m = k; m < last; ++m) kinds[m] = Kind::latin_text;
        k = last;
    }
}

// Code of typed languages in prose is one computer word, its marks no marks
// of the prose and no formula: a generic type, a name of two characters or
// more right before "<" and its matching ">" (Vec<T>, io::Result<T>,
// HashMap<K, V>, Result<()>, Box<dyn Error>); an attribute, "#[" or "#!["
// to its matching "]" (#[cfg(test)], #[derive(Debug, Clone)]); and a
// reference, "&" right before a name or a lifetime (&str, &mut T, &'a str).
// Inside a type or an attribute a blank stands only after a comma or after
// one of the keywords dyn, impl, mut and const, and stays a blank between
// two words. f<x>, a<b>c and ab<cd>2 stay formulas; "A & B" and R&D keep the
// ampersand of the prose. A failed scan is not begun again inside itself,
// so the pass stays linear.
void prose_code_types(std::u32string_view text, std::vector<Kind>& kinds, std::size_t start,
                      std::size_t end) {
    const auto letter = code_name_start;
    const auto name_char = code_name_char;
    const auto word_before = [&](std::size_t at) {
        return at > start && (name_char(text[at - 1]) || text[at - 1] == U':');
    };
    // Whether a blank at `at` may stand inside a type or an attribute.
    const auto inner_blank = [&](std::size_t at, std::size_t from) {
        if (at == from || text[at - 1] == U',') return true;
        std::size_t word = at;
        while (word > from && name_char(text[word - 1])) --word;
        const std::u32string_view keyword = text.substr(word, at - word);
        return keyword == U"dyn" || keyword == U"impl" || keyword == U"mut" || keyword == U"const";
    };
    // The end past the bracket that closes the one at `open`, scanning the
    // characters of code only, or NPOS; `failed` is where the scan stopped.
    const auto close_of = [&](std::size_t open, char32_t opening, char32_t closing,
                              std::size_t& failed) {
        std::size_t depth = 0;
        for (std::size_t m = open; m < end; ++m) {
            const char32_t c = text[m];
            if (c == opening) {
                ++depth;
            } else if (c == closing) {
                if (--depth == 0) {
                    if (m + 1 < end && name_char(text[m + 1])) break;
                    return m + 1;
                }
            } else if (c == U' ') {
                if (m + 1 >= end || text[m + 1] == U' ' || !inner_blank(m, open + 1)) break;
            } else if (c <= U' ' || c >= 0x7F || AsciiSigns(U"{}|`~\\\"$").contains(c)) {
                break;
            } else if (opening == U'<' && !name_char(c) &&
                       !AsciiSigns(U":&'()[],;*<>").contains(c)) {
                break;
            }
            failed = m + 1;
        }
        return NPOS;
    };
    const auto mark = [&](std::size_t from, std::size_t to) {
        for (std::size_t m = from; m < to; ++m) {
            if (text[m] != U' ') kinds[m] = Kind::latin_text;
        }
    };
    // Marks from `from` to the bracket that closes the one at `open`; where
    // the scan goes on: after the close, or after where it failed.
    const auto take_bracketed = [&](std::size_t from, std::size_t open, char32_t opening,
                                    char32_t closing) {
        std::size_t failed = open + 1;
        if (const std::size_t close = close_of(open, opening, closing, failed); close != NPOS) {
            mark(from, close);
            return close;
        }
        return std::max(failed, open + 1);
    };
    for (std::size_t k = start; k < end;) {
        const char32_t c = text[k];
        if (c == U'&' && !word_before(k) && k + 1 < end &&
            (letter(text[k + 1]) || (text[k + 1] == U'\'' && k + 2 < end && letter(text[k + 2])))) {
            mark(k, text[k + 1] == U'\'' ? k + 2 : k + 1);
            k += 2;
            continue;
        }
        if (c == U'#' && !word_before(k)) {
            const std::size_t open = k + 1 < end && text[k + 1] == U'!' ? k + 2 : k + 1;
            if (open < end && text[open] == U'[') {
                k = take_bracketed(k, open, U'[', U']');
                continue;
            }
        }
        if (!letter(c) || word_before(k)) {
            ++k;
            continue;
        }
        // The name, scoped or not; its last part holds two characters or more.
        std::size_t name = k;
        std::size_t part = k;
        while (name < end) {
            if (name_char(text[name])) {
                ++name;
            } else if (name + 2 < end && text[name] == U':' && text[name + 1] == U':' &&
                       letter(text[name + 2])) {
                name += 2;
                part = name;
            } else {
                break;
            }
        }
        if (name - part < 2 || name >= end || text[name] != U'<' || name + 1 >= end ||
            !(letter(text[name + 1]) || AsciiSigns(U"&'([").contains(text[name + 1]))) {
            k = name;
            continue;
        }
        k = take_bracketed(k, name, U'<', U'>');
    }
}

// Command-line words in prose are Latin words, written character by
// character, not formulas: an option ("-W", "--password", "--port=5432"),
// an absolute path ("/etc/passwd", "~/.bashrc", "./configure"), a file
// pattern ("*.vim", "*.[ch]") and a setting
// ("jobmode=fail", "PID=1", "since="). Each starts where no operand stands
// before it and runs over the characters such a word is made of; a mark that
// ends it (。 , . ) belongs to the prose. A single letter before "=" (x=2)
// stays a formula. A command of an editor's command line (":w", ":%s/a/b/g",
// ":!ls", ":help") and a shell command after "!" ("!ls") are such words too,
// where a blank or the start stands before them: their colon is no colon of
// the prose. So is an operator of code named on its own ("==", "!=", "&&",
// "->", ">="): two or three ASCII signs, one of them a comparison, an
// assignment or a logical sign, with neither a letter nor another sign
// against it, one word and not two relations of a formula or two marks.
bool is_operator_sign(char32_t c) { return AsciiSigns(U"=!<>&|+-*/^~").contains(c); }

// The end of the operator named on its own at `k` (see above), or `k`.
std::size_t named_operator_end(std::u32string_view text, std::size_t k, std::size_t start,
                               std::size_t end) {
    // Only a blank, a quotation mark or a mark of the prose may stand
    // against the operator; against a word of the prose its signs are the
    // prose's own (<模式>=<替换串>, <名>-<版本>).
    const auto apart = [&](char32_t c) {
        return is_space(c) || std::u32string_view(U"\"'`“”‘’「」『』（）：，。、；！？").find(c) !=
                                  std::u32string_view::npos;
    };
    if (!is_operator_sign(text[k]) || (k > start && !apart(text[k - 1]))) return k;
    std::size_t last = k;
    while (last < end && last - k < 4 && is_operator_sign(text[last])) ++last;
    if (last - k < 2 || last - k > 3 || (last < end && !apart(text[last]))) return k;
    const bool relation = std::any_of(text.begin() + static_cast<std::ptrdiff_t>(k),
                                      text.begin() + static_cast<std::ptrdiff_t>(last),
                                      [](char32_t c) { return AsciiSigns(U"=<>&|").contains(c); });
    return relation ? last : k;
}

bool is_code_word_char(char32_t c) {
    return is_ascii_alnum(c) || AsciiSigns(U"-_./~+=").contains(c);
}

void prose_code_words(std::u32string_view text, std::vector<Kind>& kinds, std::size_t start,
                      std::size_t end) {
    const auto operand_before = [&](std::size_t k) {
        if (k == start) return false;
        const Kind kind = kinds[k - 1];
        return kind == Kind::latin_text || kind == Kind::digit_run || kind == Kind::greek_text ||
               AsciiSigns(U")]}").contains(text[k - 1]) || is_code_word_char(text[k - 1]);
    };
    // The end of a value placeholder in angle brackets that opens at `at`
    // straight after "=" (--include-dir=<dir>, KEY=<value>): a name of
    // letters, digits, "-", "_" and "." closed by ">", part of the word as
    // the value it stands for would be; `at` where there is none.
    const auto placeholder_end = [&](std::size_t at) {
        if (at <= start || at >= end || text[at - 1] != U'=' || text[at] != U'<') return at;
        std::size_t close = at + 1;
        while (close < end &&
               (is_ascii_alnum(text[close]) || AsciiSigns(U"-_.").contains(text[close]))) {
            ++close;
        }
        return close > at + 1 && close < end && text[close] == U'>' ? close + 1 : at;
    };
    // The end of the word from `from`, a closing mark of the prose trimmed.
    const auto word_end = [&](std::size_t from) {
        std::size_t last = from;
        while (last < end && is_code_word_char(text[last])) ++last;
        if (const std::size_t after = placeholder_end(last); after != last) {
            last = after;
            while (last < end && is_code_word_char(text[last])) ++last;
        }
        while (last > from && AsciiSigns(U".,").contains(text[last - 1])) {
            --last;
        }
        return last;
    };
    const auto letter_at = [&](std::size_t k) {
        return k < end &&
               ((text[k] >= U'a' && text[k] <= U'z') || (text[k] >= U'A' && text[k] <= U'Z'));
    };
    // Japanese prose (a kana in the stretch) writes its commands' marks as
    // its own.
    const bool kana = std::any_of(kinds.begin() + static_cast<std::ptrdiff_t>(start),
                                  kinds.begin() + static_cast<std::ptrdiff_t>(end),
                                  [](Kind kind) { return kind == Kind::ja_text; });
    std::size_t k = start;
    while (k < end) {
        const char32_t c = text[k];
        if (!kana) {
            if (const std::size_t last = named_operator_end(text, k, start, end); last != k) {
                for (std::size_t m = k; m < last; ++m) kinds[m] = Kind::latin_text;
                k = last;
                continue;
            }
        }
        std::size_t body = NPOS;
        if (c == U'-' && !operand_before(k)) {
            const std::size_t dashes = k + 1 < end && text[k + 1] == U'-' ? k + 2 : k + 1;
            if (letter_at(dashes)) body = dashes;
        } else if ((c == U':' || c == U'!') && !kana && (k == start || is_space(text[k - 1]))) {
            std::size_t name = k + 1;
            if (c == U':' && name < end && (text[name] == U'!' || text[name] == U'%')) ++name;
            if (letter_at(name)) {
                body = name;
            } else if (c == U':' && name == k + 2 && text[k + 1] == U'!' &&
                       (name == end || is_space(text[name]))) {
                // ":!" on its own, the command to come after it.
                kinds[k] = kinds[k + 1] = Kind::latin_text;
                k = name;
                continue;
            }
        } else if ((c == U'/' || c == U'~' || c == U'.') && !operand_before(k)) {
            std::size_t slash = k;
            if (c != U'/') {
                slash = k + 1;
                if (c == U'.' && slash < end && text[slash] == U'.') ++slash;
            }
            if (slash < end && text[slash] == U'/' && slash + 1 < end &&
                (is_ascii_alnum(text[slash + 1]) || text[slash + 1] == U'.' ||
                 text[slash + 1] == U'_')) {
                body = slash + 1;
            }
        } else if (c == U'*' && !operand_before(k) && k + 2 < end && text[k + 1] == U'.' &&
                   letter_at(k + 2)) {
            body = k + 1;  // a file pattern: *.vim
        } else if (c == U'*' && !operand_before(k) && k + 2 < end && text[k + 1] == U'.' &&
                   text[k + 2] == U'[') {
            // A file pattern with a class of letters (*.[ch]) runs to the
            // class's closing bracket, letters only inside it.
            std::size_t close = k + 3;
            while (close < end && letter_at(close)) ++close;
            if (close > k + 3 && close < end && text[close] == U']') {
                std::size_t last = close + 1;
                if (last < end && is_code_word_char(text[last])) last = word_end(last);
                if (last >= end || kinds[last] != Kind::math_op ||
                    AsciiSigns(U")]|").contains(text[last])) {
                    for (std::size_t m = k; m < last; ++m) kinds[m] = Kind::latin_text;
                    k = last;
                    continue;
                }
            }
        } else if (c == U'=' && k >= start + 2 && kinds[k - 1] == Kind::latin_text &&
                   kinds[k - 2] == Kind::latin_text) {
            const std::size_t last = word_end(k + 1);
            // The setting ends at a blank, the prose, a mark or a closing
            // bracket, not at an operator.
            if (last >= end || kinds[last] != Kind::math_op ||
                AsciiSigns(U")]|").contains(text[last])) {
                for (std::size_t m = k; m < last; ++m) kinds[m] = Kind::latin_text;
                k = std::max(last, k + 1);
                continue;
            }
        }
        if (body == NPOS) {
            ++k;
            continue;
        }
        std::size_t last = word_end(body);
        // A command's "!" after its name forces it (:q!, :w!).
        if (c == U':' && last < end && text[last] == U'!' && last > body) ++last;
        // No formula opens with two minus signs: a long option is a word of
        // its own where a "*" closes it, standing for the rest of its name
        // (--table-*), and where its value is a placeholder in the prose's
        // own script (--quotestr=<正規表現>), which no formula holds.
        bool long_option = false;
        if (c == U'-' && body == k + 2 && last < end) {
            if (text[last] == U'*' && (last + 1 == end || is_space(text[last + 1]))) {
                ++last;
                long_option = true;
            } else if (text[last] == U'<' && text[last - 1] == U'=' && last + 1 < end &&
                       text[last + 1] > 0x7F) {
                long_option = true;
            } else if (text[last] == U'[' && last + 1 < end && text[last + 1] == U'=') {
                // Its value is optional, in brackets after its name
                // (--reflink[=always]): the name is still the word.
                long_option = true;
            }
        }
        const bool has_letter = std::any_of(
            text.begin() + static_cast<std::ptrdiff_t>(body),
            text.begin() + static_cast<std::ptrdiff_t>(last),
            [](char32_t ch) { return (ch >= U'a' && ch <= U'z') || (ch >= U'A' && ch <= U'Z'); });
        if (!has_letter || (!long_option && last < end && kinds[last] == Kind::math_op &&
                            !AsciiSigns(U")]|").contains(text[last]))) {
            ++k;
            continue;
        }
        for (std::size_t m = k; m < last; ++m) kinds[m] = Kind::latin_text;
        k = last;
    }
}

// A path or file pattern with a brace group of alternatives
// (refs/{heads,tags}/, *.{c,h}, src/{a,b}.txt) is one computer word: the group,
// written without blanks, holds two names or more kept apart by commas and
// touches a "/" or "." of the path on one side. The word runs over the
// characters of the path on both sides; a mark that ends it (。 , . ) belongs
// to the prose. A set in a formula ({a,b}) touches no path and is left alone.
void prose_brace_paths(std::u32string_view text, std::vector<Kind>& kinds, std::size_t start,
                       std::size_t end) {
    const auto name_char = [](char32_t c) {
        return is_ascii_alnum(c) || c == U'_' || c == U'-' || c == U'.';
    };
    const auto path_char = [](char32_t c) { return c == U'/' || c == U'.'; };
    for (std::size_t k = start; k < end; ++k) {
        if (text[k] != U'{') continue;
        std::size_t close = k + 1;
        std::size_t commas = 0;
        bool name = false;
        for (; close < end; ++close) {
            const char32_t c = text[close];
            if (name_char(c)) {
                name = true;
            } else if (c == U',' && name) {
                ++commas;
                name = false;
            } else {
                break;
            }
        }
        if (close >= end || text[close] != U'}' || commas == 0 || !name) {
            k = close - 1;
            continue;
        }
        const bool path_before = k > start && path_char(text[k - 1]);
        const bool path_after = close + 1 < end && path_char(text[close + 1]);
        if (!path_before && !path_after) {
            k = close;
            continue;
        }
        // A file pattern's wildcards belong to the word (*.{c,h}, src/*/{a,b}).
        const auto word_char = [](char32_t c) { return is_code_word_char(c) || c == U'*'; };
        std::size_t first = k;
        while (first > start && word_char(text[first - 1])) --first;
        std::size_t last = close + 1;
        while (last < end && word_char(text[last])) ++last;
        while (last > close + 1 && AsciiSigns(U".,").contains(text[last - 1])) --last;
        for (std::size_t m = first; m < last; ++m) kinds[m] = Kind::latin_text;
        k = last - 1;
    }
}

// Tokens of spreadsheet and interface text are computer words, written
// character by character in computer braille, not formulas or prose marks:
// a cell range ("A1:B2", "AB12:C3", "$A$1:$B$2") or an absolute reference
// ("$A$1"), an anchored pattern ("^[a-z]+$"), a function call written without blanks
// ("SUM(A1;B2)", "=VLOOKUP(A1;B1:C9;2)"; a name of two capitals or more, an
// equals sign before it kept when it opens the token) or a call of code
// ("print(x)", "max(a,b)", "foo()"; a name of two letters or more, or the
// letter of a message placeholder: "%s()"), the placeholders
// "<?>" and "<*>" of a dialog text, and a template's variable between two
// dollars ($name$; names_a_variable tells it from a formula), which keeps
// its dollars. Each token is found by one forward scan that a failed call
// skips, so the pass stays linear.
void prose_sheet_tokens(std::u32string_view text, std::vector<Kind>& kinds, std::size_t start,
                        std::size_t end) {
    const auto upper = [](char32_t c) { return c >= U'A' && c <= U'Z'; };
    const auto letter = [&](char32_t c) { return upper(c) || (c >= U'a' && c <= U'z'); };
    const auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    // The end of a cell reference at `at` (one to three letters, then
    // digits, either part made absolute by a dollar before it: $A$1), or
    // NPOS.
    const auto reference_end = [&](std::size_t at) {
        std::size_t k = at;
        if (k < end && text[k] == U'$') ++k;
        const std::size_t letters = k;
        while (k < end && k - letters < 3 && letter(text[k])) ++k;
        if (k == letters || k >= end) return NPOS;
        if (text[k] == U'$') ++k;
        if (k >= end || !digit(text[k])) return NPOS;
        while (k < end && digit(text[k])) ++k;
        if (k < end && (letter(text[k]) || digit(text[k]))) return NPOS;
        return k;
    };
    const auto has_dollar = [&](std::size_t from, std::size_t to) {
        return std::find(text.begin() + static_cast<std::ptrdiff_t>(from),
                         text.begin() + static_cast<std::ptrdiff_t>(to),
                         U'$') != text.begin() + static_cast<std::ptrdiff_t>(to);
    };
    const auto mark = [&](std::size_t from, std::size_t to) {
        for (std::size_t m = from; m < to; ++m) kinds[m] = Kind::latin_text;
    };
    const auto word_before = [&](std::size_t at) {
        return at > start && (is_ascii_alnum(text[at - 1]) || text[at - 1] == U'_');
    };
    std::size_t pattern_tried = start;
    std::size_t k = start;
    while (k < end) {
        const char32_t c = text[k];
        if (c == U'<' && k + 2 < end && (text[k + 1] == U'?' || text[k + 1] == U'*') &&
            text[k + 2] == U'>') {
            mark(k, k + 3);
            k += 3;
            continue;
        }
        if (c == U'$' && !word_before(k)) {
            std::size_t close = k + 1;
            while (close < end && letter(text[close])) ++close;
            if (close < end && text[close] == U'$' &&
                names_a_variable(text.substr(k + 1, close - k - 1)) &&
                (close + 1 == end || !is_ascii_alnum(text[close + 1]))) {
                mark(k, close + 1);
                k = close + 1;
                continue;
            }
        }
        // An anchored pattern (^[a-z]+$, ^v[0-9]+$) runs from its caret to
        // its dollar without a blank, all of it ASCII.
        if (c == U'^' && !word_before(k) && k >= pattern_tried) {
            std::size_t close = k + 1;
            while (close < end && text[close] > U' ' && text[close] < 0x7F && text[close] != U'$') {
                ++close;
            }
            if (close > k + 1 && close < end && text[close] == U'$' &&
                (close + 1 == end || !is_ascii_alnum(text[close + 1]))) {
                mark(k, close + 1);
                k = close + 1;
                continue;
            }
            // A caret before `close` stops where this one stopped and fails
            // alike: it is not scanned again, so a run of carets stays linear.
            pattern_tried = close;
        }
        if (!(letter(c) || c == U'$') || word_before(k)) {
            ++k;
            continue;
        }
        if (const std::size_t first = reference_end(k); first != NPOS) {
            if (first + 1 < end && text[first] == U':') {
                if (const std::size_t second = reference_end(first + 1); second != NPOS) {
                    mark(k, second);
                    k = second;
                    continue;
                }
            }
            // An absolute reference ($A$1, A$1) is a token of its own; a bare
            // A1 is a letter and a number of the text.
            if (has_dollar(k, first)) {
                mark(k, first);
                k = first;
                continue;
            }
        }
        if (!letter(c)) {
            ++k;
            continue;
        }
        std::size_t name = k;
        while (name < end && (upper(text[name]) || digit(text[name]) || text[name] == U'.')) ++name;
        const bool sheet_call = name - k >= 2 && upper(text[k + 1]);
        if (!sheet_call) {
            // A call of code (print(x), os.path.join(a,b), foo()): a name of
            // two letters or more in any case; f(x) stays a formula.
            name = k;
            while (name < end && (letter(text[name]) || digit(text[name]) || text[name] == U'_' ||
                                  text[name] == U'.')) {
                ++name;
            }
        }
        // A method called on a variable of one letter (a.add(b), v.len()) is
        // a call of code too, the method's name two letters or more; f.g(x)
        // stays a formula.
        const auto method_call = [&] {
            std::size_t after_dot = name;
            while (after_dot > k && text[after_dot - 1] != U'.') --after_dot;
            return after_dot > k + 1 && name - after_dot >= 2 && letter(text[after_dot]);
        };
        // A message placeholder in place of the name (%s(), %s(%d)) calls
        // the function it stands for.
        const bool placeholder_name = k > start && text[k - 1] == U'%' && name == k + 1;
        const bool code_call =
            !sheet_call &&
            (placeholder_name ||
             (name - k >= 2 && (letter(text[k + 1]) || text[k + 1] == U'_' || method_call())));
        if ((!sheet_call && !code_call) || name >= end || text[name] != U'(') {
            k = std::max(name, k + 1);
            continue;
        }
        // The call runs to its matching parenthesis, with no blank inside.
        std::size_t depth = 0;
        std::size_t close = name;
        for (; close < end; ++close) {
            const char32_t d = text[close];
            if (d == U'(') {
                ++depth;
            } else if (d == U')') {
                if (--depth == 0) break;
            } else if (d >= 0x80 || d <= U' ') {
                break;
            }
        }
        if (close >= end || text[close] != U')' || depth != 0) {
            k = std::max(close, k + 1);
            continue;
        }
        std::size_t from = k;
        if (sheet_call && k > start && text[k - 1] == U'=' &&
            (k - 1 == start || !word_before(k - 1)))
            --from;
        mark(from, close + 1);
        k = close + 1;
    }
}

// Angle brackets around a web or mail address (<https://gnu.org/>,
// <name@example.org>) are the text's own brackets, not comparisons; so are
// those around a placeholder word of prose (<文件名>, <file-name>, <名称2>),
// written without blanks, holding a word of the text's script or a Latin
// word of two letters or more, with no number right outside them (2<ab>3
// stays a formula).
// Whether the text inside angle brackets is the name of an element of
// markup with the slash that closes it or ends it (/b, image/): a letter
// first, then letters, digits, "-", "_", ".", ":".
bool element_tag(std::u32string_view inside) {
    const bool closing = inside.starts_with(U'/');
    const bool empty = inside.ends_with(U'/');
    if (closing == empty) return false;
    const std::u32string_view name = inside.substr(closing ? 1 : 0, inside.size() - 1);
    if (name.empty() || !code_name_start(name.front()) || name.front() == U'_') return false;
    return std::all_of(name.begin(), name.end(), [](char32_t c) {
        return code_name_char(c) || c == U'-' || c == U'.' || c == U':';
    });
}

void prose_angle_brackets(std::u32string_view text, std::vector<Kind>& kinds, std::size_t start,
                          std::size_t end) {
    const auto prose = [](Kind kind) { return kind == Kind::hanzi_text || kind == Kind::ja_text; };
    const bool kana = std::any_of(kinds.begin() + static_cast<std::ptrdiff_t>(start),
                                  kinds.begin() + static_cast<std::ptrdiff_t>(end),
                                  [](Kind kind) { return kind == Kind::ja_text; });
    for (std::size_t k = start; k + 2 < end; ++k) {
        // A generic type's brackets are code already (prose_code_types).
        if (text[k] != U'<' || kinds[k] == Kind::latin_text) continue;
        std::size_t last = k + 1;
        bool mail = false;
        bool word = false;
        std::size_t latin_letters = 0;
        // A placeholder may stand in them (<%s>): its percent sign opens it.
        while (last < end && (kinds[last] == Kind::latin_text || kinds[last] == Kind::digit_run ||
                              prose(kinds[last]) || (last == k + 1 && text[last] == U'%') ||
                              AsciiSigns(U"@.-_:/").contains(text[last]))) {
            mail = mail || text[last] == U'@';
            word = word || prose(kinds[last]);
            if (kinds[last] == Kind::latin_text) ++latin_letters;
            ++last;
        }
        if (last == k + 1 || last >= end || text[last] != U'>') continue;
        const std::u32string_view inside = text.substr(k + 1, last - k - 1);
        const bool address = kinds[k + 1] == Kind::latin_text &&
                             (mail || inside.find(U"://") != std::u32string_view::npos);
        const bool outside_number = (k > start && kinds[k - 1] == Kind::digit_run) ||
                                    (last + 1 < end && kinds[last + 1] == Kind::digit_run);
        const bool printf_placeholder =
            text[k + 1] == U'%' && last > k + 2 && kinds[last - 1] == Kind::latin_text &&
            latin_letters <= 3 && placeholder_letters(text, last - latin_letters, last, k + 1);
        // A function key's name (<F1>, <F12>) is a key's name as <ESC> is, in
        // Chinese prose.
        const bool function_key = !kana && inside.size() >= 2 && inside.size() <= 3 &&
                                  inside[0] == U'F' &&
                                  std::all_of(inside.begin() + 1, inside.end(),
                                              [](char32_t ch) { return ch >= U'0' && ch <= U'9'; });
        const bool placeholder =
            (word || latin_letters >= 2 || printf_placeholder || function_key) && !outside_number &&
            inside.find(U"/") == std::u32string_view::npos &&
            inside.find(U":") == std::u32string_view::npos;
        // An element tag of markup that its slash opens or closes (<image/>,
        // </b>), or that opens an element the text closes further on (<b> …
        // </b>), is held in the brackets of the prose as an address is, its
        // name and slash one computer word: no relations, no division. A tag
        // quoted between grave accents (`<url/>`) is left to them.
        const bool quoted = k > start && text[k - 1] == U'`';
        const bool tag =
            !quoted &&
            (element_tag(inside) ||
             (element_tag(std::u32string(inside) + U'/') &&
              text.substr(last + 1, end - last - 1).find(U"</" + std::u32string(inside) + U'>') !=
                  std::u32string_view::npos));
        if (!address && !placeholder && !tag) continue;
        kinds[k] = Kind::punct;
        kinds[last] = Kind::punct;
        if (address || tag) {
            for (std::size_t m = k + 1; m < last; ++m) kinds[m] = Kind::latin_text;
        }
        k = last;
    }
}

// A "|" between two hanzi is the bar of the text. A "/" between words of prose is the slash of the
// text (和/或, 文件/目录, HTTP/2, TCP/IP, and/or, A/B), not a division: it stands next to a word of
// the text's own script, or between Latin or digit operands of which one is
// a Latin word of two letters or more or both are single capitals, with no
// operator right outside them, or between the three numbers of a date
// (2001/8/30). Two numbers (1/2) and single small letters (x/y, a/2) stay
// formulas.
void prose_slashes(std::u32string_view text, std::vector<Kind>& kinds, std::size_t start,
                   std::size_t end) {
    const auto prose = [](Kind kind) { return kind == Kind::hanzi_text || kind == Kind::ja_text; };
    const auto operand = [](Kind kind) {
        return kind == Kind::latin_text || kind == Kind::digit_run;
    };
    for (std::size_t k = start + 1; k + 1 < end; ++k) {
        if (kinds[k] != Kind::math_op) continue;
        const Kind left = kinds[k - 1];
        const Kind right = kinds[k + 1];
        // A bar between two hanzi (是|否) parts two words of the text, as
        // ｜ does; it is no absolute value.
        if (text[k] == U'|' && left == Kind::hanzi_text && right == Kind::hanzi_text) {
            kinds[k] = Kind::punct;
            continue;
        }
        if (text[k] != U'/') continue;
        if (prose(left) || prose(right)) {
            kinds[k] = Kind::punct;
            continue;
        }
        // Set off by blanks (和 / 或, Tools / Options) it is the slash of the
        // text when a word of the text's script or a Latin word of two
        // letters or more stands beyond a blank; 1 / 2 and x / y stay
        // formulas.
        if (left == Kind::space && right == Kind::space) {
            std::size_t before = k - 1;
            while (before > start && kinds[before] == Kind::space) --before;
            std::size_t after = k + 1;
            while (after + 1 < end && kinds[after] == Kind::space) ++after;
            const auto word_at = [&](std::size_t at, std::size_t next) {
                return prose(kinds[at]) || (kinds[at] == Kind::latin_text && next >= start &&
                                            next < end && kinds[next] == Kind::latin_text);
            };
            if (kinds[before] != Kind::space && kinds[after] != Kind::space &&
                kinds[before] != Kind::math_op && kinds[after] != Kind::math_op &&
                (word_at(before, before - 1) || word_at(after, after + 1))) {
                kinds[k] = Kind::punct;
            }
            continue;
        }
        if (!operand(left) || !operand(right)) continue;
        // Three numbers joined by slashes are a date (2001/8/30), not a
        // chain of fractions.
        if (left == Kind::digit_run && right == Kind::digit_run) {
            std::size_t first = k - 1;
            while (first > start && kinds[first - 1] == Kind::digit_run) --first;
            std::size_t last = k + 1;
            while (last + 1 < end && kinds[last + 1] == Kind::digit_run) ++last;
            const bool third_after = last + 2 < end && text[last + 1] == U'/' &&
                                     kinds[last + 1] != Kind::digit_run &&
                                     kinds[last + 2] == Kind::digit_run;
            const bool third_before = first >= start + 2 && text[first - 1] == U'/' &&
                                      kinds[first - 2] == Kind::digit_run;
            if (third_after || third_before) kinds[k] = Kind::punct;
            continue;
        }
        std::size_t first = k - 1;
        while (first > start && kinds[first - 1] == left) --first;
        std::size_t last = k + 1;
        while (last + 1 < end && kinds[last + 1] == right) ++last;
        // A bracket around the pair ((HTTP/2)) and the next slash of a chain
        // (TCP/IP/UDP) are no operators of it.
        const auto operator_at = [&](std::size_t at) {
            return kinds[at] == Kind::math_op && !AsciiSigns(U"()[]/").contains(text[at]);
        };
        if ((first > start && operator_at(first - 1)) ||
            (last + 1 < end && operator_at(last + 1))) {
            continue;
        }
        // A Latin run [from, to] of two letters or more.
        const auto word = [](Kind kind, std::size_t from, std::size_t to) {
            return kind == Kind::latin_text && to > from;
        };
        const auto capital = [&](Kind kind, std::size_t at) {
            const char32_t c = core::fold_fullwidth(text[at]).value_or(text[at]);
            return kind == Kind::latin_text && c >= U'A' && c <= U'Z';
        };
        const bool single_capitals =
            first == k - 1 && last == k + 1 && capital(left, first) && capital(right, last);
        if (word(left, first, k - 1) || word(right, k + 1, last) || single_capitals) {
            kinds[k] = Kind::punct;
        }
    }
}

bool is_url_char(char32_t c) {
    if (c >= 0x80) return false;
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) {
        return true;
    }
    return AsciiSigns(U"-._~:/?#[]@!$&'()*+,;=%").contains(c);
}

// A character that continues an address or word before "www." (which then
// starts no address of its own).
bool inside_address(char32_t c) { return is_url_char(c) && !AsciiSigns(U"([{'<").contains(c); }

// A web address ("https://example.com/a?b=1", "www.example.com") is one Latin
// word, written character by character, not a chain of formulas: its "/",
// "=" and "?" are no operators. The address runs from its scheme (letters
// before "://") or "www." to the first character that cannot stand in an
// address; a mark that ends it (。 , . ) ) belongs to the prose.
void prose_urls(std::u32string_view text, std::vector<Kind>& kinds, std::size_t start,
                std::size_t end) {
    constexpr std::u32string_view SCHEME_END = U"://";
    constexpr std::u32string_view WWW = U"www.";
    std::size_t k = start;
    while (k < end) {
        std::size_t first = NPOS;
        std::size_t body = NPOS;
        // The first character asked before the rest: it rules out nearly
        // every position.
        if (text[k] == SCHEME_END.front() && text.substr(k).starts_with(SCHEME_END) && k > start) {
            first = k;
            while (first > start && kinds[first - 1] == Kind::latin_text && text[first - 1] < 0x80)
                --first;
            // A placeholder may stand for the scheme (%s://): its letter
            // after the percent sign, which stays the prose's.
            const bool placeholder = first + 1 == k && first > start && text[first - 1] == U'%';
            if (first + 2 <= k || placeholder) body = k + SCHEME_END.size();
            // A scheme with no address after it (https:// 前缀, %s://) is
            // still one word of its own.
            if (body != NPOS && (body >= end || !is_url_char(text[body]))) {
                for (std::size_t m = first; m < body; ++m) kinds[m] = Kind::latin_text;
                k = body;
                continue;
            }
        } else if (text[k] == WWW.front() && text.substr(k).starts_with(WWW) &&
                   (k == start || !inside_address(text[k - 1]))) {
            first = k;
            body = k + WWW.size();
        }
        if (body == NPOS || body >= end || !is_url_char(text[body])) {
            ++k;
            continue;
        }
        std::size_t last = body;
        while (last < end && is_url_char(text[last])) ++last;
        // A closing bracket ends the address unless the address opened it.
        // The counts are taken once and follow the trimming, so a long tail
        // of brackets costs one pass.
        std::array<std::ptrdiff_t, 4> count{};  // ( ) [ ]
        constexpr std::u32string_view BRACKETS = U"()[]";
        for (std::size_t m = first; m < last; ++m) {
            const auto at = BRACKETS.find(text[m]);
            if (at != std::u32string_view::npos) ++count[at];
        }
        while (last > body) {
            const char32_t c = text[last - 1];
            const auto at = BRACKETS.find(c);
            if (at == 1 || at == 3) {
                if (count[at - 1] >= count[at]) break;
                --count[at];
            } else if (!AsciiSigns(U".,;:!?'").contains(c)) {
                break;
            }
            --last;
        }
        for (std::size_t m = first; m < last; ++m) kinds[m] = Kind::latin_text;
        k = last;
    }
}

}  // namespace

core::SegmentKind char_category(char32_t ch) {
    if (is_hanzi(ch)) return Kind::hanzi_text;
    // Kana is Japanese prose whatever the profile: under another language it
    // is reported as text that language cannot write, not as punctuation.
    if (ja::is_kana(ch)) return Kind::ja_text;
    if (is_digit(ch)) return Kind::digit_run;
    if (is_latin(ch)) return Kind::latin_text;
    if (is_greek(ch)) return Kind::greek_text;
    if (is_space(ch)) return Kind::space;
    if (!core::is_printable(ch)) return Kind::unknown;
    if (is_bare_operator(ch)) return Kind::math_op;
    if (ch >= 128 && !core::fold_fullwidth(ch) && core::is_math_symbol(ch)) return Kind::math_op;
    return Kind::punct;
}

std::vector<ProtectedRegion> find_protected_regions(std::u32string_view text) {
    std::vector<ProtectedRegion> regions = inline_math_spans(text);
    const std::size_t math_count = regions.size();
    // Phonetic candidates that share no character with a math region; one
    // forward index over the math regions serves the whole run.
    std::size_t at = 0;
    for (const ProtectedRegion& candidate : phonetic_spans(text)) {
        while (at < math_count && regions[at].end <= candidate.start) ++at;
        if (at < math_count && regions[at].start < candidate.end) continue;
        regions.push_back(candidate);
    }
    std::inplace_merge(
        regions.begin(), regions.begin() + static_cast<std::ptrdiff_t>(math_count), regions.end(),
        [](const ProtectedRegion& a, const ProtectedRegion& b) { return a.start < b.start; });
    return regions;
}

namespace {

// The buffers of one text's segmentation, kept by each thread from block to
// block: a text of many short paragraphs otherwise allocated them all anew
// for every one. A buffer grown past KEPT_CHARS for a long block is given
// back once the block is done.
struct SegmentScratch {
    static constexpr std::size_t KEPT_CHARS = std::size_t{1} << 14;

    std::u32string cps;
    std::vector<std::uint32_t> offsets;
    std::vector<Kind> kinds;
    // Where the segments end, worked out once for both passes: one bit a
    // character, set at the character after each segment.
    std::vector<std::uint64_t> ends;
    bool busy = false;
};

// Hands out this thread's buffers, or fresh ones to a segmentation started
// while another is under way on the thread (a categorizer that segments).
class ScratchUse {
  public:
    ScratchUse() : scratch_(thread_scratch().busy ? own_ : thread_scratch()) {
        scratch_.busy = true;
    }
    ~ScratchUse() {
        scratch_.busy = false;
        if (scratch_.cps.capacity() > SegmentScratch::KEPT_CHARS) {
            scratch_ = SegmentScratch();
        }
    }
    ScratchUse(const ScratchUse&) = delete;
    ScratchUse& operator=(const ScratchUse&) = delete;

    SegmentScratch& operator*() noexcept { return scratch_; }

  private:
    static SegmentScratch& thread_scratch() {
        KELVARA_THREAD_CACHE SegmentScratch scratch;
        return scratch;
    }

    SegmentScratch own_;
    SegmentScratch& scratch_;
};

// char_category's answers for the Basic Multilingual Plane, each worked out
// the first time a text holds the character and read from here after that:
// one load per character instead of the script tests (and ICU's tables for
// the marks) every time. A slot holds the kind plus one, zero while not yet
// asked. The answer is a pure function of the character, so threads that
// fill one slot at once store the same byte.
std::array<std::atomic<std::uint8_t>, 0x10000> bmp_kinds;

Kind builtin_kind(char32_t cp) {
    // The unified ideographs are most of a Chinese text: no table needed.
    if (cp >= 0x4E00 && cp <= 0x9FFF) return Kind::hanzi_text;
    if (cp > 0xFFFF) return char_category(cp);
    std::atomic<std::uint8_t>& slot = bmp_kinds[cp];
    const std::uint8_t known = slot.load(std::memory_order_relaxed);
    if (known != 0) return static_cast<Kind>(known - 1);
    const Kind kind = char_category(cp);
    slot.store(static_cast<std::uint8_t>(static_cast<unsigned>(kind) + 1),
               std::memory_order_relaxed);
    return kind;
}

// Whether `categorize` is the built-in classifier, whose answers the table
// above may give.
bool is_builtin(const Categorizer& categorize) noexcept {
    using Plain = core::SegmentKind (*)(char32_t);
    const Plain* plain = categorize.target<Plain>();
    return plain != nullptr && *plain == &char_category;
}

// What decoding saw: an ASCII character that can open a protected region
// ("$", "/", "["), an ASCII mark that a prose pass starts from, and a
// typeset hyphen read as "-".
struct DecodeSigns {
    bool opener = false;
    bool ascii_mark = false;
    bool typeset_hyphen = false;
};

// Decodes `text` into `out` and, when kept, each character's byte offset
// into `at` (both sized for it); with `Classified`, the built-in
// classifier's answer for each character into `kinds` on the way. Strict as
// core::to_u32 is. The open three-byte forms (core::is_open_three_byte:
// nearly every character of a Chinese text) are read as one little-endian
// word; everything else goes through the engine's decoder.
template <bool KeepOffsets, bool Classified>
DecodeSigns decode_text(std::string_view text, char32_t* out, std::uint32_t* at, Kind* kinds) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t count = 0;
    DecodeSigns signs;
    const auto put = [&](char32_t cp) {
        if (is_typeset_hyphen(cp)) {
            cp = U'-';
            signs.ascii_mark = true;
            signs.typeset_hyphen = true;
        }
        if constexpr (Classified) kinds[count] = builtin_kind(cp);
        out[count++] = cp;
    };
    std::size_t i = 0;
    while (i < size) {
        const auto b0 = static_cast<unsigned char>(data[i]);
        if constexpr (KeepOffsets) at[count] = static_cast<std::uint32_t>(i);
        if (b0 < 0x80) {
            signs.opener = signs.opener || b0 == '$' || b0 == '/' || b0 == '[';
            signs.ascii_mark = signs.ascii_mark || (b0 > 0x20 && b0 < 0x7F && !is_ascii_alnum(b0));
            put(b0);
            ++i;
            continue;
        }
        if (std::endian::native == std::endian::little && i + 4 <= size) {
            std::uint32_t word = 0;
            std::memcpy(&word, data + i, sizeof word);
            if (core::is_open_three_byte(word)) {
                put(core::open_three_byte_cp(word));
                i += 3;
                continue;
            }
        }
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        if (step.fault != core::Utf8Fault::none) {
            throw core::Utf8DecodeError(i, i + step.length, step.fault);
        }
        put(step.cp);
        i += step.length;
    }
    if constexpr (KeepOffsets) at[count] = static_cast<std::uint32_t>(size);
    return signs;
}

// The text's code points into `cps`, and the byte offset of each (with the
// text's size after the last) into `offsets`, replacing what they held;
// strict as core::to_u32 is. Offsets are kept in 32 bits: for a longer text
// `offsets` is left empty. With `Classified`, `kinds` is replaced by the
// built-in classifier's answers, one a character.
template <bool Classified>
DecodeSigns decode_into(std::string_view text, std::u32string& cps,
                        std::vector<std::uint32_t>& offsets, std::vector<Kind>& kinds) {
    // Every character of well-formed text has one byte that continues no
    // sequence; ill-formed text is refused before the count is passed.
    const std::size_t leads = core::valid_cp_length(text);
    cps.resize(leads);
    if constexpr (Classified) kinds.resize(leads);
    const bool keep_offsets = text.size() <= UINT32_MAX;
    offsets.resize(keep_offsets ? leads + 1 : 0);
    return keep_offsets
               ? decode_text<true, Classified>(text, cps.data(), offsets.data(), kinds.data())
               : decode_text<false, Classified>(text, cps.data(), nullptr, kinds.data());
}

bool has_non_ascii(std::u32string_view text) {
    return std::any_of(text.begin(), text.end(), [](char32_t c) { return c >= 0x80; });
}

// Inline code that holds hanzi, kana or full-width marks, cut as a code
// block's text is: its ASCII stretches stay code (an island each, the blanks
// at their edges blanks of the text), and a stretch of other characters,
// which computer braille has no cell for, is segmented as the text's own
// prose, kept apart by a blank from code it touches. `at` is where the
// payload starts in the block's text; `prose` segments one stretch from the
// offset it is given. The blank that parts code from prose has no width in
// the text but stands as a typed one, so that a mark of code after it does
// not take it away as marks take the blank before them. The escape
// characters of the payload are ASCII, so they stay inside the code
// stretches and each prose stretch is raw text.
template <typename Prose>
void emit_code_pieces(std::vector<Segment>& out, std::u32string_view payload, std::size_t at,
                      std::int64_t base, Prose&& prose) {
    const auto blank = [&](std::size_t from, std::size_t to, std::string surface) {
        out.push_back(Segment{.type = Kind::space,
                              .surface = std::move(surface),
                              .span = make_span(base, at + from, at + to)});
    };
    const auto separates = [&](std::size_t k) { return k >= payload.size() || payload[k] == U' '; };
    for (std::size_t start = 0; start < payload.size();) {
        const bool code = payload[start] < 0x80;
        std::size_t end = start + 1;
        while (end < payload.size() && (payload[end] < 0x80) == code) ++end;
        if (code) {
            std::size_t from = start;
            std::size_t to = end;
            if (payload[from] == U' ') {
                blank(from, from + 1, " ");
                ++from;
            }
            const bool trailing = to > from && payload[to - 1] == U' ';
            if (trailing) --to;
            if (to > from) {
                const std::string body = core::inline_math::decode_payload(
                    core::to_utf8(payload.substr(from, to - from)));
                out.push_back(Segment{
                    .type = Kind::math_inline,
                    .surface = core::inline_math::wrap(core::inline_math::CODE_SOURCE, body),
                    .span = make_span(base, at + from, at + to)});
            }
            if (trailing) blank(to, to + 1, " ");
        } else {
            if (start > 0 && !separates(start - 1)) blank(start, start, " ");
            std::vector<Segment> pieces = prose(core::to_utf8(payload.substr(start, end - start)),
                                                Span(at + start, at + start).shift(base).start());
            out.insert(out.end(), std::make_move_iterator(pieces.begin()),
                       std::make_move_iterator(pieces.end()));
            if (!separates(end)) blank(end, end, " ");
        }
        start = end;
    }
}

// `Builtin`: `classify` is the built-in classifier, whose answers decoding
// gives on the way (for the characters of the regions too, which nothing
// reads).
template <bool Builtin, typename Classify>
std::vector<Segment> segment_with(std::string_view text, std::int64_t base_offset,
                                  Classify&& classify) {
    std::vector<Segment> out;
    if (text.empty()) return out;
    ScratchUse use;
    SegmentScratch& scratch = *use;
    std::vector<Kind>& kinds = scratch.kinds;
    const DecodeSigns signs = decode_into<Builtin>(text, scratch.cps, scratch.offsets, kinds);
    const std::u32string_view view(scratch.cps);
    const ByteSlices bytes(text, scratch.offsets, signs.typeset_hyphen);
    const std::vector<ProtectedRegion> regions =
        signs.opener ? find_protected_regions(view) : std::vector<ProtectedRegion>();

    // First pass: classify each character outside the regions once and count
    // the segments, so that the result is allocated once at its final size
    // (a growing vector would briefly hold up to three times that).
    if constexpr (!Builtin) kinds.assign(view.size(), Kind::unknown);
    std::size_t count = regions.size();
    for_each_stretch(view.size(), regions, [&](std::size_t start, std::size_t end) {
        // Every prose pass starts from an ASCII mark (a "/", "-", "(", "<",
        // the "." of "www." or the ":" of "://"); a stretch without one, as
        // most Chinese prose is, skips them all, and a text without one is
        // not even scanned for them. A pass acts only where the stretch holds
        // one of the characters it starts from, so a pass whose characters
        // the stretch lacks is skipped too: it would leave every kind as it is.
        AsciiSigns seen;
        if constexpr (Builtin) {
            for (std::size_t k = start; signs.ascii_mark && k < end; ++k) seen.add(view[k]);
        } else {
            for (std::size_t k = start; k < end; ++k) {
                const char32_t c = view[k];
                kinds[k] = classify(c);
                seen.add(c);
            }
        }
        if (seen.meets(PROSE_PASS_MARKS)) {
            const auto holds = [&seen](const AsciiSigns& signs_of_pass) {
                return seen.meets(signs_of_pass);
            };
            if (holds(AsciiSigns(U"%"))) prose_placeholders(view, kinds, start, end);
            if (holds(AsciiSigns(U":"))) prose_scoped_names(view, kinds, start, end);
            if (holds(AsciiSigns(U"&#<"))) prose_code_types(view, kinds, start, end);
            // "://" or "www.".
            if ((holds(AsciiSigns(U":")) && holds(AsciiSigns(U"/"))) ||
                (holds(AsciiSigns(U".")) && holds(AsciiSigns(U"w"))))
                prose_urls(view, kinds, start, end);
            if (holds(AsciiSigns(U"<$:("))) prose_sheet_tokens(view, kinds, start, end);
            if (holds(AsciiSigns(U"=!<>&|+-*/^~:."))) prose_code_words(view, kinds, start, end);
            if (holds(AsciiSigns(U"{"))) prose_brace_paths(view, kinds, start, end);
            if (holds(AsciiSigns(U"<"))) prose_angle_brackets(view, kinds, start, end);
            if (holds(AsciiSigns(U"/|"))) prose_slashes(view, kinds, start, end);
            if (holds(AsciiSigns(U"()[]{}"))) prose_brackets(view, kinds, start, end);
            if (holds(AsciiSigns(U"*+-"))) prose_signs(view, kinds, start, end);
        }
    });
    // The segments' ends, from the kinds as the prose passes of every
    // stretch left them (as the second pass reads them), kept for it.
    std::vector<std::uint64_t>& ends = scratch.ends;
    ends.assign(view.size() / 64 + 1, 0);
    for_each_stretch(view.size(), regions, [&](std::size_t start, std::size_t end) {
        const Stretch stretch(view, kinds, end, bytes);
        for (std::size_t i = start; i < end; ++count) {
            i = stretch.chunk_end(i);
            ends[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    });
    out.reserve(count);
    // The first end after `i`.
    const auto end_after = [&ends](std::size_t i) {
        std::size_t word = (i + 1) / 64;
        std::uint64_t bits = ends[word] & (~std::uint64_t{0} << ((i + 1) % 64));
        while (bits == 0) bits = ends[++word];
        return word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
    };

    // Second pass: the segments, regions in their place.
    std::size_t cursor = 0;
    auto emit_stretch = [&](std::size_t start, std::size_t end) {
        const Stretch stretch(view, kinds, end, bytes);
        for (std::size_t i = start; i < end;) {
            const std::size_t j = end_after(i);
            stretch.make_into(out.emplace_back(), i, j, base_offset);
            i = j;
        }
    };
    for (const ProtectedRegion& region : regions) {
        if (region.start > cursor) emit_stretch(cursor, region.start);
        const std::u32string_view payload =
            region.type == Kind::math_inline
                ? core::inline_math::escaped_payload(
                      view.substr(region.start, region.end - region.start),
                      core::inline_math::CODE_SOURCE)
                : std::u32string_view();
        if (has_non_ascii(payload)) {
            // Prose words of the text that touch the code's own words are
            // two words: a blank keeps them apart, as it does between words.
            const auto prose_word = [&](std::size_t k) {
                return k < view.size() &&
                       (kinds[k] == Kind::hanzi_text || kinds[k] == Kind::ja_text);
            };
            const bool blank_before =
                payload.front() >= 0x80 && region.start > 0 && prose_word(region.start - 1);
            const bool blank_after = payload.back() >= 0x80 && prose_word(region.end);
            if (blank_before) {
                out.push_back(Segment{.type = Kind::space,
                                      .surface = std::string(),
                                      .span = make_span(base_offset, region.start, region.start)});
            }
            emit_code_pieces(out, payload, static_cast<std::size_t>(payload.data() - view.data()),
                             base_offset, [&](std::string_view run, std::int64_t run_base) {
                                 return segment_with<Builtin>(run, run_base, classify);
                             });
            if (blank_after) {
                out.push_back(Segment{.type = Kind::space,
                                      .surface = std::string(),
                                      .span = make_span(base_offset, region.end, region.end)});
            }
        } else {
            out.push_back(Segment{.type = region.type,
                                  .surface = bytes.slice(view, region.start, region.end),
                                  .span = make_span(base_offset, region.start, region.end)});
        }
        cursor = region.end;
    }
    if (cursor < view.size()) emit_stretch(cursor, view.size());
    return out;
}

}  // namespace

std::vector<Segment> segment_text(std::string_view text, std::int64_t base_offset) {
    return segment_with<true>(text, base_offset, [](char32_t c) { return builtin_kind(c); });
}

std::vector<Segment> segment_text(std::string_view text, std::int64_t base_offset,
                                  const Categorizer& categorize) {
    if (is_builtin(categorize)) return segment_text(text, base_offset);
    return segment_with<false>(text, base_offset, categorize);
}

std::vector<Segment> segment(const ir::Block& block, const core::FrontendContext* /*ctx*/) {
    if (!block.text || block.text->empty()) return {};
    const std::int64_t base = block.span ? block.span->start() : 0;
    return segment_text(*block.text, base);
}

}  // namespace kelvara::frontend
