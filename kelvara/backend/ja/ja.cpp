#include "kelvara/backend/ja/ja.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <utility>

#include "kelvara/backend/punct.hpp"
#include "kelvara/backend/word_memo.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::ja {
namespace {

constexpr std::string_view SOURCE = "backend.ja";

constexpr core::CodePointBits SMALL_BITS(U'\u30a1', SMALL_KANA);

bool is_small_kana(char32_t c) noexcept { return SMALL_BITS.contains(c); }

// Hiragana made katakana in place (to_katakana on a copy).
void make_katakana(std::u32string& text) noexcept {
    for (char32_t& c : text) {
        if (c >= HIRAGANA_LO && c <= HIRAGANA_HI) c += KANA_SHIFT;
    }
}

// Whether composition leaves the text as it stands: well-formed UTF-8 of
// ASCII, kana letters (ぁ-ゖ, ァ-ヺ) and the long vowel mark ー only, none of
// which composes with the character after it. Nearly every reading is such a
// text; one with any other character (a combining voiced mark, say) is not.
bool composed_already(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Every character of the kana block is three bytes led by 0xE3.
        if (lead != 0xE3 || i + 2 >= text.size()) return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        const auto third = static_cast<unsigned char>(text[i + 2]);
        if ((second & 0xC0u) != 0x80u || (third & 0xC0u) != 0x80u) return false;
        const char32_t c = 0x3000u | (char32_t{second & 0x3Fu} << 6) | (third & 0x3Fu);
        if (!((c >= U'\u3041' && c <= U'\u3096') || (c >= U'\u30A1' && c <= U'\u30FA') ||
              c == U'\u30FC'))
            return false;
        i += 3;
    }
    return true;
}

