#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/math/adapters/atoms.hpp"
#include "kelvara/frontend/math/adapters/eq_field_syntax.hpp"

namespace kelvara::frontend::math::adapters::eq_field {

namespace {

// Unicode's full lowercase mapping, without language rules.
std::u32string lowercase(std::u32string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF32(
        reinterpret_cast<const UChar32*>(text.data()), static_cast<std::int32_t>(text.size()));
    s.toLower(icu::Locale::getRoot());
    std::u32string out(static_cast<std::size_t>(s.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t n = s.toUTF32(reinterpret_cast<UChar32*>(out.data()),
                                     static_cast<std::int32_t>(out.size()), status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(n) : 0);
    return out;
}

// The decimal value of a digit, or -1 for a digit of numeric type Digit
// (superscripts, circled digits), which no integer can be read from.
int decimal_value(char32_t ch) noexcept {
    if (u_getIntPropertyValue(static_cast<UChar32>(ch), UCHAR_NUMERIC_TYPE) != U_NT_DECIMAL) {
        return -1;
    }
    return u_charDigitValue(static_cast<UChar32>(ch));
}

Node text_node(std::u32string text) { return Node{Text{std::move(text)}}; }

}  // namespace

std::vector<Tok> tokenize(std::u32string_view s) {
    std::vector<Tok> toks;
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = s[i];
        if (c == U'\\') {
            if (i + 1 == n) {
                toks.push_back({TokKind::chr, U"\\"});
                ++i;
            } else if (is_math_letter(s[i + 1])) {
                std::size_t end = i + 1;
                while (end < n && is_math_letter(s[end])) ++end;
                toks.push_back({TokKind::switch_name, lowercase(s.substr(i + 1, end - i - 1))});
                i = end;
            } else {
                toks.push_back({TokKind::esc, std::u32string(1, s[i + 1])});
                i += 2;
            }
            continue;
        }
        switch (c) {
            case U'(':
                toks.push_back({TokKind::lparen, U"("});
                break;
            case U')':
                toks.push_back({TokKind::rparen, U")"});
                break;
            case U',':
                toks.push_back({TokKind::comma, U","});
                break;
            case U';':
                toks.push_back({TokKind::semi, U";"});
                break;
            default:
                toks.push_back({TokKind::chr, std::u32string(1, c)});
                break;
        }
        ++i;
    }
    return toks;
}

NodeList Parser::parse_sequence(StopSet stop_on) {
    NodeList nodes;
    while (pos_ < toks_.size()) {
        const Tok& tok = toks_[pos_];
        if (stop_on.contains(tok.type)) break;
        ++pos_;
        if (tok.type == TokKind::switch_name) {
            nodes.push_back(dispatch_switch(tok.value));
        } else {
            // Escapes, characters and punctuation that ends nothing here are
            // literal; a "(" after no switch opens no nesting.
            nodes.push_back(text_node(tok.value));
        }
    }
    return nodes;
}

ArgList Parser::parse_arg_list() {
    skip_ws();
    const Tok* next = peek();
    if (next == nullptr || next->type != TokKind::lparen) return {};
    consume();
    if (depth_ >= MAX_PARSE_DEPTH) {
        ArgList literal;
        literal.push_back(NodeList{text_node(consume_balanced())});
        return literal;
    }
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
    } guard(depth_);
    static constexpr StopSet argument_end{TokKind::comma, TokKind::semi, TokKind::rparen};
    ArgList args;
    while (true) {
        args.push_back(parse_sequence(argument_end));
        const Tok* after = peek();
        if (after == nullptr) break;
        consume();
        if (after->type == TokKind::rparen) break;
    }
    return args;
}

Node Parser::dispatch_switch(const std::u32string& name) {
    if (const SwitchHandler handler = find_switch_handler(name)) return handler(*this);
    ArgList args = parse_arg_list();
    return Node{Unknown{name, std::move(args)}};
}

void Parser::note_extra_args(std::string_view switch_name, std::size_t used, std::size_t total) {
    if (total > used) drops_.push_back({std::string(switch_name), used, total});
}

const Tok* Parser::peek(std::ptrdiff_t offset) const noexcept {
    const auto index = static_cast<std::ptrdiff_t>(pos_) + offset;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(toks_.size())) return nullptr;
    return &toks_[static_cast<std::size_t>(index)];
}

const Tok& Parser::consume() { return toks_.at(pos_++); }

void Parser::skip_ws() {
    while (pos_ < toks_.size() && toks_[pos_].type == TokKind::chr &&
           toks_[pos_].value.size() == 1 && core::is_white_space(toks_[pos_].value[0])) {
        ++pos_;
    }
}

std::optional<std::u32string> Parser::peek_option_switch() {
    skip_ws();
    const Tok* next = peek();
    if (next == nullptr || next->type != TokKind::switch_name) return std::nullopt;
    return next->value;
}

std::optional<std::string> Parser::read_int() {
    std::u32string run;
    while (pos_ < toks_.size() && toks_[pos_].type == TokKind::chr &&
           toks_[pos_].value.size() == 1 && is_math_digit(toks_[pos_].value[0])) {
        run += toks_[pos_].value[0];
        ++pos_;
    }
    if (run.empty()) return std::nullopt;
    std::string digits;
    for (const char32_t ch : run) {
        const int value = decimal_value(ch);
        if (value < 0) {
            throw EqParseError("numeric option " + core::repr(core::to_utf8(run)) +
                               " holds a digit without a decimal value");
        }
        // Leading zeros go, as an integer reads them.
        if (digits.empty() && value == 0) continue;
        digits.push_back(static_cast<char>('0' + value));
    }
    if (digits.empty()) digits = '0';
    return digits;
}

std::u32string Parser::read_bracket_char() {
    skip_ws();
    const Tok* next = peek();
    if (next == nullptr || next->type == TokKind::switch_name) return {};
    return consume().value;
}

std::u32string Parser::consume_balanced() {
    std::u32string text;
    std::size_t open = 1;
    while (open > 0 && pos_ < toks_.size()) {
        const Tok& tok = toks_[pos_++];
        switch (tok.type) {
            case TokKind::lparen:
                ++open;
                text += U'(';
                break;
            case TokKind::rparen:
                if (--open > 0) text += U')';
                break;
            case TokKind::switch_name:
                text += U'\\';
                text += tok.value;
                break;
            default:
                text += tok.value;
                break;
        }
    }
    return text;
}

}  // namespace kelvara::frontend::math::adapters::eq_field
