#pragma once
// The syntax of Word's EQ field instructions: the lexer, the node model the
// construct handlers build and the emitter reads, and the recursive-descent
// parser with the reading operations the handlers share.
//
// The parser reports no syntax errors. What cannot be structured becomes
// literal text, a switch without a handler becomes an Unknown node, missing
// parentheses and arguments count as empty, and surplus arguments are noted
// in extra_arg_drops() so that the adapter can warn about them. The one
// failure (EqParseError) is a numeric option whose digits include one
// without a decimal value, such as "²" or "①".
//
// Only the ASCII backslash, "(", ")", "," and ";" mean anything; their
// full-width forms are ordinary characters.
//
// Recursion follows argument lists only, and at most MAX_PARSE_DEPTH of
// them are parsed inside one another: a list that opens deeper is read back
// as literal text by a counting loop, so no input can exhaust the stack.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvara/core/errors.hpp"

namespace kelvara::frontend::math::adapters::eq_field {

// The one error of the EQ field syntax; the adapter turns it into an merror.
class EqParseError : public core::ParseError {
  public:
    explicit EqParseError(std::string message) : Error(message), ParseError(message) {}
};

// ---- Tokens -------------------------------------------------------------------

enum class TokKind : std::uint8_t {
    // A backslash and a run of letters; the value is the run, lowercased.
    switch_name,
    // A backslash and any other character; the value is that character.
    esc,
    // Any other single character (a trailing backslash included).
    chr,
    lparen,
    rparen,
    comma,
    semi,
};

struct Tok {
    TokKind type;
    std::u32string value;
    friend bool operator==(const Tok&, const Tok&) = default;
};

// The tokens of `s`, in order; every character belongs to exactly one.
std::vector<Tok> tokenize(std::u32string_view s);

// ---- Nodes --------------------------------------------------------------------

struct Node;
using NodeList = std::vector<Node>;
// One node list per argument; a missing argument is an empty list.
using ArgList = std::vector<NodeList>;

// A run of literal characters.
struct Text {
    std::u32string text;
};
// \f
struct Frac {
    NodeList num;
    NodeList den;
};
// \b; an empty side has no bracket.
struct Brackets {
    std::u32string left;
    std::u32string right;
    NodeList content;
};
// \a; `align` is 'l', 'c' or 'r'; `cols` at least 1.
struct Array {
    std::size_t cols;
    char align;
    ArgList cells;
};
// \r; no index for a square root (an empty index is still an index).
struct Radical {
    std::optional<NodeList> index;
    NodeList radicand;
};
// \i
struct Nary {
    std::u32string op;
    NodeList lower;
    NodeList upper;
    NodeList integrand;
    bool limits_above;
};
enum class ScriptKind : std::uint8_t { sup, sub };
// \s
struct Script {
    ScriptKind kind;
    NodeList content;
};
// The sides of a box, as bits.
enum BoxSide : unsigned { box_top = 1, box_bottom = 2, box_left = 4, box_right = 8 };
// \x; `sides` is a set of BoxSide bits, 0 when none was named.
struct Box {
    unsigned sides;
    NodeList content;
};
// \o; `align` is 'l', 'c' or 'r' and does not change the MathML.
struct Overstrike {
    ArgList items;
    char align;
};
// \d; `points` is a signed decimal integer as text ("0", "12", "-3"). It is
// kept as text so that any length of digits prints exactly as written.
struct Displace {
    std::string points;
};
// \l
struct List {
    ArgList items;
};
// A switch without a handler: its lowercase name and the arguments after it.
struct Unknown {
    std::u32string name;
    ArgList args;
};

struct Node {
    std::variant<Text, Frac, Brackets, Array, Radical, Nary, Script, Box, Overstrike, Displace,
                 List, Unknown>
        value;
};

// ---- Parser -------------------------------------------------------------------

// The most argument lists parsed structurally inside one another.
inline constexpr int MAX_PARSE_DEPTH = 64;

// A construct that got more arguments than it uses.
struct ExtraArgDrop {
    std::string switch_name;
    std::size_t used;
    std::size_t total;
    friend bool operator==(const ExtraArgDrop&, const ExtraArgDrop&) = default;
};

// A set of token kinds that end a sequence.
class StopSet {
  public:
    constexpr StopSet() = default;
    constexpr StopSet(std::initializer_list<TokKind> kinds) {
        for (const TokKind kind : kinds) bits_ |= bit(kind);
    }
    constexpr bool contains(TokKind kind) const { return (bits_ & bit(kind)) != 0; }

  private:
    static constexpr unsigned bit(TokKind kind) { return 1U << static_cast<unsigned>(kind); }
    unsigned bits_ = 0;
};

// One conversion's parser: built over a token list, used once.
class Parser {
  public:
    explicit Parser(std::vector<Tok> toks) : toks_(std::move(toks)) {}

    // Nodes until the tokens end or the next token's kind is in `stop_on`
    // (left unread).
    NodeList parse_sequence(StopSet stop_on = {});
    // A parenthesized argument list if one follows (after white space), else
    // the empty list.
    ArgList parse_arg_list();
    // The node of a switch whose token has just been read.
    Node dispatch_switch(const std::u32string& name);
    // Records a drop when `total` is greater than `used`.
    void note_extra_args(std::string_view switch_name, std::size_t used, std::size_t total);

    // Reading operations of the construct handlers.
    const Tok* peek(std::ptrdiff_t offset = 0) const noexcept;
    const Tok& consume();
    void skip_ws();
    std::optional<std::u32string> peek_option_switch();
    // The digits that follow at once, as a decimal integer without leading
    // zeros ("0" for zero); absent when no digit follows. EqParseError when a
    // digit has no decimal value.
    std::optional<std::string> read_int();
    std::u32string read_bracket_char();

    const std::vector<ExtraArgDrop>& extra_arg_drops() const noexcept { return drops_; }
    int depth() const noexcept { return depth_; }

  private:
    std::u32string consume_balanced();

    std::vector<Tok> toks_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::vector<ExtraArgDrop> drops_;
};

// The construct handler of a switch name (the ten of the EQ field language),
// or null when the name has none.
using SwitchHandler = Node (*)(Parser&);
SwitchHandler find_switch_handler(std::u32string_view name) noexcept;

}  // namespace kelvara::frontend::math::adapters::eq_field
