#include "kelvara/frontend/math/adapters/mtef_fonts.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::frontend::math::adapters::mtef {

namespace {

// Symbol positions 0x20..0xFF; 0 marks a position without a character (the
// bracket, integral, radical and arrow extension glyphs among them). The
// Adobe Symbol encoding, except that plain characters stand where it offers a
// look-alike (U+220B, U+223C, U+2044, U+2022, U+2026, U+2329, U+232A) or a
// private code point (the serif and sans-serif registered, copyright and
// trademark signs).
constexpr std::array<std::uint16_t, 224> SYMBOL_POSITIONS = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220D,  // 0x20
    0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212, 0x002E, 0x002F,  // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 0x38
    0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393,  // 0x40
    0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F,  // 0x48
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9,  // 0x50
    0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F,  // 0x58
    0x0000, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3,  // 0x60
    0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF,  // 0x68
    0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9,  // 0x70
    0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x007E, 0x0000,  // 0x78
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x80
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x88
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x90
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x98
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x002F, 0x221E, 0x0192, 0x2663,  // 0xA0
    0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193,  // 0xA8
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2219,  // 0xB0
    0x00F7, 0x2260, 0x2261, 0x2248, 0x22EF, 0x0000, 0x0000, 0x21B5,  // 0xB8
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,  // 0xC0
    0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209,  // 0xC8
    0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5,  // 0xD0
    0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3,  // 0xD8
    0x22C4, 0x27E8, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x0000, 0x0000,  // 0xE0
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0xE8
    0x0000, 0x27E9, 0x222B, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0xF0
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0xF8
};

struct PositionEntry {
    std::uint8_t position;
    char32_t character;
};

// MT Extra, sorted by position.
constexpr std::array<PositionEntry, 79> MTEXTRA_POSITIONS = {{
    {0x20, U'\u0020'}, {0x28, U'\u2323'}, {0x29, U'\u2322'}, {0x3A, U'\u223C'}, {0x3B, U'\u2243'},
    {0x3C, U'\u25C3'}, {0x3D, U'\u226A'}, {0x3E, U'\u25B9'}, {0x3F, U'\u226B'}, {0x40, U'\u225C'},
    {0x41, U'\u2259'}, {0x42, U'\u2250'}, {0x43, U'\u2210'}, {0x44, U'\u019B'}, {0x49, U'\u2229'},
    {0x4A, U'\u2127'}, {0x4B, U'\u22EF'}, {0x4C, U'\u22EF'}, {0x4D, U'\u22EE'}, {0x4E, U'\u22F0'},
    {0x4F, U'\u22F1'}, {0x50, U'\u2225'}, {0x51, U'\u2235'}, {0x52, U'\u2221'}, {0x53, U'\u2222'},
    {0x55, U'\u222A'}, {0x56, U'\u25B3'}, {0x57, U'\u25A1'}, {0x58, U'\u25AD'}, {0x59, U'\u25B1'},
    {0x5A, U'\u2197'}, {0x5B, U'\u2199'}, {0x5D, U'\u2198'}, {0x5E, U'\u2196'}, {0x60, U'\u2035'},
    {0x61, U'\u21A6'}, {0x62, U'\u2195'}, {0x63, U'\u21D5'}, {0x64, U'\u25CB'}, {0x65, U'\u2299'},
    {0x66, U'\u227B'}, {0x67, U'\u00B7'}, {0x68, U'\u210F'}, {0x6C, U'\u2113'}, {0x6D, U'\u2213'},
    {0x6F, U'\u2218'}, {0x70, U'\u227A'}, {0x7B, U'\u23DF'}, {0x7D, U'\u23DE'}, {0x80, U'\u21C4'},
    {0x83, U'\u21CC'}, {0x86, U'\u21C0'}, {0x87, U'\u21BD'}, {0xA1, U'\u211D'}, {0xA2, U'\u2124'},
    {0xA3, U'\u2102'}, {0xA4, U'\u211A'}, {0xA5, U'\u2115'}, {0xA7, U'\u27E6'}, {0xA8, U'\u27E7'},
    {0xE8, U'\u0160'}, {0xE9, U'\u00DD'}, {0xEA, U'\u00DE'}, {0xEB, U'\u00D0'}, {0xEC, U'\u0161'},
    {0xED, U'\u00FD'}, {0xEE, U'\u00FE'}, {0xEF, U'\u00F0'}, {0xF0, U'\uFB01'}, {0xF1, U'\uFB02'},
    {0xF2, U'\u0131'}, {0xF3, U'\u00B9'}, {0xF4, U'\u00B2'}, {0xF5, U'\u00B3'}, {0xF6, U'\u00BD'},
    {0xF7, U'\u00BC'}, {0xF8, U'\u00BE'}, {0xF9, U'\u002F'}, {0xFA, U'\u00A6'},
}};

