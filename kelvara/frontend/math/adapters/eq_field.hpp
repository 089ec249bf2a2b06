#pragma once
// The "eq_field" math source adapter: one instruction of a Word EQ field
// (`EQ \f(1,2)`, `EQ \b\lc\{(\a\al\co1(...))`) into a MathML document.
//
// The instruction is trimmed, loses a leading "EQ" word and Word's general
// field switches (\* MERGEFORMAT, \# "0.00", \@ "...", \!), and is then lexed,
// parsed and emitted (eq_field_syntax.hpp, eq_field_emitter.hpp). Unreadable
// input comes back as an merror document; a construct given more arguments
// than it uses keeps the ones it uses and, when a context is given, one
// EQ_FIELD_EXTRA_ARGS_DROPPED warning per construct goes to its collector.
// Only the strict-mode error of that collector leaves to_mathml (and the
// tree methods).
//
// Budgets: an instruction longer than MAX_INSTRUCTION_CHARS characters after
// cleaning is refused ("eq convert error: ..."); argument lists nest
// structurally at most 64 deep, beyond which a list reads as literal text.
//
// Stateless: one instance serves every thread.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/frontend/math/utils.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::math::adapters {

// The longest cleaned instruction converted, in characters. Word's own
// fields stay far below it; the cap keeps one hostile field from costing
// more than a moment.
inline constexpr std::size_t MAX_INSTRUCTION_CHARS = 16384;

class EqFieldMathSourceAdapter final : public TreeMathSourceAdapter {
  public:
    std::string source() const override { return "eq_field"; }
    // The emitted tree (bare tags), with no parse of MathML. Text that is
    // not well-formed UTF-8 is answered as undecodable bytes.
    core::SourceTree to_mathml_tree(std::string_view formula,
                                    const core::MathContext* ctx = nullptr) const override;
    core::SourceTree to_mathml_tree_bytes(std::string_view bytes,
                                          const core::MathContext* ctx = nullptr) const override;
};

// The registry's factory for "eq_field": a new adapter.
std::shared_ptr<core::MathSourceAdapter> load_eq_field_adapter();

// The instruction as the lexer reads it: trimmed, without a leading "EQ"
// word and without the general field switches, trimmed again.
std::u32string clean_eq_instruction(std::u32string_view text);

}  // namespace kelvara::frontend::math::adapters
