#pragma once
// BRF: one braille ASCII character per cell, from the 64-character North
// American Braille Computer Code (NABCC). The table covers six-dot cells
// only, so dots 7 and 8 are dropped, silently, when a cell is encoded. Holds
// the per-cell encoders shared with the layout and page numbers and the
// renderer registered as "brf", which only separates blocks and forced
// line breaks (CR LF by default); lines and pages are the layout's work.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/ir/braille.hpp"
#include "kelvara/plugin/protocols.hpp"
#include "kelvara/renderer/dot_encoding.hpp"

namespace kelvara::renderer {

// Index = mask of dots 1 to 6 (bit 0 = dot 1); 64 characters, 0x20 to 0x5F
// each once.
extern const std::string_view NABCC;

// The character of a dot mask; bits 6 and 7 (dots 7 and 8) are ignored.
inline char mask_to_brf(std::uint8_t mask) noexcept { return NABCC[mask & 0x3F]; }

// The BRF character of `dots`. Every element is checked against 1..8 first
// (ValueError as for dots_to_char), then 7 and 8 are ignored.
template <DotSequence Range>
char dots_to_brf(const Range& dots) {
    return mask_to_brf(detail::encoding_mask(dots));
}
inline char dots_to_brf(std::initializer_list<std::int64_t> dots) {
    return mask_to_brf(detail::encoding_mask(dots));
}

inline char cell_to_brf(const ir::BrailleCell& cell) noexcept {
    return mask_to_brf(cell.dot_mask());
}

// The dots (1 to 6, ascending) of one BRF character. ValueError "expected
// one character, got N" for another length, "not a BRF (NABCC) character:
// 'a'" for a character outside the table (lower case included).
std::vector<int> brf_to_dots(std::string_view ch);

class BrfRenderer final : public core::Renderer {
  public:
    explicit BrfRenderer(std::string name = "brf", std::string line_terminator = "\r\n")
        : line_terminator(std::move(line_terminator)), name_(std::move(name)) {}

    std::string name() const override { return name_; }
    // RenderedBytes; TypeError for a tactile raster.
    core::RenderOutput render(const Input& ir) const override;

    std::string render_bytes(const ir::BrailleDocument& document) const;
    std::string render_bytes(const ir::BrailleSequence& sequence) const;
    // One run of cells; forced breaks become `line_terminator`.
    std::string cells_to_bytes(const std::vector<ir::BrailleCell>& cells) const;

    // Written between blocks and for every forced line break.
    std::string line_terminator;

  private:
    std::string name_;
};

std::shared_ptr<core::Renderer> load_brf();

}  // namespace kelvara::renderer
