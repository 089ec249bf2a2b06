#include "kelvara/backend/latin.hpp"

#include <string>

#include "kelvara/backend/number.hpp"
#include "kelvara/backend/punct.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend {

namespace {

constexpr std::string_view ROLE = "latin_letter";

// The characters of a word as UTF-8 pieces, one per code point.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        out.push_back(step.fault == core::Utf8Fault::none ? text.substr(i, step.length)
                                                          : core::to_utf8(step.cp));
        i += step.length;
    }
    return out;
}

// The letters the profile is asked for: full-width Latin letters (Ａ, ｅ) read
// as their ASCII forms; the cells still carry the characters as written.
std::vector<std::string> lookup_keys(const std::vector<std::string>& chars) {
    std::vector<std::string> keys;
    keys.reserve(chars.size());
    for (const std::string& ch : chars) {
        std::optional<std::string> folded = core::fold_fullwidth(ch);
        keys.push_back(folded && folded->size() == 1 ? std::move(*folded) : ch);
    }
    return keys;
}

std::optional<core::Span> char_span(bool has_span, std::int64_t base, std::size_t i) {
    if (!has_span) return std::nullopt;
    const std::int64_t at = base + static_cast<std::int64_t>(i);
    return core::Span(at, at + 1);
}

ir::BrailleCell letter_cell(core::config::CellMask dots, const std::optional<core::Span>& span,
                            const std::string& ch) {
    return ir::BrailleCell::from_mask(dots.mask(), std::string(ROLE), span, ch);
}

bool all_ascii_capitals(const std::vector<std::string>& chars) {
    if (chars.size() < 2) return false;
    for (const std::string& ch : chars) {
        if (ch.size() != 1 || ch.front() < 'A' || ch.front() > 'Z') return false;
    }
    return true;
}

bool is_ascii_capital(const std::string& key) {
    return key.size() == 1 && key.front() >= 'A' && key.front() <= 'Z';
}

// Whether keys[from..] are two or more ASCII capitals and nothing else.
bool capital_run_to_end(const std::vector<std::string>& keys, std::size_t from) {
    if (keys.size() < from + 2) return false;
    for (std::size_t k = from; k < keys.size(); ++k) {
        if (!is_ascii_capital(keys[k])) return false;
    }
    return true;
}

void emit_all_caps_word(std::vector<ir::BrailleCell>& out, const std::vector<std::string>& chars,
                        const std::vector<std::string>& keys, std::int64_t base, bool has_span,
                        core::BackendContext& ctx, const core::config::BrailleProfile& profile) {
    const std::optional<core::Span> first_span = char_span(has_span, base, 0);
    // The profile's word sign when it has one (the foreign-letter sign and the
    // double capital of Japanese braille), else the capital sign twice.
    const core::config::Cells& word_sign = profile.math_structure("letter_prefix.latin_caps_word");
    if (!word_sign.empty()) {
        for (const auto cell : word_sign)
            out.push_back(letter_cell(cell, first_span, chars.front()));
    } else {
        const core::config::Cells& sign = profile.math_structure("letter_prefix.latin_upper");
        if (sign.empty()) warn_letter_prefix_missing(keys.front(), first_span, ctx, profile);
        for (int copy = 0; copy < 2; ++copy) {
            for (const auto cell : sign)
                out.push_back(letter_cell(cell, first_span, chars.front()));
        }
    }
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::optional<core::Span> span = char_span(has_span, base, i);
        if (const core::config::CellMask* bare = profile.bare_letter(keys[i])) {
            out.push_back(letter_cell(*bare, span, chars[i]));
            continue;
        }
        // A letter the profile cannot write is reported and kept as a blank.
        std::vector<ir::BrailleCell> unknown = lookup_or_unknown(chars[i], span, ctx, profile);
        out.insert(out.end(), unknown.begin(), unknown.end());
    }
}

// An accented letter the profile cannot write (it has no cell for é and no
// accent signs) is written as its base letter with a warning, so the word
// stays readable and the transcriber learns what was lost.
void write_accents_as_base_letters(std::vector<std::string>& keys,
                                   const std::vector<std::string>& chars, std::int64_t base,
                                   bool has_span, core::BackendContext& ctx,
                                   const core::config::BrailleProfile& profile) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (profile.bare_letter(keys[i]) != nullptr) continue;
        const std::u32string cps = core::to_u32(keys[i], core::OnInvalidUtf8::replace);
        if (cps.size() != 1) continue;
        const auto letter = core::accented_latin_base(cps.front());
        if (!letter) continue;
        const std::string base_letter(1, static_cast<char>(*letter));
        if (profile.bare_letter(base_letter) == nullptr) continue;
        ctx.warnings->warn(
            "LATIN_ACCENT_DROPPED",
            "profile " + profile.name + " has no cell for the accented letter " +
                core::repr(chars[i]) + "; it is written as its base letter " +
                core::repr(base_letter),
            {.surface = chars[i], .span = char_span(has_span, base, i), .source = "backend.latin"});
        keys[i] = base_letter;
    }
}

