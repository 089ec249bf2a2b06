#include "kelvara/frontend/math/adapters/latex.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/adapters/chem.hpp"
#include "kelvara/frontend/math/adapters/latex_convert.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math::adapters {

namespace {

using core::is_ascii_letter;

using core::is_letter;

constexpr std::string_view CE_TOKEN = "\\ce";
constexpr std::string_view CONVERTER_ERROR = "latex2mathml error: ";
constexpr std::string_view NOT_XML = "latex2mathml output not XML: ";
constexpr std::string_view UNBALANCED = "unbalanced braces or delimiters: ";

// Byte index of the backslash of the next \ce command at or after `start`,
// or npos. "\ce" followed by a letter is a longer name (\centering).
std::size_t find_ce_start(std::string_view text, std::size_t start) {
    std::size_t at = text.find(CE_TOKEN, start);
    while (at != std::string_view::npos) {
        const std::size_t p = at + CE_TOKEN.size();
        if (p >= text.size()) return at;
        const core::Utf8Step step = core::decode_utf8_at(text, p);
        if (step.fault != core::Utf8Fault::none || !is_letter(step.cp)) return at;
        at = text.find(CE_TOKEN, p);
    }
    return at;
}

// For every "{" its matching "}" by plain counting (escapes count too),
// found in one pass so that many unclosed \ce{ cost no rescans.
class BraceMatches {
  public:
    explicit BraceMatches(std::string_view text) : closer_(text.size(), NONE) {
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '{') {
                open.push_back(i);
            } else if (text[i] == '}' && !open.empty()) {
                closer_[open.back()] = i;
                open.pop_back();
            }
        }
    }
    // Index of the "}" closing the "{" at `open`, or NONE.
    std::size_t closer(std::size_t open) const { return closer_[open]; }
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  private:
    std::vector<std::size_t> closer_;
};

// The \ce argument's braces from `scan_from` (white space skipped first):
// the opening index and the index past the closing brace.
std::optional<std::pair<std::size_t, std::size_t>> match_ce_braces(std::string_view text,
                                                                   std::size_t scan_from,
                                                                   const BraceMatches& matches) {
    std::size_t i = scan_from;
    while (i < text.size()) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        if (step.fault != core::Utf8Fault::none || !core::is_white_space(step.cp)) break;
        i += step.length;
    }
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    const std::size_t close = matches.closer(i);
    if (close == BraceMatches::NONE) return std::nullopt;
    return std::pair{i, close + 1};
}

bool blank(std::string_view text) { return core::strip_white_space(text).empty(); }

// The MathML of one segment as a parsed tree; text that is not XML is
// replaced by an merror document carrying the parser's message.
core::ElementPtr parse_segment(const std::string& mathml, std::string_view raw) {
    try {
        return core::safe_fromstring(mathml);
    } catch (const core::XmlParseError& e) {
        return merror_tree(raw, std::string(NOT_XML) + e.what());
    }
}

// The MathML tree of one maths segment.
core::ElementPtr maths_segment(const LatexConverter& converter,
                               const LatexTreeConverter& tree_converter, std::string_view maths,
                               std::string_view raw) {
    try {
        if (tree_converter) return tree_converter(maths);
        if (!converter) throw LatexConvertError("no LaTeX converter");
        return parse_segment(converter(maths), raw);
    } catch (const LatexConvertError& e) {
        return merror_tree(maths, std::string(CONVERTER_ERROR) + e.what());
    }
}

// What the adapter makes of a formula before any conversion: a refusal, one
// \ce{...} for the chemistry converter, a mixture of maths and \ce{...}, or
// maths for the LaTeX converter.
struct Chemistry {
    std::string inner;
};
struct Mixture {
    std::vector<CeSegment> segments;
};
struct Maths {
    std::string text;
};
using Prepared = std::variant<core::SourceFailure, Chemistry, Mixture, Maths>;