// Canonical composition, so that カ followed by a combining voiced mark is
// looked up as ガ. Readings are short; ICU does the work where one needs it.
std::string to_nfc(std::string_view text) {
    if (composed_already(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const icu::UnicodeString composed = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

void warn(const core::BackendContext& ctx, std::string code, std::string message,
          std::string surface, const std::optional<core::Span>& span) {
    ctx.warnings->warn(
        std::move(code), std::move(message),
        {.surface = std::move(surface), .span = span, .source = std::string(SOURCE)});
}

// Whether a kana cell is also the cell of a digit of the profile.
bool reads_as_digit(const ir::BrailleCell& cell, const core::config::BrailleProfile& profile) {
    if (cell.dot_mask() == 0) return false;
    for (const auto& [digit, dots] : profile.digits) {
        if (dots.mask() == cell.dot_mask()) return true;
    }
    return false;
}

// The full-size vowel of a small vowel kana (ァ ィ ゥ ェ ォ), else nothing.
std::optional<char32_t> full_vowel(char32_t c) noexcept {
    switch (c) {
        case U'ァ':
            return U'ア';
        case U'ィ':
            return U'イ';
        case U'ゥ':
            return U'ウ';
        case U'ェ':
            return U'エ';
        case U'ォ':
            return U'オ';
        default:
            return std::nullopt;
    }
}

// A small vowel that makes no mora with the kana before it (さぁ, ねぇ, そぉ)
// only draws that vowel out; braille has no small kana, so it is written as
// the full-size vowel, as a lengthened vowel spelled with あ い え お is
// (ア カ ア サ ン). Returns the mora to look up instead, or nothing.
// A lone small vowel that opens a word has no vowel to draw out and is left
// unknown.
std::vector<std::string> spell_small_vowel(std::string_view mora, bool opens_word) {
    const std::u32string text = core::to_u32(mora, core::OnInvalidUtf8::replace);
    if (text.empty() || text.size() > 2 || (text.size() == 1 && opens_word)) return {};
    const std::optional<char32_t> vowel = full_vowel(text.back());
    if (!vowel) return {};
    std::vector<std::string> out;
    if (text.size() == 2) out.push_back(core::to_utf8(text.front()));
    out.push_back(core::to_utf8(*vowel));
    return out;
}

}  // namespace

std::u32string to_katakana(std::u32string_view reading) {
    std::u32string out(reading);
    make_katakana(out);
    return out;
}

std::string to_katakana(std::string_view reading) {
    return core::to_utf8(to_katakana(core::to_u32(reading, core::OnInvalidUtf8::replace)));
}

std::vector<std::string> split_mora(std::string_view reading) {
    std::u32string text = core::to_u32(reading, core::OnInvalidUtf8::replace);
    make_katakana(text);
    std::vector<std::string> mora;
    const std::size_t n = text.size();
    // No more morae than characters: the list is placed once, not grown.
    mora.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        // A small kana takes no second one: in a drawn-out cry (ウゥゥゥ) each
        // later small vowel is a mora of its own.
        const bool binds = i + 1 < n && is_small_kana(text[i + 1]) && !is_small_kana(text[i]);
        const std::size_t width = binds ? 2 : 1;
        std::string& one = mora.emplace_back();
        core::append_utf8(one, text[i]);
        if (width == 2) core::append_utf8(one, text[i + 1]);
        i += width;
    }
    return mora;
}

std::optional<core::Span> char_span(const std::optional<core::Span>& parent, std::size_t index) {
    if (!parent) return std::nullopt;
    const std::int64_t start = parent->start() + static_cast<std::int64_t>(index);
    return core::Span(start, start + 1);
}

std::vector<std::string> unwritable_morae(std::string_view reading,
                                          const core::config::BrailleProfile& profile) {
    const auto& table = profile.lang_table("kana");
    std::vector<std::string> out;
    bool opens_word = true;
    for (std::string& mora : split_mora(to_nfc(reading))) {
        const bool first = std::exchange(opens_word, false);
        // As translate_japanese writes it: the table's mora, or its small
        // vowel spelled out; anything else is an unknown cell.
        if (table.find(mora) != nullptr) continue;
        const std::vector<std::string> spelled = spell_small_vowel(mora, first);
        bool all_found = !spelled.empty();
        for (const std::string& part : spelled) all_found = all_found && table.find(part);
        if (!all_found) out.push_back(std::move(mora));
    }
    return out;
}

std::vector<ir::BrailleCell> translate_japanese(std::string_view surface,
                                                const std::optional<std::string>& reading,
                                                const std::optional<core::Span>& span,
                                                const core::BackendContext& ctx,
                                                const core::config::BrailleProfile& profile) {
    std::vector<ir::BrailleCell> cells;
    if (surface.empty()) return cells;
    if (!reading || reading->empty()) {
        warn(ctx, "MISSING_READING", "no kana reading for " + core::repr(surface),
             std::string(surface), span);
        const std::u32string chars = core::to_u32(surface, core::OnInvalidUtf8::replace);
        cells.reserve(chars.size());
        for (std::size_t i = 0; i < chars.size(); ++i)
            append_unknown(cells, core::to_utf8(chars[i]), char_span(span, i));
        return cells;
    }
    const std::string normalized = to_nfc(*reading);
    const auto& table = profile.lang_table("kana");
    bool opens_word = true;
    for (std::string& mora : split_mora(normalized)) {
        const bool first = std::exchange(opens_word, false);
        const core::config::Cells* entry = table.find(mora);
        if (entry == nullptr) {
            const std::vector<std::string> spelled = spell_small_vowel(mora, first);
            bool all_found = !spelled.empty();
            for (const std::string& part : spelled) all_found = all_found && table.find(part);
            if (all_found) {
                for (const std::string& part : spelled) {
                    for (const auto& cell : *table.find(part)) {
                        cells.push_back(ir::BrailleCell::labelled(
                            cell.mask(), ir::CellRole::ja_kana, span, part));
                    }
                }
                continue;
            }
            warn(ctx, "UNKNOWN_KANA",
                 "no braille cell for mora " + core::repr(mora) + " (in " + core::repr(surface) +
                     " / " + core::repr(normalized) + ")",
                 mora, span);
            append_unknown(cells, mora, span);
            continue;
        }
        for (const auto& cell : *entry) {
            cells.push_back(
                ir::BrailleCell::labelled(cell.mask(), ir::CellRole::ja_kana, span, mora));
        }
    }
    return cells;
}

namespace {

// The kana words this thread met under one profile (see WordMemo): a text
// repeats its words, and a word's cells follow from its surface, its
// reading and the profile's kana table; its span only moves them.
using KanaWords = ProfileWords<core::config::BrailleProfile>;

KanaWords* kana_words_for(const core::config::BrailleProfile& profile) {
    KELVARA_THREAD_CACHE KanaWords kept;
    return kept.hold(profile) ? &kept : nullptr;
}

}  // namespace

std::vector<ir::BrailleCell> translate_word(const ir::Word& node, const core::BackendContext& ctx,
                                            const core::config::BrailleProfile& profile) {
    // A word without a span has nowhere to move kept cells to, and one
    // without a reading warns each time it is met.
    KanaWords* const kept = node.span && node.reading && !node.reading->empty() &&
                                    ctx.warnings != nullptr && !node.surface.empty()
                                ? kana_words_for(profile)
                                : nullptr;
    if (kept == nullptr)
        return translate_japanese(node.surface, node.reading, node.span, ctx, profile);
    const std::int64_t start = node.span->start();
    // Every cell of a word carries the word's span: a kept word is copied
    // only onto a span of the length it was kept with.
    if (const WordMemo::Found found = kept->words.find(node.surface, *node.reading);
        !found.cells.empty() && found.cells.front().source_span() &&
        found.cells.front().source_span()->length() == node.span->length()) {
        std::vector<ir::BrailleCell> out;
        out.reserve(found.cells.size());
        ir::BrailleCell::append_moved(out, found.cells, start, found.plan);
        return out;
    }
    // A word that warns is written anew each time, so that each occurrence
    // reports itself.
    const std::size_t warnings_before = ctx.warnings->size();
    std::vector<ir::BrailleCell> out =
        translate_japanese(node.surface, node.reading, node.span, ctx, profile);
    if (ctx.warnings->size() == warnings_before && !out.empty() && out.front().source_span() &&
        kept->words.find(node.surface, *node.reading).cells.empty())
        kept->words.keep(node.surface, *node.reading, out, start);
    return out;
}

std::vector<ir::BrailleCell> translate_date_marker(const ir::DateComponent& component,
                                                   const core::BackendContext& ctx,
                                                   const core::config::BrailleProfile& profile) {
    std::vector<ir::BrailleCell> cells;
    if (!component.marker) return cells;
    const std::optional<core::Span>& marker_span = component.marker_span;
    const ir::Word marker(*component.marker, marker_span, component.reading);
    std::vector<ir::BrailleCell> word = translate_word(marker, ctx, profile);
    // The counter follows its digits directly (3ガツ); only a first cell that
    // the digits share (the a-row and ra-row kana) would read as one more
    // digit and needs the connector between them.
    if (!component.digits.empty() && !word.empty() && reads_as_digit(word.front(), profile)) {
        std::optional<core::Span> at;
        if (marker_span) at = core::Span(marker_span->start(), marker_span->start());
        cells.push_back(ir::BrailleCell::from_mask(profile.connector.mask(),
                                                   std::string("connector"), at, std::string()));
    }
    cells.insert(cells.end(), std::make_move_iterator(word.begin()),
                 std::make_move_iterator(word.end()));
    return cells;
}

}  // namespace kelvara::backend::ja
