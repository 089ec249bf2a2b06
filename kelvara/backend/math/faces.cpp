#include "kelvara/backend/math/faces.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

#include "kelvara/backend/math/utils.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::backend::math {

namespace {

// Name prefixes of the faces, a longer one before the shorter one it
// extends ("MATHEMATICAL BOLD ITALIC " before "MATHEMATICAL BOLD ").
// The double-struck italic letters of the letterlike block (ⅅ, ⅆ, ⅇ) are
// double-struck: their slant is the plain face's, as italic is.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> FACE_PREFIXES = {{
    {"MATHEMATICAL BOLD ITALIC ", "bold-italic"},
    {"MATHEMATICAL BOLD SCRIPT ", "bold-script"},
    {"MATHEMATICAL BOLD FRAKTUR ", "bold-fraktur"},
    {"MATHEMATICAL BOLD ", "bold"},
    {"MATHEMATICAL ITALIC ", "italic"},
    {"MATHEMATICAL SCRIPT ", "script"},
    {"MATHEMATICAL FRAKTUR ", "fraktur"},
    {"MATHEMATICAL DOUBLE-STRUCK ", "double-struck"},
    {"MATHEMATICAL SANS-SERIF BOLD ITALIC ", "sans-serif-bold-italic"},
    {"MATHEMATICAL SANS-SERIF BOLD ", "bold-sans-serif"},
    {"MATHEMATICAL SANS-SERIF ITALIC ", "sans-serif-italic"},
    {"MATHEMATICAL SANS-SERIF ", "sans-serif"},
    {"MATHEMATICAL MONOSPACE ", "monospace"},
    {"DOUBLE-STRUCK ITALIC ", "double-struck"},
    {"DOUBLE-STRUCK ", "double-struck"},
    {"SCRIPT ", "script"},
    {"BLACK-LETTER ", "fraktur"},
}};

// The italic small h of the alphanumeric block is the letterlike PLANCK
// CONSTANT, whose name names no face (the block's own slot, U+1D455, is
// left empty). h-bar (U+210F) decomposes to ħ and stays a symbol.
constexpr char32_t PLANCK_CONSTANT = 0x210E;

bool in_styled_blocks(char32_t cp) noexcept {
    return (cp >= 0x2100 && cp <= 0x214F) || (cp >= 0x1D400 && cp <= 0x1D7FF);
}

std::optional<std::string_view> face_of_name(std::string_view name) noexcept {
    for (const auto& [prefix, variant] : FACE_PREFIXES)
        if (name.starts_with(prefix)) return variant;
    return std::nullopt;
}

// The single code point `cp` decomposes to under compatibility
// decomposition, or absent.
std::optional<char32_t> single_base(char32_t cp) noexcept {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || nfkd == nullptr) return std::nullopt;
    icu::UnicodeString decomposed;
    if (!nfkd->getDecomposition(static_cast<UChar32>(cp), decomposed)) return std::nullopt;
    if (decomposed.countChar32() != 1) return std::nullopt;
    return static_cast<char32_t>(decomposed.char32At(0));
}

// The italic Greek symbol forms (𝜘 is U+03F0 in italic, 𝜙 U+03D5) keep
// their form as the base, one decomposition step down, so that they are
// written as the form in plain math is, with its warning, and not silently
// as the letter the full decomposition reaches. Italic is the face plain
// math letters take; other faces keep the letter, whose face sign they need.
std::optional<char32_t> greek_form_base(char32_t cp) noexcept {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || nfkd == nullptr) return std::nullopt;
    icu::UnicodeString raw;
    if (!nfkd->getRawDecomposition(static_cast<UChar32>(cp), raw) || raw.countChar32() != 1)
        return std::nullopt;
    const auto form = static_cast<char32_t>(raw.char32At(0));
    if (!greek_variant_letter(core::to_utf8(form))) return std::nullopt;
    return form;
}

}  // namespace

std::optional<StyledChar> styled_char(char32_t cp) noexcept {
    if (!in_styled_blocks(cp)) return std::nullopt;
    if (cp == PLANCK_CONSTANT) return StyledChar{.variant = "italic", .base = U'h'};
    if (u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_DECOMPOSITION_TYPE) != U_DT_FONT)
        return std::nullopt;
    char name[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_charName(static_cast<UChar32>(cp), U_UNICODE_CHAR_NAME, name,
                                      static_cast<int32_t>(sizeof name), &status);
    if (U_FAILURE(status) || length <= 0) return std::nullopt;
    const std::optional<std::string_view> variant =
        face_of_name(std::string_view(name, static_cast<std::size_t>(length)));
    if (!variant) return std::nullopt;
    if (*variant == "italic") {
        if (const std::optional<char32_t> form = greek_form_base(cp))
            return StyledChar{.variant = *variant, .base = *form};
    }
    const std::optional<char32_t> base = single_base(cp);
    if (!base) return std::nullopt;
    return StyledChar{.variant = *variant, .base = *base};
}

std::optional<StyledText> styled_text(std::string_view text) {
    // Both blocks lie at U+2100 and above, whose UTF-8 forms open with a
    // byte of 0xE2 or more: text without one (every ASCII identifier and
    // number) is answered without decoding it.
    bool high = false;
    for (const char byte : text)
        if (static_cast<unsigned char>(byte) >= 0xE2) high = true;
    if (!high) return std::nullopt;
    std::optional<StyledText> out;
    for (const char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        const std::optional<StyledChar> styled = styled_char(cp);
        if (!styled) return std::nullopt;
        if (!out) {
            out = StyledText{.variant = styled->variant, .base = {}};
        } else if (out->variant != styled->variant) {
            return std::nullopt;
        }
        out->base += core::to_utf8(styled->base);
    }
    return out;
}

}  // namespace kelvara::backend::math
