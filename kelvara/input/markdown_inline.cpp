#include "kelvara/input/markdown_inline.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/markdown_entities.hpp"
#include "kelvara/input/markdown_lines.hpp"

namespace kelvara::input {

namespace {

constexpr std::size_t NPOS = static_cast<std::size_t>(-1);
// How far a link's address and title may reach past its closing bracket,
// and how deep link texts may nest, so that a line of unmatched openers
// stays linear.
constexpr std::size_t MAX_LINK_TAIL = 1000;
constexpr int MAX_LINK_DEPTH = 4;
constexpr std::size_t MAX_SCHEME = 32;
// The longest name of a MyST role ("{py:func}") looked for before its code.
constexpr std::size_t MAX_ROLE_NAME = 32;
// Parentheses an address may nest.
constexpr int MAX_ADDRESS_PARENS = 32;
// The longest raised or lowered text ("^...^", "~...~") read as a script.
constexpr std::size_t MAX_SCRIPT = 64;
// The island of letters and digits with their raised and lowered runs.
constexpr std::string_view SCRIPT_CLUSTER_SOURCE = "script_cluster";
// The longest note label "[^...]" read as a note reference.
constexpr std::size_t MAX_NOTE_LABEL = 64;
// The longest link label (CommonMark 0.30 §4.7: 999 characters between
// the brackets).
constexpr std::size_t MAX_LINK_LABEL = 999;
// How far past a raw "<code>" tag its "</code>" is looked for, and how deep
// code tags inside it may nest.
constexpr std::size_t MAX_RAW_CODE = 1000;
constexpr int MAX_RAW_CODE_DEPTH = 4;

bool is_space(char32_t cp) { return core::is_white_space(cp); }

bool is_ascii_punct(char32_t cp) {
    return (cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) || (cp >= 0x5B && cp <= 0x60) ||
           (cp >= 0x7B && cp <= 0x7E);
}

// Punctuation for the flanking rules: ASCII marks and Unicode P and S.
bool is_punct(char32_t cp) {
    if (cp < 0x80) return is_ascii_punct(cp);
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
    return (mask & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// A letter set in the wide cells of East Asian text (hanzi, kana, hangul,
// full-width Latin). Such text has no blank between words, so a run of
// stars between one and punctuation ("键入**`h`**然后") is flanked as if a
// blank stood there: converters write strong text so in both pandoc's
// Markdown and GFM, and pandoc's own reader reads it as strong.
bool is_wide_letter(char32_t cp) {
    if (cp < 0x1100 || is_punct(cp) || is_space(cp)) return false;
    const auto width = static_cast<UEastAsianWidth>(
        u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_EAST_ASIAN_WIDTH));
    return (width == U_EA_WIDE || width == U_EA_FULLWIDTH) && u_isalpha(static_cast<UChar32>(cp));
}

// "↩" (with or without its text-style selector), the mark converters put
// on the link from a note back to its reference, and "¶", the mark Texinfo
// and Sphinx pages put on the link from a heading or a definition to its
// own place, or one private-use character there instead: the link icon of
// an icon font (Sphinx themes' U+F0C1), which stands for nothing in text.
bool is_back_link_text(std::u32string_view text) {
    return text == U"\u21A9" || text == U"\u21A9\uFE0E" || text == U"\u21A9\uFE0F" ||
           text == U"\u00B6" || (text.size() == 1 && text[0] >= 0xE000 && text[0] <= 0xF8FF);
}

// One piece of the output: literal text, or a run of emphasis marks whose
// `left` characters are written only when no partner claimed them.
struct Piece {
    std::u32string text;
    char32_t mark = 0;
    std::size_t left = 0;
    bool can_open = false;
    bool can_close = false;
    // Whether a blank (or the text's edge) stands right before or after it.
    bool blank_before = false;
    bool blank_after = false;
};

class Resolver {
  public:
    Resolver(std::u32string_view text, const MarkdownInlineOptions& options, int depth)
        : text_(text), options_(options), depth_(depth) {
        index_brackets();
        index_backticks();
        index_ahead();
    }

    std::u32string run() {
        std::size_t i = 0;
        while (i < text_.size()) i = step(i);
        return finish();
    }

  private:
    std::u32string_view text_;
    const MarkdownInlineOptions& options_;
    int depth_;
    std::vector<Piece> pieces_;
    std::vector<std::size_t> bracket_match_;  // for each '[': its ']' or NPOS
    std::vector<std::size_t> tick_runs_;      // starts of backtick runs, in order
    std::vector<std::size_t> tick_length_;
    std::vector<std::size_t> tick_partner_;        // the run that closes each run, or NPOS
    std::vector<std::size_t> next_dollar_;         // first "$" at or after i
    std::vector<std::size_t> next_gt_;             // first ">" at or after i
    std::vector<std::size_t> next_comment_close_;  // first "-->" at or after i
    std::size_t last_code_close_ = NPOS - 1;       // the last "</", NPOS - 1 until sought
    std::size_t last_tag_end_ = NPOS;              // one past the last raw tag dropped

    // The first `ch` in [from, from + MAX_LINK_TAIL), or NPOS.
    std::size_t find_near(char32_t ch, std::size_t from) const {
        const std::size_t end = std::min(text_.size(), from + MAX_LINK_TAIL);
        for (std::size_t k = from; k < end; ++k) {
            if (text_[k] == ch) return k;
        }
        return NPOS;
    }

    void literal(std::u32string_view piece) {
        // A blank after one that markup gone between them left is no second
        // blank (a converter's span that opens with a blank after one of
        // the text's own, a picture with no text between two); blanks typed
        // side by side come through `typed`, code keeps its own.
        if (!pieces_.empty() && pieces_.back().mark == 0 && !pieces_.back().text.empty() &&
            pieces_.back().text.back() == U' ') {
            while (!piece.empty() && piece.front() == U' ') piece.remove_prefix(1);
            if (piece.empty()) return;
        }
        typed(piece);
    }

    void typed(std::u32string_view piece) {
        if (pieces_.empty() || pieces_.back().mark != 0) pieces_.push_back(Piece{});
        pieces_.back().text.append(piece);
    }

    void code(std::u32string_view body) {
        if (body.empty()) return;
        literal(core::to_u32(
            core::inline_math::wrap(core::inline_math::CODE_SOURCE, core::to_utf8(body))));
    }

    void index_brackets() {
        bracket_match_.assign(text_.size(), NPOS);
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            if (text_[i] == U'\\') {
                ++i;
            } else if (text_[i] == U'[') {
                open.push_back(i);
            } else if (text_[i] == U']' && !open.empty()) {
                bracket_match_[open.back()] = i;
                open.pop_back();
            }
        }
    }

    void index_backticks() {
        for (std::size_t i = 0; i < text_.size();) {
            if (text_[i] != U'`') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < text_.size() && text_[j] == U'`') ++j;
            tick_runs_.push_back(i);
            tick_length_.push_back(j - i);
            i = j;
        }
        // Each run is closed by the next run of the same length.
        tick_partner_.assign(tick_runs_.size(), NPOS);
        std::vector<std::size_t> last_of_length;
        std::vector<std::size_t> pending;  // by length: the open run, or NPOS
        for (std::size_t r = tick_runs_.size(); r-- > 0;) {
            const std::size_t len = tick_length_[r];
            if (len >= pending.size()) pending.resize(len + 1, NPOS);
            tick_partner_[r] = pending[len];
            pending[len] = r;
        }
    }