void append(std::vector<ir::BrailleCell>& out, std::vector<ir::BrailleCell> cells) {
    out.insert(out.end(), std::make_move_iterator(cells.begin()),
               std::make_move_iterator(cells.end()));
}

// Inside a run whose opening sign holds for every word (the foreign-language
// quotation of Japanese braille), a word that starts with a capital takes
// the capital sign alone, or the profile's in-run sign for a word of
// capitals; absent where the profile names no such sign.
std::optional<std::vector<ir::BrailleCell>> translate_capital_in_run(
    const ir::LatinWord& node, const std::vector<std::string>& chars,
    const std::vector<std::string>& keys, core::BackendContext& ctx,
    const core::config::BrailleProfile& profile) {
    if (profile.letter_class(keys.front()) != std::optional<std::string>("latin_upper"))
        return std::nullopt;
    const bool caps = all_ascii_capitals(keys);
    const core::config::Cells& sign = profile.math_structure(
        caps ? "letter_prefix.latin_caps_word_inside" : "letter_prefix.latin_upper_inside");
    const core::config::CellMask* bare = profile.bare_letter(keys.front());
    if (sign.empty() || bare == nullptr) return std::nullopt;
    const bool has_span = node.span.has_value();
    const std::int64_t base = has_span ? node.span->start() : 0;
    std::vector<ir::BrailleCell> out;
    for (const auto cell : sign)
        out.push_back(letter_cell(cell, char_span(has_span, base, 0), chars.front()));
    const std::size_t bare_to = caps ? chars.size() : 1;
    for (std::size_t i = 0; i < bare_to; ++i) {
        const std::optional<core::Span> span = char_span(has_span, base, i);
        if (const core::config::CellMask* letter = profile.bare_letter(keys[i])) {
            out.push_back(letter_cell(*letter, span, chars[i]));
        } else {
            append(out, lookup_or_unknown(chars[i], span, ctx, profile));
        }
    }
    if (bare_to == chars.size()) return out;
    // The rest of the word, still inside the run.
    std::string rest;
    for (std::size_t i = bare_to; i < chars.size(); ++i) rest += chars[i];
    std::optional<core::Span> rest_span;
    if (has_span) rest_span = core::Span(base + 1, node.span->end());
    append(out, translate_latin(ir::LatinWord(std::move(rest), rest_span), ctx, profile));
    return out;
}

}  // namespace

void warn_letter_prefix_missing(std::string_view ch, std::optional<core::Span> span,
                                core::BackendContext& ctx,
                                const core::config::BrailleProfile& profile) {
    const std::optional<std::string> letter_class = profile.letter_class(ch);
    if (!letter_class) return;
    if (!profile.math_structure("letter_prefix." + *letter_class).empty()) return;
    ctx.warnings->warn("LATIN_CASE_SIGN_MISSING",
                       "profile " + profile.name + " defines no letter_prefix." + *letter_class +
                           " structure; the letter '" + std::string(ch) +
                           "' renders as a bare cell, so its case / script information is lost",
                       {.surface = std::string(ch), .span = span, .source = "backend.latin"});
}

