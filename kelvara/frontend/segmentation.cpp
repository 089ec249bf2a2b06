#include "kelvara/frontend/segmentation.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::frontend {

namespace {

using core::Segment;
using core::Span;

constexpr std::string_view HANZI = "hanzi_text";
constexpr std::string_view DIGIT_RUN = "digit_run";
constexpr std::string_view LATIN = "latin_text";
constexpr std::string_view GREEK = "greek_text";
constexpr std::string_view SPACE = "space";
constexpr std::string_view UNKNOWN = "unknown";
constexpr std::string_view MATH_OP = "math_op";
constexpr std::string_view PUNCT = "punct";
constexpr std::string_view MATH_INLINE = "math_inline";
constexpr std::string_view PHONETIC_INLINE = "phonetic_inline";

constexpr char32_t ISLAND_TAG = 0x1D;
constexpr std::u32string_view MATH_OPEN = U"<math";
constexpr std::u32string_view MATH_CLOSE = U"</math>";
constexpr char32_t LINE_FEED = U'\n';

constexpr std::array<char32_t, 14> BARE_MATH_OPERATORS = {U'(', U')', U'[', U']', U'{',
                                                          U'}', U'+', U'-', U'*', U'/',
                                                          U'=', U'<', U'>', U'|'};

constexpr std::array<char32_t, 18> IPA_DISTINCT_CHARS = {
    0x00E6, 0x00F0, 0x014B, 0x0251, 0x0252, 0x0254, 0x0259, 0x025C, 0x0261,
    0x026A, 0x0283, 0x028A, 0x028C, 0x0292, 0x02C8, 0x02CC, 0x02D0, 0x03B8};

bool is_hanzi(char32_t cp) {
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || cp == 0x3007 || (cp >= 0x20000 && cp <= 0x2FA1F) ||
           (cp >= 0x30000 && cp <= 0x323AF);
}

bool is_digit(char32_t cp) { return (cp >= U'0' && cp <= U'9') || (cp >= 0xFF10 && cp <= 0xFF19); }

bool is_letter(char32_t cp) {
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
            return true;
        default:
            return false;
    }
}

bool is_latin(char32_t cp) { return cp < 128 && is_letter(cp); }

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

// Whether the "$" at `j` reads as the close of a formula (prose follows it).
bool reads_as_island_close(std::u32string_view text, std::size_t j) {
    if (j == NPOS) return false;
    if (j + 1 >= text.size()) return true;
    const char32_t ch = text[j + 1];
    if (is_digit(ch) || ch == U'\\' || opens_island(text, j + 1)) return false;
    const std::string_view cat = char_category(ch);
    return cat == SPACE || cat == PUNCT || cat == HANZI || cat == UNKNOWN;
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
                out.push_back({i, close + 1, MATH_INLINE});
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
        out.push_back({i, close + 1, MATH_INLINE});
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
            out.push_back({i, close + 1, PHONETIC_INLINE});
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

void segment_unprotected(std::u32string_view text, std::size_t start, std::size_t end,
                         std::int64_t base, const Categorizer& categorize,
                         std::vector<Segment>& out) {
    std::size_t i = start;
    while (i < end) {
        const std::string_view cat = categorize(text[i]);
        std::size_t j = i + 1;
        if (cat == PUNCT || cat == MATH_OP) {
            out.push_back(Segment{.type = std::string(cat),
                                  .surface = core::to_utf8(text[i]),
                                  .span = make_span(base, i, j)});
            i = j;
            continue;
        }
        if (cat == DIGIT_RUN) {
            while (j < end) {
                if (categorize(text[j]) == DIGIT_RUN) {
                    ++j;
                } else if (j + 1 < end && categorize(text[j + 1]) == DIGIT_RUN &&
                           digit_separator(text[j])) {
                    ++j;
                } else {
                    break;
                }
            }
            std::string surface;
            const std::u32string_view run = text.substr(i, j - i);
            const bool non_ascii =
                std::any_of(run.begin(), run.end(), [](char32_t c) { return c > 0x7F; });
            for (char32_t c : run) {
                const auto sep = non_ascii ? digit_separator(c) : std::nullopt;
                core::append_utf8(surface, sep.value_or(c));
            }
            out.push_back(Segment{.type = std::string(DIGIT_RUN),
                                  .surface = std::move(surface),
                                  .span = make_span(base, i, j)});
            i = j;
            continue;
        }
        while (j < end && categorize(text[j]) == cat) ++j;
        out.push_back(Segment{.type = std::string(cat),
                              .surface = core::to_utf8(text.substr(i, j - i)),
                              .span = make_span(base, i, j)});
        i = j;
    }
}

}  // namespace

std::string_view char_category(char32_t ch) {
    if (is_hanzi(ch)) return HANZI;
    if (is_digit(ch)) return DIGIT_RUN;
    if (is_latin(ch)) return LATIN;
    if (is_greek(ch)) return GREEK;
    if (is_space(ch)) return SPACE;
    if (!core::is_printable(ch)) return UNKNOWN;
    if (is_bare_operator(ch)) return MATH_OP;
    if (ch >= 128 && !core::fold_fullwidth(ch) && core::is_math_symbol(ch)) return MATH_OP;
    return PUNCT;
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
    std::inplace_merge(regions.begin(),
                       regions.begin() + static_cast<std::ptrdiff_t>(math_count), regions.end(),
                       [](const ProtectedRegion& a, const ProtectedRegion& b) {
                           return a.start < b.start;
                       });
    return regions;
}

std::vector<Segment> segment_text(std::string_view text, std::int64_t base_offset,
                                  const Categorizer& categorize) {
    std::vector<Segment> out;
    if (text.empty()) return out;
    const std::u32string cps = core::to_u32(text);
    const std::u32string_view view(cps);
    std::size_t cursor = 0;
    for (const ProtectedRegion& region : find_protected_regions(view)) {
        if (region.start > cursor) {
            segment_unprotected(view, cursor, region.start, base_offset, categorize, out);
        }
        out.push_back(Segment{.type = std::string(region.type),
                              .surface = core::to_utf8(view.substr(region.start,
                                                                   region.end - region.start)),
                              .span = make_span(base_offset, region.start, region.end)});
        cursor = region.end;
    }
    if (cursor < view.size()) {
        segment_unprotected(view, cursor, view.size(), base_offset, categorize, out);
    }
    return out;
}

std::vector<Segment> segment(const ir::Block& block, const core::FrontendContext* /*ctx*/) {
    if (!block.text || block.text->empty()) return {};
    const std::int64_t base = block.span ? block.span->start() : 0;
    return segment_text(*block.text, base);
}

}  // namespace kelvara::frontend