    void index_ahead() {
        next_dollar_.assign(text_.size() + 1, NPOS);
        next_gt_.assign(text_.size() + 1, NPOS);
        for (std::size_t k = text_.size(); k-- > 0;) {
            next_dollar_[k] = text_[k] == U'$' ? k : next_dollar_[k + 1];
            next_gt_[k] = text_[k] == U'>' ? k : next_gt_[k + 1];
        }
    }

    // The first "-->" at or after `from`, or NPOS; indexed on first need,
    // so that a text of unclosed comments is read once.
    std::size_t comment_close_from(std::size_t from) {
        if (next_comment_close_.empty()) {
            next_comment_close_.assign(text_.size() + 1, NPOS);
            for (std::size_t k = text_.size(); k-- > 0;) {
                const bool closes = k + 2 < text_.size() && text_[k] == U'-' &&
                                    text_[k + 1] == U'-' && text_[k + 2] == U'>';
                next_comment_close_[k] = closes ? k : next_comment_close_[k + 1];
            }
        }
        return next_comment_close_[std::min(from, text_.size())];
    }

    // A character reference at `i` (CommonMark 0.30 §6.2): "&" and one of
    // HTML's names, or "#" and up to seven decimal digits or "#x" and up to
    // six hexadecimal ones, then ";". It is the character it names, written
    // as text; one past its ";", or NPOS when none stands here.
    std::size_t entity(std::size_t i) {
        auto named = reference_at(i);
        if (!named) return NPOS;
        literal(named->first);
        return named->second;
    }

    std::size_t tick_run_at(std::size_t i) const {
        const auto at = std::lower_bound(tick_runs_.begin(), tick_runs_.end(), i);
        return static_cast<std::size_t>(at - tick_runs_.begin());
    }

    std::size_t step(std::size_t i) {
        const char32_t c = text_[i];
        if (c == U'\\' && i + 1 < text_.size() && text_[i + 1] == U'$') {
            // An escaped dollar sign (pandoc writes one for every "$" of
            // prose) opens and closes no formula: it is written as the
            // full-width sign, which prose braille writes as the dollar sign.
            literal(U"\uFF04");
            return i + 2;
        }
        if (c == U'\\' && i + 1 < text_.size() && is_ascii_punct(text_[i + 1])) {
            // An escaped mark is the mark itself, as converters mean it
            // (pandoc escapes brackets, asterisks and underscores of prose).
            literal(text_.substr(i + 1, 1));
            return i + 2;
        }
        if (c == U'&') {
            if (const std::size_t end = entity(i); end != NPOS) return end;
        }
        if (c == U'$') return dollar(i);
        if (c == U'`') return backticks(i);
        if (c == U'{') {
            if (const std::size_t end = role(i); end != NPOS) return end;
        }
        if (c == U'<') {
            if (const std::size_t end = autolink(i); end != NPOS) return end;
            // Raw HTML that converters keep: the tag goes, its text stays.
            if (text_.substr(i).starts_with(U"<!--")) {
                const std::size_t close = comment_close_from(i + 4);
                if (close != NPOS) return close + 3;
            } else if (const std::size_t end = markdown_detail::html_tag_end(text_, i);
                       end != NPOS) {
                if (const std::size_t past = raw_back_link_end(i, end); past != NPOS) {
                    drop_blank_before_end(past);
                    return past;
                }
                if (const std::size_t past = raw_code(i, end); past != NPOS) return past;
                if (const std::size_t past = raw_address_link(i, end); past != NPOS) return past;
                // A line break ("<br>") is a line feed, as a paragraph's
                // hard break is: a new braille line in a paragraph or an
                // item, a blank between the lines in a table's cell or a
                // heading, never the two run together. The blanks either
                // side of it (a line wrapped after the tag) end no line and
                // open none.
                if (is_break_tag(i, end)) {
                    if (pieces_.empty() || !has_text_after(end)) return end;
                    if (pieces_.back().mark == 0) {
                        std::u32string& before = pieces_.back().text;
                        while (!before.empty() && before.back() == U' ') before.pop_back();
                    }
                    literal(U"\n");
                    std::size_t past = end;
                    while (past < text_.size() && text_[past] == U' ') ++past;
                    return past;
                }
                // An image reads as its alternative text, as a Markdown one.
                if (const auto alt = markdown_detail::html_image_alt(text_.substr(i, end - i))) {
                    literal(*alt);
                }
                last_tag_end_ = end;
                return end;
            }
        }
        if (c == U'[' && i + 1 < text_.size() && text_[i + 1] == U'^') {
            if (const std::size_t end = note_reference(i); end != NPOS) return end;
        }
        if (c == U'^') {
            if (const std::size_t end = raised_note_mark(i); end != NPOS) return end;
            if (const std::size_t end = script(i); end != NPOS) return end;
        }
        if (c == U'~' && (i == 0 || text_[i - 1] != U'~')) {
            if (const std::size_t end = script(i); end != NPOS) return end;
        }
        if (c == U'!' && i + 1 < text_.size() && text_[i + 1] == U'[') {
            if (const std::size_t end = link(i + 1, true); end != NPOS) return end;
        }
        if (c == U'[') {
            if (const std::size_t end = link(i, false); end != NPOS) return end;
        }
        if (c == U'*' || c == U'_' || c == U'~') return marks(i);
        if (c == U'-') return hyphens(i);
        if (c == U' ' && i > 0 && text_[i - 1] == U' ') {
            typed(text_.substr(i, 1));
        } else {
            literal(text_.substr(i, 1));
        }
        return i + 1;
    }

    // Whether the tag spanning [open, end) is a line break: "<br>", "<br/>",
    // "<br />", in any case.
    bool is_break_tag(std::size_t open, std::size_t end) const {
        if (end - open < 4 || (text_[open + 1] | 0x20U) != U'b' ||
            (text_[open + 2] | 0x20U) != U'r') {
            return false;
        }
        const char32_t after = text_[open + 3];
        return after == U'>' || after == U'/' || is_space(after);
    }

    // Whether anything but blanks stands at or after `from` on its line.
    bool has_text_after(std::size_t from) const {
        for (std::size_t k = from; k < text_.size(); ++k) {
            if (text_[k] == U'\n') return false;
            if (!is_space(text_[k])) return true;
        }
        return false;
    }

    // Whether the tag spanning [open, end) opens (or, `closing`, closes) a
    // code element.
    bool is_code_tag(std::size_t open, std::size_t end, bool closing) const {
        std::size_t k = open + 1;
        if (closing != (k < end && text_[k] == U'/')) return false;
        if (closing) ++k;
        static constexpr std::u32string_view name = U"code";
        for (const char32_t c : name) {
            if (k >= end || (text_[k] | 0x20U) != c) return false;
            ++k;
        }
        return k < end && (is_space(text_[k]) || text_[k] == U'>');
    }

