#include "kelvara/frontend/ja/chars.hpp"

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/segmentation.hpp"

namespace kelvara::frontend::ja {

bool is_all_kana(std::string_view text) {
    if (text.empty()) return false;
    for (const char32_t ch : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        if (!is_kana(ch)) return false;
    }
    return true;
}

core::SegmentKind ja_category(char32_t ch) {
    // Kana first: they never reach the built-in classifier.
    if (is_kana(ch)) return core::SegmentKind::ja_text;
    const core::SegmentKind kind = char_category(ch);
    return kind == core::SegmentKind::hanzi_text ? core::SegmentKind::ja_text : kind;
}

}  // namespace kelvara::frontend::ja
