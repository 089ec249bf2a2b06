// Fractions: the Antoine digit-over-digit form, the simple bar form and the
// bracketed compound form; a typed slash takes the form of a built fraction.
//
// The shape is chosen while writing, from the operands, the profile and the
// one-shot function-argument flag:
//   Antoine   one digit over one digit: the number sign when due, the upper
//             digit, the lowered digit (the lowered digit implies the bar and
//             closes the fraction);
//   simple    numerator, bar, denominator, when each operand is one term
//             that closes itself and the profile allows the simple form;
//   compound  open, numerator, blank, bar, denominator, close.
#include <string>

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"
#include "kelvara/core/config/profile.hpp"

namespace kelvara::backend::math::handlers {

namespace {

namespace markers = core::config::math_markers;
using ir::BrailleCell;

// Writes the Antoine form and answers true, or writes nothing and answers
// false. The letter run is left as it was: the form appends its digits
// directly, with no marker.
bool try_emit_antoine_fraction(Cells& cells, MathBrailleContext& mctx, const Element* numerator,
                               const Element* denominator) {
    if (!antoine_applies(numerator, denominator, mctx.profile)) return false;
    const std::string top(stripped_text(*numerator));
    const std::string bottom(stripped_text(*denominator));
    if (mctx.need_number_sign && mctx.profile.typed_features().math.number_sign &&
        !mctx.profile.number_sign.empty()) {
        cells.push_back(
            BrailleCell::from_mask(mctx.profile.number_sign.mask(), "number_sign", mctx.span));
    }
    // antoine_applies has found both entries, neither empty.
    const auto* upper = mctx.profile.digits.find(top);
    const auto* lower = mctx.profile.math_lower_digits().find(bottom);
    cells.push_back(BrailleCell::from_mask(upper->mask(), "math_digit", mctx.span, top));
    cells.push_back(BrailleCell::from_mask(lower->mask(), "math_digit_lower", mctx.span, bottom));
    return true;
}

void emit_fraction(Cells& cells, MathBrailleContext& mctx, const Element* numerator,
                   const Element* denominator) {
    // Consumed first, so that no fraction inside an operand inherits it.
    const bool force_compound = mctx.fraction_is_function_arg;
    mctx.fraction_is_function_arg = false;
    if (try_emit_antoine_fraction(cells, mctx, numerator, denominator)) {
        mctx.need_number_sign = true;
        return;
    }
    const bool simple =
        !force_compound && fraction_simplifiable(numerator, denominator, mctx.profile);
    if (!simple) {
        emit_structure(cells, mctx, markers::FRACTION_OPEN, "math_fraction_open");
        mctx.need_number_sign = true;
    }
    if (numerator) emit_element(cells, mctx, *numerator);
    if (!simple && !last_is_blank(cells)) cells.push_back(ir::blank_cell(mctx.span));
    emit_structure(cells, mctx, markers::FRACTION_BAR, "math_fraction_bar");
    mctx.need_number_sign = true;
    if (denominator) emit_element(cells, mctx, *denominator);
    if (!simple) emit_structure(cells, mctx, markers::FRACTION_CLOSE, "math_fraction_close");
    mctx.need_number_sign = true;
}

// The handler of "mfrac": the first child over the second, further children
// ignored. No attribute of the element is read (a zero line thickness is
// written like any fraction).
void emit_mfrac(Cells& cells, MathBrailleContext& mctx, const Element& elem) {
    const std::vector<const Element*> kids = child_elements(elem);
    emit_fraction(cells, mctx, !kids.empty() ? kids[0] : nullptr,
                  kids.size() > 1 ? kids[1] : nullptr);
}

}  // namespace

void add_fraction_handlers(HandlerTable& table) { table.insert_or_assign("mfrac", emit_mfrac); }

void emit_typed_slash_fraction(Cells& cells, MathBrailleContext& mctx, const Element* numerator,
                               const Element* denominator) {
    emit_fraction(cells, mctx, numerator, denominator);
}

}  // namespace kelvara::backend::math::handlers