    // Inline code a converter kept as raw HTML reads as code, as a code span
    // does: pandoc's GitHub Markdown writes "<code class=\"literal\">" so for
    // code inside a link with attributes, and taking only its text would read
    // a command as prose. The tags inside it go; a character reference is its
    // character; white space runs are one blank, as HTML shows them. One past
    // its "</code>", or NPOS when the tag at [open, end) opens no code or
    // none closes it near.
    std::size_t raw_code(std::size_t open, std::size_t end) {
        if (!is_code_tag(open, end, false)) return NPOS;
        if (last_code_close_ == NPOS - 1) last_code_close_ = find_last_code_close();
        if (last_code_close_ == NPOS || last_code_close_ < end) return NPOS;
        const std::size_t limit = std::min(text_.size(), end + MAX_RAW_CODE);
        std::u32string body;
        int depth = 0;
        for (std::size_t k = end; k < limit;) {
            const char32_t c = text_[k];
            if (c == U'<') {
                const std::size_t tag_end = markdown_detail::html_tag_end(text_, k);
                if (tag_end != NPOS) {
                    if (is_code_tag(k, tag_end, true)) {
                        if (depth == 0) {
                            std::u32string_view shown = body;
                            if (!shown.empty() && shown.front() == U' ') shown.remove_prefix(1);
                            if (!shown.empty() && shown.back() == U' ') shown.remove_suffix(1);
                            if (shown.empty()) return NPOS;
                            code(shown);
                            return tag_end;
                        }
                        --depth;
                    } else if (is_code_tag(k, tag_end, false)) {
                        if (++depth > MAX_RAW_CODE_DEPTH) return NPOS;
                    }
                    k = tag_end;
                    continue;
                }
            }
            if (c == U'&') {
                if (const auto named = reference_at(k)) {
                    body += named->first;
                    k = named->second;
                    continue;
                }
            }
            if (is_space(c)) {
                if (body.empty() || body.back() != U' ') body.push_back(U' ');
            } else {
                body.push_back(c);
            }
            ++k;
        }
        return NPOS;
    }

    // Where the text's last "</" stands, or NPOS: no raw code opens after it.
    std::size_t find_last_code_close() const {
        for (std::size_t k = text_.size(); k-- > 1;) {
            if (text_[k - 1] == U'<' && text_[k] == U'/') return k - 1;
        }
        return NPOS;
    }

    // The character reference at `k` ("&lt;", "&#39;", "&#x2192;") as the
    // characters it names, with one past its ";".
    std::optional<std::pair<std::u32string, std::size_t>> reference_at(std::size_t k) const {
        std::size_t j = k + 1;
        if (j < text_.size() && text_[j] == U'#') {
            ++j;
            const bool hex = j < text_.size() && (text_[j] == U'x' || text_[j] == U'X');
            if (hex) ++j;
            const std::size_t digits_from = j;
            std::uint32_t value = 0;
            const auto digit = [hex](char32_t d) -> int {
                if (d >= U'0' && d <= U'9') return static_cast<int>(d - U'0');
                if (hex && d >= U'a' && d <= U'f') return static_cast<int>(d - U'a') + 10;
                if (hex && d >= U'A' && d <= U'F') return static_cast<int>(d - U'A') + 10;
                return -1;
            };
            while (j < text_.size() && j - digits_from < (hex ? 6U : 7U) && digit(text_[j]) >= 0) {
                value = value * (hex ? 16U : 10U) + static_cast<std::uint32_t>(digit(text_[j]));
                ++j;
            }
            if (j == digits_from || j >= text_.size() || text_[j] != U';') return std::nullopt;
            // Zero, a surrogate or a value past Unicode reads as the
            // replacement character.
            const bool valid =
                value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
            return std::pair{std::u32string(1, valid ? static_cast<char32_t>(value) : U'\uFFFD'),
                             j + 1};
        }
        std::string name;
        while (j < text_.size() && name.size() <= markdown_detail::MAX_ENTITY_NAME &&
               core::is_ascii_alnum(text_[j])) {
            name.push_back(static_cast<char>(text_[j]));
            ++j;
        }
        if (name.empty() || j >= text_.size() || text_[j] != U';') return std::nullopt;
        auto named = markdown_detail::html_entity(name);
        if (!named) return std::nullopt;
        return std::pair{std::move(*named), j + 1};
    }

    // Three hyphens are pandoc's em dash and six its two (its Markdown writes
    // "---" for every "—" under its smart extension, so Chinese "——" as
    // "------", and reads them back so); a run of any other length, hyphens
    // escaped or in code, and a run standing alone or beside a pipe or a
    // colon (a table's delimiter row that made no table) stay as written
    // (two are as often an option's "--" as an en dash). Nor is a run
    // beside a raw HTML tag ("<span class=\"quote\">---</span>"): pandoc's
    // Markdown writes its spans in brackets, where a literal run is escaped
    // ("[\-\--]{.quote}"), and raw tags are GitHub Markdown's, which has no
    // smart dashes.
    std::size_t hyphens(std::size_t i) {
        std::size_t j = i;
        while (j < text_.size() && text_[j] == U'-') ++j;
        std::size_t b = i;
        while (b > 0 && is_space(text_[b - 1])) --b;
        std::size_t a = j;
        while (a < text_.size() && is_space(text_[a])) ++a;
        const char32_t before = b > 0 ? text_[b - 1] : 0;
        const char32_t after = a < text_.size() ? text_[a] : 0;
        const bool beside_tag = (last_tag_end_ != NPOS && b == last_tag_end_) ||
                                (after == U'<' && markdown_detail::html_tag_end(text_, a) != NPOS);
        const bool dash = (j - i == 3 || j - i == 6) && !(before == 0 && after == 0) &&
                          before != U'|' && before != U':' && after != U'|' && after != U':' &&
                          !beside_tag;
        if (dash) {
            literal(j - i == 3 ? U"\u2014" : U"\u2014\u2014");
        } else {
            literal(text_.substr(i, j - i));
        }
        return j;
    }

    // Past "<a href=\"#place\">¶</a>" (the tag spanning [open, end)): a raw
    // link to a place of the page whose text is a back link's mark, as
    // pandoc's GFM keeps a Texinfo page's pilcrow; NPOS for anything else.
    std::size_t raw_back_link_end(std::size_t open, std::size_t end) const {
        const std::u32string_view tag = text_.substr(open, end - open);
        if (tag.size() < 3 || (tag[1] != U'a' && tag[1] != U'A') || !is_space(tag[2])) return NPOS;
        if (tag.find(U"href=\"#") == std::u32string_view::npos &&
            tag.find(U"href='#") == std::u32string_view::npos) {
            return NPOS;
        }
        // Looked for only a label's length ahead, so that a text of such
        // tags is read once.
        const std::u32string_view ahead = text_.substr(end, MAX_NOTE_LABEL + 4);
        const std::size_t close = ahead.find(U"</a>");
        if (close == std::u32string_view::npos) return NPOS;
        if (!is_back_link_text(trim(ahead.substr(0, close)))) return NPOS;
        return end + close + 4;
    }