Prepared prepare(std::string_view formula) {
    const std::string_view trimmed = core::strip_white_space(formula);
    if (trimmed.empty()) return core::SourceFailure{"", "empty input"};
    std::string text = strip_math_delimiters(trimmed);
    // Over-long input is refused before the balance and chemistry scans, so
    // that no formula costs more than a bounded amount of work.
    const LatexLimits limits;
    if (text.size() > limits.max_length) {
        std::string reason = std::string(CONVERTER_ERROR) + "formula longer than " +
                             std::to_string(limits.max_length) + " bytes";
        return core::SourceFailure{std::move(text), std::move(reason)};
    }
    if (std::optional<std::string> fault = unbalanced_group(text)) {
        std::string reason = std::string(UNBALANCED) + *fault;
        return core::SourceFailure{std::move(text), std::move(reason)};
    }
    if (std::optional<std::vector<CeSegment>> segments = split_ce_segments(text)) {
        if (segments->size() == 1 && segments->front().chem)
            return Chemistry{std::move(segments->front().text)};
        if (segments->size() > MAX_CE_SEGMENTS) {
            std::string reason = std::string(CONVERTER_ERROR) + "formula cut into more than " +
                                 std::to_string(MAX_CE_SEGMENTS) + " maths and \\ce segments";
            return core::SourceFailure{std::move(text), std::move(reason)};
        }
        return Mixture{std::move(*segments)};
    }
    return Maths{std::move(text)};
}

}  // namespace

LatexMathSourceAdapter::LatexMathSourceAdapter(LatexConverter converter)
    : converter_(std::move(converter)) {}

LatexMathSourceAdapter::LatexMathSourceAdapter(LatexConverter converter,
                                               LatexTreeConverter tree_converter)
    : converter_(std::move(converter)), tree_converter_(std::move(tree_converter)) {}

std::string LatexMathSourceAdapter::to_mathml_bytes(std::string_view bytes,
                                                    const core::MathContext* ctx) const {
    const std::optional<std::string> text = decode_source_bytes(bytes);
    if (!text) return merror_wrap(printable_bytes(bytes), "non-utf8 bytes");
    return to_mathml(*text, ctx);
}

std::string LatexMathSourceAdapter::to_mathml(std::string_view formula,
                                              const core::MathContext*) const {
    Prepared prepared = prepare(formula);
    if (auto* failure = std::get_if<core::SourceFailure>(&prepared))
        return merror_wrap(failure->surface.value_or(""), failure->reason);
    if (auto* chemistry = std::get_if<Chemistry>(&prepared)) return convert_ce(chemistry->inner);
    if (auto* mixture = std::get_if<Mixture>(&prepared)) {
        return core::tostring(
            *convert_mixed_segments_tree(converter_, tree_converter_, mixture->segments),
            mathml_write_options());
    }
    const std::string& text = std::get<Maths>(prepared).text;
    try {
        if (!converter_) throw LatexConvertError("no LaTeX converter");
        return converter_(text);
    } catch (const LatexConvertError& e) {
        return merror_wrap(text, std::string(CONVERTER_ERROR) + e.what());
    }
}

core::SourceTree LatexMathSourceAdapter::to_mathml_tree_bytes(std::string_view bytes,
                                                              const core::MathContext* ctx) const {
    const std::optional<std::string> text = decode_source_bytes(bytes);
    if (!text) return core::SourceFailure{printable_bytes(bytes), "non-utf8 bytes"};
    return to_mathml_tree(*text, ctx);
}

core::SourceTree LatexMathSourceAdapter::to_mathml_tree(std::string_view formula,
                                                        const core::MathContext*) const {
    Prepared prepared = prepare(formula);
    if (auto* failure = std::get_if<core::SourceFailure>(&prepared)) return std::move(*failure);
    if (auto* chemistry = std::get_if<Chemistry>(&prepared))
        return parse_mathml_text(convert_ce(chemistry->inner));
    if (auto* mixture = std::get_if<Mixture>(&prepared))
        return convert_mixed_segments_tree(converter_, tree_converter_, mixture->segments);
    const std::string& text = std::get<Maths>(prepared).text;
    try {
        if (tree_converter_) return tree_converter_(text);
        if (!converter_) throw LatexConvertError("no LaTeX converter");
        return parse_mathml_text(converter_(text));
    } catch (const LatexConvertError& e) {
        return core::SourceFailure{text, std::string(CONVERTER_ERROR) + e.what()};
    }
}

