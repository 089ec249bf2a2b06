#include "kelvara/frontend/math/adapters/chem.hpp"

#include <new>
#include <stdexcept>

#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/math/adapters/chem_scan.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math::adapters {

namespace {

using chem_detail::Text;

constexpr std::string_view CHEM_ROOT_OPEN_TAIL = "\" data-bk-chem=\"1\">";
// Characters of an over-long formula kept as its error surface.
constexpr std::size_t SURFACE_HEAD = 200;

// The name an unexpected failure is reported under; only the engine's own
// kinds can reach convert_ce's last handlers, and the generic one names the
// rest.
std::string failure_kind(const core::Error& error) {
    if (dynamic_cast<const core::ValueError*>(&error)) return "ValueError";
    if (dynamic_cast<const core::TypeError*>(&error)) return "TypeError";
    if (dynamic_cast<const core::KeyError*>(&error)) return "KeyError";
    if (dynamic_cast<const core::IndexError*>(&error)) return "IndexError";
    if (dynamic_cast<const core::KelvaraError*>(&error)) return "KelvaraError";
    return "Error";
}

std::string parser_failure(std::string_view surface, std::string_view kind,
                           std::string_view message) {
    return merror_wrap(
        surface, "chem parser failure: " + std::string(kind) + "(" + core::repr(message) + ")");
}

}  // namespace

std::string ChemMathSourceAdapter::to_mathml(std::string_view formula,
                                             const core::MathContext*) const {
    const std::string text = strip_math_delimiters(core::strip_white_space(formula));
    if (text.empty()) return merror_wrap("", "empty input");
    if (auto inner = extract_ce_inner(text)) return convert_ce(*inner);
    return convert_ce(text);
}

std::string ChemMathSourceAdapter::to_mathml_bytes(std::string_view bytes,
                                                   const core::MathContext* ctx) const {
    const auto text = decode_source_bytes(bytes);
    if (!text) return merror_wrap(printable_bytes(bytes), "non-utf8 bytes");
    return to_mathml(*text, ctx);
}

std::shared_ptr<core::MathSourceAdapter> load_chem_adapter() {
    return std::make_shared<ChemMathSourceAdapter>();
}

std::optional<std::string> extract_ce_inner(std::string_view text) {
    // Braces and "\ce" are ASCII, so the walk reads bytes and decodes only
    // where white space may stand.
    const std::string_view t = core::strip_white_space(text);
    if (t.substr(0, 3) != "\\ce") return std::nullopt;
    std::size_t i = 3;
    while (i < t.size()) {
        const core::Utf8Step step = core::decode_utf8_at(t, i);
        if (step.fault != core::Utf8Fault::none || !chem_detail::is_space(step.cp)) break;
        i += step.length;
    }
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    const std::size_t open = i;
    std::size_t depth = 0;
    for (; i < t.size(); ++i) {
        if (t[i] == '{') {
            ++depth;
        } else if (t[i] == '}' && --depth == 0) {
            break;
        }
    }
    if (i >= t.size()) return std::nullopt;
    // The text was trimmed, so anything after the closing brace is more than
    // white space: not one \ce.
    if (i + 1 != t.size()) return std::nullopt;
    return std::string(t.substr(open + 1, i - open - 1));
}

std::string convert_ce(std::string_view inner) {
    const std::string_view trimmed = core::strip_white_space(inner);
    if (trimmed.empty()) return merror_wrap("", "empty \\ce");
    // Bounded work for hostile input: no school formula is this long. Counted
    // before decoding (lead bytes are characters), and the surface is cut so
    // that the error document does not carry the whole input along.
    std::size_t length = 0;
    for (const char byte : trimmed) length += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    if (length > CHEM_MAX_LENGTH) {
        const std::string head =
            core::cp_substr(trimmed, 0, SURFACE_HEAD, core::OnInvalidUtf8::replace) + "\u2026";
        return merror_wrap(head, "unsupported \\ce content: formula longer than " +
                                     std::to_string(CHEM_MAX_LENGTH) + " characters");
    }
    const std::u32string decoded = core::to_u32(trimmed, core::OnInvalidUtf8::replace);
    const Text content = chem_detail::trim(decoded);
    const std::string surface = chem_detail::utf8(content);
    std::string body;
    try {
        body = chem_detail::emit_formula(content);
    } catch (const ChemParseError& e) {
        return merror_wrap(surface, "unsupported \\ce content: " + e.message());
    } catch (const chem_detail::ChemNestingError& e) {
        return merror_wrap(surface, "unsupported \\ce content: " + e.message());
    } catch (const core::ProgrammingError&) {
        throw;
    } catch (const std::logic_error&) {
        throw;
    } catch (const core::Error& e) {
        return parser_failure(surface, failure_kind(e), e.message());
    } catch (const std::bad_alloc&) {
        return parser_failure(surface, "MemoryError", "out of memory");
    }
    std::string out;
    out.reserve(body.size() + 80);
    out += "<math xmlns=\"";
    out += MATHML_NS;
    out += CHEM_ROOT_OPEN_TAIL;
    out += body;
    out += "</math>";
    return out;
}

std::vector<std::string> find_elements(std::string_view formula) {
    // ASCII only, so bytes will do: no byte of a multi-byte UTF-8 sequence
    // is an ASCII letter.
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i < formula.size()) {
        if (formula[i] >= 'A' && formula[i] <= 'Z') {
            std::size_t end = i + 1;
            while (end < formula.size() && formula[end] >= 'a' && formula[end] <= 'z') ++end;
            found.emplace_back(formula.substr(i, end - i));
            i = end;
        } else {
            ++i;
        }
    }
    return found;
}

std::string soft_unknown_mathml(std::string_view ch) {
    return "<merror data-bk-soft=\"1\">" + escape_text(ch) + "</merror>";
}

}  // namespace kelvara::frontend::math::adapters