    // The characters of text_[from, to) with each character reference
    // decoded and each run of white space one blank, as HTML shows them.
    std::u32string html_text(std::size_t from, std::size_t to) const {
        std::u32string out;
        for (std::size_t k = from; k < to;) {
            if (text_[k] == U'&') {
                if (const auto named = reference_at(k); named && named->second <= to) {
                    out += named->first;
                    k = named->second;
                    continue;
                }
            }
            if (is_space(text_[k])) {
                if (out.empty() || out.back() != U' ') out.push_back(U' ');
            } else {
                out.push_back(text_[k]);
            }
            ++k;
        }
        return out;
    }

    // Past "<a href=\"https://x.org/\">https://x.org/</a>" (the tag spanning
    // [open, end)): a raw link whose text is its own address, which reads as
    // code, as the same link does written in Markdown or as "<https://x.org/>";
    // the text is then written as it stands. NPOS for any other tag or link.
    std::size_t raw_address_link(std::size_t open, std::size_t end) {
        const std::u32string_view tag = text_.substr(open, end - open);
        if (tag.size() < 3 || (tag[1] != U'a' && tag[1] != U'A') || !is_space(tag[2])) return NPOS;
        std::size_t at = tag.find(U"href=");
        if (at == std::u32string_view::npos || at + 6 >= tag.size() || !is_space(tag[at - 1])) {
            return NPOS;
        }
        const char32_t quote = tag[at + 5];
        if (quote != U'"' && quote != U'\'') return NPOS;
        const std::size_t value = open + at + 6;
        const std::size_t value_end = tag.find(quote, at + 6);
        if (value_end == std::u32string_view::npos) return NPOS;
        const std::u32string_view ahead = text_.substr(end, MAX_LINK_TAIL);
        const std::size_t close = ahead.find(U"</a>");
        if (close == std::u32string_view::npos ||
            ahead.substr(0, close).find(U'<') != std::u32string_view::npos) {
            return NPOS;
        }
        const std::u32string address = html_text(value, open + value_end);
        const std::u32string shown_text = html_text(end, end + close);
        const std::u32string_view shown = trim(shown_text);
        if (shown.empty() || (shown != address && U"mailto:" + std::u32string(shown) != address)) {
            return NPOS;
        }
        code(shown);
        return end + close + 4;
    }

    // A mark left out at the text's end takes the blank before it along.
    void drop_blank_before_end(std::size_t past) {
        for (std::size_t k = past; k < text_.size(); ++k) {
            if (!is_space(text_[k])) return;
        }
        if (pieces_.empty() || pieces_.back().mark != 0) return;
        std::u32string& before = pieces_.back().text;
        while (!before.empty() && is_space(before.back())) before.pop_back();
    }

    // "[^label]": the mark "[label]" that a note's reference leaves in the
    // text, as the Word reader writes it; the note is the definition's block.
    std::size_t note_reference(std::size_t open) {
        const std::size_t close = bracket_match_[open];
        if (close == NPOS || close < open + 3 || close - open > MAX_NOTE_LABEL) return NPOS;
        const std::u32string_view label = text_.substr(open + 2, close - open - 2);
        if (!markdown_detail::is_note_label(label)) return NPOS;
        literal(U"[");
        literal(label);
        literal(U"]");
        return close + 1;
    }

    // "^\\[3\\]^" (pandoc's superscript of "[3]", its brackets escaped so
    // that no inline note "^[...]" opens): the raised mark a converter
    // writes for a note it links to, as pandoc writes DocBook's
    // "<sup>[3]</sup>"; it leaves the mark "[3]", as the Word reader reads
    // such a raised link. Other superscripts are read by script().
    std::size_t raised_note_mark(std::size_t caret) {
        const std::size_t k = caret + 1;
        if (k + 1 >= text_.size() || text_[k] != U'\\' || text_[k + 1] != U'[') return NPOS;
        const std::size_t begin = k + 2;
        std::size_t end = begin;
        while (end < text_.size() && end - begin <= MAX_NOTE_LABEL && text_[end] != U']' &&
               text_[end] != U'\\' && text_[end] != U'^') {
            ++end;
        }
        const std::size_t close = end + 1;
        if (close + 1 >= text_.size() || text_[end] != U'\\' || text_[close] != U']' ||
            text_[close + 1] != U'^') {
            return NPOS;
        }
        const std::u32string_view label = text_.substr(begin, end - begin);
        if (!markdown_detail::is_note_label(label)) return NPOS;
        literal(U"[");
        literal(label);
        literal(U"]");
        return close + 2;
    }

    // The characters a raised or lowered run sticks to as one cluster, as
    // the Word reader gathers them around its scripts: ASCII letters and
    // digits, signs and brackets.
    static bool is_cluster_char(char32_t cp) {
        return core::is_ascii_alnum(cp) || cp == U'+' || cp == U'-' || cp == U'(' || cp == U')' ||
               cp == U'[' || cp == U']';
    }

    // The mark closing a script opened at `open` (pandoc's "2^10^" and
    // "H~2~O": no blank or line end between the marks), when its text is all
    // cluster characters; NPOS otherwise. A doubled "~" is strikethrough.
    std::size_t script_close(std::size_t open) const {
        const char32_t mark = text_[open];
        std::size_t k = open + 1;
        if (k >= text_.size() || text_[k] == mark) return NPOS;
        // "^[" opens pandoc's inline note, which is no superscript.
        if (mark == U'^' && text_[k] == U'[') return NPOS;
        while (k < text_.size() && k - open <= MAX_SCRIPT && is_cluster_char(text_[k])) ++k;
        if (k == open + 1 || k >= text_.size() || text_[k] != mark) return NPOS;
        if (mark == U'~' && k + 1 < text_.size() && text_[k + 1] == U'~') return NPOS;
        // A subscript hangs on a letter (H~2~O, x~i~); tildes after a digit
        // are a package version's ("1.0-1~exp1~2022"), as Debian writes them.
        if (mark == U'~' && (open == 0 || !core::is_ascii_letter(text_[open - 1]))) return NPOS;
        return k;
    }