std::shared_ptr<core::MathSourceAdapter> load_latex_adapter() {
    return std::make_shared<LatexMathSourceAdapter>(
        [](std::string_view latex) { return convert_latex(latex); },
        [](std::string_view latex) { return convert_latex_tree(latex); });
}

bool groups_balanced(std::string_view text) { return !unbalanced_group(text).has_value(); }

namespace {

// Up to this many code points of the text before a brace name a bare group.
constexpr std::size_t CONTEXT_CODE_POINTS = 12;

// The last few code points of text[0, end), trimmed, for naming the place of
// a brace that has no command before it.
std::string context_before(std::string_view text, std::size_t end) {
    std::size_t start = end;
    for (std::size_t n = 0; n < CONTEXT_CODE_POINTS && start > 0; ++n) {
        --start;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    }
    return std::string(core::strip_white_space(text.substr(start, end - start)));
}

// The first few code points of text[start, end of text), trimmed, for
// naming a '}' that stands first.
std::string context_after(std::string_view text, std::size_t start) {
    std::size_t end = start;
    for (std::size_t n = 0; n < CONTEXT_CODE_POINTS && end < text.size(); ++n) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(core::strip_white_space(text.substr(start, end - start)));
}

// The fence after \left or \right at `at`: a command (\langle, \{) or one
// code point, white space skipped; `end` is set past it.
std::string fence_after(std::string_view text, std::size_t at, std::size_t& end) {
    std::size_t i = at;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    if (i >= text.size()) {
        end = i;
        return {};
    }
    std::size_t stop = i + 1;
    if (text[i] == '\\') {
        while (stop < text.size() && is_ascii_letter(text[stop])) ++stop;
        if (stop == i + 1 && stop < text.size()) ++stop;
    } else {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        stop = i + std::max<std::size_t>(step.length, 1);
    }
    end = std::min(stop, text.size());
    return std::string(text.substr(i, end - i));
}

}  // namespace

std::optional<std::string> unbalanced_group(std::string_view text) {
    // What is open, innermost last: a brace group (named by the construct
    // that opened it) or a \left fence (named by its fence).
    struct Open {
        bool left = false;
        std::string name;
        // The state of the enclosing level, restored when this one closes,
        // so that the second brace of \frac{1}{2} is still \frac's.
        std::string outer_pending;
        int outer_optional = 0;
    };
    std::vector<Open> open;
    // The construct the next '{' of this level belongs to: a command name,
    // "^" or "_"; emptied by anything else but white space and the square
    // brackets of an optional argument.
    std::string pending;
    int optional = 0;
    auto closer_of = [](char c) -> bool {
        for (const auto& [o, cl] : GROUP_OPENERS)
            if (cl == c) return true;
        return false;
    };
    auto opener = [](char c) -> bool {
        for (const auto& [o, cl] : GROUP_OPENERS)
            if (o == c) return true;
        return false;
    };
    auto brace_name = [&](std::size_t at) -> std::string {
        if (pending == "^") return "the '{' opening a superscript";
        if (pending == "_") return "the '{' opening a subscript";
        if (!pending.empty()) return "the '{' opening an argument of \\" + pending;
        const std::string before = context_before(text, at);
        if (before.empty()) return "the '{' at the start";
        return "the '{' after '" + before + "'";
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            // The escaped character never opens or closes; a command name is
            // read whole so that \left and \right can be paired.
            std::size_t end = i + 1;
            while (end < text.size() && is_ascii_letter(text[end])) ++end;
            const std::string_view name = text.substr(i + 1, end - i - 1);
            if (name == "left") {
                const std::string fence = fence_after(text, end, end);
                open.push_back({.left = true,
                                .name = "\\left" + fence,
                                .outer_pending = std::move(pending),
                                .outer_optional = optional});
                pending.clear();
                optional = 0;
                i = end;
                continue;
            }
            if (name == "right") {
                const std::string fence = "\\right" + fence_after(text, end, end);
                if (open.empty()) return fence + " has no \\left before it";
                if (!open.back().left) return open.back().name + " is never closed before " + fence;
                pending.clear();
                optional = open.back().outer_optional;
                open.pop_back();
                i = end;
                continue;
            }
            if (name.empty()) {
                pending.clear();
                i += 2;
            } else {
                pending = std::string(name);
                optional = 0;
                i = end;
            }
            continue;
        }
        if (opener(c)) {
            std::string named = brace_name(i);
            open.push_back({.left = false,
                            .name = std::move(named),
                            .outer_pending = std::move(pending),
                            .outer_optional = optional});
            pending.clear();
            optional = 0;
        } else if (closer_of(c)) {
            if (open.empty()) {
                const std::string before = context_before(text, i);
                if (before.empty()) {
                    const std::string after = context_after(text, i + 1);
                    if (after.empty()) return "the '}' at the start closes no group";
                    return "the '}' before '" + after + "' closes no group";
                }
                return "the '}' after '" + before + "' closes no group";
            }
            if (open.back().left)
                return open.back().name + " has no \\right before the '}' that closes its group";
            pending = std::move(open.back().outer_pending);
            optional = open.back().outer_optional;
            open.pop_back();
        } else if (c == '^' || c == '_') {
            pending = std::string(1, c);
            optional = 0;
        } else if (c == '[' && !pending.empty() && pending != "^" && pending != "_") {
            ++optional;
        } else if (c == ']' && optional > 0) {
            --optional;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && optional == 0) {
            pending.clear();
        }
        ++i;
    }
    if (open.empty()) return std::nullopt;
    if (open.back().left) return open.back().name + " has no \\right";
    return open.back().name + " is never closed";
}