struct CodeEntry {
    std::uint16_t code;
    char32_t character;
};

// MathType's own Private Use Area codes, sorted by code.
constexpr std::array<CodeEntry, 135> MTCODE_PUA = {{
    // Extended operators and relations.
    {0xE901, U'\u2A72'},
    {0xE902, U'\u2A71'},
    {0xE903, U'\u2A26'},
    {0xE904, U'\u2A24'},
    {0xE908, U'\u2A9C'},
    {0xE909, U'\u2A9B'},
    {0xE90A, U'\u22FE'},
    {0xE90B, U'\u2287'},
    {0xE90C, U'\u2286'},
    {0xE912, U'\u22F7'},
    {0xE913, U'\u2A9A'},
    {0xE914, U'\u2AC8'},
    {0xE915, U'\u2AC7'},
    {0xE916, U'\u2ABE'},
    {0xE917, U'\u2ABD'},
    {0xE918, U'\u2A66'},
    {0xE919, U'\u2A2B'},
    {0xE91A, U'\u2A2C'},
    {0xE91F, U'\u2A6C'},
    {0xE920, U'\u2A4F'},
    {0xE921, U'\u2A4E'},
    {0xE922, U'\u22DA'},
    {0xE924, U'\u2A6A'},
    {0xE925, U'\u2A6B'},
    {0xE926, U'\u2A8B'},
    {0xE927, U'\u2A8C'},
    {0xE928, U'\u2272'},
    {0xE929, U'\u2273'},
    {0xE92A, U'\u2ACD'},
    {0xE92B, U'\u2ACE'},
    {0xE92C, U'\u2A67'},
    {0xE92D, U'\u22DB'},
    {0xE92E, U'\u007C'},
    {0xE92F, U'\u01C1'},
    {0xE930, U'\u2AFC'},
    {0xE932, U'\u2272'},
    {0xE933, U'\u2273'},
    {0xE936, U'\u2AA1'},
    {0xE937, U'\u2AA2'},
    {0xE93A, U'\u227E'},
    {0xE93B, U'\u227F'},
    {0xE940, U'\u2AB3'},
    {0xE941, U'\u2AB4'},
    {0xE948, U'\u2AE4'},
    {0xE949, U'\u223E'},
    {0xE94A, U'\u22A3'},
    {0xE94B, U'\u2A75'},
    {0xE94C, U'\u2A76'},
    {0xE94D, U'\u29F4'},
    {0xE94E, U'\u2261'},
    {0xE950, U'\u29CF'},
    {0xE951, U'\u29D0'},
    {0xE954, U'\u2283'},
    {0xE957, U'\u2ACA'},
    {0xE958, U'\u2AC9'},
    {0xE959, U'\u2A90'},
    {0xE95A, U'\u2A8F'},
    {0xE95C, U'\u2A53'},
    {0xE95D, U'\u2A54'},
    {0xE95E, U'\u2A63'},
    {0xE95F, U'\u2A62'},
    {0xE962, U'\u2A70'},
    {0xE966, U'\u2A78'},
    {0xE96B, U'\u2AF7'},
    {0xE96C, U'\u2AF8'},
    {0xE96D, U'\u224F'},
    {0xE96E, U'\u2AA4'},
    {0xE96F, U'\u2A59'},
    {0xE970, U'\u2AD6'},
    {0xE971, U'\u2AD5'},
    {0xE972, U'\u2AD4'},
    {0xE973, U'\u2AD3'},
    {0xE979, U'\u2AF4'},
    {0xE97B, U'\u2AE8'},
    {0xE97C, U'\u2AE3'},
    {0xE97D, U'\u2AE5'},
    {0xE97E, U'\u2AE9'},
    {0xE97F, U'\u2AE4'},
    {0xE980, U'\u29A1'},
    {0xE981, U'\u2AFD'},
    {0xE982, U'\u299C'},
    {0xE984, U'\u29B6'},
    {0xE985, U'\u2A38'},
    {0xE98A, U'\u2AE1'},
    {0xE98B, U'\u299E'},
    {0xE98C, U'\u29A0'},
    {0xE98E, U'\u297E'},
    {0xE98F, U'\u00B7'},
    {0xE990, U'\u29CB'},
    {0xE992, U'\u2A33'},
    {0xE994, U'\u29E5'},
    {0xE995, U'\u2A69'},
    {0xE996, U'\u2AF0'},
    {0xE998, U'\u263E'},
    {0xE999, U'\u263A'},
    {0xE9A5, U'\u2B21'},
    {0xE9A6, U'\u2A24'},
    {0xE9A7, U'\u2A26'},
    // Negated relations.
    {0xEA06, U'\u2270'},
    {0xEA07, U'\u2271'},
    {0xEA0B, U'\u2289'},
    {0xEA0C, U'\u2288'},
    {0xEA32, U'\u2A89'},
    {0xEA33, U'\u2A8A'},
    {0xEA34, U'\u2268'},
    {0xEA35, U'\u2269'},
    {0xEA3A, U'\u22E8'},
    {0xEA3B, U'\u22E9'},
    {0xEA40, U'\u2AB5'},
    {0xEA41, U'\u2AB6'},
    {0xEA42, U'\u2288'},
    {0xEA43, U'\u2289'},
    {0xEA44, U'\u228A'},
    {0xEA45, U'\u228B'},
    // Arrow combinations.
    {0xEB01, U'\u2942'},
    {0xEB02, U'\u2944'},
    {0xEB05, U'\u2922'},
    {0xEB06, U'\u2921'},
    // Letterlike constants.
    {0xED01, U'\u2141'},
    {0xED02, U'\U0001D6A5'},
    {0xED03, U'\u03DD'},
    {0xED04, U'\u2146'},
    {0xED05, U'\u2147'},
    {0xED06, U'\u2148'},
    {0xED07, U'\u2149'},
    {0xED08, U'\u2145'},
    {0xED10, U'\u2146'},
    {0xED11, U'\u2147'},
    {0xED12, U'\u2148'},
    {0xED13, U'\u2149'},
    {0xED16, U'\u2145'},
    // Others.
    {0xEE19, U'\u2057'},
    {0xEF80, U'\u2232'},
    {0xEF81, U'\u2A16'},
    {0xEF82, U'\u2A0F'},
}};

}  // namespace