    // "2^10^", "H~2~O": the raised or lowered text with the letters and
    // digits it sticks to becomes a script cluster, the island the Word
    // reader writes for the same runs, so that both read one document
    // alike. A script of anything else stays as it is written, marks and
    // all.
    std::size_t script(std::size_t open) {
        const std::size_t close = script_close(open);
        if (close == NPOS) return NPOS;
        std::size_t from = 0;
        std::u32string* before = nullptr;
        if (!pieces_.empty() && pieces_.back().mark == 0) {
            before = &pieces_.back().text;
            from = before->size();
            while (from > 0 && is_cluster_char((*before)[from - 1])) --from;
        }
        // Carets with no base and letters going on after them are control
        // keys ("^X^V", as manuals write Ctrl-X Ctrl-V), no superscript.
        const bool has_base = before != nullptr && from < before->size();
        if (!has_base && close + 1 < text_.size() && is_cluster_char(text_[close + 1])) {
            return NPOS;
        }
        std::u32string cluster;
        if (has_base) {
            cluster = before->substr(from);
            before->resize(from);
        }
        std::size_t k = open;
        while (k < text_.size()) {
            if (text_[k] == U'^' || text_[k] == U'~') {
                const std::size_t close = script_close(k);
                if (close == NPOS) break;
                cluster += text_[k] == U'^' ? U"^{" : U"_{";
                cluster.append(text_.substr(k + 1, close - k - 1));
                cluster += U'}';
                k = close + 1;
            } else if (is_cluster_char(text_[k])) {
                cluster += text_[k];
                ++k;
            } else {
                break;
            }
        }
        literal(
            core::to_u32(core::inline_math::wrap(SCRIPT_CLUSTER_SOURCE, core::to_utf8(cluster))));
        return k;
    }

    // A formula (or an island) is copied as it stands, but for the escapes
    // of pandoc's GitHub Markdown (unescaped_gfm_formula).
    std::size_t dollar(std::size_t i) {
        if (i + 1 < text_.size() && text_[i + 1] == core::inline_math::TAG) {
            const std::size_t close = next_dollar_[i + 1];
            const std::size_t end = close == NPOS ? text_.size() : close + 1;
            literal(text_.substr(i, end - i));
            return end;
        }
        if (i + 1 < text_.size() && text_[i + 1] == U'$') {
            literal(text_.substr(i, 2));
            return i + 2;
        }
        if (core::inline_math::opens_dollar_formula(text_, i)) {
            // Paired with the next "$", as the text segmentation pairs them.
            const std::size_t close = next_dollar_[i + 1];
            if (close != NPOS && core::inline_math::closes_dollar_formula(text_, close) &&
                !core::inline_math::holds_cjk_prose(text_.substr(i + 1, close - i - 1))) {
                const std::u32string_view body = text_.substr(i + 1, close - i - 1);
                if (body.find(U'\\') != std::u32string_view::npos) {
                    if (const auto tex =
                            markdown_detail::unescaped_gfm_formula(core::to_utf8(body))) {
                        literal(U"$" + core::to_u32(*tex) + U"$");
                        return close + 1;
                    }
                }
                literal(text_.substr(i, close + 1 - i));
                return close + 1;
            }
        }
        literal(text_.substr(i, 1));
        return i + 1;
    }

    std::size_t backticks(std::size_t i) {
        const std::size_t r = tick_run_at(i);
        if (r >= tick_runs_.size() || tick_runs_[r] != i) {
            // The rest of a run whose first backtick was escaped: text.
            std::size_t j = i;
            while (j < text_.size() && text_[j] == U'`') ++j;
            literal(text_.substr(i, j - i));
            return j;
        }
        const std::size_t len = tick_length_[r];
        const std::size_t partner = tick_partner_[r];
        if (partner == NPOS) {
            literal(text_.substr(i, len));
            return i + len;
        }
        const std::size_t from = i + len;
        const std::size_t to = tick_runs_[partner];
        std::u32string body(text_.substr(from, to - from));
        std::replace(body.begin(), body.end(), U'\n', U' ');
        const bool all_space =
            std::all_of(body.begin(), body.end(), [](char32_t cp) { return cp == U' '; });
        if (!all_space && body.size() >= 2 && body.front() == U' ' && body.back() == U' ') {
            body = body.substr(1, body.size() - 2);
        }
        code(body);
        return skip_attributes(to + len);
    }

    // A role of MyST Markdown, "{name}`content`" (Sphinx's roles written in
    // Markdown): the name in braces is markup and shows nothing, the content
    // reads as Sphinx shows it. "title <target>" shows its title; a target
    // marked "~" its last name ("~attrs.define" shows "define"), one marked
    // "!" itself; the proposal roles "PEP 526" and "RFC 2616". A reference
    // to a place or a term with a title (ref, doc, term, numref, any), or a
    // term, reads as words, anything else (a name of code, a file, a
    // section's label) as code. A brace inside a word opens no role.
    std::size_t role(std::size_t i) {
        const auto name_char = [](char32_t cp) {
            return core::is_ascii_alnum(cp) || cp == U':' || cp == U'-' || cp == U'_' || cp == U'.';
        };
        if (i > 0 && core::is_ascii_alnum(text_[i - 1])) return NPOS;
        std::size_t k = i + 1;
        if (k >= text_.size() || !core::is_ascii_letter(text_[k])) return NPOS;
        while (k < text_.size() && k - i <= MAX_ROLE_NAME && name_char(text_[k])) ++k;
        if (k + 1 >= text_.size() || text_[k] != U'}' || text_[k + 1] != U'`') return NPOS;
        const std::size_t r = tick_run_at(k + 1);
        if (r >= tick_runs_.size() || tick_runs_[r] != k + 1 || tick_partner_[r] == NPOS) {
            return NPOS;
        }
        const std::size_t len = tick_length_[r];
        const std::size_t from = k + 1 + len;
        const std::size_t to = tick_runs_[tick_partner_[r]];
        std::u32string body(text_.substr(from, to - from));
        std::replace(body.begin(), body.end(), U'\n', U' ');
        while (!body.empty() && body.front() == U' ') body.erase(0, 1);
        while (!body.empty() && body.back() == U' ') body.pop_back();
        if (body.empty()) return NPOS;
        std::u32string_view name = text_.substr(i + 1, k - i - 1);
        if (const std::size_t colon = name.rfind(U':'); colon != std::u32string_view::npos) {
            name = name.substr(colon + 1);
        }
        const bool to_words = name == U"ref" || name == U"doc" || name == U"term" ||
                              name == U"numref" || name == U"any";
        if (name == U"pep" || name == U"rfc") {
            literal(name == U"pep" ? U"PEP " : U"RFC ");
            literal(body);
        } else if (const std::size_t open = body.rfind(U" <");
                   body.back() == U'>' && open != std::u32string::npos && open > 0) {
            const std::u32string title = body.substr(0, open);
            if (to_words) {
                literal(title);
            } else {
                code(title);
            }
        } else if (name == U"term") {
            literal(body);
        } else {
            if (body.front() == U'!') body.erase(0, 1);
            if (body.size() > 1 && body.front() == U'~') {
                body.erase(0, 1);
                if (const std::size_t dot = body.rfind(U'.');
                    dot != std::u32string::npos && dot + 1 < body.size()) {
                    body.erase(0, dot + 1);
                }
            }
            code(body);
        }
        return to + len;
    }

    // Past the attribute list pandoc may write right after a link, an image,
    // a code span or a bracketed span ("{#id .class}"): it shows nothing.
    std::size_t skip_attributes(std::size_t k) const {
        const std::size_t end = markdown_detail::attribute_list_end(text_, k);
        return end == NPOS ? k : end;
    }

