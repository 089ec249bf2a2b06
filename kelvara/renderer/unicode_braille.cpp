#include "kelvara/renderer/unicode_braille.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/renderer/braille_input.hpp"

namespace kelvara::renderer {

std::string mask_to_char(std::uint8_t mask) {
    std::string out;
    core::append_utf8(out, BRAILLE_BASE + mask);
    return out;
}

std::vector<int> char_to_dots(std::string_view ch) {
    const std::u32string text = core::to_u32(ch);
    if (text.size() != 1) {
        throw core::ValueError("expected one character, got " + std::to_string(text.size()));
    }
    const char32_t cp = text.front();
    if (cp < BRAILLE_BASE || cp > BRAILLE_BASE + 0xFF) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(cp));
        throw core::ValueError(std::string("not a Unicode braille char: U+") + hex);
    }
    const unsigned mask = cp - BRAILLE_BASE;
    std::vector<int> dots;
    for (int i = 0; i < 8; ++i) {
        if ((mask >> i) & 1u) dots.push_back(i + 1);
    }
    return dots;
}

namespace {

// U+2800 + mask in UTF-8 for every mask: always three bytes, E2 then A0..A3
// then 80..BF, and a fourth so that a cell is copied as one word.
using CellBytes = std::array<char, 4>;
constexpr std::array<CellBytes, 256> CELL_UTF8 = [] {
    std::array<CellBytes, 256> table{};
    for (unsigned mask = 0; mask < table.size(); ++mask) {
        table[mask] = {static_cast<char>(0xE2), static_cast<char>(0xA0 | (mask >> 6)),
                       static_cast<char>(0x80 | (mask & 0x3F)), '\0'};
    }
    return table;
}();

// What a cell of each role writes: its pattern, a line feed (a line break),
// or nothing (a layout marker); one look-up for the common case.
enum class Writes : std::uint8_t { pattern, line_feed, nothing };
constexpr std::array<Writes, 256> WRITES_OF_ROLE = [] {
    std::array<Writes, 256> table{};
    for (std::size_t role = 0; role < table.size(); ++role) {
        const ir::RoleClass of = ir::detail::ROLE_CLASSES[role];
        table[role] = of == ir::RoleClass::line_break ? Writes::line_feed
                      : of == ir::RoleClass::sentinel ? Writes::nothing
                                                      : Writes::pattern;
    }
    return table;
}();

}  // namespace

std::string cells_to_str(const std::vector<ir::BrailleCell>& cells) {
    // What write_cell_run does with a "\n" line break, written straight into
    // place: every cell of a document passes here, and a cell takes at most
    // three bytes (and one more is written past the last, then cut off).
    std::string out(cells.size() * 3 + 1, '\0');
    char* at = out.data();
    for (const ir::BrailleCell& cell : cells) {
        const Writes writes = WRITES_OF_ROLE[static_cast<std::size_t>(cell.role_id())];
        if (writes == Writes::pattern) {
            std::memcpy(at, CELL_UTF8[cell.dot_mask()].data(), sizeof(CellBytes));
            at += 3;
        } else if (writes == Writes::line_feed) {
            *at++ = '\n';
        }
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

std::string UnicodeBrailleRenderer::render_text(const ir::BrailleSequence& sequence) const {
    return cells_to_str(sequence.cells);
}

std::string UnicodeBrailleRenderer::render_text(const ir::BrailleDocument& document) const {
    return join_blocks(document, "\n", cells_to_str);
}

core::RenderOutput UnicodeBrailleRenderer::render(const Input& ir) const {
    return core::RenderedText{
        visit_braille(name_, ir, [this](const auto& source) { return render_text(source); })};
}

std::shared_ptr<core::Renderer> load_unicode_braille() {
    return std::make_shared<UnicodeBrailleRenderer>();
}

}  // namespace kelvara::renderer
