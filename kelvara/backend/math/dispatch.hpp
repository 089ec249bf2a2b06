#pragma once
// The element dispatcher: the single point where a MathML element meets its
// handler. It resolves the tag through the handler table (loaded once, on
// first use, from the handler families), applies the two subtree overrides
// any element may carry (`data-bk-span` sets the current span, `data-bk-chem`
// switches chemistry mode on) and runs the handler. Every handler hands its
// children back here, so the whole descent passes through emit_element.
//
// After the first load the table is read-only: any number of translations
// may dispatch at once, each with its own context and cell list.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kelvara/backend/math/utils.hpp"
#include "kelvara/core/dispatch.hpp"

namespace kelvara::backend::math {

class MathBrailleContext;

// The dispatcher type: handlers take the output list, the formula's context
// and one element, append to the list and return nothing.
using TagDispatcher = core::LazyTagDispatcher<Cells&, MathBrailleContext&, const Element&>;
using Handler = TagDispatcher::Handler;
// Tag text (exact, no namespace folding) to handler.
using HandlerTable = TagDispatcher::Table;

// Translates one element (and, through its handler, its subtree) into
// `cells`. The context's span and chemistry mode are restored when the
// handler returns or fails.
void emit_element(Cells& cells, MathBrailleContext& mctx, const Element& elem);

// The handler emit_element would run for `tag` (the fallback for a tag the
// table lacks).
const Handler& resolve_handler(std::string_view tag);

}  // namespace kelvara::backend::math