    // "<scheme:address>" or "<name@host>": the address, as code.
    std::size_t autolink(std::size_t i) {
        const std::size_t close = next_gt_[i + 1];
        if (close == NPOS || close - i > MAX_LINK_TAIL) return NPOS;
        const std::u32string_view inner = text_.substr(i + 1, close - i - 1);
        if (inner.empty()) return NPOS;
        for (const char32_t cp : inner) {
            if (is_space(cp) || cp == U'<' || cp < 0x20) return NPOS;
        }
        std::size_t k = 0;
        while (k < inner.size() && k <= MAX_SCHEME &&
               (core::is_ascii_alnum(inner[k]) || inner[k] == U'+' || inner[k] == U'.' ||
                inner[k] == U'-')) {
            ++k;
        }
        const bool uri = k >= 2 && k <= MAX_SCHEME && k < inner.size() && inner[k] == U':' &&
                         core::is_ascii_letter(inner[0]);
        const std::size_t at = inner.find(U'@');
        const bool email = !uri && at != std::u32string_view::npos && at > 0 &&
                           at + 1 < inner.size() &&
                           inner.find(U'.', at) != std::u32string_view::npos;
        if (!uri && !email) return NPOS;
        code(inner);
        return close + 1;
    }

    // "[text](address "title")", "[text][label]", "[text][]" or "[text]",
    // with `open` on the '['; an image when `image` (its '!' just before).
    // Returns the end, or NPOS when no link starts here.
    std::size_t link(std::size_t open, bool image) {
        if (depth_ >= MAX_LINK_DEPTH) return NPOS;
        const std::size_t close = bracket_match_[open];
        if (close == NPOS) return NPOS;
        const char32_t after = close + 1 < text_.size() ? text_[close + 1] : U'\0';
        std::u32string address;
        std::size_t end = NPOS;
        if (after == U'(') {
            end = inline_tail(close + 2, address);
            if (end != NPOS) end = skip_attributes(end);
        } else if (!image && after == U'{') {
            // A bracketed span, "[text]{.class}": its text, as it stands.
            std::size_t after_span = markdown_detail::attribute_list_end(text_, close + 1);
            if (after_span == NPOS && close == open + 1 && close + 2 < text_.size() &&
                text_[close + 2] == U'#') {
                // An empty span is an anchor, whatever its identifier holds:
                // converters write a page's own anchor names ("#6. Objects")
                // that no attribute list takes.
                const std::size_t brace = find_near(U'}', close + 2);
                if (brace != NPOS &&
                    text_.substr(close + 2, brace - close - 2).find_first_of(U"{\n") ==
                        std::u32string_view::npos) {
                    after_span = brace + 1;
                }
            }
            if (after_span != NPOS) {
                literal(
                    Resolver(text_.substr(open + 1, close - open - 1), options_, depth_ + 1).run());
                return after_span;
            }
        }
        if (end == NPOS) end = reference_end(open, close);
        if (end == NPOS) return NPOS;
        const std::u32string inner =
            Resolver(text_.substr(open + 1, close - open - 1), options_, depth_ + 1).run();
        const std::u32string_view shown = trim(inner);
        if (!image && address.starts_with(U'#') && is_back_link_text(shown)) {
            // The way back from a note to its reference, as converters write
            // it after each note, or a place's link to itself: nothing a
            // reader of braille follows.
            drop_blank_before_end(end);
            return end;
        }
        if (shown.empty() ||
            (!image && (shown == address || U"mailto:" + std::u32string(shown) == address))) {
            if (!image) code(address);
        } else {
            literal(shown);
            if (options_.link_addresses && !image && !address.empty()) {
                literal(U" ");
                code(address);
            }
        }
        return end;
    }

    // Where the reference link whose text runs from the '[' at `open` to the
    // ']' at `close` ends: past "[label]" or "[]" after the text, or past
    // the text alone, when the document defines the label (the text itself
    // for the last two). NPOS when it does not: the brackets are text, and a
    // label after the text is that link's, defined or not (CommonMark 0.30
    // §6.3), so the text is then no link of its own either.
    std::size_t reference_end(std::size_t open, std::size_t close) const {
        if (options_.link_labels == nullptr) return NPOS;
        const std::u32string_view text = text_.substr(open + 1, close - open - 1);
        if (close + 1 < text_.size() && text_[close + 1] == U'[') {
            const std::size_t label_end = find_near(U']', close + 2);
            if (label_end != NPOS && label_end - close - 2 <= MAX_LINK_LABEL &&
                is_label(text_.substr(close + 2, label_end - close - 2))) {
                if (label_end > close + 2) {
                    const bool defined = options_.link_labels->defines(
                        text_.substr(close + 2, label_end - close - 2));
                    return defined ? label_end + 1 : NPOS;
                }
                return is_label(text) && options_.link_labels->defines(text) ? label_end + 1 : NPOS;
            }
        }
        return is_label(text) && options_.link_labels->defines(text) ? close + 1 : NPOS;
    }

    // Text that may be a link label: short enough, no bracket but an
    // escaped one.
    static bool is_label(std::u32string_view text) {
        if (text.size() > MAX_LINK_LABEL) return false;
        for (std::size_t k = 0; k < text.size(); ++k) {
            if (text[k] == U'\\') {
                ++k;
            } else if (text[k] == U'[' || text[k] == U']') {
                return false;
            }
        }
        return true;
    }

    static std::u32string_view trim(std::u32string_view s) {
        std::size_t a = 0;
        std::size_t b = s.size();
        while (a < b && is_space(s[a])) ++a;
        while (b > a && is_space(s[b - 1])) --b;
        return s.substr(a, b - a);
    }

    // The part of an inline link after "](": the address, an optional title
    // and ")". Returns the end, or NPOS.
    std::size_t inline_tail(std::size_t k, std::u32string& address) {
        const std::size_t limit = std::min(text_.size(), k + MAX_LINK_TAIL);
        auto skip_space = [&] {
            while (k < limit && is_space(text_[k])) ++k;
        };
        skip_space();
        if (k < limit && text_[k] == U'<') {
            const std::size_t gt = find_near(U'>', k + 1);
            if (gt == NPOS || gt >= limit) return NPOS;
            address = text_.substr(k + 1, gt - k - 1);
            k = gt + 1;
        } else {
            int depth = 0;
            const std::size_t from = k;
            while (k < limit && !is_space(text_[k])) {
                if (text_[k] == U'\\' && k + 1 < limit) {
                    k += 2;
                    continue;
                }
                if (text_[k] == U'(' && ++depth > MAX_ADDRESS_PARENS) return NPOS;
                if (text_[k] == U')') {
                    if (depth == 0) break;
                    --depth;
                }
                ++k;
            }
            address = text_.substr(from, k - from);
        }
        const std::size_t before_title = k;
        skip_space();
        if (k < limit && (text_[k] == U'"' || text_[k] == U'\'' || text_[k] == U'(')) {
            if (k == before_title) return NPOS;  // a title is set off by white space
            const char32_t quote = text_[k] == U'(' ? U')' : text_[k];
            const std::size_t end = find_near(quote, k + 1);
            if (end == NPOS || end >= limit) return NPOS;
            k = end + 1;
            skip_space();
        }
        if (k >= limit || text_[k] != U')') return NPOS;
        return k + 1;
    }

