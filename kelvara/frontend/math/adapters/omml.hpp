#pragma once
// "omml": one Office Math equation (the m:oMath of an inline equation or the
// m:oMathPara of a display equation, as Word writes them into a document)
// into a MathML document.
//
// Input is decoded by XML's own encoding rules, trimmed and parsed with the
// engine's safe parser (entity declarations refused). Elements are matched by
// their local name, in any namespace or none; every OMML construct converts
// through one table of handlers (omml_convert.hpp). Unreadable input becomes
// an merror document ("undecodable bytes", "empty input", "omml parse error:
// ...", "omml convert error: ..."); a construct missing a child it needs becomes a
// placeholder mtext naming it, an element without a handler its text.
//
// Nesting: at most MAX_CONVERT_DEPTH + 1 handler calls are in progress at
// once; an element that would run deeper is flattened into one mtext of its
// text, so the recursion stays bounded whatever the input's depth.
//
// Stateless: one instance serves every thread; the depth counter is
// per thread.
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/utils.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::math::adapters {

// The namespace ECMA-376 gives Office Math (the m: prefix Word writes).
inline constexpr std::string_view OMML_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/math";

// Handler calls run at levels 0 to this; a deeper element is flattened.
inline constexpr int MAX_CONVERT_DEPTH = 64;

class OmmlMathSourceAdapter final : public TreeMathSourceAdapter {
  public:
    explicit OmmlMathSourceAdapter(std::string source = "omml") : source_(std::move(source)) {}
    std::string source() const override { return source_; }
    // The converted tree (bare tags), with no parse of MathML. Text that is
    // not well-formed UTF-8 is read as bytes.
    core::SourceTree to_mathml_tree(std::string_view formula,
                                    const core::MathContext* ctx = nullptr) const override;
    core::SourceTree to_mathml_tree_bytes(std::string_view bytes,
                                          const core::MathContext* ctx = nullptr) const override;

  private:
    std::string source_;
};

// The registry's factory for "omml": a new adapter.
std::shared_ptr<core::MathSourceAdapter> load_omml_adapter();

// The `math` root (bare tags; its text declares the MathML namespace) for
// an already parsed OMML tree: the
// children of an oMath root, the oMath children of an oMathPara root, or
// any other root converted as the only child. Throws what a handler throws
// (to_mathml turns that into its convert-error document).
core::ElementPtr convert_omml_root(const core::Element& root);

// The MathML output tree as text: MathML as the root's default namespace,
// no declaration, no added white space, empty elements as "<name />".
std::string write_mathml_document(const core::Element& math);

}  // namespace kelvara::frontend::math::adapters
