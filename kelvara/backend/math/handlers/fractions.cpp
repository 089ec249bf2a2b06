// Fractions: the Antoine digit-over-digit form, the simple bar form and the
// bracketed compound form; a typed slash takes the form of a built fraction.
#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"

namespace kelvara::backend::math::handlers {

void add_fraction_handlers(HandlerTable& table) { (void)table; }

void emit_typed_slash_fraction(Cells& cells, MathBrailleContext& mctx, const Element* numerator,
                               const Element* denominator) {
    // Until the fraction forms are written: the operands around the bar.
    if (numerator != nullptr) emit_element(cells, mctx, *numerator);
    emit_structure(cells, mctx, core::config::math_markers::FRACTION_BAR, "math_fraction_bar");
    if (denominator != nullptr) emit_element(cells, mctx, *denominator);
    mctx.need_number_sign = true;
}

}  // namespace kelvara::backend::math::handlers
