#pragma once
// The Japanese language backend ("ja"): the kana braille of one prose word,
// spelled mora by mora from its katakana reading through the profile's kana
// table, and the generic marker of one date component. The table holds every
// composed mora (voiced, semi-voiced, contracted and loanword sounds as their
// prefix cell plus base cell); this backend never composes cells itself.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"

namespace kelvara::core {
class BackendContext;
}
namespace kelvara::core::config {
class BrailleProfile;
}
namespace kelvara::ir {
class Word;
struct DateComponent;
}  // namespace kelvara::ir

namespace kelvara::backend::ja {

// The small katakana that bind to the character before them into one mora.
// The sokuon ッ, the long mark ー and the small ヮ, ヵ, ヶ do not bind.
inline constexpr std::u32string_view SMALL_KANA =
    U"\u30e3\u30e5\u30e7\u30a1\u30a3\u30a5\u30a7\u30a9";
// Hiragana ぁ..ゖ (inclusive) become katakana by adding KANA_SHIFT.
inline constexpr char32_t HIRAGANA_LO = 0x3041;
inline constexpr char32_t HIRAGANA_HI = 0x3096;
inline constexpr char32_t KANA_SHIFT = 0x60;

// The cells of one word: translate_japanese over its surface, reading and span.
std::vector<ir::BrailleCell> translate_word(const ir::Word& node, const core::BackendContext& ctx,
                                            const core::config::BrailleProfile& profile);

// The cells of a date component's marker: nothing without a marker; else the
// marker spelled as a word from the component's reading, after the connector
// (at the marker's start) when the component has digits and the marker's
// first cell is one a digit shares (the a-row and ra-row kana).
std::vector<ir::BrailleCell> translate_date_marker(const ir::DateComponent& component,
                                                   const core::BackendContext& ctx,
                                                   const core::config::BrailleProfile& profile);

// The word translation on its inputs. A word without a reading gives the
// placeholder cell (append_unknown, punct.hpp) per surface character and
// MISSING_READING; a mora the table lacks gives one placeholder and
// UNKNOWN_KANA.
std::vector<ir::BrailleCell> translate_japanese(std::string_view surface,
                                                const std::optional<std::string>& reading,
                                                const std::optional<core::Span>& span,
                                                const core::BackendContext& ctx,
                                                const core::config::BrailleProfile& profile);

// The morae of `reading` (as translate_japanese cuts it) that `profile`'s
// kana table cannot write, in order: what would come out as a placeholder
// cell with UNKNOWN_KANA. Empty when every mora is written.
std::vector<std::string> unwritable_morae(std::string_view reading,
                                          const core::config::BrailleProfile& profile);

// Hiragana to katakana; every other code point is copied.
std::u32string to_katakana(std::u32string_view reading);
std::string to_katakana(std::string_view reading);

// The reading in katakana, cut into mora: a small kana binds to the one
// character before it, at most one per mora, and never to another small kana.
std::vector<std::string> split_mora(std::string_view reading);

// The one-character span at `index` of `parent` (not clipped to its end);
// absent when the parent is.
std::optional<core::Span> char_span(const std::optional<core::Span>& parent, std::size_t index);

}  // namespace kelvara::backend::ja
