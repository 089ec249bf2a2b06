// Square roots (msqrt) and roots with an index (mroot): the open marker, the
// index when there is one, the radical indicator, the radicand and the close
// marker, all three markers from the profile. MathML gives the base before
// the index; braille writes the index first. Each marker ends the letter
// run, and a digit run at the start of the index, of the radicand or right
// after the root opens with the number sign.
#include <cstddef>
#include <vector>

#include "kelvara/backend/math/context.hpp"
#include "kelvara/backend/math/dispatch.hpp"
#include "kelvara/backend/math/handlers/handlers.hpp"
#include "kelvara/backend/math/utils.hpp"
#include "kelvara/core/config/math_markers.hpp"

namespace kelvara::backend::math::handlers {

namespace {

namespace markers = core::config::math_markers;

using CellList = Cells;

void emit_msqrt(CellList& cells, MathBrailleContext& mctx, const core::Element& elem) {
    emit_structure(cells, mctx, markers::SQRT_OPEN, "math_sqrt_open");
    emit_structure(cells, mctx, markers::SQRT_INDICATOR, "math_sqrt_indicator");
    mctx.need_number_sign = true;
    // Several children form the radicand together, as an implicit row; a
    // binomial among them is one, as in a row.
    const std::vector<const core::Element*> kids = child_elements(elem);
    for (std::size_t i = 0; i < kids.size(); ++i) {
        if (i + 2 < kids.size()) {
            if (const core::Element* fraction =
                    binomial_between(kids[i], kids[i + 1], kids[i + 2])) {
                emit_binomial(cells, mctx, *fraction);
                i += 2;
                continue;
            }
        }
        emit_element(cells, mctx, *kids[i]);
    }
    emit_structure(cells, mctx, markers::SQRT_CLOSE, "math_sqrt_close");
    mctx.need_number_sign = true;
}

void emit_mroot(CellList& cells, MathBrailleContext& mctx, const core::Element& elem) {
    const std::vector<const core::Element*> children = child_elements(elem);
    const core::Element* base = children.empty() ? nullptr : children[0];
    const core::Element* degree = children.size() < 2 ? nullptr : children[1];
    emit_structure(cells, mctx, markers::SQRT_OPEN, "math_sqrt_open");
    if (degree != nullptr) {
        mctx.need_number_sign = true;
        emit_element(cells, mctx, *degree);
    }
    emit_structure(cells, mctx, markers::SQRT_INDICATOR, "math_sqrt_indicator");
    mctx.need_number_sign = true;
    if (base != nullptr) emit_element(cells, mctx, *base);
    emit_structure(cells, mctx, markers::SQRT_CLOSE, "math_sqrt_close");
    mctx.need_number_sign = true;
}

}  // namespace

void add_root_handlers(HandlerTable& table) {
    table.insert_or_assign("msqrt", emit_msqrt);
    table.insert_or_assign("mroot", emit_mroot);
}

}  // namespace kelvara::backend::math::handlers
