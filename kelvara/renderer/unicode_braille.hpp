#pragma once
// Unicode braille: one character of the Braille Patterns block (U+2800 to
// U+28FF) per cell, the code point being U+2800 plus the dot mask, all eight
// dots kept. Holds the per-cell encoders the whole engine shares and the
// renderer registered as "unicode", which writes cells one to one with no
// wrapping: a "line_break" cell becomes a line feed, region markers
// (SENTINEL_ROLES) vanish, and blocks are joined by one line feed.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/plugin/protocols.hpp"
#include "kelvara/renderer/dot_encoding.hpp"

namespace kelvara::renderer {

inline constexpr char32_t BRAILLE_BASE = 0x2800;

// The character of a dot mask, as UTF-8 (always three bytes).
KELVARA_API std::string mask_to_char(std::uint8_t mask);

// The braille pattern of `dots` as one UTF-8 character; ValueError for a
// dot outside 1..8 (see dot_encoding.hpp).
template <DotSequence Range>
std::string dots_to_char(const Range& dots) {
    return mask_to_char(detail::encoding_mask(dots));
}
inline std::string dots_to_char(std::initializer_list<std::int64_t> dots) {
    return mask_to_char(detail::encoding_mask(dots));
}

// The cell's character; its role is not looked at.
inline std::string cell_to_char(const ir::BrailleCell& cell) {
    return mask_to_char(cell.dot_mask());
}

// The dots of one braille character, ascending. ValueError "expected one
// character, got N" unless `ch` is one character, "not a Unicode braille
// char: U+XXXX" when it lies outside the block.
KELVARA_API std::vector<int> char_to_dots(std::string_view ch);

// One run of cells as text.
KELVARA_API std::string cells_to_str(const std::vector<ir::BrailleCell>& cells);

class KELVARA_API UnicodeBrailleRenderer final : public core::Renderer {
  public:
    explicit UnicodeBrailleRenderer(std::string name = "unicode") : name_(std::move(name)) {}

    std::string name() const override { return name_; }
    // RenderedText; TypeError for a tactile raster.
    core::RenderOutput render(const Input& ir) const override;

    std::string render_text(const ir::BrailleDocument& document) const;
    std::string render_text(const ir::BrailleSequence& sequence) const;

  private:
    std::string name_;
};

// The registry's loader for "unicode": a renderer with every default.
KELVARA_API std::shared_ptr<core::Renderer> load_unicode_braille();

}  // namespace kelvara::renderer