std::string normalise_font_name(const std::optional<std::string>& name) {
    if (!name) return {};
    std::string compact;
    for (const char32_t cp : core::to_u32(*name, core::OnInvalidUtf8::replace)) {
        if (!core::is_white_space(cp)) core::append_utf8(compact, cp);
    }
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(compact);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    folded.toUTF8String(out);
    return out;
}

std::optional<FontKind> font_kind(const std::optional<std::string>& font_name) {
    const std::string key = normalise_font_name(font_name);
    if (key == "symbol" || key == "symbolmt") return FontKind::symbol;
    if (key == "mtextra") return FontKind::mtextra;
    return std::nullopt;
}

bool is_pua(long value) noexcept { return value >= 0xE000 && value <= 0xF8FF; }

std::optional<char32_t> translate_font_position(long position,
                                                const std::optional<std::string>& font_name) {
    const std::optional<FontKind> kind = font_kind(font_name);
    if (!kind) return std::nullopt;
    if (*kind == FontKind::symbol && position >= 0xF000 && position <= 0xF0FF) position -= 0xF000;
    if (position < 0 || position > 255) return std::nullopt;
    if (*kind == FontKind::symbol) {
        if (position < 0x20) return std::nullopt;
        const std::uint16_t ch = SYMBOL_POSITIONS[static_cast<std::size_t>(position - 0x20)];
        if (ch == 0) return std::nullopt;
        return static_cast<char32_t>(ch);
    }
    const auto it =
        std::lower_bound(MTEXTRA_POSITIONS.begin(), MTEXTRA_POSITIONS.end(), position,
                         [](const PositionEntry& entry, long p) { return entry.position < p; });
    if (it == MTEXTRA_POSITIONS.end() || it->position != position) return std::nullopt;
    return it->character;
}

std::optional<char32_t> mtcode_pua(long value) noexcept {
    const auto it = std::lower_bound(MTCODE_PUA.begin(), MTCODE_PUA.end(), value,
                                     [](const CodeEntry& entry, long v) { return entry.code < v; });
    if (it == MTCODE_PUA.end() || it->code != value) return std::nullopt;
    return it->character;
}

bool is_mtcode_spacing(long value) noexcept { return value >= 0xEF00 && value <= 0xEF08; }

std::optional<std::string> FontEnv::resolve_typeface(long unbiased_typeface) const {
    if (unbiased_typeface < 0) {
        const auto it = explicit_fonts.find(-unbiased_typeface);
        if (it == explicit_fonts.end()) return std::nullopt;
        return it->second;
    }
    switch (unbiased_typeface) {
        case 4:
        case 5:
        case 6:
            return "Symbol";
        case 11:
            return "MT Extra";
        default:
            return std::nullopt;
    }
}

void FontEnv::note_degradation(std::string reason) {
    if (degradations.size() < MAX_DEGRADATIONS) {
        degradations.push_back(std::move(reason));
    } else if (degradations.size() == MAX_DEGRADATIONS) {
        degradations.emplace_back(DEGRADATIONS_OVERFLOW);
    }
}

}  // namespace kelvara::frontend::math::adapters::mtef
