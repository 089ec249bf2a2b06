#pragma once
// The math source "latex": LaTeX mathematics (Markdown and plain-text
// formulas between dollar signs, the studio's formula editor, math-source
// overrides) into a MathML tree and its text.
//
// Around the converter (latex_convert.hpp) the adapter peels the inline-math
// delimiters left on the surface, refuses a formula whose braces or
// \left/\right fences do not pair up, and sends mhchem chemistry written as
// \ce{...} to the chemistry converter: a formula that is one \ce{...} gets the
// chemistry document itself, a formula mixing maths and \ce{...} is cut into
// segments whose MathML is joined into one document, one `mrow` per segment
// in source order, the chemistry ones marked data-bk-chem="1".
//
// Nothing here throws for bad input: refusals and converter errors come back
// as merror documents. Stateless and safe to share between threads.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::math::adapters {

// MathML document text for a LaTeX formula. A converter reports a formula it
// cannot read by throwing LatexConvertError (latex_convert.hpp); any other
// exception is not its to report and passes through the adapter.
using LatexConverter = std::function<std::string(std::string_view)>;
// The same conversion giving the tree, for a converter that builds one: the
// adapter then hands on the tree unparsed (and writes it for its text).
using LatexTreeConverter = std::function<core::ElementPtr(std::string_view)>;

class LatexMathSourceAdapter final : public core::MathSourceAdapter {
  public:
    // Without a converter, formulas that reach the conversion step are
    // reported with the error "no LaTeX converter".
    explicit LatexMathSourceAdapter(LatexConverter converter = nullptr);
    // A converter given both ways: the tree for the tree methods, the text
    // for the text methods (the same document).
    LatexMathSourceAdapter(LatexConverter converter, LatexTreeConverter tree_converter);

    std::string source() const override { return "latex"; }
    std::string to_mathml(std::string_view formula,
                          const core::MathContext* ctx = nullptr) const override;
    // Decoded strictly as UTF-8; other bytes give the "non-utf8 bytes" error.
    std::string to_mathml_bytes(std::string_view bytes,
                                const core::MathContext* ctx = nullptr) const override;
    // The same answers as trees: the tree converter's tree as it is built, a
    // text converter's (and the chemistry converter's) text parsed once.
    core::SourceTree to_mathml_tree(std::string_view formula,
                                    const core::MathContext* ctx = nullptr) const override;
    core::SourceTree to_mathml_tree_bytes(std::string_view bytes,
                                          const core::MathContext* ctx = nullptr) const override;

    const LatexConverter& converter() const noexcept { return converter_; }

  private:
    LatexConverter converter_;
    LatexTreeConverter tree_converter_;
};

// A new adapter converting with convert_latex.
std::shared_ptr<core::MathSourceAdapter> load_latex_adapter();

// The group characters the balance check pairs, opener to closer.
inline constexpr std::pair<char, char> GROUP_OPENERS[] = {{'{', '}'}};

// True when the braces pair up and nest, and every \left has its \right
// inside the same group. A backslash escapes the one character after it, so
// \{ and \} are symbols. Parentheses and brackets are ordinary symbols that
// need no partner: [0,1) and (a,b] are half-open intervals, and
// \left( x \right] is a valid fence pair.
bool groups_balanced(std::string_view text);

// Where the pairing above fails, as the reader should be told: the construct
// whose brace is never closed (the argument of \frac, a superscript, a bare
// group after some text), a '}' that closes nothing, or a \left or \right
// without its partner; absent when the groups pair up. The innermost open
// group is named, since that is where the closing brace went missing.
std::optional<std::string> unbalanced_group(std::string_view text);

// The shared delimiter peeler, under this module's name as well.
std::string strip_math_delimiters(std::string_view text);

// One segment of a formula that mixes maths and \ce{...}: `chem` with the text
// between the braces of one \ce{...}, or maths text (untrimmed).
struct CeSegment {
    bool chem = false;
    std::string text;
    friend bool operator==(const CeSegment&, const CeSegment&) = default;
};

// The formula cut around every \ce{...} (a \ce followed by a letter is a
// longer command name; a \ce without a brace stays maths), in source order,
// maths segments of white space only dropped. Absent when no \ce{...} is
// found. Braces are counted without escapes, so \ce{a \{ b} never closes.
std::optional<std::vector<CeSegment>> split_ce_segments(std::string_view text);

// The most segments one formula may be cut into; each costs a conversion and
// an XML parse, so a formula of thousands of \ce{...} is refused instead.
inline constexpr std::size_t MAX_CE_SEGMENTS = 64;

// The segments' MathML joined under one `math` root (MathML as default
// namespace) and one wrapper `mrow`, one holder `mrow` per kept segment;
// chemistry holders carry data-bk-chem="1". A maths segment the converter
// refuses, or whose output is not XML, becomes an merror inside its holder.
std::string convert_mixed_segments(const LatexConverter& converter,
                                   const std::vector<CeSegment>& segments);
// The same document as a tree (bare tags): maths segments from
// `tree_converter` when there is one, unparsed, else from `converter`'s text.
core::ElementPtr convert_mixed_segments_tree(const LatexConverter& converter,
                                             const LatexTreeConverter& tree_converter,
                                             const std::vector<CeSegment>& segments);

}  // namespace kelvara::frontend::math::adapters
