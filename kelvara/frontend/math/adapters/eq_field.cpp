#include "kelvara/frontend/math/adapters/eq_field.hpp"

#include <unicode/uchar.h>

#include <utility>
#include <vector>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/atoms.hpp"
#include "kelvara/frontend/math/adapters/eq_field_emitter.hpp"
#include "kelvara/frontend/math/adapters/eq_field_syntax.hpp"
#include "kelvara/frontend/math/utils.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::math::adapters {

namespace {

using core::is_ascii_letter;

constexpr std::string_view WARNING_SOURCE = "frontend.math.eq_field";

std::u32string_view trim(std::u32string_view text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && core::is_white_space(text[start])) ++start;
    while (end > start && core::is_white_space(text[end - 1])) --end;
    return text.substr(start, end - start);
}

// A character of a word: a letter, anything with a numeric value, or "_".
bool is_word_char(char32_t ch) {
    if (ch == U'_' || is_math_letter(ch)) return true;
    return ch <= 0x10FFFF &&
           u_getIntPropertyValue(static_cast<UChar32>(ch), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The length of a leading "EQ" keyword with the white space after it; 0
// when the text does not open with the word "eq" in any case.
std::size_t keyword_length(std::u32string_view text) {
    if (text.size() < 2) return 0;
    if ((text[0] != U'e' && text[0] != U'E') || (text[1] != U'q' && text[1] != U'Q')) return 0;
    if (text.size() > 2 && is_word_char(text[2])) return 0;
    std::size_t end = 2;
    while (end < text.size() && core::is_white_space(text[end])) ++end;
    return end;
}

// Removes Word's general field switches, left to right without overlaps:
// "\*" and a format word, "\#" or "\@" and a double-quoted picture, "\!".
std::u32string remove_general_switches(std::u32string_view text) {
    const std::size_t n = text.size();
    // The position of the next double quote at or after each index, so that
    // a picture without its closing quote costs no rescan.
    std::vector<std::size_t> next_quote(n + 1, n);
    for (std::size_t k = n; k-- > 0;) next_quote[k] = text[k] == U'"' ? k : next_quote[k + 1];

    const auto skip_ws = [&](std::size_t j) {
        while (j < n && core::is_white_space(text[j])) ++j;
        return j;
    };
    // The end of a general switch whose backslash stands at `i`, or 0.
    const auto match_at = [&](std::size_t i) -> std::size_t {
        if (i + 1 >= n) return 0;
        const char32_t kind = text[i + 1];
        if (kind == U'!') return i + 2;
        if (kind == U'*') {
            std::size_t j = skip_ws(i + 2);
            const std::size_t letters = j;
            while (j < n && is_ascii_letter(text[j])) ++j;
            return j > letters ? j : 0;
        }
        if (kind == U'#' || kind == U'@') {
            const std::size_t j = skip_ws(i + 2);
            if (j >= n || text[j] != U'"') return 0;
            const std::size_t close = next_quote[j + 1];
            return close < n ? close + 1 : 0;
        }
        return 0;
    };

    std::u32string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        if (text[i] == U'\\') {
            if (const std::size_t end = match_at(i)) {
                i = end;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

core::SourceFailure failure(std::u32string_view surface, std::string reason) {
    return {core::to_utf8(surface), std::move(reason)};
}

// The document: the root and the emitted elements in order. Each element
// is checked as its text would be written, first to last.
core::ElementPtr document(std::vector<core::ElementPtr> children) {
    auto root = core::make_element("math");
    for (auto& child : children) {
        core::check_writable_tree(*child);
        root->append(std::move(child));
    }
    return root;
}

core::SourceTree convert(std::string_view text, const core::MathContext* ctx) {
    const std::u32string decoded = core::to_u32(text);
    const std::u32string_view trimmed = trim(decoded);
    if (trimmed.empty()) return core::SourceFailure{"", "empty input"};

    const std::u32string cleaned =
        clean_eq_instruction(trimmed);  // trims again; the first trim only decides "empty"
    if (cleaned.empty()) return core::SourceFailure{"", "empty input"};
    if (cleaned.size() > MAX_INSTRUCTION_CHARS) {
        return failure(cleaned, "eq convert error: instruction longer than " +
                                    std::to_string(MAX_INSTRUCTION_CHARS) + " characters");
    }

    eq_field::NodeList nodes;
    std::vector<eq_field::ExtraArgDrop> drops;
    try {
        eq_field::Parser parser(eq_field::tokenize(cleaned));
        nodes = parser.parse_sequence();
        drops = parser.extra_arg_drops();
    } catch (const core::ProgrammingError&) {
        throw;
    } catch (const core::Error& e) {
        return failure(cleaned, std::string("eq convert error: ") + e.what());
    }

    if (ctx != nullptr && ctx->warnings) {
        for (const auto& drop : drops) {
            ctx->warnings->warn(
                "EQ_FIELD_EXTRA_ARGS_DROPPED",
                "eq field switch \\" + drop.switch_name + " takes at most " +
                    std::to_string(drop.used) + " argument(s), got " + std::to_string(drop.total) +
                    "; extras dropped",
                {.surface = "\\" + drop.switch_name, .source = std::string(WARNING_SOURCE)});
        }
    }

    try {
        return document(eq_field::emit_sequence(nodes));
    } catch (const core::ProgrammingError&) {
        throw;
    } catch (const core::Error& e) {
        // Characters XML cannot hold (U+0001, U+FFFF, ...) are refused.
        return failure(cleaned, std::string("eq emit error: ") + e.what());
    }
}

}  // namespace

std::u32string clean_eq_instruction(std::u32string_view text) {
    std::u32string_view rest = trim(text);
    rest.remove_prefix(keyword_length(rest));
    return std::u32string(trim(remove_general_switches(rest)));
}

core::SourceTree EqFieldMathSourceAdapter::to_mathml_tree(std::string_view formula,
                                                          const core::MathContext* ctx) const {
    if (!core::is_valid_utf8(formula)) return to_mathml_tree_bytes(formula, ctx);
    return convert(formula, ctx);
}

core::SourceTree EqFieldMathSourceAdapter::to_mathml_tree_bytes(
    std::string_view bytes, const core::MathContext* ctx) const {
    const std::optional<std::string> text = decode_source_bytes(bytes);
    if (!text) return core::SourceFailure{printable_bytes(bytes), "non-utf8 bytes"};
    return convert(*text, ctx);
}

std::shared_ptr<core::MathSourceAdapter> load_eq_field_adapter() {
    return std::make_shared<EqFieldMathSourceAdapter>();
}

}  // namespace kelvara::frontend::math::adapters
