#include "kelvara/frontend/ja/chars.hpp"

#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/segmentation.hpp"

namespace kelvara::frontend::ja {

namespace {

// Whether `text` is not empty and `is_class` holds for each of its
// characters, read on the UTF-8 without decoding a copy.
template <class IsClass>
bool all_chars(std::string_view text, IsClass is_class) {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < text.size();) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        if (!is_class(step.cp)) return false;
        i += step.length;
    }
    return true;
}

}  // namespace

bool is_all_kana(std::string_view text) { return all_chars(text, is_kana); }

bool is_all_katakana(std::string_view text) { return all_chars(text, is_katakana); }

namespace {

// The small kana that fuse with the kana before them into one mora.
constexpr std::u32string_view FUSED = U"ァィゥェォャュョヮ";

constexpr core::CodePointBits FUSED_BITS(U'ァ', FUSED);

bool fuses(char32_t c) noexcept { return FUSED_BITS.contains(c); }

}  // namespace

std::size_t count_morae(std::string_view kana) {
    // Counted on the UTF-8 itself, without decoding a copy.
    std::size_t count = 0;
    for (std::size_t i = 0; i < kana.size();) {
        const core::Utf8Step step = core::decode_utf8_at(kana, i);
        if (!fuses(step.cp)) ++count;
        i += step.length;
    }
    return count;
}

std::u32string to_katakana_text(std::u32string_view text) {
    constexpr char32_t KANA_SHIFT = 0x60;
    std::u32string out(text);
    for (char32_t& c : out) {
        if (c >= 0x3041 && c <= 0x3096) c += KANA_SHIFT;
    }
    return out;
}

core::SegmentKind ja_category(char32_t ch) {
    // Kana first: they never reach the built-in classifier.
    if (is_kana(ch)) return core::SegmentKind::ja_text;
    // The kanji repeat belongs to the word it repeats, which the analyzer
    // reads with it in context (各々 オノオノ, 時々 トキドキ).
    if (ch == U'々') return core::SegmentKind::ja_text;
    const core::SegmentKind kind = char_category(ch);
    return kind == core::SegmentKind::hanzi_text ? core::SegmentKind::ja_text : kind;
}

}  // namespace kelvara::frontend::ja