std::vector<ir::BrailleCell> translate_latin(const ir::LatinWord& node, core::BackendContext& ctx,
                                             const core::config::BrailleProfile& profile) {
    std::vector<ir::BrailleCell> out;
    const std::vector<std::string> chars = characters(node.surface);
    if (chars.empty()) return out;
    const bool has_span = node.span.has_value();
    const std::int64_t base = has_span ? node.span->start() : 0;
    const bool suppressed = ctx.options.english_run_active && !ctx.options.english_run_after_digit;

    std::vector<std::string> keys = lookup_keys(chars);
    write_accents_as_base_letters(keys, chars, base, has_span, ctx, profile);
    if (suppressed) {
        if (auto in_run = translate_capital_in_run(node, chars, keys, ctx, profile)) {
            return std::move(*in_run);
        }
    }
    if (all_ascii_capitals(keys)) {
        emit_all_caps_word(out, chars, keys, base, has_span, ctx, profile);
        return out;
    }

    bool sign_written = false;
    bool after_digit = false;
    // A word that opens with marks (-v, --help, /etc/passwd) takes the sign
    // of its small first letter in front of them: the sign tells the reader
    // that Latin begins, and the marks' computer-braille cells (34, 36) read
    // as the text's own signs without it.
    // An apostrophe in front ('tis) keeps its place before the sign.
    std::size_t lead = 0;
    while (lead < chars.size() &&
           (keys[lead] == "-" || keys[lead] == "/" || keys[lead] == "~" || keys[lead] == ".")) {
        ++lead;
    }
    std::optional<std::size_t> sign_moved;
    if (!suppressed && lead > 0 && lead < chars.size() &&
        profile.letter_class(keys[lead]) == std::optional<std::string>("latin_lower") &&
        profile.bare_letter(keys[lead]) != nullptr) {
        const core::config::Cells& sign = profile.math_structure("letter_prefix.latin_lower");
        if (!sign.empty()) {
            const std::optional<core::Span> span = char_span(has_span, base, lead);
            for (const auto cell : sign) out.push_back(letter_cell(cell, span, chars[lead]));
            sign_moved = lead;
        }
    }
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string& ch = chars[i];
        const std::string& key = keys[i];
        const std::optional<core::Span> span = char_span(has_span, base, i);
        // Digits inside a word (a web address, a product name) are written as
        // a number: the number sign before each run of them, and the letter
        // after them takes its letter sign again, or a to j would read as
        // more digits.
        if (const core::config::CellMask* digit = profile.digits.find(key)) {
            if (!after_digit && number_sign_wanted(profile) && !profile.number_sign.empty()) {
                out.push_back(ir::BrailleCell::from_mask(profile.number_sign.mask(), "number_sign",
                                                         span, ch));
            }
            out.push_back(ir::BrailleCell::from_mask(digit->mask(), "digit", span, ch));
            after_digit = true;
            sign_written = false;
            continue;
        }
        const bool letter_after_digit = after_digit;
        after_digit = false;
        if (sign_moved == i) {
            out.push_back(letter_cell(*profile.bare_letter(key), span, ch));
            sign_written = true;
            continue;
        }
        if (!sign_written) {
            if (suppressed && !letter_after_digit &&
                profile.letter_class(key) == std::optional<std::string>("latin_lower")) {
                if (const core::config::CellMask* bare = profile.bare_letter(key)) {
                    out.push_back(letter_cell(*bare, span, ch));
                    sign_written = true;
                    continue;
                }
            }
            if (const core::config::Cells* cells = profile.letter(key)) {
                warn_letter_prefix_missing(key, span, ctx, profile);
                for (const auto cell : *cells) out.push_back(letter_cell(cell, span, ch));
                sign_written = true;
                continue;
            }
            append(out, lookup_or_unknown(ch, span, ctx, profile));
            continue;
        }
        // A run of two or more capitals that ends the word (NetBIOS, iOS)
        // takes the capital sign twice, as a word in capitals does, and bare
        // letters; a run that lowercase letters follow (XMLHttp) keeps a sign
        // per letter, since the doubled sign would hold to the word's end.
        if (capital_run_to_end(keys, i)) {
            // Where the word's opening sign holds more than the capital (the
            // foreign-letter sign of Japanese braille), the doubled sign is
            // the capital sign alone.
            const core::config::Cells& inside =
                profile.math_structure("letter_prefix.latin_upper_inside");
            const core::config::Cells& sign =
                inside.empty() ? profile.math_structure("letter_prefix.latin_upper") : inside;
            if (!sign.empty()) {
                for (int copy = 0; copy < 2; ++copy) {
                    for (const auto cell : sign) out.push_back(letter_cell(cell, span, ch));
                }
                for (std::size_t k = i; k < chars.size(); ++k) {
                    if (const core::config::CellMask* bare = profile.bare_letter(keys[k])) {
                        out.push_back(letter_cell(*bare, char_span(has_span, base, k), chars[k]));
                    }
                }
                return out;
            }
        }
        // A capital inside the word (McDonald, iPhone) keeps its capital sign:
        // the bare cell carries no case.
        if (profile.letter_class(key) == std::optional<std::string>("latin_upper") &&
            !profile.math_structure("letter_prefix.latin_upper").empty()) {
            // Where the word's opening sign holds more than the capital (the
            // foreign-letter sign of Japanese braille), the profile names the
            // capital sign alone.
            const core::config::Cells& inside =
                profile.math_structure("letter_prefix.latin_upper_inside");
            const core::config::CellMask* bare = profile.bare_letter(key);
            if (!inside.empty() && bare != nullptr) {
                for (const auto cell : inside) out.push_back(letter_cell(cell, span, ch));
                out.push_back(letter_cell(*bare, span, ch));
                continue;
            }
            if (const core::config::Cells* cells = profile.letter(key)) {
                for (const auto cell : *cells) out.push_back(letter_cell(cell, span, ch));
                continue;
            }
        }
        if (const core::config::CellMask* bare = profile.bare_letter(key)) {
            out.push_back(letter_cell(*bare, span, ch));
        } else {
            append(out, lookup_or_unknown(ch, span, ctx, profile));
        }
    }
    return out;
}

std::string_view english_run_role(const ir::InlineNode& node) {
    switch (english_run_role_of(node.kind())) {
        case EnglishRunRole::letter:
            return "letter";
        case EnglishRunRole::carry:
            return "carry";
        case EnglishRunRole::stop:
            break;
    }
    return "break";
}

bool english_run_is_digit_run(const ir::InlineNode& node) {
    return english_run_is_digit_kind(node.kind());
}

}  // namespace kelvara::backend
