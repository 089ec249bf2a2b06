#pragma once
// Everything in the MTEF reader that depends on fonts: which names are the
// Symbol and MT Extra fonts, what their byte positions stand for in Unicode,
// MathType's own Private Use Area codes, and FontEnv, the walk state of one
// equation (its explicit font table and its bounded list of degradations).
//
// Equation editors store a Symbol alpha as position 0x61 (versions 2 to 4),
// as U+F061 or as a bare font position (version 5). Only Symbol and MT Extra
// have translatable positions; every lookup that fails answers "none" and
// the character builder (mtef_mathml.hpp) makes the loss visible.
//
// The tables are immutable and shared by every thread; a FontEnv belongs to
// one conversion.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::frontend::math::adapters::mtef {

enum class FontKind { symbol, mtextra };

// The name without white space (core::is_white_space) and case-folded;
// absent counts as empty. "Symbol MT" gives "symbolmt", "MT Extra" "mtextra".
std::string normalise_font_name(const std::optional<std::string>& name);

// Symbol for "symbol" and "symbolmt", MT Extra for "mtextra" (after
// normalising); any other font, "Euclid Symbol" included, has no kind.
std::optional<FontKind> font_kind(const std::optional<std::string>& font_name);

// True exactly for U+E000..U+F8FF.
bool is_pua(long value) noexcept;

// The character at `position` of the named font. For Symbol, U+F000..U+F0FF
// is unwrapped to its low byte first. Absent when the font has no kind, the
// position lies outside 0..255 or the font's table has no entry there.
std::optional<char32_t> translate_font_position(long position,
                                                const std::optional<std::string>& font_name);

// The character MathType means by one of its own Private Use Area codes.
std::optional<char32_t> mtcode_pua(long value) noexcept;
// U+EF00..U+EF08: MathType's custom spacing, which carries no character.
bool is_mtcode_spacing(long value) noexcept;

inline constexpr std::size_t MAX_DEGRADATIONS = 10;
inline constexpr std::string_view DEGRADATIONS_OVERFLOW = "(more degradations not recorded)";

// The walk state of one equation.
struct FontEnv {
    // Font number to name: FONT records of versions 2 to 4 under their own
    // number, FONT_DEF records of version 5 under 1, 2, 3, ... as met.
    std::map<long, std::string> explicit_fonts;
    // At most MAX_DEGRADATIONS reasons, then at most one overflow marker.
    std::vector<std::string> degradations;

    // A negative value names explicit_fonts[-value]; zero or more a MathType
    // style (4, 5 and 6 are Symbol, 11 MT Extra, every other has no font).
    std::optional<std::string> resolve_typeface(long unbiased_typeface) const;
    // Records a reason while fewer than MAX_DEGRADATIONS are held, then the
    // overflow marker once, then nothing.
    void note_degradation(std::string reason);
};

}  // namespace kelvara::frontend::math::adapters::mtef
