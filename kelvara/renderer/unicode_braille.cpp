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
// or nothing (a layout marker).
enum class Writes : std::uint8_t { pattern, line_feed, nothing };
constexpr Writes writes_of_role(std::size_t role) noexcept {
    const ir::RoleClass of = ir::detail::ROLE_CLASSES[role];
    return of == ir::RoleClass::line_break ? Writes::line_feed
           : of == ir::RoleClass::sentinel ? Writes::nothing
                                           : Writes::pattern;
}

// What a cell writes, by its role and dots together (role * 256 + mask): its
// bytes and how many of them count, four bytes in all, so that every cell is
// one look-up, one copy of the four bytes and one step, with no test of its
// role (the fourth byte lands where the next cell or the cut goes).
constexpr std::size_t ROLE_COUNT = 256;
constexpr std::size_t MASK_COUNT = 256;
struct CellWrite {
    std::array<char, 3> bytes{};
    std::uint8_t count = 0;
};
static_assert(sizeof(CellWrite) == 4);
constexpr std::array<CellWrite, ROLE_COUNT* MASK_COUNT> CELL_WRITES = [] {
    std::array<CellWrite, ROLE_COUNT * MASK_COUNT> table{};
    for (std::size_t role = 0; role < ROLE_COUNT; ++role) {
        const Writes writes = writes_of_role(role);
        for (std::size_t mask = 0; mask < MASK_COUNT; ++mask) {
            CellWrite& write = table[role * MASK_COUNT + mask];
            if (writes == Writes::pattern) {
                const CellBytes& pattern = CELL_UTF8[mask];
                write = {{pattern[0], pattern[1], pattern[2]}, 3};
            } else if (writes == Writes::line_feed) {
                write = {{'\n', '\0', '\0'}, 1};
            }
        }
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
        // The role's number and the dots lie side by side in the cell: the
        // index is their two bytes read as one number.
        const std::uint32_t index =
            static_cast<std::uint32_t>(cell.role_id()) << 8 | std::uint32_t{cell.dot_mask()};
        const CellWrite& write = CELL_WRITES[index];
        std::memcpy(at, &write, sizeof write);
        at += write.count;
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