    std::size_t marks(std::size_t i) {
        const char32_t c = text_[i];
        std::size_t j = i;
        while (j < text_.size() && text_[j] == c) ++j;
        const std::size_t len = j - i;
        if (c == U'~' && len != 2) {
            literal(text_.substr(i, len));
            return j;
        }
        const char32_t before = i == 0 ? U' ' : text_[i - 1];
        const char32_t after = j >= text_.size() ? U' ' : text_[j];
        // CommonMark's flanking rules; a wide letter outside a run of stars
        // counts as the blank East Asian text leaves out (is_wide_letter).
        const bool star = c == U'*';
        const bool left =
            !is_space(after) && (!is_punct(after) || is_space(before) || is_punct(before) ||
                                 (star && is_wide_letter(before)));
        const bool right =
            !is_space(before) && (!is_punct(before) || is_space(after) || is_punct(after) ||
                                  (star && is_wide_letter(after)));
        Piece run{.text = std::u32string(len, c),
                  .mark = c,
                  .left = len,
                  .blank_before = is_space(before),
                  .blank_after = is_space(after)};
        if (c == U'_') {
            run.can_open = left && (!right || is_punct(before));
            run.can_close = right && (!left || is_punct(after));
        } else {
            run.can_open = left;
            run.can_close = right;
        }
        pieces_.push_back(std::move(run));
        return j;
    }

    // CommonMark's rule of three: where either run can both open and close
    // (a run of "*" between two letters, as between hanzi with no blank),
    // the two pair only if their lengths do not add up to a multiple of
    // three, unless both are multiples of three ("**你*将会*看到**": the
    // single "*" after 你 closes nothing of the "**"). The runs' lengths are
    // as written, before any pairing took from them.
    static bool may_pair(const Piece& opener, const Piece& closer) {
        if (closer.mark == U'~') return true;
        if (!opener.can_close && !closer.can_open) return true;
        const std::size_t a = opener.text.size();
        const std::size_t b = closer.text.size();
        return (a + b) % 3 != 0 || (a % 3 == 0 && b % 3 == 0);
    }

    // A run of two or more stars that opens and cannot close.
    static bool opens_strong_only(const Piece& run) {
        return run.mark == U'*' && run.left >= 2 && run.can_open && !run.can_close;
    }

    // A run of two or more stars with a blank on one side only.
    static bool blank_edged(const Piece& run) {
        return run.mark == U'*' && run.left >= 2 && run.blank_before != run.blank_after;
    }

    // Pandoc's Markdown writer keeps a blank that ends or starts strong
    // text inside the marks ("**-P ***file*" for a bold "-P " and an
    // italic "file", "** > **" for a bold " > "), which no flanking rule
    // closes, and its own reader pairs them: two runs of stars that nothing
    // claimed, of two or more each, each with a blank on one side only and
    // no other unclaimed star between them, are such strong text.
    void pair_blank_edged_strong() {
        std::size_t pending = NPOS;
        for (std::size_t p = 0; p < pieces_.size(); ++p) {
            Piece& run = pieces_[p];
            if (run.mark != U'*' || run.left == 0) continue;
            if (!blank_edged(run)) {
                pending = NPOS;
                continue;
            }
            if (pending == NPOS) {
                pending = p;
                continue;
            }
            pieces_[pending].left -= 2;
            run.left -= 2;
            pending = NPOS;
        }
    }

    // Pairs each closing run with the nearest open run of the same mark that
    // it may pair with and writes what no pair claimed.
    std::u32string finish() {
        std::vector<std::size_t> open_star;
        std::vector<std::size_t> open_under;
        std::vector<std::size_t> open_tilde;
        auto stack_of = [&](char32_t mark) -> std::vector<std::size_t>& {
            return mark == U'*' ? open_star : mark == U'_' ? open_under : open_tilde;
        };
        for (std::size_t p = 0; p < pieces_.size(); ++p) {
            Piece& run = pieces_[p];
            if (run.mark == 0) continue;
            auto& stack = stack_of(run.mark);
            if (run.can_close) {
                while (run.left > 0) {
                    // The nearest opener the closer may pair with; the
                    // openers above it stay text.
                    std::size_t k = stack.size();
                    while (k > 0 && !may_pair(pieces_[stack[k - 1]], run)) --k;
                    if (k == 0) break;
                    stack.resize(k);
                    Piece& opener = pieces_[stack.back()];
                    const std::size_t use =
                        run.mark == U'~' ? 2 : (run.left >= 2 && opener.left >= 2 ? 2 : 1);
                    opener.left -= use;
                    run.left -= use;
                    if (opener.left == 0) stack.pop_back();
                }
            } else if (run.mark == U'*' && run.left >= 3 && run.can_open && !stack.empty() &&
                       opens_strong_only(pieces_[stack.back()])) {
                // Three stars that only open, while strong text that only
                // opened is open, end that text and open emphasis: pandoc
                // writes a bold option before an italic argument so
                // ("**-P ***file*", "**\--sort=***ORDER*"), keeping a blank
                // or a "=" at the end of the bold text, where no flanking
                // rule closes.
                Piece& opener = pieces_[stack.back()];
                opener.left -= 2;
                run.left -= 2;
                if (opener.left == 0) stack.pop_back();
            }
            if (run.left > 0 && run.can_open) stack.push_back(p);
        }
        pair_blank_edged_strong();
        std::u32string out;
        out.reserve(text_.size());
        for (const Piece& piece : pieces_) {
            if (piece.mark == 0) {
                // The blanks either side of emphasis marks that went are one.
                std::u32string_view text = piece.text;
                if (!out.empty() && out.back() == U' ') {
                    while (!text.empty() && text.front() == U' ') text.remove_prefix(1);
                }
                out += text;
            } else {
                out.append(piece.left, piece.mark);
            }
        }
        return out;
    }
};

bool may_hold_marks(std::string_view text) {
    return text.find_first_of("\\$`<[*_~&^") != std::string_view::npos ||
           text.find("---") != std::string_view::npos;
}

}  // namespace

