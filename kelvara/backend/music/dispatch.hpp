#pragma once
// The recursive element dispatch of the music backend: every element of a
// score goes to the handler of its tag. Container handlers call
// emit_element for their children, so the whole walk descends through here.
//
// The tag table is assembled once, on the first dispatch, from the handler
// families (handlers/handlers.hpp); after that it is only read, from any
// number of compile threads. A tag without an entry (tags compare exactly,
// case included) goes to the catch-all, which warns and writes nothing.
#include <string_view>

#include "kelvara/backend/music/context.hpp"
#include "kelvara/core/dispatch.hpp"

namespace kelvara::core {
struct Element;
}

namespace kelvara::backend::music {

using MusicDispatcher =
    core::LazyTagDispatcher<CellList&, MusicBrailleContext&, const core::Element&>;
// A handler appends zero or more cells, may update the context, and never
// fails on content it does not understand (it warns instead).
using Handler = MusicDispatcher::Handler;
using HandlerTable = MusicDispatcher::Table;

// Runs the handler of the element's tag. Nothing is caught around it.
void emit_element(CellList& cells, MusicBrailleContext& mctx, const core::Element& elem);

// Every child element of `elem`, in document order, through emit_element.
void emit_children(CellList& cells, MusicBrailleContext& mctx, const core::Element& elem);

// The complete table, as the dispatch uses it (loads it when needed).
const HandlerTable& dispatch_table();

}  // namespace kelvara::backend::music
