#pragma once
// MathBrailleContext: the mutable state of one formula's translation. The
// entry point builds exactly one per translated tree and hands it by
// reference through the whole descent; it is dropped with the formula, so no
// letter run, number-sign latch or chemistry mode reaches the next formula.
//
// It holds no tables itself: `profile` gives the cells and features,
// `backend` the warning collector and the injected inline text translator.
// Both outlive the context. One context belongs to one translation on one
// thread.
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/span.hpp"

namespace kelvara::core {
class BackendContext;
struct Element;
}  // namespace kelvara::core
namespace kelvara::core::config {
class BrailleProfile;
}

namespace kelvara::backend::math {

class MathBrailleContext {
  public:
    struct Fields {
        const core::config::BrailleProfile& profile;
        core::BackendContext& backend;
        std::optional<core::Span> span = std::nullopt;
    };

    // Every field but the three given starts at its initial value.
    explicit MathBrailleContext(Fields fields)
        : profile(fields.profile), backend(fields.backend), span(fields.span) {}

    MathBrailleContext(const MathBrailleContext&) = delete;
    MathBrailleContext& operator=(const MathBrailleContext&) = delete;

    // Ends the open baseline letter run: the next letter writes its class
    // sign again, whatever its class.
    void break_letter_run() noexcept { letter_run_class.reset(); }

    const core::config::BrailleProfile& profile;
    core::BackendContext& backend;
    // The current source span: every cell built and every warning emitted
    // takes it. Replaced for a subtree under a `data-bk-span` attribute.
    std::optional<core::Span> span;
    // The next digit run opens with a number sign. A latch: set by whatever
    // breaks a digit run, cleared by a written number.
    bool need_number_sign = true;
    // Inside a `data-bk-chem` subtree.
    bool chem = false;
    // Casing of the current chemical casing run: a capital sign per element
    // (true) or bare letters under one formula indicator (false). A latch.
    bool chem_per_element = false;
    // One-shot: the next fraction is a function argument and takes the
    // bracketed compound form.
    bool fraction_is_function_arg = false;
    // Class of the open baseline letter run ("latin_lower", "latin_upper",
    // "greek_lower", "greek_upper"), absent when none is open.
    std::optional<std::string> letter_run_class;
    // True while the cells of a matrix row are written.
    bool in_matrix_cell = false;
    // The table that is the whole formula (nothing beside it, at any depth
    // of single-child rows), absent when the formula is more than a table.
    const core::Element* whole_formula_table = nullptr;
    // The full stop that ends the formula (x = 1. closing a sentence),
    // absent when the formula ends otherwise.
    const core::Element* closing_full_stop = nullptr;
    // The last tokens of the formula and of each line of a formula set on
    // several lines: where one is a mark of the profile's
    // punctuation.ends_formula (the comma of x = 1, closing a line) it is
    // the sentence's mark, not the formula's.
    std::vector<const core::Element*> closing_marks;
    // Where the cells stood right after the close of the last script whose
    // body opens with a number and goes on (x^{2+1}), and that script's
    // surface: 0 when there is none.
    std::size_t number_led_close_end = 0;
    std::string number_led_script;
};

}  // namespace kelvara::backend::math