std::string strip_math_delimiters(std::string_view text) {
    return math::strip_math_delimiters(text);
}

std::optional<std::vector<CeSegment>> split_ce_segments(std::string_view text) {
    std::size_t at = find_ce_start(text, 0);
    if (at == std::string_view::npos) return std::nullopt;
    const BraceMatches matches(text);
    std::vector<CeSegment> segments;
    std::size_t maths_start = 0;
    bool found = false;
    while (at != std::string_view::npos) {
        const auto braces = match_ce_braces(text, at + CE_TOKEN.size(), matches);
        if (!braces) {
            at = find_ce_start(text, at + CE_TOKEN.size());
            continue;
        }
        const std::string_view maths = text.substr(maths_start, at - maths_start);
        if (!blank(maths)) segments.push_back({false, std::string(maths)});
        const auto [open, past] = *braces;
        segments.push_back({true, std::string(text.substr(open + 1, past - open - 2))});
        maths_start = past;
        found = true;
        at = find_ce_start(text, past);
    }
    if (!found) return std::nullopt;
    const std::string_view rest = text.substr(maths_start);
    if (!blank(rest)) segments.push_back({false, std::string(rest)});
    return segments;
}

core::ElementPtr convert_mixed_segments_tree(const LatexConverter& converter,
                                             const LatexTreeConverter& tree_converter,
                                             const std::vector<CeSegment>& segments) {
    auto math = core::make_element("math");
    auto row = math->append(core::make_element("mrow"));
    for (const CeSegment& segment : segments) {
        core::ElementPtr root;
        if (segment.chem) {
            root = parse_segment(convert_ce(segment.text), segment.text);
        } else {
            const std::string_view maths = core::strip_white_space(segment.text);
            if (maths.empty()) continue;
            root = maths_segment(converter, tree_converter, maths, segment.text);
        }
        core::strip_namespace(*root);
        auto holder = row->append(core::make_element("mrow"));
        if (segment.chem) holder->set("data-bk-chem", "1");
        for (core::ElementChild& child : root->children) holder->append(child.release());
    }
    return math;
}

std::string convert_mixed_segments(const LatexConverter& converter,
                                   const std::vector<CeSegment>& segments) {
    return core::tostring(*convert_mixed_segments_tree(converter, nullptr, segments),
                          mathml_write_options());
}

}  // namespace kelvara::frontend::math::adapters
