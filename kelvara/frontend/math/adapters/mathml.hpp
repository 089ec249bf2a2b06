#pragma once
// "mathml": a formula that is already MathML. The adapter decodes bytes by
// XML's own encoding rules, removes inline-math delimiters and checks that
// the text is well-formed XML (entity declarations refused); the text then
// goes on unchanged (no namespace, root or attribute added), or as the tree
// of that one parse, and the normalizer does the rest. Unreadable input
// becomes an `merror` document.
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::math::adapters {

class MathMLSourceAdapter final : public core::MathSourceAdapter {
  public:
    explicit MathMLSourceAdapter(std::string source = "mathml") : source_(std::move(source)) {}
    std::string source() const override { return source_; }
    // The trimmed, delimiter-free text once it parses, else an `merror`
    // document ("empty input", "parse error: ..."). Records nothing.
    std::string to_mathml(std::string_view formula,
                          const core::MathContext* ctx = nullptr) const override;
    // Bytes that do not decode give "undecodable bytes: ..." with the bytes'
    // printable form as surface; decoded text goes on as above.
    std::string to_mathml_bytes(std::string_view bytes,
                                const core::MathContext* ctx = nullptr) const override;
    // The same, as the tree of that text: parsed once, here.
    core::SourceTree to_mathml_tree(std::string_view formula,
                                    const core::MathContext* ctx = nullptr) const override;
    core::SourceTree to_mathml_tree_bytes(std::string_view bytes,
                                          const core::MathContext* ctx = nullptr) const override;

  private:
    std::string source_;
};

std::shared_ptr<core::MathSourceAdapter> load_mathml_adapter();

}  // namespace kelvara::frontend::math::adapters