std::u32string normalize_link_label(std::u32string_view label) {
    std::u32string collapsed;
    collapsed.reserve(label.size());
    for (const char32_t cp : label) {
        if (is_space(cp)) {
            if (!collapsed.empty() && collapsed.back() != U' ') collapsed.push_back(U' ');
        } else {
            collapsed.push_back(cp);
        }
    }
    if (!collapsed.empty() && collapsed.back() == U' ') collapsed.pop_back();
    if (collapsed.empty()) return collapsed;
    // Full case folding: "ẞ" matches "SS".
    icu::UnicodeString folded = icu::UnicodeString::fromUTF32(
        reinterpret_cast<const UChar32*>(collapsed.data()), static_cast<int32_t>(collapsed.size()));
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    std::u32string out(static_cast<std::size_t>(folded.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = folded.toUTF32(reinterpret_cast<UChar32*>(out.data()),
                                           static_cast<int32_t>(out.size()), status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(written) : 0);
    return out;
}

bool MarkdownLinkLabels::defines(std::u32string_view label) const {
    if (!labels_) {
        auto read = std::make_shared<MarkdownLabelSet>();
        MarkdownLabelSet& labels = *read;
        // Whether a definition may start on the line: none goes on a
        // paragraph (CommonMark 0.30 §4.7).
        bool may_start = true;
        markdown_detail::FenceWalk fences;
        // The quote marks on the line above, and the content columns of the
        // items the lines stand in (as the block reader keeps them).
        std::size_t quotes_above = 0;
        std::vector<std::size_t> item_columns;
        // Every definition holds "]:" (its label's end and the colon): a
        // text without one defines nothing and is not read line by line.
        std::size_t at = text_.find("]:") == std::string_view::npos ? text_.size() : 0;
        const auto line_at = [this](std::size_t from) {
            if (from >= text_.size()) return std::string_view();
            return text_.substr(from, std::min(text_.find('\n', from), text_.size()) - from);
        };
        while (at < text_.size()) {
            const std::string_view line = line_at(at);
            at += line.size() + 1;
            const std::string_view t = markdown_detail::trim(line);
            // A definition may start on the line after a fence closes.
            if (const bool was_inside = fences.inside; fences.step(t)) {
                if (was_inside) may_start = !fences.inside;
                continue;
            }
            const std::size_t indent = markdown_detail::leading_columns(line);
            if (!t.empty()) {
                while (!item_columns.empty() && item_columns.back() > indent) {
                    item_columns.pop_back();
                }
            }
            const std::size_t code_columns =
                (item_columns.empty() ? 0 : item_columns.back()) + markdown_detail::CODE_INDENT;
            // The block reader reads definitions inside one quote mark (at
            // the quote's start or after a blank line of it) and as the
            // first line of an item (which stands in the first column or
            // under an item's text, and then ends a paragraph above it).
            std::size_t quotes = 0;
            std::string_view inner = t;
            bool opens = false;
            bool shallow = indent < code_columns;
            if (const auto content = markdown_detail::match_quote(t)) {
                quotes = 1;
                inner = markdown_detail::trim(*content);
                opens = quotes_above == 0;
                shallow = shallow &&
                          markdown_detail::leading_columns(*content) < markdown_detail::CODE_INDENT;
            } else if (indent < code_columns && !markdown_detail::is_thematic_break(t)) {
                opens = markdown_detail::match_item(line).has_value() ||
                        (!item_columns.empty() && indent >= item_columns.back() &&
                         markdown_detail::match_item(t).has_value());
                while (const auto item = markdown_detail::match_item(inner)) {
                    if (markdown_detail::is_thematic_break(inner)) break;
                    const auto byte = static_cast<std::size_t>(inner.data() - line.data());
                    item_columns.push_back(markdown_detail::item_content_column(
                        line, byte + (item->ordered ? item->digits.size() + 1 : 1),
                        static_cast<std::size_t>(item->content.data() - line.data())));
                    inner = markdown_detail::trim(item->content);
                    opens = opens || may_start;
                }
            }
            quotes_above = quotes;
            // The lines below in the same quote, as the definition's
            // address and title may stand there.
            const auto below = [&](std::size_t from) {
                std::string_view next = markdown_detail::trim(line_at(from));
                for (std::size_t q = 0; q < quotes; ++q) {
                    const auto content = markdown_detail::match_quote(next);
                    if (!content) return std::string_view();
                    next = markdown_detail::trim(*content);
                }
                return next;
            };
            if ((may_start || opens) && shallow) {
                const std::string_view second = below(at);
                const std::size_t taken = markdown_detail::link_definition_lines(
                    inner, second, below(at + line_at(at).size() + 1));
                if (taken > 0) {
                    for (std::size_t k = 1; k < taken; ++k) at += line_at(at).size() + 1;
                    const auto label = markdown_detail::match_link_definition(inner)
                                           ? markdown_detail::match_link_definition(inner)
                                           : markdown_detail::match_link_definition_label(inner);
                    std::u32string key =
                        normalize_link_label(core::to_u32(*label, core::OnInvalidUtf8::replace));
                    if (!key.empty()) labels.insert(std::move(key));
                    may_start = true;
                    continue;
                }
            }
            if (shallow && quotes == 0 && inner.starts_with("<!--")) {
                // An HTML comment is a block that ends on the line holding
                // its "-->" (CommonMark 0.30 §4.6, the second kind), and it
                // may interrupt a paragraph: a definition may start on the
                // next line, as the block reader reads one there. Its own
                // lines define nothing. One opening where a paragraph goes
                // on only ends it when it closes on its own line.
                std::size_t close = inner.find("-->", 4);
                std::size_t past = at;
                bool blank_seen = false;
                if (close == std::string_view::npos && (may_start || opens)) {
                    while (past < text_.size()) {
                        const std::string_view below_line = line_at(past);
                        past += below_line.size() + 1;
                        const std::string_view next = markdown_detail::trim(below_line);
                        if (next.empty()) {
                            blank_seen = true;
                            continue;
                        }
                        close = next.find("-->");
                        if (close != std::string_view::npos) {
                            // Text after the "-->" makes the lines a
                            // paragraph unless a blank line came first.
                            if (!blank_seen && !next.ends_with("-->"))
                                close = std::string_view::npos;
                            break;
                        }
                    }
                    if (close != std::string_view::npos) at = past;
                } else if (close != std::string_view::npos &&
                           !markdown_detail::is_html_only_line(inner)) {
                    close = std::string_view::npos;
                }
                if (close != std::string_view::npos) {
                    may_start = true;
                    continue;
                }
            }
            // A pandoc div's fence where a block starts groups blocks and
            // shows nothing; a definition may open the blocks inside.
            if ((may_start || opens) && shallow && markdown_detail::is_div_fence_line(inner)) {
                may_start = true;
                continue;
            }
            may_start = inner.empty() || markdown_detail::match_heading(inner).has_value() ||
                        markdown_detail::is_thematic_break(inner) ||
                        markdown_detail::setext_underline_level(inner) > 0;
        }
        labels_ = std::move(read);
    }
    if (labels_->empty()) return false;
    const std::u32string key = normalize_link_label(label);
    return !key.empty() && labels_->count(key) > 0;
}

std::string resolve_inline_marks(std::string_view text, const MarkdownInlineOptions& options) {
    if (!may_hold_marks(text)) return std::string(text);
    const std::u32string cps = core::to_u32(text, core::OnInvalidUtf8::replace);
    std::u32string out = Resolver(cps, options, 0).run();
    if (out == cps) return std::string(text);
    return core::to_utf8(out);
}

}  // namespace kelvara::input
